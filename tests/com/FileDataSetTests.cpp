// The record engine's counted reference: its calls check results and raise with the engine's
// message, values come back as variants; CoFileDataSet creates the registered engine.
#include "ComTestSupport.h"
#include "IFileDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

// A scripted engine: records each call with its arguments, answers from a table and fails
// the operations a test names, leaving a message as a real engine does.
class TScriptedEngine : public TInterfacedObject<IFileDataSet> {
public:
    // Live may be null, in which case instances are not counted; the fixture uses that form, the
    // creation tests pass a counter.
    explicit TScriptedEngine(int* Live = nullptr) : TInterfacedObject(IID_IFileDataSet), FLive(Live) {
        if (FLive) ++*FLive;
    }

    std::vector<String> Calls;
    // One flat list for all calls, in call order and without a mark of which call an argument
    // belongs to. Calls without arguments add nothing, so its positions do not match those of
    // Calls.
    std::vector<Variant> Args;
    // Keyed by operation name alone: GetFieldValue gives the same answer whatever field is asked
    // for.
    std::map<String, Variant> Answers;
    // Maps an operation name to the message it fails with; an operation without an entry succeeds.
    std::map<String, String> Failures;
    // Borrowed, not owned: the engine only keeps the address it was given.
    IFileDataSetTriggers* Attached = nullptr;
    String SchemaFileName;
    TEngineEvent OnDataChange, OnUpdateRecord, OnStateChange, OnDataReset;

    // The text passed to Do is the key into Answers and Failures and the entry in Calls, so it has
    // to match the name the tests use.
    HRESULT Open(Variant* R) override { return Do("Open", R); }
    HRESULT Close() override { return Do("Close"); }
    HRESULT Active(Variant* R) override { return Do("Active", R); }
    // Returns no result code, so it has no way to refuse; it is logged here directly and Failures
    // is not consulted.
    void AttachDataSet(IFileDataSetTriggers* DataSet) override {
        Calls.push_back("AttachDataSet");
        Attached = DataSet;
    }
    void SetSchemaFileName(const String& Name) override {
        Calls.push_back("SetSchemaFileName");
        SchemaFileName = Name;
    }
    // Setters pass a null result because they return no value; the braces put the argument into
    // Args.
    HRESULT SetAccessUser(const Variant& V) override { return Do("SetAccessUser", nullptr, {V}); }
    HRESULT SetAccessFile(const Variant& V) override { return Do("SetAccessFile", nullptr, {V}); }
    HRESULT UserKind(Variant* R) override { return Do("UserKind", R); }
    HRESULT LoadAccessFile(const Variant& V) override { return Do("LoadAccessFile", nullptr, {V}); }
    HRESULT ReadOnly(Variant* R) override { return Do("ReadOnly", R); }
    HRESULT SetReadOnly(const Variant& V) override { return Do("SetReadOnly", nullptr, {V}); }
    HRESULT SetEngineFlagA(const Variant& V) override { return Do("SetEngineFlagA", nullptr, {V}); }
    HRESULT SetEngineFlagB(const Variant& V) override { return Do("SetEngineFlagB", nullptr, {V}); }
    // Handlers are stored without an entry in Calls. A test fires one by calling the stored
    // member.
    void SetOnDataChange(const TEngineEvent& H) override { OnDataChange = H; }
    void SetOnUpdateRecord(const TEngineEvent& H) override { OnUpdateRecord = H; }
    void SetOnStateChange(const TEngineEvent& H) override { OnStateChange = H; }
    void SetOnDataReset(const TEngineEvent& H) override { OnDataReset = H; }
    HRESULT First() override { return Do("First"); }
    HRESULT Prior() override { return Do("Prior"); }
    HRESULT Next() override { return Do("Next"); }
    HRESULT Last() override { return Do("Last"); }
    HRESULT Bof(Variant* R) override { return Do("Bof", R); }
    HRESULT Eof(Variant* R) override { return Do("Eof", R); }
    HRESULT IsEmpty(Variant* R) override { return Do("IsEmpty", R); }
    HRESULT RecordCount(Variant* R) override { return Do("RecordCount", R); }
    HRESULT RecNo(Variant* R) override { return Do("RecNo", R); }
    HRESULT GotoRecord(const Variant& V) override { return Do("GotoRecord", nullptr, {V}); }
    HRESULT GotoRecordNotify(const Variant& V) override { return Do("GotoRecordNotify", nullptr, {V}); }
    HRESULT StepNext() override { return Do("StepNext"); }
    HRESULT StepPrior() override { return Do("StepPrior"); }
    HRESULT Append() override { return Do("Append"); }
    HRESULT Edit() override { return Do("Edit"); }
    HRESULT Delete() override { return Do("Delete"); }
    HRESULT Post(Variant* R) override { return Do("Post", R); }
    HRESULT Cancel() override { return Do("Cancel"); }
    HRESULT State(Variant* R) override { return Do("State", R); }
    HRESULT IsRecordChanged(Variant* R) override { return Do("IsRecordChanged", R); }
    HRESULT PendingCount(Variant* R) override { return Do("PendingCount", R); }
    HRESULT ProcessPending() override { return Do("ProcessPending"); }
    HRESULT FieldCount(Variant* R) override { return Do("FieldCount", R); }
    HRESULT FieldName(const Variant& V, Variant* R) override { return Do("FieldName", R, {V}); }
    HRESULT GetFieldValue(const Variant& V, Variant* R) override { return Do("GetFieldValue", R, {V}); }
    // Adds two entries to Args, the name first and then the value.
    HRESULT SetFieldValue(const Variant& N, const Variant& V) override {
        return Do("SetFieldValue", nullptr, {N, V});
    }
    HRESULT IsKeyField(const Variant& V, Variant* R) override { return Do("IsKeyField", R, {V}); }
    HRESULT FieldSize(const Variant& V, Variant* R) override { return Do("FieldSize", R, {V}); }
    HRESULT Filtered(Variant* R) override { return Do("Filtered", R); }
    HRESULT SetFiltered(const Variant& V) override { return Do("SetFiltered", nullptr, {V}); }
    HRESULT ClearFilterCommands() override { return Do("ClearFilterCommands"); }
    HRESULT AddFilterCommand(const Variant& V, Variant* R) override { return Do("AddFilterCommand", R, {V}); }

protected:
    ~TScriptedEngine() override {
        if (FLive) --*FLive;
    }

private:
    // Logs the call before deciding its outcome, so a refused operation shows up in Calls and Args
    // as well. Failures is consulted before Answers, and a refusal leaves Result untouched.
    HRESULT Do(const String& Op, Variant* Result = nullptr, std::vector<Variant> A = {}) {
        Calls.push_back(Op);
        Args.insert(Args.end(), A.begin(), A.end());
        auto f = Failures.find(Op);
        if (f != Failures.end()) {
            // The message has to be set on the calling thread before E_FAIL is returned, because
            // the result check picks it up from that thread's error information.
            SetErrorInfo(f->second);
            return E_FAIL;
        }
        // An operation without an answer yields a default Variant, and the lookup adds that entry
        // to Answers.
        if (Result) *Result = Answers[Op];
        return S_OK;
    }
    int* FLive;
};

class EngineWrapperTest : public testing::Test {
protected:
    // Initialises the test's own thread. The CoFileDataSet tests below start new threads and so do
    // not depend on whether this has run.
    void SetUp() override { CoInitialize(); }
    // A plain pointer for scripting and inspection; it stays valid only while a counted reference
    // exists. It must be declared before Ptr, since members are initialised in declaration order
    // and Ptr is built from it.
    TScriptedEngine* Engine = new TScriptedEngine;
    // Takes the first reference to the new engine and releases it when the fixture is destroyed,
    // which frees the engine.
    IFileDataSetPtr Ptr{ComPtr<IFileDataSet>(Engine)};
};

TEST_F(EngineWrapperTest, ValuesComeBackAsTheEngineAnswered) {
    Engine->Answers = {{"State", Variant("Browse")},
                       {"RecordCount", Variant(5)},
                       {"Eof", Variant(true)},
                       {"FieldName", Variant("CustNo")},
                       {"GetFieldValue", Variant("1221")}};
    EXPECT_TRUE(Ptr.State() == "Browse");
    EXPECT_TRUE(Ptr.RecordCount() == 5);
    EXPECT_TRUE(Ptr.Eof() == true);
    EXPECT_TRUE(Ptr.FieldName(0) == "CustNo");
    // The engine answers with the text "1221", which has to compare equal to the number 1221.
    EXPECT_TRUE(Ptr.GetFieldValue("CustNo") == 1221);
    Ptr.SetFieldValue("Company", "Kauai Dive Shoppe");
    Ptr.GotoRecord(3);
    EXPECT_THAT(Engine->Calls, ElementsAre("State", "RecordCount", "Eof", "FieldName", "GetFieldValue",
                                           "SetFieldValue", "GotoRecord"));
    // State, RecordCount and Eof take no arguments, so the list starts with FieldName's 0.
    // SetFieldValue supplies two of the five entries.
    EXPECT_THAT(Engine->Args, ElementsAre(Variant(0), Variant("CustNo"), Variant("Company"),
                                          Variant("Kauai Dive Shoppe"), Variant(3)));
}

TEST_F(EngineWrapperTest, FailuresRaiseWithTheEnginesMessage) {
    struct Case {
        const char* Op;
        // Gives calls with different results and arguments one signature, so a single loop can run
        // them all.
        std::function<void(const IFileDataSetPtr&)> Call;
    };
    const std::vector<Case> cases = {
        {"Open", [](const IFileDataSetPtr& p) { p.Open(); }},
        {"Close", [](const IFileDataSetPtr& p) { p.Close(); }},
        {"Next", [](const IFileDataSetPtr& p) { p.Next(); }},
        {"GotoRecord", [](const IFileDataSetPtr& p) { p.GotoRecord(99); }},
        {"Post", [](const IFileDataSetPtr& p) { p.Post(); }},
        {"State", [](const IFileDataSetPtr& p) { (void)p.State(); }},
        {"SetFieldValue", [](const IFileDataSetPtr& p) { p.SetFieldValue("CustNo", "x"); }},
        {"GetFieldValue", [](const IFileDataSetPtr& p) { (void)p.GetFieldValue("Nope"); }},
        {"AddFilterCommand", [](const IFileDataSetPtr& p) { p.AddFilterCommand("bad line"); }},
        {"SetAccessUser", [](const IFileDataSetPtr& p) { p.SetAccessUser("Explorer"); }},
    };
    for (const auto& c : cases) {
        // Replaces the whole table, so only the operation under test fails. The non-ASCII
        // characters show that the text reaches the exception unchanged.
        Engine->Failures = {{c.Op, String(c.Op) + " refused: 記錄不存在"}};
        try {
            c.Call(Ptr);
            ADD_FAILURE() << c.Op << " did not raise";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), String(c.Op) + " refused: 記錄不存在");
            EXPECT_EQ(e.ErrorCode(), E_FAIL) << c.Op;
        }
        // The same operation succeeds once the engine stops refusing.
        Engine->Failures.clear();
        // Repeating the call shows that the failure left no state behind in the wrapper.
        // Operations without an answer, such as State, return a default Variant here and still
        // must not throw.
        EXPECT_NO_THROW(c.Call(Ptr)) << c.Op;
    }
}

TEST_F(EngineWrapperTest, UncheckedCallsAndHandlersReachTheEngine) {
    Ptr.SetSchemaFileName("customer.SFD");
    EXPECT_EQ(Engine->SchemaFileName, "customer.SFD");

    struct TDataSet : IFileDataSetTriggers {
        // Present because the interface requires it; this test does not run triggers.
        bool RunTriggers(TTriggerMoment, const String&) override { return false; }
        void DataChange() { ++Changes; }
        int Changes = 0;
    } dataSet;
    Ptr.AttachDataSet(&dataSet);
    EXPECT_EQ(Engine->Attached, &dataSet);

    // Binds the method to the address of dataSet, a local. The engine lives longer than this body,
    // so nothing may fire the handler once the test has returned.
    Ptr.SetOnDataChange(MethodOf<&TDataSet::DataChange>(&dataSet));
    Engine->OnDataChange();
    Engine->OnDataChange();
    EXPECT_EQ(dataSet.Changes, 2);
    EXPECT_FALSE(Engine->OnStateChange.Assigned());
    Engine->OnStateChange(); // unregistered handlers are not called
}

TEST(CoFileDataSet, CreatesTheRegisteredEngineAsTheOnlyReference) {
    int live = 0;
    TScopedClass reg(CLASS_FileDataSet, FactoryOf<TScriptedEngine>(&live));
    OnNewThread([&] {
        CoInitialize();
        // Create has to return the factory's single reference as it is; one extra AddRef would
        // give a count of 2 below and keep the engine alive after Reset.
        IFileDataSetPtr engine = CoFileDataSet::Create();
        ASSERT_TRUE(engine);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(static_cast<TScriptedEngine*>(engine.Get())->RefCount(), 1u);
        engine.Reset(); // releasing the only reference ends the engine
        EXPECT_EQ(live, 0);
    });
}

TEST(CoFileDataSet, CreationRaisesWhenTheEngineCannotBeHad) {
    int live = 0;
    struct Case {
        const char* What;
        bool Register;
        bool Initialise;
        HRESULT Code;
        const char* Message;
    };
    const Case cases[] = {
        {"no engine class", false, true, REGDB_E_CLASSNOTREG, "Class not registered"},
        {"COM not initialised", true, false, CO_E_NOTINITIALIZED, "CoInitialize has not been called"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so a registration cannot leak into another case. It is
        // optional because TScopedClass registers on construction and the first case needs no
        // class at all.
        std::optional<TScopedClass> reg;
        // Each case lacks exactly one condition: here the class is present while the thread stays
        // uninitialised, so the code can only come from the missing initialisation.
        if (c.Register) reg.emplace(CLASS_FileDataSet, FactoryOf<TScriptedEngine>(&live));
        OnNewThread([&] {
            if (c.Initialise) CoInitialize();
            try {
                (void)CoFileDataSet::Create();
                ADD_FAILURE() << c.What << ": no exception";
            } catch (const EOleException& e) {
                EXPECT_EQ(e.ErrorCode(), c.Code) << c.What;
                EXPECT_EQ(e.Message(), c.Message) << c.What;
            }
        });
        // Neither failure may leave an engine behind.
        EXPECT_EQ(live, 0) << c.What;
    }
}

TEST(CoFileDataSet, AnEngineClassWithoutTheInterfaceIsRefused) {
    struct INothing : IUnknown {};
    struct TNothing : TInterfacedObject<INothing> {
        // Answers to an identifier other than IID_IFileDataSet, which is what makes the factory's
        // QueryInterface refuse.
        TNothing() : TInterfacedObject(TGUID::Parse("{11111111-2222-3333-4444-555555555555}")) {}
    };
    // Registered under the engine's own class identifier, so creation gets past the class lookup
    // and fails only at the interface. FactoryOf then frees the object with its Release.
    TScopedClass reg(CLASS_FileDataSet, FactoryOf<TNothing>());
    OnNewThread([] {
        CoInitialize();
        EXPECT_THAT([] { (void)CoFileDataSet::Create(); },
                    ThrowsMessage<EOleException>(StrEq("Interface not supported")));
    });
}

} // namespace
