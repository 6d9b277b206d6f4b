// The components on a form with the real record engine on a temporary table: the bar moves
// through the records, bound edits and the label follow, typed values are posted and are
// still there after the table is closed and opened again.
#include "PgServer.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <QApplication>
#include <QWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class EngineFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        char pattern[] = "/tmp/zarn-form-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::ofstream(Dir / "shop.SFD") << "table shop\n"
                                        << StorageLine
                                        << "\n"
                                           "field CustNo  integer 10 key\n"
                                           "field Company text    30\n"
                                           "field City    text    15\n";
        BuildForm();
        // Three customers, stored through the engine itself.
        const IFileDataSetPtr& e = DS->FEngine;
        for (auto [no, company, city] : {std::tuple{"1501", "Lotus Trading", "Taipei"},
                                         std::tuple{"1502", "Harbor Outfitters", "Kaohsiung"},
                                         std::tuple{"1503", "Jade Sea Gear", "Tainan"}}) {
            e.Append();
            e.SetFieldValue("CustNo", no);
            e.SetFieldValue("Company", company);
            e.SetFieldValue("City", city);
            e.Post();
        }
        e.First();
    }
    void TearDown() override {
        delete Form;
        fs::remove_all(Dir);
    }
    void BuildForm() {
        delete Form;
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 660, 140);
        DS = new TZarnFileDataSet(Form);
        // Other programs' changes are taken in when the test's steps say (a click, a key, the bar), never
        // by a timer in between: the live refresh has tests of its own.
        DS->SetLiveRefresh(false);
        DS->SetSchemaFileName((Dir / "shop.SFD").string());
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Nav = new TZarnFileDBNavigator(Form);
        Nav->SetParent(Form);
        Nav->SetBounds(8, 100, 630, 31);
        Nav->SetDataSource(Src);
        Company = new TZarnFileDBEdit(Form);
        Company->SetParent(Form);
        Company->SetBounds(8, 8, 200, 21);
        Company->SetDataSource(Src);
        Company->SetDataField("Company");
        City = new TZarnFileDBEdit(Form);
        City->SetParent(Form);
        City->SetBounds(8, 40, 200, 21);
        City->SetDataSource(Src);
        City->SetDataField("City");
        CustNo = new TZarnFileDBText(Form);
        CustNo->SetName("LbCustNo");
        CustNo->SetParent(Form);
        CustNo->SetBounds(220, 8, 80, 16);
        CustNo->SetDataSource(Src);
        CustNo->SetDataField("CustNo");
        DS->SetActive(true);
        ShowAndActivate(Form);
    }

    std::string StorageLine = "storage shop.sqlite";
    fs::path Dir;
    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TZarnFileDBNavigator* Nav = nullptr;
    TZarnFileDBEdit* Company = nullptr;
    TZarnFileDBEdit* City = nullptr;
    TZarnFileDBText* CustNo = nullptr;
};

TEST_F(EngineFormTest, TheBarMovesAndTheControlsFollow) {
    ClickAt(Nav->FBtnFirst);
    EXPECT_EQ(CustNo->Caption(), "1501");
    EXPECT_EQ(Company->Text(), "Lotus Trading");
    EXPECT_FALSE(Nav->FBtnFirst->Enabled());
    EXPECT_TRUE(Nav->FBtnPrior->Enabled());
    ClickAt(Nav->FBtnNext);
    EXPECT_EQ(CustNo->Caption(), "1502");
    EXPECT_EQ(City->Text(), "Kaohsiung");
    ClickAt(Nav->FBtnLast);
    EXPECT_EQ(CustNo->Caption(), "1503");
    EXPECT_FALSE(Nav->FBtnLast->Enabled());
    EXPECT_TRUE(Nav->FBtnNext->Enabled());
    ClickAt(Nav->FBtnPrior);
    EXPECT_EQ(Company->Text(), "Harbor Outfitters");
}

TEST_F(EngineFormTest, TypingIntoAnEditAndPostingStoresTheValue) {
    ClickAt(Nav->FBtnNext);
    ClickAt(City);
    PressKey(Qt::Key_End);
    TypeText(" Port");
    EXPECT_EQ(DS->FEngine.State(), "Edit");
    EXPECT_TRUE(Nav->FBtnSave->Enabled());
    EXPECT_FALSE(Nav->FBtnNext->Enabled());
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(DS->FEngine.State(), "Browse");
    EXPECT_EQ(DS->FEngine.GetFieldValue("City").AsString(), "Kaohsiung Port");

    // Closed and opened again, even by a new form: the value is stored.
    DS->SetActive(false);
    EXPECT_EQ(City->Text(), "");
    EXPECT_EQ(CustNo->Caption(), "LbCustNo");
    BuildForm();
    DS->FEngine.GotoRecordNotify(2);
    EXPECT_EQ(City->Text(), "Kaohsiung Port");
}

TEST_F(EngineFormTest, InsertPostAndDeleteThroughTheBar) {
    ClickAt(Nav->FBtnAdd);
    EXPECT_EQ(Company->Text(), "");
    EXPECT_EQ(CustNo->Caption(), "");
    ClickAt(Company);
    TypeText("Orchid Aqua Center");
    ClickAt(City);
    TypeText("Keelung");
    // The new record needs its key: the engine refuses the post and keeps what was typed.
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("Post refused: field \"CustNo\": the key field must have a value", mrOk);
        ClickAt(Nav->FBtnSave);
    }
    EXPECT_EQ(DS->FEngine.State(), "Insert");
    ClickAt(Nav->FBtnCancel);
    EXPECT_EQ(DS->FEngine.RecordCount(), 3);

    ClickAt(Nav->FBtnFirst);
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("確定要刪除資料??", mrYes);
        ClickAt(Nav->FBtnDelete);
    }
    EXPECT_EQ(DS->FEngine.RecordCount(), 2);
    EXPECT_EQ(CustNo->Caption(), "1502");
}

// A new record typed into the edits keeps its values while the view changes under it: a
// filter switched, other programs' changes processed.
TEST_F(EngineFormTest, EditsKeepANewRecordWhileTheViewChanges) {
    ClickAt(Nav->FBtnAdd);
    ClickAt(Company);
    TypeText("Orchid Aqua Center");
    ClickAt(City);
    TypeText("Keelung");
    DS->FEngine.AddFilterCommand("大於,CustNo,1,4,>,1501,");
    DS->FEngine.SetFiltered(true);
    {
        TZarnFileDataSet other(nullptr);
        other.SetSchemaFileName((Dir / "shop.SFD").string());
        other.SetActive(true);
        other.FEngine.Append();
        other.FEngine.SetFieldValue("CustNo", "1600");
        other.FEngine.Post();
    }
    for (int64_t n = DS->FEngine.PendingCount().AsInteger(); n > 0; --n)
        DS->FEngine.ProcessPending();
    DS->FEngine.SetFiltered(false);
    EXPECT_EQ(Company->Text(), "Orchid Aqua Center");
    EXPECT_EQ(City->Text(), "Keelung");
    DS->FEngine.SetFieldValue("CustNo", "1504"); // the key, from the program
    ClickAt(Nav->FBtnSave);
    ASSERT_TRUE(DS->FEngine.State() == "Browse");
    EXPECT_EQ(DS->FEngine.GetFieldValue("CustNo").AsString(), "1504");
    EXPECT_EQ(DS->FEngine.GetFieldValue("Company").AsString(), "Orchid Aqua Center");
    EXPECT_EQ(DS->FEngine.GetFieldValue("City").AsString(), "Keelung");
}

// Changing the schema file of an open table shows the new table, not the old one under a new name.
TEST_F(EngineFormTest, ANewSchemaFileWhileOpenOpensThatTable) {
    std::ofstream(Dir / "other.SFD") << "table other\n"
                                        "storage other.sqlite\n"
                                        "field CustNo  integer 10 key\n"
                                        "field Company text    30\n"
                                        "field City    text    15\n";
    DS->SetSchemaFileName((Dir / "other.SFD").string());
    EXPECT_TRUE(DS->Active());
    EXPECT_EQ(DS->FEngine.RecordCount(), 0);
    DS->SetSchemaFileName((Dir / "shop.SFD").string());
    EXPECT_EQ(DS->FEngine.RecordCount(), 3);
    EXPECT_EQ(CustNo->Caption(), "1501");
}

// The engine may outlive its data set (a program kept a reference, or the data set was freed
// inside one of its callbacks): it then calls neither the data set's handlers nor its triggers.
TEST_F(EngineFormTest, AnEngineOutlivingItsDataSetCallsNothingOfIt) {
    IFileDataSetPtr engine;
    {
        TZarnFileDataSet ds(nullptr);
        ds.SetSchemaFileName((Dir / "shop.SFD").string());
        auto* trigger = static_cast<TDbProcItem*>(ds.DBMethods()->Add());
        trigger->SetBeATrigger(true);
        trigger->SetTriggerTime(trgBeforePost);
        ds.SetActive(true);
        engine = ds.FEngine;
    }
    engine.First();
    engine.Edit();
    engine.SetFieldValue("City", "Taipei City");
    engine.Post(); // update record, triggers, state change, data reset, data change
    engine.Next();
    EXPECT_EQ(engine.GetFieldValue("CustNo").AsString(), "1502");
}

// The grid on the same form, with the real engine.
class EngineGridTest : public EngineFormTest {
protected:
    void SetUp() override {
        EngineFormTest::SetUp();
        if (HasFatalFailure()) return;
        MakeGrid({}); // no columns yet: one per field of the table
    }
    // The form's grid, made again with columns for Fields.
    void MakeGrid(const std::vector<const char*>& Fields) {
        delete Grid;
        Grid = new TZarnFileDBGrid(Form);
        Grid->SetParent(Form);
        Grid->SetBounds(320, 0, 330, 96);
        for (const char* f : Fields) {
            TColumnItem* c = Grid->Columns()->AddColumn();
            c->SetDataField(f);
            c->SetTitle(f);
        }
        Grid->SetDataSource(Src);
    }
    // "Q" typed into Typed, another program deletes record Deleted, and a click on Clicked
    // takes the deletion in while the record is still edited.
    void TypeThenDeletedElsewhere(TGridCell* Typed, int Deleted, TGridCell* Clicked) {
        ClickAt(Typed, 5, 5);
        TypeText("Q");
        ASSERT_TRUE(DS->FEngine.State() == "Edit");
        OtherProgram([Deleted](const IFileDataSetPtr& e) {
            e.GotoRecord(Deleted);
            e.Delete();
        });
        ClickAt(Clicked, 5, 5);
        ASSERT_TRUE(DS->FEngine.State() == "Edit");
    }
    TGridCell* Cell(int Col, int Row) const { return Grid->Columns()->GetCell(Col, Row); }
    // Another program on the same table: its own data set, opened for one piece of work.
    void OtherProgram(const std::function<void(const IFileDataSetPtr&)>& Work) const {
        TZarnFileDataSet other(nullptr);
        other.SetSchemaFileName((Dir / "shop.SFD").string());
        other.SetActive(true);
        Work(other.FEngine);
    }
    // What is stored, read by another connection: field of the customer with key CustNo.
    String Stored(const String& CustNo, const String& Field) const {
        String value = "<no such record>";
        OtherProgram([&](const IFileDataSetPtr& e) {
            for (int64_t n = 1; n <= e.RecordCount().AsInteger(); ++n) {
                e.GotoRecord(static_cast<int>(n));
                if (e.GetFieldValue("CustNo").AsString() == CustNo) value = e.GetFieldValue(Field).AsString();
            }
        });
        return value;
    }
    TZarnFileDBGrid* Grid = nullptr;
};

TEST_F(EngineGridTest, ColumnsComeFromTheTableAndThePageHoldsItsRecords) {
    ASSERT_EQ(Grid->Columns()->Count(), 3);
    EXPECT_EQ(Grid->Columns()->GetColumn(0)->DataField(), "CustNo");
    EXPECT_TRUE(Grid->Columns()->GetColumn(0)->UseColumnColor()); // the key field
    EXPECT_FALSE(Grid->Columns()->GetColumn(1)->UseColumnColor());
    ASSERT_EQ(Grid->GetRowCount(), 3);
    EXPECT_EQ(Cell(1, 2)->CellText(), "Jade Sea Gear");
    EXPECT_EQ(Cell(0, 2)->RecordNo, 3);
}

TEST_F(EngineGridTest, EnterAtTheEndOfAnEditedRowPostsIt) {
    ClickAt(Cell(2, 1), 5, 5);
    TypeText("!");
    EXPECT_TRUE(DS->FEngine.State() == "Edit");
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(DS->FEngine.State() == "Browse");
    DS->FEngine.GotoRecord(2);
    EXPECT_EQ(DS->FEngine.GetFieldValue("City").AsString(), "Kaohsiung!");
    EXPECT_EQ(Cell(2, 1)->CellText(), "Kaohsiung!");
    EXPECT_EQ(DS->FEngine.GetFieldValue("Company").AsString(), "Harbor Outfitters"); // untouched
}

// What is typed into a cell and not yet confirmed with Enter still reaches the record when it
// is posted without Enter: by the bar, or by the program.
TEST_F(EngineGridTest, APostWithoutEnterKeepsTheTextStillInTheCellEditor) {
    struct TWay {
        const char* Name;
        std::function<void()> Post;
    };
    const TWay ways[] = {
        {"the bar's Post", [this] { ClickAt(Nav->FBtnSave); }},
        {"the program's Post", [this] { DS->FEngine.Post(); }},
    };
    const char* typed[] = {"!", "?"};
    String expected = "Jade Sea Gear";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ways[i].Name);
        ClickAt(Cell(1, 2), 5, 5);
        TypeText(typed[i]);
        ASSERT_TRUE(DS->FEngine.State() == "Edit");
        ways[i].Post();
        EXPECT_TRUE(DS->FEngine.State() == "Browse");
        DS->FEngine.GotoRecord(3);
        expected += typed[i];
        EXPECT_EQ(DS->FEngine.GetFieldValue("Company").AsString(), expected);
        EXPECT_EQ(DS->FEngine.GetFieldValue("City").AsString(), "Tainan"); // untouched
    }
}

// Home moves the editor one cell left; the text typed into the cell it leaves is kept for the post.
TEST_F(EngineGridTest, HomeKeepsWhatWasTypedInTheCellItLeaves) {
    ClickAt(Cell(2, 1), 5, 5);
    TypeText("!");
    PressKey(Qt::Key_Home);
    EXPECT_EQ(Grid->CellEdit()->Parent(), Cell(1, 1));
    EXPECT_EQ(Cell(2, 1)->CellText(), "Kaohsiung!");
    ClickAt(Nav->FBtnSave);
    DS->FEngine.GotoRecord(2);
    EXPECT_EQ(DS->FEngine.GetFieldValue("City").AsString(), "Kaohsiung!");
    EXPECT_EQ(DS->FEngine.GetFieldValue("Company").AsString(), "Harbor Outfitters");
}

// Enter in Browse moves the editor right without moving the current cell; what is then typed
// is kept when a click moves on within the row.
TEST_F(EngineGridTest, AClickInTheRowKeepsWhatWasTypedAfterEnter) {
    ClickAt(Cell(0, 1), 5, 5);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(Grid->CellEdit()->Parent(), Cell(1, 1));
    TypeText("x");
    ClickAt(Cell(2, 1), 5, 5); // same row: no question
    EXPECT_EQ(Cell(1, 1)->CellText(), "Harbor Outfittersx");
    ClickAt(Nav->FBtnSave);
    DS->FEngine.GotoRecord(2);
    EXPECT_EQ(DS->FEngine.GetFieldValue("Company").AsString(), "Harbor Outfittersx");
}

// Another user changes the record after the grid read it: typing is refused, the grid says so
// and shows the newest values.
TEST_F(EngineGridTest, TypingIntoARecordAnotherUserChangedIsRefused) {
    ClickAt(Cell(1, 0), 5, 5);
    {
        TZarnFileDataSet other(nullptr);
        other.SetSchemaFileName((Dir / "shop.SFD").string());
        other.SetActive(true);
        other.FEngine.First();
        other.FEngine.Edit();
        other.FEngine.SetFieldValue("Company", "Lotus Trading Ltd.");
        other.FEngine.Post();
    }
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectShowMessage("要修改的這筆資料已經被其他使用者修改過了!!\n\r準備更新目前最新資料!!");
        TypeText("x");
    }
    EXPECT_TRUE(DS->FEngine.State() == "Browse");
    EXPECT_FALSE(Cell(1, 0)->IsModify);
    EXPECT_EQ(Cell(1, 0)->CellText(), "Lotus Trading Ltd.");
}

// ---------------------------------------------------------------------------------------------
// A typed value lands only in its own cell's field of the record its row shows.

// Another program changed the record; the click that selects its cell brings the change onto
// the page. What is typed next goes into that cell, on top of the other program's change.
TEST_F(EngineGridTest, TypingAfterAnotherProgramsChangeStaysInItsCell) {
    OtherProgram([](const IFileDataSetPtr& e) {
        e.GotoRecord(3);
        e.Edit();
        e.SetFieldValue("Company", "Jade Sea GearZZ");
        e.Post();
    });
    ClickAt(Cell(1, 2), 5, 5);
    EXPECT_EQ(Cell(1, 2)->CellText(), "Jade Sea GearZZ");
    EXPECT_EQ(Grid->CellEdit()->Text(), "Jade Sea GearZZ"); // the editor shows the new text too
    TypeText("Q");
    PressKey(Qt::Key_Return);
    ClickAt(Nav->FBtnSave);
    EXPECT_TRUE(DS->FEngine.State() == "Browse");
    EXPECT_EQ(Stored("1503", "Company"), "Jade Sea GearZZQ");
    EXPECT_EQ(Stored("1503", "City"), "Tainan");
}

// Another program deletes a record while one is edited; the click that selects a cell of the
// edited row takes the deletion in. The page is then numbered from the smaller view: every row
// carries the number of the record it shows, and the edited record's row, with what was typed
// into it, is the one that now shows that record.
TEST_F(EngineGridTest, AViewThatShrinksWhileEditingNumbersThePageAfresh) {
    TypeThenDeletedElsewhere(Cell(1, 2), 1, Cell(2, 2));
    if (HasFatalFailure()) return;
    ASSERT_EQ(Grid->GetRowCount(), 2);
    for (int r = 0; r < 2; ++r) {
        DS->FEngine.GotoRecord(Cell(0, r)->RecordNo);
        EXPECT_EQ(Cell(0, r)->CellText(), DS->FEngine.GetFieldValue("CustNo").AsString()) << "row " << r;
    }
    DS->FEngine.GotoRecord(2);
    EXPECT_EQ(Grid->EditRow(), 1);
    EXPECT_EQ(Cell(0, 1)->CellText(), "1503");
    EXPECT_TRUE(Cell(1, 1)->IsModify);
    EXPECT_EQ(Cell(1, 1)->CellText(), "Jade Sea GearQ");
    ASSERT_EQ(Grid->EditorCell(), Cell(2, 1));
    TypeText("!");
    PressKey(Qt::Key_Return); // the last column: the row is posted
    EXPECT_TRUE(DS->FEngine.State() == "Browse");
    EXPECT_EQ(Stored("1503", "Company"), "Jade Sea GearQ");
    EXPECT_EQ(Stored("1503", "City"), "Tainan!");
    EXPECT_EQ(Stored("1502", "City"), "Kaohsiung");
}

// The same deletion, of the edited record itself, in a grid that shows no key column: the row's
// other cells tell that the record left the view. What was typed stays with the record being
// edited and shows on no other record's row; its post is refused.
TEST_F(EngineGridTest, AnEditedRecordDeletedElsewhereLeavesAPageWithoutItsKeyColumn) {
    MakeGrid({"Company", "City"});
    TypeThenDeletedElsewhere(Cell(1, 1), 2, Cell(0, 1));
    if (HasFatalFailure()) return;
    ASSERT_EQ(Grid->GetRowCount(), 2);
    EXPECT_EQ(Grid->EditRow(), -1);
    for (int r = 0; r < 2; ++r) {
        EXPECT_FALSE(Cell(1, r)->IsModify) << "row " << r;
        DS->FEngine.GotoRecord(Cell(0, r)->RecordNo);
        EXPECT_EQ(Cell(1, r)->CellText(), DS->FEngine.GetFieldValue("City").AsString()) << "row " << r;
    }
    {
        TAnsweringDialogs dialogs([](const TShownDialog&) { return mrOk; });
        ClickAt(Nav->FBtnSave);
        ASSERT_EQ(dialogs.Shown().size(), 1u); // the engine's message
    }
    EXPECT_TRUE(DS->FEngine.State() == "Edit"); // refused: the record is gone
    EXPECT_EQ(Stored("1503", "City"), "Tainan");
    EXPECT_EQ(Stored("1501", "City"), "Taipei");
}

// The key that begins an edit goes where the editor's caret is, as every later key does, a
// space included: it used to be put at the end of the text, or dropped when it was a space.
TEST_F(EngineGridTest, TheFirstKeyOfAnEditIsTypedAtTheCaret) {
    ClickAt(Cell(1, 0), 5, 5);
    ASSERT_EQ(Grid->EditorCell(), Cell(1, 0));
    for (int i = 0; i < 3; ++i)
        PressKey(Qt::Key_Left);
    TypeText(" x");
    ASSERT_TRUE(DS->FEngine.State() == "Edit");
    EXPECT_EQ(Grid->CellEdit()->Text(), "Lotus Trad xing");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(Stored("1501", "Company"), "Lotus Trad xing");
}

// A letter typed and then cancelled leaves no mark behind for the next record edited.
TEST_F(EngineGridTest, ACancelledCellWritesNothingIntoTheNextRecordEdited) {
    ClickAt(Cell(1, 1), 5, 5);
    TypeText("x");
    ClickAt(Nav->FBtnCancel);
    EXPECT_FALSE(Cell(1, 1)->IsModify);
    ClickAt(Nav->FBtnNext);
    ClickAt(Nav->FBtnEdit);
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(Stored("1502", "Company"), "Harbor Outfitters");
    EXPECT_EQ(Stored("1503", "Company"), "Jade Sea Gear");
}

// Enter at the end of a row posts it and moves on to the next row, which becomes the current
// one: what is typed there belongs to that row's record, and leaving it asks about it alone.
TEST_F(EngineGridTest, AfterEnterPostsARowTheNextRowIsTheEditedOne) {
    struct TWay {
        const char* Name;
        std::function<void()> Leave;
    };
    const TWay ways[] = {
        {"Up", [] { PressKey(Qt::Key_Up); }},
        {"a click on the stored row", [this] { ClickAt(Cell(1, 0), 5, 5); }},
    };
    const char* typed[] = {"x", "y"};
    String company = "Harbor Outfitters", city = "Taipei";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ways[i].Name);
        ClickAt(Cell(2, 0), 5, 5);
        TypeText("!");
        city += "!";
        PressKey(Qt::Key_Return); // posts the first row, editor to the next row's first cell
        EXPECT_TRUE(DS->FEngine.State() == "Browse");
        EXPECT_EQ(Grid->CurrentCell()->Row(), 1);
        PressKey(Qt::Key_Return); // on to the Company cell
        TypeText(typed[i]);
        company += typed[i];
        {
            TScriptedDialogs dialogs;
            dialogs.ExpectMessageDlg("資料已經被修改!! 是否要儲存 ??", mrYes);
            ways[i].Leave();
        }
        EXPECT_TRUE(DS->FEngine.State() == "Browse");
        EXPECT_EQ(Stored("1501", "City"), city);
        EXPECT_EQ(Stored("1501", "Company"), "Lotus Trading");
        EXPECT_EQ(Stored("1502", "Company"), company);
        EXPECT_EQ(Stored("1502", "City"), "Kaohsiung");
    }
}

// While a record is inserted its row is the current one: moving within it asks nothing, and
// the post stores every cell typed into.
TEST_F(EngineGridTest, ClicksWithinTheInsertRowAskNothing) {
    ClickAt(Cell(1, 1), 5, 5);
    ClickAt(Nav->FBtnAdd);
    EXPECT_EQ(Grid->CurrentCell()->Row(), 0);
    EXPECT_EQ(Grid->EditorCell(), Cell(0, 0));
    TypeText("1504");
    ClickAt(Cell(1, 0), 5, 5); // a question here would fail: none is expected
    TypeText("Pearl Dive");
    ClickAt(Cell(2, 0), 5, 5);
    TypeText("Hualien");
    EXPECT_TRUE(DS->FEngine.State() == "Insert");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(Stored("1504", "Company"), "Pearl Dive");
    EXPECT_EQ(Stored("1504", "City"), "Hualien");
    EXPECT_EQ(Stored("1502", "Company"), "Harbor Outfitters");
}

// Up on the first record and Down on the last cannot move: what was typed stays in the editor
// and is posted.
TEST_F(EngineGridTest, TypedTextSurvivesAnArrowAtTheEndsOfTheTable) {
    struct TCase {
        int Row;
        int Key;
        const char* CustNo;
        const char* Expected;
    };
    for (const TCase& k :
         {TCase{0, Qt::Key_Up, "1501", "Lotus Tradingx"}, TCase{2, Qt::Key_Down, "1503", "Jade Sea Geary"}}) {
        SCOPED_TRACE(k.CustNo);
        ClickAt(Nav->FBtnFirst);
        ClickAt(Cell(1, k.Row), 5, 5);
        TypeText(k.Row == 0 ? "x" : "y");
        PressKey(k.Key);
        EXPECT_TRUE(DS->FEngine.State() == "Edit");
        EXPECT_EQ(Grid->CellEdit()->Text(), k.Expected);
        ClickAt(Nav->FBtnSave);
        EXPECT_EQ(Stored(k.CustNo, "Company"), k.Expected);
    }
}

// A key that reaches a cell which does not hold the editor works on that cell's own text.
TEST_F(EngineGridTest, AKeyOnACellWithoutTheEditorTypesIntoThatCell) {
    ClickAt(Cell(1, 0), 5, 5);
    Cell(2, 1)->SetFocus(); // the cell panel itself, as after the editor was hidden
    TypeText("z");
    EXPECT_EQ(Grid->EditorCell(), Cell(2, 1));
    EXPECT_EQ(Grid->CurrentCell()->Row(), 1);
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(Stored("1502", "City"), "Kaohsiungz");
    EXPECT_EQ(Stored("1501", "City"), "Taipei");
    EXPECT_EQ(Stored("1501", "Company"), "Lotus Trading");
}

// The bar's moves go through the view as other programs left it: Last reaches the record they
// added last, and a form whose table another program emptied and filled again shows the new
// records, although its empty grid has no cell to click.
TEST_F(EngineGridTest, TheBarsMovesTakeInOtherProgramsChanges) {
    ClickAt(Nav->FBtnFirst);
    OtherProgram([](const IFileDataSetPtr& e) {
        e.Last();
        e.Append();
        e.SetFieldValue("CustNo", "1504");
        e.SetFieldValue("Company", "Added Elsewhere");
        e.Post();
    });
    ClickAt(Nav->FBtnLast);
    EXPECT_EQ(DS->FEngine.PendingCount().AsInteger(), 0);
    ASSERT_EQ(Grid->GetRowCount(), 4);
    EXPECT_EQ(Cell(1, 3)->CellText(), "Added Elsewhere");
    EXPECT_EQ(Company->Text(), "Added Elsewhere");
    ASSERT_NE(Grid->CurrentCell(), nullptr);
    EXPECT_EQ(Grid->CurrentCell()->Row(), 3);

    OtherProgram([](const IFileDataSetPtr& e) {
        while (!(e.IsEmpty() == true))
            e.Delete();
    });
    ClickAt(Nav->FBtnPrior);
    EXPECT_EQ(Grid->GetRowCount(), 0);
    EXPECT_EQ(Company->Text(), "");
    EXPECT_EQ(Grid->CurrentCell(), nullptr);

    OtherProgram([](const IFileDataSetPtr& e) {
        for (auto [no, company] : {std::pair{"1601", "New One"}, std::pair{"1602", "New Two"}}) {
            e.Append();
            e.SetFieldValue("CustNo", no);
            e.SetFieldValue("Company", company);
            e.Post();
        }
    });
    ASSERT_TRUE(Nav->FBtnLast->Enabled());
    ClickAt(Nav->FBtnLast);
    ASSERT_EQ(Grid->GetRowCount(), 2);
    EXPECT_EQ(Cell(1, 0)->CellText(), "New One");
    EXPECT_EQ(Cell(1, 1)->CellText(), "New Two");
    EXPECT_EQ(Company->Text(), "New Two");
    EXPECT_EQ(CustNo->Caption(), "1602");
}

// A program's series of operations between DisableControls and EnableControls: the controls
// stay as they were until the end, then show where the series left the engine, once. The new
// records were never shown, so a bound edit's old text does not go into them; an edit the user
// began before keeps what was typed.
TEST_F(EngineGridTest, ControlsDisabledForASeriesShowItsEndOnce) {
    const IFileDataSetPtr& e = DS->FEngine;
    ASSERT_EQ(City->Text(), "Taipei");
    DS->DisableControls();
    DS->DisableControls(); // calls nest
    for (int i = 0; i < 5; ++i) {
        e.Append();
        e.SetFieldValue("CustNo", 2000 + i);
        e.SetFieldValue("Company", "Series " + IntToStr(i));
        e.Post();
    }
    DS->EnableControls();
    // Still held: nothing has followed the series yet.
    EXPECT_TRUE(DS->ControlsDisabled());
    EXPECT_EQ(Grid->GetRowCount(), 3);
    EXPECT_EQ(Cell(1, 0)->CellText(), "Lotus Trading");
    EXPECT_EQ(Company->Text(), "Lotus Trading");
    EXPECT_EQ(CustNo->Caption(), "1501");
    EXPECT_EQ(Stored("2004", "Company"), "Series 4");
    EXPECT_EQ(Stored("2004", "City"), "") << "the edit's old text went into a record it never showed";

    DS->EnableControls();
    EXPECT_FALSE(DS->ControlsDisabled());
    ASSERT_EQ(Grid->GetRowCount(), 8);
    ASSERT_NE(Grid->CurrentCell(), nullptr);
    EXPECT_EQ(Grid->CurrentCell()->Row(), 7);
    EXPECT_EQ(Cell(1, 7)->CellText(), "Series 4");
    EXPECT_EQ(Cell(0, 7)->RecordNo, 8);
    EXPECT_EQ(Company->Text(), "Series 4");
    EXPECT_EQ(CustNo->Caption(), "2004");
    EXPECT_TRUE(Nav->FBtnFirst->Enabled());
    EXPECT_FALSE(Nav->FBtnLast->Enabled());

    // Typed before the controls were held: the program's post stores it.
    ClickAt(City);
    TypeText("X");
    ASSERT_TRUE(e.State() == "Edit");
    DS->DisableControls();
    e.Post();
    DS->EnableControls();
    EXPECT_TRUE(e.State() == "Browse");
    EXPECT_EQ(Stored("2004", "City"), "X");
    EXPECT_EQ(Cell(2, 7)->CellText(), "X");
    EXPECT_TRUE(Nav->FBtnAdd->Enabled());
}

// A program adding many records inside one event, as "Add Datas" does: each insert gives the
// grid a row and takes one away. The rows taken away must not stay among the grid's own
// widget's children (each later move and paint walks them), and the page ends on the latest
// record, painted with it.
TEST_F(EngineFormTest, AProgramsSeriesOfPostsLeavesTheGridLeanOnTheLatestRecord) {
    auto* grid = new TZarnFileDBGrid(Form);
    grid->SetParent(Form);
    grid->SetBounds(320, 8, 330, 300);
    grid->SetDataSource(Src);
    const IFileDataSetPtr& e = DS->FEngine;
    e.Last();
    QApplication::processEvents();
    const auto before = grid->Handle()->children().size();
    for (int i = 0; i < 40; ++i) {
        e.Append();
        e.SetFieldValue("CustNo", 2000 + i);
        e.SetFieldValue("Company", "Series " + IntToStr(i));
        e.Post();
    }
    EXPECT_LE(grid->Handle()->children().size(), before + 1);
    EXPECT_EQ(e.RecordCount(), 43);
    ASSERT_NE(grid->CurrentCell(), nullptr);
    TGridCell* shown = grid->Columns()->GetCell(1, grid->CurrentCell()->Row());
    EXPECT_EQ(shown->CellText(), "Series 39");
    bool drawn = false;
    for (const auto& t : DrawnTexts(shown))
        drawn = drawn || t.Text == "Series 39";
    EXPECT_TRUE(drawn);
}

// ---------------------------------------------------------------------------------------------
// A server that goes away and comes back, under the grid, the bar and the bound edits.

class ServerFormTest : public EngineGridTest {
protected:
    ServerFormTest() { StorageLine = "server " + Server.ConnInfo(); }
    // The texts of the messages shown while Action ran.
    static std::vector<String> MessagesOf(const std::function<void()>& Action) {
        TAnsweringDialogs dialogs([](const TShownDialog&) { return mrOk; });
        Action();
        std::vector<String> texts;
        for (const auto& d : dialogs.Shown())
            texts.push_back(d.Text);
        return texts;
    }
    TPgServer Server; // a server of its own, to stop
};

// While the server is away a move (a press of the bar, a click on the grid) says so once and
// changes nothing; the first one once it is back connects again, and the grid, the edits and
// the label show the table as it is now, from the record they were on.
TEST_F(ServerFormTest, AMoveConnectsAgainOnceTheServerIsBack) {
    struct TWay {
        const char* Name;
        std::function<void()> Next; // from record 1502 to 1503
    };
    const TWay ways[] = {{"the bar's Next", [&] { ClickAt(Nav->FBtnNext); }},
                         {"a click on the grid's next row", [&] { ClickAt(Cell(1, 2), 5, 5); }}};
    int added = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        ClickAt(Nav->FBtnFirst);
        ClickAt(Nav->FBtnNext);
        ASSERT_EQ(CustNo->Caption(), "1502");
        const int rows = Grid->GetRowCount();
        Server.Stop(TPgServer::TStopMode::Fast);
        auto shown = MessagesOf(way.Next);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_THAT(shown[0], ::testing::HasSubstr("cannot be made again yet"));
        EXPECT_EQ(CustNo->Caption(), "1502");
        EXPECT_EQ(Company->Text(), "Harbor Outfitters");
        EXPECT_EQ(Grid->GetRowCount(), rows);

        Server.Start();
        const String company = "Added Elsewhere " + IntToStr(++added);
        OtherProgram([&](const IFileDataSetPtr& e) {
            e.Last();
            e.Append();
            e.SetFieldValue("CustNo", 1503 + added);
            e.SetFieldValue("Company", company);
            e.Post();
        });
        {
            TScriptedDialogs none;
            way.Next();
        }
        EXPECT_EQ(CustNo->Caption(), "1503");
        EXPECT_EQ(Company->Text(), "Jade Sea Gear");
        ASSERT_EQ(Grid->GetRowCount(), rows + 1);
        EXPECT_EQ(Cell(1, rows)->CellText(), company);
        ASSERT_NE(Grid->CurrentCell(), nullptr);
        EXPECT_EQ(Grid->CurrentCell()->Row(), 2);
    }
}

// What was typed, in a bound edit or in a grid cell, stays in its control while the server is
// away (a Post then says so) and is posted once the server is back.
TEST_F(ServerFormTest, TypedTextOutlivesTheServerGoingAwayAndIsPostedOnceItIsBack) {
    struct TWay {
        const char* Name;
        std::function<void()> Type;
        std::function<String()> Shown;  // the typed text as its control shows it
        std::function<String()> Posted; // the control once the record is posted
        const char* Field;
    };
    const std::vector<TWay> ways{
        {"bound edit",
         [&] {
             ClickAt(City);
             PressKey(Qt::Key_End);
             TypeText(" Port");
         },
         [&] { return City->Text(); }, [&] { return City->Text(); }, "City"},
        {"grid cell",
         [&] {
             ClickAt(Cell(1, 1), 5, 5);
             TypeText("Q");
         },
         [&] { return Grid->CellEdit()->Text(); }, [&] { return Cell(1, 1)->CellText(); }, "Company"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        ClickAt(Nav->FBtnFirst);
        ClickAt(Nav->FBtnNext);
        way.Type();
        ASSERT_EQ(DS->FEngine.State(), "Edit");
        const String typed = way.Shown();
        ASSERT_NE(typed, DS->FEngine.GetFieldValue(way.Field).AsString());
        Server.Stop(TPgServer::TStopMode::Immediate);
        auto shown = MessagesOf([&] { ClickAt(Nav->FBtnSave); });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_THAT(shown[0], ::testing::HasSubstr("cannot be made again yet"));
        EXPECT_EQ(DS->FEngine.State(), "Edit");
        EXPECT_EQ(way.Shown(), typed);
        EXPECT_TRUE(Nav->FBtnSave->Enabled());

        Server.Start();
        {
            TScriptedDialogs none;
            ClickAt(Nav->FBtnSave);
        }
        EXPECT_EQ(DS->FEngine.State(), "Browse");
        EXPECT_EQ(way.Posted(), typed);
        EXPECT_EQ(Stored("1502", way.Field), typed);
    }
}

} // namespace
