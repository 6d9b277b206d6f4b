// The record engine on a PostgreSQL server measured beside plain libpq doing the same work on
// the same table, against a private server this program starts (with its syncs to disk, as a
// server ships). The million-record table is loaded once per run.
#include "BenchSupport.h"
#include "PgServer.h"
#include "Schema.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace {
using namespace bench;
const char* Columns =
    "\"CustNo\", \"Company\", \"Addr1\", \"Addr2\", \"City\", \"State\", \"Zip\", \"Country\", "
    "\"Phone\", \"FAX\", \"TaxRate\", \"Contact\", \"LastInvoiceDate\"";

TPgServer& Server() {
    static TPgServer server(TPgServer::TDurability::Full);
    return server;
}

struct TFolder {
    fs::path Path;
    TFolder() {
        std::string pattern = (fs::temp_directory_path() / "zarn-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~TFolder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

// A schema file for the demo's customer table in a new namespace of the server.
String ServerSchema(const TFolder& Folder) {
    std::ifstream in(fs::path(ZARN_EXAMPLES_DIR) / "customer.SFD", std::ios::binary);
    String text((std::istreambuf_iterator<char>(in)), {});
    const String line = "storage customer.sqlite";
    text.replace(text.find(line), line.size(), "server " + Server().FreshTables());
    fs::path schema = Folder.Path / "customer.SFD";
    std::ofstream(schema, std::ios::binary) << text;
    return schema.string();
}

using TConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

TConn Connect(const String& Schema) {
    TConn c(PQconnectdb(LoadSchema(Schema).Server.c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
    return c;
}

void Exec(PGconn* C, const char* Sql) {
    PGresult* r = PQexec(C, Sql);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(C));
}

// The million-record table, made by the engine and filled by COPY; once per run.
const String& BigSchema() {
    static TFolder folder;
    static String schema = [] {
        String s = ServerSchema(folder);
        OpenEngine(s).Close();
        TConn c = Connect(s);
        PGresult* copy =
            PQexec(c.get(), (String("COPY customer (_rowid, ") + Columns + ", _version) FROM STDIN").c_str());
        bool copying = PQresultStatus(copy) == PGRES_COPY_IN;
        PQclear(copy);
        if (!copying) throw std::runtime_error(PQerrorMessage(c.get()));
        String batch;
        for (int64_t key = 1; key <= BigCount; ++key) {
            batch += std::to_string(key);
            for (const auto& v : SampleRecord(key))
                batch.append("\t").append(v);
            batch.append("\t").append(std::to_string(key)).append("\n");
            if (batch.size() > (1 << 20) || key == BigCount) {
                PQputCopyData(c.get(), batch.data(), static_cast<int>(batch.size()));
                batch.clear();
            }
        }
        PQputCopyEnd(c.get(), nullptr);
        while (PGresult* r = PQgetResult(c.get())) {
            bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!ok) throw std::runtime_error(PQerrorMessage(c.get()));
        }
        Exec(c.get(), "SELECT setval('customer__ids', 1000000), setval('customer__versions', 1000000)");
        Exec(c.get(), "VACUUM ANALYZE customer");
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
                      (String("INSERT INTO customer (_rowid, ") + Columns +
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

// The floor: one prepared read of the ten records from a key on, in key order.
void BM_LibpqPageRead(benchmark::State& State) {
    TConn c = Connect(BigSchema());
    PQclear(PQprepare(
        c.get(), "page",
        (String("SELECT ") + Columns + " FROM customer WHERE \"CustNo\" >= $1 ORDER BY \"CustNo\" LIMIT 10")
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
} // namespace

BENCHMARK(BM_ServerPost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_LibpqPost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_ServerOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerPageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibpqPageRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
