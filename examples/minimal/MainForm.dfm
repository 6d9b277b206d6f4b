object MainForm: TMainForm
  Left = 100
  Top = 100
  Width = 660
  Height = 360
  Caption = 'Books'
  Font.Color = clWindowText
  Font.Height = -12
  Font.Name = 'MS Sans Serif'
  object Grid: TZarnFileDBGrid
    Left = 8
    Top = 8
    Width = 636
    Height = 240
    Color = clGray
    TabOrder = 0
    DataSource = dsBooks
    Columns = <
      item
        ColumnWidth = 60
        Title = 'No.'
        TitleAlign = TA_Center
        DataField = 'BookNo'
      end
      item
        ColumnWidth = 300
        Title = 'Title'
        DataField = 'Title'
      end
      item
        ColumnWidth = 240
        Title = 'Author'
        DataField = 'Author'
      end>
  end
  object TitleEdit: TZarnFileDBEdit
    Left = 8
    Top = 256
    Width = 300
    Height = 21
    TabOrder = 1
    DataSource = dsBooks
    DataField = 'Title'
  end
  object Bar: TZarnFileDBNavigator
    Left = 8
    Top = 284
    Width = 630
    Height = 31
    TabOrder = 2
    DataSource = dsBooks
  end
  object Books: TZarnFileDataSet
    AccessUser = 'Designer'
  end
  object dsBooks: TZarnFileDataSource
    DataSet = Books
  end
end
