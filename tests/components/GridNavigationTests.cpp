// Moving through a table with the grid on the real engine, on a file and on a server table: the
// record bar, the wheel, Page Up/Down, Ctrl+Home/End and going to a key (Ctrl+G). Each move ends
// with the current record shown on the current cell's row, the page filled from the engine, the
// bar at the record's number, the bound edit showing the record; leaving an edited record asks
// the save question first.
#include "IFileDataSetLocate.h"
#include "PgServer.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Scripted dialogs are given this as the question to expect, so it has to match the text shown
// when an edited record is left.
const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";
// The step tables rely on this number: 100 is the last record, 91 the top of the last page and
// 2000 the last key. Changing it means changing them too.
constexpr int Records = 100;
// Keys 1010, 1020, ... 2000: a key between two of them is not there.
int KeyOf(int RecNo) {
    // RecNo counts from 1, so in the unfiltered table key 1500 is record (1500 - 1000) / 10 = 50.
    return 1000 + 10 * RecNo;
}

// Each test runs once per storage: the parameter is false for the file and true for the server.
// SetUp builds a fresh form and table for every run, so tests may delete, insert and filter
// freely.
class GridNavigationTest : public ::testing::TestWithParam<bool> {
public:
    // Leaves 100 posted records, the cursor on record 1 and the current cell in column 1 of row 0.
    // The tests count their moves from that position.
    void SetUp() override {
        CoInitialize(nullptr);
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zarn-nav-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        // The storage line of the schema is the one thing that differs between the two runs;
        // everything after it is shared.
        const std::string storage =
            GetParam() ? "server " + SharedPgServer().FreshTables() : "storage shop.sqlite";
        std::ofstream(Dir / "shop.SFD") << "table shop\n"
                                        << storage << "\n"
                                        << "field CustNo  integer 6  key\n"
                                           "field Company text    20\n"
                                           "field City    text    16\n";
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 760, 400);
        DS = new TZarnFileDataSet(Form);
        // Other programs' changes are taken in when the test's steps say (a click, a key, the bar), never
        // by a timer in between: the live refresh has tests of its own.
        DS->SetLiveRefresh(false);
        DS->SetSchemaFileName((Dir / "shop.SFD").string());
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Nav = new TZarnFileDBNavigator(Form);
        Nav->SetParent(Form);
        Nav->SetBounds(8, 360, 630, 31);
        Nav->SetDataSource(Src);
        City = new TZarnFileDBEdit(Form);
        City->SetParent(Form);
        City->SetBounds(8, 8, 150, 21);
        City->SetDataSource(Src);
        City->SetDataField("City");
        DS->SetActive(true);
        const IFileDataSetPtr& e = DS->FEngine;
        // Records are appended in key order, so record n holds KeyOf(n). Company and City carry
        // the same number behind "Co" and "Ci", which lets a check tell from any field which
        // record is shown.
        for (int n = 1; n <= Records; ++n) {
            e.Append();
            e.SetFieldValue("CustNo", IntToStr(KeyOf(n)));
            e.SetFieldValue("Company", "Co" + IntToStr(KeyOf(n)));
            e.SetFieldValue("City", "Ci" + IntToStr(KeyOf(n)));
            e.Post();
        }
        // The last Post leaves the cursor at the end of the table; the tests expect to start from
        // record 1.
        e.First();
        Grid = new TZarnFileDBGrid(Form);
        Grid->SetParent(Form);
        // The expected numbers assume ten rows at this size: Page Down goes from 1 to 11, and the
        // last page starts at 91. Another height or row height would shift them.
        Grid->SetBounds(170, 0, 580, 350);
        Grid->SetDataSource(Src);
        ShowAndActivate(Form);
        // Makes Company the current column. TypeText then edits Company, and
        // ExpectPageAroundCursor expects column 1 unless told otherwise.
        ClickAt(Cell(1, 0), 5, 5);
    }
    void TearDown() override {
        // Other has no owner, so it is deleted here; it stays null in tests that never called
        // OtherEngine, and deleting null does nothing. The directory goes last, after the datasets
        // that use the files in it.
        delete Other;
        delete Form;
        fs::remove_all(Dir);
    }

    const IFileDataSetPtr& Engine() const { return DS->FEngine; }
    TGridCell* Cell(int Col, int Row) const { return Grid->Columns()->GetCell(Col, Row); }
    // Counts within the current view: under a filter, record 25 is the 25th one kept, not the 25th
    // in the table.
    int RecNo() const { return static_cast<int>(Engine().RecNo().AsInteger()); }
    String Key() const { return Engine().GetFieldValue("CustNo").AsString(); }
    // The record number row 0 shows.
    int Top() const { return Cell(0, 0)->ShownRecordNo(); }
    // Sends a key where the keys go: the focused control of the grid.
    void Press(int QtKey, Qt::KeyboardModifiers Mods = Qt::NoModifier) { PressKey(QtKey, Mods); }
    // The page shows consecutive records from Top(), each row its record's key, the current cell
    // is on the cursor's record, the bar at its number and the bound edit shows it.
    // The grid's own moves keep the current cell's column (the bar's go to the first).
    enum class TColumn { Kept, First };
    // Compares the grid, the bar and the bound edit with the engine after a move. It expects a
    // record on every row, so use it on views of at least one page.
    void ExpectPageAroundCursor(TColumn Column = TColumn::Kept) {
        const int top = Top();
        for (int r = 0; r < Grid->GetRowCount(); ++r) {
            EXPECT_EQ(Cell(0, r)->ShownRecordNo(), top + r) << "row " << r;
        }
        // A failed ASSERT returns from this helper only, and the calling test goes on. It is here
        // to protect the dereferences below.
        ASSERT_NE(Grid->CurrentCell(), nullptr);
        EXPECT_EQ(Grid->CurrentCell()->ShownRecordNo(), RecNo());
        EXPECT_EQ(Grid->CurrentCell()->Col(), Column == TColumn::Kept ? 1 : 0);
        // The right record number is not enough: the row's text must also be that record's key,
        // which catches a row left with old text.
        EXPECT_EQ(Cell(0, Grid->CurrentCell()->Row())->CellText(), Key());
        EXPECT_EQ(Grid->RecordBar()->Position(), RecNo());
        EXPECT_EQ(Grid->RecordBar()->Max(), Engine().RecordCount().AsInteger());
        EXPECT_EQ(City->Text(), Engine().GetFieldValue("City").AsString());
        EXPECT_EQ(Grid->CheckInvariants(&Engine()), "");
    }
    // Another program on the same table.
    const IFileDataSetPtr& OtherEngine() {
        // Opened on first use and kept for the rest of the test. It reads the same schema file as
        // DS, so both work on one table through separate engines.
        if (!Other) {
            Other = new TZarnFileDataSet(nullptr);
            Other->SetSchemaFileName((Dir / "shop.SFD").string());
            Other->SetActive(true);
        }
        return Other->FEngine;
    }
    // Waits for another program's commits to arrive (a server pushes them as notices).
    void AwaitPending(int64_t N) {
        // Gives up after 500 rounds of event handling without reporting a failure; the caller's
        // next checks have to notice that nothing arrived.
        for (int i = 0; i < 500 && Engine().PendingCount().AsInteger() < N; ++i)
            QApplication::processEvents();
    }

    fs::path Dir;
    // Owner of the components created in SetUp, which is why TearDown deletes Form and none of
    // them one by one.
    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TZarnFileDBNavigator* Nav = nullptr;
    TZarnFileDBEdit* City = nullptr;
    TZarnFileDBGrid* Grid = nullptr;
    TZarnFileDataSet* Other = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Keys and the wheel

TEST_P(GridNavigationTest, KeysAndTheWheelMoveAndPage) {
    struct TStep {
        const char* What;
        std::function<void(GridNavigationTest&)> Do;
        int RecNo, Top;
    };
    // Steps build on each other, so inserting or reordering one changes the numbers after it. A
    // page is ten records and the cursor keeps its row: 12 with top 11 becomes 22 with top 21.
    // Moves stop at the ends, so Page Up from 2 gives 1. The wheel moves one record a notch and
    // scrolls only when the cursor leaves the page: eleven notches down from 1 give 12, which on
    // the bottom row puts the top at 12 - 9 = 3.
    const TStep steps[] = {
        {"Page Down from the top row", [](auto& t) { t.Press(Qt::Key_PageDown); }, 11, 11},
        {"Down inside the page", [](auto& t) { t.Press(Qt::Key_Down); }, 12, 11},
        {"Page Down keeps the row", [](auto& t) { t.Press(Qt::Key_PageDown); }, 22, 21},
        {"Page Up", [](auto& t) { t.Press(Qt::Key_PageUp); }, 12, 11},
        {"Page Up near the first record", [](auto& t) { t.Press(Qt::Key_PageUp); }, 2, 1},
        {"Page Up on record 2 stops at the first", [](auto& t) { t.Press(Qt::Key_PageUp); }, 1, 1},
        {"Ctrl+End", [](auto& t) { t.Press(Qt::Key_End, Qt::ControlModifier); }, 100, 91},
        {"Page Down on the last record", [](auto& t) { t.Press(Qt::Key_PageDown); }, 100, 91},
        {"the wheel up three notches", [](auto& t) { TurnWheel(t.Grid, 3); }, 97, 91},
        {"the wheel down one notch", [](auto& t) { TurnWheel(t.Grid, -1); }, 98, 91},
        {"Page Up from row 7", [](auto& t) { t.Press(Qt::Key_PageUp); }, 88, 81},
        {"Ctrl+Home", [](auto& t) { t.Press(Qt::Key_Home, Qt::ControlModifier); }, 1, 1},
        {"the wheel up on the first record", [](auto& t) { TurnWheel(t.Grid, 2); }, 1, 1},
        {"the wheel down past the bottom row", [](auto& t) { TurnWheel(t.Grid, -11); }, 12, 3},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.What);
        s.Do(*this);
        EXPECT_EQ(RecNo(), s.RecNo);
        EXPECT_EQ(Top(), s.Top);
        ExpectPageAroundCursor();
        EXPECT_EQ(Engine().State(), "Browse");
    }
}

TEST_P(GridNavigationTest, KeysThatMoveDoNotTypeIntoTheCell) {
    Press(Qt::Key_PageDown);
    Press(Qt::Key_End, Qt::ControlModifier);
    {
        TScriptedDialogs dialogs;
        // nullopt answers the query as cancelled, so the cursor stays on the last record, key
        // 2000.
        dialogs.ExpectInputQuery("請輸入 CustNo：", std::nullopt);
        Press(Qt::Key_G, Qt::ControlModifier);
    }
    EXPECT_EQ(Engine().State(), "Browse");
    EXPECT_EQ(Engine().GetFieldValue("Company").AsString(), "Co2000");
    // "Co2000" contains no g, so one found here could only have come from the Ctrl+G key press.
    EXPECT_FALSE(Grid->CellEdit()->Text().find('g') != String::npos);
}

// ---------------------------------------------------------------------------------------------
// The record bar

TEST_P(GridNavigationTest, DraggingTheBarMovesToThatRecord) {
    EXPECT_EQ(Grid->RecordBar()->Min(), 1);
    EXPECT_EQ(Grid->RecordBar()->Max(), Records);
    EXPECT_EQ(Grid->RecordBar()->Position(), 1);
    // Inside the page the page stays; beyond it, the record comes onto the current cell's row.
    Press(Qt::Key_Down);
    // Now on record 3 in row 2. Dragging to 7 stays within the page 1 to 10, so the cursor moves
    // to row 6 and the top remains 1.
    Press(Qt::Key_Down);
    DragThumbTo(Grid->RecordBar(), 7);
    EXPECT_EQ(RecNo(), 7);
    EXPECT_EQ(Top(), 1);
    ExpectPageAroundCursor();
    DragThumbTo(Grid->RecordBar(), 50);
    EXPECT_EQ(RecNo(), 50);
    // Row 6 was current before the drag, so record 50 is placed there and the page starts at 50 -
    // 6 = 44.
    EXPECT_EQ(Grid->CurrentCell()->Row(), 6);
    EXPECT_EQ(Top(), 44);
    ExpectPageAroundCursor();
    EXPECT_EQ(Key(), IntToStr(KeyOf(50)));
    // Near the end the page stops at the last record.
    DragThumbTo(Grid->RecordBar(), 99);
    // Keeping row 6 would start the page at 93 and run past record 100, so the top is held at 91
    // and the cursor lands on row 8.
    EXPECT_EQ(RecNo(), 99);
    EXPECT_EQ(Top(), 91);
    ExpectPageAroundCursor();
    // A click on the track moves a page.
    ClickAt(Grid->RecordBar(), Grid->RecordBar()->Width() / 2, 20);
    // The click falls above the thumb, which is near the bottom, so it goes back one page: 99 - 10
    // = 89.
    EXPECT_EQ(RecNo(), 89);
    ExpectPageAroundCursor();
}

TEST_P(GridNavigationTest, TheBarFollowsEveryMove) {
    ClickAt(Nav->FBtnLast);
    EXPECT_EQ(Grid->RecordBar()->Position(), Records);
    ClickAt(Nav->FBtnPrior);
    EXPECT_EQ(Grid->RecordBar()->Position(), Records - 1);
    // The navigator buttons put the current cell in the first column. Clicking in column 1
    // restores what the default check below expects.
    ClickAt(Cell(1, 2), 5, 5);
    EXPECT_EQ(Grid->RecordBar()->Position(), RecNo());
    ExpectPageAroundCursor();
    // A delete, and another program's insert taken in.
    ClickAt(Nav->FBtnFirst);
    // Deletes key 1010 through the engine, not the grid, so the bar has to follow a change it did
    // not start.
    DS->FEngine.Delete();
    EXPECT_EQ(Grid->RecordBar()->Max(), Records - 1);
    EXPECT_EQ(Grid->RecordBar()->Position(), RecNo());
    const IFileDataSetPtr& other = OtherEngine();
    other.Append();
    // Sorts before 1020, the lowest key left, and brings the count back to 100.
    other.SetFieldValue("CustNo", "1001");
    other.Post();
    AwaitPending(1);
    // With live refresh off, the other engine's insert is taken in by this click, so the wait for
    // it has to come first.
    ClickAt(Nav->FBtnNext);
    EXPECT_EQ(Grid->RecordBar()->Max(), Records);
    ExpectPageAroundCursor(TColumn::First);
    // An insert, cancelled.
    ClickAt(Nav->FBtnAdd);
    ClickAt(Nav->FBtnCancel);
    ExpectPageAroundCursor(TColumn::First);
    // An empty view leaves nothing to move through.
    Engine().ClearFilterCommands();
    // Keeps keys whose first digit is below 0. There are none, so the view is empty.
    Engine().AddFilterCommand(String("None,CustNo,1,1,<,0,"));
    Engine().SetFiltered(true);
    EXPECT_EQ(Engine().RecordCount().AsInteger(), 0);
    EXPECT_FALSE(Grid->RecordBar()->Enabled());
    Engine().SetFiltered(false);
    EXPECT_TRUE(Grid->RecordBar()->Enabled());
    EXPECT_EQ(Grid->RecordBar()->Max(), Records);
    EXPECT_EQ(Grid->RecordBar()->Position(), RecNo());
}

TEST_P(GridNavigationTest, UnderAFilterTheBarAndThePagesCountTheFilteredView) {
    // Keys whose third digit is below 5: 1010..1040, 1100..1140, ...
    Engine().ClearFilterCommands();
    Engine().AddFilterCommand(String("Low,CustNo,3,3,<,5,"));
    Engine().SetFiltered(true);
    const int64_t count = Engine().RecordCount().AsInteger();
    // The lower bound leaves room for the Page Down below: from count / 2 a full page of ten must
    // still fit. The filter keeps 4 keys from 1010 to 1040, 5 in each hundred from 1100 to 1900,
    // and 2000, which makes 50. The drag then goes to 25, Page Down to 35 and Ctrl+End to 50.
    ASSERT_GT(count, 20);
    ASSERT_LT(count, Records);
    EXPECT_EQ(Grid->RecordBar()->Max(), count);
    DragThumbTo(Grid->RecordBar(), static_cast<int>(count / 2));
    EXPECT_EQ(RecNo(), count / 2);
    ExpectPageAroundCursor();
    Press(Qt::Key_PageDown);
    EXPECT_EQ(RecNo(), count / 2 + 10);
    ExpectPageAroundCursor();
    Press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(RecNo(), count);
    ExpectPageAroundCursor();
    Engine().SetFiltered(false);
    // The bar's range returns to the whole table. No fixed record number is expected here, only
    // that grid, bar and cursor agree.
    EXPECT_EQ(Grid->RecordBar()->Max(), Records);
    ExpectPageAroundCursor();
}

// ---------------------------------------------------------------------------------------------
// Leaving an edited record

TEST_P(GridNavigationTest, LeavingAnEditedRecordAsksFirst) {
    struct TCase {
        const char* What;
        std::function<void(GridNavigationTest&)> Move;
        TModalResult Answer;
    };
    // Both answers let the move go on; they differ in whether the typed text is stored.
    const TCase cases[] = {
        {"Page Down, Yes", [](auto& t) { t.Press(Qt::Key_PageDown); }, mrYes},
        {"Page Down, No", [](auto& t) { t.Press(Qt::Key_PageDown); }, mrNo},
        {"Ctrl+End, Yes", [](auto& t) { t.Press(Qt::Key_End, Qt::ControlModifier); }, mrYes},
        {"the wheel, No", [](auto& t) { TurnWheel(t.Grid, -1); }, mrNo},
        {"the bar, Yes", [](auto& t) { DragThumbTo(t.Grid->RecordBar(), 60); }, mrYes},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Every case starts from record 1, which is what makes the check for a record other than 1
        // meaningful.
        Press(Qt::Key_Home, Qt::ControlModifier);
        // Read again for each case, because a Yes leaves its "x" in the table: Company goes from
        // "Co1010" to "Co1010x", and the next Yes makes it "Co1010xx".
        const String before = Engine().GetFieldValue("Company").AsString();
        TypeText("x");
        ASSERT_EQ(Engine().State(), "Edit");
        {
            TScriptedDialogs dialogs;
            dialogs.ExpectMessageDlg(SaveQuestion, c.Answer);
            c.Move(*this);
        }
        EXPECT_EQ(Engine().State(), "Browse");
        EXPECT_NE(RecNo(), 1);
        ExpectPageAroundCursor();
        // The move has left the edited record, so the cursor goes back to it to see what was
        // stored.
        Engine().First();
        EXPECT_EQ(Engine().GetFieldValue("Company").AsString(), c.Answer == mrYes ? before + "x" : before);
    }
}

TEST_P(GridNavigationTest, ANewRecordIsPostedOrDroppedBeforeTheMove) {
    for (TModalResult answer : {mrYes, mrNo}) {
        SCOPED_TRACE(answer == mrYes ? "Yes" : "No");
        ClickAt(Nav->FBtnAdd);
        ASSERT_EQ(Engine().State(), "Insert");
        // Column 0 is the key field, so the digits typed next become the new record's CustNo. It
        // is also the column the check after the move expects.
        ClickAt(Cell(0, 0), 5, 5);
        TypeText(answer == mrYes ? "1015" : "1016");
        {
            TScriptedDialogs dialogs;
            dialogs.ExpectMessageDlg(SaveQuestion, answer);
            Press(Qt::Key_PageDown);
        }
        EXPECT_EQ(Engine().State(), "Browse");
        ExpectPageAroundCursor(TColumn::First);
    }
    // One more than at the start: 1015 was posted on Yes and 1016 dropped on No.
    EXPECT_EQ(Engine().RecordCount().AsInteger(), Records + 1);
    // 1015 sorts between 1010 and 1020, which makes it record 2.
    Engine().GotoRecord(2);
    EXPECT_EQ(Key(), "1015");
}

// ---------------------------------------------------------------------------------------------
// Going to a key

TEST_P(GridNavigationTest, GoingToAKeyLandsOnItOrTheNextOne) {
    struct TCase {
        const char* Typed;
        int RecNo;
        const char* Note; // shown when the key is not there
    };
    // A missing key leads to the next higher one: 1505 goes to 1510, record 51. Below all keys
    // that is record 1; above them there is no higher key, so 9999 ends on the last record. Spaces
    // around the number are ignored.
    const TCase cases[] = {
        {"1500", 50, nullptr},
        {"1505", 51, "找不到 CustNo 為 1505 的資料!! 目前顯示 CustNo 1510 的資料。"},
        {" 1200 ", 20, nullptr},
        {"5", 1, "找不到 CustNo 為 5 的資料!! 目前顯示 CustNo 1010 的資料。"},
        {"9999", 100, "找不到 CustNo 為 9999 的資料!! 目前顯示 CustNo 2000 的資料。"},
        {"2000", 100, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        {
            TScriptedDialogs dialogs;
            dialogs.ExpectInputQuery("請輸入 CustNo：", String(c.Typed));
            // For a key that exists no message is scripted, since the move should then be silent.
            if (c.Note) dialogs.ExpectShowMessage(c.Note);
            Press(Qt::Key_G, Qt::ControlModifier);
        }
        EXPECT_EQ(RecNo(), c.RecNo);
        ExpectPageAroundCursor();
    }
}

TEST_P(GridNavigationTest, GoingToAKeyUnderAFilterStaysInTheFilteredView) {
    Engine().ClearFilterCommands();
    Engine().AddFilterCommand(String("Low,CustNo,3,3,<,5,"));
    Engine().SetFiltered(true);
    TScriptedDialogs dialogs;
    // 1460 is left out by the filter: the next kept key is 1500.
    dialogs.ExpectInputQuery("請輸入 CustNo：", String("1460"));
    // In the whole table 1470 would come next, but its third digit is 7, so the filter leaves it
    // out as well.
    dialogs.ExpectShowMessage("找不到 CustNo 為 1460 的資料!! 目前顯示 CustNo 1500 的資料。");
    Press(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(Key(), "1500");
    ExpectPageAroundCursor();
}

TEST_P(GridNavigationTest, GoingToAKeyAsksTheSaveQuestionAndCanBeCancelled) {
    Press(Qt::Key_PageDown);
    // Record 11, one page down from the first. Cancelling the query must leave the cursor here.
    const int at = RecNo();
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectInputQuery("請輸入 CustNo：", std::nullopt);
        Press(Qt::Key_G, Qt::ControlModifier);
    }
    EXPECT_EQ(RecNo(), at);
    TypeText("y");
    ASSERT_EQ(Engine().State(), "Edit");
    {
        TScriptedDialogs dialogs;
        // The key is scripted first and the save question second: the edit is settled once there
        // is somewhere to go.
        dialogs.ExpectInputQuery("請輸入 CustNo：", String("1900"));
        dialogs.ExpectMessageDlg(SaveQuestion, mrYes);
        Press(Qt::Key_G, Qt::ControlModifier);
    }
    EXPECT_EQ(Key(), "1900");
    ExpectPageAroundCursor();
    // The edit changed Company and not the key, so the record keeps its number: record 11 is key
    // 1110 and now holds "Co1110y".
    Engine().GotoRecord(at);
    EXPECT_EQ(Engine().GetFieldValue("Company").AsString(), "Co" + IntToStr(KeyOf(at)) + "y");
}

TEST_P(GridNavigationTest, AKeyTheFieldCannotHoldIsRefusedWithTheEnginesMessage) {
    Press(Qt::Key_PageDown);
    const int at = RecNo();
    // Records whatever dialogs appear instead of scripting their texts, as the wording of the
    // error is left to the engine and only has to be non-empty.
    TAnsweringDialogs dialogs([](const TShownDialog&) { return mrOk; });
    // CustNo is an integer field, so "abc" cannot be turned into a key.
    dialogs.SetInputAnswer([](const String&) { return std::optional<String>("abc"); });
    Press(Qt::Key_G, Qt::ControlModifier);
    // Has to be an ASSERT: the lines below index both entries.
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_TRUE(dialogs.Shown()[0].IsInputQuery);
    EXPECT_TRUE(dialogs.Shown()[1].IsMessageDlg);
    EXPECT_EQ(dialogs.Shown()[1].DlgType, mtError);
    EXPECT_FALSE(dialogs.Shown()[1].Text.empty());
    // A refused key must not move the cursor.
    EXPECT_EQ(RecNo(), at);
    ExpectPageAroundCursor();
}

// The name function ends each test's name in File or Server, so a failure shows which storage it
// came from.
INSTANTIATE_TEST_SUITE_P(Storages, GridNavigationTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Server" : "File"; });

} // namespace
