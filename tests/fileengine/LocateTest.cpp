// Going to a key: the cursor moves to the record with the key typed, or to the first one after
// it in key order, within the view the filter leaves; a model of the view says where.
#include "EngineTestSupport.h"
#include "IFileDataSetLocate.h"
#include "StorageFactory.h"

namespace {
// Keys 10, 20 ... 400; the multiples of 30 are in "Bogota", the others in "Kapaa".
constexpr int Count = 40;
const char* const KapaaOnly = "in Kapaa,City,1,5,=,Kapaa,";

bool InKapaa(int Key) {
    return Key % 30 != 0;
}
} // namespace

class STORAGE_SUITE(LocateKey) : public ::testing::Test {
protected:
    void SetUp() override {
        Schema = CopyCustomerSchema(Dir);
        Engine = OpenEngine(Schema);
        for (int i = 1; i <= Count; ++i)
            AddCustomer(Engine, i * 10, "", {{"City", InKapaa(i * 10) ? "Kapaa" : "Bogota"}});
        Engine.First();
        Locate = IFileDataSetLocatePtr::From(Engine);
        ASSERT_TRUE(Locate);
    }
    // Where the cursor stands: "RecNo key".
    String At() const { return Engine.RecNo().AsString() + " " + Engine.GetFieldValue("CustNo").AsString(); }
    TTempDir Dir;
    String Schema;
    IFileDataSetPtr Engine;
    IFileDataSetLocatePtr Locate;
};

// Every key from before the first to after the last, with the filter off and on: the cursor
// stands where the model of the view says, the answer tells whether it found the key, and one
// data change follows each move.
TEST_F(STORAGE_SUITE(LocateKey), LandsOnTheKeyOrTheNextOneInTheView) {
    TCallLog log(Engine);
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filter on" : "filter off");
        if (filtered) {
            Engine.AddFilterCommand(KapaaOnly);
            Engine.SetFiltered(true);
            log.Take();
        }
        std::vector<int> view;
        for (int i = 1; i <= Count; ++i)
            if (!filtered || InKapaa(i * 10)) view.push_back(i * 10);
        ASSERT_EQ(Engine.RecordCount(), static_cast<int64_t>(view.size()));
        for (int key = 0; key <= Count * 10 + 15; key += 5) {
            SCOPED_TRACE(key);
            auto next = std::lower_bound(view.begin(), view.end(), key);
            size_t at = next == view.end() ? view.size() - 1 : static_cast<size_t>(next - view.begin());
            EXPECT_EQ(Locate.LocateKey(Variant(int64_t(key))), view[at] == key);
            EXPECT_EQ(At(), std::to_string(at + 1) + " " + std::to_string(view[at]));
            EXPECT_EQ(log.Take(), std::vector<String>{"DataChange(Browse)"});
        }
    }
}

// The key is read as the key field's type, as a post would store it; the record the cursor
// lands on is read whole, and a page read from there goes on in key order.
TEST_F(STORAGE_SUITE(LocateKey), ReadsTheKeyAsTheKeyFieldHoldsIt) {
    struct TCase {
        const char* Typed;
        bool Found;
        const char* At;
    };
    for (const TCase& c : {TCase{"200", true, "20 200"}, TCase{" +0200 ", true, "20 200"},
                           TCase{"-5", false, "1 10"}, TCase{"99999999999", false, "40 400"}}) {
        SCOPED_TRACE(c.Typed);
        EXPECT_EQ(Locate.LocateKey(c.Typed), c.Found);
        EXPECT_EQ(At(), c.At);
    }
    Locate.LocateKey("205");
    EXPECT_EQ(Engine.GetFieldValue("City"), "Bogota");
    Engine.StepNext();
    EXPECT_EQ(At(), "22 220");
    Engine.StepPrior();
    Engine.StepPrior();
    EXPECT_EQ(At(), "20 200");
}

TEST_F(STORAGE_SUITE(LocateKey), RefusesAKeyTheFieldCannotHold) {
    struct TCase {
        const char* Typed;
        const char* Fault;
    };
    TCallLog log(Engine);
    for (const TCase& c : {TCase{"abc", "is not a whole number"}, TCase{"12abc", "is not a whole number"},
                           TCase{"1.5", "is not a whole number"}, TCase{"", "must have a value"},
                           TCase{"  ", "must have a value"}, TCase{"1\x80", "not valid UTF-8"}}) {
        SCOPED_TRACE(c.Typed);
        EXPECT_ENGINE_FAILS(Locate.LocateKey(c.Typed), "LocateKey", "\"CustNo\"", c.Fault);
        EXPECT_EQ(At(), "1 10") << "a refused key leaves the cursor";
        EXPECT_TRUE(log.Take().empty());
    }
}

// In "Insert" and "Edit" the record being written stays as it is: going elsewhere is for the
// user to decide after posting or cancelling it.
TEST_F(STORAGE_SUITE(LocateKey), IsRefusedWhileARecordIsWritten) {
    Locate.LocateKey("300");
    TCallLog log(Engine);
    for (const char* state : {"Edit", "Insert"}) {
        SCOPED_TRACE(state);
        if (String(state) == "Edit")
            Engine.Edit();
        else {
            Engine.Append();
            Engine.SetFieldValue("CustNo", "405");
        }
        Engine.SetFieldValue("Company", "typed");
        log.Take();
        const String inState = String("state \"") + state + "\"";
        EXPECT_ENGINE_FAILS(Locate.LocateKey("100"), "LocateKey", inState.c_str(), "post or cancel");
        EXPECT_TRUE(log.Take().empty());
        EXPECT_EQ(Engine.State(), state);
        Engine.Post();
        EXPECT_EQ(Engine.State(), "Browse");
    }
    EXPECT_TRUE(Locate.LocateKey("300"));
    EXPECT_EQ(Engine.GetFieldValue("Company"), "typed") << "the edit was kept and posted";
}

TEST_F(STORAGE_SUITE(LocateKey), AnEmptyViewStaysWhereItIs) {
    Engine.AddFilterCommand("none,City,1,5,=,Paris,");
    Engine.SetFiltered(true);
    ASSERT_EQ(Engine.RecordCount(), 0);
    TCallLog log(Engine);
    EXPECT_FALSE(Locate.LocateKey("100"));
    EXPECT_EQ(Engine.RecNo(), 0);
    EXPECT_TRUE(log.Take().empty()) << "no move, no data change";
    Engine.SetFiltered(false);
    EXPECT_TRUE(Locate.LocateKey("100"));
}

TEST_F(STORAGE_SUITE(LocateKey), IsRefusedWhileTheTableIsClosed) {
    Engine.Close();
    EXPECT_ENGINE_FAILS(Locate.LocateKey("100"), "LocateKey", "not open");
    CoInitialize();
    IFileDataSetPtr fresh = CoFileDataSet::Create();
    EXPECT_ENGINE_FAILS(IFileDataSetLocatePtr::From(fresh).LocateKey("100"), "LocateKey", "not open");
}

// The interface is the engine object's own: one reference count, one identity.
TEST_F(STORAGE_SUITE(LocateKey), IsTheSameObjectAsTheEngine) {
    void* fromEngine = nullptr;
    void* fromLocate = nullptr;
    ASSERT_EQ(Engine->QueryInterface(IID_IUnknown, &fromEngine), S_OK);
    ASSERT_EQ(Locate->QueryInterface(IID_IUnknown, &fromLocate), S_OK);
    EXPECT_EQ(fromEngine, fromLocate);
    void* engineAgain = nullptr;
    ASSERT_EQ(Locate->QueryInterface(IID_IFileDataSet, &engineAgain), S_OK);
    EXPECT_EQ(engineAgain, static_cast<void*>(Engine.Get()));
    for (void* p : {fromEngine, fromLocate, engineAgain})
        static_cast<IUnknown*>(p)->Release();
    // The engine lives on while only the locate interface holds it.
    Engine = IFileDataSetPtr();
    EXPECT_TRUE(Locate.LocateKey("150"));
}

// A text key is ordered by its bytes, on every storage, and held to its size.
TEST(STORAGE_SUITE(LocateTextKey), FollowsTheBytesOfTheKey) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    String text = ReadFile(schema);
    const String line = "field CustNo          integer 10 key";
    text.replace(text.find(line), line.size(), "field CustNo text 4 key");
    WriteFile(schema, text);
    IFileDataSetPtr e = OpenEngine(schema);
    for (const char* key : {"b", "AB", "B", "A", "a1"})
        AddCustomer(e, 0, "", {{"CustNo", key}});
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    struct TCase {
        const char* Typed;
        bool Found;
        const char* At;
    };
    for (const TCase& c :
         {TCase{"AB", true, "AB"}, TCase{"AA", false, "AB"}, TCase{"C", false, "a1"}, TCase{"a", false, "a1"},
          TCase{"0", false, "A"}, TCase{"zz", false, "b"}, TCase{" A", false, "A"}}) {
        SCOPED_TRACE(c.Typed);
        EXPECT_EQ(locate.LocateKey(c.Typed), c.Found);
        EXPECT_EQ(e.GetFieldValue("CustNo"), c.At);
    }
    EXPECT_ENGINE_FAILS(locate.LocateKey("ABCDE"), "LocateKey", "too long");
}

// Another program changed the table and this one has not taken it in: the answer comes from
// the view this program shows, passing over rows that are gone or hold another key now, and
// the changes taken in, from the table as it is.
struct TOtherProgramCase {
    const char* Name;
    std::vector<std::string> Change; // the helper's command, after its name and the schema
    const char* Typed;
    const char* Before; // "RecNo key" where the cursor lands before the change is taken in
    const char* After;  // and after
};

class STORAGE_SUITE(LocateAfterOtherProgram) : public ::testing::TestWithParam<TOtherProgramCase> {};

TEST_P(STORAGE_SUITE(LocateAfterOtherProgram), AnswersFromTheViewItShows) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr e = OpenEngine(schema);
    for (int i = 1; i <= Count; ++i)
        AddCustomer(e, i * 10);
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    std::vector<std::string> args{GetParam().Change[0], schema};
    args.insert(args.end(), GetParam().Change.begin() + 1, GetParam().Change.end());
    RunHelper(args);
    auto at = [&] { return e.RecNo().AsString() + " " + e.GetFieldValue("CustNo").AsString(); };
    locate.LocateKey(GetParam().Typed);
    EXPECT_EQ(at(), GetParam().Before);
    e.ProcessPending();
    locate.LocateKey(GetParam().Typed);
    EXPECT_EQ(at(), GetParam().After);
}

INSTANTIATE_STORAGE_SUITE_P(
    Changes, LocateAfterOtherProgram,
    ::testing::Values(
        TOtherProgramCase{"DeletedTheKey", {"delete", "200"}, "200", "21 210", "20 210"},
        TOtherProgramCase{"AddedTheKey", {"append", "205", "theirs"}, "205", "21 210", "21 205"},
        TOtherProgramCase{"MovedARowToTheKey", {"set", "200", "CustNo", "395"}, "395", "40 400", "39 395"},
        TOtherProgramCase{"MovedTheKeyAway", {"set", "200", "CustNo", "395"}, "200", "21 210", "20 210"},
        TOtherProgramCase{
            "MovedARowWithinItsPlace", {"set", "390", "CustNo", "385"}, "385", "39 385", "39 385"},
        TOtherProgramCase{
            "ChangedTheRecordOfTheKey", {"set", "200", "Company", "theirs"}, "200", "20 200", "20 200"},
        TOtherProgramCase{"EmptiedTheTable", {"empty"}, "200", "40 ", "0 "}),
    [](const auto& Info) { return String(Info.param.Name); });

// The storage's look-up of a key, that the search of a view read whole (or up to the key) stands
// on: the first record from the key on, as a load reads it, the row before it in key order, and
// the last record named where none follows.
TEST(STORAGE_SUITE(KeyLookUp), FindsTheFirstRecordFromTheKeyAndTheOneBeforeIt) {
    TTempDir dir;
    auto storage = OpenStorage(LoadSchema(CopyCustomerSchema(dir)), TStorageMode::Use);
    StoreCustomers(*storage, 100); // keys 10 to 100
    auto row = [&](int Key) { return Key == 0 ? int64_t(0) : storage->FindKey(std::to_string(Key)); };
    auto loaded = [&](int Key) {
        TStoredRecord r;
        EXPECT_TRUE(storage->Load(row(Key), r)) << Key;
        return r;
    };
    struct TCase {
        const char* Typed;
        int Found, Before; // keys; 0 for none
    };
    for (const TCase& c : {TCase{"5", 10, 0}, TCase{"10", 10, 0}, TCase{"50", 50, 40}, TCase{"55", 60, 50},
                           TCase{"100", 100, 90}, TCase{"101", 0, 100}}) {
        SCOPED_TRACE(c.Typed);
        TStorage::TKeyLookUp look;
        look.AskBefore = true;
        ASSERT_TRUE(storage->LookUpKey(c.Typed, nullptr, row(100), look));
        ASSERT_EQ(look.Found, c.Found != 0);
        EXPECT_EQ(look.BeforeRow, row(c.Before));
        if (c.Before != 0) {
            EXPECT_EQ(look.BeforeVersion, loaded(c.Before).Version);
        }
        const TStoredRecord expected = loaded(c.Found != 0 ? c.Found : 100);
        const TStoredRecord& got = c.Found != 0 ? look.At : look.Last;
        EXPECT_EQ(got.RowId, expected.RowId);
        EXPECT_EQ(got.Version, expected.Version);
        EXPECT_EQ(got.Values, expected.Values);
    }
}

// With a filter on, another program's change that the filter leaves out is not taken in until
// this program takes it: the search lands on the record the view shows, then on the next one.
TEST(STORAGE_SUITE(LocateAfterOtherProgram), AFilteredRecordChangedElsewhereStaysInTheViewShown) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr e = OpenEngine(schema);
    for (int i = 1; i <= Count; ++i)
        AddCustomer(e, i * 10, "", {{"City", InKapaa(i * 10) ? "Kapaa" : "Bogota"}});
    e.AddFilterCommand(KapaaOnly);
    e.SetFiltered(true);
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    auto at = [&] { return e.RecNo().AsString() + " " + e.GetFieldValue("CustNo").AsString(); };
    RunHelper({"set", schema, "200", "City", "Bogota"});
    EXPECT_TRUE(locate.LocateKey("200"));
    EXPECT_EQ(at(), "14 200");
    e.ProcessPending();
    EXPECT_FALSE(locate.LocateKey("200"));
    EXPECT_EQ(at(), "14 220");
}
