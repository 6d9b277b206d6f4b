// The record engine on a PostgreSQL server measured beside plain libpq doing the same work on
// the same table, against a private server this program starts (with its syncs to disk, as a
// server ships). The million-record table is loaded once per run. A benchmark that takes both in
// turn prints the engine's time, libpq's, their ratio and its target (ratio, target, and
// within_target 1 when it is met), as ScaleBench.cpp does.
#include "FileDataSet.h"
#include "PageReads.h"
#include "ServerSupport.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>

namespace {
using namespace bench;
using TClock = std::chrono::steady_clock;

double Micros(TClock::duration D) {
    return std::chrono::duration<double, std::micro>(D).count();
}

// Engine and Floor: microseconds per round. Target: the engine's time over libpq's at most.
void Report(benchmark::State& State, double Engine, double Floor, double Target) {
    ReportRatio(State, "engine_us", Engine, "libpq_us", Floor, Target);
}

// Rounds of the engine's work and libpq's in turn: Engine and Floor each do one round, and
// Between (not timed) what lies between them; the benchmark's time is the engine's.
template <class FEngine, class FFloor, class FBetween>
void InTurn(benchmark::State& State, double Target, FEngine&& Engine, FFloor&& Floor, FBetween&& Between) {
    double engine = 0, floor = 0;
    for (auto _ : State) {
        const auto t0 = TClock::now();
        Engine();
        const auto t1 = TClock::now();
        Between();
        const auto t2 = TClock::now();
        Floor();
        const auto t3 = TClock::now();
        engine += Micros(t1 - t0);
        floor += Micros(t3 - t2);
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(State.iterations());
    Report(State, engine / n, floor / n, Target);
}

PGresult* Checked(PGconn* C, PGresult* R) {
    if (PQresultStatus(R) != PGRES_TUPLES_OK && PQresultStatus(R) != PGRES_COMMAND_OK)
        throw std::runtime_error(PQerrorMessage(C));
    return R;
}

// The static is built on the first call, so the private server starts only when a benchmark first
// asks for it, and the benchmarks in this program then share that one server.
TPgServer& Server() {
    static TPgServer server(TPgServer::TDurability::Full);
    return server;
}

String ServerSchema(const TFolder& Folder) {
    return bench::ServerSchema(Server(), Folder);
}

// The million-record table, made by the engine and filled by COPY; once per run.
const String& BigSchema() {
    // Static because the folder's destructor deletes the schema file, which each later OpenEngine
    // or Connect on this schema reads again.
    static TFolder folder;
    static String schema = [] {
        String s = ServerSchema(folder);
        // Opening the engine creates the customer table; CopyRecords needs it to exist and be
        // empty.
        OpenEngine(s).Close();
        // With a step of 1 the keys run from 1 to BigCount without gaps and equal the row ids, so
        // a random key drawn from that range is a stored one.
        CopyRecords(s, BigCount, 1);
        return s;
    }();
    return schema;
}

// ---------------------------------------------------------------------------------------------

void BM_ServerPost(benchmark::State& State) {
    // A new folder and new tables on each call, so every repetition starts posting into an empty
    // table.
    TFolder folder;
    PostRecords(State, OpenEngine(ServerSchema(folder)));
}

const char* const LibpqInsert =
    "INSERT INTO customer (_rowid, \"CustNo\", \"Company\", \"Addr1\", \"Addr2\", "
    "\"City\", \"State\", \"Zip\", \"Country\", \"Phone\", \"FAX\", "
    "\"TaxRate\", \"Contact\", \"LastInvoiceDate\", _version) VALUES ($1, $1, $2, $3, "
    "$4, $5, $6, $7, $8, $9, $10, $11, $12, $13, 1)";

void LibpqInsertRecord(PGconn* C, int64_t Key) {
    auto values = SampleRecord(Key);
    std::vector<const char*> params;
    for (const auto& v : values)
        params.push_back(v.c_str());
    PQclear(Checked(C, PQexecPrepared(C, "insert", 13, params.data(), nullptr, nullptr, 0)));
}

// A post by the engine (Append, the fields, Post) and a prepared INSERT of libpq committing alone,
// in turn, into the same table (odd keys the engine's, even ones libpq's); the rate the engine
// posts at over libpq's (rate_ratio) against its target, 0.9.
void BM_ServerPostBesideLibpq(benchmark::State& State) {
    TFolder folder;
    const String schema = ServerSchema(folder);
    IFileDataSetPtr e = OpenEngine(schema);
    TConn c = Connect(schema);
    PQclear(Checked(c.get(), PQprepare(c.get(), "insert", LibpqInsert, 13, nullptr)));
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    int64_t key = 0;
    InTurn(
        State, 1 / 0.9,
        [&] {
            auto values = SampleRecord(2 * ++key - 1);
            e.Append();
            for (size_t i = 0; i < names.size(); ++i)
                e.SetFieldValue(names[i], values[i]);
            e.Post();
        },
        [&] { LibpqInsertRecord(c.get(), 2 * key); }, [] {});
    State.counters["rate_ratio"] = State.counters["ratio"] > 0 ? 1 / State.counters["ratio"] : 0;
    State.counters["rate_target"] = 0.9;
}

// The floor: one prepared INSERT per record, each its own transaction.
void BM_LibpqPost(benchmark::State& State) {
    TFolder folder;
    String schema = ServerSchema(folder);
    OpenEngine(schema).Close();
    TConn c = Connect(schema);
    PQclear(Checked(c.get(), PQprepare(c.get(), "insert", LibpqInsert, 13, nullptr)));
    int64_t key = 0;
    for (auto _ : State)
        LibpqInsertRecord(c.get(), ++key);
    State.SetItemsProcessed(State.iterations());
}

// Opening, counting and closing are all inside the timed loop; only the loading of the table by
// BigSchema is kept out of it.
void BM_ServerOpen(benchmark::State& State) {
    const String& schema = BigSchema();
    for (auto _ : State) {
        IFileDataSetPtr e = OpenEngine(schema);
        benchmark::DoNotOptimize(e.RecordCount());
        e.Close();
    }
}

// The floor: connecting and reading the ordered row ids.
void BM_LibpqOpen(benchmark::State& State) {
    const String& schema = BigSchema();
    for (auto _ : State) {
        TConn c = Connect(schema);
        PGresult* r = PQexec(c.get(), "SELECT _rowid FROM customer ORDER BY \"CustNo\"");
        std::vector<int64_t> ids;
        ids.reserve(static_cast<size_t>(PQntuples(r)));
        for (int i = 0; i < PQntuples(r); ++i)
            ids.push_back(std::stoll(PQgetvalue(r, i, 0)));
        benchmark::DoNotOptimize(ids.data());
        PQclear(r);
    }
}

// The floor of the demo's filter: the row ids of the records it keeps, in key order.
void PrepareLibpqFilter(PGconn* C) {
    PQclear(Checked(
        C,
        PQprepare(C, "filter",
                  "SELECT _rowid FROM customer WHERE substr(\"CustNo\"::text, 1, 2) = $1 ORDER BY \"CustNo\"",
                  1, nullptr)));
}

size_t LibpqFilter(PGconn* C) {
    const char* value = "15";
    PGresult* r = Checked(C, PQexecPrepared(C, "filter", 1, &value, nullptr, nullptr, 0));
    std::vector<int64_t> ids;
    for (int i = 0; i < PQntuples(r); ++i)
        ids.push_back(std::stoll(PQgetvalue(r, i, 0)));
    PQclear(r);
    return ids.size();
}

void BM_ServerFilter(benchmark::State& State) {
    IFileDataSetPtr e = OpenEngine(BigSchema());
    TConn c = Connect(BigSchema());
    PrepareLibpqFilter(c.get());
    InTurn(
        State, 1.2,
        [&] {
            e.AddFilterCommand(DemoFilter);
            e.SetFiltered(true);
            benchmark::DoNotOptimize(e.RecordCount());
        },
        [&] { benchmark::DoNotOptimize(LibpqFilter(c.get())); },
        [&] {
            State.counters["records"] = static_cast<double>(e.RecordCount().AsInteger());
            e.SetFiltered(false);
            e.ClearFilterCommands();
        });
}

void BM_LibpqFilter(benchmark::State& State) {
    TConn c = Connect(BigSchema());
    PrepareLibpqFilter(c.get());
    for (auto _ : State)
        State.counters["records"] = static_cast<double>(LibpqFilter(c.get()));
}

// The floor of a page: one prepared read of the ten records from a key on, in key order, each
// field copied out.
void PrepareLibpqPage(PGconn* C) {
    PQclear(Checked(C, PQprepare(C, "page",
                                 (String("SELECT ") + ServerColumns +
                                  " FROM customer WHERE \"CustNo\" >= $1 ORDER BY \"CustNo\" LIMIT 10")
                                     .c_str(),
                                 1, nullptr)));
}

void LibpqPage(PGconn* C, int64_t Key) {
    const String key = std::to_string(Key);
    const char* param = key.c_str();
    PGresult* r = Checked(C, PQexecPrepared(C, "page", 1, &param, nullptr, nullptr, 0));
    for (int row = 0; row < PQntuples(r); ++row)
        for (int i = 0; i < 13; ++i)
            benchmark::DoNotOptimize(
                String(PQgetvalue(r, row, i), static_cast<size_t>(PQgetlength(r, row, i))));
    PQclear(r);
}

// One grid page: a jump to a random record, then ten records of thirteen fields each; beside
// libpq's page from a random key.
void BM_ServerPageRead(benchmark::State& State) {
    IFileDataSetPtr e = OpenEngine(BigSchema());
    ReadWholeView(e);
    TConn c = Connect(BigSchema());
    PrepareLibpqPage(c.get());
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, BigCount - 10);
    InTurn(
        State, 1.2,
        [&] {
            e.GotoRecord(Variant(at(random)));
            for (int row = 0; row < 10; ++row) {
                for (const auto& n : names)
                    benchmark::DoNotOptimize(e.GetFieldValue(n));
                e.StepNext();
            }
        },
        [&] { LibpqPage(c.get(), at(random)); }, [] {});
}

// ---------------------------------------------------------------------------------------------
// Round trips per action, as the server storage counts them, beside their targets: on a table
// of 10,000 records (even keys), the cursor on the 5,000th.

int64_t RoundTrips(const IFileDataSetPtr& E) {
    // The count runs on from the engine's opening, so a single action is measured as the
    // difference of two readings. The cast is unchecked: E has to hold a TFileDataSet.
    return static_cast<TFileDataSet*>(E.Get())->RoundTrips();
}

// One row of the round trip table. Target is the most trips allowed per iteration, and a null
// Action marks the row that measures the opening itself.
struct TTripsAction {
    const char* Name;
    int64_t Target;
    std::function<void(const IFileDataSetPtr&, const String& Schema)> Before; // not counted
    std::function<void(const IFileDataSetPtr&)> Action;
};

void Move(const IFileDataSetPtr&, const String&) {}
// A user's actions come far apart: what the last one read is no longer handed out (a check of
// the record under the cursor ends it), so the action pays for its own reads.
void Settled(const IFileDataSetPtr& E, const String&) {
    E.IsRecordChanged();
}
auto WithThePage(std::function<void(const IFileDataSetPtr&)> Action) {
    return ::WithThePage<const IFileDataSetPtr>(std::move(Action));
}

const std::vector<TTripsAction>& TripsActions() {
    // Shared by all actions and iterations, as they work on one table that keeps what earlier ones
    // posted; a counter restarted per action would bring keys already stored.
    static int64_t key = 1; // odd keys: never stored yet
    static const std::vector<TTripsAction> actions{
        {"open (the view and the first records)", 3, Move, nullptr},
        {"jump + ten StepNext (a page)", 1, Move,
         [](const IFileDataSetPtr& E) {
             E.GotoRecord(Variant(int64_t(777)));
             for (int i = 0; i < 10; ++i)
                 E.StepNext();
         }},
        {"Last", 1, Move, [](const IFileDataSetPtr& E) { E.Last(); }},
        {"PendingCount with nothing pending", 0, Move, [](const IFileDataSetPtr& E) { E.PendingCount(); }},
        {"ProcessPending after another desktop's commit", 2,
         [](const IFileDataSetPtr& E, const String& Schema) {
             // A second engine on the same schema plays the other desktop. The measured engine
             // then waits for news of the commit, still uncounted, so that the action is left with
             // ProcessPending alone.
             IFileDataSetPtr other = OpenEngine(Schema);
             other.GotoRecord(Variant(int64_t(10)));
             other.Edit();
             other.SetFieldValue("Company", "changed elsewhere " + std::to_string(++key));
             other.Post();
             static_cast<TFileDataSet*>(E.Get())->WaitForPending(std::chrono::seconds(30));
         },
         [](const IFileDataSetPtr& E) { E.ProcessPending(); }},
        {"Append + Post, key after the last record", 1,
         [](const IFileDataSetPtr& E, const String&) {
             E.Append();
             // Stored keys end at 20,000, so a key above a million sorts after them, and the
             // growing counter puts each new one after the last.
             E.SetFieldValue("CustNo", Variant(int64_t(1000000) + key++));
         },
         [](const IFileDataSetPtr& E) { E.Post(); }},
        {"Append + Post, key in the middle", 1,
         [](const IFileDataSetPtr& E, const String&) {
             E.Append();
             // Gives an odd number from 1 to 19,999, which no even key can equal: a counter of 7
             // gives 15, between 14 and 16. Keys repeat only after 10,000 steps of the counter.
             E.SetFieldValue("CustNo", Variant(2 * (key++ % 10000) + 1));
         },
         [](const IFileDataSetPtr& E) { E.Post(); }},
        {"Edit (its check)", 1, Move, [](const IFileDataSetPtr& E) { E.Edit(); }},
        {"Edit + Post (the post)", 1,
         [](const IFileDataSetPtr& E, const String&) {
             // Edit makes its check here, before the count begins, so only the trips of Post are
             // measured.
             E.Edit();
             E.SetFieldValue("Company", "edited " + std::to_string(++key));
         },
         [](const IFileDataSetPtr& E) { E.Post(); }},
        {"Delete", 1, Move, [](const IFileDataSetPtr& E) { E.Delete(); }},
        {"filter on", 2,
         [](const IFileDataSetPtr& E, const String&) { E.AddFilterCommand("f,CustNo,1,2,=,15,"); },
         [](const IFileDataSetPtr& E) { E.SetFiltered(true); }},
        {"Next and the grid's page", 1, Settled, WithThePage([](const IFileDataSetPtr& E) { E.Next(); })},
        {"Last and the grid's page", 1, Settled, WithThePage([](const IFileDataSetPtr& E) { E.Last(); })},
        {"Append + Post in the middle, and the grid's page", 1,
         [](const IFileDataSetPtr& E, const String&) {
             E.Append();
             E.SetFieldValue("CustNo", Variant(2 * (key++ % 10000) + 1));
         },
         WithThePage([](const IFileDataSetPtr& E) { E.Post(); })},
        {"Delete and the grid's page", 1, Settled, WithThePage([](const IFileDataSetPtr& E) { E.Delete(); })},
        {"filter off", 2,
         [](const IFileDataSetPtr& E, const String&) {
             // The filter is switched on uncounted, leaving only the switching off to the action.
             // It does not reach the next iteration, which opens a new engine.
             E.AddFilterCommand("f,CustNo,1,2,=,15,");
             E.SetFiltered(true);
         },
         [](const IFileDataSetPtr& E) { E.SetFiltered(false); }},
    };
    return actions;
}

// Kept apart from BigSchema because these actions add, change and delete records, and the other
// benchmarks rely on the big table staying as loaded.
const String& TripsSchema() {
    static TFolder folder;
    static String schema = [] {
        String s = ServerSchema(folder);
        OpenEngine(s).Close();
        CopyRecords(s, 10000, 2);
        return s;
    }();
    return schema;
}

void BM_ServerRoundTrips(benchmark::State& State) {
    // The benchmark's argument is an index into TripsActions, so moving a row there changes which
    // action a given argument runs.
    const TTripsAction& action = TripsActions()[static_cast<size_t>(State.range(0))];
    State.SetLabel(action.Name);
    int64_t trips = 0;
    for (auto _ : State) {
        State.PauseTiming();
        // For the opening there is no earlier reading to subtract: the whole count of the new
        // engine is the result.
        if (!action.Action) {
            State.ResumeTiming();
            IFileDataSetPtr e = OpenEngine(TripsSchema());
            State.PauseTiming();
            trips += RoundTrips(e);
            e.Close();
            State.ResumeTiming();
            continue;
        }
        IFileDataSetPtr e = OpenEngine(TripsSchema());
        e.GotoRecord(Variant(int64_t(5000)));
        action.Before(e, TripsSchema());
        // Read after Before has run, so the trips of its preparation drop out.
        const int64_t before = RoundTrips(e);
        State.ResumeTiming();
        action.Action(e);
        State.PauseTiming();
        trips += RoundTrips(e) - before;
        // Some actions, such as the plain Edit, leave the record being edited; the edit is dropped
        // here before closing, after the count was taken.
        e.Cancel();
        e.Close();
        State.ResumeTiming();
    }
    State.counters["round_trips"] = static_cast<double>(trips) / static_cast<double>(State.iterations());
    State.counters["target"] = static_cast<double>(action.Target);
    // Compares totals rather than the rounded mean: with a target of 1 and five iterations, 5
    // trips pass and 6 do not.
    State.counters["within_target"] =
        trips <= action.Target * static_cast<int64_t>(State.iterations()) ? 1 : 0;
}

void BM_LibpqPageRead(benchmark::State& State) {
    TConn c = Connect(BigSchema());
    PrepareLibpqPage(c.get());
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, BigCount);
    for (auto _ : State)
        LibpqPage(c.get(), at(random));
}

// A table of Count records, keys 1 to Count; the million-record one is BigSchema's.
const String& SizedSchema(int64_t Count) {
    static std::map<int64_t, std::pair<std::unique_ptr<TFolder>, String>> tables;
    if (Count == BigCount) return BigSchema();
    auto& [folder, schema] = tables[Count];
    if (!folder) {
        folder = std::make_unique<TFolder>();
        schema = ServerSchema(*folder);
        OpenEngine(schema).Close();
        CopyRecords(schema, Count, 1);
    }
    return schema;
}

// Going to a key on the server, a random one of the table's each time, beside libpq's read of
// the first record at or above a random key; at each size of table.
void BM_ServerLocateKey(benchmark::State& State) {
    const int64_t count = State.range(0);
    IFileDataSetPtr e = OpenEngine(SizedSchema(count));
    ReadWholeView(e);
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    TConn c = Connect(SizedSchema(count));
    PQclear(Checked(c.get(),
                    PQprepare(c.get(), "locate",
                              (String("SELECT _rowid, ") + ServerColumns +
                               ", _version FROM customer WHERE \"CustNo\" >= $1 ORDER BY \"CustNo\" LIMIT 1")
                                  .c_str(),
                              1, nullptr)));
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> key(1, count);
    InTurn(
        State, 2,
        [&] {
            if (!locate.LocateKey(Variant(key(random))))
                State.SkipWithError("a key of the table was not found");
        },
        [&] {
            const String k = std::to_string(key(random));
            const char* param = k.c_str();
            PGresult* r = Checked(c.get(), PQexecPrepared(c.get(), "locate", 1, &param, nullptr, nullptr, 0));
            for (int i = 0; i < PQnfields(r); ++i)
                benchmark::DoNotOptimize(String(PQgetvalue(r, 0, i)));
            PQclear(r);
        },
        [] {});
}

// `fds copy` of ImportCount records from a storage file to a new server table, beside `fds
// import` of the same records from a CSV file into a new storage file, in turn; the copy's time
// over the import's against its target, 2. The storage file copied from is made once.
void BM_FdsCopy(benchmark::State& State) {
    const fs::path csv = ImportCsv(), sourceDir = CacheDir / "import" / "source";
    const String source = SchemaIn(sourceDir);
    if (!fs::exists(sourceDir / "ready")) {
        fs::remove(sourceDir / "customer.sqlite");
        const String fill = String(ZARN_FDS) + " import " + source + " " + csv.string() + " > /dev/null";
        if (std::system(fill.c_str()) != 0) return State.SkipWithError("fds import of the source failed");
        std::ofstream(sourceDir / "ready") << ImportCount << "\n";
    }
    std::vector<std::unique_ptr<TFolder>> folders;
    InTurn(
        State, 2,
        [&] {
            folders.push_back(std::make_unique<TFolder>());
            const String to = ServerSchema(*folders.back());
            const String copy = String(ZARN_FDS) + " copy " + source + " " + to + " > /dev/null";
            if (std::system(copy.c_str()) != 0) State.SkipWithError("fds copy failed");
        },
        [&] {
            const String to = SchemaIn(folders.back()->Path / "file");
            const String import = String(ZARN_FDS) + " import " + to + " " + csv.string() + " > /dev/null";
            if (std::system(import.c_str()) != 0) State.SkipWithError("fds import failed");
        },
        [] {});
}

void BM_ServerGotoMiddle(benchmark::State& State) {
    GotoMiddle(State, OpenEngine(BigSchema()));
}
} // namespace

BENCHMARK(BM_ServerPost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_LibpqPost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_ServerPostBesideLibpq)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(2000)
    ->Repetitions(3);
BENCHMARK(BM_ServerOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerFilter)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LibpqFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerPageRead)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_LibpqPageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerLocateKey)->Arg(10000)->Arg(BigCount)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FdsCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ServerGotoMiddle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerRoundTrips)
    ->DenseRange(0, static_cast<int>(TripsActions().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
