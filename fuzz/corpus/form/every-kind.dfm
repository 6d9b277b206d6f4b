object Root1: TTestRoot
  Title = '過濾客戶,CustNo,1,2,=,15,'
  object First: TRecorder
    Caption = 'it''s'#13#10'two lines'
    Active = True
    Flag = False
    Count = -12
    Colour = shRed
    Timing = tmAfter
    Font.Size = 8
    Font.Style = [stBold, stUnderline]
    Font.Shade = 11002362
    Lines.Strings = (
      '說明+,+欄位名稱'
      ''
      'last')
    Items = <
      item
        Timing = tmBefore
        Enabled = True
        Params = <
          item
            Value = 'p1'
          end>
        OnRun = Run
      end
      item
        Descrip = 'second'
        Params = <>
      end>
    Link = Second
    Data = {
      00FF10}
    OnFire = Fire
  end
  object Second: TRecorder
    Flag = True
    Font.Size = 10
    Font.Style = []
    Font.Shade = 0
    Items = <>
    Link = First
  end
end
