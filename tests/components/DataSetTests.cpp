// The data set against the recording engine double: construction, settings, the open
// sequence, pending activation while loading, the four handlers and the update-record copy.
#include "RecordingEngine.h"
#include "UZarnFileDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Runs each test on one data set whose engine is a recording double. A test scripts the double's
// answers, drives the data set through its setters or fires the engine's handlers, and then
// compares the ordered call log with what it expects. The form owns the data set and most of the
// controls, so deleting the form frees whatever a test has not deleted itself. Engine is the
// double that belongs to DS; a test that makes another data set has to fetch that one's double
// itself.
class DataSetTest : public ::testing::Test {
protected:
    // The double has to be installed before the data set is constructed, because the constructor
    // creates its engine at once and throws when there is none. Newest is read straight after that
    // construction, so it yields this data set's engine. Clearing the log drops the constructor's
    // own calls, so a test's log starts empty.
    void SetUp() override {
        TRecordingEngine::Install();
        Form = new TComponent(nullptr);
        DS = new TZarnFileDataSet(Form);
        DS->SetName("TbMain");
        Engine = TRecordingEngine::Newest();
        Engine->ClearLog();
    }
    void TearDown() override {
        delete Form;
        TRecordingEngine::Uninstall();
    }

    // Makes the double answer like an engine that opens with Count records.
    void OpensWith(int Count) {
        // Nothing changes until Open is called, so the double still answers as a closed engine
        // before that. The hook is assigned, not added: a second OpensWith in the same test
        // replaces the count of the first.
        Engine->OnCall = [this, Count](const TEngineCall& c) {
            if (c.Op == "Open") {
                Engine->Answer("Active", true);
                Engine->Answer("State", "Browse");
                Engine->Answer("RecordCount", Count);
            }
        };
    }

    TZarnFileDataSource* LinkSource() {
        auto* src = new TZarnFileDataSource(Form);
        src->SetDataSet(DS);
        return src;
    }

    TComponent* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TRecordingEngine* Engine = nullptr;
};

// --- construction and destruction

TEST(DataSetLifeTest, ConstructionRegistersHandlersThenClearsBothFlags) {
    TRecordingEngine::Install();
    TZarnFileDataSet ds(nullptr);
    // ElementsAre fixes both the order and the completeness of the list: the four handlers are
    // registered first, the two flags are cleared after them, and the constructor asks the engine
    // for nothing else.
    EXPECT_THAT(TRecordingEngine::Newest()->Log(),
                ElementsAre("SetOnDataChange", "SetOnUpdateRecord", "SetOnStateChange", "SetOnDataReset",
                            "SetEngineFlagA(False)", "SetEngineFlagB(False)"));
    EXPECT_NE(ds.DBMethods(), nullptr);
    EXPECT_EQ(ds.FilterCommand()->Count(), 0);
    EXPECT_FALSE(ds.Active());
    TRecordingEngine::Uninstall();
}

TEST(DataSetLifeTest, NoEngineMeansNoComponent) {
    TRecordingEngine::Uninstall();
    TComponent form(nullptr);
    // When the constructor throws, the language destroys the finished base part and frees the
    // memory. The count of zero then shows that the form kept no pointer to the half-built
    // component.
    EXPECT_THROW(new TZarnFileDataSet(&form), EOleException);
    EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(DataSetLifeTest, DestructionReleasesTheEngineWithoutClosingIt) {
    TRecordingEngine::Install();
    // Taken as a baseline so that the test checks a difference of one engine and does not depend
    // on how many other doubles are alive.
    const int before = TRecordingEngine::LiveCount();
    auto* ds = new TZarnFileDataSet(nullptr);
    TRecordingEngine* engine = TRecordingEngine::Newest();
    EXPECT_EQ(TRecordingEngine::LiveCount(), before + 1);
    EXPECT_EQ(engine->CountOf("Close"), 0);
    delete ds;
    EXPECT_EQ(TRecordingEngine::LiveCount(), before);
    TRecordingEngine::Uninstall();
}

// --- settings

TEST_F(DataSetTest, NameSettingsAreForwardedOpenOrNot) {
    DS->SetAccessFile("rights.acc");
    DS->SetAccessUser("Designer");
    DS->SetSchemaFileName("customer.SFD");
    OpensWith(0);
    DS->SetActive(true);
    Engine->ClearLog();
    // Open: the old table is closed and the new one opened, never shown under the new name.
    DS->SetSchemaFileName("other.SFD");
    const std::vector<String> log = Engine->Log();
    // Must stop the test when it fails, since begin() + 3 on a shorter log would run past its end.
    // Just the first three calls are compared because the rest of the open sequence follows Open.
    ASSERT_GE(log.size(), 3U);
    EXPECT_THAT(std::vector<String>(log.begin(), log.begin() + 3),
                ElementsAre("Close", "SetSchemaFileName(other.SFD)", "Open"));
    EXPECT_EQ(DS->AccessFile(), "rights.acc");
    EXPECT_EQ(DS->AccessUser(), "Designer");
    EXPECT_EQ(DS->SchemaFileName(), "other.SFD");
}

TEST_F(DataSetTest, ReadOnlyReachesTheEngineOnlyWhileInactive) {
    DS->SetDataReadOnly(true);
    EXPECT_THAT(Engine->Log(), ElementsAre("SetReadOnly(True)"));
    // Put back to false while still inactive, so that the attempt to set true on the open table
    // would be a visible change. That attempt is dropped whole: nothing is sent, and the getter
    // still reports false.
    DS->SetDataReadOnly(false);
    OpensWith(0);
    DS->SetActive(true);
    Engine->ClearLog();
    DS->SetDataReadOnly(true);
    EXPECT_THAT(Engine->Log(), IsEmpty());
    EXPECT_FALSE(DS->DataReadOnly());
}

TEST_F(DataSetTest, FilterCommandSetterCopiesLinesAndSendsNothing) {
    TStringList lines;
    lines.Add("過濾客戶,CustNo,1,2,=,15,");
    lines.Add("");
    DS->SetFilterCommand(&lines);
    // Text ends every line with a newline, so the two trailing newlines are the end of the filter
    // line and the blank line itself. A blank line is therefore kept as an entry, not dropped.
    EXPECT_EQ(DS->FilterCommand()->Text(), "過濾客戶,CustNo,1,2,=,15,\n\n");
    EXPECT_THAT(Engine->Log(), IsEmpty());
}

// --- the open sequence

TEST_F(DataSetTest, OpeningResendsEveryStoredFilterLineInOrder) {
    DS->FilterCommand()->Add("過濾客戶,CustNo,1,2,=,15,");
    DS->FilterCommand()->Add("");
    OpensWith(3);
    DS->SetActive(true);
    // The engine's filter is switched off and its old commands cleared before the stored lines go
    // out, then switched on after the last one, so the engine does not filter by a half-sent list.
    // The blank line is sent too, as a command with empty text. Active is read after attaching and
    // decides whether the later steps run at all.
    EXPECT_THAT(Engine->Log(),
                ElementsAre("Open", "AttachDataSet", "Active", "SetFiltered(False)", "ClearFilterCommands",
                            "AddFilterCommand(過濾客戶,CustNo,1,2,=,15,)", "AddFilterCommand()",
                            "SetFiltered(True)", "UserKind", "RecordCount"));
    EXPECT_TRUE(DS->Active());
    EXPECT_EQ(Engine->AttachedDataSet, DS);
}

TEST_F(DataSetTest, NoStoredLinesLeaveTheEngineFilterAlone) {
    OpensWith(3);
    DS->SetActive(true);
    // With an empty list the whole filter block is skipped, including the clearing, so commands
    // the engine already holds stay in force.
    EXPECT_THAT(Engine->Log(), ElementsAre("Open", "AttachDataSet", "Active", "UserKind", "RecordCount"));
}

TEST_F(DataSetTest, ExplorerUsersLoadTheAccessFile) {
    DS->SetAccessFile("rights.acc");
    Engine->ClearLog();
    OpensWith(0);
    // The answer to UserKind selects the extra step: for Explorer the stored access file name is
    // loaded, after the filter step and before the record count is read.
    Engine->Answer("UserKind", "Explorer");
    DS->SetActive(true);
    EXPECT_THAT(Engine->Log(), ElementsAre("Open", "AttachDataSet", "Active", "UserKind",
                                           "LoadAccessFile(rights.acc)", "RecordCount"));
}

TEST_F(DataSetTest, OpeningTwiceRunsTheWholeSequenceTwice) {
    OpensWith(0);
    DS->SetActive(true);
    // The setter does not compare with the current state, so setting true on an open data set
    // opens and attaches again.
    DS->SetActive(true);
    EXPECT_EQ(Engine->CountOf("Open"), 2);
    EXPECT_EQ(Engine->CountOf("AttachDataSet"), 2);
}

TEST_F(DataSetTest, AnEngineThatDoesNotOpenLeavesTheDataSetInactiveSilently) {
    auto* src = LinkSource();
    auto* label = new TZarnFileDBText(Form);
    label->SetCaption("unchanged");
    label->SetDataSource(src);
    Engine->ClearLog();
    DS->SetActive(true); // the double stays closed
    // The sequence ends at the Active check. No exception is raised, and neither the user kind nor
    // the record count is asked for, so the label is not refreshed either.
    EXPECT_THAT(Engine->Log(), ElementsAre("Open", "AttachDataSet", "Active"));
    EXPECT_FALSE(DS->Active());
    EXPECT_EQ(label->Caption(), "unchanged");
}

TEST_F(DataSetTest, AFailingOpenRaisesTheEngineMessageAndKeepsActive) {
    Engine->Fail("Open", "Schema file customer.SFD, line 3: unknown type 'money'");
    try {
        DS->SetActive(true);
        // FAIL records the failure and returns from the test; it throws nothing, so the catch
        // below cannot swallow it.
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Schema file customer.SFD, line 3: unknown type 'money'");
    }
    EXPECT_FALSE(DS->Active());
}

TEST_F(DataSetTest, AFailureAfterOpenLeavesActiveTrue) {
    OpensWith(0);
    // RecordCount is the last call of the sequence, so by the time it fails Open has already made
    // the engine active. The exception passes to the caller without the table being closed again.
    Engine->Fail("RecordCount", "storage is busy");
    EXPECT_THROW(DS->SetActive(true), EOleException);
    EXPECT_TRUE(DS->Active());
}

// The record-count step: with records the controls are refreshed, without them only the
// navigators (and grids) follow the state. A label and a navigator show which ran.
TEST_F(DataSetTest, RecordCountDecidesWhatIsRefreshedAtOpening) {
    for (int count : {0, 5}) {
        SCOPED_TRACE(count);
        auto* src = LinkSource();
        auto* label = new TZarnFileDBText(Form);
        label->SetDataField("Company");
        label->SetCaption("before");
        label->SetDataSource(src);
        auto* nav = new TZarnFileDBNavigator(Form);
        nav->SetDataSource(src);
        // Turning all ten buttons on by hand makes a navigator refresh visible. In Browse a
        // refresh switches Save off, as the empty table shows; with five records Save is still on,
        // so the navigator was not refreshed.
        nav->SetBtnsEnabled(true, true, true, true, true, true, true, true, true, true);
        Engine->FieldValues["Company"] = "Zarn Trading";
        OpensWith(count);
        DS->SetActive(true);
        if (count == 0) {
            EXPECT_EQ(label->Caption(), "before");
            EXPECT_FALSE(nav->FBtnFirst->Enabled()); // Browse at Bof: First off
            EXPECT_FALSE(nav->FBtnSave->Enabled());
        } else {
            EXPECT_EQ(label->Caption(), "Zarn Trading");
            EXPECT_TRUE(nav->FBtnSave->Enabled()); // navigators untouched
        }
        // The controls and the source go before the data set is closed. A destroyed source unlinks
        // itself, so this close has no control to refresh, and the next count starts with a fresh
        // set.
        delete nav;
        delete label;
        delete src;
        DS->SetActive(false);
    }
}

TEST_F(DataSetTest, ClosingRefreshesControlsAndSendsCloseEvenWhenClosed) {
    auto* src = LinkSource();
    auto* label = new TZarnFileDBText(Form);
    label->SetName("LbCompany");
    label->SetDataField("Company");
    label->SetDataSource(src);
    Engine->ClearLog();
    DS->SetActive(false);
    EXPECT_EQ(Engine->CountOf("Close"), 1);
    EXPECT_EQ(label->Caption(), "LbCompany"); // a closed engine: labels show their names
    EXPECT_FALSE(DS->Active());
}

// --- pending activation while the form loads

class PendingActivationTest : public DataSetTest {
protected:
    // A data set as the form reader makes it: loading from creation, then inserted.
    TZarnFileDataSet* LoadingDataSet() {
        // Created without an owner so that it is already loading when the form receives it; from
        // InsertComponent on, the form owns and frees it. Its engine is the newest double, while
        // the fixture's Engine still belongs to DS.
        auto* ds = new TZarnFileDataSet(nullptr);
        ds->BeginLoading();
        Form->InsertComponent(ds);
        return ds;
    }
};

TEST_F(PendingActivationTest, ActiveStoredIsCarriedOutWhenTheNextComponentIsInserted) {
    TZarnFileDataSet* ds = LoadingDataSet();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    engine->ClearLog();
    ds->SetActive(true);
    EXPECT_THAT(engine->Log(), IsEmpty());
    EXPECT_TRUE(ds->FActivatePending);

    // OpensWith would script the fixture's Engine, which serves another data set, so this double
    // gets a hook of its own.
    engine->OnCall = [engine](const TEngineCall& c) {
        if (c.Op == "Open") {
            engine->Answer("Active", true);
            engine->Answer("RecordCount", 2);
        }
    };
    new TComponent(Form);
    // The first Active is the notification's check whether the engine is already open; the second
    // belongs to the open sequence. As the pending flag stays set, that first check is what keeps
    // a later insertion from opening the table again.
    EXPECT_THAT(engine->Log(),
                ElementsAre("Active", "Open", "AttachDataSet", "Active", "UserKind", "RecordCount"));
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->FActivatePending); // not cleared by the notification

    // Later insertions while loading leave an open engine alone.
    engine->ClearLog();
    new TComponent(Form);
    EXPECT_THAT(engine->Log(), ElementsAre("Active"));
}

TEST_F(PendingActivationTest, AnEngineThatDidNotOpenIsTriedAgainAtTheNextInsertion) {
    TZarnFileDataSet* ds = LoadingDataSet();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    ds->SetActive(true);
    engine->ClearLog();
    new TComponent(Form);
    new TComponent(Form);
    // Each insertion finds the flag still set and the engine still closed, so each one runs Open:
    // two insertions, two attempts.
    EXPECT_EQ(engine->CountOf("Open"), 2);
    EXPECT_FALSE(ds->Active());
}

TEST_F(PendingActivationTest, TheLastComponentOfAFormStaysInactive) {
    TZarnFileDataSet* ds = LoadingDataSet();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    ds->SetActive(true);
    // Loaded ends the loading state without opening anything itself. Activation depends on another
    // component being inserted while loading lasts, so a data set with none after it stays closed.
    ds->Loaded();
    new TComponent(Form); // after loading: no activation
    EXPECT_EQ(engine->CountOf("Open"), 0);
    EXPECT_FALSE(ds->Active());
}

// --- handlers

TEST_F(DataSetTest, HandlersWithoutADataSourceDoNothing) {
    Engine->FireDataChange();
    Engine->FireStateChange();
    Engine->FireDataReset();
    Engine->FireUpdateRecord();
    // An empty log shows that the handlers look for a linked source before they ask the engine for
    // anything.
    EXPECT_THAT(Engine->Log(), IsEmpty());
}

TEST_F(DataSetTest, HandlersReachTheLinkedSource) {
    auto* src = LinkSource();
    auto* label = new TZarnFileDBText(Form);
    label->SetDataField("City");
    label->SetDataSource(src);
    auto* nav = new TZarnFileDBNavigator(Form);
    nav->SetDataSource(src);
    OpensWith(1);
    DS->SetActive(true);
    // Set after the opening, so the label can get this value only through the data-change handler.
    // The state change is then answered and fired separately to show that it reaches the
    // navigator.
    Engine->FieldValues["City"] = "Kaohsiung";
    Engine->FireDataChange();
    EXPECT_EQ(label->Caption(), "Kaohsiung");
    Engine->Answer("State", "Insert");
    Engine->FireStateChange();
    EXPECT_TRUE(nav->FBtnSave->Enabled());
    EXPECT_FALSE(nav->FBtnFirst->Enabled());
}

// A data source destroyed while linked is never called again.
TEST_F(DataSetTest, ADestroyedDataSourceIsNeverCalled) {
    auto* other = new TComponent(nullptr); // a different owner: no removal notification reaches DS
    auto* src = new TZarnFileDataSource(other);
    src->SetDataSet(DS);
    EXPECT_EQ(DS->LinkedSource(), src);
    delete other;
    EXPECT_EQ(DS->LinkedSource(), nullptr);
    // There is nothing to compare here: a pointer still held to the freed source would be used by
    // these four calls, so reaching the end of the test is the check.
    Engine->FireDataChange();
    Engine->FireStateChange();
    Engine->FireDataReset();
    Engine->FireUpdateRecord();
}

TEST_F(DataSetTest, ADestroyedDataSetLeavesItsSourceWithoutADataSet) {
    auto* other = new TComponent(nullptr);
    auto* src = new TZarnFileDataSource(other);
    src->SetDataSet(DS);
    // The form drops the data set from its list, so the fixture can still delete the form
    // afterwards. DS itself dangles from here on, which is why the rest of the test works through
    // src.
    delete DS;
    EXPECT_EQ(src->DataSet(), nullptr);
    src->RefreshControls();
    src->RefreshNavigators();
    delete other;
}

// --- the update-record copy

// Inside Post the data source writes the record buffer: the values typed into any control of
// the record being edited, each field once, with the value typed last.
class UpdateRecordTest : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        Src = LinkSource();
        // CustNo is declared a key so that the tests can show that a typed key value is written
        // like that of any other field.
        Engine->KeyFields = {"CustNo"};
    }
    // The engine enters State, and the controls hear of it.
    void Enter(const char* State) {
        // The answer must be in place before the event is fired, because the controls read the
        // state while handling it. Tests that give the answer alone change the engine's state
        // without the controls hearing of it.
        Engine->Answer("State", State);
        Engine->FireStateChange();
    }
    // An edit on Field into which Text is typed (a program's setting of the text counts too).
    TZarnFileDBEdit* Edit(const char* Field, const char* Text) {
        auto* e = new TZarnFileDBEdit(Form);
        e->SetDataField(Field);
        e->SetDataSource(Src);
        // Set last, when the edit is already bound. Whether the text counts as typed depends on
        // the engine's state at this moment: text set during Insert or Edit is written, while
        // "Lotus", set during Browse, is not.
        e->SetText(Text);
        return e;
    }
    struct SetDataSpy {
        std::vector<String> Seen;
        String Replace;
        void Before(TComponent*, const String& Old, String& New) {
            Seen.push_back("before(" + Old + "," + New + ")");
            // New is passed by reference, so assigning it changes what goes to the engine. An
            // empty Replace means the value is left as it is, so this spy cannot replace a value
            // with blank text.
            if (!Replace.empty()) New = Replace;
        }
        void After(TComponent*, const String& Value) { Seen.push_back("after(" + Value + ")"); }
        // The handlers are bound to this object's address, so a spy must stay in place for as long
        // as update records are fired.
        void Watch(TZarnFileDBEdit* E) {
            E->SetOnBeforeSetData(MethodOf<&SetDataSpy::Before>(this));
            E->SetOnAfterSetData(MethodOf<&SetDataSpy::After>(this));
        }
    };
    std::vector<String> Writes() const {
        // Keeps the order of the calls and any repeats, so an ElementsAre on the result also fails
        // when a field is written twice.
        std::vector<String> r;
        for (auto& c : Engine->Calls)
            if (c.Op == "SetFieldValue") r.push_back(c.Text());
        return r;
    }
    // A grid whose row 1 shows the given cells; with EditIt, row 1 is the edited row.
    TZarnFileDBGrid* GridWithRow(std::initializer_list<std::pair<const char*, const char*>> Cells,
                                 bool EditIt = true, bool ReadOnly = false) {
        auto* g = new TZarnFileDBGrid(Form);
        g->SetIsReadOnly(ReadOnly);
        for (auto& [field, text] : Cells)
            g->Columns()->AddColumn()->SetDataField(field);
        g->AppendRow();
        g->AppendRow();
        // Text put in through SetCellText does not count as typed; a later test has "1501" and
        // "Taipei" in such cells and expects no write.
        int c = 0;
        for (auto& cell : Cells)
            g->Columns()->GetColumn(c++)->GetDataCell(1)->SetCellText(cell.second);
        // Activating a cell of row 1 makes that row the edited one. On a read-only grid it does
        // not: the test for those finds EditRow at -1.
        if (EditIt) g->Columns()->GetCell(0, 1)->ActivateCell(false);
        Src->RegisterGrid(g);
        return g;
    }
    TZarnFileDataSource* Src = nullptr;
};

TEST_F(UpdateRecordTest, InsertWritesTheNonBlankTypedValuesWithAnEmptyOldValue) {
    SetDataSpy spy;
    Enter("Insert");
    spy.Watch(Edit("CustNo", "1501"));
    spy.Watch(Edit("Company", "   "));
    Edit("  ", "no field");
    Engine->ClearLog();
    Engine->FireUpdateRecord();
    // Of the three edits one is written. Company holds just blanks, and the third has a blank
    // field name; the skipped Company edit does not call its handlers either.
    EXPECT_THAT(Writes(), ElementsAre("SetFieldValue(CustNo, 1501)"));
    EXPECT_THAT(spy.Seen, ElementsAre("before(,1501)", "after(1501)"));
}

TEST_F(UpdateRecordTest, ABeforeHandlerReplacesTheValueWritten) {
    SetDataSpy spy;
    spy.Replace = "1502";
    Enter("Insert");
    spy.Watch(Edit("CustNo", "1501"));
    Engine->FireUpdateRecord();
    EXPECT_THAT(Writes(), ElementsAre("SetFieldValue(CustNo, 1502)"));
    // The before handler sees the typed 1501, the engine receives 1502, and the after handler is
    // told the value that was really written.
    EXPECT_THAT(spy.Seen, ElementsAre("before(,1501)", "after(1502)"));
}

TEST_F(UpdateRecordTest, EditWritesEveryTypedValueBlankOnesAndKeysIncluded) {
    SetDataSpy keySpy, citySpy, idleSpy;
    Engine->FieldValues["City"] = "Taipei";
    Engine->FieldValues["CustNo"] = "1501";
    Enter("Edit");
    keySpy.Watch(Edit("CustNo", "9999"));
    TZarnFileDBEdit* city = Edit("City", "x");
    citySpy.Watch(city);
    city->SetText("");
    // Shown before the edit began and never typed into: nothing of it is written.
    Engine->Answer("State", "Browse");
    Engine->FireStateChange();
    TZarnFileDBEdit* idle = Edit("Company", "Lotus");
    idleSpy.Watch(idle);
    Enter("Edit");
    keySpy.Watch(Edit("CustNo", "9999"));
    // The last value wins, so City is written once and as blank text. In an edit a blank is a real
    // change, unlike in an insert, where it is skipped. The old value passed to the before
    // handler, Taipei, is the engine's field value, not the text typed in between.
    city->SetText("Tainan");
    city->SetText("");
    Engine->ClearLog();
    Engine->FireUpdateRecord();
    EXPECT_THAT(Writes(), ElementsAre("SetFieldValue(CustNo, 9999)", "SetFieldValue(City, )"));
    EXPECT_THAT(citySpy.Seen, ElementsAre("before(Taipei,)", "after()"));
    EXPECT_THAT(idleSpy.Seen, IsEmpty());
}

TEST_F(UpdateRecordTest, BrowseWritesNothing) {
    Edit("City", "Taipei");
    GridWithRow({{"City", "Kaohsiung"}});
    // The state is answered without being announced, so the update record has to go by what the
    // engine reports at that moment.
    Engine->Answer("State", "Browse");
    Engine->FireUpdateRecord();
    EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(UpdateRecordTest, DerivedControlsTakeNoPart) {
    // Adds nothing but the inherited constructors, so the type itself is the one difference from
    // an edit that would be written: the copy takes exact types and passes over subclasses.
    struct TMyEdit : TZarnFileDBEdit {
        using TZarnFileDBEdit::TZarnFileDBEdit;
    };
    Enter("Insert");
    auto* e = new TMyEdit(Form);
    e->SetDataField("City");
    e->SetDataSource(Src);
    e->SetText("Taipei");
    Engine->FireUpdateRecord();
    EXPECT_THAT(Writes(), IsEmpty());
}

// The edited row stays the grid's until its record is stored or dropped, so that a post the
// engine refuses keeps what was typed for the next try; it shows what the other controls type.
TEST_F(UpdateRecordTest, TheGridsEditRowShowsTheTypedValuesAndIsKeptUntilTheRecordEnds) {
    TZarnFileDBGrid* g = GridWithRow({{"CustNo", ""}, {"Company", " "}, {"City", ""}});
    // The grid was made the edited one on row 1 (its own insert row would be row 0).
    Engine->Answer("State", "Insert");
    TZarnFileDBEdit* city = Edit("City", "Taipei");
    // The grid shows in its edited row what the bound edit holds for the same field; row 0 shows
    // another record and stays blank.
    EXPECT_EQ(g->Columns()->GetCell(2, 1)->CellText(), "Taipei");
    EXPECT_EQ(g->Columns()->GetCell(2, 0)->CellText(), "");
    Engine->FireUpdateRecord();
    EXPECT_THAT(Writes(), ElementsAre("SetFieldValue(City, Taipei)"));
    // Sending the values does not end the edit, since the engine may still refuse the post. The
    // row is given up when the state change back to Browse arrives.
    EXPECT_EQ(g->EditRow(), 1);
    EXPECT_EQ(city->Text(), "Taipei");
    Engine->Answer("State", "Browse");
    Engine->FireStateChange();
    EXPECT_EQ(g->EditRow(), -1);
}

TEST_F(UpdateRecordTest, CellsMarkedWithoutTypingWriteNothingAndTheMarksEndWithTheRecord) {
    TZarnFileDBGrid* g = GridWithRow({{"CustNo", "1501"}, {"Company", ""}, {"City", "Taipei"}});
    Engine->Answer("State", "Edit");
    // Sets the marks directly, with no typing behind them. The update record goes by typed values,
    // so the marked cells 1501 and blank are not written.
    for (int c = 0; c < 2; ++c)
        g->Columns()->GetColumn(c)->GetDataCell(1)->IsModify = true;
    Engine->FireUpdateRecord();
    EXPECT_THAT(Writes(), IsEmpty());
    EXPECT_EQ(g->EditRow(), 1);
    EXPECT_TRUE(g->Columns()->GetColumn(1)->GetDataCell(1)->IsModify);
    // Stored: no mark is left to reach the next record edited.
    Engine->Answer("State", "Browse");
    Engine->FireStateChange();
    EXPECT_EQ(g->EditRow(), -1);
    EXPECT_FALSE(g->Columns()->GetColumn(1)->GetDataCell(1)->IsModify);
}

TEST_F(UpdateRecordTest, ReadOnlyGridsAndGridsWithoutAnEditRowShowNothingTyped) {
    TZarnFileDBGrid* readOnly = GridWithRow({{"City", "Taipei"}}, true, true);
    TZarnFileDBGrid* idle = GridWithRow({{"City", "Taipei"}}, false);
    Enter("Edit");
    Edit("City", "Kaohsiung");
    // Compared with "not equal" because the rows differ: row 0 is blank and row 1 holds Taipei.
    // Neither may take on the typed Kaohsiung, in the one grid because it is read-only, in the
    // other because it has no edited row.
    for (TZarnFileDBGrid* g : {readOnly, idle})
        for (int r = 0; r < 2; ++r)
            EXPECT_NE(g->Columns()->GetCell(0, r)->CellText(), "Kaohsiung");
    EXPECT_EQ(readOnly->EditRow(), -1);
    EXPECT_EQ(idle->EditRow(), -1);
}

// --- triggers the engine asks for

TEST_F(DataSetTest, TheEngineRunsTheDataSetsTriggersWithItsUser) {
    struct Recorder {
        std::vector<String> Users;
        void Run(TDbProcItem*, const String& User, bool& Abort) {
            Users.push_back(User);
            Abort = true;
        }
    } rec;
    auto* item = static_cast<TDbProcItem*>(DS->DBMethods()->Add());
    item->SetBeATrigger(true);
    item->SetTriggerTime(trgBeforeDelete);
    item->SetOnExecuteProc(MethodOf<&Recorder::Run>(&rec));
    OpensWith(1);
    DS->SetActive(true);
    ASSERT_EQ(Engine->AttachedDataSet, DS);
    // The moment does not match the item's BeforeDelete, so the handler is not run and nothing
    // asks to abort. The matching call returns the handler's Abort as true; the single "Ann" in
    // the list confirms that it ran once.
    EXPECT_FALSE(Engine->AttachedDataSet->RunTriggers(TTriggerMoment::AfterDelete, "Ann"));
    EXPECT_TRUE(Engine->AttachedDataSet->RunTriggers(TTriggerMoment::BeforeDelete, "Ann"));
    EXPECT_THAT(rec.Users, ElementsAre("Ann"));
}

} // namespace
