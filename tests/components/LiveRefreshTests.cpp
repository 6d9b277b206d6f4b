// Two programs on one table, each on its own engine, one of them a form with a grid, a bound edit
// and a bar: what the other posts shows in the form's grid and edit by itself, while its user does nothing,
// on a file and on a server. The other's cursor stays on its record and its page where it stands; an edit, a
// form that switched it off, held controls and a running handler take nothing in.
#include "PgServer.h"
#include "Streaming.h"
#include "TypInfo.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"
#include "ZarnLiveRefresh.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int Records = 25;
// Keys 1001, 1003, ... 1049: a key between two of them is free.
int KeyOf(int RecNo) {
    return 999 + 2 * RecNo;
}

// One program: a form with its own data set (and engine), data source, grid, bound edit and bar.
struct TProgram {
    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TZarnFileDBGrid* Grid = nullptr;
    TZarnFileDBEdit* Company = nullptr;
    TZarnFileDBNavigator* Nav = nullptr;

    explicit TProgram(const fs::path& Schema) {
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 760, 400);
        DS = new TZarnFileDataSet(Form);
        DS->SetSchemaFileName(Schema.string());
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Nav = new TZarnFileDBNavigator(Form);
        Nav->SetParent(Form);
        Nav->SetBounds(8, 360, 630, 31);
        Nav->SetDataSource(Src);
        Company = new TZarnFileDBEdit(Form);
        Company->SetParent(Form);
        Company->SetBounds(8, 8, 150, 21);
        Company->SetDataSource(Src);
        Company->SetDataField("Company");
        DS->SetActive(true);
        Grid = new TZarnFileDBGrid(Form);
        Grid->SetParent(Form);
        Grid->SetBounds(170, 0, 580, 350);
        Grid->SetDataSource(Src);
    }
    ~TProgram() { delete Form; }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    const IFileDataSetPtr& Engine() const { return DS->FEngine; }
    TGridCell* Cell(int Col, int Row) const { return Grid->Columns()->GetCell(Col, Row); }
    String CursorKey() const { return Engine().GetFieldValue("CustNo").AsString(); }
    // The keys the page's rows show, top to bottom.
    std::vector<String> PageKeys() const {
        std::vector<String> keys;
        for (int r = 0; r < Grid->GetRowCount(); ++r)
            keys.push_back(Cell(0, r)->CellText());
        return keys;
    }
    int CurrentRow() const { return Grid->CurrentCell() ? Grid->CurrentCell()->Row() : -1; }
};

class LiveRefreshTest : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override {
        CoInitialize(nullptr);
        char pattern[] = "/tmp/zarn-live-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        const std::string storage =
            GetParam() ? "server " + SharedPgServer().FreshTables() : "storage shop.sqlite";
        std::ofstream(Dir / "shop.SFD") << "table shop\n"
                                        << storage << "\n"
                                        << "field CustNo  integer 6  key\n"
                                           "field Company text    20\n"
                                           "field City    text    16\n";
        Theirs = std::make_unique<TZarnFileDataSet>(nullptr);
        Theirs->SetSchemaFileName((Dir / "shop.SFD").string());
        Theirs->SetActive(true);
        const IFileDataSetPtr& e = Theirs->FEngine;
        for (int n = 1; n <= Records; ++n) {
            e.Append();
            e.SetFieldValue("CustNo", IntToStr(KeyOf(n)));
            e.SetFieldValue("Company", "Co" + IntToStr(KeyOf(n)));
            e.SetFieldValue("City", "Ci" + IntToStr(KeyOf(n)));
            e.Post();
        }
        e.First();
        Mine = std::make_unique<TProgram>(Dir / "shop.SFD");
        ShowAndActivate(Mine->Form);
        // The user stands on record 20 (row 4) of the last page, records 16 to 25, the grid's
        // editor in its Company cell: a page that ended at the cursor would start at record 11.
        ClickAt(Mine->Nav->FBtnLast);
        ClickAt(Mine->Cell(1, 4), 5, 5);
        ASSERT_EQ(Mine->CursorKey(), "1039");
        ASSERT_EQ(Mine->PageKeys().front(), "1031");
        ASSERT_EQ(Mine->CurrentRow(), 4);
    }
    void TearDown() override {
        Mine.reset();
        Theirs.reset();
        fs::remove_all(Dir);
    }

    // A fresh table and two fresh programs, for the next case of a table.
    void Renew() {
        TearDown();
        SetUp();
    }

    // What the other program does, through its engine as a program does.
    void TheyChange(int RecNo, const char* Field, const String& Value) const {
        const IFileDataSetPtr& e = Theirs->FEngine;
        e.GotoRecord(RecNo);
        e.Edit();
        e.SetFieldValue(Field, Value);
        e.Post();
    }
    void TheyAdd(int Key) const {
        const IFileDataSetPtr& e = Theirs->FEngine;
        e.Append();
        e.SetFieldValue("CustNo", IntToStr(Key));
        e.SetFieldValue("Company", "Co" + IntToStr(Key));
        e.Post();
    }
    void TheyDelete(int Key) const {
        const IFileDataSetPtr& e = Theirs->FEngine;
        for (int n = 1; n <= e.RecordCount().AsInteger(); ++n) {
            e.GotoRecord(n);
            if (e.GetFieldValue("CustNo").AsString() == IntToStr(Key)) return e.Delete();
        }
        FAIL() << "no record " << Key;
    }

    // The event loop runs, as while the user does nothing, until Done or for at most Ms
    // milliseconds; answers whether Done came. It waits for events (the live refresh's timer
    // brings one a few times a second), it does not sleep.
    static bool Idle(const std::function<bool()>& Done, int Ms = 1000) {
        QElapsedTimer clock;
        clock.start();
        while (!Done()) {
            if (clock.elapsed() >= Ms) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }
    // Idle for longer than a few of the refresh's looks.
    static void IdleAWhile() {
        Idle([] { return false; }, 3 * TZarnLiveRefresh::LookInterval);
    }

    // The page shows the view's consecutive records from its top, and the current row the
    // cursor's record.
    void ExpectPageAsStored(const TProgram& P) const {
        const IFileDataSetPtr& e = P.Engine();
        const int64_t cursor = e.RecNo().AsInteger();
        const int top = P.Cell(0, 0)->ShownRecordNo();
        for (int r = 0; r < P.Grid->GetRowCount(); ++r) {
            e.GotoRecord(top + r);
            EXPECT_EQ(P.Cell(0, r)->CellText(), e.GetFieldValue("CustNo").AsString()) << "row " << r;
            EXPECT_EQ(P.Cell(1, r)->CellText(), e.GetFieldValue("Company").AsString()) << "row " << r;
        }
        e.GotoRecord(cursor);
        ASSERT_GE(P.CurrentRow(), 0);
        EXPECT_EQ(P.Cell(0, P.CurrentRow())->CellText(), P.CursorKey());
        EXPECT_EQ(P.Grid->CurrentCell()->Col(), 1) << "the current cell keeps its column";
        EXPECT_EQ(P.Company->Text(), e.GetFieldValue("Company").AsString());
    }

    fs::path Dir;
    // The other program writes by code, through an engine of its own.
    std::unique_ptr<TZarnFileDataSet> Theirs;
    std::unique_ptr<TProgram> Mine;
};

struct TChangeCase {
    const char* Name;
    std::function<void(const LiveRefreshTest&)> Change;
    // Where my page and cursor are once it is taken in.
    const char* TopKey;
    int CurrentRow;
    // What shows that it was taken in.
    std::function<bool(const TProgram&)> Shown;
};

const TChangeCase ChangeCases[] = {
    {"TheCursorsRecordChanged", [](const LiveRefreshTest& T) { T.TheyChange(20, "Company", "Renamed"); },
     "1031", 4, [](const TProgram& P) { return P.Company->Text() == "Renamed"; }},
    {"ARecordOnThePageChanged", [](const LiveRefreshTest& T) { T.TheyChange(23, "Company", "Renamed"); },
     "1031", 4, [](const TProgram& P) { return P.Cell(1, 7)->CellText() == "Renamed"; }},
    // The page stays; the cursor's record, one further down the view, takes the current row with it.
    {"ARecordAddedAboveTheCursor", [](const LiveRefreshTest& T) { T.TheyAdd(1034); }, "1031", 5,
     [](const TProgram& P) { return P.Cell(0, 2)->CellText() == "1034"; }},
    // One record fewer: the last page starts one record earlier, and the cursor's record keeps its row.
    {"ARecordDeletedAboveTheCursor", [](const LiveRefreshTest& T) { T.TheyDelete(1033); }, "1029", 4,
     [](const TProgram& P) { return P.Engine().RecordCount().AsInteger() == Records - 1; }},
    // The page keeps its place in the view: its rows show the records from its top's number on.
    {"ARecordAddedAboveThePage", [](const LiveRefreshTest& T) { T.TheyAdd(1002); }, "1029", 5,
     [](const TProgram& P) { return P.Engine().RecordCount().AsInteger() == Records + 1; }},
    {"ARecordAddedAfterTheLast", [](const LiveRefreshTest& T) { T.TheyAdd(1050); }, "1031", 4,
     [](const TProgram& P) { return P.Engine().RecordCount().AsInteger() == Records + 1; }},
};

TEST_P(LiveRefreshTest, AChangeElsewhereShowsByItself) {
    for (const TChangeCase& c : ChangeCases) {
        SCOPED_TRACE(c.Name);
        if (&c != &ChangeCases[0]) Renew();
        ASSERT_FALSE(HasFatalFailure());
        c.Change(*this);
        EXPECT_TRUE(Idle([&] { return c.Shown(*Mine); })) << "not shown within a second";
        EXPECT_EQ(Mine->CursorKey(), "1039") << "the cursor stays on its record";
        EXPECT_EQ(Mine->PageKeys().front(), c.TopKey);
        EXPECT_EQ(Mine->CurrentRow(), c.CurrentRow);
        EXPECT_EQ(Mine->Engine().State(), "Browse");
        ExpectPageAsStored(*Mine);
        // The editor is back in the current cell, with the keys.
        EXPECT_TRUE(Mine->Grid->Editor().IsShownIn(Mine->Grid->CurrentCell()));
        EXPECT_EQ(Mine->Grid->CellEdit()->Text(), Mine->Engine().GetFieldValue("Company").AsString());
    }
}

// On a page that cannot keep the cursor's record, the record keeps its row.
TEST_P(LiveRefreshTest, ThePageMovesOnlyWhenItWouldLoseTheCursorsRecord) {
    ClickAt(Mine->Cell(1, 9), 5, 5);
    ASSERT_EQ(Mine->CursorKey(), "1049");
    TheyAdd(1032);
    EXPECT_TRUE(Idle([&] { return Mine->Engine().RecordCount().AsInteger() == Records + 1; }));
    EXPECT_EQ(Mine->CursorKey(), "1049");
    EXPECT_EQ(Mine->CurrentRow(), 9);
    EXPECT_EQ(Mine->PageKeys().front(), "1032");
    ExpectPageAsStored(*Mine);

    // Deleted under the cursor: it stands on the record that took its place, on a page that does
    // not run past the last record.
    TheyDelete(1049);
    EXPECT_TRUE(Idle([&] { return Mine->Engine().RecordCount().AsInteger() == Records; }));
    EXPECT_EQ(Mine->CursorKey(), "1047");
    EXPECT_EQ(Mine->PageKeys().back(), "1047");
    ExpectPageAsStored(*Mine);
}

// Held back, nothing changes on my form; let go, the change shows by itself.
struct THoldCase {
    const char* Name;
    std::function<void(TProgram&)> Hold, Release;
};

const THoldCase HoldCases[] = {
    {"WhileARecordIsEdited",
     [](TProgram& P) {
         ClickAt(P.Company);
         PressKey(Qt::Key_End);
         TypeText("X");
     },
     [](TProgram& P) { ClickAt(P.Nav->FBtnCancel); }},
    {"WhileTheGridsRecordIsEdited", [](TProgram&) { TypeText("Y"); },
     [](TProgram& P) { ClickAt(P.Nav->FBtnCancel); }},
    {"WhileSwitchedOff", [](TProgram& P) { P.DS->SetLiveRefresh(false); },
     [](TProgram& P) { P.DS->SetLiveRefresh(true); }},
    {"WhileTheControlsAreHeld", [](TProgram& P) { P.DS->DisableControls(); },
     [](TProgram& P) { P.DS->EnableControls(); }},
};

TEST_P(LiveRefreshTest, NothingIsTakenInWhileHeldBack) {
    for (const THoldCase& c : HoldCases) {
        SCOPED_TRACE(c.Name);
        if (&c != &HoldCases[0]) Renew();
        ASSERT_FALSE(HasFatalFailure());
        c.Hold(*Mine);
        const String state = Mine->Engine().State().AsString();
        const String typed = Mine->Company->Text();
        const std::vector<String> page = Mine->PageKeys();
        TheyAdd(1034);
        TheyChange(16, "Company", "Renamed");
        IdleAWhile();
        EXPECT_EQ(Mine->Engine().State(), state);
        EXPECT_EQ(Mine->Company->Text(), typed);
        EXPECT_EQ(Mine->PageKeys(), page);
        EXPECT_EQ(Mine->Engine().RecordCount(), Records) << "the engine took nothing in";
        c.Release(*Mine);
        EXPECT_TRUE(Idle([&] { return Mine->Cell(0, 2)->CellText() == "1034"; })) << "not shown once let go";
        EXPECT_EQ(Mine->Cell(1, 0)->CellText(), "Renamed");
        EXPECT_EQ(Mine->CursorKey(), "1039");
        ExpectPageAsStored(*Mine);
    }
}

// A handler that lets events be handled (a long piece of work, a dialog) runs without the page
// changing under it; the change shows once it has ended.
TEST_P(LiveRefreshTest, NothingIsTakenInInsideAnotherHandler) {
    auto* button = new TButton(Mine->Form);
    button->SetParent(Mine->Form);
    button->SetBounds(8, 40, 80, 25);
    std::vector<String> during;
    struct THandler {
        LiveRefreshTest* Test;
        std::vector<String>* During;
        void Click(TObject*) {
            Test->TheyAdd(1034);
            IdleAWhile();
            *During = Test->Mine->PageKeys();
        }
    } handler{this, &during};
    const std::vector<String> before = Mine->PageKeys();
    button->OnClick = MethodOf<&THandler::Click>(&handler);
    ClickAt(button);
    EXPECT_EQ(during, before);
    EXPECT_TRUE(Idle([&] { return Mine->Cell(0, 2)->CellText() == "1034"; }));
}

INSTANTIATE_TEST_SUITE_P(Storages, LiveRefreshTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Server" : "File"; });

// The server goes away while the form is idle: no message comes of it (the user's next action
// reports it), and once the server is back another program's change shows by itself again.
TEST(LiveRefreshServer, ALostConnectionIsQuietAndTheChangesComeAgainOnceTheServerIsBack) {
    TPgServer server; // a server of its own, to stop
    char pattern[] = "/tmp/zarn-live-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "shop.SFD") << "table shop\n"
                                    << "server " << server.ConnInfo() << "\n"
                                    << "field CustNo  integer 6  key\n"
                                       "field Company text    20\n";
    {
        auto add = [&](int Key) {
            TZarnFileDataSet other(nullptr);
            other.SetSchemaFileName((dir / "shop.SFD").string());
            other.SetActive(true);
            other.FEngine.Append();
            other.FEngine.SetFieldValue("CustNo", IntToStr(Key));
            other.FEngine.SetFieldValue("Company", "Co" + IntToStr(Key));
            other.FEngine.Post();
        };
        add(1001);
        TProgram mine(dir / "shop.SFD");
        ShowAndActivate(mine.Form);
        ASSERT_EQ(mine.PageKeys(), std::vector<String>{"1001"});
        {
            TScriptedDialogs dialogs; // any message fails the test
            server.Stop(TPgServer::TStopMode::Fast);
            LiveRefreshTest::Idle([] { return false; }, 3 * TZarnLiveRefresh::LookInterval);
            EXPECT_EQ(mine.PageKeys(), std::vector<String>{"1001"});
            server.Start();
            add(1003);
            const int wait =
                static_cast<int>(std::chrono::milliseconds(TZarnLiveRefresh::RestAfterFailure).count()) +
                1000;
            EXPECT_TRUE(LiveRefreshTest::Idle([&] { return mine.Grid->GetRowCount() == 2; }, wait));
        }
        EXPECT_EQ(mine.PageKeys(), (std::vector<String>{"1001", "1003"}));
        EXPECT_EQ(mine.CursorKey(), "1001");
    }
    fs::remove_all(dir);
}

// The switch is a published property after the others (forms stored before it read as they
// did), stored only when off, and read back.
TEST(LiveRefreshProperty, IsOnByDefaultStoredOnlyWhenOffAndReadBack) {
    TZarnFileDataSet ds(nullptr);
    ds.SetName("TbMain");
    EXPECT_TRUE(ds.LiveRefresh());
    const std::vector<const TPropInfo*> props = PublishedProperties(ClassInfoOf(&ds));
    ASSERT_FALSE(props.empty());
    EXPECT_EQ(props.back()->Name, "LiveRefresh");
    EXPECT_EQ(WriteComponent(&ds).find("LiveRefresh"), String::npos);
    ds.SetLiveRefresh(false);
    const String text = WriteComponent(&ds);
    EXPECT_NE(text.find("LiveRefresh = False"), String::npos) << text;
    TZarnFileDataSet read(nullptr);
    ReadComponent(&read, text);
    EXPECT_FALSE(read.LiveRefresh());
}

} // namespace
