#include "ChildProcess.h"
#include "EngineTestSupport.h"

#include <algorithm>
#include <functional>
#include <set>

namespace {
// Every record in the view as "key company".
std::vector<String> Rows(const IFileDataSetPtr& E) {
    std::vector<String> r;
    for (int64_t i = 1; i <= E.RecordCount().AsInteger(); ++i) {
        E.GotoRecord(Variant(i));
        r.push_back(E.GetFieldValue("CustNo").AsString() + " " + E.GetFieldValue("Company").AsString());
    }
    return r;
}
} // namespace

class STORAGE_SUITE(SeveralUsers) : public ::testing::Test {
protected:
    void SetUp() override {
        Schema = CopyCustomerSchema(Dir);
        Mine = OpenEngine(Schema);
        for (int key : {10, 20, 30})
            AddCustomer(Mine, key, "original");
        Mine.GotoRecord(2);
    }
    // Mine's post over a change another connection made meanwhile is refused and keeps the edit;
    // once cancelled and the change taken in, the cursor shows the other connection's record.
    void ExpectPostRefusedThenTheirs(const String& Company, const String& City) {
        EXPECT_ENGINE_FAILS(Mine.Post(), "another user changed this record");
        EXPECT_EQ(Mine.State(), "Edit");
        Mine.Cancel();
        Mine.ProcessPending();
        EXPECT_EQ(Mine.GetFieldValue("Company"), Company);
        EXPECT_EQ(Mine.GetFieldValue("City"), City);
    }
    TTempDir Dir;
    String Schema;
    IFileDataSetPtr Mine;
};

TEST_F(STORAGE_SUITE(SeveralUsers), NothingIsPendingWhileOnlyThisConnectionWrites) {
    EXPECT_EQ(Mine.PendingCount(), 0);
    EXPECT_EQ(Mine.IsRecordChanged(), false);
    AddCustomer(Mine, 40);
    EXPECT_EQ(Mine.PendingCount(), 0);
    TCallLog log(Mine);
    Mine.ProcessPending();
    EXPECT_TRUE(log.Take().empty());
}

// Another process changes the record under this cursor.
TEST_F(STORAGE_SUITE(SeveralUsers), AChangeByAnotherProcessIsSeenAndShownAfterProcessing) {
    EXPECT_EQ(RunHelper({"set", Schema, "20", "Company", "changed elsewhere"}), "done\n");
    EXPECT_EQ(Mine.IsRecordChanged(), true);
    EXPECT_GT(PendingOnceArrived(Mine, 1), 0);
    EXPECT_EQ(Mine.GetFieldValue("Company"), "original") << "the cursor shows what it read";

    TCallLog log(Mine);
    int64_t n = Mine.PendingCount().AsInteger();
    for (int64_t i = 0; i < n; ++i)
        Mine.ProcessPending();
    EXPECT_EQ(log.Take(), (std::vector<String>{"DataReset(Browse)", "DataChange(Browse)"}));
    EXPECT_EQ(Mine.PendingCount(), 0);
    EXPECT_EQ(Mine.RecNo(), 2);
    EXPECT_EQ(Mine.GetFieldValue("Company"), "changed elsewhere");
    EXPECT_EQ(Mine.IsRecordChanged(), false);
}

// A page is read with silent steps that continue one read of the table. Another connection
// writing between two steps must never give a record the values of one state of the table and
// the version of another: what a step shows and IsRecordChanged agree, the view's order holds,
// and writes and the pending count see the other connection's work.
TEST_F(STORAGE_SUITE(SeveralUsers), StepsShowEachRecordWholeWhileAnotherConnectionWrites) {
    for (int key : {40, 50, 60})
        AddCustomer(Mine, key, "original");
    IFileDataSetPtr other = OpenEngine(Schema);
    Mine.GotoRecord(1);
    Mine.StepNext(); // the walk stands on 20
    other.GotoRecord(3);
    other.Edit();
    other.SetFieldValue("Company", "changed elsewhere");
    other.Post();
    AddCustomer(other, 35, "added elsewhere");
    other.GotoRecord(6); // 50
    other.Delete();

    Mine.StepNext();
    EXPECT_EQ(Mine.GetFieldValue("CustNo"), "30") << "the view's order holds";
    const String company = Mine.GetFieldValue("Company").AsString();
    if (company == "original")
        EXPECT_EQ(Mine.IsRecordChanged(), true) << "an earlier state of the record is known as such";
    else
        EXPECT_EQ(company, "changed elsewhere");
    EXPECT_EQ(Mine.IsRecordChanged(), company == "original");
    EXPECT_GT(PendingOnceArrived(Mine, 1), 0);

    Mine.StepNext();
    EXPECT_EQ(Mine.GetFieldValue("CustNo"), "40") << "a record added elsewhere waits for processing";
    Mine.Edit();
    Mine.SetFieldValue("Company", "edited here");
    Mine.Post();
    EXPECT_EQ(Mine.GetFieldValue("Company"), "edited here");

    Mine.StepNext();
    const String key = Mine.GetFieldValue("CustNo").AsString();
    EXPECT_TRUE(key == "50" || key.empty()) << key;
    EXPECT_EQ(Mine.IsRecordChanged(), true) << "deleted elsewhere";
    EXPECT_ENGINE_FAILS(Mine.Edit(), "another user deleted this record");

    Mine.ProcessPending();
    EXPECT_EQ(KeysInView(Mine), (std::vector<String>{"10", "20", "30", "35", "40", "60"}));
    EXPECT_EQ(Rows(other)[3], "35 added elsewhere");
    other.ProcessPending();
    other.GotoRecord(5);
    EXPECT_EQ(other.GetFieldValue("Company"), "edited here");
}

// A jump reads the records after its own with it, for the steps of a page. A page read again
// after another connection wrote shows what that connection stored; a record it deleted reads
// as empty and counts as changed, whether a step or the jump lands on it, and the steps go on
// from there to the records that are still there.
TEST_F(STORAGE_SUITE(SeveralUsers), APageReadAgainShowsWhatAnotherConnectionStored) {
    for (int key : {40, 50, 60})
        AddCustomer(Mine, key, "original");
    auto page = [&](int64_t From) {
        std::vector<String> r;
        Mine.GotoRecord(Variant(From));
        for (int row = 0; row < 4; ++row, Mine.StepNext())
            r.push_back(Mine.GetFieldValue("CustNo").AsString() + " " +
                        Mine.GetFieldValue("Company").AsString() +
                        (Mine.IsRecordChanged() == true ? " (changed)" : ""));
        return r;
    };
    EXPECT_EQ(page(1), (std::vector<String>{"10 original", "20 original", "30 original", "40 original"}));
    IFileDataSetPtr other = OpenEngine(Schema);
    other.GotoRecord(3);
    other.Edit();
    other.SetFieldValue("Company", "theirs");
    other.Post();
    other.GotoRecord(2);
    other.Delete();
    EXPECT_EQ(page(1), (std::vector<String>{"10 original", "  (changed)", "30 theirs", "40 original"}));
    EXPECT_EQ(page(2), (std::vector<String>{"  (changed)", "30 theirs", "40 original", "50 original"}));
    Mine.ProcessPending();
    EXPECT_EQ(page(1), (std::vector<String>{"10 original", "30 theirs", "40 original", "50 original"}));
}

// The steps of a page read share what its jump read; an action between them that may call
// handlers, or a look at the record's stored state, ends that, so a step after it shows what
// another connection stored meanwhile.
TEST_F(STORAGE_SUITE(SeveralUsers), AStepAfterAnotherActionShowsWhatAnotherConnectionStored) {
    const std::vector<std::pair<const char*, std::function<void()>>> between = {
        {"an edit cancelled", [&] { Mine.Edit(), Mine.Cancel(); }},
        {"a filter switched off", [&] { Mine.SetFiltered(false); }},
        {"a look at changes", [&] { EXPECT_EQ(Mine.IsRecordChanged(), false); }},
    };
    for (const auto& [name, action] : between) {
        SCOPED_TRACE(name);
        Mine.GotoRecord(1);
        IFileDataSetPtr other = OpenEngine(Schema);
        other.GotoRecord(2);
        other.Edit();
        other.SetFieldValue("Company", String("theirs, ") + name);
        other.Post();
        action();
        Mine.StepNext();
        EXPECT_EQ(Mine.GetFieldValue("Company"), String("theirs, ") + name);
    }
}

TEST_F(STORAGE_SUITE(SeveralUsers), ARecordDeletedElsewhereCountsAsChangedAndLeavesTheView) {
    RunHelper({"delete", Schema, "20"});
    EXPECT_EQ(Mine.IsRecordChanged(), true);
    EXPECT_ENGINE_FAILS(Mine.Edit(), "another user deleted this record");
    Mine.ProcessPending();
    EXPECT_EQ(KeysInView(Mine), (std::vector<String>{"10", "30"}));
}

TEST_F(STORAGE_SUITE(SeveralUsers), ProcessingKeepsTheCursorOnItsRecordWhenOthersAreAdded) {
    IFileDataSetPtr other = OpenEngine(Schema);
    AddCustomer(other, 5);
    AddCustomer(other, 15);
    EXPECT_EQ(Mine.RecordCount(), 3);
    Mine.ProcessPending();
    EXPECT_EQ(Mine.RecordCount(), 5);
    EXPECT_EQ(Mine.GetFieldValue("CustNo"), "20");
    EXPECT_EQ(Mine.RecNo(), 4);
}

// Another program moves a key this program has not taken in yet; a record this program adds
// then takes its place in key order among the records nobody moved, before and after the other
// program's change is taken in.
struct TMovedKeyCase {
    const char* Name;
    const char* Moved;          // 30 becomes this key elsewhere
    int64_t Added;              // then this program appends this key
    std::vector<String> Others; // this view without the moved record, the added one in it
};
inline void PrintTo(const TMovedKeyCase& C, std::ostream* Out) {
    *Out << C.Name;
}
class STORAGE_SUITE(KeysMovedElsewhere)
    : public STORAGE_SUITE(SeveralUsers), public ::testing::WithParamInterface<TMovedKeyCase> {};

TEST_P(STORAGE_SUITE(KeysMovedElsewhere), LeaveAnAddedRecordInKeyOrder) {
    const TMovedKeyCase& c = GetParam();
    AddCustomer(Mine, 40);
    AddCustomer(Mine, 50);
    EXPECT_EQ(RunHelper({"set", Schema, "30", "CustNo", c.Moved}), "done\n");
    AddCustomer(Mine, c.Added);
    EXPECT_EQ(Mine.GetFieldValue("CustNo"), std::to_string(c.Added)) << "the cursor is on the added record";
    const int64_t at = Mine.RecNo().AsInteger();
    std::vector<String> keys = KeysInView(Mine);
    EXPECT_EQ(keys[static_cast<size_t>(at - 1)], std::to_string(c.Added));
    std::erase(keys, String(c.Moved));
    EXPECT_EQ(keys, c.Others);

    Mine.ProcessPending();
    std::vector<String> all = c.Others;
    all.push_back(c.Moved);
    std::sort(all.begin(), all.end(),
              [](const String& A, const String& B) { return std::stoll(A) < std::stoll(B); });
    EXPECT_EQ(KeysInView(Mine), all);
}

INSTANTIATE_STORAGE_SUITE_P(
    Cases, KeysMovedElsewhere,
    ::testing::Values(TMovedKeyCase{"MovedUp", "99", 45, {"10", "20", "40", "45", "50"}},
                      TMovedKeyCase{"MovedDown", "5", 15, {"10", "15", "20", "40", "50"}}),
    [](const auto& Info) { return String(Info.param.Name); });

// Without this check the later post would silently overwrite the other user's change.
TEST_F(STORAGE_SUITE(SeveralUsers), EditingARecordChangedElsewhereIsRefusedUntilProcessed) {
    RunHelper({"set", Schema, "20", "Company", "changed elsewhere"});
    EXPECT_ENGINE_FAILS(Mine.Edit(), "another user changed this record");
    EXPECT_EQ(Mine.State(), "Browse");
    Mine.ProcessPending();
    Mine.Edit();
    EXPECT_EQ(Mine.State(), "Edit");
}

TEST_F(STORAGE_SUITE(SeveralUsers), PostingOverAChangeMadeAfterEditBeganIsRefused) {
    Mine.Edit();
    Mine.SetFieldValue("City", "mine");
    IFileDataSetPtr other = OpenEngine(Schema);
    other.GotoRecord(2);
    other.Edit();
    other.SetFieldValue("Company", "theirs");
    other.Post();
    ExpectPostRefusedThenTheirs("theirs", "");
}

TEST_F(STORAGE_SUITE(SeveralUsers), PostingAKeyAnotherUserTookIsRefused) {
    IFileDataSetPtr other = OpenEngine(Schema);
    AddCustomer(other, 25);
    Mine.Append();
    Mine.SetFieldValue("CustNo", 25);
    EXPECT_ENGINE_FAILS(Mine.Post(), "key 25 is already used");
}

// Like Post, Delete acts only on the record the cursor read, at the version it read.
TEST_F(STORAGE_SUITE(SeveralUsers), DeletingARecordChangedElsewhereIsRefusedUntilProcessed) {
    RunHelper({"set", Schema, "20", "Company", "changed elsewhere"});
    EXPECT_ENGINE_FAILS(Mine.Delete(), "another user changed this record");
    EXPECT_EQ(Rows(OpenEngine(Schema)),
              (std::vector<String>{"10 original", "20 changed elsewhere", "30 original"}));
    Mine.GotoRecord(2);
    Mine.ProcessPending();
    EXPECT_EQ(Mine.GetFieldValue("Company"), "changed elsewhere");
    Mine.Delete();
    EXPECT_EQ(KeysInView(Mine), (std::vector<String>{"10", "30"}));
}

TEST_F(STORAGE_SUITE(SeveralUsers), DeletingARecordDeletedElsewhereIsRefused) {
    RunHelper({"delete", Schema, "20"});
    TCallLog log(Mine);
    EXPECT_ENGINE_FAILS(Mine.Delete(), "another user deleted this record");
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(Mine.RecordCount(), 3) << "the view changes when the pending changes are processed";
    Mine.ProcessPending();
    EXPECT_EQ(KeysInView(Mine), (std::vector<String>{"10", "30"}));
}

// What Post leaves under the cursor and where, with another connection at work on the table.
struct TPostCase {
    const char* Name;
    std::function<void(IFileDataSetPtr& Other)> Elsewhere; // before this program posts
    std::function<void(IFileDataSetPtr& E)> Change;        // on record 20 of 10, 20, 30
    std::vector<String> Keys;                              // the view after the post
    int64_t RecNo;                                         // of the posted record
};
inline void PrintTo(const TPostCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(PostedRecords)
    : public STORAGE_SUITE(SeveralUsers), public ::testing::WithParamInterface<TPostCase> {
protected:
    void Post() {
        IFileDataSetPtr other = OpenEngine(Schema);
        if (GetParam().Elsewhere) GetParam().Elsewhere(other);
        GetParam().Change(Mine);
        Mine.SetFieldValue("TaxRate", " 8.50 ");
        Mine.SetFieldValue("Addr2", "kept as given ");
        Mine.Post();
    }
    // Every field of the record under the cursor.
    static std::vector<String> Fields(const IFileDataSetPtr& E) {
        std::vector<String> r;
        for (int64_t i = 0; i < E.FieldCount().AsInteger(); ++i)
            r.push_back(E.GetFieldValue(E.FieldName(Variant(i))).AsString());
        return r;
    }
};

// The record the cursor stands on after a post is the stored one, values and version: another
// connection reads the same, this one may edit it again at once, and a change made elsewhere
// while it edits it again still stops that post.
TEST_P(STORAGE_SUITE(PostedRecords), AreUnderTheCursorAsStored) {
    Post();
    EXPECT_EQ(Mine.RecNo(), GetParam().RecNo);
    EXPECT_EQ(Mine.IsRecordChanged(), false);
    const String key = Mine.GetFieldValue("CustNo").AsString();
    IFileDataSetPtr fresh = OpenEngine(Schema);
    fresh.AddFilterCommand("key,CustNo,1,20,=," + key + ",");
    fresh.SetFiltered(true);
    ASSERT_EQ(fresh.RecordCount(), 1);
    EXPECT_EQ(Fields(Mine), Fields(fresh));

    Mine.Edit();
    Mine.SetFieldValue("City", "again");
    Mine.Post();
    EXPECT_EQ(Mine.GetFieldValue("City"), "again");
    EXPECT_EQ(Mine.IsRecordChanged(), false);
    Mine.Edit();
    Mine.SetFieldValue("City", "mine");
    EXPECT_EQ(RunHelper({"set", Schema, key, "Company", "changed elsewhere"}), "done\n");
    EXPECT_EQ(Mine.IsRecordChanged(), true);
    ExpectPostRefusedThenTheirs("changed elsewhere", "again");
}

TEST_P(STORAGE_SUITE(PostedRecords), TakeTheirPlaceInThisView) {
    Post();
    EXPECT_EQ(Mine.RecNo(), GetParam().RecNo);
    const String key = Mine.GetFieldValue("CustNo").AsString();
    EXPECT_EQ(KeysInView(Mine), GetParam().Keys);
    Mine.GotoRecord(GetParam().RecNo);
    EXPECT_EQ(Mine.GetFieldValue("CustNo"), key);
}

namespace {
auto Append(int64_t Key) {
    return [Key](IFileDataSetPtr& E) {
        E.Append();
        E.SetFieldValue("CustNo", Variant(Key));
    };
}
auto EditKey(const char* Key) {
    return [Key](IFileDataSetPtr& E) {
        E.Edit();
        E.SetFieldValue("CustNo", Key);
    };
}
} // namespace

INSTANTIATE_STORAGE_SUITE_P(
    Cases, PostedRecords,
    ::testing::Values(TPostCase{"AppendedLast", nullptr, Append(40), {"10", "20", "30", "40"}, 4},
                      TPostCase{"AppendedFirst", nullptr, Append(5), {"5", "10", "20", "30"}, 1},
                      TPostCase{"AppendedBetween", nullptr, Append(25), {"10", "20", "25", "30"}, 3},
                      // The record before the new one is not in this view: it waits for processing.
                      TPostCase{"AppendedAfterOneAddedElsewhere",
                                [](IFileDataSetPtr& O) { AddCustomer(O, 40); },
                                Append(50),
                                {"10", "20", "30", "50"},
                                4},
                      TPostCase{"AppendedAfterTheLastWasDeletedElsewhere",
                                [](IFileDataSetPtr& O) {
                                    GotoKey(O, "30");
                                    O.Delete();
                                },
                                Append(35),
                                {"10", "20", "35"},
                                3},
                      TPostCase{"AppendedAfterTheLastMovedElsewhere",
                                [](IFileDataSetPtr& O) {
                                    GotoKey(O, "30");
                                    O.Edit();
                                    O.SetFieldValue("CustNo", 45);
                                    O.Post();
                                },
                                Append(40),
                                {"10", "20", "40", "45"},
                                3},
                      TPostCase{
                          "Edited", nullptr, [](IFileDataSetPtr& E) { E.Edit(); }, {"10", "20", "30"}, 2},
                      TPostCase{"EditedToTheEnd", nullptr, EditKey("0035"), {"10", "30", "35"}, 3},
                      TPostCase{"EditedToTheStart", nullptr, EditKey("5"), {"5", "10", "30"}, 1}),
    [](const auto& Info) { return String(Info.param.Name); });

struct TReplaceCase {
    const char* Name;
    bool EarlierFile;                            // the table was made by an earlier version of the engine
    std::vector<std::vector<std::string>> Steps; // runs of the other program; the schema goes second
    std::vector<String> After;
};
inline void PrintTo(const TReplaceCase& C, std::ostream* Out) {
    *Out << C.Name;
}

// This program stands on customer 30, the record with the highest row id, the one SQLite
// would hand out again. Another program deletes it and adds records that may take its place.
class STORAGE_SUITE(ReplacedRecords) : public ::testing::TestWithParam<TReplaceCase> {
protected:
    void SetUp() override {
        Schema = CopyCustomerSchema(Dir);
        if (GetParam().EarlierFile) MakeEarlierStorage(Dir.File("customer.sqlite"), {10, 20, 30});
        Mine = OpenEngine(Schema);
        if (!GetParam().EarlierFile)
            for (int key : {10, 20, 30})
                AddCustomer(Mine, key, "original");
        Mine.Last();
        ASSERT_EQ(Mine.GetFieldValue("CustNo"), "30");
    }
    void OtherProgram() {
        for (auto step : GetParam().Steps) {
            step.insert(step.begin() + 1, Schema);
            RunHelper(step);
        }
    }
    TTempDir Dir;
    String Schema;
    IFileDataSetPtr Mine;
};

TEST_P(STORAGE_SUITE(ReplacedRecords), AreNeverTakenForTheRecordTheCursorRead) {
    OtherProgram();
    EXPECT_EQ(Mine.IsRecordChanged(), true);
    EXPECT_ENGINE_FAILS(Mine.Edit(), "another user deleted this record");
    EXPECT_ENGINE_FAILS(Mine.Delete(), "another user deleted this record");
    Mine.ProcessPending();
    EXPECT_EQ(Rows(Mine), GetParam().After);
}

TEST_P(STORAGE_SUITE(ReplacedRecords), TakeNoPostOfAnEditBegunBefore) {
    Mine.Edit();
    Mine.SetFieldValue("Company", "mine");
    OtherProgram();
    EXPECT_ENGINE_FAILS(Mine.Post(), "another user deleted this record");
    Mine.Cancel();
    Mine.ProcessPending();
    EXPECT_EQ(Rows(Mine), GetParam().After);
}

const TReplaceCase ReplaceCases[] = {
    TReplaceCase{
        "EmptyThenAppendTheSameKeys",
        false,
        {{"empty"}, {"append", "10", "theirs"}, {"append", "20", "theirs"}, {"append", "30", "theirs"}},
        {"10 theirs", "20 theirs", "30 theirs"}},
#if !ZARN_STORAGE_POSTGRES // a server table has no earlier version
    TReplaceCase{"DeleteThenAppendInAnEarlierVersionsFile",
                 true,
                 {{"delete", "30"}, {"append", "25", "theirs"}},
                 {"10 original", "20 original", "25 theirs"}},
#endif
    TReplaceCase{"DeleteThenAppend",
                 false,
                 {{"delete", "30"}, {"append", "25", "theirs"}},
                 {"10 original", "20 original", "25 theirs"}}};

INSTANTIATE_STORAGE_SUITE_P(Cases, ReplacedRecords, ::testing::ValuesIn(ReplaceCases),
                            [](const auto& Info) { return String(Info.param.Name); });

// The child posts and reports each key only after its Post returned; whatever it reported
// must be there after it is killed in the middle of its work.
TEST(STORAGE_SUITE(Crash), EveryRecordWhosePostReturnedSurvivesSigkill) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    { OpenEngine(schema); } // the storage exists before the child starts
    std::set<String> reported;
    {
        TChildProcess child({ZARN_HELPER, "post-loop", schema, "100000"});
        std::string key;
        while (reported.size() < 150 && child.ReadLine(key))
            reported.insert(key);
        child.Kill();
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(reported.size(), 150u);
    IFileDataSetPtr e = OpenEngine(schema);
    auto keys = KeysInView(e);
    std::set<String> stored(keys.begin(), keys.end());
    for (const auto& k : reported)
        EXPECT_TRUE(stored.count(k)) << "lost " << k;
    e.Close();

    TChildProcess check({ZARN_FDS, "check", schema});
    std::string out = check.ReadAll();
    EXPECT_EQ(check.Wait(), 0) << out;
    EXPECT_THAT(out, ::testing::HasSubstr("sound"));
}

// A read that begins after another program's change was acknowledged shows that change, however
// soon it follows the read before it: a jump back to the record under the cursor, and a jump to a
// record that the move before it read with its neighbours.
TEST(STORAGE_SUITE(FreshReads), AReadRightAfterAnotherProgramsChangeShowsIt) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr mine = OpenEngine(schema);
    for (int key : {10, 20, 30, 40})
        AddCustomer(mine, key, "first");
    IFileDataSetPtr other = OpenEngine(schema);
    auto change = [&](const char* Key, const String& Company) {
        GotoKey(other, Key);
        other.Edit();
        other.SetFieldValue("Company", Company);
        other.Post();
    };
    for (int round = 0; round < 3; ++round) {
        const String value = "round " + std::to_string(round);
        mine.GotoRecord(2);
        ASSERT_EQ(mine.GetFieldValue("CustNo"), "20");
        change("20", value);
        mine.GotoRecord(2);
        EXPECT_EQ(mine.GetFieldValue("Company"), value) << "the record under the cursor, read again";
        mine.First();
        change("30", value);
        mine.GotoRecord(3);
        EXPECT_EQ(mine.GetFieldValue("Company"), value) << "a record read with the move before";
        mine.StepNext();
        EXPECT_EQ(mine.GetFieldValue("CustNo"), "40");
    }
}
