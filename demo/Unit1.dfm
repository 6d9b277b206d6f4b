object Form1: TForm1
  Left = 96
  Top = 113
  Width = 809
  Height = 431
  Caption = 'Memory Table Demo App'
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OnCreate = FormCreate
  object LbCustNo: TLabel
    Left = 9
    Top = 346
    Width = 35
    Height = 13
    Caption = 'CustNo'
  end
  object Label1: TLabel
    Left = 236
    Top = 344
    Width = 91
    Height = 16
    Caption = 'Record Count : '
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clRed
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentFont = False
  end
  object Label2: TLabel
    Left = 336
    Top = 344
    Width = 7
    Height = 16
    Caption = '0'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clRed
    Font.Height = -13
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentFont = False
  end
  object ZarnFileDBNavigator1: TZarnFileDBNavigator
    Left = 8
    Top = 368
    Width = 630
    Height = 31
    BevelInner = bvLowered
    Caption = ' '
    Color = 16366188
    TabOrder = 0
    ConfirmDelete = True
    DataSource = dsMain
    BtnFirstCaption = 'First'
    BtnPriorCaption = 'Prior'
    BtnNextCaption = 'Next'
    BtnLastCaption = 'Last'
    BtnAddCaption = 'Insert'
    BtnEditCaption = 'Edit'
    BtnDeleteCaption = 'Delete'
    BtnQueryCaption = 'Query'
    BtnSaveCaption = 'Post'
    BtnCancelCaption = 'Cancel'
  end
  object ZarnFileDBGrid1: TZarnFileDBGrid
    Left = 1
    Top = 7
    Width = 471
    Height = 317
    Color = clGray
    TabOrder = 1
    DataSource = dsMain
    Columns = <
      item
        ColumnWidth = 80
        ColumnAlign = CA_Left
        ColumnColor = 11002362
        UseColumnColor = True
        Title = '客戶編號'
        TitleAlign = TA_Center
        TitleColor = 7071712
        EditStyle = CES_Ellipsis
        DataField = 'CustNo'
        CellBtnPressed = ZarnFileDBGrid1Columns0CellBtnPressed
      end
      item
        ColumnWidth = 220
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = '公司名稱'
        TitleAlign = TA_Center
        TitleColor = 15856037
        EditStyle = CES_None
        DataField = 'Company'
      end
      item
        ColumnWidth = 217
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = '公司地址'
        TitleAlign = TA_Center
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'Addr1'
      end
      item
        ColumnWidth = 217
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = '聯絡地址'
        TitleAlign = TA_Center
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'Addr2'
      end
      item
        ColumnWidth = 112
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'City'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_PickList
        PickList.Strings = (
          'Kaohsiung'
          'Taipei')
        DataField = 'City'
      end
      item
        ColumnWidth = 147
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'State'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'State'
      end
      item
        ColumnWidth = 77
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'Zip'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'Zip'
      end
      item
        ColumnWidth = 147
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'Country'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'Country'
      end
      item
        ColumnWidth = 112
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'Phone'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'Phone'
      end
      item
        ColumnWidth = 112
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'FAX'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'FAX'
      end
      item
        ColumnWidth = 64
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'TaxRate'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'TaxRate'
      end
      item
        ColumnWidth = 147
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'Contact'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'Contact'
      end
      item
        ColumnWidth = 86
        ColumnAlign = CA_Left
        ColumnColor = clBlack
        UseColumnColor = False
        Title = 'LastInvoiceDate'
        TitleAlign = TA_Left
        TitleColor = 16243148
        EditStyle = CES_None
        DataField = 'LastInvoiceDate'
      end>
    IsReadOnly = False
    RecordFocusColor = 15305571
    KeyFieldColor = 4227327
  end
  object ZarnFileDBEdit1: TZarnFileDBEdit
    Left = 52
    Top = 340
    Width = 121
    Height = 21
    Color = 7779576
    MaxLength = 8
    TabOrder = 2
    DataSource = dsMain
    DataField = 'CustNo'
  end
  object GroupBox1: TGroupBox
    Left = 477
    Top = 4
    Width = 321
    Height = 321
    Caption = '資料過濾'
    TabOrder = 3
    object Label3: TLabel
      Left = 12
      Top = 119
      Width = 49
      Height = 16
      AutoSize = False
      Caption = '條件1.'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWindowText
      Font.Height = -13
      Font.Name = 'MS Sans Serif'
      Font.Style = []
      ParentFont = False
    end
    object Label4: TLabel
      Left = 12
      Top = 145
      Width = 49
      Height = 16
      AutoSize = False
      Caption = '條件2.'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWindowText
      Font.Height = -13
      Font.Name = 'MS Sans Serif'
      Font.Style = []
      ParentFont = False
    end
    object Label5: TLabel
      Left = 20
      Top = 209
      Width = 202
      Height = 13
      Caption = '資料過濾指令格式(None SQL Command)'
    end
    object Label6: TLabel
      Left = 10
      Top = 237
      Width = 304
      Height = 13
      AutoSize = False
      Caption = '說明+,+欄位名稱+,+起始碼+,+結束碼+,+比對碼+,+欄位值+,'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clRed
      Font.Height = -11
      Font.Name = 'MS Sans Serif'
      Font.Style = []
      ParentFont = False
    end
    object Label7: TLabel
      Left = 112
      Top = 275
      Width = 157
      Height = 16
      AutoSize = False
      Caption = '過濾後的第幾筆資料 : '
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWindowText
      Font.Height = -13
      Font.Name = 'MS Sans Serif'
      Font.Style = []
      ParentFont = False
    end
    object Edit1: TEdit
      Left = 60
      Top = 116
      Width = 217
      Height = 21
      TabOrder = 0
      Text = '過濾客戶,CustNo,1,2,=,15,'
    end
    object Edit2: TEdit
      Left = 60
      Top = 142
      Width = 217
      Height = 21
      TabOrder = 1
    end
    object Button3: TButton
      Left = 12
      Top = 171
      Width = 109
      Height = 25
      Caption = '開始過濾'
      TabOrder = 2
      OnClick = Button3Click
    end
    object Button4: TButton
      Left = 204
      Top = 171
      Width = 75
      Height = 25
      Caption = '取消過濾'
      TabOrder = 3
      OnClick = Button4Click
    end
    object Button1: TButton
      Left = 20
      Top = 40
      Width = 61
      Height = 25
      Caption = 'Add Datas'
      TabOrder = 4
      OnClick = Button1Click
    end
    object Button2: TButton
      Left = 128
      Top = 40
      Width = 75
      Height = 25
      Caption = 'Empty Table'
      TabOrder = 5
      OnClick = Button2Click
    end
    object Edit3: TEdit
      Left = 268
      Top = 273
      Width = 45
      Height = 21
      TabOrder = 6
      Text = '-1'
    end
    object Button5: TButton
      Left = 12
      Top = 272
      Width = 89
      Height = 25
      Caption = '查詢目前資料-->'
      TabOrder = 7
      OnClick = Button5Click
    end
  end
  object TbMain: TZarnFileDataSet
    AccessUser = 'Designer'
    SchemaFileName = 'customer.SFD'
    DataReadOnly = False
    DBMethods = <
      item
        TriggerTime = trgAfterPost
        BeATrigger = True
        OnExecuteProc = TbMainDBMethods0ExecuteProc
      end>
  end
  object dsMain: TZarnFileDataSource
    DataSet = TbMain
  end
  object Table1: TTable
    DatabaseName = 'DBDEMOS'
    TableName = 'customer.db'
  end
end
