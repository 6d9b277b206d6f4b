// What a user types is what is stored, on the most common data-entry form there is: a grid beside
// bound edits on the same fields, a navigator bar, and a pick-list column, on the real engine.
// Every control shows the one record buffer of the record being edited; the keys people press
// (arrows, Enter, Tab, Escape, Ctrl+C, Ctrl+V) never change a record by themselves.
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// This must match the grid's dialog text exactly, because the paste test scripts its answer by
// this string.
const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";

// Column numbers follow the order of the field lines written in SetUp. Adding or moving a field
// there means changing this list too, or the tests click and read the wrong column.
enum { ColCustNo, ColCompany, ColCity, ColPhone };

class TypedValuesTest : public ::testing::Test {
protected:
    // Each test gets its own directory and table, so records stored by one test cannot turn up in
    // another.
    void SetUp() override {
        CoInitialize(nullptr);
        // mkdtemp overwrites the six X's in place with the name it chose, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zarn-typed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        // The stream is a temporary that closes at the end of this statement, so the schema is
        // complete on disk before a data set opens it.
        std::ofstream(Dir / "shop.SFD") << "table shop\n"
                                           "storage shop.sqlite\n"
                                           "field CustNo  integer 6  key\n"
                                           "field Company text    20\n"
                                           "field City    text    12\n"
                                           "field Phone   text    16\n";
        // The other program on the same table, which also reads back what is stored.
        Other = new TZarnFileDataSet(nullptr);
        Other->SetSchemaFileName((Dir / "shop.SFD").string());
        Other->SetActive(true);
    }
    // Both data sets go before the directory that holds their files. Form is null in a test that
    // has not built one, and deleting null does nothing. The page edge test also calls this by
    // hand, then gives Other and Form new objects before the framework calls it again.
    void TearDown() override {
        delete Form;
        delete Other;
        fs::remove_all(Dir);
    }

    // Keys count up from 1501: AddRecords(3) stores 1501 to 1503 with companies Co1501 to Co1503
    // and phones Ph1501 to Ph1503, all in Taipei. The tests call it once per table and before
    // BuildForm; a second call would start again at 1501 and repeat the keys.
    void AddRecords(int N) {
        const IFileDataSetPtr& e = Other->FEngine;
        for (int i = 0; i < N; ++i) {
            const String k = IntToStr(1501 + i);
            e.Append();
            e.SetFieldValue("CustNo", k);
            e.SetFieldValue("Company", "Co" + k);
            e.SetFieldValue("City", "Taipei");
            e.SetFieldValue("Phone", "Ph" + k);
            e.Post();
        }
    }

    // The form: a bar, an edit on the key, an edit on Company, and the grid (City a pick list),
    // the grid GridHeight pixels high.
    void BuildForm(int GridHeight = 300, int GridWidth = 640) {
        // Everything below is created with Form as its owner, so deleting Form in TearDown frees
        // the data set, the source and the controls together.
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 900, 420);
        DS = new TZarnFileDataSet(Form);
        DS->SetSchemaFileName((Dir / "shop.SFD").string());
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Nav = new TZarnFileDBNavigator(Form);
        Nav->SetParent(Form);
        Nav->SetBounds(8, 380, 630, 31);
        Nav->SetDataSource(Src);
        KeyEdit = new TZarnFileDBEdit(Form);
        KeyEdit->SetParent(Form);
        KeyEdit->SetBounds(8, 8, 100, 21);
        KeyEdit->SetDataSource(Src);
        KeyEdit->SetDataField("CustNo");
        CompanyEdit = new TZarnFileDBEdit(Form);
        CompanyEdit->SetParent(Form);
        CompanyEdit->SetBounds(120, 8, 200, 21);
        CompanyEdit->SetDataSource(Src);
        CompanyEdit->SetDataField("Company");
        DS->SetActive(true);
        Grid = new TZarnFileDBGrid(Form);
        Grid->SetParent(Form);
        Grid->SetBounds(8, 40, GridWidth, GridHeight);
        // No code here adds columns. The lines below look them up by field position, so they have
        // to come after the grid is bound to the open data set.
        Grid->SetDataSource(Src);
        // As on the demo: the key's cells have a "..." button, City is a pick list.
        Grid->Columns()->GetColumn(ColCustNo)->SetEditStyle(CES_Ellipsis);
        TColumnItem* city = Grid->Columns()->GetColumn(ColCity);
        city->SetEditStyle(CES_PickList);
        city->PickList()->Add("Kaohsiung");
        city->PickList()->Add("Taipei");
        ShowAndActivate(Form);
    }

    // Use this after BuildForm, since DS is null until then. It is the form's own engine, while
    // Stored and StoredCount read through the one in Other.
    const IFileDataSetPtr& Engine() const { return DS->FEngine; }
    String State() const { return Engine().State().AsString(); }
    // Row is the row on the visible page, from 0, and not a record number. With 14 records and the
    // last page shown, row 0 holds the fifth record.
    TGridCell* Cell(int Col, int Row) const { return Grid->Columns()->GetCell(Col, Row); }
    void ClickCell(int Col, int Row) { ClickAt(Cell(Col, Row), 5, 5); }
    // The stored value of a field of a record, as another program reads it now.
    String Stored(const String& Key, const char* Field) {
        const IFileDataSetPtr& e = Other->FEngine;
        // Changes posted through the form's data set have to be taken in first, or the scan could
        // read what Other knew before them.
        e.ProcessPending();
        for (int64_t i = 1, n = e.RecordCount().AsInteger(); i <= n; ++i) {
            // Records are numbered from 1 to the count inclusive. The scan moves the cursor of
            // Other and leaves the form's cursor where the test put it.
            e.GotoRecord(i);
            if (e.GetFieldValue("CustNo").AsString() == Key) return e.GetFieldValue(Field).AsString();
        }
        // A missing key comes back as readable text, so a failed comparison shows which record was
        // not found.
        return "(no record " + Key + ")";
    }
    int64_t StoredCount() {
        Other->FEngine.ProcessPending();
        return Other->FEngine.RecordCount().AsInteger();
    }
    // The grid is checked against the form's engine, whose cursor its current row has to follow.
    // Tests ask after moves, paging and resets, where the two could drift apart.
    String Rules() const { return Grid->CheckInvariants(&DS->FEngine); }

    fs::path Dir;
    // It has no owner component, so TearDown deletes it itself.
    TZarnFileDataSet* Other = nullptr;
    TForm* Form = nullptr;
    // This and the pointers below belong to Form and must not be deleted separately.
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TZarnFileDBNavigator* Nav = nullptr;
    TZarnFileDBEdit* KeyEdit = nullptr;
    TZarnFileDBEdit* CompanyEdit = nullptr;
    TZarnFileDBGrid* Grid = nullptr;
};

// ---------------------------------------------------------------------------------------------
// One record buffer

TEST_F(TypedValuesTest, GridTypingBesideAnUntouchedBoundEditOnTheSameFieldIsStored) {
    AddRecords(3);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickCell(ColCompany, 0);
    // End puts the caret behind the stored text, so what follows is appended and not inserted at
    // the place of the click.
    PressKey(Qt::Key_End);
    TypeText(" Jr");
    ASSERT_EQ(State(), "Edit");
    // The bound edit on the same field shows the typing at once.
    EXPECT_EQ(CompanyEdit->Text(), "Co1501 Jr");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Stored("1501", "Company"), "Co1501 Jr");
}

TEST_F(TypedValuesTest, AKeyTypedIntoTheGridOfAnExistingRecordIsStored) {
    AddRecords(3);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickCell(ColCustNo, 1);
    PressKey(Qt::Key_End);
    TypeText("7");
    ASSERT_EQ(State(), "Edit");
    EXPECT_EQ(KeyEdit->Text(), "15027");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(State(), "Browse");
    // The old company is found under the new key 15027, and the count is still 3: the record was
    // given another key, not copied or added.
    EXPECT_EQ(Stored("15027", "Company"), "Co1502");
    EXPECT_EQ(StoredCount(), 3);
}

TEST_F(TypedValuesTest, TypingIntoABoundEditShowsInTheGridCellAndTheLastTypedValueWins) {
    AddRecords(3);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickCell(ColCompany, 0);
    PressKey(Qt::Key_End);
    TypeText("A");
    // The second letter goes in through the other control during the same edit. It must continue
    // from Co1501A, not from the stored Co1501.
    ClickAt(CompanyEdit);
    PressKey(Qt::Key_End);
    TypeText("B");
    EXPECT_EQ(CompanyEdit->Text(), "Co1501AB");
    // While the editor sits on the cell, the current text is in the editor; otherwise the cell
    // shows it. Either is accepted, as the test does not fix where the editor is after the focus
    // has moved.
    EXPECT_EQ(Grid->EditorCell() == Cell(ColCompany, 0) ? Grid->CellEdit()->Text()
                                                        : Cell(ColCompany, 0)->CellText(),
              "Co1501AB");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(Stored("1501", "Company"), "Co1501AB");
    // Fields nobody typed into are not written: another program's change of them stays.
    EXPECT_EQ(Stored("1501", "Phone"), "Ph1501");
}

// Counts the set-data events of a bound edit.
struct TSetDataSpy {
    int Before = 0, After = 0;
    String Old, Written;
    void BeforeSet(TComponent*, const String& OldValue, String& NewValue) {
        ++Before;
        Old = OldValue;
        // Typing X makes the value Co1501X, and this turns it into Co1501X!. Finding the mark in
        // both Written and the stored field shows that the replacement is what gets written.
        NewValue += "!"; // the handler may replace what is written
    }
    void AfterSet(TComponent*, const String& Value) {
        ++After;
        Written = Value;
    }
};

TEST_F(TypedValuesTest, AnEditNobodyTypedIntoWritesNothingAndTheTypedFieldsEditFiresItsEvents) {
    AddRecords(3);
    BuildForm();
    TScriptedDialogs dialogs;
    TSetDataSpy keySpy, companySpy;
    KeyEdit->SetOnBeforeSetData(MethodOf<&TSetDataSpy::BeforeSet>(&keySpy));
    KeyEdit->SetOnAfterSetData(MethodOf<&TSetDataSpy::AfterSet>(&keySpy));
    CompanyEdit->SetOnBeforeSetData(MethodOf<&TSetDataSpy::BeforeSet>(&companySpy));
    CompanyEdit->SetOnAfterSetData(MethodOf<&TSetDataSpy::AfterSet>(&companySpy));
    ClickCell(ColPhone, 0);
    PressKey(Qt::Key_End);
    TypeText("9");
    ClickCell(ColCompany, 0);
    PressKey(Qt::Key_End);
    TypeText("X");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(keySpy.Before + keySpy.After, 0);
    // The letter was typed into the grid, and CompanyEdit was never clicked, yet its events fire
    // once because it is bound to the field that changed.
    EXPECT_EQ(companySpy.Before, 1);
    EXPECT_EQ(companySpy.Old, "Co1501");
    EXPECT_EQ(companySpy.Written, "Co1501X!");
    EXPECT_EQ(Stored("1501", "Company"), "Co1501X!");
    // No bound edit shows Phone, so no handler adds a mark to it.
    EXPECT_EQ(Stored("1501", "Phone"), "Ph15019");
}

TEST_F(TypedValuesTest, ARefusedPostKeepsEveryTypedValueInEveryControl) {
    AddRecords(3);
    BuildForm();
    ClickCell(ColCustNo, 0);
    // With all of 1501 selected, typing replaces it. Appending would give 15011502 and not the key
    // of the second record.
    Grid->CellEdit()->SelectAll();
    TypeText("1502"); // a key already used
    ClickAt(CompanyEdit);
    PressKey(Qt::Key_End);
    TypeText("Z");
    {
        // The refused save shows a message, so this test answers whatever dialog appears with OK
        // and then requires that there was exactly one. The block ends the answering before the
        // controls are checked.
        TAnsweringDialogs dialogs([](const TShownDialog&) { return mrOk; });
        ClickAt(Nav->FBtnSave);
        ASSERT_EQ(dialogs.Shown().size(), 1u);
    }
    EXPECT_EQ(State(), "Edit");
    EXPECT_EQ(KeyEdit->Text(), "1502");
    EXPECT_EQ(CompanyEdit->Text(), "Co1501Z");
    EXPECT_EQ(Cell(ColCompany, 0)->CellText(), "Co1501Z");
    const TGridCell* key = Cell(ColCustNo, 0);
    EXPECT_EQ(Grid->EditorCell() == key ? Grid->CellEdit()->Text() : key->CellText(), "1502");
}

TEST_F(TypedValuesTest, ANewRecordTypedIntoGridAndEditsIsStoredWhole) {
    AddRecords(2);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickAt(Nav->FBtnAdd);
    ASSERT_EQ(State(), "Insert");
    ClickAt(KeyEdit);
    TypeText("1600");
    // The cursor was on the first record when Add was clicked, and the new record takes row 0.
    EXPECT_EQ(Cell(ColCustNo, 0)->CellText(), "1600");
    ClickCell(ColCompany, 0);
    TypeText("New Co");
    EXPECT_EQ(CompanyEdit->Text(), "New Co");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Stored("1600", "Company"), "New Co");
}

// ---------------------------------------------------------------------------------------------
// Keys that never change data by themselves

TEST_F(TypedValuesTest, UpAndDownInAPickListColumnMoveAndChangeNothing) {
    AddRecords(4);
    BuildForm();
    TScriptedDialogs dialogs; // no question may be asked
    ClickCell(ColCity, 0);
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(State(), "Browse");
    // Two steps down from 1501 reach 1503. A combo box left to itself would take the arrows as a
    // new choice, which would start an edit and overwrite the city.
    EXPECT_EQ(Engine().GetFieldValue("CustNo").AsString(), "1503");
    PressKey(Qt::Key_Up);
    EXPECT_EQ(State(), "Browse");
    for (const char* key : {"1501", "1502", "1503", "1504"})
        EXPECT_EQ(Stored(key, "City"), "Taipei");
    EXPECT_EQ(Rules(), "");
}

TEST_F(TypedValuesTest, AChoiceFromThePickListIsAChange) {
    AddRecords(2);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickCell(ColCity, 0);
    TComboBox* combo = Grid->CellComboBox();
    ASSERT_TRUE(combo->Visible());
    // Alt+Down opens the list; the user picks its first line.
    PressKey(Qt::Key_Down, Qt::AltModifier);
    // The pick is made in code: the index is set and the change handler is called by hand, in
    // place of a click in the open list.
    combo->SetItemIndex(0);
    combo->OnChange(combo);
    EXPECT_EQ(State(), "Edit");
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(Stored("1501", "City"), "Kaohsiung");
}

// One case of the page edge test. A page has ten rows, so with 14 records the first page shows
// 1501 to 1510 and the last one 1505 to 1514. Down from row 9 goes from 1510 to 1511, and Up from
// row 0 of the last page goes from 1505 to 1504.
struct TEdgeCase {
    int Qtkey;
    int StartRow;
    // The key of the record being edited, not the text typed, which is an exclamation mark in both
    // cases.
    const char* Typed;
    const char* ExpectCursor;
};

TEST_F(TypedValuesTest, AnArrowPastThePageEdgeDuringAnEditPostsThenMovesAndPages) {
    for (const TEdgeCase& c :
         {TEdgeCase{Qt::Key_Down, 9, "1510", "1511"}, TEdgeCase{Qt::Key_Up, 0, "1505", "1504"}}) {
        SCOPED_TRACE(c.Typed);
        // Each case needs a fresh table, because AddRecords uses the same keys again. The first
        // pass frees what the framework's own SetUp made.
        TearDown();
        SetUp();
        AddRecords(14);
        BuildForm();
        TScriptedDialogs dialogs;
        // Up: on the last page, which starts at the fifth record.
        if (c.Qtkey == Qt::Key_Up) ClickAt(Nav->FBtnLast);
        ASSERT_EQ(Cell(ColCustNo, c.StartRow)->CellText(), c.Typed);
        ClickCell(ColPhone, c.StartRow);
        PressKey(Qt::Key_End);
        TypeText("!");
        ASSERT_EQ(State(), "Edit");
        PressKey(c.Qtkey);
        EXPECT_EQ(State(), "Browse");
        EXPECT_EQ(Stored(c.Typed, "Phone"), String("Ph") + c.Typed + "!");
        EXPECT_EQ(Engine().GetFieldValue("CustNo").AsString(), c.ExpectCursor);
        ASSERT_NE(Grid->CurrentCell(), nullptr);
        // The page scrolls by one record under the cursor, so the current cell keeps its row while
        // the record in it changes.
        EXPECT_EQ(Grid->CurrentCell()->Row(), c.StartRow);
        EXPECT_EQ(Cell(ColCustNo, c.StartRow)->CellText(), c.ExpectCursor);
        EXPECT_EQ(Rules(), "");
    }
}

TEST_F(TypedValuesTest, EnterOnTheLastCellOfANewRecordStoresItAndLeavesNothingInEdit) {
    AddRecords(3);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickAt(Nav->FBtnAdd);
    ClickCell(ColCustNo, 0);
    TypeText("1400");
    // Each Enter moves one column to the right, from CustNo through Company and City to Phone, so
    // P1 lands in Phone. The Enter after the loop is pressed on the last cell, and that one posts
    // the record.
    for (const char* text : {"Nc", "", "P1"}) {
        PressKey(Qt::Key_Return);
        TypeText(text);
    }
    PressKey(Qt::Key_Return);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Stored("1400", "Phone"), "P1");
    // Leaving the row asks nothing: there is no change to save.
    ClickCell(ColCompany, 2);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Rules(), "");
}

TEST_F(TypedValuesTest, ADataResetDuringAnEditKeepsTheCurrentRowOnTheCursorsRecord) {
    AddRecords(14);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickAt(Nav->FBtnLast);
    ClickCell(ColCompany, 6);
    // The key is noted before the filter is changed, since the reset may alter which records are
    // shown and where.
    const String edited = Engine().GetFieldValue("CustNo").AsString();
    PressKey(Qt::Key_End);
    TypeText("Q");
    ASSERT_EQ(State(), "Edit");
    // The demo's filter button while the cell is typed.
    Engine().SetFiltered(false);
    Engine().ClearFilterCommands();
    Engine().AddFilterCommand(String("Some,CustNo,4,4,>,0,"));
    Engine().SetFiltered(true);
    EXPECT_EQ(Rules(), "");
    PressKey(Qt::Key_Return);
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Stored(edited, "Company"), "Co" + edited + "Q");
    EXPECT_EQ(Rules(), "");
    ASSERT_NE(Grid->CurrentCell(), nullptr);
    // The row marked current must show the record the engine stands on; otherwise the next typing
    // would look as if it went into another record.
    EXPECT_EQ(Grid->CurrentCell()->ShownRecordNo(), Engine().RecNo().AsInteger());
}

TEST_F(TypedValuesTest, CtrlCCopiesTheCellAndStartsNoEdit) {
    AddRecords(2);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickCell(ColCompany, 1);
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Co1502");
    // With part of the editor's text selected, the selection is copied.
    Grid->CellEdit()->SetSelStart(0);
    // The first two characters of Co1502 are Co, which tells a copied selection apart from a copy
    // of the whole cell.
    Grid->CellEdit()->SetSelLength(2);
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Co");
    EXPECT_EQ(State(), "Browse");
    // The same in a bound edit.
    ClickAt(CompanyEdit);
    CompanyEdit->SelectAll();
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Co1502");
    // A disabled Save button is a second sign, beside the state, that copying did not start an
    // edit.
    EXPECT_FALSE(Nav->FBtnSave->Enabled());
}

TEST_F(TypedValuesTest, CtrlVPastesAsTypingWould) {
    AddRecords(2);
    BuildForm();
    TScriptedDialogs dialogs;
    QApplication::clipboard()->setText("Pasted");
    ClickCell(ColCompany, 0);
    Grid->CellEdit()->SelectAll();
    PressKey(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(State(), "Edit");
    EXPECT_EQ(Grid->CellEdit()->Text(), "Pasted");
    EXPECT_EQ(CompanyEdit->Text(), "Pasted");
    // Leaving the row asks to save, as after typing.
    dialogs.ExpectMessageDlg(SaveQuestion, mrYes);
    ClickCell(ColCompany, 1);
    EXPECT_EQ(Stored("1501", "Company"), "Pasted");
}

TEST_F(TypedValuesTest, EscapeDropsTheTypingAsCancelDoesAndDoesNothingWhileBrowsing) {
    AddRecords(2);
    BuildForm();
    TScriptedDialogs dialogs; // Escape asks nothing
    ClickCell(ColCompany, 0);
    PressKey(Qt::Key_Escape);
    EXPECT_EQ(State(), "Browse");
    PressKey(Qt::Key_End);
    TypeText("X");
    ASSERT_EQ(State(), "Edit");
    PressKey(Qt::Key_Escape);
    EXPECT_EQ(State(), "Browse");
    // Escape must restore the grid cell and the bound edit alike, as both show the same record
    // buffer.
    EXPECT_EQ(Cell(ColCompany, 0)->CellText(), "Co1501");
    EXPECT_EQ(CompanyEdit->Text(), "Co1501");
    // In a bound edit.
    ClickAt(CompanyEdit);
    PressKey(Qt::Key_End);
    TypeText("Y");
    ASSERT_EQ(State(), "Edit");
    PressKey(Qt::Key_Escape);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(CompanyEdit->Text(), "Co1501");
    EXPECT_EQ(Stored("1501", "Company"), "Co1501");
    EXPECT_EQ(Rules(), "");
}

TEST_F(TypedValuesTest, TheEditorRefusesMoreCharactersThanTheFieldHolds) {
    AddRecords(1);
    BuildForm();
    TScriptedDialogs dialogs;
    ClickCell(ColCity, 0); // City holds 12 characters
    PressKey(Qt::Key_End);
    TypeText("-Central-East");
    // Taipei takes 6 of the 12 characters, so 6 more fit: -Centr. The rest is dropped while
    // typing, before any save.
    EXPECT_EQ(Grid->CellComboBox()->Text(), "Taipei-Centr");
    ClickCell(ColPhone, 0);
    PressKey(Qt::Key_End);
    TypeText("0123456789ABCDEF");
    // Ph1501 has 6 characters and 16 more are typed, of which 10 fit in the 16 that Phone holds.
    EXPECT_EQ(Utf8Length(Grid->CellEdit()->Text()), 16u);
}

// The cell that holds the editor lies whole inside the grid's visible area.
bool WholeInView(TZarnFileDBGrid* Grid, TControl* Cell) {
    // mapTo gives the cell's top left corner in the grid's coordinates and needs the grid to be an
    // ancestor of the cell's widget. A cell that ends exactly on the border counts as whole; one
    // pixel more does not.
    const QPoint at = Cell->Handle()->mapTo(Grid->Handle(), QPoint(0, 0));
    return at.x() >= 0 && at.y() >= 0 && at.x() + Cell->Width() <= Grid->ClientWidth() &&
           at.y() + Cell->Height() <= Grid->ClientHeight();
}

TEST_F(TypedValuesTest, TabAndEveryMoveKeepTheCurrentCellWholeInView) {
    AddRecords(12);
    BuildForm(150, 260); // shorter and narrower than the page
    TScriptedDialogs dialogs;
    ClickCell(ColCustNo, 0);
    // Three Tabs go from the first of the four columns to the last, and the loop after this one
    // takes the same way back.
    for (int i = 0; i < 3; ++i) {
        PressKey(Qt::Key_Tab);
        ASSERT_NE(Grid->EditorCell(), nullptr);
        EXPECT_TRUE(WholeInView(Grid, Grid->EditorCell())) << "after Tab " << i + 1;
    }
    for (int i = 0; i < 3; ++i) {
        PressKey(Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_NE(Grid->EditorCell(), nullptr);
        EXPECT_TRUE(WholeInView(Grid, Grid->EditorCell())) << "after Shift+Tab " << i + 1;
    }
    // Past the row's last cell Tab leaves the grid for the form's next control.
    ClickCell(ColPhone, 0);
    PressKey(Qt::Key_Tab);
    TControl* focused = FocusedControl();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(Grid->ContainsControl(focused)) << focused->ClassName();
    ClickAt(Nav->FBtnLast);
    ASSERT_NE(Grid->CurrentCell(), nullptr);
    EXPECT_TRUE(WholeInView(Grid, Grid->CurrentCell()));
    // This returns to the first column without leaving the current row.
    ClickCell(ColCustNo, Grid->CurrentCell()->Row());
    // With 12 records the last page starts at the third, so nine steps up go from its bottom row
    // to its top row. In a grid this low, that makes it scroll back.
    for (int i = 0; i < 9; ++i)
        PressKey(Qt::Key_Up);
    EXPECT_TRUE(WholeInView(Grid, Grid->CurrentCell()));
    EXPECT_EQ(State(), "Browse");
}

} // namespace
