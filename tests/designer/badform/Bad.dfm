object BadForm: TBadForm
  Caption = 'Bad'
  object Grid: TZarnFileDBGrid
    Left = 8
    Top = 8
    DataSource = dsMain
    Columns = <
      item
        ColumnAlign = TA_RightJustify
        DataField = 'CustNo'
      end>
  end
  object Edit: TZarnFileDBEdit
    DataSource = dsNowhere
    Colour = clRed
  end
  object dsMain: TZarnFileDataSource
  end
end
