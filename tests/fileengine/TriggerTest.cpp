#include "EngineTestSupport.h"

using M = TTriggerMoment;

class Triggers : public ::testing::Test {
protected:
    void SetUp() override {
        Engine = OpenEngine(CopyCustomerSchema(Dir));
        AddCustomer(Engine, 1, "first");
        Engine.SetAccessUser("Designer");
        Engine.AttachDataSet(&DataSet);
    }
    std::vector<M> Moments() {
        std::vector<M> r;
        for (const auto& c : DataSet.Calls)
            r.push_back(c.Moment);
        DataSet.Calls.clear();
        return r;
    }
    TTempDir Dir;
    IFileDataSetPtr Engine;
    TRecordingTriggers DataSet;
};

TEST_F(Triggers, RunAroundEachOperationWithTheAccessUser) {
    Engine.Append();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforeInsert, M::AfterInsert}));
    Engine.SetFieldValue("CustNo", 2);
    Engine.Post();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforePost, M::AfterPost}));
    Engine.Edit();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforeEdit, M::AfterEdit}));
    Engine.Post();
    EXPECT_EQ(DataSet.Calls.at(0).User, "Designer");
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforePost, M::AfterPost}));
    Engine.Delete();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforeDelete, M::AfterDelete}));
    Engine.Cancel();
    Engine.Next();
    EXPECT_TRUE(Moments().empty());
}

// The demo's after-post trigger shows the record count: the new record is stored by then.
TEST_F(Triggers, AfterPostSeesTheStoredRecordCounted) {
    int64_t seen = -1;
    DataSet.OnRun = [&](M Moment) {
        if (Moment == M::AfterPost) seen = Engine.RecordCount().AsInteger();
    };
    AddCustomer(Engine, 2);
    EXPECT_EQ(seen, 2);
}

struct TAbortCase {
    M Moment;
    std::function<void(IFileDataSetPtr&)> Act;
    const char* StateAfter;
};
inline void PrintTo(const TAbortCase& C, std::ostream* Out) {
    *Out << "moment " << static_cast<int>(C.Moment);
}

class AbortingTriggers : public Triggers, public ::testing::WithParamInterface<TAbortCase> {};

TEST_P(AbortingTriggers, StopTheOperationWithoutAnError) {
    if (GetParam().Moment == M::BeforePost) {
        Engine.Append();
        Engine.SetFieldValue("CustNo", 2);
    }
    DataSet.AbortAt = GetParam().Moment;
    GetParam().Act(Engine);
    EXPECT_EQ(Engine.State(), GetParam().StateAfter);
    EXPECT_EQ(Engine.RecordCount(), 1);
    EXPECT_EQ(Engine.GetFieldValue("Company"), "first");
    auto moments = Moments();
    EXPECT_EQ(moments.back(), GetParam().Moment) << "nothing runs after the aborting trigger";
}

INSTANTIATE_TEST_SUITE_P(Cases, AbortingTriggers,
                         ::testing::Values(TAbortCase{M::BeforeInsert, [](auto& e) { e.Append(); }, "Browse"},
                                           TAbortCase{M::BeforeEdit, [](auto& e) { e.Edit(); }, "Browse"},
                                           TAbortCase{M::BeforeDelete, [](auto& e) { e.Delete(); }, "Browse"},
                                           TAbortCase{M::BeforePost, [](auto& e) { e.Post(); }, "Insert"}));

TEST_F(Triggers, DetachingStopsThem) {
    Engine.AttachDataSet(nullptr);
    Engine.Append();
    Engine.Cancel();
    EXPECT_TRUE(DataSet.Calls.empty());
}
