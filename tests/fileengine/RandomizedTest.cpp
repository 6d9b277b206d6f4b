// The engine's cursor, posts, deletes, key look-ups, filter and another program's writes in a
// seeded random order, against a model of the table: after every step the engine's and its
// view's rules hold, and the count, the record number and the record under the cursor are the
// model's. The table starts with more records than a chunk of the view holds, so that posts and
// deletes split and join chunks; the view is read in slices of a few ids, or of more than the
// table, so that its unread part matters, or there is none.
#include "EngineTestSupport.h"
#include "IFileDataSetLocate.h"
#include "StorageFactory.h"

#include <chrono>
#include <map>
#include <random>
#include <tuple>

namespace {

// A seed, and the row ids the view reads at once.
class STORAGE_SUITE(RandomizedEngine) : public ::testing::TestWithParam<std::tuple<uint64_t, size_t>> {};

// Keys whose text begins with "1" pass the filter.
const char* const FilterLine = "f,CustNo,1,1,=,1,";
bool Passes(int64_t Key) {
    return std::to_string(Key)[0] == '1';
}

TEST_P(STORAGE_SUITE(RandomizedEngine), AgreesWithAModelAfterEveryStep) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    std::map<int64_t, String> model; // key -> company
    {
        auto storage = OpenStorage(LoadSchema(schema), TStorageMode::Use);
        for (const auto& [key, company] : StoreCustomers(*storage, 25000))
            model[key] = company;
    }
    IFileDataSetPtr e = OpenEngineReadingSlices(schema, std::get<1>(GetParam()));
    auto other = OpenStorage(LoadSchema(schema), TStorageMode::Use);
    auto* engine = static_cast<TFileDataSet*>(e.Get());
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    e.AddFilterCommand(FilterLine);
    bool filtered = false;
    std::mt19937_64 random(std::get<0>(GetParam()));
    auto pick = [&](int64_t From, int64_t To) {
        return std::uniform_int_distribution<int64_t>(From, To)(random);
    };
    auto shown = [&] {
        std::vector<int64_t> keys;
        for (const auto& [key, company] : model)
            if (!filtered || Passes(key)) keys.push_back(key);
        return keys;
    };
    for (int step = 0; step < 300; ++step) {
        const std::vector<int64_t> before = shown();
        const int64_t op = pick(0, 114);
        String what;
        if (op < 30) {
            // A new record anywhere among the others; a key in use is refused.
            const int64_t key = pick(1, 26000);
            what = "post " + std::to_string(key);
            e.Append();
            e.SetFieldValue("CustNo", Variant(key));
            e.SetFieldValue("Company", "n" + std::to_string(step));
            if (model.count(key)) {
                EXPECT_ENGINE_FAILS(e.Post(), "already used");
                e.Cancel();
            } else {
                e.Post();
                model[key] = "n" + std::to_string(step);
                if (!filtered || Passes(key)) {
                    EXPECT_EQ(e.GetFieldValue("CustNo").AsInteger(), key) << what;
                }
            }
        } else if (op < 55 && !before.empty()) {
            const int64_t n = pick(1, static_cast<int64_t>(before.size()));
            what = "delete record " + std::to_string(n);
            e.GotoRecord(Variant(n));
            e.Delete();
            model.erase(before[static_cast<size_t>(n - 1)]);
            const int64_t count = static_cast<int64_t>(before.size()) - 1;
            EXPECT_EQ(e.RecNo().AsInteger(), count == 0 ? 0 : std::min(n, count)) << what;
        } else if (op < 65 && !before.empty()) {
            // A key changed: the record moves to its new place.
            const int64_t n = pick(1, static_cast<int64_t>(before.size()));
            const int64_t key = pick(1, 26000);
            if (model.count(key)) continue;
            what = "key of record " + std::to_string(n) + " to " + std::to_string(key);
            e.GotoRecord(Variant(n));
            e.Edit();
            e.SetFieldValue("CustNo", Variant(key));
            e.Post();
            const int64_t old = before[static_cast<size_t>(n - 1)];
            model[key] = model[old];
            model.erase(old);
        } else if (op < 80 && !before.empty()) {
            const int64_t key = pick(1, 26000);
            what = "locate " + std::to_string(key);
            auto at = std::lower_bound(before.begin(), before.end(), key);
            EXPECT_EQ(locate.LocateKey(Variant(key)), at != before.end() && *at == key) << what;
            EXPECT_EQ(e.GetFieldValue("CustNo").AsInteger(), at != before.end() ? *at : before.back())
                << what;
        } else if (op < 90 && !before.empty()) {
            const int64_t n = pick(1, static_cast<int64_t>(before.size()));
            what = "record " + std::to_string(n) + " and the next";
            e.GotoRecordNotify(Variant(n));
            e.Next();
        } else if (op < 95 && !before.empty()) {
            // A grid's page from record n on, and back: silent steps over the slices read.
            const int64_t n = pick(1, static_cast<int64_t>(before.size()));
            what = "page from record " + std::to_string(n);
            e.GotoRecord(Variant(n));
            size_t at = static_cast<size_t>(n - 1);
            for (int row = 0; row < 24; ++row) {
                ASSERT_EQ(e.GetFieldValue("CustNo").AsInteger(), before[at]) << what << ", row " << row;
                if (row < 16) {
                    e.StepNext();
                    at = std::min(at + 1, before.size() - 1);
                } else {
                    e.StepPrior();
                    at = at > 0 ? at - 1 : 0;
                }
            }
        } else if (op >= 110 && !before.empty()) {
            // A grid's page read from record n: ten rows, each followed by a silent step, the
            // last step's record not asked for; whatever comes next finds the cursor there.
            const int64_t n = pick(1, static_cast<int64_t>(before.size()));
            what = "page read ending past its last row from record " + std::to_string(n);
            e.GotoRecord(Variant(n));
            size_t at = static_cast<size_t>(n - 1);
            for (int row = 0; row < 10; ++row) {
                ASSERT_EQ(e.GetFieldValue("CustNo").AsInteger(), before[at]) << what << ", row " << row;
                e.StepNext();
                at = std::min(at + 1, before.size() - 1);
            }
        } else if (op < 97) {
            filtered = !filtered;
            what = filtered ? "filter on" : "filter off";
            e.SetFiltered(filtered);
        } else if (op < 100) {
            what = "last";
            e.Last();
        } else {
            // Another program posts, deletes or moves a record; the engine takes it in, its cursor
            // staying on its record while that is in the view.
            const int64_t cursorKey = before.empty() ? 0 : e.GetFieldValue("CustNo").AsInteger();
            const int64_t key = pick(1, 26000);
            std::vector<String> values(13);
            values[0] = std::to_string(key);
            values[1] = "o" + std::to_string(step);
            int64_t row = 0;
            auto stamp = [&](int64_t Key) {
                row = other->FindKey(std::to_string(Key));
                TStoredRecord r;
                other->Load(row, r);
                return other->StampOf(r);
            };
            if (!model.count(key)) {
                what = "another program posts " + std::to_string(key);
                other->Insert(values);
                model[key] = values[1];
            } else if (pick(0, 1) == 0) {
                what = "another program deletes " + std::to_string(key);
                ASSERT_EQ(other->Delete(stamp(key)), TRowState::AsRead);
                model.erase(key);
            } else {
                const int64_t to = pick(1, 26000);
                if (model.count(to)) continue;
                what = "another program moves " + std::to_string(key) + " to " + std::to_string(to);
                values[0] = std::to_string(to);
                values[1] = model[key];
                ASSERT_EQ(other->Update(stamp(key), values), TRowState::AsRead);
                model[to] = model[key];
                model.erase(key);
            }
            ASSERT_TRUE(engine->WaitForPending(std::chrono::seconds(10))) << what;
            e.ProcessPending();
            if (cursorKey != 0 && model.count(cursorKey) && (!filtered || Passes(cursorKey))) {
                EXPECT_EQ(e.GetFieldValue("CustNo").AsInteger(), cursorKey) << what;
            }
        }
        ASSERT_EQ(engine->CheckInvariants(), "") << "after step " << step << ": " << what;
        const std::vector<int64_t> keys = shown();
        ASSERT_EQ(e.RecordCount().AsInteger(), static_cast<int64_t>(keys.size())) << "after " << what;
        const int64_t recNo = e.RecNo().AsInteger();
        if (keys.empty()) continue;
        ASSERT_GE(recNo, 1) << "after " << what;
        ASSERT_LE(recNo, static_cast<int64_t>(keys.size())) << "after " << what;
        ASSERT_EQ(e.Bof().AsBoolean(), recNo == 1) << "after " << what;
        ASSERT_EQ(e.Eof().AsBoolean(), recNo == static_cast<int64_t>(keys.size())) << "after " << what;
        const int64_t key = keys[static_cast<size_t>(recNo - 1)];
        ASSERT_EQ(e.GetFieldValue("CustNo").AsInteger(), key) << "after step " << step << ": " << what;
        ASSERT_EQ(e.GetFieldValue("Company").AsString(), model[key]) << "after " << what;
    }
    // The whole view in order, at the end.
    const std::vector<int64_t> keys = shown();
    for (size_t i = 0; i < keys.size(); i += 97) {
        e.GotoRecord(Variant(static_cast<int64_t>(i + 1)));
        ASSERT_EQ(e.GetFieldValue("CustNo").AsInteger(), keys[i]) << i;
    }
}

INSTANTIATE_STORAGE_SUITE_P(Seeds, RandomizedEngine,
                            ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(7, 1 << 20)));

} // namespace
