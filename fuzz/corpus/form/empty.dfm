object R: TTestRoot
end
