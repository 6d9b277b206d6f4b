/*
 * Drives a window on the customer table: it opens the table, fills it from a sample table, empties
 * it, filters it and shows its record number and count. The handlers work directly on the record
 * engine held by TbMain, so FormCreate has to open that first. Posting a record can come back into
 * the form through the trigger handler, which refreshes the count label. The registration at the
 * end ties the form's components and handlers to their names.
 */
#include "Unit1.h"

#include "Dialogs.h"
#include "TypInfo.h"

TForm1* Form1 = nullptr;

// "Empty Table" ends here when a delete removes nothing: a before-delete trigger stopped it.
const char* const EmptyTableStoppedMessage = "資料刪除被觸發程序中止, 資料表未能清空!!";

const char* const AddDatasProgressCaption = "Add Datas";

// With 12 and 350 this gives "12 of 350 records added".
String AddDatasProgressText(int Done, int Total) {
    return IntToStr(Done) + " of " + IntToStr(Total) + " records added";
}

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {}

void TForm1::FormCreate(TObject*) {
    // The schema file names the table, so it is set before the table is opened.
    TbMain->SetSchemaFileName("customer.SFD");
    TbMain->SetActive(true);
}

void TForm1::Button1Click(TObject*) {
    // This refers to the data set's own pointer and takes no extra count on the engine.
    const IFileDataSetPtr& engine = TbMain->FEngine;
    Table1->SetActive(true);
    const int total = Table1->RecordCount();
    // A long copy shows how far it is and can be cancelled between two records; what was
    // posted stays.
    std::unique_ptr<TProgressDialog> progress;
    // A source of 300 rows gets no dialog, one of 301 does; without one the pointer stays null,
    // hence the tests below.
    if (total > AddDatasProgressRows) progress = ShowProgress(AddDatasProgressCaption, total);
    int done = 0;
    // The grid, the bar and the edits show where the series ends, not each record on its way.
    TbMain->DisableControls();
    try {
        while (!Table1->Eof()) {
            if (progress) {
                progress->Update(done, AddDatasProgressText(done, total));
                // The check stands before Append, so a cancel leaves no half-filled record behind.
                if (progress->Cancelled()) break;
            }
            engine.Append();
            // Field names come from the engine, in its order; values from the table by name.
            for (int i = 0; i < Table1->FieldCount(); ++i) {
                const String name = engine.FieldName(i).AsString();
                engine.SetFieldValue(name, Table1->FieldByName(name)->AsString());
            }
            engine.Post();
            Table1->Next();
            ++done;
        }
    } catch (...) {
        // DisableControls needs its matching call on the failure path too, or the controls would
        // stay frozen; the error then goes on to the caller.
        TbMain->EnableControls();
        throw;
    }
    TbMain->EnableControls();
    // The loop reports before it copies, so for 350 rows its last text says 349 of 350; this call
    // shows the full count.
    if (progress && !progress->Cancelled()) progress->Update(done, AddDatasProgressText(done, total));
    // Read now, because the dialog is gone after the reset.
    const bool cancelled = progress && progress->Cancelled();
    progress.reset();
    Table1->SetActive(false);
    // The count follows each post through the trigger; after a cancel it is shown once more,
    // so that it stands right whatever the triggers did.
    if (cancelled) ShowRecordCount();
}

void TForm1::Button2Click(TObject*) {
    const IFileDataSetPtr& engine = TbMain->FEngine;
    while (engine.IsEmpty() == false) {
        // The count before the delete is the measure of progress: from 5 to 4 the loop goes on,
        // from 5 to 5 it stops with the message.
        const int64_t before = engine.RecordCount().AsInteger();
        engine.Delete();
        // A delete that removed nothing (a trigger stopped it) would be tried for ever.
        if (engine.RecordCount().AsInteger() >= before) {
            ShowMessage(EmptyTableStoppedMessage);
            break;
        }
    }
}

void TForm1::Button3Click(TObject*) {
    const IFileDataSetPtr& engine = TbMain->FEngine;
    // The filter is off while the lines are sent and turned on afterwards, so both are in place
    // when it starts.
    engine.SetFiltered(false);
    // An empty box sends no line, so either box may be left blank.
    if (!Edit1->Text().empty()) engine.AddFilterCommand(Edit1->Text());
    if (!Edit2->Text().empty()) engine.AddFilterCommand(Edit2->Text());
    engine.SetFiltered(true);
    ShowRecordCount();
}

void TForm1::Button4Click(TObject*) {
    const IFileDataSetPtr& engine = TbMain->FEngine;
    // With the filter off and its lines dropped, the label is refreshed from the engine's new
    // count.
    engine.SetFiltered(false);
    engine.ClearFilterCommands();
    ShowRecordCount();
}

// The number is a snapshot; it does not follow the cursor until the button is pressed again.
void TForm1::Button5Click(TObject*) { Edit3->SetText(IntToStr(TbMain->FEngine.RecNo().AsInteger())); }

// The abort flag is left untouched, so this handler does not stop the triggers after it.
void TForm1::TbMainDBMethods0ExecuteProc(TDbProcItem*, const String&, bool&) { ShowRecordCount(); }

void TForm1::ZarnFileDBGrid1Columns0CellBtnPressed(TColumnItem* Column, TGridCell*) {
    ShowMessage("Field:(" + Column->DataField() + ") Button Is Clicked !!");
}

// The count is asked from the engine on each call; the form keeps no copy that could go stale.
void TForm1::ShowRecordCount() { Label2->SetCaption(IntToStr(TbMain->FEngine.RecordCount().AsInteger())); }

namespace {
// A stored form refers to components and handlers by these texts, so renaming a member means
// keeping its text in step with the form. The constant itself only serves to run the registration
// when the program starts.
const bool registered = RegisterClass<TForm1, TForm>()
                            .Field("LbCustNo", &TForm1::LbCustNo)
                            .Field("Label1", &TForm1::Label1)
                            .Field("Label2", &TForm1::Label2)
                            .Field("ZarnFileDBNavigator1", &TForm1::ZarnFileDBNavigator1)
                            .Field("ZarnFileDBGrid1", &TForm1::ZarnFileDBGrid1)
                            .Field("ZarnFileDBEdit1", &TForm1::ZarnFileDBEdit1)
                            .Field("GroupBox1", &TForm1::GroupBox1)
                            .Field("Label3", &TForm1::Label3)
                            .Field("Label4", &TForm1::Label4)
                            .Field("Label5", &TForm1::Label5)
                            .Field("Label6", &TForm1::Label6)
                            .Field("Label7", &TForm1::Label7)
                            .Field("Edit1", &TForm1::Edit1)
                            .Field("Edit2", &TForm1::Edit2)
                            .Field("Button3", &TForm1::Button3)
                            .Field("Button4", &TForm1::Button4)
                            .Field("Button1", &TForm1::Button1)
                            .Field("Button2", &TForm1::Button2)
                            .Field("Edit3", &TForm1::Edit3)
                            .Field("Button5", &TForm1::Button5)
                            .Field("TbMain", &TForm1::TbMain)
                            .Field("dsMain", &TForm1::dsMain)
                            .Field("Table1", &TForm1::Table1)
                            .Method<&TForm1::FormCreate>("FormCreate")
                            .Method<&TForm1::Button1Click>("Button1Click")
                            .Method<&TForm1::Button2Click>("Button2Click")
                            .Method<&TForm1::Button3Click>("Button3Click")
                            .Method<&TForm1::Button4Click>("Button4Click")
                            .Method<&TForm1::Button5Click>("Button5Click")
                            .Method<&TForm1::TbMainDBMethods0ExecuteProc>("TbMainDBMethods0ExecuteProc")
                            .Method<&TForm1::ZarnFileDBGrid1Columns0CellBtnPressed>(
                                "ZarnFileDBGrid1Columns0CellBtnPressed");
} // namespace
