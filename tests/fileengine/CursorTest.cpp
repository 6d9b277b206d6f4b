/*
 * Moves the engine's cursor through customer tables and checks the record number, the ends and the
 * fields shown. Much of it compares two ways to the same record: silent steps against jumps, a
 * view read in slices against one read whole, and a page read to its end against the various
 * operations that can follow it. The rest covers refusals, with empty and closed tables answering
 * differently, and the description of the fields. Each test works on a table in its own temporary
 * directory.
 */
#include "EngineTestSupport.h"
#include "IFileDataSetLocate.h"
#include "StorageFactory.h"

#include <functional>

// Five records with keys 10 to 50 and the cursor on the first, so record n has key 10 * n.
class STORAGE_SUITE(Cursor) : public ::testing::Test {
protected:
    void SetUp() override {
        Engine = OpenEngine(CopyCustomerSchema(Dir));
        for (int key = 1; key <= 5; ++key)
            AddCustomer(Engine, key * 10);
        // A post leaves the cursor on the record it stored, here the fifth, so the start has to be
        // set.
        Engine.First();
    }
    String Key() const { return Engine.GetFieldValue("CustNo").AsString(); }
    // Declared before Engine so that it is destroyed after it: the engine lets go of the table
    // before its directory goes.
    TTempDir Dir;
    IFileDataSetPtr Engine;
};

TEST_F(STORAGE_SUITE(Cursor), RecNoBofAndEofFollowTheMoves) {
    EXPECT_EQ(Engine.RecNo(), 1);
    EXPECT_EQ(Engine.Bof(), true);
    EXPECT_EQ(Engine.Eof(), false);
    Engine.Next();
    EXPECT_EQ(Engine.RecNo(), 2);
    EXPECT_EQ(Key(), "20");
    EXPECT_EQ(Engine.Bof(), false);
    Engine.Last();
    EXPECT_EQ(Engine.RecNo(), 5);
    // Eof is already true on the last record, not only after a move past it; Bof likewise on the
    // first.
    EXPECT_EQ(Engine.Eof(), true);
    Engine.Next();
    EXPECT_EQ(Engine.RecNo(), 5) << "Next stays on the last record";
    Engine.Prior();
    EXPECT_EQ(Key(), "40");
    Engine.GotoRecordNotify(2);
    EXPECT_EQ(Key(), "20");
}

TEST_F(STORAGE_SUITE(Cursor), StepsStayPutAtTheEnds) {
    Engine.StepPrior();
    EXPECT_EQ(Engine.RecNo(), 1);
    Engine.GotoRecord(5);
    Engine.StepNext();
    EXPECT_EQ(Engine.RecNo(), 5);
    // One step back gives 40, so the step refused at the end didn't leave the cursor past record
    // 5.
    Engine.StepPrior();
    EXPECT_EQ(Key(), "40");
}

// Pages are read with a jump and the silent steps, which hand out the records read with the
// jump or read on from the last record read: they must show what a jump to the same record
// shows, in the view's order, on pages longer than what is read at once, whatever the filter
// leaves out (near rows, or runs longer than a step looks ahead).
struct TStepCase {
    const char* Name;
    // In the order they are added, which need not be the order of the view.
    std::vector<int> Keys;
    const char* Filter; // "" for none
};

class STORAGE_SUITE(SilentSteps) : public ::testing::TestWithParam<TStepCase> {};

TEST_P(STORAGE_SUITE(SilentSteps), ShowWhatAJumpShowsInBothDirections) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    // Keys divisible by 3 get Bogota, so the Kapaa filter drops each third row: of keys 1 to 30 it
    // keeps 20.
    for (int key : GetParam().Keys)
        AddCustomer(e, key, "company " + std::to_string(key), {{"City", key % 3 ? "Kapaa" : "Bogota"}});
    if (*GetParam().Filter) {
        e.AddFilterCommand(GetParam().Filter);
        e.SetFiltered(true);
    }
    const int64_t n = e.RecordCount().AsInteger();
    // The last check reads jumped at n - 3, which needs at least three records.
    ASSERT_GT(n, 2);
    // Number, key and two more fields together, so that a right number with another record's
    // fields is noticed.
    auto shown = [&] {
        return e.RecNo().AsString() + " " + e.GetFieldValue("CustNo").AsString() + " " +
               e.GetFieldValue("Company").AsString() + " " + e.GetFieldValue("City").AsString();
    };
    std::vector<String> jumped;
    for (int64_t i = 1; i <= n; ++i) {
        e.GotoRecord(Variant(i));
        jumped.push_back(shown());
    }
    std::vector<String> forward, backward;
    e.GotoRecord(1);
    // The step after the last record runs too and stays put, as does the step back from record 1
    // in the loop below.
    for (int64_t i = 1; i <= n; ++i, e.StepNext())
        forward.push_back(shown());
    EXPECT_EQ(forward, jumped);
    e.GotoRecord(Variant(n));
    // Inserting at the front turns the walk from n down to 1 into the order of jumped.
    for (int64_t i = 1; i <= n; ++i, e.StepPrior())
        backward.insert(backward.begin(), shown());
    EXPECT_EQ(backward, jumped);
    // A jump in the middle of a walk, then steps from there.
    e.GotoRecord(1);
    // With 40 records this goes to 2, jumps to 39, steps to 40 and back twice to 38, which is
    // jumped[37].
    e.StepNext();
    e.GotoRecord(Variant(n - 1));
    e.StepNext();
    EXPECT_EQ(shown(), jumped.back());
    e.StepPrior();
    e.StepPrior();
    EXPECT_EQ(shown(), jumped[static_cast<size_t>(n - 3)]);
}

// Both ends are included: Range(1, 40) gives 40 keys.
std::vector<int> Range(int From, int To) {
    std::vector<int> r;
    for (int k = From; k <= To; ++k)
        r.push_back(k);
    return r;
}

// The first case adds its keys out of order. In the last one, keys 1, 10 to 19 and 100 to 120 pass
// the filter, so a walk has to cross the 80 rows from 20 to 99 in a single step, in either
// direction.
INSTANTIATE_STORAGE_SUITE_P(
    Views, SilentSteps,
    ::testing::Values(TStepCase{"KeysInNumberOrder", {100, 9, 11, 10, 1000, 99}, ""},
                      TStepCase{"LongerThanAPage", Range(1, 40), ""},
                      TStepCase{"FilterLeavesNearRowsOut", Range(1, 30), "in Kapaa,City,1,5,=,Kapaa,"},
                      TStepCase{"FilterLeavesLongRunsOut", Range(1, 120), "starts with 1,CustNo,1,1,=,1,"}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST_F(STORAGE_SUITE(Cursor), GotoRecordRefusesNumbersOutsideTheView) {
    // 0 and 6 are the nearest numbers outside 1 to 5; 0 is valid only for an empty view.
    for (int64_t bad : {0, -1, 6, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_ENGINE_FAILS(Engine.GotoRecord(Variant(bad)), "out of range", "1 to 5");
        EXPECT_ENGINE_FAILS(Engine.GotoRecordNotify(Variant(bad)), "out of range");
    }
    EXPECT_ENGINE_FAILS(Engine.GotoRecord("three"), "Could not convert");
    EXPECT_EQ(Engine.RecNo(), 1) << "a refused move leaves the cursor";
}

TEST(STORAGE_SUITE(CursorOnEmptyTable), AnswersZeroAndBothEnds) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    EXPECT_EQ(e.RecordCount(), 0);
    EXPECT_EQ(e.RecNo(), 0);
    EXPECT_EQ(e.Bof(), true);
    EXPECT_EQ(e.Eof(), true);
    EXPECT_EQ(e.IsEmpty(), true);
    // Without a record a field reads as empty text, whereas on a closed table the same call fails.
    EXPECT_EQ(e.GetFieldValue("Company"), "");
    // Record 0 is the one valid target here, and the moves after it do nothing instead of failing.
    e.GotoRecord(0);
    e.Next();
    e.StepNext();
    EXPECT_ENGINE_FAILS(e.GotoRecord(1), "only 0 is valid");
    EXPECT_ENGINE_FAILS(e.Edit(), "no record to edit");
    EXPECT_ENGINE_FAILS(e.Delete(), "no record to delete");
}

TEST(STORAGE_SUITE(CursorOnClosedTable), RefusesWorkThatNeedsTheTable) {
    // The engine is created directly here, not through OpenEngine, and COM must be initialised on
    // the thread before that.
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    EXPECT_EQ(e.State(), "InActive");
    EXPECT_EQ(e.Active(), false);
    // Questions about state and counts get an answer on a closed table; moves, field access and
    // edits are refused.
    EXPECT_EQ(e.RecordCount(), 0);
    EXPECT_EQ(e.PendingCount(), 0);
    EXPECT_ENGINE_FAILS(e.Next(), "not open");
    EXPECT_ENGINE_FAILS(e.GetFieldValue("CustNo"), "not open");
    EXPECT_ENGINE_FAILS(e.Append(), "not open");
    EXPECT_ENGINE_FAILS(e.FieldCount(), "not open");
    e.Close(); // closing a closed table is harmless
}

TEST(STORAGE_SUITE(Fields), DescribeTheSchema) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    EXPECT_EQ(e.FieldCount(), 13);
    EXPECT_EQ(e.FieldName(0), "CustNo");
    EXPECT_EQ(e.FieldName(12), "LastInvoiceDate");
    EXPECT_EQ(e.IsKeyField("CustNo"), true);
    // Answering false instead of failing with an unknown field shows that names are matched
    // without regard to case.
    EXPECT_EQ(e.IsKeyField("company"), false);
    EXPECT_EQ(e.FieldSize("Company"), 30);
    EXPECT_ENGINE_FAILS(e.FieldName(13), "out of range (0 to 12)");
    EXPECT_ENGINE_FAILS(e.FieldName(-1), "out of range");
}

// Every operation that takes a field name refuses one the table lacks, naming it.
TEST(STORAGE_SUITE(Fields), UnknownNamesAreRefusedByEveryOperationThatTakesOne) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1);
    // With the record in Edit, SetFieldValue has a buffer to write to, so its refusal below is
    // about the name.
    e.Edit();
    EXPECT_ENGINE_FAILS(e.GetFieldValue("Nmae"), "GetFieldValue", "unknown field \"Nmae\"",
                        "CustNo, Company");
    EXPECT_ENGINE_FAILS(e.SetFieldValue("Nmae", "x"), "SetFieldValue", "unknown field \"Nmae\"");
    EXPECT_ENGINE_FAILS(e.IsKeyField("Nmae"), "IsKeyField", "unknown field \"Nmae\"");
    EXPECT_ENGINE_FAILS(e.FieldSize("Nmae"), "FieldSize", "unknown field \"Nmae\"");
    EXPECT_ENGINE_FAILS(e.AddFilterCommand("f,Nmae,1,2,=,1,"), "unknown field \"Nmae\"");
}

// A view read in slices answers as the view read whole: the same script of moves, counts, key
// searches, a filter, a post past the part read and its delete, on tables made alike, with the
// view read 1, 2 or 5 row ids at a time and at once.
namespace {
// Runs the script on a fresh table and returns a line for each step, plus a line wherever the
// engine's invariants are broken after a step. Two runs can then be compared as plain lists.
std::vector<String> AnswersOfAScript(size_t SliceRows) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    {
        // Record n gets key 10 * n, up to record 40 with key 400. The block releases this engine
        // before the one under test opens the table.
        IFileDataSetPtr fill = OpenEngine(schema);
        for (int key = 10; key <= 400; key += 10)
            AddCustomer(fill, key, "c" + std::to_string(key));
    }
    IFileDataSetPtr e = OpenEngineReadingSlices(schema, SliceRows);
    auto* engine = static_cast<TFileDataSet*>(e.Get());
    std::vector<String> answers;
    // A failure becomes an answer as well, so steps meant to be refused, such as record 41, are
    // compared by their message.
    auto answer = [&](const String& What, const std::function<String()>& Ask) {
        String said;
        try {
            said = Ask();
        } catch (const EOleException& x) {
            said = String("fails: ") + x.what();
        }
        answers.push_back(What + " -> " + said);
        const String broken = engine->CheckInvariants();
        if (!broken.empty()) answers.push_back("after " + What + ": " + broken);
    };
    auto at = [&] {
        return e.RecNo().AsString() + " " + e.GetFieldValue("CustNo").AsString() + " bof " +
               e.Bof().AsString() + " eof " + e.Eof().AsString();
    };
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    answer("open", at);
    answer("next three", [&] {
        e.Next();
        e.Next();
        e.Next();
        return at();
    });
    answer("record 30", [&] {
        e.GotoRecord(30);
        return at();
    });
    answer("count", [&] { return e.RecordCount().AsString(); });
    answer("record 41", [&] {
        e.GotoRecord(41);
        return at();
    });
    // Records 35 to 40 give 350 to 400; the last two of the eight reads repeat 400 because the
    // steps stay at the end.
    answer("a page of silent steps from 35", [&] {
        e.GotoRecord(35);
        String keys;
        for (int i = 0; i < 8; ++i, e.StepNext())
            keys += e.GetFieldValue("CustNo").AsString() + " ";
        return keys + at();
    });
    answer("record 0 of a view just opened", [&] {
        e.Close();
        e.Open();
        e.GotoRecord(0);
        return at();
    });
    answer("record 99 of a view just opened, then record 40", [&] {
        // Reopening drops what earlier steps had read, so the jump meets a view at its beginning.
        e.Close();
        e.Open();
        String s;
        try {
            // Caught within the step, so that the same view has to serve record 40 after refusing
            // 99.
            e.GotoRecord(99);
        } catch (const EOleException& x) {
            s = x.what();
        }
        e.GotoRecord(40);
        return s + " / " + at();
    });
    // 255 lies between two keys and 999 behind all of them; where a failed search leaves the
    // cursor is part of the answer.
    answer("locate 255", [&] {
        const bool found = locate.LocateKey(Variant(255));
        return String(found ? "found " : "not found ") + at();
    });
    answer("locate 999", [&] {
        const bool found = locate.LocateKey(Variant(999));
        return String(found ? "found " : "not found ") + at();
    });
    answer("first, then last", [&] {
        e.First();
        e.Last();
        return at();
    });
    // Keys starting with 3 pass: 30 and 300 to 390, eleven records. Record 5 of them is 330, the
    // key located in the next step.
    answer("filter on", [&] {
        e.AddFilterCommand("f,CustNo,1,1,=,3,");
        e.SetFiltered(true);
        return at() + " of " + e.RecordCount().AsString();
    });
    answer("filtered record 5, locate 330, last", [&] {
        e.GotoRecord(5);
        String s = at();
        locate.LocateKey(Variant(330));
        s += " / " + at();
        e.Last();
        return s + " / " + at();
    });
    answer("filter off", [&] {
        e.SetFiltered(false);
        return at() + " of " + e.RecordCount().AsString();
    });
    // Key 1000 belongs behind 400, as record 41, while the cursor stands on record 1 when the
    // append begins.
    answer("post past every key", [&] {
        e.First();
        AddCustomer(e, 1000, "new");
        return at() + " of " + e.RecordCount().AsString();
    });
    answer("delete it", [&] {
        e.Delete();
        return at() + " of " + e.RecordCount().AsString();
    });
    // Key 15 becomes record 2, right at the start of a view just opened.
    answer("post among the first keys", [&] {
        e.Close();
        e.Open();
        AddCustomer(e, 15, "new");
        return at() + " of " + e.RecordCount().AsString();
    });
    answer("empty filter", [&] {
        // The filter on CustNo is still in the list although it was switched off, so it is cleared
        // first. No company starts with z, which leaves the view empty.
        e.ClearFilterCommands();
        e.AddFilterCommand("f,Company,1,1,=,z,");
        e.SetFiltered(true);
        return e.IsEmpty().AsString() + " " + e.RecNo().AsString() + " of " + e.RecordCount().AsString();
    });
    return answers;
}
} // namespace

TEST(STORAGE_SUITE(CursorInSlices), AnswersAsTheViewReadWhole) {
    // A slice of 1 << 20 rows is far larger than the table, so a single read takes in the whole
    // view.
    const std::vector<String> whole = AnswersOfAScript(1 << 20);
    for (size_t rows : {1, 2, 5}) {
        SCOPED_TRACE("read " + std::to_string(rows) + " at a time");
        EXPECT_EQ(AnswersOfAScript(rows), whole);
    }
}

namespace {
// A grid's page read of thirty records (keys 10, 20, ... 300) from record 6 on: ten rows, each
// read, each followed by a silent step, so that it ends on record 16 without asking for it.
struct TPageReadEnd {
    // The order of these members matters: Schema is built from Dir, and Engine is destroyed before
    // the directory.
    TTempDir Dir;
    String Schema = CopyCustomerSchema(Dir);
    IFileDataSetPtr Engine;
    TPageReadEnd() {
        // Written straight to the storage, which is closed again at the end of this statement,
        // before the engine opens the table.
        StoreCustomers(*OpenStorage(LoadSchema(Schema), TStorageMode::Use), 300);
        Engine = OpenEngine(Schema);
        Engine.GotoRecord(6);
        for (int row = 0; row < 10; ++row) {
            // Row 0 shows key 60 and row 9 key 150; the last step then moves to key 160, which is
            // not asked for here.
            EXPECT_EQ(Engine.GetFieldValue("CustNo").AsInteger(), 60 + 10 * row);
            Engine.StepNext();
        }
    }
    String Invariants() const { return static_cast<TFileDataSet*>(Engine.Get())->CheckInvariants(); }
    int64_t Key() const { return Engine.GetFieldValue("CustNo").AsInteger(); }
};

struct TAfterPageCase {
    const char* Name;
    std::function<void(const IFileDataSetPtr&)> Act;
    int64_t RecNo;       // where the cursor is then
    int64_t Key;         // the key of the record it shows
    const char* Company; // and its company
};
} // namespace

// Whatever comes after the page read, the record under the cursor is the one of its place.
TEST(STORAGE_SUITE(PageReadEnd), TheRecordPastThePageIsTheCursorsWhateverFollows) {
    // Each Act starts on record 16 with key 160 not yet asked for. The first does nothing, since
    // the checks after it do the asking.
    const TAfterPageCase cases[] = {
        {"its fields asked for", [](const IFileDataSetPtr&) {}, 16, 160, "c160"},
        {"a step on", [](const IFileDataSetPtr& E) { E.StepNext(); }, 17, 170, "c170"},
        {"a step back", [](const IFileDataSetPtr& E) { E.StepPrior(); }, 15, 150, "c150"},
        {"two steps on",
         [](const IFileDataSetPtr& E) {
             E.StepNext();
             E.StepNext();
         },
         18, 180, "c180"},
        {"the next record", [](const IFileDataSetPtr& E) { E.Next(); }, 17, 170, "c170"},
        {"a jump to it", [](const IFileDataSetPtr& E) { E.GotoRecord(16); }, 16, 160, "c160"},
        {"a jump back", [](const IFileDataSetPtr& E) { E.GotoRecord(6); }, 6, 60, "c60"},
        {"its number and the count asked for first",
         [](const IFileDataSetPtr& E) {
             EXPECT_EQ(E.RecNo(), 16);
             EXPECT_EQ(E.RecordCount(), 30);
             EXPECT_EQ(E.Eof(), false);
         },
         16, 160, "c160"},
        {"whether it changed", [](const IFileDataSetPtr& E) { EXPECT_EQ(E.IsRecordChanged(), false); }, 16,
         160, "c160"},
        {"an edit of it",
         [](const IFileDataSetPtr& E) {
             E.Edit();
             E.SetFieldValue("Company", "edited");
             E.Post();
         },
         16, 160, "edited"},
        {"its delete",
         [](const IFileDataSetPtr& E) {
             // With 160 gone, 170 moves up into place 16, so the number stays and the key changes.
             E.Delete();
             EXPECT_EQ(E.RecordCount(), 29);
         },
         16, 170, "c170"},
        {"the pending changes taken in", [](const IFileDataSetPtr& E) { E.ProcessPending(); }, 16, 160,
         "c160"},
    };
    for (const TAfterPageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new table for each case, because some cases edit or delete and all count from record
        // 16.
        TPageReadEnd read;
        ASSERT_EQ(read.Invariants(), "");
        c.Act(read.Engine);
        // Checked before the key and company are asked for, as those calls may themselves read the
        // record.
        EXPECT_EQ(read.Invariants(), "");
        EXPECT_EQ(read.Engine.RecNo(), c.RecNo);
        EXPECT_EQ(read.Key(), c.Key);
        EXPECT_EQ(read.Engine.GetFieldValue("Company").AsString(), c.Company);
    }
}

#if !ZARN_STORAGE_POSTGRES
// The file reads the record past a page only when it is asked for: another program's change
// committed after the page read shows.
TEST(STORAGE_SUITE(PageReadEnd), TheRecordPastThePageIsReadWhenAskedFor) {
    TPageReadEnd read;
    // A second storage on the same schema plays the other program.
    auto other = OpenStorage(LoadSchema(read.Schema), TStorageMode::Use);
    TStoredRecord r;
    ASSERT_TRUE(other->Load(other->FindKey("160"), r));
    std::vector<String> values = r.Values;
    // Value 1 is Company, the field after CustNo.
    values[1] = "changed after the page";
    // The update carries the stamp of the record as loaded; AsRead confirms that nobody changed it
    // in between, and without that answer the checks below would mean nothing.
    ASSERT_EQ(other->Update(other->StampOf(r), values), TRowState::AsRead);
    EXPECT_EQ(read.Key(), 160);
    EXPECT_EQ(read.Engine.GetFieldValue("Company").AsString(), "changed after the page");
}
#endif
