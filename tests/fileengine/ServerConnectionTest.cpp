// The server connection's transaction as this side follows it: each step of the engine's
// transactions (and of a tool's own BEGIN) leaves the state the server is in, and the
// connection's rules hold after each.
#include "EngineTestSupport.h"
#include "PgServer.h"
#include "PgStorage.h"

#include <libpq-fe.h>

#include <functional>

namespace {
using TState = TPgStorage::TTransactionState;

const char* Text(TState S) {
    return TPgStorage::TransactionStateText(S);
}

struct TTransactionCase {
    const char* Name;
    // Each step, with the state it leaves; a step that must fail says so.
    struct TStep {
        std::function<void(TPgStorage&, int64_t& Row)> Do;
        TState After;
        bool Fails = false;
    };
    std::vector<TStep> Steps;
};
void PrintTo(const TTransactionCase& C, std::ostream* Out) {
    *Out << C.Name;
}

std::vector<String> Customer(const TPgStorage& S, const char* Key) {
    std::vector<String> values(S.Schema().Fields.size());
    values[static_cast<size_t>(S.Schema().KeyIndex)] = Key;
    return values;
}

void Begin(TPgStorage& S, int64_t&) {
    S.Begin();
}
void Commit(TPgStorage& S, int64_t&) {
    S.Commit();
}
void Rollback(TPgStorage& S, int64_t&) {
    S.Rollback();
}
void Insert(const char* Key, TPgStorage& S, int64_t& Row) {
    Row = S.Insert(Customer(S, Key));
}
auto Inserting(const char* Key) {
    return [Key](TPgStorage& S, int64_t& Row) { Insert(Key, S, Row); };
}
void Load(TPgStorage& S, int64_t& Row) {
    TStoredRecord r;
    S.Load(Row, r);
}
auto Executing(const char* Sql) {
    return [Sql](TPgStorage& S, int64_t&) { S.Execute(Sql); };
}

class PostgresConnectionTransaction : public ::testing::TestWithParam<TTransactionCase> {};

TEST_P(PostgresConnectionTransaction, FollowsTheServerStepByStep) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    TPgStorage storage(LoadSchema(schema), TStorageMode::Use);
    int64_t row = storage.Insert(Customer(storage, "1"));
    ASSERT_EQ(Text(storage.TransactionState()), String("Idle"));
    int step = 0;
    for (const auto& s : GetParam().Steps) {
        ++step;
        bool failed = false;
        try {
            s.Do(storage, row);
        } catch (const EEngineError&) {
            failed = true;
        }
        EXPECT_EQ(failed, s.Fails) << "step " << step;
        EXPECT_EQ(Text(storage.TransactionState()), String(Text(s.After))) << "step " << step;
        EXPECT_EQ(storage.CheckInvariants(), "") << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresConnectionTransaction,
    ::testing::Values(TTransactionCase{"a transaction that sends nothing never reaches the server",
                                       {{Begin, TState::BeginPending},
                                        {Commit, TState::Idle},
                                        {Begin, TState::BeginPending},
                                        {Rollback, TState::Idle}}},
                      TTransactionCase{"the first statement carries the BEGIN",
                                       {{Begin, TState::BeginPending},
                                        {Inserting("2"), TState::Open},
                                        {Load, TState::Open},
                                        {Commit, TState::Idle}}},
                      TTransactionCase{
                          "a refused first write begins the transaction again, a later one is undone alone",
                          {{Begin, TState::BeginPending},
                           {Inserting("1"), TState::BeginPending, true},
                           {Inserting("3"), TState::Open},
                           {Inserting("1"), TState::Open, true},
                           {Inserting("4"), TState::Open},
                           {Commit, TState::Idle}}},
                      TTransactionCase{"a tool's own transaction, failed and rolled back",
                                       {{Executing("BEGIN"), TState::Open},
                                        {Executing("SELECT 1 / 0"), TState::Failed, true},
                                        {Commit, TState::Idle, true},
                                        {Executing("BEGIN"), TState::Open},
                                        {Executing("SELECT 1 / 0"), TState::Failed, true},
                                        {Rollback, TState::Idle},
                                        {Load, TState::Idle}}},
                      TTransactionCase{"a Begin inside a transaction only draws the server's warning",
                                       {{Begin, TState::BeginPending},
                                        {Begin, TState::Open},
                                        {Inserting("5"), TState::Open},
                                        {Rollback, TState::Idle}}}));

// The records a transaction wrote are there after its commit and gone after its rollback, as
// the state says.
TEST(PostgresConnection, ACommittedTransactionKeepsItsWritesAndARolledBackOneNone) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    TPgStorage storage(LoadSchema(schema), TStorageMode::Use);
    int64_t kept = 0, dropped = 0;
    storage.Begin();
    Insert("10", storage, kept);
    storage.Commit();
    storage.Begin();
    Insert("20", storage, dropped);
    storage.Rollback();
    TStoredRecord r;
    EXPECT_TRUE(storage.Load(kept, r));
    EXPECT_FALSE(storage.Load(dropped, r));
    EXPECT_EQ(storage.CheckInvariants(), "");
}
} // namespace

namespace {
// A batch that one record spoils stores nothing, and its records then go one by one in the
// same transaction: only the spoiling one is refused.
TEST(PostgresConnection, ABatchARecordSpoilsStoresNothingAndItsRecordsGoOneByOne) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    TPgStorage storage(LoadSchema(schema), TStorageMode::Use);
    storage.Insert(Customer(storage, "3"));
    std::vector<std::vector<String>> batch;
    for (const char* key : {"1", "2", "3", "4", "5"})
        batch.push_back(Customer(storage, key));
    storage.Begin();
    EXPECT_FALSE(storage.InsertAll(batch));
    EXPECT_EQ(Text(storage.TransactionState()), String("BeginPending"));
    EXPECT_EQ(storage.CheckInvariants(), "");
    std::vector<String> refused;
    for (const auto& r : batch) {
        try {
            storage.Insert(r);
        } catch (const EEngineError& e) {
            refused.push_back(r[0] + ": " + e.what());
        }
        std::printf("after %s: %s\n", r[0].c_str(), Text(storage.TransactionState()));
        EXPECT_EQ(storage.CheckInvariants(), "");
    }
    storage.Commit();
    ASSERT_EQ(refused.size(), 1u) << refused.back();
    EXPECT_THAT(refused[0], ::testing::StartsWith("3: "));
    std::vector<int64_t> ids;
    storage.ReadRowIds(ids);
    EXPECT_EQ(ids.size(), 5u);
}
} // namespace

namespace {
// The server restarted, and meanwhile another program deleted the record under the cursor: the
// next action connects again, reads the view, and finds the place of the record's key by one
// look-up, then reads the record there: two round trips beyond what an open costs, on a table
// large enough that a search through the view's keys would take more.
TEST(PostgresReconnection, FindsTheDeletedRecordsPlaceInTwoRoundTripsBeyondAnOpen) {
    TTempDir dir;
    TPgServer server;
    const String schema = dir.File("customer.SFD");
    String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
    const String line = "storage customer.sqlite";
    text.replace(text.find(line), line.size(), "server " + server.ConnInfo());
    WriteFile(schema, text);
    OpenEngine(schema).Close();
    auto sql = [&](const String& Statement) {
        std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(server.ConnInfo().c_str()), PQfinish);
        PGresult* r = PQexec(c.get(), Statement.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK) << PQerrorMessage(c.get());
        PQclear(r);
    };
    sql("INSERT INTO customer (\"CustNo\", \"Company\") SELECT 2 * n, 'c' || n FROM generate_series(1, 3000) "
        "n");
    auto trips = [](const IFileDataSetPtr& E) { return static_cast<TFileDataSet*>(E.Get())->RoundTrips(); };
    const int64_t open = trips(OpenEngine(schema));
    IFileDataSetPtr e = OpenEngine(schema);
    e.GotoRecord(1500);
    ASSERT_EQ(e.GetFieldValue("CustNo"), "3000");
    const int64_t before = trips(e);
    server.Stop(TPgServer::TStopMode::Fast);
    server.Start();
    sql("DELETE FROM customer WHERE \"CustNo\" = 3000");
    e.ProcessPending();
    EXPECT_EQ(e.GetFieldValue("CustNo"), "3002");
    EXPECT_EQ(e.RecNo(), 1500);
    EXPECT_LE(trips(e) - before, open + 2) << "an open costs " << open;
    EXPECT_EQ(e.RecordCount(), 2999);
}
} // namespace
