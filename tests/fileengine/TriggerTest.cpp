/*
 * Runs the file engine with a recording data set attached and checks which triggers each operation
 * calls, and what is left when a trigger aborts or throws. The fixture opens a copy of the
 * customer schema, adds one record and only then attaches the recorder, so a test begins with an
 * empty log. A test acts on the engine and reads the log back, mostly through a helper that also
 * empties it. The parameterised suites inherit the fixture, so their expected counts start from
 * that one record.
 */
#include "EngineTestSupport.h"

using M = TTriggerMoment;

class STORAGE_SUITE(Triggers) : public ::testing::Test {
protected:
    void SetUp() override {
        Engine = OpenEngine(CopyCustomerSchema(Dir));
        AddCustomer(Engine, 1, "first");
        Engine.SetAccessUser("Designer");
        // Attached last, so the triggers for the record added above are not in the log.
        Engine.AttachDataSet(&DataSet);
    }
    // Empties the log as it copies it, so each comparison covers the calls made since the previous
    // one. Whatever else a test wants from DataSet.Calls must be read before this runs.
    std::vector<M> Moments() {
        std::vector<M> r;
        for (const auto& c : DataSet.Calls)
            r.push_back(c.Moment);
        DataSet.Calls.clear();
        return r;
    }
    // Declared before Engine and so destroyed after it: the engine's files lie in this directory.
    TTempDir Dir;
    IFileDataSetPtr Engine;
    TRecordingTriggers DataSet;
};

TEST_F(STORAGE_SUITE(Triggers), RunAroundEachOperationWithTheAccessUser) {
    Engine.Append();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforeInsert, M::AfterInsert}));
    Engine.SetFieldValue("CustNo", 2);
    Engine.Post();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforePost, M::AfterPost}));
    Engine.Edit();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforeEdit, M::AfterEdit}));
    Engine.Post();
    // The user is read first because Moments() on the next line clears the calls.
    EXPECT_EQ(DataSet.Calls.at(0).User, "Designer");
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforePost, M::AfterPost}));
    Engine.Delete();
    EXPECT_EQ(Moments(), (std::vector<M>{M::BeforeDelete, M::AfterDelete}));
    // Neither a Cancel with nothing pending nor a move to another record may run a trigger.
    Engine.Cancel();
    Engine.Next();
    EXPECT_TRUE(Moments().empty());
}

// The demo's after-post trigger shows the record count: the new record is stored by then.
TEST_F(STORAGE_SUITE(Triggers), AfterPostSeesTheStoredRecordCounted) {
    // No count can be -1, so a trigger that never ran is told apart from one that saw a wrong
    // count.
    int64_t seen = -1;
    DataSet.OnRun = [&](M Moment) {
        if (Moment == M::AfterPost) seen = Engine.RecordCount().AsInteger();
    };
    // With the record from SetUp this makes 2; a count of 1 would mean the trigger ran before the
    // record was stored.
    AddCustomer(Engine, 2);
    EXPECT_EQ(seen, 2);
}

struct TAbortCase {
    M Moment;
    std::function<void(IFileDataSetPtr&)> Act;
    const char* StateAfter;
};
// GoogleTest finds this overload by argument type and uses it to describe the case; without it the
// parameter would be printed as raw bytes.
inline void PrintTo(const TAbortCase& C, std::ostream* Out) {
    *Out << "moment " << static_cast<int>(C.Moment);
}

class STORAGE_SUITE(AbortingTriggers)
    : public STORAGE_SUITE(Triggers), public ::testing::WithParamInterface<TAbortCase> {};

TEST_P(STORAGE_SUITE(AbortingTriggers), StopTheOperationWithoutAnError) {
    // A post needs a pending record. It is prepared before AbortAt is set, and its insert triggers
    // stay in the log, so the check at the end compares just the last moment.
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

// Aborting before an insert, edit or delete leaves the engine in Browse. Aborting before a post
// leaves it in Insert, with the new record still pending and not counted.
INSTANTIATE_STORAGE_SUITE_P(
    Cases, AbortingTriggers,
    ::testing::Values(TAbortCase{M::BeforeInsert, [](auto& e) { e.Append(); }, "Browse"},
                      TAbortCase{M::BeforeEdit, [](auto& e) { e.Edit(); }, "Browse"},
                      TAbortCase{M::BeforeDelete, [](auto& e) { e.Delete(); }, "Browse"},
                      TAbortCase{M::BeforePost, [](auto& e) { e.Post(); }, "Insert"}));

TEST_F(STORAGE_SUITE(Triggers), DetachingStopsThem) {
    Engine.AttachDataSet(nullptr);
    Engine.Append();
    Engine.Cancel();
    EXPECT_TRUE(DataSet.Calls.empty());
}

struct TAfterStoringCase {
    // Serves as the printed form and as the test's name, so it must be unique and made of letters
    // and digits.
    const char* Name;
    M Moment; // the trigger that fails
    std::function<void(IFileDataSetPtr&)> Act;
    const char* Said;
    int64_t CountAfter;
};
inline void PrintTo(const TAfterStoringCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(FailingAfterStoring)
    : public STORAGE_SUITE(Triggers), public ::testing::WithParamInterface<TAfterStoringCase> {};

// A trigger that fails once the change is stored does not make it look refused: the message
// says it is stored, the state is Browse, and a second Post has nothing left to store.
TEST_P(STORAGE_SUITE(FailingAfterStoring), SaysTheChangeIsStored) {
    // Throws at the chosen moment alone. In the Post case BeforeInsert, AfterInsert and BeforePost
    // pass, and AfterPost fails when the record is already stored.
    DataSet.OnRun = [&](M Moment) {
        if (Moment == GetParam().Moment) throw Exception("the count could not be shown");
    };
    EXPECT_ENGINE_FAILS(GetParam().Act(Engine), GetParam().Said, "the count could not be shown");
    EXPECT_EQ(Engine.State(), "Browse");
    EXPECT_EQ(Engine.RecordCount(), GetParam().CountAfter);
    // Removed so that the next Post cannot fail because of the handler.
    DataSet.OnRun = nullptr;
    Engine.Post();
    EXPECT_EQ(Engine.RecordCount(), GetParam().CountAfter);
    // A second engine opened on the same file must give the same count: 1 + 1 = 2 after the post,
    // 1 - 1 = 0 after the delete.
    EXPECT_EQ(OpenEngine(Dir.File("customer.SFD")).RecordCount(), GetParam().CountAfter);
}

INSTANTIATE_STORAGE_SUITE_P(Cases, FailingAfterStoring,
                            ::testing::Values(TAfterStoringCase{"Post", M::AfterPost,
                                                                [](auto& e) {
                                                                    e.Append();
                                                                    e.SetFieldValue("CustNo", 2);
                                                                    e.Post();
                                                                },
                                                                "the record is stored", 2},
                                              TAfterStoringCase{"Delete", M::AfterDelete,
                                                                [](auto& e) { e.Delete(); },
                                                                "the record is deleted", 0}),
                            [](const auto& Info) { return String(Info.param.Name); });

// The same for a handler of the data set's controls.
TEST_F(STORAGE_SUITE(Triggers), AFailingDataChangeHandlerAfterStoringSaysTheRecordIsStored) {
    TCallLog log(Engine);
    Engine.Append();
    Engine.SetFieldValue("CustNo", 2);
    // Set after the append and the field change, so that the failure comes from the Post.
    log.InDataChange = [] { throw Exception("the grid could not be painted"); };
    EXPECT_ENGINE_FAILS(Engine.Post(), "the record is stored", "the grid could not be painted");
    log.InDataChange = nullptr;
    EXPECT_EQ(Engine.State(), "Browse");
    Engine.Post();
    EXPECT_EQ(Engine.RecordCount(), 2);
}
