// The demo's main form: the customer table with its navigator, a bound edit, and the
// commands that fill, empty and filter it.
#pragma once

#include "DBTables.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "UZarnFileDataSet.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner);

    TLabel* LbCustNo = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TZarnFileDBNavigator* ZarnFileDBNavigator1 = nullptr;
    TZarnFileDBGrid* ZarnFileDBGrid1 = nullptr;
    TZarnFileDBEdit* ZarnFileDBEdit1 = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;
    TEdit* Edit1 = nullptr;
    TEdit* Edit2 = nullptr;
    TButton* Button3 = nullptr;
    TButton* Button4 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TEdit* Edit3 = nullptr;
    TButton* Button5 = nullptr;
    TZarnFileDataSet* TbMain = nullptr;
    TZarnFileDataSource* dsMain = nullptr;
    TTable* Table1 = nullptr;

    void FormCreate(TObject* Sender);
    // "Add Datas": copies every row of the sample table into the engine; a long copy shows its
    // progress and may be cancelled.
    void Button1Click(TObject* Sender);
    // "Empty Table": deletes records until the engine reports empty.
    void Button2Click(TObject* Sender);
    // "開始過濾": sends the typed filter lines and turns the filter on.
    void Button3Click(TObject* Sender);
    // "取消過濾": turns the filter off and drops its lines.
    void Button4Click(TObject* Sender);
    // "查詢目前資料-->": shows the current record number.
    void Button5Click(TObject* Sender);
    // The "..." button of the customer-number column: names the column's field.
    void ZarnFileDBGrid1Columns0CellBtnPressed(TColumnItem* Column, TGridCell* DataCell);
    // The after-post trigger: shows the record count.
    void TbMainDBMethods0ExecuteProc(TDbProcItem* Sender, const String& CallUser, bool& AbortNextStep);

private:
    void ShowRecordCount();
};

extern TForm1* Form1;
// Shown when "Empty Table" stops because a delete removed nothing.
extern const char* const EmptyTableStoppedMessage;
// "Add Datas" on a source of more rows than this shows a progress dialog with this caption
// and text.
inline constexpr int AddDatasProgressRows = 300;
extern const char* const AddDatasProgressCaption;
String AddDatasProgressText(int Done, int Total);
