// The view's ids and cursor against a plain vector of the same ids, step by step, with its rules
// checked after every step; and what it holds for a table in key order.
#include "View.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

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

} // namespace
