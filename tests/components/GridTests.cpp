// The grid against the recording engine double, which here plays a small table with a cursor:
// columns and cells, the grid's own routines, the page refresh, painting, mouse and keys.
#include "RecordingEngine.h"
#include "Streaming.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <QApplication>
#include <QMenu>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Shared by the mouse and key tests, which script this exact question when a row under edit is
// left. Both ways out must therefore put the same text to the user.
const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";

// Makes the double behave as a table of numbered records: the moves keep a cursor, and RecNo,
// RecordCount and the field values follow it.
struct TTableScript {
    // Not owned. It is null until Install runs, and MoveTo dereferences it without a check, so
    // nothing else here may be called first.
    TRecordingEngine* Engine = nullptr;
    int Count = 0;
    // Record numbers run from 1 to Count; 0 means the table is empty.
    int Cur = 0;
    std::vector<String> Fields;

    // May be called again in mid-test to swap in a table of another size, as if other programs had
    // added or deleted records. It fires no data change, so the grid goes on showing the old page
    // until the test refreshes the data source. Field values stored under names from an earlier
    // table are not removed.
    void Install(TRecordingEngine* E, int Records, std::vector<String> FieldNames, int Current) {
        Engine = E;
        Count = Records;
        Fields = std::move(FieldNames);
        E->FieldNames = Fields;
        // The hook keeps a pointer to this script, so the script must stay at its address while
        // the engine can still call it. That is why it lives in the fixture and why TearDown drops
        // the hook first.
        E->OnCall = [this](const TEngineCall& C) { Step(C); };
        MoveTo(Current);
    }
    // Field City on record 17 reads "City#17", so a cell's text alone tells which record and
    // column it was filled from.
    String Value(const String& Field, int RecNo) const { return Field + "#" + IntToStr(RecNo); }
    void MoveTo(int N) {
        // The empty table is handled apart because std::clamp with a low bound of 1 and a high
        // bound of 0 is undefined. With 25 records a move to 26 stays on 25 and a move to 0 stays
        // on 1, so steps past either end are harmless.
        Cur = Count == 0 ? 0 : std::clamp(N, 1, Count);
        Engine->Answer("RecNo", Cur);
        Engine->Answer("RecordCount", Count);
        // Bof is already true on the first record and Eof on the last one, not one step beyond
        // them. An empty table has Cur 0 and Count 0, so it answers true to both.
        Engine->Answer("Bof", Cur <= 1);
        Engine->Answer("Eof", Cur >= Count);
        // In an empty table the values become "City#0", so a row filled from a record that does
        // not exist would show up in the text.
        for (auto& f : Fields)
            Engine->FieldValues[f] = Value(f, Cur);
    }
    // Runs for each call the engine reports and turns the cursor moves into a new position. Other
    // operations, First, Last, Post and Cancel among them, leave the cursor where it is.
    void Step(const TEngineCall& C) {
        if (C.Op == "GotoRecord" || C.Op == "GotoRecordNotify")
            MoveTo(static_cast<int>(C.Args[0].AsInteger()));
        else if (C.Op == "StepNext" || C.Op == "Next")
            MoveTo(Cur + 1);
        else if (C.Op == "StepPrior" || C.Op == "Prior")
            MoveTo(Cur - 1);
        else
            return;
        // Fired after the move, so listeners read the new RecNo and field values. GotoRecord,
        // StepNext and StepPrior stay silent: the grid can walk the records to fill a page without
        // setting off another refresh.
        if (C.Op == "GotoRecordNotify" || C.Op == "Next" || C.Op == "Prior") Engine->FireDataChange();
    }
};

// One form owns the data set, the data source and the grids, so deleting the form frees whatever a
// test has not deleted itself. Tests steer the engine through canned answers or through Table,
// then look at the grid and at the engine's call log.
class GridTest : public ::testing::Test {
protected:
    // The order matters: the double is installed before the data set exists, and Newest() is asked
    // straight after the data set is built, so Engine is the one behind DS. The answers describe
    // an open engine in browse state with fields of size 5; a test overrides what it needs.
    void SetUp() override {
        TRecordingEngine::Install();
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 700, 400);
        DS = new TZarnFileDataSet(Form);
        Engine = TRecordingEngine::Newest();
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Engine->Answer("Active", true);
        Engine->Answer("State", "Browse");
        Engine->Answer("FieldSize", 5);
    }
    void TearDown() override {
        // Cleared before the form goes, because closing down may still call the engine and the
        // hook points into this test object.
        Engine->OnCall = nullptr;
        delete Form;
        TRecordingEngine::Uninstall();
    }
    // A grid with one column per field, linked to the data source, not yet filled.
    TZarnFileDBGrid* NewGrid(std::vector<String> Fields) {
        auto* g = new TZarnFileDBGrid(Form);
        g->SetParent(Form);
        for (auto& f : Fields) {
            TColumnItem* c = g->Columns()->AddColumn();
            c->SetDataField(f);
            c->SetTitle(f);
        }
        // Linked while the engine is closed, so that the link alone builds and fills nothing.
        Engine->Answer("Active", false);
        g->SetDataSource(Src);
        Engine->Answer("Active", true);
        return g;
    }
    // RecNo of every row's first cell.
    static std::vector<int> RowRecords(TZarnFileDBGrid* G) {
        // Reads column 0, so a grid with rows needs at least one column. Under a filter RecordNo
        // stays -1 and the cells carry FilteredRecordNo instead, which this helper does not show.
        std::vector<int> r;
        for (int i = 0; i < G->GetRowCount(); ++i)
            r.push_back(G->Columns()->GetCell(0, i)->RecordNo);
        return r;
    }
    // Both ends are included. Range(1, 0) is empty, which is what a page without records is
    // compared with.
    static std::vector<int> Range(int From, int To) {
        std::vector<int> r;
        for (int i = From; i <= To; ++i)
            r.push_back(i);
        return r;
    }
    // Picks calls by bare operation name but returns their text with arguments, such as
    // "GotoRecord(9)", in the order they were logged. Operations not listed in Wanted are dropped
    // silently, so an empty result says nothing about them.
    std::vector<String> Ops(const std::vector<String>& Wanted) const {
        std::vector<String> r;
        for (auto& c : Engine->Calls)
            if (std::find(Wanted.begin(), Wanted.end(), c.Op) != Wanted.end()) r.push_back(c.Text());
        return r;
    }

    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TRecordingEngine* Engine = nullptr;
    TZarnFileDataSource* Src = nullptr;
    // A member and not a local of the test, because the engine's hook holds its address until
    // TearDown.
    TTableScript Table;
};

// ---------------------------------------------------------------------------------------------
// Cells and columns

TEST_F(GridTest, ANewCellIsADefaultSizedTabStopWithoutRecord) {
    TGridCell cell(nullptr);
    EXPECT_EQ(cell.Width(), 64);
    EXPECT_EQ(cell.Height(), 26);
    EXPECT_TRUE(cell.TabStop());
    // Both numbers use -1 for no record. A cell fills one or the other, depending on whether a
    // filter is on.
    EXPECT_EQ(cell.RecordNo, -1);
    EXPECT_EQ(cell.FilteredRecordNo, -1);
    cell.SetIsTitleCell(true);
    EXPECT_FALSE(cell.TabStop());
    cell.SetIsTitleCell(false);
    EXPECT_FALSE(cell.TabStop()); // not put back
}

struct GetValueSpy {
    int Calls = 0;
    void Seen(TColumnItem*, TGridCell*) { ++Calls; }
};

TEST_F(GridTest, SetCellTextAlwaysTellsTheColumnAndClearCellKeepsTheMark) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    g->AppendRow();
    GetValueSpy spy;
    // Attached after the row is appended, so the count covers the two SetCellText calls below and
    // nothing from building the row.
    g->Columns()->GetColumn(0)->CellGetValue = MethodOf<&GetValueSpy::Seen>(&spy);
    TGridCell* cell = g->Columns()->GetCell(0, 0);
    cell->SetCellText("Taipei");
    // The same text a second time must still raise the event. A setter that returned early on
    // equal text would leave the count at 1.
    cell->SetCellText("Taipei");
    EXPECT_EQ(spy.Calls, 2);
    cell->RecordNo = 4;
    cell->IsModify = true;
    cell->ClearCell();
    EXPECT_EQ(cell->CellText(), "");
    EXPECT_EQ(cell->RecordNo, -1);
    // ClearCell empties the text and the record number but leaves the edit mark, so code that
    // reuses a cell has to reset the mark itself.
    EXPECT_TRUE(cell->IsModify);
}

TEST_F(GridTest, DisplayNameFollowsTheTitle) {
    TZarnFileDBGrid* g = NewGrid({});
    TColumnItem* c = g->Columns()->AddColumn();
    EXPECT_EQ(c->DisplayName(), "NewGrigColumn");
    // A title of blanks counts as no title. It is set after "City" so that the name is seen to
    // fall back, not merely to keep its first value.
    for (auto [title, name] : {std::pair{"City", "[ City ]"}, std::pair{"  ", "NewGrigColumn"}}) {
        c->SetTitle(title);
        EXPECT_EQ(c->DisplayName(), name) << title;
    }
}

TEST_F(GridTest, CellsStackUnderTheTitleAndWidthChangesMoveLaterColumns) {
    TZarnFileDBGrid* g = NewGrid({"A", "B", "C"});
    g->SetRowCount(3);
    TGridColumns* cols = g->Columns();
    // The tops are 27, 53 and 79: each row sits one default cell height of 26 below the one
    // before.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(cols->GetCell(1, r)->Top(), 27 + 26 * r);
    // Columns start at 1 and are 64 wide by default, so the lefts are 1, 65 and 129.
    EXPECT_EQ(cols->GetCell(1, 0)->Left(), 65);
    EXPECT_EQ(cols->GetColumn(2)->TitleCell()->Left(), 129);

    // Column 0 now ends at 1 + 100 = 101, where column 1 starts, and column 2 follows at 101 + 64
    // = 165. Title cells and data cells must shift together or the headings no longer stand over
    // their columns.
    cols->GetColumn(0)->SetColumnWidth(100);
    EXPECT_EQ(cols->GetColumn(1)->TitleCell()->Left(), 101);
    EXPECT_EQ(cols->GetCell(2, 2)->Left(), 165);
    EXPECT_EQ(cols->GetCell(0, 1)->Width(), 100);

    // Column C becomes index 1 and slides from 165 to 101, into the gap left by the deleted one.
    cols->Delete(1); // the middle column
    EXPECT_EQ(cols->GetColumn(1)->TitleCell()->Left(), 101);
    EXPECT_EQ(cols->GetCell(1, 0)->Left(), 101);
    // A row or column beyond the grid yields a null pointer, not an exception, so callers have to
    // test the result.
    EXPECT_EQ(cols->GetCell(0, 10), nullptr);
    EXPECT_EQ(cols->GetCell(5, 0), nullptr);
}

TEST_F(GridTest, GrowColumnWidthIsCappedAndTouchesNoCell) {
    TZarnFileDBGrid* g = NewGrid({"A"});
    TColumnItem* c = g->Columns()->GetColumn(0);
    // The argument acts as a wanted width, not as an increment: 7000 is held at 6000, and 10
    // afterwards leaves 6000 alone. The title cell keeps its 64 throughout, since only the stored
    // width changes.
    for (auto [grow, want] : {std::pair{7000, 6000}, std::pair{10, 6000}}) {
        c->GrowColumnWidth(grow);
        EXPECT_EQ(c->ColumnWidth(), want);
        EXPECT_EQ(c->TitleCell()->Width(), 64);
    }
    // On a fresh column a wanted width of 10 is below the present 64, so nothing changes. Had it
    // been added, the result would be 74.
    TColumnItem* d = g->Columns()->AddColumn();
    d->GrowColumnWidth(10);
    EXPECT_EQ(d->ColumnWidth(), 64);
}

TEST_F(GridTest, ReadingTheDisplayNameSnapsTheTitleBackToTheStoredWidth) {
    TZarnFileDBGrid* g = NewGrid({"A"});
    TColumnItem* c = g->Columns()->GetColumn(0);
    // Sets the cell directly and goes round the column, whose stored width is still 64. Reading
    // the display name below then has a side effect: it lays the title cell out at the stored
    // width again.
    c->TitleCell()->SetWidth(90);
    (void)c->DisplayName();
    EXPECT_EQ(c->TitleCell()->Width(), 64);
}

TEST_F(GridTest, AssignCopiesTitleAndEditStyleOnly) {
    TZarnFileDBGrid* g = NewGrid({});
    TColumnItem* a = g->Columns()->AddColumn();
    TColumnItem* b = g->Columns()->AddColumn();
    a->SetTitle("City");
    a->SetEditStyle(CES_PickList);
    // Width and field are given values that differ from the defaults, so that the checks on b
    // prove they were left out of the copy.
    a->SetColumnWidth(120);
    a->SetDataField("City");
    b->Assign(a);
    EXPECT_EQ(b->Title(), "City");
    EXPECT_EQ(b->EditStyle(), CES_PickList);
    EXPECT_EQ(b->ColumnWidth(), 64);
    EXPECT_EQ(b->DataField(), "");
    // The title was copied, yet the display name does not follow it as it does after SetTitle.
    EXPECT_EQ(b->DisplayName(), "NewGrigColumn");
    // A source that is not a column must raise an exception and not be ignored.
    TStringList notAColumn;
    EXPECT_THROW(b->Assign(&notAColumn), Exception);
}

TEST_F(GridTest, RemovingTheRowThatHoldsTheEditorKeepsTheEditorAndForgetsTheCell) {
    TZarnFileDBGrid* g = NewGrid({"A", "B"});
    Engine->Answer("Active", false);
    g->SetRowCount(3);
    TGridCell* last = g->Columns()->GetCell(1, 2);
    last->ActivateCell(false);
    ASSERT_EQ(g->CellEdit()->Parent(), last);
    g->MoveCurrentCell(last);
    g->RemoveLastRow();
    // One editor control is re-parented from cell to cell. The cells of a removed row have to let
    // go of it before they are freed, and the grid must drop its pointer to the current cell, or
    // both would be left hanging on a dead cell.
    EXPECT_EQ(g->CellEdit()->Parent(), nullptr);
    EXPECT_EQ(g->CurrentCell(), nullptr);
    EXPECT_EQ(g->GetRowCount(), 2);
    // A column added later starts without cells; rows are counted by the first column.
    g->Columns()->AddColumn();
    EXPECT_EQ(g->Columns()->GetColumn(2)->DataCellCount(), 0);
    EXPECT_EQ(g->GetRowCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// The grid control

TEST_F(GridTest, ANewGridHasItsDocumentedValues) {
    auto* g = new TZarnFileDBGrid(Form);
    EXPECT_FALSE(g->TabStop());
    EXPECT_EQ(g->Color(), clSilver);
    EXPECT_EQ(g->Width(), 460);
    EXPECT_EQ(g->Height(), 310);
    EXPECT_EQ(g->RecordFocusColor(), TColor(0x0092FAED));
    EXPECT_EQ(g->KeyFieldColor(), TColor(0x0078E7D9));
    EXPECT_EQ(g->EditRow(), -1);
    // 0 on a new grid is a different state from the -1 that a view reset leaves behind.
    EXPECT_EQ(g->TopRecNo(), 0);
    EXPECT_EQ(g->CellButton()->Caption(), "...");
    EXPECT_EQ(g->CellEdit()->Parent(), nullptr);
    EXPECT_EQ(g->Columns()->Host()->Parent, g);
}

TEST_F(GridTest, ColumnsAreBuiltFromTheEngineFieldsWithKeyColourAndWidths) {
    Table.Install(Engine, 25, {"CustNo", "Company", "Zip"}, 1);
    Engine->KeyFields = {"CustNo"};
    // One answer per field, in column order: CustNo 10, Company 30, Zip 3. The widths checked
    // below depend on the grid asking once for each field in that order.
    Engine->Queue("FieldSize", {10, 30, 3});
    auto* g = new TZarnFileDBGrid(Form);
    g->SetParent(Form);
    // Linked while the engine answers open, so this one call builds the columns from the fields
    // and also fills the first page.
    g->SetDataSource(Src);

    ASSERT_EQ(g->Columns()->Count(), 3);
    const int aw = g->Columns()->GetColumn(0)->TitleCell()->Canvas()->TextWidth("A");
    for (int i = 0; i < 3; ++i) {
        TColumnItem* c = g->Columns()->GetColumn(i);
        EXPECT_EQ(c->Title(), Table.Fields[i]);
        EXPECT_EQ(c->DataField(), Table.Fields[i]);
        EXPECT_EQ(c->UseColumnColor(), i == 0);
        EXPECT_GE(c->ColumnWidth(), 64);
    }
    EXPECT_EQ(g->Columns()->GetColumn(0)->ColumnColor(), g->KeyFieldColor());
    // A column's starting width is its field size times the width of the letter A in the title's
    // font: 30 letters for Company.
    EXPECT_EQ(g->Columns()->GetColumn(1)->TitleCell()->Width(), 30 * aw);
    // Zip is the narrow case, where the title may need more room than three letters. With a letter
    // width of 6 and a title of 20, 18 is less than 20 and the column gets 28; with a letter width
    // of 8 the 24 stands.
    const int tw = g->Columns()->GetColumn(2)->TitleCell()->Canvas()->TextWidth("Zip");
    // The page's texts then widen a column too narrow for them.
    const int sized = 3 * aw < tw ? tw + 8 : 3 * aw;
    int widest = 0;
    for (int r = 0; r < 10; ++r)
        widest = std::max(widest, g->Columns()->GetCell(2, r)->Canvas()->TextWidth(
                                      g->Columns()->GetCell(2, r)->CellText()));
    // A cell text wider than the column takes over with 5 added. Text widths depend on the font at
    // hand, so the test works out which rule applies instead of fixing a number.
    EXPECT_EQ(g->Columns()->GetColumn(2)->TitleCell()->Width(), widest > sized ? widest + 5 : sized);
    EXPECT_EQ(g->Columns()->GetCell(2, 9)->Width(), g->Columns()->GetColumn(2)->TitleCell()->Width());
    EXPECT_EQ(g->GetRowCount(), 10);
    EXPECT_EQ(g->Columns()->GetCell(1, 0)->CellText(), "Company#1"); // the refresh filled the page
}

TEST_F(GridTest, ColumnsFromTheFormAreKept) {
    Table.Install(Engine, 25, {"CustNo", "Company"}, 1);
    auto* g = new TZarnFileDBGrid(Form);
    g->Columns()->AddColumn()->SetDataField("Company");
    g->SetDataSource(Src);
    EXPECT_EQ(g->Columns()->Count(), 1);
    EXPECT_EQ(g->GetRowCount(), 10);
    // Since the grid already had a column, the engine is not even asked how many fields it has.
    EXPECT_EQ(Engine->CountOf("FieldCount"), 0);
    // The same source again does nothing at all.
    Engine->ClearLog();
    g->SetDataSource(Src);
    EXPECT_TRUE(Engine->Calls.empty());
}

TEST_F(GridTest, AnInactiveEngineIsOpenedForItsFieldsAndClosedAgain) {
    Engine->Answer("Active", false);
    Engine->FieldNames = {"CustNo", "City"};
    // A small hook in place of Table: it lets Open and Close change the Active answer, so the grid
    // sees its own opening take effect and the test can tell that it was undone.
    Engine->OnCall = [this](const TEngineCall& C) {
        if (C.Op == "Open") Engine->Answer("Active", true);
        if (C.Op == "Close") Engine->Answer("Active", false);
    };
    auto* g = new TZarnFileDBGrid(Form);
    g->SetDataSource(Src); // without access settings: nothing
    EXPECT_EQ(g->Columns()->Count(), 0);
    // Setting a source that is already set does nothing, so the link has to be dropped before the
    // second attempt can run.
    g->SetDataSource(nullptr);

    DS->SetAccessFile("rights.acc");
    DS->SetAccessUser("Designer");
    g->SetDataSource(Src);
    EXPECT_EQ(g->Columns()->Count(), 2);
    // The columns stay after the engine is closed again, but a closed engine has no records to
    // show, so no rows are made.
    EXPECT_EQ(g->GetRowCount(), 0);
    EXPECT_FALSE(DS->Active());
    EXPECT_EQ(Engine->CountOf("Close"), 1);
}

TEST_F(GridTest, SetRowCountClearsOnlyWhenTheCountChanges) {
    TZarnFileDBGrid* g = NewGrid({"A", "B"});
    g->SetRowCount(10);
    g->Columns()->GetCell(1, 1)->SetCellText("kept");
    g->SetRowCount(10);
    EXPECT_EQ(g->Columns()->GetCell(1, 1)->CellText(), "kept");
    // Going from 10 rows to 3 also blanks the rows that remain: row 1 survives and loses its text.
    g->SetRowCount(3);
    EXPECT_EQ(g->GetRowCount(), 3);
    EXPECT_EQ(g->Columns()->GetColumn(1)->DataCellCount(), 3);
    EXPECT_EQ(g->Columns()->GetCell(1, 1)->CellText(), "");
}

TEST_F(GridTest, FindingTheCurrentRowAndComparingARowWithTheRecord) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    g->SetRowCount(3);
    // The rows carry the numbers 5, 6 and 7, so a RecNo of 6 is found on row 1 and 9 is not on the
    // page. The search goes by FilteredRecordNo although no filter is on here.
    for (int r = 0; r < 3; ++r)
        g->Columns()->GetCell(0, r)->FilteredRecordNo = r + 5;
    Engine->Answer("RecNo", 6);
    EXPECT_EQ(g->FindCurrentRecordRow(), 1);
    Engine->Answer("RecNo", 9);
    EXPECT_EQ(g->FindCurrentRecordRow(), -1);

    Engine->FieldValues["City"] = "Taipei";
    g->Columns()->GetCell(0, 1)->SetCellText("Taipei");
    g->Columns()->GetCell(0, 2)->SetCellText("Tainan");
    EXPECT_FALSE(g->RowDiffersFromRecord(1));
    EXPECT_TRUE(g->RowDiffersFromRecord(2));
    // Rows outside the page, above or below, count as not different, so a caller may pass -1 for a
    // record that is not shown.
    EXPECT_FALSE(g->RowDiffersFromRecord(12));
    EXPECT_FALSE(g->RowDiffersFromRecord(-1));
}

TEST_F(GridTest, ANavigatorMoveInEditKeepsTheTop) {
    TZarnFileDBGrid* g = NewGrid({"A"});
    // The same navigator move is tried in two states. During an edit the top of 7 is kept and a
    // relocation to column 0 is noted; in browse the plan is to end the page at the cursor.
    g->KeepTopAt(7);
    Engine->Answer("State", "Edit");
    g->MarkNavigatorMove(true);
    EXPECT_EQ(g->TopRecNo(), 7);
    EXPECT_EQ(g->PagePlan().RelocateCol, 0);
    Engine->Answer("State", "Browse");
    g->MarkNavigatorMove(true);
    EXPECT_EQ(g->PagePlan().Start, TPageStart::EndAtCursor);
    // An edge step replaces the relocation.
    g->StepPastEdge(false);
    EXPECT_EQ(g->PagePlan().Start, TPageStart::EdgeStepDown);
    // -1 means that no relocation is pending.
    EXPECT_EQ(g->PagePlan().RelocateCol, -1);
}

struct MenuSpy {
    std::vector<String> Seen;
    void Clicked(TObject*, const String& Caption) { Seen.push_back(Caption); }
};

TEST_F(GridTest, TheBareSurfaceOpensThePopupMenuOnARightClick) {
    TZarnFileDBGrid* g = NewGrid({});
    ShowAndActivate(Form);
    auto* menu = new TPopupMenu(Form);
    auto* item = new TMenuItem(Form);
    item->SetCaption("Export");
    menu->Items()->Add(item);
    g->SetPopUpMenu(menu);
    MenuSpy spy;
    g->OnGridPopUpMenuClick = MethodOf<&MenuSpy::Clicked>(&spy);
    // The menu is handed on to the in-place editors as well, since they cover the cell and receive
    // the right click there.
    EXPECT_EQ(g->CellEdit()->PopupMenu(), menu);

    ClickAt(g, 200, 200, Qt::LeftButton);
    // The menu has no handle until it has been shown once, so a null handle proves that the left
    // click opened nothing.
    EXPECT_EQ(menu->Handle(), nullptr);
    ClickAt(g, 200, 200, Qt::RightButton);
    ASSERT_NE(menu->Handle(), nullptr);
    // The menu is placed in screen coordinates, while the click arrives in the grid's own.
    EXPECT_EQ(menu->PopupPoint(), g->ClientToScreen(TPoint{200, 200}));
    menu->Handle()->hide();
    item->Click();
    EXPECT_THAT(spy.Seen, ElementsAre("Export"));

    delete menu; // the grid forgets it
    EXPECT_EQ(g->PopUpMenu(), nullptr);
    EXPECT_EQ(g->CellEdit()->PopupMenu(), nullptr);

    // Unset first, the menu stays with the editors until it is freed; then they let go of it too.
    auto* other = new TPopupMenu(Form);
    g->SetPopUpMenu(other);
    g->SetPopUpMenu(nullptr);
    EXPECT_EQ(g->CellComboBox()->PopupMenu(), other);
    delete other;
    EXPECT_EQ(g->CellEdit()->PopupMenu(), nullptr);
    EXPECT_EQ(g->CellComboBox()->PopupMenu(), nullptr);
    EXPECT_EQ(g->CellButton()->PopupMenu(), nullptr);
}

// A menu that outlives its grid (or is replaced) never calls the grid again.
TEST_F(GridTest, AMenuLetGoOfOrOutlivingItsGridNoLongerCallsIt) {
    TZarnFileDBGrid* g = NewGrid({});
    auto* menu = new TPopupMenu(Form);
    auto* item = new TMenuItem(Form);
    item->SetCaption("Export");
    menu->Items()->Add(item);
    MenuSpy spy;
    g->OnGridPopUpMenuClick = MethodOf<&MenuSpy::Clicked>(&spy);
    g->SetPopUpMenu(menu);
    // Setting the menu puts the grid's handler on its items. That link has to be undone on
    // replacement and when the grid is destroyed, because the item lives longer than the grid.
    EXPECT_TRUE(item->OnClick.Assigned());
    g->SetPopUpMenu(new TPopupMenu(Form)); // replaced
    EXPECT_FALSE(item->OnClick.Assigned());
    g->SetPopUpMenu(menu);
    delete g; // the menu stays on the form
    EXPECT_FALSE(item->OnClick.Assigned());
    // With the handler gone the click goes nowhere; a handler left in place would call into the
    // deleted grid.
    item->Click();
    EXPECT_TRUE(spy.Seen.empty());
}

TEST_F(GridTest, StoredWithTheFormColumnsAndAllRoundTrip) {
    TZarnFileDBGrid* g = NewGrid({"CustNo", "City"});
    g->SetName("Grid1");
    g->SetColor(clWindow); // the declared default: not stored
    g->SetRecordFocusColor(TColor(15305571));
    TColumnItem* city = g->Columns()->GetColumn(1);
    city->SetEditStyle(CES_PickList);
    city->SetTitleAlign(TA_Center);
    city->SetColumnWidth(112);
    TStringList cities;
    cities.Add("Taipei");
    city->SetPickList(&cities);
    Src->SetName("Src1");
    const String text = WriteComponent(Form);
    EXPECT_EQ(text.find("\n    Color = "), String::npos);

    auto* form = new TForm(nullptr);
    ReadComponent(form, text);
    auto* read = dynamic_cast<TZarnFileDBGrid*>(form->FindComponent("Grid1"));
    ASSERT_NE(read, nullptr);
    // The window colour set above does not come back. As the declared default it was left out of
    // the text, so the new grid keeps what its constructor gave it.
    EXPECT_EQ(read->Color(), clSilver);
    EXPECT_EQ(read->RecordFocusColor(), TColor(15305571));
    ASSERT_EQ(read->Columns()->Count(), 2);
    TColumnItem* c = read->Columns()->GetColumn(1);
    EXPECT_EQ(c->EditStyle(), CES_PickList);
    EXPECT_EQ(c->TitleAlign(), TA_Center);
    EXPECT_EQ(c->Title(), "City");
    EXPECT_EQ(c->DataField(), "City");
    EXPECT_EQ(c->PickList()->Text(), "Taipei\n");
    EXPECT_EQ(c->TitleCell()->Width(), 112);
    // The positions after loading follow from the widths: column 0 starts at 1 with its default
    // 64, so the second starts at 65 whatever its own width of 112.
    EXPECT_EQ(read->Columns()->GetColumn(0)->TitleCell()->Left(), 1);
    EXPECT_EQ(c->TitleCell()->Left(), 65);
    // Loaded with its constructor's silver, which is then stored.
    EXPECT_NE(WriteComponent(form).find("\n    Color = clSilver\n"), String::npos);
    delete form;
}

TEST_F(GridTest, RemovingTheDataSourceClearsTheLinkOnly) {
    Table.Install(Engine, 3, {"A"}, 1);
    TZarnFileDBGrid* g = NewGrid({"A"});
    g->SetDataSource(Src);
    const int rows = g->GetRowCount();
    // The source leaves its owner when deleted, so the form will not free it twice. The grid has
    // to drop its link but goes on showing the rows it had.
    delete Src;
    Src = nullptr;
    EXPECT_EQ(g->DataSource(), nullptr);
    EXPECT_EQ(g->GetRowCount(), rows);
}

// ---------------------------------------------------------------------------------------------
// The page refresh

TEST_F(GridTest, WithoutAKeptTopThePageEndsAtTheCurrentRecord) {
    struct Case {
        int Current;
        std::vector<int> Rows;
        int Top;
    };
    // The page ends at the cursor: 17 - 9 = 8 gives records 8 to 17. For record 4 the same sum
    // gives -5, which is held at 1, so the page is 1 to 10 and the cursor stands inside it.
    for (const Case& k : {Case{17, Range(8, 17), 8}, Case{4, Range(1, 10), 1}}) {
        TZarnFileDBGrid* g = NewGrid({"City"});
        Table.Install(Engine, 25, {"City"}, k.Current);
        g->ResetTop();
        Src->RefreshControls();
        EXPECT_EQ(RowRecords(g), k.Rows) << k.Current;
        EXPECT_EQ(g->TopRecNo(), k.Top);
        EXPECT_EQ(g->Columns()->GetCell(0, 0)->CellText(), "City#" + IntToStr(k.Top));
        EXPECT_EQ(Table.Cur, k.Current); // the engine is back on its record
        // Freed in each round, because a grid that stayed linked would be refreshed along with the
        // next one and walk the same engine.
        delete g;
    }
}

TEST_F(GridTest, ThePageHasAsManyRowsAsRecordsUpToTen) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    for (auto [records, rows] : {std::pair{25, 10}, std::pair{4, 4}, std::pair{0, 0}}) {
        Table.Install(Engine, records, {"City"}, 1);
        Src->RefreshControls();
        EXPECT_EQ(g->GetRowCount(), rows) << records;
    }
    // The loop ended with an empty table. Four rows are filled again first, so that the 0 below
    // comes from closing the engine.
    Table.Install(Engine, 4, {"City"}, 1);
    Src->RefreshControls();
    Engine->Answer("Active", false);
    Src->RefreshControls();
    EXPECT_EQ(g->GetRowCount(), 0);
    EXPECT_NE(g->Columns()->GetColumn(0)->TitleCell(), nullptr);
}

// A page of ten rows and thirteen columns asks the engine its state once, its filter flag once
// and each row's record number once, whatever the number of columns.
TEST_F(GridTest, APageRefreshAsksTheEngineOncePerRefreshOrRow) {
    std::vector<String> fields;
    for (int c = 0; c < 13; ++c)
        fields.push_back("F" + IntToStr(c));
    NewGrid(fields);
    Table.Install(Engine, 40, fields, 20);
    // The first refresh builds the rows and may do extra work. The log is cleared after it, so
    // that the counts below belong to a plain repeat.
    Src->RefreshControls();
    Engine->ClearLog();
    Src->RefreshControls();
    EXPECT_EQ(Engine->CountOf("Filtered"), 1);
    // The page's ten rows, the cursor's place before and after the fill, and the page's start.
    EXPECT_LE(Engine->CountOf("RecNo"), 13);
    // The data source asks before and after the grid's refresh, the page refresh once.
    EXPECT_LE(Engine->CountOf("State"), 3);
    EXPECT_EQ(Engine->CountOf("GetFieldValue"), 130);
}

TEST_F(GridTest, AShrinkingPageMovesTheCurrentCellToTheTopFirst) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    Table.Install(Engine, 5, {"City"}, 5);
    Src->RefreshControls();
    // Row 4 is the one that disappears when the page goes from five rows to four, so the current
    // cell must leave it before it is freed. It ends on row 0, although the cursor stands on
    // record 4, which is on row 3.
    g->MoveCurrentCell(g->Columns()->GetCell(0, 4));
    Table.Install(Engine, 4, {"City"}, 4);
    Src->RefreshControls();
    EXPECT_EQ(g->CurrentCell(), g->Columns()->GetCell(0, 0));
}

TEST_F(GridTest, UnderAFilterCellsCarryTheFilteredNumber) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    Table.Install(Engine, 3, {"City"}, 1);
    Engine->Answer("Filtered", true);
    Src->RefreshControls();
    for (int r = 0; r < 3; ++r) {
        // With a filter on, the position within the filtered view goes into FilteredRecordNo and
        // the plain record number stays at -1, so code that reads only RecordNo finds no record
        // here.
        EXPECT_EQ(g->Columns()->GetCell(0, r)->RecordNo, -1);
        EXPECT_EQ(g->Columns()->GetCell(0, r)->FilteredRecordNo, r + 1);
    }
}

// Row 0 is blank for the new record. A full page keeps its ten rows (the bottom record gives
// way); a shorter one grows by the new record's row, which a cancel takes away again.
TEST_F(GridTest, AnInsertKeepsRowZeroBlankForTheNewRecord) {
    struct TCase {
        // The cases cover a full page in a long table, exactly ten records, a short page and an
        // empty table. With 4 records the insert makes 5 rows and the cancel brings back 4; with
        // none it goes from 0 to 1 and back.
        int Records, Current, RowsWhileInserting, RowsAfterCancel;
    };
    for (const TCase& c :
         {TCase{25, 17, 10, 10}, TCase{10, 10, 10, 10}, TCase{4, 2, 5, 4}, TCase{0, 0, 1, 0}}) {
        SCOPED_TRACE("records " + IntToStr(c.Records));
        TZarnFileDBGrid* g = NewGrid({"City"});
        Table.Install(Engine, c.Records, {"City"}, c.Current);
        Src->RefreshControls();
        Engine->Answer("State", "Insert");
        // The state change alone makes the blank row and puts the editor in it. The refresh that
        // follows must leave both in place, which is why the same checks are made twice.
        Src->StateChanged();
        EXPECT_EQ(g->GetRowCount(), c.RowsWhileInserting);
        EXPECT_EQ(g->EditRow(), 0);
        EXPECT_EQ(g->CellEdit()->Parent(), g->Columns()->GetCell(0, 0));
        Src->RefreshControls();
        EXPECT_EQ(g->GetRowCount(), c.RowsWhileInserting);
        EXPECT_EQ(g->Columns()->GetCell(0, 0)->CellText(), "");
        EXPECT_EQ(g->CellEdit()->Parent(), g->Columns()->GetCell(0, 0));
        if (c.Records >= 10) {
            // The records move down by one row: with a top of 8, row 1 shows record 8 and row 9
            // shows record 16, so record 17 is the one pushed out.
            EXPECT_EQ(g->Columns()->GetCell(0, 1)->CellText(), "City#" + IntToStr(g->TopRecNo()));
            EXPECT_EQ(g->Columns()->GetCell(0, 9)->RecordNo, g->TopRecNo() + 8);
        } else {
            for (int r = 1; r <= c.Records; ++r)
                EXPECT_EQ(g->Columns()->GetCell(0, r)->RecordNo, r);
        }

        // Cancelling takes the editors out of the cells and the added row away.
        Engine->Answer("State", "Cancel");
        Src->StateChanged();
        EXPECT_EQ(g->CellEdit()->Parent(), nullptr);
        EXPECT_EQ(g->GetRowCount(), c.RowsAfterCancel);
        Engine->Answer("State", "Browse");
        Src->StateChanged();
        delete g;
    }
}

// Other programs' deletions taken in while a record is inserted: the page keeps the insert row
// with what was typed into it and shows each remaining record once.
TEST_F(GridTest, AViewThatShrinksDuringAnInsertShowsNoRecordTwice) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    Table.Install(Engine, 10, {"City"}, 10);
    Src->RefreshControls();
    Engine->Answer("State", "Insert");
    Src->StateChanged();
    Src->RefreshControls();
    TGridCell* typed = g->Columns()->GetCell(0, 0);
    typed->SetCellText("Keelung");
    // Marks the text as typed by the user, which is what the refreshes below must not overwrite.
    typed->IsModify = true;
    // The view shrinks, becomes empty and grows again, so rows are both removed and added beneath
    // the insert row.
    for (int records : {8, 3, 0, 5}) {
        SCOPED_TRACE("records " + IntToStr(records));
        Table.Install(Engine, records, {"City"}, records);
        Src->RefreshControls();
        EXPECT_EQ(g->GetRowCount(), records + 1);
        std::vector<int> shown = RowRecords(g);
        // Row 0 belongs to the new record and is taken out before comparing. With no records left,
        // both sides are empty.
        shown.erase(shown.begin());
        EXPECT_EQ(shown, Range(1, records));
        // The very same cell object must survive, not a new one with equal text, since the editor
        // sits inside it.
        EXPECT_EQ(g->Columns()->GetCell(0, 0), typed);
        EXPECT_EQ(typed->CellText(), "Keelung");
        EXPECT_EQ(g->CheckInvariants(&DS->FEngine), "");
    }
}

TEST_F(GridTest, AReadOnlyGridKeepsItsPageDuringAnInsert) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    g->SetIsReadOnly(true);
    Table.Install(Engine, 5, {"City"}, 2);
    Src->RefreshControls();
    const std::vector<int> before = RowRecords(g);
    // Record 2 is on row 1. A read-only grid makes no blank row for the insert, so neither the
    // rows nor the current cell may shift.
    g->MoveCurrentCell(g->Columns()->GetCell(0, 1));
    Engine->Answer("State", "Insert");
    Src->StateChanged();
    Src->RefreshControls();
    EXPECT_EQ(RowRecords(g), before);
    EXPECT_EQ(g->CurrentCell(), g->Columns()->GetCell(0, 1));
}

TEST_F(GridTest, NavigatorMovesKeepThePageInsideAndRepageAtTheEdges) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    Table.Install(Engine, 25, {"City"}, 10);
    Src->RefreshControls(); // records 1..10
    g->MoveCurrentCell(g->Columns()->GetCell(0, 5));
    // Moves the double without a notification, so that cursor, top and current cell can be set up
    // by hand before the step under test.
    Table.MoveTo(6);
    g->KeepTopAt(1);

    // Must come before the engine moves: Next fires a data change, and the refresh it sets off
    // already needs to know that a navigator step caused it.
    Src->PrepareForMove(TNavMove::Next);
    Engine->Next();
    EXPECT_EQ(RowRecords(g), Range(1, 10));
    // The step from record 6 to 7 stays on the page, so the rows are unchanged and the mark goes
    // from row 5 to row 6.
    EXPECT_EQ(g->CurrentCell()->Row(), 6);

    g->MoveCurrentCell(g->Columns()->GetCell(0, 9));
    // Record 10 is on the last row, so the next one lies outside the page. The rows become 2 to
    // 11, with record 11 on row 9.
    Table.MoveTo(10);
    Src->PrepareForMove(TNavMove::Next);
    Engine->Next();
    EXPECT_EQ(RowRecords(g), Range(2, 11));
    EXPECT_EQ(g->CurrentCell()->Row(), 9);

    g->MoveCurrentCell(g->Columns()->GetCell(0, 0));
    Table.MoveTo(2);
    Src->PrepareForMove(TNavMove::Prior);
    Engine->Prior();
    EXPECT_EQ(RowRecords(g), Range(1, 10)); // the new current record ends the page, as far as it can
}

// Near the end of the table such a page is held inside the view: it never repeats the last
// record on its bottom rows.
TEST_F(GridTest, ANewGridWithARelocationPendingStartsAtTheCurrentRecord) {
    struct TCase {
        int Current;
        std::vector<int> Rows;
        int CurrentRow;
    };
    // From record 12 ten rows fit, 12 to 21. From 20 they would run to 29, so the start is held at
    // 25 - 9 = 16 and the current record lands on row 4; for 25 it lands on row 9.
    for (const TCase& k :
         {TCase{12, Range(12, 21), 0}, TCase{20, Range(16, 25), 4}, TCase{25, Range(16, 25), 9}}) {
        SCOPED_TRACE("current " + IntToStr(k.Current));
        TZarnFileDBGrid* g = NewGrid({"City"});
        Table.Install(Engine, 25, {"City"}, k.Current);
        g->MarkNavigatorMove(false);
        Src->RefreshControls();
        EXPECT_EQ(RowRecords(g), k.Rows);
        // Showing the page this way does not store its start: the top stays at the new grid's 0.
        EXPECT_EQ(g->TopRecNo(), 0);
        EXPECT_EQ(g->CurrentCell(), g->Columns()->GetCell(0, k.CurrentRow));
        EXPECT_EQ(Table.Cur, k.Current);
        delete g;
    }
}

TEST_F(GridTest, ResetGridTopsSetsEveryTopToBeWorkedOut) {
    TZarnFileDBGrid* a = NewGrid({"City"});
    TZarnFileDBGrid* b = NewGrid({"City"});
    a->KeepTopAt(3);
    b->KeepTopAt(8);
    Src->ViewReset();
    EXPECT_EQ(a->TopRecNo(), -1);
    EXPECT_EQ(b->TopRecNo(), -1);
}

TEST_F(GridTest, OtherGridsFollowAClickedCell) {
    Table.Install(Engine, 25, {"A", "B"}, 10);
    TZarnFileDBGrid* first = NewGrid({"A", "B"});
    TZarnFileDBGrid* second = NewGrid({"A", "B"});
    DS->SetActive(true);
    Src->RefreshControls();
    second->MoveCurrentCell(second->Columns()->GetCell(0, 3));
    // Both grids show records 1 to 10, so row 4 holds the same record in each. The second one
    // takes over the column too, from 0 to 1.
    ClickAt(first->Columns()->GetCell(1, 4), 5, 5);
    EXPECT_EQ(second->CurrentCell(), second->Columns()->GetCell(1, 4));
    EXPECT_EQ(second->PagePlan().Start, TPageStart::KeepTop);

    ClickAt(first->Columns()->GetCell(0, 0), 5, 5); // second's current cell is on row 4: follows
    ClickAt(first->Columns()->GetCell(0, 9), 5, 5); // second's is on row 0: re-page pending
    // The click anchors every grid's page at its first row, which answers where the next page
    // starts before the edge step does.
    EXPECT_EQ(second->PagePlan().Start, TPageStart::KeepTop);
    EXPECT_EQ(second->CurrentCell(), second->Columns()->GetCell(0, 9));
}

// Two grids whose pages start at different records: while a record is edited, a click in the
// first grid's edit row keeps the second grid's current cell on its own edit row (the record
// being edited), so that a click there leaves neither the record nor what was typed.
TEST_F(GridTest, WhileEditingAnotherGridsCurrentCellStaysOnItsEditRow) {
    Table.Install(Engine, 25, {"A", "B"}, 5);
    TZarnFileDBGrid* first = NewGrid({"A", "B"});
    TZarnFileDBGrid* second = NewGrid({"A", "B"});
    DS->SetActive(true);
    // With tops of 1 and 3, record 5 is on row 5 - 1 = 4 in the first grid and on row 5 - 3 = 2 in
    // the second.
    first->KeepTopAt(1);
    second->KeepTopAt(3);
    Src->RefreshControls();
    ShowAndActivate(Form);
    ClickAt(first->Columns()->GetCell(0, 4), 5, 5); // record 5
    Engine->Answer("State", "Edit");
    Src->StateChanged();
    ASSERT_EQ(first->EditRow(), 4);
    ASSERT_EQ(second->EditRow(), 2);

    ClickAt(first->Columns()->GetCell(1, 4), 5, 5);
    ASSERT_NE(second->CurrentCell(), nullptr);
    // Copying the clicked row number would put the second grid on row 4, which is record 7 there.
    // The column is taken over, the row stays with the edited record.
    EXPECT_EQ(second->CurrentCell()->Row(), second->EditRow());
    EXPECT_EQ(second->CurrentCell()->Col(), 1);
    EXPECT_EQ(second->CheckInvariants(&DS->FEngine), "");

    ClickAt(second->CurrentCell(), 5, 5); // asks nothing: it is the edited record
    EXPECT_EQ(Table.Cur, 5);
    EXPECT_EQ(Engine->CountOf("Post") + Engine->CountOf("Cancel"), 0);
}

// ---------------------------------------------------------------------------------------------
// Painting

// Work already queued runs while the clicked cell places its editor; when it shrinks the page
// under the clicked cell, the click ends there.
TEST_F(GridTest, AClickOnACellFreedWhileItsEditorIsPlacedEndsThere) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    Table.Install(Engine, 25, {"City"}, 10);
    DS->SetActive(true);
    Src->RefreshControls();
    ShowAndActivate(Form);
    ASSERT_EQ(g->GetRowCount(), 10);
    // Queued and not called at once: it waits in the event queue until events are next handled,
    // which here happens inside the press below. It cuts the page from ten rows to three and so
    // frees the cell on row 8.
    QMetaObject::invokeMethod(
        qApp,
        [this] {
            Table.Install(Engine, 3, {"City"}, 1);
            Src->RefreshControls();
        },
        Qt::QueuedConnection);
    Engine->ClearLog();
    // Called directly, as a full click would also send a release to a cell that no longer exists.
    // Row 8 of the page 1 to 10 is record 9, the target of the click's own move.
    g->Columns()->GetCell(0, 8)->MouseDown(mbLeft, TShiftState(), 5,
                                           5); // the press alone: the cell is gone after it
    EXPECT_EQ(g->GetRowCount(), 3);
    EXPECT_EQ(g->CurrentCell(), g->Columns()->GetCell(0, 0));
    // The click's own move, then the refresh's; nothing after it.
    EXPECT_THAT(Ops({"GotoRecord"}), ElementsAre("GotoRecord(9)", "GotoRecord(1)", "GotoRecord(1)"));
}

TEST_F(GridTest, RowsAreBandedAndTheCurrentRowIsMarked) {
    TZarnFileDBGrid* g = NewGrid({"A", "B"});
    ShowAndActivate(Form);
    g->SetRowCount(4);
    TColumnItem* keyed = g->Columns()->GetColumn(0);
    // Three colours compete for a cell. The column colour shows on row 0, the band wins over it on
    // row 1, and a column without its own colour is white on row 0.
    keyed->SetColumnColor(TColor(0x0078E7D9));
    keyed->SetUseColumnColor(true);
    const TColor band = TColor(0xE1F5DC);
    EXPECT_EQ(PixelAt(Grab(g->Columns()->GetCell(0, 0)), 10, 10), TColor(0x0078E7D9));
    EXPECT_EQ(PixelAt(Grab(g->Columns()->GetCell(0, 1)), 10, 10), band);
    EXPECT_EQ(PixelAt(Grab(g->Columns()->GetCell(1, 0)), 10, 10), clWhite);
    EXPECT_EQ(PixelAt(Grab(g->Columns()->GetCell(1, 0)), 0, 0), clSilver); // the frame

    // The focus colour covers the whole row and beats both band and column colour: row 3 would
    // otherwise be banded, and column 0 has its own colour.
    g->MoveCurrentCell(g->Columns()->GetCell(1, 3));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(PixelAt(Grab(g->Columns()->GetCell(c, 3)), 10, 10), g->RecordFocusColor());
}

TEST_F(GridTest, WideTextWidensItsColumnAndMovesTheOthers) {
    TZarnFileDBGrid* g = NewGrid({"A", "B"});
    ShowAndActivate(Form);
    g->SetRowCount(2);
    TGridCell* cell = g->Columns()->GetCell(0, 1);
    const String text = "Harbor Outfitters of the Southern Coast";
    const int w = cell->Canvas()->TextWidth(text);
    // Were the text to fit into 64, nothing would widen and the checks below would mean nothing.
    ASSERT_GT(w, 64);
    // Setting the text does not widen the column yet; painting does, which is why the cell is
    // grabbed next. It then takes the text width plus 5, and the second column starts at 1 + w +
    // 5.
    cell->SetCellText(text);
    (void)Grab(cell);
    EXPECT_EQ(cell->Width(), w + 5);
    EXPECT_EQ(g->Columns()->GetColumn(0)->TitleCell()->Width(), w + 5);
    EXPECT_EQ(g->Columns()->GetCell(0, 0)->Width(), w + 5);
    EXPECT_EQ(g->Columns()->GetColumn(1)->TitleCell()->Left(), 1 + w + 5);
    EXPECT_EQ(g->Columns()->GetCell(1, 1)->Left(), 1 + w + 5);
}

TEST_F(GridTest, ATitleAsWideAsItsCellWidensOnlyItsTitleCell) {
    TZarnFileDBGrid* g = NewGrid({"A", "B"});
    ShowAndActivate(Form);
    g->SetRowCount(1);
    TColumnItem* c = g->Columns()->GetColumn(0);
    const String title = "Company name";
    const int w = c->TitleCell()->Canvas()->TextWidth(title);
    // The column is made exactly as wide as its title, the limit at which the title cell still
    // widens itself, by 12, when it is painted.
    c->SetColumnWidth(w);
    c->SetTitle(title);
    (void)Grab(c->TitleCell());
    EXPECT_EQ(c->TitleCell()->Width(), w + 12);
    EXPECT_EQ(g->Columns()->GetColumn(1)->TitleCell()->Left(), 1 + w); // not moved
    (void)Grab(g->Columns()->GetCell(0, 0));
    EXPECT_EQ(g->Columns()->GetCell(0, 0)->Width(), w + 12); // takes it when it paints
}

// ---------------------------------------------------------------------------------------------
// Mouse and in-place editors

TEST_F(GridTest, AClickUnderAFilterMovesByTheFilteredNumber) {
    TZarnFileDBGrid* g = NewGrid({"City"});
    Table.Install(Engine, 25, {"City"}, 17);
    Engine->Answer("Filtered", true);
    DS->SetActive(true);
    Src->RefreshControls(); // records 8 to 17
    Engine->ClearLog();
    ClickAt(g->Columns()->GetCell(0, 3), 5, 5);
    // The click moves the engine once.
    EXPECT_THAT(Ops({"GotoRecord", "GotoRecordNotify"}), ElementsAre("GotoRecord(11)"));
    // Anchored at the first row's number within the filter: the next refresh keeps the page, and
    // the highlighted row goes on showing the current record.
    EXPECT_EQ(g->TopRecNo(), 8);
    Src->RefreshControls();
    EXPECT_EQ(g->CurrentCell(), g->Columns()->GetCell(0, 3));
    EXPECT_EQ(g->CurrentCell()->FilteredRecordNo, 11);
    EXPECT_EQ(Table.Cur, 11);
}

TEST_F(GridTest, AClickInAnotherRowWhileEditingAsksToSave) {
    struct Case {
        TModalResult Answer;
        bool Modified;
        std::vector<String> Calls;
    };
    // Yes posts; what was typed is written by the update inside the post.
    for (const Case& k :
         {Case{mrYes, true, {"Post"}}, Case{mrYes, false, {"Post"}}, Case{mrNo, true, {"Cancel"}}}) {
        TZarnFileDBGrid* g = NewGrid({"CustNo", "City"});
        Table.Install(Engine, 5, {"CustNo", "City"}, 2);
        DS->SetActive(true);
        Src->RefreshControls();
        ShowAndActivate(Form);
        TGridCell* cur = g->Columns()->GetCell(1, 1);
        ClickAt(cur, 5, 5);
        ASSERT_EQ(g->CellEdit()->Parent(), cur);
        g->CellEdit()->SetText("Tainan");
        cur->IsModify = k.Modified;
        // Set only after the first click, so that placing the editor asks nothing and the question
        // belongs to the second click.
        Engine->Answer("State", "Edit");
        Engine->ClearLog();
        {
            TScriptedDialogs dialogs;
            dialogs.ExpectMessageDlg(SaveQuestion, k.Answer);
            ClickAt(g->Columns()->GetCell(0, 3), 5, 5);
        }
        // SetFieldValue is among the wanted names to show that the click itself writes no field.
        EXPECT_EQ(Ops({"SetFieldValue", "Post", "Cancel"}), k.Calls);
        EXPECT_EQ(g->CurrentCell(), g->Columns()->GetCell(0, 3));
        EXPECT_EQ(Table.Cur, 4); // the clicked cell's record
        // The typed text goes into the left cell before the answer is acted on, so it is there
        // after No as well as after Yes.
        if (k.Modified) {
            EXPECT_EQ(cur->CellText(), "Tainan");
        }
        // Back to browse before the grid is freed, so that the next round does not start in an
        // edit.
        Engine->Answer("State", "Browse");
        delete g;
    }
}

TEST_F(GridTest, AClickInTheSameRowOrOnATitleAsksNothing) {
    TZarnFileDBGrid* g = NewGrid({"CustNo", "City"});
    Table.Install(Engine, 5, {"CustNo", "City"}, 2);
    DS->SetActive(true);
    Src->RefreshControls();
    ClickAt(g->Columns()->GetCell(0, 1), 5, 5);
    Engine->Answer("State", "Edit");
    ClickAt(g->Columns()->GetCell(1, 1), 5, 5); // no dialog expected: none may appear
    Engine->Answer("State", "Browse");
    Engine->ClearLog();
    TGridCell* title = g->Columns()->GetColumn(1)->TitleCell();
    ClickAt(title, 5, 5);
    EXPECT_EQ(g->CurrentCell(), title);
    EXPECT_EQ(Engine->CountOf("GotoRecord"), 0);
    // A title cell can be the current cell without any record being chosen; the first data row is
    // then painted as the current one.
    EXPECT_EQ(PixelAt(Grab(g->Columns()->GetCell(0, 0)), 10, 10), g->RecordFocusColor());
}

struct CellSpy {
    std::vector<String> Seen;
    void Pressed(TColumnItem* C, TGridCell* Cell) {
        Seen.push_back(C->DataField() + "@" + IntToStr(Cell->Row()));
    }
    void Init(TColumnItem* C) { Seen.push_back("init " + C->DataField()); }
};

TEST_F(GridTest, EditStylesPlaceTheirEditors) {
    TZarnFileDBGrid* g = NewGrid({"CustNo", "City", "Company"});
    ShowAndActivate(Form);
    g->SetRowCount(3);
    TColumnItem* no = g->Columns()->GetColumn(0);
    TColumnItem* city = g->Columns()->GetColumn(1);
    no->SetEditStyle(CES_Ellipsis);
    city->SetEditStyle(CES_PickList);
    TStringList cities;
    cities.Add("Kaohsiung");
    cities.Add("Taipei");
    city->SetPickList(&cities);
    CellSpy spy;
    no->CellBtnPressed = MethodOf<&CellSpy::Pressed>(&spy);

    TGridCell* cell = g->Columns()->GetCell(0, 2);
    cell->ActivateCell(false);
    EXPECT_EQ(g->CellButton()->Parent(), cell);
    EXPECT_EQ(g->CellButton()->Width(), 20);
    // In a cell 64 wide the button runs from 43 to 63, leaving one pixel for the frame, and the
    // edit box ends at 43 where the button begins.
    EXPECT_EQ(g->CellButton()->Left() + 20, cell->Width() - 1); // inside the cell's frame
    EXPECT_EQ(g->CellEdit()->Parent(), cell);
    EXPECT_EQ(g->CellEdit()->Left() + g->CellEdit()->Width(), g->CellButton()->Left());
    EXPECT_EQ(FocusedControl(), g->CellEdit());
    g->CellButton()->Click();
    EXPECT_THAT(spy.Seen, ElementsAre("CustNo@2"));

    g->Columns()->GetCell(1, 0)->ActivateCell(false);
    EXPECT_FALSE(g->CellEdit()->Visible());
    EXPECT_EQ(g->CellComboBox()->Parent(), g->Columns()->GetCell(1, 0));
    EXPECT_THAT(g->CellComboBox()->Items()->Text(), "Kaohsiung\nTaipei\n");

    // With an init handler assigned the list is emptied and filling it is left to the handler. The
    // spy adds nothing, so the count is 0 and not the two stored cities.
    city->CellPickListInit = MethodOf<&CellSpy::Init>(&spy);
    g->Columns()->GetCell(1, 1)->ActivateCell(false);
    EXPECT_EQ(g->CellComboBox()->Items()->Count(), 0);
    EXPECT_EQ(spy.Seen.back(), "init City");
}

// ---------------------------------------------------------------------------------------------
// Keys and typing

class GridKeysTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        // Room for the texts the tests type (the editor takes no more than the field holds).
        Engine->Answer("FieldSize", 40);
        G = NewGrid({"CustNo", "Company", "City"});
        Table.Install(Engine, 25, {"CustNo", "Company", "City"}, 10);
        DS->SetActive(true);
        Src->RefreshControls(); // records 1..10
        ShowAndActivate(Form);
    }
    void Key(TGridCell* Cell, uint16_t K) { Cell->KeyDown(K, TShiftState()); }
    void Char(TGridCell* Cell, char32_t& C) { Cell->KeyPress(C); }
    // KeyPress takes its character by reference and can set it to 0 when it is used up. This
    // overload accepts literals; the one above is for tests that look at the character afterwards.
    void Char(TGridCell* Cell, char32_t&& C) { Cell->KeyPress(C); }
    TGridCell* Cell(int Col, int Row) const { return G->Columns()->GetCell(Col, Row); }
    TZarnFileDBGrid* G = nullptr;
};

TEST_F(GridKeysTest, UpAndDownAtThePageEdgesMoveTheEngineAndRepage) {
    Engine->ClearLog();
    // The engine is on record 10 here, not on the record of row 0. Up on the top row simply steps
    // it back by one, and the page is set up afresh for the second half.
    Key(Cell(1, 0), VK_UP);
    EXPECT_EQ(Ops({"Prior", "Next"}), std::vector<String>{"Prior"});
    EXPECT_EQ(G->CurrentCell(), Cell(1, 0));

    Table.MoveTo(10);
    G->KeepTopAt(1);
    Src->RefreshControls();
    Engine->ClearLog();
    Key(Cell(1, 9), VK_DOWN);
    EXPECT_EQ(Ops({"Prior", "Next"}), std::vector<String>{"Next"});
    EXPECT_EQ(RowRecords(G), Range(2, 11)); // the new record is on the last row
    EXPECT_EQ(G->CurrentCell(), Cell(1, 9));
}

TEST_F(GridKeysTest, UpAndDownInsideThePageAskOnlyWhileEditing) {
    Key(Cell(0, 4), VK_DOWN);
    EXPECT_EQ(G->CurrentCell(), Cell(0, 5));
    EXPECT_EQ(Table.Cur, 6);

    // Leaving the row while it is edited brings the question first. The move is made only after
    // it: No cancels the edit and row 4 becomes current.
    Engine->Answer("State", "Edit");
    Engine->ClearLog();
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg(SaveQuestion, mrNo);
        Key(Cell(0, 5), VK_UP);
    }
    EXPECT_EQ(Ops({"Post", "Cancel"}), std::vector<String>{"Cancel"});
    EXPECT_EQ(G->CurrentCell(), Cell(0, 4));

    // In an insert Down is swallowed altogether: no question, no move and no engine call, as the
    // checks below show.
    Engine->Answer("State", "Insert");
    Engine->ClearLog();
    Key(Cell(0, 4), VK_DOWN);
    EXPECT_EQ(G->CurrentCell(), Cell(0, 4));
    EXPECT_EQ(Ops({"GotoRecord", "Post", "Cancel", "Next"}), std::vector<String>{});
}

TEST_F(GridKeysTest, HomeMovesTheEditorOneColumnLeft) {
    G->MoveCurrentCell(Cell(2, 3));
    Key(Cell(2, 3), VK_HOME);
    // Home moves the editor alone; the current cell stays where it was, so the two can be in
    // different columns. In column 0 there is nothing to the left and the editor stays.
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(1, 3));
    EXPECT_EQ(G->CurrentCell(), Cell(2, 3));
    Cell(0, 3)->ActivateCell(false);
    Key(Cell(0, 3), VK_HOME);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(0, 3));
}

// The record bar stands inside the grid's bounds, beside the cells, and shows the current
// record's place.
TEST_F(GridKeysTest, TheRecordBarStandsAtTheGridsRightEdgeBesideTheCells) {
    TScrollBar* bar = G->RecordBar();
    const int width = G->Width();
    EXPECT_EQ(bar->Handle()->parentWidget(), G->Handle());
    EXPECT_TRUE(bar->Handle()->isVisible());
    EXPECT_EQ(bar->Left() + bar->Width(), width);
    EXPECT_EQ(bar->Top(), 0);
    EXPECT_EQ(bar->Height(), G->Height());
    EXPECT_LE(G->ClientWidth(), width - bar->Width());
    // Columns wider than the room scroll beside the bar, which stays.
    G->ScrollBy(-30, 0);
    EXPECT_EQ(bar->Left() + bar->Width(), width);
    // The bar counts records, not rows on the page: its maximum is the table's 25 and its position
    // the cursor's record number.
    EXPECT_EQ(bar->Max(), 25);
    EXPECT_EQ(bar->Position(), Table.Cur);
    Key(Cell(1, 4), VK_DOWN);
    EXPECT_EQ(bar->Position(), Table.Cur);
}

// An engine without the key look-up: Ctrl+G asks nothing, moves nothing and types nothing.
TEST_F(GridKeysTest, GoingToAKeyIsOffWithAnEngineThatCannotLookKeysUp) {
    Cell(1, 3)->ActivateCell(false);
    const String shown = G->CellEdit()->Text();
    Engine->ClearLog();
    TScriptedDialogs dialogs; // any dialog fails the test
    PressKey(Qt::Key_G, Qt::ControlModifier, G->CellEdit());
    EXPECT_EQ(Ops({"GotoRecord", "GotoRecordNotify", "Edit", "Prior", "Next", "First", "Last"}),
              std::vector<String>{});
    EXPECT_EQ(G->CellEdit()->Text(), shown);
    // Activating the cell on row 3 had already taken the engine from record 10 to 4, and the key
    // must leave it there.
    EXPECT_EQ(Table.Cur, 4);
}

struct HookSpy {
    std::vector<String> Seen;
    void Advance(TObject*) { Seen.push_back("advance"); }
    void Wrap(TObject*) { Seen.push_back("wrap"); }
};

TEST_F(GridKeysTest, EnterWalksThePageInBrowse) {
    HookSpy spy;
    G->SetOnRowAdvance(MethodOf<&HookSpy::Advance>(&spy));
    G->SetOnPageWrap(MethodOf<&HookSpy::Wrap>(&spy));
    Char(Cell(0, 4), 13);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(1, 4));
    Char(Cell(2, 4), 13);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(0, 5));
    // The editor goes to the first column of the next row, while the current cell keeps column 2
    // and only changes rows.
    EXPECT_EQ(G->CurrentCell(), Cell(2, 5));
    EXPECT_EQ(Table.Cur, 6);
    // On the last row of the page Enter wraps to row 0 of the same page and does not bring in the
    // next record. The wrap hook is called in place of the advance hook.
    Char(Cell(2, 9), 13);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(0, 0));
    EXPECT_EQ(G->CurrentCell(), Cell(2, 0));
    EXPECT_THAT(spy.Seen, ElementsAre("advance", "wrap"));
}

TEST_F(GridKeysTest, EnterWhileEditingCommitsAndPostsAtTheEndOfTheRow) {
    Cell(1, 2)->ActivateCell(false);
    Engine->Answer("State", "Edit");
    // Set by hand, because text put in by code is not typing and the commit depends on the mark.
    Cell(1, 2)->IsModify = true;
    G->CellEdit()->SetText("Lotus Trading");
    Engine->ClearLog();
    Char(Cell(1, 2), 13);
    EXPECT_EQ(Cell(1, 2)->CellText(), "Lotus Trading");
    // Enter in the middle of the row writes the text into its cell and moves on; the record is
    // posted only from the last column.
    EXPECT_EQ(Engine->CountOf("Post"), 0);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(2, 2));

    Char(Cell(2, 2), 13);
    EXPECT_EQ(Engine->CountOf("Post"), 1);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(0, 3));
    EXPECT_EQ(G->CurrentCell()->Row(), 3); // the stored row is left behind

    // The last row is edited next (the double keeps its state: say what a post would).
    Engine->Answer("State", "Browse");
    // Changing an answer notifies nobody, so the grid has to be told or it would go on treating
    // row 2 as the edited row.
    Engine->FireStateChange();
    Cell(2, 9)->ActivateCell(false);
    Engine->Answer("State", "Edit");
    Char(Cell(2, 9), 13);
    EXPECT_EQ(Engine->CountOf("Post"), 2);
    EXPECT_EQ(G->CellEdit()->Parent(), Cell(2, 9)); // the editor stays
}

// Keys that change the text begin the edit (a letter lands in the editor); Escape, Ctrl+C, Tab
// and Ctrl+Z change no text and begin none.
TEST_F(GridKeysTest, TheFirstTypedLetterStartsTheEditAndLandsInTheEditor) {
    struct TCase {
        char32_t Ch;
        // Expected both for a new Edit call and for the cell's mark. Space and backspace begin an
        // edit too, yet the text shown stays "Company#3".
        bool Edits;
        const char* Shown;
    };
    for (const TCase& k :
         {TCase{U'x', true, "Company#3x"}, TCase{U' ', true, "Company#3"}, TCase{8, true, "Company#3"},
          TCase{27, false, "Company#3"}, TCase{3, false, "Company#3"}, TCase{9, false, "Company#3"},
          TCase{26, false, "Company#3"}}) {
        SCOPED_TRACE(static_cast<int>(k.Ch));
        Table.MoveTo(3);
        Engine->Answer("State", "Browse");
        Cell(1, 2)->ActivateCell(false);
        Engine->ClearLog();
        char32_t key = k.Ch;
        Char(Cell(1, 2), key);
        // The key is used up in all seven cases, including those that begin no edit, so no later
        // handler sees it.
        EXPECT_EQ(key, 0U);
        EXPECT_EQ(Engine->CountOf("Edit"), k.Edits ? 1 : 0);
        EXPECT_EQ(G->CellEdit()->Text(), k.Shown);
        EXPECT_EQ(Cell(1, 2)->IsModify, k.Edits);
        Cell(1, 2)->IsModify = false;
    }
}

TEST_F(GridKeysTest, TheFirstLetterInAPickListColumnLandsInTheComboBox) {
    G->Columns()->GetColumn(2)->SetEditStyle(CES_PickList);
    Table.MoveTo(3);
    Cell(2, 2)->ActivateCell(false);
    char32_t key = U'z';
    Char(Cell(2, 2), key);
    EXPECT_EQ(G->CellComboBox()->Text(), "City#3z");
    EXPECT_EQ(Engine->CountOf("Edit"), 1);
}

TEST_F(GridKeysTest, TypingIntoARecordChangedElsewhereIsRefused) {
    const String message = "要修改的這筆資料已經被其他使用者修改過了!!\n\r準備更新目前最新資料!!";
    // Two independent signs of a foreign change: the engine reports it, or the row on screen no
    // longer matches the field values. The second round changes City while the typing goes into
    // Company, so the whole row is compared.
    for (bool byRow : {false, true}) {
        Table.MoveTo(3);
        Src->RefreshControls();
        Cell(1, 2)->ActivateCell(false);
        G->MoveCurrentCell(Cell(1, 2));
        if (byRow) {
            Engine->FieldValues["City"] = "changed";
        } else {
            Engine->Answer("IsRecordChanged", true);
        }
        Engine->ClearLog();
        TScriptedDialogs dialogs;
        dialogs.ExpectShowMessage(message);
        char32_t key = U'x';
        Char(Cell(1, 2), key);
        EXPECT_EQ(Engine->CountOf("Edit"), 0);
        // The record is read again with a notifying move to itself, which also refreshes the page.
        // The letter is lost and the editor is hidden, so the user starts over from the current
        // data.
        EXPECT_EQ(Engine->CountOf("GotoRecordNotify"), 1);
        EXPECT_FALSE(Cell(1, 2)->IsModify);
        EXPECT_FALSE(G->CellEdit()->Visible());
        Engine->Answer("IsRecordChanged", false);
    }
}

TEST_F(GridKeysTest, ReadOnlyGridsIgnoreTypingButPickListsStillCommit) {
    G->SetIsReadOnly(true);
    Engine->ClearLog();
    char32_t key = U'x';
    Char(Cell(1, 2), key);
    // The character is left untouched here, whereas a grid that can be edited sets it to 0.
    EXPECT_EQ(key, U'x');
    EXPECT_FALSE(Cell(1, 2)->IsModify);
    G->Columns()->GetColumn(2)->SetEditStyle(CES_PickList);
    Cell(2, 2)->ActivateCell(false);
    G->CellComboBox()->SetText("Taipei");
    Cell(2, 2)->PickListChange(nullptr);
    EXPECT_EQ(Engine->CountOf("Edit"), 1);
    EXPECT_EQ(Cell(2, 2)->CellText(), "Taipei");
}

TEST_F(GridKeysTest, PendingWorkIsDrainedAfterAKeyMove) {
    // Zero and negative counts mean no work. The double goes on answering 3 however often the work
    // is processed, so a loop waiting for the count to reach zero would never end.
    for (auto [pending, calls] : {std::pair{0, 0}, std::pair{-2, 0}, std::pair{3, 3}}) {
        Engine->Answer("PendingCount", pending);
        Engine->ClearLog();
        Key(Cell(0, 4), VK_DOWN);
        EXPECT_EQ(Engine->CountOf("ProcessPending"), calls) << pending;
    }
}

} // namespace
