/*
 * Pins down which handler calls each engine operation makes, in what order and in which state, and
 * what it leaves in buffer, cursor and table. The table of cases attaches a TCallLog to an engine
 * holding three records, empties the log after the preparation and compares what one operation
 * adds to it. The tests after it look at effects rather than calls: where the cursor lands, what
 * was stored and what a cancel drops. The last group lets handlers call back into the engine in
 * the middle of an operation, including a failing handler, one that posts again and ones that
 * release or close the engine.
 */
#include "EngineTestSupport.h"

using TSteps = std::vector<String>;

// One operation and the calls it must cause. Prepare may be null when the case starts in Browse on
// record 2; Act is called unchecked, so it must be set. An empty Expected demands that no handler
// is called at all.
struct TCallbackCase {
    const char* Name;
    std::function<void(IFileDataSetPtr&)> Prepare; // not recorded
    std::function<void(IFileDataSetPtr&)> Act;
    TSteps Expected;
};
inline void PrintTo(const TCallbackCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(Callbacks) : public ::testing::TestWithParam<TCallbackCase> {};

// Three records 10, 20, 30 with the cursor on 20.
TEST_P(STORAGE_SUITE(Callbacks), ComeInTheOrderOfTheContract) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    for (int key : {10, 20, 30})
        AddCustomer(e, key);
    // Record 2 has a neighbour on either side, so First, Prior, Next and Last all have somewhere
    // to go.
    e.GotoRecord(2);
    TCallLog log(e);
    if (GetParam().Prepare) GetParam().Prepare(e);
    // Taking the steps here empties the log, so the calls made by Prepare don't count against
    // Expected.
    log.Take();
    GetParam().Act(e);
    EXPECT_EQ(log.Take(), GetParam().Expected);
}

namespace {
// Leaves the engine in Insert with an unposted record. Key 25 belongs between 20 and 30, so a post
// has to place it inside the view.
void AppendKey(IFileDataSetPtr& E) {
    E.Append();
    E.SetFieldValue("CustNo", 25);
}
// Changes a field outside the key, so the record keeps its place and a post needs no DataReset.
void EditCompany(IFileDataSetPtr& E) {
    E.Edit();
    E.SetFieldValue("Company", "changed");
}
} // namespace

// The state in brackets is the engine's at the moment of the call: UpdateRecord still sees Edit or
// Insert, the calls after it see Browse. DataReset is expected where the rows of the view or their
// order change (a new record, a new key, a delete, a filter), and DataChange follows it. The case
// names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_STORAGE_SUITE_P(
    Cases, Callbacks,
    ::testing::Values(
        TCallbackCase{"Close", nullptr, [](auto& e) { e.Close(); }, {"StateChange(InActive)"}},
        TCallbackCase{
            "CloseThenOpen", [](auto& e) { e.Close(); }, [](auto& e) { e.Open(); }, {"StateChange(Browse)"}},
        TCallbackCase{"First", nullptr, [](auto& e) { e.First(); }, {"DataChange(Browse)"}},
        TCallbackCase{"Prior", nullptr, [](auto& e) { e.Prior(); }, {"DataChange(Browse)"}},
        TCallbackCase{"Next", nullptr, [](auto& e) { e.Next(); }, {"DataChange(Browse)"}},
        TCallbackCase{"Last", nullptr, [](auto& e) { e.Last(); }, {"DataChange(Browse)"}},
        TCallbackCase{
            "GotoRecordNotify", nullptr, [](auto& e) { e.GotoRecordNotify(3); }, {"DataChange(Browse)"}},
        TCallbackCase{"QuietMoves",
                      nullptr,
                      [](auto& e) {
                          // From 20 this goes to 10, on to 20 and back to 10: three real moves,
                          // none of which may reach a handler.
                          e.GotoRecord(1);
                          e.StepNext();
                          e.StepPrior();
                      },
                      {}},
        TCallbackCase{
            "Append", nullptr, [](auto& e) { e.Append(); }, {"StateChange(Insert)", "DataChange(Insert)"}},
        TCallbackCase{"Edit", nullptr, [](auto& e) { e.Edit(); }, {"StateChange(Edit)"}},
        TCallbackCase{
            "PostInsert",
            AppendKey,
            [](auto& e) { e.Post(); },
            {"UpdateRecord(Insert)", "StateChange(Browse)", "DataReset(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"PostEditSameKey",
                      EditCompany,
                      [](auto& e) { e.Post(); },
                      {"UpdateRecord(Edit)", "StateChange(Browse)", "DataChange(Browse)"}},
        TCallbackCase{
            "PostEditNewKey",
            [](auto& e) {
                // Key 20 becomes 35 and the record moves behind 30, which is why this post expects
                // the DataReset that PostEditSameKey lacks.
                e.Edit();
                e.SetFieldValue("CustNo", 35);
            },
            [](auto& e) { e.Post(); },
            {"UpdateRecord(Edit)", "StateChange(Browse)", "DataReset(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"PostInBrowse", nullptr, [](auto& e) { e.Post(); }, {}},
        TCallbackCase{"Cancel",
                      EditCompany,
                      [](auto& e) { e.Cancel(); },
                      {"StateChange(Cancel)", "StateChange(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"CancelInBrowse", nullptr, [](auto& e) { e.Cancel(); }, {}},
        TCallbackCase{
            "Delete", nullptr, [](auto& e) { e.Delete(); }, {"DataReset(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"DeleteInEditDeletesTheRecord",
                      EditCompany,
                      [](auto& e) { e.Delete(); },
                      {"StateChange(Browse)", "DataReset(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"DeleteInInsertCancels",
                      AppendKey,
                      [](auto& e) { e.Delete(); },
                      {"StateChange(Cancel)", "StateChange(Browse)", "DataChange(Browse)"}},
        TCallbackCase{
            "NextInEditPostsFirst",
            EditCompany,
            [](auto& e) { e.Next(); },
            {"UpdateRecord(Edit)", "StateChange(Browse)", "DataChange(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"NextInInsertPostsFirst",
                      AppendKey,
                      [](auto& e) { e.Next(); },
                      {"UpdateRecord(Insert)", "StateChange(Browse)", "DataReset(Browse)",
                       "DataChange(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"MoveToTheEditedRecordDoesNotPost",
                      EditCompany,
                      [](auto& e) { e.GotoRecordNotify(2); },
                      {"DataChange(Edit)"}},
        TCallbackCase{"FilterOn",
                      [](auto& e) { e.AddFilterCommand("f,CustNo,1,1,=,2,"); },
                      [](auto& e) { e.SetFiltered(true); },
                      {"DataReset(Browse)", "DataChange(Browse)"}},
        TCallbackCase{"FilterSetAgainChangesNothing", nullptr, [](auto& e) { e.SetFiltered(false); }, {}}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST(STORAGE_SUITE(CallbackEffects), MovesInEditPostTheBufferAndLandWhereAsked) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    for (int key : {10, 20, 30})
        AddCustomer(e, key);
    e.GotoRecord(2);
    EditCompany(e);
    // Next posts the edit of record 2 first and then moves on from there, to record 3 with key 30.
    e.Next();
    EXPECT_EQ(e.State(), "Browse");
    EXPECT_EQ(e.GetFieldValue("CustNo"), "30");
    e.GotoRecord(2);
    EXPECT_EQ(e.GetFieldValue("Company"), "changed");

    // Key 5 sorts first, yet Last must still land on 30: the post happens before the move, and the
    // move counts from the view with four records.
    e.Append();
    e.SetFieldValue("CustNo", 5);
    e.Last();
    EXPECT_EQ(e.RecordCount(), 4);
    EXPECT_EQ(e.GetFieldValue("CustNo"), "30");
}

TEST(STORAGE_SUITE(CallbackEffects), PostStoresAndLeavesTheCursorOnTheStoredRecord) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    for (int key : {10, 20, 30})
        AddCustomer(e, key);
    // Starting on record 1 makes the landing on record 3 the work of the post: 25 is third among
    // 10, 20, 25, 30.
    e.First();
    AppendKey(e);
    e.Post();
    EXPECT_EQ(e.RecNo(), 3);
    EXPECT_EQ(e.GetFieldValue("CustNo"), "25");
    e.Edit();
    e.SetFieldValue("CustNo", 1);
    e.Post();
    EXPECT_EQ(e.RecNo(), 1) << "a new key moves the record to its place";
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"1", "10", "20", "30"}));
}

TEST(STORAGE_SUITE(CallbackEffects), CancelDropsTheBuffer) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 10, "before");
    e.Edit();
    e.SetFieldValue("Company", "typed");
    e.Cancel();
    EXPECT_EQ(e.State(), "Browse");
    EXPECT_EQ(e.GetFieldValue("Company"), "before");
    e.Append();
    e.Cancel();
    EXPECT_EQ(e.RecordCount(), 1);
}

// Handlers call back into the engine the way the components do.
TEST(STORAGE_SUITE(Reentrancy), TheDataChangeHandlerMayPageThroughTheRecords) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    for (int key = 1; key <= 12; ++key)
        AddCustomer(e, key);
    // The Next below goes from record 6 to 7, and the handler runs with the cursor already on 7.
    e.GotoRecord(6);
    TCallLog log(e);
    std::vector<String> page;
    log.InDataChange = [&] {
        page.clear();
        ASSERT_EQ(e.Active(), true);
        int64_t saved = e.RecNo().AsInteger();
        // Nine steps back from record 7 reach record 1 after six and stay there, so the page
        // starts at key 1.
        for (int i = 0; i < 9; ++i)
            e.StepPrior();
        for (int row = 0; row < 10; ++row) {
            page.push_back(e.GetFieldValue("CustNo").AsString());
            e.StepNext();
        }
        // The ten rows leave the cursor on record 11. The way back has to be the quiet GotoRecord,
        // since GotoRecordNotify would call this handler again from within itself.
        if (e.RecordCount().AsInteger() >= saved) e.GotoRecord(Variant(saved));
        EXPECT_EQ(e.IsKeyField("CustNo"), true);
        EXPECT_EQ(e.Bof(), false);
    };
    e.Next();
    EXPECT_EQ(page, (std::vector<String>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(e.RecNo(), 7);
    EXPECT_EQ(e.GetFieldValue("CustNo"), "7");
}

TEST(STORAGE_SUITE(Reentrancy), TheUpdateRecordHandlerWritesTheBuffer) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 10, "old");
    TCallLog log(e);
    // Runs inside Post while the state is still Edit, so the value it sets goes into the buffer
    // about to be stored.
    log.InUpdateRecord = [&] {
        ASSERT_EQ(e.State(), "Edit");
        if (e.IsKeyField("Company") == false) {
            String old = e.GetFieldValue("Company").AsString();
            e.SetFieldValue("Company", old + " and new");
        }
    };
    e.Edit();
    e.Post();
    EXPECT_EQ(e.GetFieldValue("Company"), "old and new");
}

TEST(STORAGE_SUITE(Reentrancy), AFailingHandlerFailsThePostAndKeepsTheBuffer) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    TCallLog log(e);
    // Captured by reference, so the second Post runs through the same handler without failing.
    bool fail = true;
    log.InUpdateRecord = [&] {
        if (fail) e.SetFieldValue("NoSuchField", "x");
    };
    e.Append();
    e.SetFieldValue("CustNo", 1);
    EXPECT_ENGINE_FAILS(e.Post(), "unknown field \"NoSuchField\"");
    // The failed post leaves the record in the buffer: the second Post stores key 1 without it
    // being set again.
    EXPECT_EQ(e.State(), "Insert");
    EXPECT_EQ(e.RecordCount(), 0);
    fail = false;
    e.Post();
    EXPECT_EQ(e.RecordCount(), 1);
}

TEST(STORAGE_SUITE(Reentrancy), PostFromInsideItsOwnUpdateRecordIsRefused) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    TCallLog log(e);
    // The refusal is caught inside the handler, so the outer Post goes on and stores its record.
    log.InUpdateRecord = [&] { EXPECT_ENGINE_FAILS(e.Post(), "already posting"); };
    e.Append();
    e.SetFieldValue("CustNo", 1);
    e.Post();
    EXPECT_EQ(e.RecordCount(), 1);
}

// The data set may drop its reference from inside a handler; the engine lives until the
// operation returns.
TEST(STORAGE_SUITE(Reentrancy), ReleasingTheEngineInsideAHandlerIsSafe) {
    TTempDir dir;
    IFileDataSetPtr owner = OpenEngine(CopyCustomerSchema(dir));
    // The call has to go through a plain pointer, because the handler empties owner while First is
    // still running.
    IFileDataSet* raw = owner.Get();
    struct THandler {
        IFileDataSetPtr* Owner;
        void DataChange() { Owner->Reset(); }
    } handler{&owner};
    owner.SetOnDataChange(MethodOf<&THandler::DataChange>(&handler));
    EXPECT_EQ(raw->First(), S_OK);
    EXPECT_FALSE(owner);
}

// A state-change handler that closes the table while a cancel runs ends the cancel: the engine
// stays closed instead of answering "Browse" without a table.
TEST(STORAGE_SUITE(CallbackEffects), ACloseInsideACancelEndsIt) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 10);
    EditCompany(e);
    TCallLog log(e);
    // Close reports a state change of its own, to InActive; the test for Cancel keeps that one
    // from closing again.
    log.InStateChange = [&] {
        if (e.State() == "Cancel") e.Close();
    };
    e.Cancel();
    // A plain cancel would go on with StateChange(Browse) and DataChange(Browse); neither may
    // follow the close.
    EXPECT_EQ(log.Take(), (TSteps{"StateChange(Cancel)", "StateChange(InActive)"}));
    EXPECT_EQ(e.State(), "InActive");
    EXPECT_EQ(e.Active(), false);
    log.InStateChange = nullptr;
    e.Open();
    EXPECT_EQ(e.RecordCount(), 1);
}
