// The view's ids and cursor against a plain vector of the same ids, step by step, with its rules
// checked after every step; the view read in slices from a table that changes meanwhile; and
// what it holds for a table in key order.
#include "View.h"
#include "EngineTestSupport.h"
#include "StorageFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace {

// Ids in key order as a table holds them: runs of rows stored in key order (Ordered), or rows
// posted in any order.
std::vector<int64_t> TableIds(std::mt19937_64& Random, size_t Count, bool Ordered) {
    std::vector<int64_t> ids(Count);
    std::iota(ids.begin(), ids.end(), int64_t(1));
    if (!Ordered) std::shuffle(ids.begin(), ids.end(), Random);
    return ids;
}

class ViewModel : public ::testing::TestWithParam<uint64_t> {};

// Each step changes or asks the view and the model alike; every answer must agree, and the view's
// rules must hold after it. Enough ids that chunks split and join.
TEST_P(ViewModel, AgreesWithAPlainVectorAfterEveryStep) {
    std::mt19937_64 random(GetParam());
    TView view;
    std::vector<int64_t> model;
    int64_t nextId = 1000000;
    auto pick = [&](size_t Below) { return std::uniform_int_distribution<size_t>(0, Below - 1)(random); };
    for (int step = 0; step < 2000; ++step) {
        const size_t op = pick(100);
        String what;
        if (op < 2) {
            model = TableIds(random, pick(2500), pick(2) == 0);
            view.Assign(model, 7);
            what = "assign " + std::to_string(model.size());
        } else if (op < 45) {
            // New rows next to their neighbour's id, as rows posted in key order are, or anywhere.
            const size_t at = pick(model.size() + 1);
            auto taken = [&](int64_t Id) { return std::find(model.begin(), model.end(), Id) != model.end(); };
            int64_t id = at > 0 && pick(2) == 0 ? model[at - 1] + 1 : ++nextId;
            while (taken(id))
                id = ++nextId;
            view.Insert(at, id);
            model.insert(model.begin() + static_cast<ptrdiff_t>(at), id);
            what = "insert " + std::to_string(id) + " at " + std::to_string(at);
        } else if (op < 85 && !model.empty()) {
            const size_t at = pick(model.size());
            view.Erase(at);
            model.erase(model.begin() + static_cast<ptrdiff_t>(at));
            what = "erase at " + std::to_string(at);
        } else if (op < 92 && !model.empty()) {
            const int64_t id = pick(4) == 0 ? ++nextId : model[pick(model.size())];
            auto in = std::find(model.begin(), model.end(), id);
            auto found = view.Find(id);
            ASSERT_EQ(found.has_value(), in != model.end()) << "find " << id;
            if (found) {
                ASSERT_EQ(*found, static_cast<size_t>(in - model.begin())) << "find " << id;
            }
            what = "find";
        } else if (!model.empty()) {
            const size_t at = pick(model.size());
            std::vector<int64_t> near, expected;
            view.Near(at, 3, at + 1, near);
            for (size_t i = at - std::min<size_t>(at, 3); i < std::min(model.size(), at + 4); ++i)
                if (i != at + 1) expected.push_back(model[i]);
            ASSERT_EQ(near, expected) << "near " << at;
            view.SetPos(at);
            what = "near and cursor at " + std::to_string(at);
        }
        if (model.empty())
            view.SetPos(0);
        else if (view.Pos() >= model.size())
            view.SetPos(model.size() - 1);
        ASSERT_EQ(view.CheckInvariants(), "") << "after step " << step << ": " << what;
        ASSERT_EQ(view.Size(), model.size()) << "after step " << step << ": " << what;
        if (!model.empty()) {
            const size_t at = pick(model.size());
            ASSERT_EQ(view.At(at), model[at]) << "after step " << step << ": " << what;
            ASSERT_EQ(view.Back(), model.back());
            ASSERT_EQ(view.Current(), model[view.Pos()]);
        }
    }
    // Every id in order, at the end.
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(view.At(i), model[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ViewModel, ::testing::Values(1, 2, 3, 4, 5));

// A view read in slices (as the engine reads it) from a table in key order, while this program
// places and removes records in the part read and another program moves rows anywhere, past the
// boundary too. The view holds the ids it read and placed, in order, never one twice (a row read
// and then moved past the boundary is not taken again), and its unread count follows the reads.
// The parameter: a seed, and whether the storage tells versions (else the mark is INT64_MAX and
// any row may have moved).
class ViewSlices : public ::testing::TestWithParam<std::tuple<uint64_t, bool>> {};

TEST_P(ViewSlices, HoldsWhatItReadAndPlacedNoneTwice) {
    std::mt19937_64 random(std::get<0>(GetParam()));
    auto pick = [&](size_t Below) { return std::uniform_int_distribution<size_t>(0, Below - 1)(random); };
    std::map<int64_t, std::pair<int64_t, int64_t>> table; // key -> row id, version
    std::unordered_map<int64_t, int64_t> keyOf;           // row id -> key
    int64_t version = 0, nextId = 0;
    for (size_t i = 0, n = pick(3000); i < n; ++i) {
        table[10 * static_cast<int64_t>(i)] = {++nextId, ++version};
        keyOf[nextId] = 10 * static_cast<int64_t>(i);
    }
    TView view;
    view.Start(std::get<1>(GetParam()) ? version : INT64_MAX);
    std::vector<int64_t> held;
    std::optional<size_t> unread;
    bool complete = false;
    auto after = [&]() {
        return view.Passed() ? table.upper_bound(std::stoll(view.Boundary())) : table.begin();
    };
    for (int step = 0; step < 1000; ++step) {
        const size_t op = pick(100);
        String what;
        if (op < 35) {
            const size_t limit = 1 + pick(300);
            TIdSlice slice;
            size_t seen = 0;
            for (auto at = after(); at != table.end() && seen < limit; ++at, ++seen) {
                slice.Ids.push_back(at->second.first);
                slice.Versions.push_back(at->second.second);
                slice.LastKey = std::to_string(at->first);
                slice.Passed = true;
            }
            slice.Ends = seen < limit;
            size_t fresh = 0;
            for (int64_t id : slice.Ids)
                if (std::find(held.begin(), held.end(), id) == held.end()) {
                    held.push_back(id);
                    ++fresh;
                }
            if (unread) *unread -= std::min(*unread, fresh);
            complete = complete || slice.Ends;
            view.Take(slice);
            what = "slice of " + std::to_string(limit);
        } else if (op < 55 && !held.empty()) {
            // A record posted just before a record held, as the engine places one.
            const size_t at = pick(held.size());
            const int64_t key = keyOf[held[at]] - 1;
            if (table.count(key) || (at > 0 && keyOf[held[at - 1]] >= key)) continue;
            table[key] = {++nextId, ++version};
            keyOf[nextId] = key;
            view.Insert(at, nextId);
            view.NoteOwnWrite(nextId, version);
            held.insert(held.begin() + static_cast<ptrdiff_t>(at), nextId);
            what = "post at " + std::to_string(at);
        } else if (op < 70 && !held.empty()) {
            const size_t at = pick(held.size());
            table.erase(keyOf[held[at]]);
            view.Erase(at);
            held.erase(held.begin() + static_cast<ptrdiff_t>(at));
            what = "delete at " + std::to_string(at);
        } else if (op < 85 && !table.empty()) {
            // Another program moves a row to a key not taken, often past every key.
            auto row = std::next(table.begin(), static_cast<ptrdiff_t>(pick(table.size())));
            const int64_t to = pick(2) == 0 ? table.rbegin()->first + 1 + static_cast<int64_t>(pick(50))
                                            : static_cast<int64_t>(pick(40000)) * 10 + 5;
            if (table.count(to)) continue;
            const int64_t id = row->second.first;
            table.erase(row);
            table[to] = {id, ++version};
            keyOf[id] = to;
            what = "another program moves row " + std::to_string(id);
        } else if (op < 90) {
            size_t count = 0;
            for (auto at = after(); at != table.end(); ++at)
                ++count;
            view.SetUnread(count);
            unread = complete ? std::optional<size_t>() : std::optional<size_t>(count);
            what = "count";
        } else if (!held.empty()) {
            view.SetPos(pick(held.size()));
            what = "cursor";
        }
        if (view.Pos() >= held.size()) view.SetPos(held.empty() ? 0 : held.size() - 1);
        ASSERT_EQ(view.CheckInvariants(), "") << "after step " << step << ": " << what;
        ASSERT_EQ(view.Size(), held.size()) << "after step " << step << ": " << what;
        ASSERT_EQ(view.Complete(), complete) << "after step " << step << ": " << what;
        ASSERT_EQ(view.Unread(), complete ? std::optional<size_t>(0) : unread)
            << "after step " << step << ": " << what;
        if (!held.empty()) {
            const size_t at = pick(held.size());
            ASSERT_EQ(view.At(at), held[at]) << "after step " << step << ": " << what;
        }
    }
    for (size_t i = 0; i < held.size(); ++i)
        ASSERT_EQ(view.At(i), held[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ViewSlices,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(true, false)));

// A table whose rows were stored in key order, and the same after many records posted and
// deleted among them: the view holds well under two bytes a record.
TEST(View, HoldsLittleForATableInKeyOrder) {
    std::mt19937_64 random(11);
    TView view;
    const size_t count = 200000;
    view.Assign(TableIds(random, count, true), 0);
    EXPECT_LT(view.HeldBytes(), count / 10);
    int64_t next = static_cast<int64_t>(count);
    for (int i = 0; i < 5000; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, view.Size() - 1)(random);
        if (i % 3 == 2)
            view.Erase(at);
        else
            view.Insert(at, ++next);
    }
    EXPECT_EQ(view.CheckInvariants(), "");
    EXPECT_LT(view.HeldBytes(), 2 * view.Size());
}

// An empty view, and one emptied record by record, hold no chunk and answer as empty.
TEST(View, EmptiedRecordByRecordIsEmptyAgain) {
    TView view;
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(view.Current(), 0);
    for (int64_t id = 1; id <= 2500; ++id)
        view.Insert(view.Size(), id);
    for (int step = 0; !view.Empty(); ++step) {
        view.Erase(view.Size() / 2);
        view.SetPos(view.Empty() ? 0 : std::min(view.Pos(), view.Size() - 1));
        if (step % 10 == 0 || view.Size() < 20) {
            ASSERT_EQ(view.CheckInvariants(), "") << view.Size();
        }
    }
    EXPECT_EQ(view.Current(), 0);
    EXPECT_FALSE(view.Find(1));
}

// A view of a stored table found by key: this program posts and deletes records among the others
// (before the first rows of chunks too) and another program moves rows to other keys. Each row
// that holds its place is found where it stands by its key, one another program wrote is left
// to the search (the view's rules hold, the chunks' keys among them, checked against the file).
class ViewKeys : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ViewKeys, FindsEachRowHoldingItsPlaceByItsKey) {
    std::mt19937_64 random(GetParam());
    auto pick = [&](int64_t From, int64_t To) {
        return std::uniform_int_distribution<int64_t>(From, To)(random);
    };
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    auto storage = OpenStorage(LoadSchema(schema), TStorageMode::Use);
    auto other = OpenStorage(LoadSchema(schema), TStorageMode::Use);
    StoreCustomers(*storage, 40000); // keys 10 to 40000: 4,000 records, several chunks
    TView view;
    std::vector<int64_t> ids;
    storage->ReadRowIds(ids);
    view.Assign(ids, storage->MarkRead());
    // The view's rows in order, each with the key it was placed by, and the rows written elsewhere.
    std::vector<std::pair<int64_t, int64_t>> model; // row id, key
    for (int64_t id : ids)
        model.emplace_back(id, storage->KeyOf(id)->Key.Int);
    std::set<int64_t> astray, keys;
    for (const auto& [id, key] : model)
        keys.insert(key);
    auto values = [](int64_t Key) {
        std::vector<String> v(13);
        v[0] = std::to_string(Key);
        return v;
    };
    auto freeKey = [&] {
        int64_t key = pick(1, 41000);
        while (keys.count(key))
            key = pick(1, 41000);
        return key;
    };
    for (int step = 0; step < 400; ++step) {
        const int64_t op = pick(0, 99);
        String what;
        if (op < 30) {
            // A post, often just before the first row of a chunk.
            int64_t key = freeKey();
            if (op < 10 && !model.empty()) {
                const size_t at = static_cast<size_t>(pick(0, 5)) * TView::MaxChunk * 3 / 4;
                if (at < model.size() && !keys.count(model[at].second - 1)) key = model[at].second - 1;
            }
            const int64_t id = storage->Insert(values(key));
            const auto at = std::lower_bound(model.begin(), model.end(), key,
                                             [](const auto& Row, int64_t Key) { return Row.second < Key; });
            const size_t pos = static_cast<size_t>(at - model.begin());
            view.Insert(pos, id);
            view.NoteOwnWrite(id, storage->KeyOf(id)->Version);
            model.insert(at, {id, key});
            keys.insert(key);
            what = "post " + std::to_string(key);
        } else if (op < 55 && !model.empty()) {
            // A delete, often of a chunk's first row.
            size_t pos = static_cast<size_t>(pick(0, static_cast<int64_t>(model.size()) - 1));
            if (op < 40)
                pos = std::min(model.size() - 1, pos / (TView::MaxChunk * 3 / 4) * (TView::MaxChunk * 3 / 4));
            const int64_t id = model[pos].first;
            TStoredRecord record;
            if (storage->Load(id, record)) {
                ASSERT_EQ(storage->Delete(storage->StampOf(record)), TRowState::AsRead);
            }
            view.Erase(pos);
            keys.erase(model[pos].second);
            model.erase(model.begin() + static_cast<ptrdiff_t>(pos));
            what = "delete at " + std::to_string(pos);
        } else if (op < 65 && !model.empty()) {
            // Another program moves a row: the view keeps it where it was.
            const size_t pos = static_cast<size_t>(pick(0, static_cast<int64_t>(model.size()) - 1));
            TStoredRecord record;
            if (astray.count(model[pos].first) || !other->Load(model[pos].first, record)) continue;
            const int64_t to = freeKey();
            ASSERT_EQ(other->Update(other->StampOf(record), values(to)), TRowState::AsRead);
            keys.insert(to);
            astray.insert(model[pos].first);
            what = "another program moves row " + std::to_string(model[pos].first);
        } else if (!model.empty()) {
            for (int i = 0; i < 20; ++i) {
                const size_t pos = static_cast<size_t>(pick(0, static_cast<int64_t>(model.size()) - 1));
                const auto [id, key] = model[pos];
                if (astray.count(id)) continue;
                const TKey k = storage->KeyFromValue(std::to_string(key));
                ASSERT_EQ(view.FindByKey(id, k, storage.get()), std::optional<size_t>(pos)) << "row " << id;
                // Without reads, by the keys learned or by every chunk.
                ASSERT_EQ(view.FindByKey(id, k, nullptr), std::optional<size_t>(pos)) << "row " << id;
            }
            // A row the view does not hold.
            const int64_t key = freeKey();
            const int64_t id = other->Insert(values(key));
            keys.insert(key);
            EXPECT_EQ(view.FindByKey(id, storage->KeyFromValue(std::to_string(key)), storage.get()),
                      std::nullopt);
            what = "find";
        }
        ASSERT_EQ(view.CheckInvariants(), "") << "after step " << step << ": " << what;
        ASSERT_EQ(view.CheckKeys(*storage), "") << "after step " << step << ": " << what;
        ASSERT_EQ(view.Size(), model.size()) << "after step " << step << ": " << what;
    }
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(view.At(i), model[i].first) << i;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ViewKeys, ::testing::Values(1, 2, 3));

} // namespace
