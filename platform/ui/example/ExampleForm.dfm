object ExampleForm: TExampleForm
  Left = 120
  Top = 80
  Width = 480
  Height = 300
  Caption = '資料過濾 - 範例視窗'
  Font.Charset = CHINESEBIG5_CHARSET
  Font.Color = clWindowText
  Font.Height = -13
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  PopupMenu = PopupMenu1
  OnCreate = FormCreate
  object Panel1: TPanel
    Left = 8
    Top = 8
    Width = 456
    Height = 41
    BevelInner = bvLowered
    Caption = '客戶資料維護'
    Color = 16366188
    TabOrder = 1
  end
  object GroupBox1: TGroupBox
    Left = 8
    Top = 56
    Width = 300
    Height = 200
    Caption = '資料過濾'
    TabOrder = 0
    object Label1: TLabel
      Left = 12
      Top = 32
      Width = 49
      Height = 16
      AutoSize = False
      Caption = '條件1.'
    end
    object Label2: TLabel
      Left = 12
      Top = 130
      Caption = '說明+,+欄位名稱+,+起始碼+,+結束碼+,+比對碼+,+欄位值+,'
      Font.Charset = CHINESEBIG5_CHARSET
      Font.Color = clRed
      Font.Height = -11
      Font.Name = 'MS Sans Serif'
      Font.Style = []
      ParentFont = False
    end
    object Edit1: TEdit
      Left = 64
      Top = 28
      Width = 217
      Height = 21
      TabOrder = 1
      Text = '過濾客戶,CustNo,1,2,=,15,'
    end
    object ComboBox1: TComboBox
      Left = 64
      Top = 60
      Width = 145
      Height = 21
      TabOrder = 0
      Text = 'Taipei'
      Items.Strings = (
        'Kaohsiung'
        'Taipei')
    end
    object Button1: TButton
      Left = 12
      Top = 96
      Width = 109
      Height = 25
      Caption = '開始過濾'
      TabOrder = 2
      OnClick = Button1Click
    end
  end
  object PopupMenu1: TPopupMenu
    object MenuItem1: TMenuItem
      Caption = '查詢目前資料'
      OnClick = Button1Click
    end
  end
end
