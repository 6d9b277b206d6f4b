// The record engine measured beside plain SQLite doing the same work on the same data.
// The million-record table is built once and kept under the build folder.
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <random>

using namespace bench;

namespace {
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The thirteen fields of the row a statement stands on, as texts, as the engine hands them out.
void ReadFields(sqlite3_stmt* S) {
    for (int i = 0; i < 13; ++i)
        benchmark::DoNotOptimize(String(reinterpret_cast<const char*>(sqlite3_column_text(S, i)),
                                        static_cast<size_t>(sqlite3_column_bytes(S, i))));
}

// A statement on the million-record table, run once per iteration with a random key of it as
// ?1; Row gets each row of its answer. OneThread: see OpenSqlite.
template <class F>
void RandomKeyQueries(benchmark::State& State, const char* Sql, F&& Row, bool OneThread = false) {
    sqlite3* db = OpenSqlite((BigTableDir() / "customer.sqlite").string(), OneThread);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, Sql, -1, &s, nullptr);
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, BigCount);
    for (auto _ : State) {
        sqlite3_bind_int64(s, 1, at(random));
        while (sqlite3_step(s) == SQLITE_ROW)
            Row(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// ---------------------------------------------------------------------------------------------

// A fresh folder per run: posting one record per transaction, the way a user posts.
void BM_EnginePost(benchmark::State& State) {
    fs::path dir = CacheDir / "post-engine";
    fs::remove_all(dir);
    sync(); // writes left by earlier benchmarks must not slow this one's syncs
    PostRecords(State, OpenEngine(SchemaIn(dir)));
}

void BM_SqlitePost(benchmark::State& State) {
    fs::path dir = CacheDir / "post-sqlite";
    fs::remove_all(dir);
    sync();
    OpenEngine(SchemaIn(dir)).Close(); // the same table, made by the engine
    sqlite3* db = OpenSqlite((dir / "customer.sqlite").string(), true);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO customer (CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, FAX, "
        "TaxRate, Contact, LastInvoiceDate, _version) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,1)",
        -1, &insert, nullptr);
    int64_t key = 0;
    for (auto _ : State) {
        auto values = SampleRecord(++key);
        sqlite3_bind_int64(insert, 1, key);
        for (int i = 1; i < 13; ++i)
            sqlite3_bind_text(insert, i + 1, values[i].c_str(), static_cast<int>(values[i].size()),
                              SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    State.SetItemsProcessed(State.iterations());
}

// Opening the table ready to browse, against reading the ordered row ids.
void BM_EngineOpen(benchmark::State& State) {
    String schema = BigSchema();
    for (auto _ : State) {
        IFileDataSetPtr e = OpenEngine(schema);
        benchmark::DoNotOptimize(e.RecordCount());
        e.Close();
    }
}

void BM_SqliteOpen(benchmark::State& State) {
    String file = (BigTableDir() / "customer.sqlite").string();
    for (auto _ : State) {
        sqlite3* db = OpenSqlite(file);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM customer ORDER BY CustNo", -1, &s, nullptr);
        std::vector<int64_t> ids;
        while (sqlite3_step(s) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(s, 0));
        benchmark::DoNotOptimize(ids.data());
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
}

// What an open table costs in resident memory above the process before it was opened.
void BM_EngineOpenMemory(benchmark::State& State) {
    String schema = BigSchema();
    double above = 0;
    for (auto _ : State) {
        int64_t before = ResidentBytes();
        IFileDataSetPtr e = OpenEngine(schema);
        e.GotoRecord(Variant(BigCount / 2));
        above = static_cast<double>(ResidentBytes() - before) / (1024.0 * 1024.0);
        e.Close();
    }
    State.counters["rss_above_base_MiB"] = above;
}

void BM_EngineFilter(benchmark::State& State) {
    FilterRounds(State, OpenEngine(BigSchema()));
}

void BM_SqliteFilter(benchmark::State& State) {
    sqlite3* db = OpenSqlite((BigTableDir() / "customer.sqlite").string());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM customer WHERE substr(CustNo, 1, 2) = ?1 ORDER BY CustNo", -1,
                       &s, nullptr);
    for (auto _ : State) {
        sqlite3_bind_text(s, 1, "15", 2, SQLITE_STATIC);
        std::vector<int64_t> ids;
        while (sqlite3_step(s) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
        State.counters["records"] = static_cast<double>(ids.size());
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// One grid page: a jump, then ten records of thirteen fields each.
void BM_EnginePageRead(benchmark::State& State) {
    ReadPages(State, OpenEngine(BigSchema()));
}

// The floor for a page: one prepared read of the ten records from a key on, in key order, on a
// connection opened as the engine opens its own.
void BM_SqlitePageRead(benchmark::State& State) {
    RandomKeyQueries(
        State,
        "SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, FAX, TaxRate, "
        "Contact, LastInvoiceDate FROM customer WHERE CustNo >= ?1 ORDER BY CustNo LIMIT 10",
        [](sqlite3_stmt* S) { ReadFields(S); }, true);
}

// Going to a key, a random one of the million each time: the engine's search through its view
// and the record it lands on (its thirteen fields read), beside plain SQLite reading the first
// record at or above the key in the same round, with the ratio and its target (2).
void BM_EngineLocateKey(benchmark::State& State) {
    IFileDataSetPtr e = OpenEngine(BigSchema());
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    sqlite3* db = OpenSqlite((BigTableDir() / "customer.sqlite").string());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, FAX, TaxRate, "
        "Contact, LastInvoiceDate FROM customer WHERE CustNo >= ?1 ORDER BY CustNo LIMIT 1",
        -1, &s, nullptr);
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, BigCount);
    double engine = 0, floor = 0;
    for (auto _ : State) {
        const int64_t key = at(random);
        auto t0 = std::chrono::steady_clock::now();
        if (!locate.LocateKey(Variant(key))) State.SkipWithError("a key of the table was not found");
        for (const auto& n : names)
            benchmark::DoNotOptimize(e.GetFieldValue(n));
        auto t1 = std::chrono::steady_clock::now();
        sqlite3_bind_int64(s, 1, key);
        while (sqlite3_step(s) == SQLITE_ROW)
            ReadFields(s);
        sqlite3_reset(s);
        auto t2 = std::chrono::steady_clock::now();
        engine += std::chrono::duration<double, std::micro>(t1 - t0).count();
        floor += std::chrono::duration<double, std::micro>(t2 - t1).count();
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    const double n = static_cast<double>(State.iterations());
    ReportRatio(State, "engine_us", engine / n, "sqlite_us", floor / n, 2);
}

// The same with plain SQLite: the record by its key and its place, the keys before it counted.
void BM_SqliteLocateKey(benchmark::State& State) {
    RandomKeyQueries(
        State,
        "SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, FAX, TaxRate, "
        "Contact, LastInvoiceDate, (SELECT count(*) FROM customer WHERE CustNo < ?1) FROM customer "
        "WHERE CustNo >= ?1 ORDER BY CustNo LIMIT 1",
        [](sqlite3_stmt* S) {
            ReadFields(S);
            benchmark::DoNotOptimize(sqlite3_column_int64(S, 13));
        });
}

// The jump a scroll bar dragged to the middle makes, with its data change.
void BM_EngineGotoMiddle(benchmark::State& State) {
    GotoMiddle(State, OpenEngine(BigSchema()));
}
} // namespace

BENCHMARK(BM_EngineOpenMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
// Posting waits for the disk: wall-clock time, in a few rounds taken alternately, median kept.
BENCHMARK(BM_EnginePost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_SqlitePost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_EngineOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePageRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlitePageRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineLocateKey)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_SqliteLocateKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineGotoMiddle)->Unit(benchmark::kMicrosecond);

namespace {
// `fds import` of a CSV file of 100,000 records (ImportCsv) into a new table, beside the floor:
// the same lines split and stored by one prepared insert in one transaction.
void BM_FdsImport(benchmark::State& State) {
    const fs::path csv = ImportCsv();
    double tool = 0, floor = 0;
    for (auto _ : State) {
        const fs::path toolDir = CacheDir / "import" / "tool", floorDir = CacheDir / "import" / "floor";
        fs::remove_all(toolDir);
        fs::remove_all(floorDir);
        const String toolSchema = SchemaIn(toolDir);
        OpenEngine(toolSchema).Close();
        OpenEngine(SchemaIn(floorDir)).Close();
        sync();
        auto t0 = std::chrono::steady_clock::now();
        const String command =
            String(ZARN_FDS) + " import " + toolSchema + " " + csv.string() + " > /dev/null";
        if (std::system(command.c_str()) != 0) State.SkipWithError("fds import failed");
        auto t1 = std::chrono::steady_clock::now();
        sqlite3* db = OpenSqlite((floorDir / "customer.sqlite").string());
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO customer (CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, "
            "FAX, TaxRate, Contact, LastInvoiceDate, _version) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1)",
            -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        std::ifstream in(csv, std::ios::binary);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            size_t from = 0;
            for (int i = 1; i <= 13; ++i) {
                const size_t comma = std::min(line.find(',', from), line.size());
                sqlite3_bind_text(insert, i, line.data() + from, static_cast<int>(comma - from),
                                  SQLITE_TRANSIENT);
                from = comma + 1;
            }
            if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_close(db);
        auto t2 = std::chrono::steady_clock::now();
        tool += std::chrono::duration<double, std::milli>(t1 - t0).count();
        floor += std::chrono::duration<double, std::milli>(t2 - t1).count();
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(State.iterations());
    ReportRatio(State, "fds_ms", tool / n, "sqlite_ms", floor / n, 1.3);
}
} // namespace

BENCHMARK(BM_FdsImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
