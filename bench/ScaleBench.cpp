// The engine on tables of one and ten million records, each measure beside plain SQLite doing
// the same work in the same benchmark, with its ratio printed beside its target (ratio and target
// counters; within_target 1 when it is met). The tables are made once, under the build folder,
// and kept between runs; a benchmark leaves its table as it found it.
//
// The tables hold the keys 2, 4, ... 2N, in key order as a bulk load stores them, so that a post
// in the middle has free keys there.
#include "BenchSupport.h"
#include "FileDataSet.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

using namespace bench;

namespace {
using TClock = std::chrono::steady_clock;

double Micros(TClock::duration D) {
    return std::chrono::duration<double, std::micro>(D).count();
}

void Exec(sqlite3* Db, const char* Sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
        String message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

fs::path ScaleDir(int64_t Count) {
    return CacheDir / ("scale-" + std::to_string(Count));
}

// Made in a child process, so that its memory does not count: the engine makes the empty table,
// one prepared insert in one transaction fills it, and the engine's counters are set past it.
String ScaleSchema(int64_t Count) {
    const fs::path dir = ScaleDir(Count);
    const String schema = SchemaIn(dir);
    if (fs::exists(dir / "ready")) return schema;
    fs::remove(dir / "customer.sqlite");
    pid_t pid = fork();
    if (pid == 0) {
        OpenEngine(schema).Close();
        sqlite3* db = OpenSqlite((dir / "customer.sqlite").string());
        Exec(db, "PRAGMA synchronous=OFF; BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO customer (_rowid_, CustNo, Company, Addr1, Addr2, City, State, Zip, Country, "
            "Phone, FAX, TaxRate, Contact, LastInvoiceDate, _version) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?1)",
            -1, &insert, nullptr);
        for (int64_t row = 1; row <= Count; ++row) {
            const auto values = SampleRecord(2 * row);
            sqlite3_bind_int64(insert, 1, row);
            sqlite3_bind_int64(insert, 2, 2 * row);
            for (int i = 1; i < 13; ++i)
                sqlite3_bind_text(insert, i + 2, values[i].c_str(), static_cast<int>(values[i].size()),
                                  SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) _exit(1);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        const String counters = "INSERT OR REPLACE INTO _zarn_meta (name, value) VALUES ('last_rowid', " +
                                std::to_string(Count) + "), ('last_version', " + std::to_string(Count) + ")";
        Exec(db, counters.c_str());
        Exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("making the table failed");
    std::ofstream(dir / "ready") << Count << "\n";
    return schema;
}

void Report(benchmark::State& State, double Engine, double Floor, double Target) {
    ReportRatio(State, "engine_us", Engine, "sqlite_us", Floor, Target);
}

sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(Db));
    return s;
}

void Step(sqlite3_stmt* S) {
    if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(S)));
    sqlite3_reset(S);
}

// The odd keys these benchmarks post in the middle, taken out again at the end.
void RemovePosted(sqlite3* Db, int64_t Count) {
    const String sql = "DELETE FROM customer WHERE CustNo > " + std::to_string(Count - 100000) +
                       " AND CustNo < " + std::to_string(Count + 100000) + " AND CustNo % 2 = 1";
    Exec(Db, sql.c_str());
}

const char* const InsertSql =
    "INSERT INTO customer (CustNo, Company, Addr1, Addr2, City, State, Zip, Country, "
    "Phone, FAX, TaxRate, Contact, LastInvoiceDate, _version) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1)";

void BindRecord(sqlite3_stmt* S, const std::vector<String>& Values) {
    sqlite3_bind_text(S, 1, Values[0].c_str(), -1, SQLITE_TRANSIENT);
    for (int i = 1; i < 13; ++i)
        sqlite3_bind_text(S, i + 1, Values[i].c_str(), static_cast<int>(Values[i].size()), SQLITE_TRANSIENT);
}

void PostThrough(const IFileDataSetPtr& E, const std::vector<String>& Values) {
    E.Append();
    for (size_t i = 0; i < Values.size(); ++i)
        E.SetFieldValue(FieldNames()[i], Values[i]);
    E.Post();
}

// A benchmark of writes in the middle of the keys: the engine's and SQLite's, taken in turn,
// each round on keys of its own (odd ones, among the table's even keys); the table is as it was
// afterwards. Round(engine, sqlite, key) times the engine's write of key and SQLite's of key + 2,
// and answers both durations.
template <class F> void WritesInTheMiddle(benchmark::State& State, F&& Round) {
    const int64_t count = State.range(0);
    const String schema = ScaleSchema(count);
    sqlite3* db = OpenSqlite((ScaleDir(count) / "customer.sqlite").string());
    RemovePosted(db, count);
    {
        IFileDataSetPtr e = OpenEngine(schema);
        // The view is read up to the middle first, untimed, as by a user who goes there to
        // write: a write past the part read reads up to it (BM_ScaleReadOn measures that).
        e.GotoRecord(Variant(count / 2));
        double engine = 0, floor = 0;
        int64_t key = count + 1;
        for (auto _ : State) {
            const auto [mine, plain] = Round(e, db, key);
            engine += Micros(mine);
            floor += Micros(plain);
            State.SetIterationTime(std::chrono::duration<double>(mine).count());
            key += 4;
        }
        const double n = static_cast<double>(State.iterations());
        Report(State, engine / n, floor / n, 1.5);
    }
    RemovePosted(db, count);
    sqlite3_close(db);
}

// A post among the records in the middle of the keys: the engine's (Append, the fields, Post,
// one transaction) beside a prepared insert of SQLite committing alone.
void BM_ScalePostMiddle(benchmark::State& State) {
    sqlite3_stmt* insert = nullptr;
    WritesInTheMiddle(State, [&](const IFileDataSetPtr& E, sqlite3* Db, int64_t Key) {
        if (!insert) insert = Prepare(Db, InsertSql);
        auto t0 = TClock::now();
        PostThrough(E, SampleRecord(Key));
        auto t1 = TClock::now();
        BindRecord(insert, SampleRecord(Key + 2));
        Step(insert);
        return std::pair{t1 - t0, TClock::now() - t1};
    });
    sqlite3_finalize(insert);
}

// A delete in the middle of the keys: the engine's Delete of the record under its cursor (the
// record after it read, the controls told) beside SQLite's delete by key committing alone. Each
// round first posts the records it deletes, untimed.
void BM_ScaleDeleteMiddle(benchmark::State& State) {
    sqlite3_stmt *insert = nullptr, *remove = nullptr;
    WritesInTheMiddle(State, [&](const IFileDataSetPtr& E, sqlite3* Db, int64_t Key) {
        if (!insert) {
            insert = Prepare(Db, InsertSql);
            remove = Prepare(Db, "DELETE FROM customer WHERE CustNo = ?1");
        }
        PostThrough(E, SampleRecord(Key));
        BindRecord(insert, SampleRecord(Key + 2));
        Step(insert);
        auto t0 = TClock::now();
        E.Delete();
        auto t1 = TClock::now();
        sqlite3_bind_int64(remove, 1, Key + 2);
        Step(remove);
        return std::pair{t1 - t0, TClock::now() - t1};
    });
    sqlite3_finalize(insert);
    sqlite3_finalize(remove);
}

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The names are made once, as a grid holds them: the time is the engine's alone.
void ReadPage(const IFileDataSetPtr& E) {
    static const std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    for (int row = 0; row < 10; ++row) {
        for (const auto& n : names)
            benchmark::DoNotOptimize(E.GetFieldValue(n));
        E.StepNext();
    }
}

// Opening until the first page is shown (the open, ten records of thirteen fields), beside SQLite
// opening the file and reading the first ten records in key order; the target is the time itself
// (50 ms). The view's bytes per record beside their target (2).
void BM_ScaleOpen(benchmark::State& State) {
    const int64_t count = State.range(0);
    const String schema = ScaleSchema(count);
    const String file = (ScaleDir(count) / "customer.sqlite").string();
    double engine = 0, floor = 0, viewBytes = 0, above = 0;
    for (auto _ : State) {
        const int64_t before = ResidentBytes();
        auto t0 = TClock::now();
        IFileDataSetPtr e = OpenEngine(schema);
        ReadPage(e);
        auto t1 = TClock::now();
        above = static_cast<double>(ResidentBytes() - before) / (1024.0 * 1024.0);
        viewBytes = static_cast<double>(static_cast<TFileDataSet*>(e.Get())->ViewBytes());
        e.Close();
        auto t2 = TClock::now();
        sqlite3* db = OpenSqlite(file);
        sqlite3_stmt* s =
            Prepare(db, "SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, "
                        "FAX, TaxRate, Contact, LastInvoiceDate FROM customer ORDER BY CustNo LIMIT 10");
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int i = 0; i < 13; ++i)
                benchmark::DoNotOptimize(String(reinterpret_cast<const char*>(sqlite3_column_text(s, i))));
        sqlite3_finalize(s);
        sqlite3_close(db);
        auto t3 = TClock::now();
        engine += Micros(t1 - t0) / 1000.0;
        floor += Micros(t3 - t2) / 1000.0;
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(State.iterations());
    State.counters["engine_ms"] = engine / n;
    State.counters["sqlite_ms"] = floor / n;
    State.counters["target_ms"] = 50;
    State.counters["within_target"] = engine / n <= 50 ? 1 : 0;
    State.counters["view_bytes_per_record"] = viewBytes / static_cast<double>(count);
    State.counters["view_bytes_target"] = 2;
    State.counters["rss_above_base_MiB"] = above;
}

// A grid page at a random record: the engine's jump and ten records of thirteen fields, beside
// SQLite's read of the ten records from a key on (on a connection opened as the engine opens
// its own). The two take turns at going first: the one after reads pages the other has just
// brought into the processor's caches.
void BM_ScalePageRead(benchmark::State& State) {
    const int64_t count = State.range(0);
    const String schema = ScaleSchema(count);
    IFileDataSetPtr e = OpenEngine(schema);
    ReadWholeView(e);
    sqlite3* db = OpenSqlite((ScaleDir(count) / "customer.sqlite").string(), true);
    sqlite3_stmt* s =
        Prepare(db, "SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, FAX, "
                    "TaxRate, Contact, LastInvoiceDate FROM customer WHERE CustNo >= ?1 ORDER BY "
                    "CustNo LIMIT 10");
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, count - 10);
    double engine = 0, floor = 0;
    bool engineFirst = true;
    for (auto _ : State) {
        const int64_t n = at(random);
        auto engineRead = [&] {
            auto t0 = TClock::now();
            e.GotoRecord(Variant(n));
            ReadPage(e);
            return Micros(TClock::now() - t0);
        };
        auto floorRead = [&] {
            auto t0 = TClock::now();
            sqlite3_bind_int64(s, 1, 2 * n);
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int i = 0; i < 13; ++i)
                    benchmark::DoNotOptimize(String(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                                    static_cast<size_t>(sqlite3_column_bytes(s, i))));
            sqlite3_reset(s);
            return Micros(TClock::now() - t0);
        };
        double engineUs = 0;
        if (engineFirst) {
            engineUs = engineRead();
            floor += floorRead();
        } else {
            floor += floorRead();
            engineUs = engineRead();
        }
        engineFirst = !engineFirst;
        engine += engineUs;
        State.SetIterationTime(engineUs / 1e6);
    }
    const double n = static_cast<double>(State.iterations());
    Report(State, engine / n, floor / n, 1.0);
    sqlite3_finalize(s);
    sqlite3_close(db);
}
} // namespace

// What the answers cost that read on past the first slice of a view just opened: the count (the
// file counts the records after the part read), a page in the middle (the slices up to it) and
// the last record (every slice), beside SQLite counting the table, reading every row id in key
// order, and reading the last ten records.
void BM_ScaleReadOn(benchmark::State& State) {
    const int64_t count = State.range(0);
    const String schema = ScaleSchema(count);
    sqlite3* db = OpenSqlite((ScaleDir(count) / "customer.sqlite").string());
    sqlite3_stmt* counting = Prepare(db, "SELECT count(*) FROM customer");
    sqlite3_stmt* ids = Prepare(db, "SELECT _rowid_ FROM customer ORDER BY CustNo");
    sqlite3_stmt* last =
        Prepare(db, "SELECT CustNo, Company, Addr1, Addr2, City, State, Zip, Country, Phone, "
                    "FAX, TaxRate, Contact, LastInvoiceDate FROM customer ORDER BY CustNo "
                    "DESC LIMIT 10");
    auto run = [](sqlite3_stmt* S) {
        while (sqlite3_step(S) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(S, 0));
        sqlite3_reset(S);
    };
    double countMs = 0, middleMs = 0, lastMs = 0, sqliteCountMs = 0, sqliteIdsMs = 0, sqliteLastMs = 0;
    for (auto _ : State) {
        auto ms = [](TClock::time_point From) { return Micros(TClock::now() - From) / 1000.0; };
        const double before = countMs + middleMs + lastMs;
        {
            IFileDataSetPtr e = OpenEngine(schema);
            auto t = TClock::now();
            benchmark::DoNotOptimize(e.RecordCount());
            countMs += ms(t);
        }
        {
            IFileDataSetPtr e = OpenEngine(schema);
            auto t = TClock::now();
            e.GotoRecord(Variant(count / 2));
            ReadPage(e);
            middleMs += ms(t);
        }
        {
            IFileDataSetPtr e = OpenEngine(schema);
            auto t = TClock::now();
            e.Last();
            ReadPage(e);
            lastMs += ms(t);
        }
        auto t = TClock::now();
        run(counting);
        sqliteCountMs += ms(t);
        t = TClock::now();
        run(ids);
        sqliteIdsMs += ms(t);
        t = TClock::now();
        run(last);
        sqliteLastMs += ms(t);
        State.SetIterationTime((countMs + middleMs + lastMs - before) / 1000.0);
    }
    const double n = static_cast<double>(State.iterations());
    State.counters["count_ms"] = countMs / n;
    State.counters["middle_page_ms"] = middleMs / n;
    State.counters["last_page_ms"] = lastMs / n;
    State.counters["sqlite_count_ms"] = sqliteCountMs / n;
    State.counters["sqlite_every_id_ms"] = sqliteIdsMs / n;
    State.counters["sqlite_last_page_ms"] = sqliteLastMs / n;
    sqlite3_finalize(counting);
    sqlite3_finalize(ids);
    sqlite3_finalize(last);
    sqlite3_close(db);
}

BENCHMARK(BM_ScaleOpen)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ScaleReadOn)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ScalePostMiddle)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(300);
BENCHMARK(BM_ScaleDeleteMiddle)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(300);
BENCHMARK(BM_ScalePageRead)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(2000);
