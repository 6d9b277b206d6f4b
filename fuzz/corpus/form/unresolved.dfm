object R: TTestRoot
  object A: TRecorder
    Link = Missing
    OnFire = Nothing
  end
end
