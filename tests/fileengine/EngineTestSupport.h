// Shared pieces of the engine tests: a temporary folder per test, the demo's customer
// schema, a recorder of callbacks and triggers, and short ways to add records.
#pragma once

#include "FileDataSet.h"
#ifdef ZARN_HELPER
#include "ChildProcess.h"
#endif
#include "IFileDataSet.h"
#if ZARN_STORAGE_POSTGRES
#include "PgServer.h"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The engine's contract tests are built once per storage: ZARN_STORAGE is Sqlite or Postgres
// (PostgresTls for a part of them over TCP with TLS), and the name of every suite begins with it.
#define ZARN_CAT_(A, B) A##B
#define ZARN_CAT(A, B) ZARN_CAT_(A, B)
#define STORAGE_SUITE(Name) ZARN_CAT(ZARN_STORAGE, Name)
#define ZARN_INSTANTIATE_(Prefix, Suite, ...) INSTANTIATE_TEST_SUITE_P(Prefix, Suite, __VA_ARGS__)
#define INSTANTIATE_STORAGE_SUITE_P(Prefix, Suite, ...)                                                      \
    ZARN_INSTANTIATE_(Prefix, STORAGE_SUITE(Suite), __VA_ARGS__)
#ifndef ZARN_STORAGE_POSTGRES
#define ZARN_STORAGE_POSTGRES 0
#endif

class TTempDir {
public:
    TTempDir() {
        String pattern = (fs::temp_directory_path() / "zarn-engine-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const fs::path& Path() const { return FPath; }
    String File(const String& Name) const { return (FPath / Name).string(); }

private:
    fs::path FPath;
};

inline void WriteFile(const String& Path, const String& Text) {
    std::ofstream out(Path, std::ios::binary);
    out << Text;
}

inline String ReadFile(const String& Path) {
    std::ifstream in(Path, std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), {});
}

// The names of the files in a folder, sorted.
inline std::vector<String> FilesIn(const fs::path& Folder) {
    std::vector<String> r;
    for (const auto& entry : fs::directory_iterator(Folder))
        r.push_back(entry.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// While it lives, this process cannot make a file longer than Bytes: a write past that fails
// the way it fails on a full disk.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(uintmax_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the program
        rlimit limit = FOld;
        limit.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

#ifdef ZARN_HELPER
// Runs the second program of the several-users tests to its end and answers its output (its
// errors with it). It must succeed, unless Status is asked for.
inline std::string RunHelper(const std::vector<std::string>& Args, int* Status = nullptr) {
    std::vector<std::string> argv{ZARN_HELPER};
    argv.insert(argv.end(), Args.begin(), Args.end());
    TChildProcess child(argv, true);
    std::string out = child.ReadAll();
    int status = child.Wait();
    if (Status)
        *Status = status;
    else
        EXPECT_EQ(status, 0) << out;
    return out;
}
#endif

#if ZARN_STORAGE_POSTGRES
// Sets an environment variable while it lives.
class TEnvironment {
public:
    TEnvironment(const char* Name, const String& Value) : FName(Name) {
        if (const char* old = std::getenv(Name)) FOld = old;
        setenv(Name, Value.c_str(), 1);
    }
    ~TEnvironment() {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    const char* FName;
    std::optional<String> FOld;
};

// The connection string of a schema file's server line.
inline String ServerLine(const String& SchemaFile) {
    String text = ReadFile(SchemaFile);
    size_t at = text.find("server ");
    return text.substr(at + 7, text.find('\n', at) - at - 7);
}

// A connection string to a new, empty namespace of the test server: each test's tables are
// its own.
inline String FreshServerTables() {
#if ZARN_SERVER_TLS
    return SharedTlsPgServer().FreshTables();
#else
    return SharedPgServer().FreshTables();
#endif
}
#endif

// Stores the customers of the keys 10, 20, ... Last through the storage, in one transaction,
// each with Company "c" and its key; answers the keys and companies.
inline std::vector<std::pair<int64_t, String>> StoreCustomers(TStorage& Storage, int64_t Last) {
    std::vector<std::pair<int64_t, String>> stored;
    TTransaction t(Storage);
    std::vector<String> values(Storage.Schema().Fields.size());
    for (int64_t key = 10; key <= Last; key += 10) {
        values[0] = std::to_string(key);
        values[1] = "c" + values[0];
        Storage.Insert(values);
        stored.emplace_back(key, values[1]);
    }
    t.Commit();
    return stored;
}

// The demo's schema, copied into Dir; answers the schema file's path. In the server build
// its table is on the test server instead.
inline String CopyCustomerSchema(const TTempDir& Dir) {
    String path = Dir.File("customer.SFD");
#if ZARN_STORAGE_POSTGRES
    String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
    const String line = "storage customer.sqlite";
    text.replace(text.find(line), line.size(), "server " + FreshServerTables());
    WriteFile(path, text);
#else
    fs::copy_file(String(ZARN_EXAMPLES_DIR) + "/customer.SFD", path);
#endif
    return path;
}

// A storage file for the customer schema as the engine's first versions made it: the fields, a
// version per record and no record of the schema. Each key is stored with Company "original".
inline void MakeEarlierStorage(const String& File, const std::vector<int>& Keys) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &db), SQLITE_OK);
    String sql =
        "PRAGMA journal_mode=WAL; BEGIN; CREATE TABLE \"customer\" (\"CustNo\" INTEGER NOT NULL UNIQUE";
    for (const char* f : {"Company", "Addr1", "Addr2", "City", "State", "Zip", "Country", "Phone", "FAX",
                          "TaxRate", "Contact", "LastInvoiceDate"})
        sql += String(", \"") + f + "\" TEXT";
    sql += ", _version INTEGER NOT NULL DEFAULT 1); PRAGMA application_id=1514230350;";
    for (int key : Keys)
        sql += "INSERT INTO customer (CustNo, Company) VALUES (" + std::to_string(key) + ", 'original');";
    sql += "COMMIT;";
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// The customer schema with one line put in place of another, in a file of its own beside it.
inline String CustomerSchemaWith(const TTempDir& Dir, const String& Line, const String& Instead) {
    String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
    size_t at = text.find(Line);
    if (at == String::npos) throw std::runtime_error("no line " + Line);
    String path = Dir.File("changed.SFD");
    WriteFile(path, text.replace(at, Line.size(), Instead));
    return path;
}

inline IFileDataSetPtr OpenEngine(const String& SchemaFile) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(SchemaFile);
    e.Open();
    return e;
}

// An engine that reads its view SliceRows row ids at a time, so that a small table has an
// unread part.
inline IFileDataSetPtr OpenEngineReadingSlices(const String& SchemaFile, size_t SliceRows) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    static_cast<TFileDataSet*>(e.Get())->SetSliceRows(SliceRows);
    e.SetSchemaFileName(SchemaFile);
    e.Open();
    return e;
}

// Appends one customer; further fields go as name/value pairs.
inline void AddCustomer(const IFileDataSetPtr& E, int64_t CustNo, const String& Company = "",
                        const std::vector<std::pair<String, String>>& More = {}) {
    E.Append();
    E.SetFieldValue("CustNo", Variant(CustNo));
    if (!Company.empty()) E.SetFieldValue("Company", Company);
    for (const auto& [name, value] : More)
        E.SetFieldValue(name, value);
    E.Post();
}

// Each record of the view as the values of Fields, joined by blanks.
inline std::vector<String> RowsInView(const IFileDataSetPtr& E, const std::vector<String>& Fields) {
    std::vector<String> r;
    int64_t n = E.RecordCount().AsInteger();
    for (int64_t i = 1; i <= n; ++i) {
        E.GotoRecord(Variant(i));
        String row;
        for (const auto& f : Fields)
            row += (row.empty() ? "" : " ") + E.GetFieldValue(f).AsString();
        r.push_back(row);
    }
    return r;
}

inline std::vector<String> KeysInView(const IFileDataSetPtr& E) {
    return RowsInView(E, {"CustNo"});
}

// PendingCount once it reached AtLeast or 30 s passed: a server's notices of other programs'
// commits arrive by themselves, a little after the commits, and a program sees them when they
// are there. The wait is on the connection's socket.
inline int64_t PendingOnceArrived(const IFileDataSetPtr& E, int64_t AtLeast) {
    static_cast<TFileDataSet*>(E.Get())->WaitForPending(std::chrono::seconds(30), AtLeast);
    return E.PendingCount().AsInteger();
}

// The record with Key under Other's cursor.
inline void GotoKey(const IFileDataSetPtr& Other, const char* Key) {
    for (int64_t i = 1; i <= Other.RecordCount().AsInteger(); ++i) {
        Other.GotoRecord(Variant(i));
        if (Other.GetFieldValue("CustNo") == Key) return;
    }
    throw std::runtime_error(String("no record ") + Key);
}

// Records every callback with the state the engine reports while it runs, and lets a test
// run code inside the next callback of a kind.
class TCallLog {
public:
    explicit TCallLog(const IFileDataSetPtr& E) : FEngine(E) {
        E.SetOnDataChange(MethodOf<&TCallLog::DataChange>(this));
        E.SetOnUpdateRecord(MethodOf<&TCallLog::UpdateRecord>(this));
        E.SetOnStateChange(MethodOf<&TCallLog::StateChange>(this));
        E.SetOnDataReset(MethodOf<&TCallLog::DataReset>(this));
    }
    std::vector<String> Take() { return std::exchange(FCalls, {}); }
    std::function<void()> InDataChange, InUpdateRecord, InStateChange;

private:
    void Record(const char* Name, const std::function<void()>& Hook) {
        FCalls.push_back(String(Name) + "(" + FEngine.State().AsString() + ")");
        if (Hook) Hook();
    }
    void DataChange() { Record("DataChange", InDataChange); }
    void UpdateRecord() { Record("UpdateRecord", InUpdateRecord); }
    void StateChange() { Record("StateChange", InStateChange); }
    void DataReset() { Record("DataReset", nullptr); }

    IFileDataSetPtr FEngine;
    std::vector<String> FCalls;
};

class TRecordingTriggers : public IFileDataSetTriggers {
public:
    bool RunTriggers(TTriggerMoment Moment, const String& CallUser) override {
        Calls.push_back({Moment, CallUser});
        if (OnRun) OnRun(Moment);
        return Moment == AbortAt;
    }
    struct TCall {
        TTriggerMoment Moment;
        String User;
        bool operator==(const TCall&) const = default;
    };
    std::vector<TCall> Calls;
    std::optional<TTriggerMoment> AbortAt;
    std::function<void(TTriggerMoment)> OnRun;
};

// Writes Text into a file of a new folder and loads it with Load, which must fail with a
// message naming the file, the line and the fault.
template <class F> void ExpectFileFault(F Load, const String& Text, int Line, const String& Fault) {
    TTempDir dir;
    String file = dir.File("input.txt");
    WriteFile(file, Text);
    try {
        Load(file);
        ADD_FAILURE() << "accepted: " << Text;
    } catch (const std::exception& e) {
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr(file + ":" + std::to_string(Line) + ":"));
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr(Fault));
    }
}

// Runs Action, which must fail with an engine message holding every one of Parts.
#define EXPECT_ENGINE_FAILS(Action, ...)                                                                     \
    do {                                                                                                     \
        try {                                                                                                \
            Action;                                                                                          \
            ADD_FAILURE() << #Action << " did not fail";                                                     \
        } catch (const EOleException& e) {                                                                   \
            for (const char* part : {__VA_ARGS__})                                                           \
                EXPECT_THAT(String(e.what()), ::testing::HasSubstr(part));                                   \
        }                                                                                                    \
    } while (0)
