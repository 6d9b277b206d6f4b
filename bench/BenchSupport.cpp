/*
 * Makes the sample data the benchmarks run on and opens it, through the engine or as a plain
 * SQLite handle. A record depends on its key alone, so the big table and the CSV file agree on
 * every key they share. Both are built on first use and kept under CacheDir; each is recognised as
 * finished by a file that appears last.
 */
#include "BenchSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace bench {
const fs::path CacheDir = ZARN_BENCH_CACHE;

const std::vector<String>& FieldNames() {
    static const std::vector<String> names{"CustNo",  "Company", "Addr1",          "Addr2", "City",
                                           "State",   "Zip",     "Country",        "Phone", "FAX",
                                           "TaxRate", "Contact", "LastInvoiceDate"};
    return names;
}

// Values stand in the order of FieldNames, which callers pair by index. Key 1000 gives "Suite
// 100", "Christiansted" (1000 % 6 = 4), zip 11000, phone 808-555-2000, tax rate 0.25 and "Contact
// 23".
std::vector<String> SampleRecord(int64_t Key) {
    static const char* cities[] = {"Kapaa Kauai", "Freeport",      "Kato Paphos",
                                   "台北市",      "Christiansted", "Bogota"};
    String k = std::to_string(Key);
    return {k,
            "Company " + k,
            k + " Ocean Drive",
            "Suite " + std::to_string(Key % 300),
            cities[Key % 6],
            "HI",
            std::to_string(10000 + Key % 90000),
            "US",
            "808-555-" + std::to_string(1000 + Key % 9000),
            "808-555-0000",
            std::to_string(Key % 10) + ".25",
            "Contact " + std::to_string(Key % 977),
            "1994-11-30"};
}

// A folder with the demo's schema; its storage file is "customer.sqlite" beside it.
String SchemaIn(const fs::path& Dir) {
    fs::create_directories(Dir);
    fs::path schema = Dir / "customer.SFD";
    if (!fs::exists(schema)) fs::copy_file(fs::path(ZARN_EXAMPLES_DIR) / "customer.SFD", schema);
    return schema.string();
}

namespace {
// Built in a child process, so that the memory it used does not count for the benchmarks.
void EnsureBigTable() {
    // "made": a table of an earlier build, whose counters were never written, is made again.
    fs::path ready = CacheDir / "million" / "made";
    if (fs::exists(ready)) return;
    String schema = SchemaIn(CacheDir / "million");
    // The inserts start again at key 1, so rows left by an earlier build must go first.
    fs::remove(CacheDir / "million" / "customer.sqlite");
    pid_t pid = fork();
    if (pid == 0) {
        TSqliteStorage storage(LoadSchema(schema), TStorageMode::Use);
        // The storage's own transaction: its Commit writes the counters of the rows it took.
        storage.Begin();
        for (int64_t key = 1; key <= BigCount; ++key)
            storage.Insert(SampleRecord(key));
        storage.Commit();
        storage.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent; the storage's destructor is skipped too, hence the explicit commit and
        // checkpoint above.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Throwing here leaves no marker, so the next call builds again.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("building the table failed");
    std::ofstream(ready) << BigCount << "\n";
}
} // namespace

IFileDataSetPtr OpenEngine(const String& Schema) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(Schema);
    e.Open();
    return e;
}

sqlite3* OpenSqlite(const String& File, bool OneThread) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(File.c_str(), &db, SQLITE_OPEN_READWRITE | (OneThread ? SQLITE_OPEN_NOMUTEX : 0),
                        nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + File);
    sqlite3_busy_timeout(db, 5000);
    // The journal mode stays with the file, but synchronous holds for this connection only and
    // must be set on each open.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return db;
}

String BigSchema() {
    EnsureBigTable();
    return SchemaIn(CacheDir / "million");
}

fs::path BigTableDir() {
    EnsureBigTable();
    return CacheDir / "million";
}

fs::path ImportCsv() {
    const fs::path csv = CacheDir / "import" / "customers.csv";
    if (fs::exists(csv)) return csv;
    fs::create_directories(csv.parent_path());
    // Written under another name and renamed when complete, so an interrupted run leaves nothing
    // the check above would take for the finished file.
    std::ofstream out(csv.string() + ".new", std::ios::binary);
    for (size_t i = 0; i < FieldNames().size(); ++i)
        out << (i ? "," : "") << FieldNames()[i];
    out << "\n";
    for (int64_t key = 1; key <= ImportCount; ++key) {
        const auto values = SampleRecord(key);
        // No quoting is needed: no sample value holds a comma, quote or line break.
        for (size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << values[i];
        out << "\n";
    }
    // Flushes the buffered rows before the file takes its final name.
    out.close();
    fs::rename(csv.string() + ".new", csv);
    return csv;
}
} // namespace bench
