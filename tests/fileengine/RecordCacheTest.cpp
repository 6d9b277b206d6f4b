// The record cache over a real storage: what it hands out is what a load of the same row reads,
// on walks longer than one read brings and in views that leave rows out; an action that begins
// after another connection's change, and a read after the engine's own write or view read, show
// the change; records kept from another answer are handed out within their action only.
#include "RecordCache.h"
#include "EngineTestSupport.h"
#include "SqliteStorage.h"
#include "StorageFactory.h"

namespace {

// Sixty records, keys 10, 20, ... 600, stored in key order: row ids 1 to 60.
class STORAGE_SUITE(RecordCache) : public ::testing::Test {
protected:
    void SetUp() override {
        FSchema = CopyCustomerSchema(FDir);
        FStorage = OpenStorage(LoadSchema(FSchema), TStorageMode::Use);
        StoreCustomers(*FStorage, 600);
        FStorage->ReadRowIds(FRows);
        ASSERT_EQ(FRows.size(), 60u);
    }
    TStoredRecord Loaded(int64_t RowId) {
        TStoredRecord r;
        FStorage->Load(RowId, r);
        return r;
    }
    // Another connection's change of the record of Key, committed.
    void ChangeElsewhere(int64_t Key, const String& Company) {
        auto other = OpenStorage(LoadSchema(FSchema), TStorageMode::Use);
        const int64_t row = FRows[static_cast<size_t>(Key / 10 - 1)];
        TStoredRecord r;
        ASSERT_TRUE(other->Load(row, r));
        std::vector<String> values = r.Values;
        values[1] = Company;
        ASSERT_EQ(other->Update(other->StampOf(r), values), TRowState::AsRead);
    }
    int64_t Row(int64_t Key) const { return FRows[static_cast<size_t>(Key / 10 - 1)]; }
    // The rows of Count keys from Key on, as a page of a view of every row holds them.
    std::vector<int64_t> Rows(int64_t Key, size_t Count) const {
        const auto first = FRows.begin() + (Key / 10 - 1);
        return std::vector<int64_t>(first, first + static_cast<std::ptrdiff_t>(std::min(
                                                       Count, static_cast<size_t>(FRows.end() - first))));
    }

    TTempDir FDir;
    String FSchema;
    std::unique_ptr<TStorage> FStorage;
    std::vector<int64_t> FRows;
    TRecordCache FCache;
};

struct TWalkCase {
    const char* Name;
    size_t From;   // the place in the view the walk jumps to
    size_t Steps;  // how many steps follow
    bool Backward; // the steps' direction
    size_t Every;  // the view holds every Every-th row
    bool Around;   // the walk begins with a read around the row, not a jump
    int64_t Gone;  // the key of a row the view still holds that is deleted first (0: none)
};

} // namespace

// Each step hands out the record a load of its row reads, whole, however many reads of the
// walk it takes and whichever rows the view leaves out.
TEST_F(STORAGE_SUITE(RecordCache), HandsOutWhatALoadReadsOnEveryWalk) {
    const TWalkCase cases[] = {
        {"a page forward", 0, 10, false, 1, false, 0},
        {"past several reads forward", 3, 50, false, 1, false, 0},
        {"to the end of the table", 40, 19, false, 1, false, 0},
        {"backward past several reads", 59, 59, true, 1, false, 0},
        {"forward in a view of every third row", 0, 19, false, 3, false, 0},
        {"from a read around a row, forward in a view of every second row", 5, 20, false, 2, true, 0},
        {"from a read around a row, backward in a view of every seventh row", 8, 8, true, 7, true, 0},
        {"over a row gone since the view was read", 10, 12, false, 1, false, 150},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<int64_t> view;
        for (size_t i = 0; i < FRows.size(); i += c.Every)
            view.push_back(FRows[i]);
        ASSERT_LT(c.From, view.size());
        if (c.Gone) {
            ASSERT_EQ(FStorage->Delete(FStorage->StampOf(Loaded(Row(c.Gone)))), TRowState::AsRead);
        }
        FCache.BeginAction();
        TStoredRecord current;
        if (c.Around) {
            EXPECT_TRUE(FCache.Around(*FStorage, view[c.From], &view, current));
        } else {
            // A page of the view from there: where it holds every row, consecutive row ids.
            const auto first = view.begin() + static_cast<std::ptrdiff_t>(c.From);
            const std::vector<int64_t> page(
                first, first + static_cast<std::ptrdiff_t>(std::min<size_t>(11, view.size() - c.From)));
            EXPECT_TRUE(FCache.Jump(*FStorage, page, current));
        }
        size_t at = c.From;
        for (size_t step = 0;; ++step) {
            const TStoredRecord want = Loaded(view[at]);
            ASSERT_EQ(current.RowId, want.RowId) << "step " << step;
            EXPECT_EQ(current.Version, want.Version) << "step " << step;
            EXPECT_EQ(current.Values, want.Values) << "step " << step;
            EXPECT_EQ(FCache.CheckInvariants(), "") << "step " << step;
            if (step == c.Steps) break;
            ASSERT_TRUE(c.Backward ? at > 0 : at + 1 < view.size());
            at = c.Backward ? at - 1 : at + 1;
            FCache.BeginAction();
            FCache.Step(*FStorage, current, view[at], c.Backward, current);
        }
    }
}

// A jump in a later action, and a step after Forget, read the table afresh: another
// connection's change committed before shows.
TEST_F(STORAGE_SUITE(RecordCache), ReadsAfreshWhereAnEarlierReadCouldBeStale) {
    TStoredRecord current;
    FCache.BeginAction();
    ASSERT_TRUE(FCache.Jump(*FStorage, Rows(100, 11), current));
    ChangeElsewhere(100, "jumped to again");
    ChangeElsewhere(110, "stepped to after forgetting");
    FCache.BeginAction();
    ASSERT_TRUE(FCache.Jump(*FStorage, Rows(100, 11), current));
    EXPECT_EQ(current.Values[1], "jumped to again");
    FCache.Forget();
    FCache.Step(*FStorage, current, Row(110), false, current);
    EXPECT_EQ(current.Values[1], "stepped to after forgetting");
    EXPECT_EQ(FCache.CheckInvariants(), "");
}

// Records kept from another answer are handed out by the action that read them, never by a
// later one's jump.
TEST_F(STORAGE_SUITE(RecordCache), KeptRecordsServeOnlyTheirOwnAction) {
    FCache.BeginAction();
    TRecordList kept;
    TStoredRecord& r = kept.Add();
    r = Loaded(Row(200));
    r.Values[1] = "as the write read it";
    FCache.Keep(kept);
    TStoredRecord current;
    ASSERT_TRUE(FCache.Around(*FStorage, Row(200), nullptr, current));
    EXPECT_EQ(current.Values[1], "as the write read it") << "the same action takes it from the window";
    EXPECT_TRUE(FCache.Jump(*FStorage, Rows(200, 11), current));
    EXPECT_EQ(current.Values[1], "as the write read it");
    FCache.BeginAction();
    ASSERT_TRUE(FCache.Jump(*FStorage, Rows(200, 11), current));
    EXPECT_EQ(current.Values[1], "c200") << "a later action's jump reads the stored record";
    EXPECT_EQ(FCache.CheckInvariants(), "");
}

// A row that is gone reads as missing from a jump and from a read around it, as a load reads it.
TEST_F(STORAGE_SUITE(RecordCache), AGoneRowReadsAsMissing) {
    TStoredRecord r = Loaded(Row(300));
    ASSERT_EQ(FStorage->Delete(FStorage->StampOf(r)), TRowState::AsRead);
    for (bool around : {false, true}) {
        SCOPED_TRACE(around ? "around" : "jump");
        FCache.BeginAction();
        TStoredRecord current;
        EXPECT_FALSE(around ? FCache.Around(*FStorage, Row(300), nullptr, current)
                            : FCache.Jump(*FStorage, Rows(300, 11), current));
        EXPECT_EQ(current.RowId, Row(300));
        EXPECT_EQ(current.Version, 0);
        EXPECT_EQ(current.Values, std::vector<String>(13));
    }
}

// A jump reads the page it is given and no more; the steps over it are handed out from what it
// read, and the step past its last row reads nothing until it is taken by a read of its own.
TEST_F(STORAGE_SUITE(RecordCache), AJumpReadsItsPageAndTheStepPastItWaits) {
    int64_t rowsRead = 0;
    auto* file = dynamic_cast<TSqliteStorage*>(FStorage.get());
    if (file)
        sqlite3_trace_v2(
            file->Handle(), SQLITE_TRACE_ROW,
            [](unsigned, void* Count, void*, void*) {
                ++*static_cast<int64_t*>(Count);
                return 0;
            },
            &rowsRead);
    for (const bool gap : {false, true}) {
        SCOPED_TRACE(gap ? "a row gone in the middle of the page" : "consecutive row ids");
        // The view of every row in key order, from key 210 on.
        if (gap) {
            ASSERT_EQ(FStorage->Delete(FStorage->StampOf(Loaded(Row(250)))), TRowState::AsRead);
        }
        std::vector<int64_t> view;
        for (size_t i = 20; i < FRows.size(); ++i)
            if (!gap || FRows[i] != Row(250)) view.push_back(FRows[i]);
        const std::vector<int64_t> page(view.begin(), view.begin() + 10);
        rowsRead = 0;
        FCache.BeginAction();
        std::vector<TStoredRecord> handed(1);
        ASSERT_TRUE(FCache.Jump(*FStorage, page, handed[0]));
        for (size_t at = 1; at < page.size(); ++at) {
            handed.push_back(handed.back());
            ASSERT_TRUE(FCache.StepHeld(handed.back(), page[at], false, handed.back())) << "row " << at;
        }
        TStoredRecord current = handed.back();
        EXPECT_FALSE(FCache.StepHeld(current, view[10], false, current));
        if (file) {
            EXPECT_EQ(rowsRead, 10) << "the page's rows, each once";
        }
        for (size_t at = 0; at < page.size(); ++at) {
            EXPECT_EQ(handed[at].RowId, page[at]) << "row " << at;
            EXPECT_EQ(handed[at].Values, Loaded(page[at]).Values) << "row " << at;
        }
        EXPECT_EQ(current.RowId, page.back()) << "a step held back leaves the record it stepped from";
        EXPECT_EQ(current.Values, handed.back().Values);
        FCache.Step(*FStorage, current, view[10], false, current);
        EXPECT_EQ(current.RowId, view[10]);
        EXPECT_EQ(current.Values, Loaded(view[10]).Values);
        EXPECT_EQ(FCache.CheckInvariants(), "");
    }
    if (file) sqlite3_trace_v2(file->Handle(), 0, nullptr, nullptr);
}
