object R: TTestRoot
  Title = 'x'#13#10'y'
  object D: TDerivedRecorder
    Count = 0
    Extra = 'x'
  end
  object O: TOther
  end
end
