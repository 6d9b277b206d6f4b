// The demo form driven as a person would, with the real engine on a temporary data
// directory and the sample table of the build.
#include "DBTables.h"
#include "PgServer.h"
#include "UiTesting.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DemoFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn-demo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::copy_file(fs::path(ZARN_DEMO_SOURCE_DIR) / "customer.SFD", Dir / "customer.SFD");
        Previous = fs::current_path();
        fs::current_path(Dir); // the form opens "customer.SFD" by its relative name
        RegisterAlias("DBDEMOS", ZARN_SAMPLE_DIR);
    }
    void TearDown() override {
        delete Form;
        fs::current_path(Previous);
        fs::remove_all(Dir);
    }
    void OpenForm() {
        delete Form;
        Form = new TForm1(nullptr);
        Form->InitializeNewForm();
        ShowAndActivate(Form);
    }
    int64_t Count() const { return Form->TbMain->FEngine.RecordCount().AsInteger(); }
    bool Enabled(TNavBtn* B) const { return B->Enabled(); }

    fs::path Dir, Previous;
    TForm1* Form = nullptr;
};

TEST_F(DemoFormTest, StartsEmptyWithTheCountAtZero) {
    OpenForm();
    EXPECT_EQ(Form->Caption(), "Memory Table Demo App");
    EXPECT_TRUE(Form->TbMain->Active());
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Form->Label2->Caption(), "0");
    EXPECT_EQ(Form->Edit3->Text(), "-1");
    // An empty table browsing: nothing to post or cancel.
    EXPECT_FALSE(Enabled(Form->ZarnFileDBNavigator1->FBtnSave));
    EXPECT_FALSE(Enabled(Form->ZarnFileDBNavigator1->FBtnCancel));
    EXPECT_TRUE(Enabled(Form->ZarnFileDBNavigator1->FBtnAdd));
}

TEST_F(DemoFormTest, AddDatasCopiesEverySampleRowAndTheTriggerCounts) {
    OpenForm();
    ClickAt(Form->Button1);
    EXPECT_EQ(Count(), 60);
    EXPECT_EQ(Form->Label2->Caption(), "60"); // the after-post trigger ran after every post
    EXPECT_FALSE(Form->Table1->Active());
    // The bound edit follows the current record, and so does the grid: its page ends on it.
    const String current = Form->TbMain->FEngine.GetFieldValue("CustNo").AsString();
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), current);
    TZarnFileDBGrid* grid = Form->ZarnFileDBGrid1;
    ASSERT_NE(grid->CurrentCell(), nullptr);
    const int row = grid->CurrentCell()->Row();
    EXPECT_EQ(grid->Columns()->GetCell(0, row)->CellText(), current);
    EXPECT_EQ(grid->Columns()->GetCell(0, row)->RecordNo, Form->TbMain->FEngine.RecNo().AsInteger());
}

// The customer number is the table's key: a second copy is refused at its first row with the
// engine's message, and nothing already stored is lost.
TEST_F(DemoFormTest, AddDatasTwiceStopsAtTheFirstDuplicateKey) {
    OpenForm();
    ClickAt(Form->Button1);
    TScriptedDialogs dialogs;
    dialogs.ExpectMessageDlg("Post refused: field \"CustNo\": the key 1203 is already used by another record",
                             mrOk);
    ClickAt(Form->Button1);
    Form->TbMain->FEngine.Cancel();
    EXPECT_EQ(Count(), 60);
}

TEST_F(DemoFormTest, FilterShowsTheFilteredCountAndCancelRestoresIt) {
    OpenForm();
    ClickAt(Form->Button1);
    ClickAt(Form->Button3); // 開始過濾 with the preset line: customer numbers beginning with 15
    EXPECT_EQ(Form->Label2->Caption(), "16");
    Form->TbMain->FEngine.Last();
    ClickAt(Form->Button5); // 查詢目前資料-->
    EXPECT_EQ(Form->Edit3->Text(), "16");
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text().substr(0, 2), "15");
    ClickAt(Form->Button4); // 取消過濾
    EXPECT_EQ(Form->Label2->Caption(), "60");
}

TEST_F(DemoFormTest, EmptyTableEmptiesIt) {
    OpenForm();
    ClickAt(Form->Button1);
    ClickAt(Form->Button2);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(Form->TbMain->FEngine.IsEmpty() == true);
}

// Switching the filter moves the record within a new view without a change of state: the bar
// follows the new position.
TEST_F(DemoFormTest, TheBarFollowsTheRecordWhenTheFilterIsSwitched) {
    OpenForm();
    ClickAt(Form->Button1);
    ClickAt(Form->Button3);
    TZarnFileDBNavigator* nav = Form->ZarnFileDBNavigator1;
    ClickAt(nav->FBtnLast); // the last of the 16 filtered customers
    EXPECT_FALSE(Enabled(nav->FBtnLast));
    ClickAt(Form->Button4); // 取消過濾: the same customer, now one of 60
    EXPECT_TRUE(Enabled(nav->FBtnLast));
    EXPECT_TRUE(Enabled(nav->FBtnNext));
    ClickAt(Form->Button3); // filtered again: the last one once more
    EXPECT_FALSE(Enabled(nav->FBtnLast));
    EXPECT_TRUE(Enabled(nav->FBtnFirst));
}

struct DeleteRefusal {
    void Refuse(TDbProcItem*, const String&, bool& AbortNextStep) { AbortNextStep = true; }
};

// A trigger that stops every delete leaves "Empty Table" nothing to do: it stops and says why
// instead of trying for ever.
TEST_F(DemoFormTest, EmptyTableStopsWhenATriggerRefusesTheDeletes) {
    OpenForm();
    ClickAt(Form->Button1);
    DeleteRefusal refusal;
    auto* trigger = static_cast<TDbProcItem*>(Form->TbMain->DBMethods()->Add());
    trigger->SetBeATrigger(true);
    trigger->SetTriggerTime(trgBeforeDelete);
    trigger->SetOnExecuteProc(MethodOf<&DeleteRefusal::Refuse>(&refusal));
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectShowMessage(EmptyTableStoppedMessage);
        ClickAt(Form->Button2);
    }
    EXPECT_EQ(Count(), 60);
}

// "Add Datas" from a longer source: a progress dialog counts the records added, and its Cancel
// stops the copy between two records, keeping what was posted.
struct TAddDatasProgressCase {
    const char* Name;
    int Rows;
    int CancelAt; // -1: never; no dialog is expected when the source is short
    int Stored;
};

class AddDatasProgress : public DemoFormTest, public ::testing::WithParamInterface<TAddDatasProgressCase> {
protected:
    // A CSV source of Rows customers numbered from 1, in the data directory.
    void UseSource(int Rows) {
        std::ofstream out(Dir / "many.csv", std::ios::binary);
        out << "CustNo,Company\n";
        for (int i = 1; i <= Rows; ++i)
            out << i << ",Customer " << i << "\n";
        out.close();
        RegisterAlias("DBDEMOS", Dir.string());
        Form->Table1->SetTableName("many.csv");
    }
};

TEST_P(AddDatasProgress, CountsAndStopsBetweenRecords) {
    const TAddDatasProgressCase& c = GetParam();
    OpenForm();
    UseSource(c.Rows);
    const bool shown = c.Rows > AddDatasProgressRows;
    {
        TScriptedDialogs dialogs;
        if (shown) dialogs.ExpectProgress(AddDatasProgressCaption, c.CancelAt);
        ClickAt(Form->Button1);
        if (shown) {
            ASSERT_EQ(dialogs.Progresses().size(), 1u);
            const TShownProgress& progress = *dialogs.Progresses()[0];
            EXPECT_EQ(progress.Total, c.Rows);
            EXPECT_FALSE(progress.Open) << "the dialog closes when the copy ends";
            // One update before each record and one at the end: 0, 1, ... up to what was stored.
            std::vector<int> expected(c.Stored + 1);
            for (int i = 0; i <= c.Stored; ++i)
                expected[i] = i;
            EXPECT_EQ(progress.Updates, expected);
            EXPECT_EQ(progress.Text, AddDatasProgressText(c.Stored, c.Rows));
        }
    }
    EXPECT_EQ(Count(), c.Stored);
    EXPECT_EQ(Form->Label2->Caption(), IntToStr(c.Stored));
    EXPECT_TRUE(Form->TbMain->FEngine.State() == "Browse");
    EXPECT_FALSE(Form->Table1->Active());
    // The records kept are the first ones of the source, whole.
    if (c.Stored > 0) {
        Form->TbMain->FEngine.Last();
        EXPECT_EQ(Form->TbMain->FEngine.GetFieldValue("CustNo").AsString(), IntToStr(c.Stored));
        EXPECT_EQ(Form->TbMain->FEngine.GetFieldValue("Company").AsString(), "Customer " + IntToStr(c.Stored));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddDatasProgress,
    ::testing::Values(TAddDatasProgressCase{"ShortSourceShowsNoDialog", AddDatasProgressRows, -1, AddDatasProgressRows},
                      TAddDatasProgressCase{"RunsToTheEnd", AddDatasProgressRows + 1, -1, AddDatasProgressRows + 1},
                      TAddDatasProgressCase{"CancelledHalfway", AddDatasProgressRows + 1, 150, 150},
                      TAddDatasProgressCase{"CancelledAtOnce", AddDatasProgressRows + 1, 0, 0}),
    [](const ::testing::TestParamInfo<TAddDatasProgressCase>& Info) { return std::string(Info.param.Name); });

TEST_F(DemoFormTest, TheNavigatorMovesAndTheBoundEditPostsAChangedKey) {
    OpenForm();
    ClickAt(Form->Button1);
    TZarnFileDBNavigator* nav = Form->ZarnFileDBNavigator1;
    ClickAt(nav->FBtnFirst);
    const String first = Form->ZarnFileDBEdit1->Text();
    EXPECT_FALSE(Enabled(nav->FBtnFirst));
    ClickAt(nav->FBtnNext);
    EXPECT_NE(Form->ZarnFileDBEdit1->Text(), first);
    EXPECT_TRUE(Enabled(nav->FBtnFirst));
    ClickAt(nav->FBtnLast);
    EXPECT_FALSE(Enabled(nav->FBtnLast));

    // A new customer typed into the bound edit and posted with the bar.
    ClickAt(nav->FBtnAdd);
    EXPECT_TRUE(Enabled(nav->FBtnSave));
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), "");
    ClickAt(Form->ZarnFileDBEdit1);
    TypeText("9901");
    ClickAt(nav->FBtnSave);
    EXPECT_EQ(Count(), 61);
    EXPECT_EQ(Form->TbMain->FEngine.GetFieldValue("CustNo").AsString(), "9901");
    EXPECT_EQ(Form->Label2->Caption(), "61");
}

TEST_F(DemoFormTest, TheGridShowsAPageAroundTheCurrentRecord) {
    OpenForm();
    TZarnFileDBGrid* grid = Form->ZarnFileDBGrid1;
    EXPECT_EQ(grid->GetRowCount(), 0);
    ClickAt(Form->Button1);
    ASSERT_EQ(grid->GetRowCount(), 10);
    const int row = grid->FindCurrentRecordRow();
    ASSERT_GE(row, 0);
    EXPECT_EQ(grid->Columns()->GetCell(0, row)->CellText(), Form->ZarnFileDBEdit1->Text());

    // A click on a cell moves the record; the bound edit follows.
    ClickAt(Form->ZarnFileDBNavigator1->FBtnFirst);
    TGridCell* third = grid->Columns()->GetCell(2, 2);
    ClickAt(third, 5, 5);
    EXPECT_EQ(Form->TbMain->FEngine.RecNo().AsInteger(), 3);
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), grid->Columns()->GetCell(0, 2)->CellText());
}

TEST_F(DemoFormTest, TheEllipsisButtonNamesItsField) {
    OpenForm();
    ClickAt(Form->Button1);
    TGridCell* cell = Form->ZarnFileDBGrid1->Columns()->GetCell(0, 1);
    ClickAt(cell, 5, 5);
    TScriptedDialogs dialogs;
    dialogs.ExpectShowMessage("Field:(CustNo) Button Is Clicked !!");
    ClickAt(Form->ZarnFileDBGrid1->CellButton());
}

// Typing into a cell starts the edit; leaving the row asks whether to save, and Yes stores it.
TEST_F(DemoFormTest, ATypedCellIsSavedWhenTheRowIsLeft) {
    OpenForm();
    ClickAt(Form->Button1);
    ClickAt(Form->ZarnFileDBNavigator1->FBtnFirst);
    TZarnFileDBGrid* grid = Form->ZarnFileDBGrid1;
    TGridCell* company = grid->Columns()->GetCell(1, 2);
    const String before = company->CellText();
    const int record = company->RecordNo;
    ClickAt(company, 5, 5);
    ASSERT_EQ(FocusedControl(), grid->CellEdit());
    TypeText("Z");
    EXPECT_TRUE(Form->TbMain->FEngine.State() == "Edit");
    EXPECT_EQ(grid->CellEdit()->Text(), before + "Z");
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("資料已經被修改!! 是否要儲存 ??", mrYes);
        ClickAt(grid->Columns()->GetCell(1, 5), 5, 5);
    }
    const IFileDataSetPtr& engine = Form->TbMain->FEngine;
    EXPECT_TRUE(engine.State() == "Browse");
    engine.GotoRecord(record);
    EXPECT_EQ(engine.GetFieldValue("Company").AsString(), before + "Z");
    EXPECT_EQ(Count(), 60);
}

TEST_F(DemoFormTest, DataSurviveClosingAndReopeningTheForm) {
    OpenForm();
    ClickAt(Form->Button1);
    OpenForm();
    EXPECT_EQ(Count(), 60);
    EXPECT_EQ(Form->Label2->Caption(), "0"); // the count shows only after a command or a post
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), Form->TbMain->FEngine.GetFieldValue("CustNo").AsString());
}

// The same form on a table of a PostgreSQL server: the schema file's storage line names the
// server instead of a file, and nothing else changes. The server is reached on this machine's
// socket, and over TCP as an office reaches it (TLS, the certificate checked, a password file).
class DemoOnPostgres : public DemoFormTest, public ::testing::WithParamInterface<TPgServer::TNetwork> {
protected:
    void SetUp() override {
        DemoFormTest::SetUp();
        std::ifstream in(Dir / "customer.SFD", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const std::string line = "\nstorage customer.sqlite";
        ASSERT_NE(text.find(line), std::string::npos);
        text.replace(text.find(line), line.size(), "\nserver " + Server.ConnInfo());
        std::ofstream(Dir / "customer.SFD", std::ios::binary) << text;
    }
    TPgServer Server{TPgServer::TDurability::Fast, GetParam()};
};

TEST_P(DemoOnPostgres, TheFormWorksOnAServerTableAsOnAFile) {
    OpenForm();
    EXPECT_TRUE(Form->TbMain->Active());
    EXPECT_EQ(Count(), 0);
    ClickAt(Form->Button1); // Add Datas
    EXPECT_EQ(Count(), 60);
    EXPECT_EQ(Form->Label2->Caption(), "60");
    ClickAt(Form->Button3); // the preset filter: customer numbers beginning with 15
    EXPECT_EQ(Form->Label2->Caption(), "16");
    ClickAt(Form->Button4);
    EXPECT_EQ(Form->Label2->Caption(), "60");
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), Form->TbMain->FEngine.GetFieldValue("CustNo").AsString());
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1)
        << "no storage file beside the schema";

    OpenForm(); // a second start of the program finds the records on the server
    EXPECT_EQ(Count(), 60);
    ClickAt(Form->Button2); // Empty Table
    EXPECT_EQ(Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Networks, DemoOnPostgres,
                         ::testing::Values(TPgServer::TNetwork::Socket, TPgServer::TNetwork::Tls),
                         [](const auto& Info) {
                             return std::string(Info.param == TPgServer::TNetwork::Tls ? "TcpWithTls"
                                                                                       : "Socket");
                         });

} // namespace
