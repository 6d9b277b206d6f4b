// The record engine on a PostgreSQL server measured beside plain libpq doing the same work on
// the same table, against a private server this program starts (with its syncs to disk, as a
// server ships). The million-record table is loaded once per run.
#include "FileDataSet.h"
#include "PageReads.h"
#include "ServerSupport.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <random>

namespace {
using namespace bench;

TPgServer& Server() {
    static TPgServer server(TPgServer::TDurability::Full);
    return server;
}

String ServerSchema(const TFolder& Folder) {
    return bench::ServerSchema(Server(), Folder);
}

// The million-record table, made by the engine and filled by COPY; once per run.
const String& BigSchema() {
    static TFolder folder;
    static String schema = [] {
        String s = ServerSchema(folder);
        OpenEngine(s).Close();
        CopyRecords(s, BigCount, 1);
        return s;
    }();
    return schema;
}

// ---------------------------------------------------------------------------------------------

void BM_ServerPost(benchmark::State& State) {
    TFolder folder;
    PostRecords(State, OpenEngine(ServerSchema(folder)));
}

// The floor: one prepared INSERT per record, each its own transaction.
void BM_LibpqPost(benchmark::State& State) {
    TFolder folder;
    String schema = ServerSchema(folder);
    OpenEngine(schema).Close();
    TConn c = Connect(schema);
    PQclear(PQprepare(c.get(), "insert",
                      (String("INSERT INTO customer (_rowid, ") + ServerColumns +
                       ", _version) VALUES ($1, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, 1)")
                          .c_str(),
                      13, nullptr));
    int64_t key = 0;
    for (auto _ : State) {
        auto values = SampleRecord(++key);
        std::vector<const char*> params;
        for (const auto& v : values)
            params.push_back(v.c_str());
        PGresult* r = PQexecPrepared(c.get(), "insert", 13, params.data(), nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) State.SkipWithError(PQerrorMessage(c.get()));
        PQclear(r);
    }
    State.SetItemsProcessed(State.iterations());
}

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

void BM_ServerFilter(benchmark::State& State) {
    FilterRounds(State, OpenEngine(BigSchema()));
}

void BM_LibpqFilter(benchmark::State& State) {
    TConn c = Connect(BigSchema());
    PQclear(
        PQprepare(c.get(), "filter",
                  "SELECT _rowid FROM customer WHERE substr(\"CustNo\"::text, 1, 2) = $1 ORDER BY \"CustNo\"",
                  1, nullptr));
    const char* value = "15";
    for (auto _ : State) {
        PGresult* r = PQexecPrepared(c.get(), "filter", 1, &value, nullptr, nullptr, 0);
        std::vector<int64_t> ids;
        for (int i = 0; i < PQntuples(r); ++i)
            ids.push_back(std::stoll(PQgetvalue(r, i, 0)));
        State.counters["records"] = static_cast<double>(ids.size());
        PQclear(r);
    }
}

// One grid page: a jump, then ten records of thirteen fields each.
void BM_ServerPageRead(benchmark::State& State) {
    ReadPages(State, OpenEngine(BigSchema()));
}

// ---------------------------------------------------------------------------------------------
// Round trips per action, as the server storage counts them, beside their targets: on a table
// of 10,000 records (even keys), the cursor on the 5,000th.

int64_t RoundTrips(const IFileDataSetPtr& E) {
    return static_cast<TFileDataSet*>(E.Get())->RoundTrips();
}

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
             E.SetFieldValue("CustNo", Variant(int64_t(1000000) + key++));
         },
         [](const IFileDataSetPtr& E) { E.Post(); }},
        {"Append + Post, key in the middle", 1,
         [](const IFileDataSetPtr& E, const String&) {
             E.Append();
             E.SetFieldValue("CustNo", Variant(2 * (key++ % 10000) + 1));
         },
         [](const IFileDataSetPtr& E) { E.Post(); }},
        {"Edit (its check)", 1, Move, [](const IFileDataSetPtr& E) { E.Edit(); }},
        {"Edit + Post (the post)", 1,
         [](const IFileDataSetPtr& E, const String&) {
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
             E.AddFilterCommand("f,CustNo,1,2,=,15,");
             E.SetFiltered(true);
         },
         [](const IFileDataSetPtr& E) { E.SetFiltered(false); }},
    };
    return actions;
}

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
    const TTripsAction& action = TripsActions()[static_cast<size_t>(State.range(0))];
    State.SetLabel(action.Name);
    int64_t trips = 0;
    for (auto _ : State) {
        State.PauseTiming();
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
        const int64_t before = RoundTrips(e);
        State.ResumeTiming();
        action.Action(e);
        State.PauseTiming();
        trips += RoundTrips(e) - before;
        e.Cancel();
        e.Close();
        State.ResumeTiming();
    }
    State.counters["round_trips"] = static_cast<double>(trips) / static_cast<double>(State.iterations());
    State.counters["target"] = static_cast<double>(action.Target);
    State.counters["within_target"] =
        trips <= action.Target * static_cast<int64_t>(State.iterations()) ? 1 : 0;
}

// The floor: one prepared read of the ten records from a key on, in key order.
void BM_LibpqPageRead(benchmark::State& State) {
    TConn c = Connect(BigSchema());
    PQclear(PQprepare(c.get(), "page",
                      (String("SELECT ") + ServerColumns +
                       " FROM customer WHERE \"CustNo\" >= $1 ORDER BY \"CustNo\" LIMIT 10")
                          .c_str(),
                      1, nullptr));
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, BigCount);
    for (auto _ : State) {
        String key = std::to_string(at(random));
        const char* param = key.c_str();
        PGresult* r = PQexecPrepared(c.get(), "page", 1, &param, nullptr, nullptr, 0);
        for (int row = 0; row < PQntuples(r); ++row)
            for (int i = 0; i < 13; ++i)
                benchmark::DoNotOptimize(
                    String(PQgetvalue(r, row, i), static_cast<size_t>(PQgetlength(r, row, i))));
        PQclear(r);
    }
}

// Going to a key on the server, a random one of the million each time.
void BM_ServerLocateKey(benchmark::State& State) {
    LocateKeys(State, OpenEngine(BigSchema()));
}

void BM_ServerGotoMiddle(benchmark::State& State) {
    GotoMiddle(State, OpenEngine(BigSchema()));
}
} // namespace

BENCHMARK(BM_ServerPost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_LibpqPost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_ServerOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerPageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibpqPageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerLocateKey)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerGotoMiddle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerRoundTrips)
    ->DenseRange(0, static_cast<int>(TripsActions().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
