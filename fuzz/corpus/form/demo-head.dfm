object Form1: TTestRoot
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
