#include "SqliteStorage.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

namespace {
// The application id marks a file as one of our tables ("ZARN").
constexpr int64_t ApplicationId = 0x5A41524E;
// The engine's own table: the schema the file was made for and the highest row id and version
// it handed out. Schema names start with a letter, so no table of a schema is called so.
const String MetaTable = "_zarn_meta";

const char* SqlType(TFieldType T) {
    return T == TFieldType::Integer ? "INTEGER" : "TEXT";
}

void Exec(sqlite3* Db, const String& Sql) {
    char* err = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        String msg = err ? err : sqlite3_errmsg(Db);
        sqlite3_free(err);
        throw EEngineError("Storage error: " + msg);
    }
}

// The table, the engine's own table and the mark of our files; what is there already stays.
// The caller holds the transaction, so a file has all of it or none.
void MakeTables(sqlite3* Db, const TSchema& S) {
    String t = QuoteIdent(S.TableName);
    String sql = "CREATE TABLE IF NOT EXISTS " + t + " (";
    for (const auto& f : S.Fields)
        sql += QuoteIdent(f.Name) + " " + SqlType(f.Type) + (f.Key ? " NOT NULL UNIQUE" : "") + ", ";
    sql += "_version INTEGER NOT NULL DEFAULT 1)";
    Exec(Db, sql);
    Exec(Db, "CREATE TABLE IF NOT EXISTS " + MetaTable +
                 " (name TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID");
    // A file of an earlier version starts its counters at what it holds.
    TStatement record(Db, "INSERT OR IGNORE INTO " + MetaTable + " (name, value) VALUES ('schema', ?1), " +
                              "('last_rowid', (SELECT coalesce(max(_rowid_), 0) FROM " + t + ")), " +
                              "('last_version', (SELECT coalesce(max(_version), 0) FROM " + t + "))");
    record.Bind(1, SchemaDescription(S));
    record.Step();
    Exec(Db, "PRAGMA application_id=" + IntToStr(ApplicationId));
}

// The files a creation killed before its end left behind ("<file>.new-<pid>-<n>", with its
// journal): those of processes that are gone. Another program's creation under way is left alone.
void RemoveLeftCreations(const String& File) {
    namespace fs = std::filesystem;
    const fs::path path(File);
    const String prefix = path.filename().string() + ".new-";
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        const String name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        pid_t pid = 0;
        const char* digits = name.c_str() + prefix.size();
        const char* stop = name.c_str() + name.size();
        auto [after, error] = std::from_chars(digits, stop, pid);
        if (error != std::errc() || after == digits || after == stop || *after != '-' || pid <= 0) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        unlink(it->path().c_str());
    }
}

// A new file is made under a name of its own and then linked in place: other programs see no
// file or a whole one, a failure leaves nothing behind, and a link in the way is never followed.
void CreateStorageFile(const TSchema& S) {
    const String& file = S.StorageFile;
    RemoveLeftCreations(file);
    auto fail = [&](const String& Why) {
        return EEngineError("Cannot create storage file \"" + file + "\": " + Why);
    };
    String temp;
    for (int attempt = 0;; ++attempt) {
        temp = file + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        // The umask decides who else may read and write it (002: the group shares the table).
        int fd = open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            close(fd);
            break;
        }
        if (errno != EEXIST || attempt == 100) throw fail(std::strerror(errno));
    }
    auto removeTemp = [&] {
        unlink(temp.c_str());
        unlink((temp + "-journal").c_str());
    };
    try {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        try {
            if (rc != SQLITE_OK) throw EEngineError(db ? sqlite3_errmsg(db) : "out of memory");
            Exec(db, "BEGIN IMMEDIATE");
            MakeTables(db, S);
            Exec(db, "COMMIT");
        } catch (...) {
            sqlite3_close_v2(db);
            throw;
        }
        if (sqlite3_close(db) != SQLITE_OK) throw EEngineError("the new file could not be closed");
    } catch (const EEngineError& e) {
        removeTemp();
        throw fail(e.what());
    } catch (...) {
        removeTemp();
        throw;
    }
    // When another program was quicker, its file is opened like any other.
    int linked = link(temp.c_str(), file.c_str());
    int error = errno;
    removeTemp();
    if (linked != 0 && error != EEXIST) throw fail(std::strerror(error));
    // The name must outlive a crash as the records in the file do.
    int folder = open(std::filesystem::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}
} // namespace

struct TSqliteStorage::TFit {
    enum TKind { Empty, Unrecorded, Fits, Differs } Kind;
    String Why; // for Differs
};

// ---------------------------------------------------------------------------------------------
// Opening

TSqliteStorage::TSqliteStorage(const TSchema& Schema, TStorageMode Mode) : TStorage(Schema) {
    try {
        OpenFile(Mode);
        FitOrMake(Mode);
        PrepareStatements();
    } catch (...) {
        Shut();
        throw;
    }
}

// The connection, and the filter's function; a missing file is made first (only to be used).
void TSqliteStorage::OpenFile(TStorageMode Mode) {
    const String& file = FSchema.StorageFile;
    if (!std::filesystem::exists(file)) {
        if (Mode == TStorageMode::Check) throw EEngineError("Storage file \"" + file + "\" does not exist");
        CreateStorageFile(FSchema);
    }
    int flags =
        (Mode == TStorageMode::Check ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &FDb, flags, nullptr) != SQLITE_OK) {
        String msg = FDb ? sqlite3_errmsg(FDb) : "out of memory";
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw EEngineError("Cannot open storage file \"" + file + "\": " + msg);
    }
    FLockWait.Attach(FDb);
    TSqliteScan::AddKeepsFunction(FDb);
}

TSqliteStorage::TFit TSqliteStorage::FitNow() {
    try {
        return Fit();
    } catch (const EEngineError& e) { // not a database, or not one SQLite can read
        return TFit{TFit::Differs, e.what()};
    }
}

// Everything up to the making only reads: a file of another schema stays as it was.
void TSqliteStorage::FitOrMake(TStorageMode Mode) {
    const String& file = FSchema.StorageFile;
    TFit fit = FitNow();
    bool mayWrite = Mode == TStorageMode::Use && !sqlite3_db_readonly(FDb, "main");
    // Recording the schema writes into the file; a damaged file is left as it is, since
    // writing into it could spread the damage.
    // Switching a file to WAL writes its header too: a file that is not in WAL mode yet (the
    // engine leaves every file in it) is checked first. Both writes happen once in a file's
    // life, so the check is the whole one: a quick check passes a damaged index or a record
    // out of order, which the write would then carry into the file.
    auto refuseDamaged = [&] {
        TStatement check(FDb, "PRAGMA integrity_check(1)");
        if (check.Step() && check.Text(0) != "ok")
            throw EEngineError("Storage file \"" + file + "\" is damaged (" + ShowInput(check.Text(0)) +
                               "); it was left as it is");
    };
    bool wal = false;
    if (mayWrite && fit.Kind == TFit::Fits) {
        TStatement mode(FDb, "PRAGMA journal_mode");
        wal = mode.Step() && mode.Text(0) == "wal";
    }
    if (mayWrite && (fit.Kind == TFit::Unrecorded || (!wal && fit.Kind == TFit::Fits))) refuseDamaged();
    if (mayWrite && (fit.Kind == TFit::Empty || fit.Kind == TFit::Unrecorded)) {
        // An empty file in the schema's folder becomes the table; an earlier version's file
        // gets the schema and the counters it lacks. Another program may have done either
        // since, so the file is looked at again under the write lock.
        Execute("BEGIN IMMEDIATE");
        try {
            fit = FitNow();
            if (fit.Kind == TFit::Empty || fit.Kind == TFit::Unrecorded) MakeTables(FDb, FSchema);
            Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        fit = FitNow();
    }
    if (fit.Kind == TFit::Empty) fit = {TFit::Differs, "it holds no table yet (the first opening makes it)"};
    if (fit.Kind == TFit::Differs)
        throw EEngineError("Storage file \"" + file + "\" does not match schema \"" + FSchema.FileName +
                           "\": " + fit.Why);
    // An earlier version's file that is only read has just its columns to go by, and no
    // counters to write with.
    FRecorded = fit.Kind == TFit::Fits;
    FWritable = mayWrite && FRecorded;
    // A file SQLite may read but not write (its header names a newer way of writing, or it is
    // read-only) is served for reading: switching its journal would write into it.
    if (mayWrite) {
        Execute("PRAGMA journal_mode=WAL");
        // Every posted record must survive a crash of the program or of the machine.
        Execute("PRAGMA synchronous=FULL");
    }
}

void TSqliteStorage::PrepareStatements() {
    const TStatementText& text = FText;
    int n = static_cast<int>(FSchema.Fields.size());
    FLoad = TStatement(FDb, text.Load());
    // A run reads one column more than a record has; the widest tables go without it.
    if (FSchema.Fields.size() < MaxFields) {
        FRunFrom = TStatement(FDb, text.RunFrom(text.Param(2)));
        FRunAfter = TStatement(FDb, text.RunBeyond(false, text.Param(2)));
        FRunBefore = TStatement(FDb, text.RunBeyond(true, text.Param(2)));
        FRowRun = TStatement(FDb, "SELECT _rowid_, " + text.Fields() + "_version FROM " + text.Table() +
                                      " WHERE _rowid_ BETWEEN ?1 AND ?2 ORDER BY _rowid_");
    }
    FStamp = TStatement(FDb, text.Stamp());
    FScan.emplace(FDb, FSchema, FText);
    FDataVersion = TStatement(FDb, "PRAGMA data_version");
    // Every write transaction takes the write lock as it begins, waiting its turn: in WAL mode a
    // read that turns into a write finds the lock taken and fails at once, without waiting.
    FBegin = TStatement(FDb, "BEGIN IMMEDIATE");
    FCommit = TStatement(FDb, "COMMIT");
    FRollback = TStatement(FDb, "ROLLBACK");
    FBeginReads = TStatement(FDb, "BEGIN DEFERRED");
    const String& t = text.Table();
    if (FRecorded)
        FLastVersion =
            TStatement(FDb, "SELECT coalesce((SELECT value FROM " + MetaTable +
                                " WHERE name='last_version'), (SELECT max(_version) FROM " + t + "), 0)");
    if (!FWritable) return;
    // Values take the parameters 1..n, the new version n+1, the row id or the stamp n+2...
    FInsert = TStatement(FDb, "INSERT INTO " + t + " (" + text.Fields() + "_version, _rowid_) VALUES (" +
                                  text.Marks(1) + text.Param(n + 1) + ", " + text.Param(n + 2) + ")");
    FUpdate = TStatement(FDb, "UPDATE " + t + " SET " + text.Sets(1) + "_version = " + text.Param(n + 1) +
                                  text.StampCondition(n + 2));
    FDelete = TStatement(FDb, text.Delete());
    // Never below what the table holds, should another program have written past the engine.
    FNext = TStatement(FDb, "SELECT max(coalesce((SELECT value FROM " + MetaTable +
                                " WHERE name='last_rowid'), 0), coalesce((SELECT max(_rowid_) FROM " + t +
                                "), 0)) + 1, coalesce((SELECT value FROM " + MetaTable +
                                " WHERE name='last_version'), (SELECT max(_version) FROM " + t + "), 0) + 1");
    // Both counters in one statement: a post runs it once.
    FSetCounters = TStatement(FDb, "INSERT OR REPLACE INTO " + MetaTable +
                                       " (name, value) VALUES ('last_rowid', ?1), ('last_version', ?2)");
    FSetVersion =
        TStatement(FDb, "INSERT OR REPLACE INTO " + MetaTable + " (name, value) VALUES ('last_version', ?1)");
}

TSqliteStorage::~TSqliteStorage() {
    Shut();
}

void TSqliteStorage::Shut() {
    FScan.reset();
    for (TStatement* s : {&FLoad, &FRunFrom, &FRunAfter, &FRunBefore, &FRowRun, &FStamp, &FInsert, &FUpdate,
                          &FDelete, &FNext, &FLastVersion, &FSetCounters, &FSetVersion, &FDataVersion,
                          &FBegin, &FCommit, &FRollback, &FBeginReads})
        *s = TStatement();
    sqlite3_close_v2(FDb);
    FDb = nullptr;
}

void TSqliteStorage::Execute(const String& Sql) {
    Exec(FDb, Sql);
}

TSqliteStorage::TFit TSqliteStorage::Fit() {
    TStatement appId(FDb, "PRAGMA application_id");
    appId.Step();
    int64_t id = appId.Int(0);
    TStatement tables(FDb, "SELECT count(*) FROM sqlite_schema");
    tables.Step();
    int64_t objects = tables.Int(0);
    if (objects == 0 && (id == 0 || id == ApplicationId)) return {TFit::Empty, {}};
    if (id != ApplicationId) return {TFit::Differs, "it is not a table file of this engine"};

    // The schema the file was made for says the most: types and sizes SQLite stores alike.
    TStatement meta(FDb, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name=?");
    meta.Bind(1, MetaTable);
    meta.Step();
    std::optional<String> made;
    if (meta.Int(0) == 1) {
        TStatement schema(FDb, "SELECT value FROM " + MetaTable + " WHERE name='schema'");
        if (schema.Step()) made = String(schema.Text(0));
    }
    if (made) {
        String why = DescriptionMismatch(*made, SchemaDescription(FSchema));
        if (!why.empty()) return {TFit::Differs, why};
    }

    TStatement cols(FDb, "SELECT name, type, \"notnull\" FROM pragma_table_info(?)");
    cols.Bind(1, FSchema.TableName);
    TColumns have;
    while (cols.Step())
        have.emplace_back(String(cols.Text(0)), String(cols.Text(1)));
    if (have.empty()) return {TFit::Differs, "it holds no table \"" + FSchema.TableName + "\""};
    TColumns want;
    for (const auto& f : FSchema.Fields)
        want.emplace_back(f.Name, SqlType(f.Type));
    want.emplace_back("_version", "INTEGER");
    String why = ColumnMismatch(have, want);
    if (!why.empty()) return {TFit::Differs, why};
    // The key must be kept unique by the file itself.
    TStatement idx(FDb, "SELECT l.name FROM pragma_index_list(?1) AS l WHERE l.\"unique\" = 1 AND "
                        "(SELECT count(*) FROM pragma_index_info(l.name)) = 1 AND "
                        "(SELECT i.name FROM pragma_index_info(l.name) AS i) = ?2");
    idx.Bind(1, FSchema.TableName).Bind(2, FSchema.Key().Name);
    if (!idx.Step()) return {TFit::Differs, "its key \"" + FSchema.Key().Name + "\" is not kept unique"};
    return {made ? TFit::Fits : TFit::Unrecorded, {}};
}

// ---------------------------------------------------------------------------------------------
// Scans (TSqliteScan), and the storage's own answer where a scan cannot give one

void TSqliteStorage::ReadRowIds(std::vector<int64_t>& Out) {
    FScan->ReadRowIds(Out);
}

void TSqliteStorage::ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                               const std::function<void(int64_t, int64_t, std::string_view,
                                                        const std::vector<std::string_view>&)>& Each) {
    FScan->ScanAfter(After, Fields, Limit, Each);
}

void TSqliteStorage::Scan(const std::vector<int>& Fields,
                          const std::function<void(int64_t, const std::vector<std::string_view>&)>& Each) {
    FScan->Scan(Fields, Each);
}

size_t TSqliteStorage::CountAfter(const String* After, const TFilterProgram* Filter) {
    if (auto n = FScan->CountAfter(After, Filter)) return *n;
    return TStorage::CountAfter(After, Filter);
}

// The row ids alone come from the key's index; the versions are read from the rows only when
// another connection wrote since the view's mark (it may have moved a row the view holds), and
// the slice is read again with them when one wrote while it was read.
void TSqliteStorage::ReadRowIdsAfter(const String* After, const TFilterProgram* Filter, size_t Limit,
                                     TIdSlice& Out) {
    if (Filter) {
        if (!FScan->ReadKeptAfter(After, *Filter, Limit, Out)) TStorage::ReadRowIdsAfter(After, Filter, Limit, Out);
        return;
    }
    if (DataVersion() != FSeenDataVersion) return TStorage::ReadRowIdsAfter(After, Filter, Limit, Out);
    FScan->ReadIdsAfter(After, Limit, Out);
    if (DataVersion() != FSeenDataVersion) TStorage::ReadRowIdsAfter(After, Filter, Limit, Out);
}

// Each column is looked up once, its value then read where it lies (the connection serves one
// thread). A whole number is written out here rather than by SQLite, which would make room for
// its text on every row read.
void TSqliteStorage::ReadRecord(TStatement& S, int FirstCol, TStoredRecord& Out) {
    size_t n = FSchema.Fields.size();
    Out.Values.resize(n);
    std::array<char, 24> room;
    for (size_t i = 0; i < n; ++i) {
        sqlite3_value* v = S.Value(FirstCol + static_cast<int>(i));
        if (FSchema.Fields[i].Type == TFieldType::Integer && sqlite3_value_type(v) == SQLITE_INTEGER) {
            Out.Values[i].assign(WholeText(sqlite3_value_int64(v), room));
        } else {
            auto text = reinterpret_cast<const char*>(sqlite3_value_text(v));
            Out.Values[i].assign(text ? text : "", text ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0);
        }
    }
    Out.Version = S.Int(FirstCol + static_cast<int>(n));
}

bool TSqliteStorage::Load(int64_t RowId, TStoredRecord& Out) {
    FLoad.Bind(1, RowId);
    bool found = FLoad.Step();
    if (found) {
        Out.RowId = RowId;
        ReadRecord(FLoad, 0, Out);
    } else {
        Missing(RowId, Out);
    }
    FLoad.Reset();
    return found;
}

void TSqliteStorage::ReadRows(TStatement& S, int64_t Second, TRecordList& Into) {
    S.Bind(2, Second);
    try {
        while (S.Step()) {
            TStoredRecord& record = Into.Add();
            record.RowId = S.Int(0);
            ReadRecord(S, 1, record);
        }
    } catch (...) {
        S.Reset();
        throw;
    }
    S.Reset();
}

bool TSqliteStorage::ReadRecords(const TRecordRead& What, TRecordList& Out) {
    Out.Clear();
    using K = TRecordRead::TKind;
    if (What.Kind == K::FromRow) {
        if (!FRunFrom.Prepared()) return false;
        FRunFrom.Bind(1, What.RowId);
        ReadRows(FRunFrom, 1 + What.Limit, Out);
        return true;
    }
    // Rows stored in key order (a bulk load's) read from the table alone, without its key's
    // index: the quickest read of a page there is.
    if (What.Kind == K::RowRun) {
        if (!FRowRun.Prepared()) return false;
        FRowRun.Bind(1, What.RowId);
        ReadRows(FRowRun, What.RowId + What.Limit, Out);
        return true;
    }
    if (What.Kind == K::AfterKey || What.Kind == K::BeforeKey) {
        TStatement& run = What.Kind == K::BeforeKey ? FRunBefore : FRunAfter;
        if (!run.Prepared()) return false;
        BindValue(run, 1, static_cast<size_t>(FSchema.KeyIndex), What.Key);
        ReadRows(run, What.Limit, Out);
        return true;
    }
    // A record of a local file is read alone as quickly as with others.
    return false;
}

TRowState TSqliteStorage::StateOf(const TRowStamp& Stamp) {
    FStamp.Bind(1, Stamp.RowId);
    TRowState r = TRowState::Gone;
    if (FStamp.Step())
        r = FStamp.Int(0) == Stamp.Version && FStamp.Text(1) == Stamp.Key ? TRowState::AsRead
                                                                          : TRowState::Changed;
    FStamp.Reset();
    return r;
}

std::optional<TRowKey> TSqliteStorage::KeyOf(int64_t RowId) {
    FStamp.Bind(1, RowId);
    std::optional<TRowKey> r;
    if (FStamp.Step()) r = TRowKey{KeyFromValue(String(FStamp.Text(1))), FStamp.Int(0)};
    FStamp.Reset();
    return r;
}

int64_t TSqliteStorage::MarkRead(int64_t* Arrived, TStoredRecord* Ahead) {
    const int64_t seen = std::exchange(FSeenDataVersion, DataVersion());
    if (Arrived) *Arrived = seen != FSeenDataVersion ? 1 : 0;
    if (Ahead) Load(Ahead->RowId, *Ahead);
    if (!FLastVersion.Prepared()) return INT64_MAX;
    FLastVersion.Step();
    int64_t r = FLastVersion.Int(0);
    FLastVersion.Reset();
    return r;
}

void TSqliteStorage::BindValue(TStatement& S, int At, size_t Field, const String& Value) {
    BindFieldValue(S, At, FSchema.Fields[Field], Value);
}

void TSqliteStorage::BindValues(TStatement& S, const std::vector<String>& Values) {
    for (size_t i = 0; i < FSchema.Fields.size(); ++i)
        BindValue(S, static_cast<int>(i + 1), i, Values[i]);
}

void TSqliteStorage::BindStamp(TStatement& S, int At, const TRowStamp& Stamp) {
    S.Bind(At, Stamp.RowId).Bind(At + 1, Stamp.Version);
    BindValue(S, At + 2, static_cast<size_t>(FSchema.KeyIndex), Stamp.Key);
}

// Runs a bound insert or update; a key taken by another record is reported by its value.
void TSqliteStorage::Write(TStatement& S, const std::vector<String>& Values) {
    try {
        S.Step();
    } catch (const EUniqueViolation&) {
        S.Reset();
        throw EEngineError(DuplicateKeyMessage(Values));
    }
    S.Reset();
}

// Why a guarded write changed nothing.
TRowState TSqliteStorage::Written(const TRowStamp& Stamp) {
    if (sqlite3_changes(FDb) == 1) return TRowState::AsRead;
    TRowState now = StateOf(Stamp);
    return now == TRowState::AsRead ? TRowState::Changed : now;
}

// The record as a read of it would bring it, without reading it: a whole number in an integer
// field comes back as SQLite writes it out, no value as empty, a text as sent. The last row's
// stamp is read in the write's transaction, which holds the lock already.
void TSqliteStorage::Tell(int64_t RowId, int64_t Version, const std::vector<String>& Values, TWritten& Out) {
    if (!Out.Asked) return;
    Out.Record.RowId = RowId;
    Out.Record.Values.resize(Values.size());
    std::array<char, 24> room;
    for (size_t i = 0; i < Values.size(); ++i) {
        int64_t n = 0;
        if (Values[i].empty() || FSchema.Fields[i].Type != TFieldType::Integer)
            Out.Record.Values[i] = Values[i];
        else if (ParseWholeNumber(Values[i], n))
            Out.Record.Values[i].assign(WholeText(n, room));
        else
            return Out.ClearAnswer(); // the file may keep it as another number: read it back
    }
    Out.Record.Version = Version;
    if (Out.LastRow == 0) return;
    FStamp.Bind(1, Out.LastRow);
    if (FStamp.Step()) {
        Out.LastRowVersion = FStamp.Int(0);
        const size_t key = static_cast<size_t>(FSchema.KeyIndex);
        Out.AfterLastRow = KeyFromValue(String(FStamp.Text(1))) < KeyFromValue(Values[key]);
    }
    FStamp.Reset();
}

std::pair<int64_t, int64_t> TSqliteStorage::Next() {
    if (FNextInTransaction) return *FNextInTransaction;
    FNext.Step();
    std::pair<int64_t, int64_t> r{FNext.Int(0), FNext.Int(1)};
    FNext.Reset();
    // A write transaction holds the write lock: they stay as read until its writes take them.
    if (!sqlite3_get_autocommit(FDb)) FNextInTransaction = r;
    return r;
}

// A write in a transaction of its own records the counters with it; one in the caller's
// transaction leaves them to its Commit.
void TSqliteStorage::Took(int64_t RowId, int64_t Version, bool Own) {
    if (Own) {
        SetCounters(RowId, Version);
        return;
    }
    const int64_t nextRow = FNextInTransaction ? FNextInTransaction->first : Next().first;
    FNextInTransaction = std::pair{std::max(nextRow, RowId + 1), Version + 1};
    FCountersTaken = true;
}

void TSqliteStorage::BeginReads() {
    if (FReading || !sqlite3_get_autocommit(FDb)) return;
    Run(FBeginReads);
    FReading = true;
}

void TSqliteStorage::EndReads() noexcept {
    if (!FReading) return;
    FReading = false;
    // A read transaction changes nothing: its end only lets the lock go.
    if (sqlite3_get_autocommit(FDb)) return;
    try {
        Run(FCommit);
    } catch (...) {
        // the lock goes with the next statement's end, or with the connection
    }
}

void TSqliteStorage::Begin() {
    EndReads();
    FNextInTransaction.reset();
    FCountersTaken = false;
    Run(FBegin);
}

void TSqliteStorage::Commit() {
    struct TForget {
        TSqliteStorage& S;
        ~TForget() {
            S.FNextInTransaction.reset();
            S.FCountersTaken = false;
        }
    } forget{*this};
    if (FCountersTaken && !sqlite3_get_autocommit(FDb)) {
        SetCounters(FNextInTransaction->first - 1, FNextInTransaction->second - 1);
    }
    Run(FCommit);
}

void TSqliteStorage::SetCounters(int64_t LastRowId, int64_t LastVersion) {
    if (LastRowId == 0) {
        FSetVersion.Bind(1, LastVersion);
        return Run(FSetVersion);
    }
    FSetCounters.Bind(1, LastRowId).Bind(2, LastVersion);
    Run(FSetCounters);
}

void TSqliteStorage::RequireWritable() const {
    if (!FWritable)
        throw EEngineError("Storage file \"" + FSchema.StorageFile + "\" is open for reading only");
}

int64_t TSqliteStorage::Insert(const std::vector<String>& Values, TWritten& Out) {
    Out.ClearAnswer();
    EndReads();
    RequireWritable();
    std::optional<TTransaction> own;
    if (sqlite3_get_autocommit(FDb)) own.emplace(*this);
    auto [rowId, version] = Next();
    BindValues(FInsert, Values);
    int n = static_cast<int>(FSchema.Fields.size());
    FInsert.Bind(n + 1, version).Bind(n + 2, rowId);
    Write(FInsert, Values);
    Took(rowId, version, own.has_value());
    Tell(rowId, version, Values, Out);
    if (own) own->Commit();
    return rowId;
}

TRowState TSqliteStorage::Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) {
    Out.ClearAnswer();
    EndReads();
    RequireWritable();
    std::optional<TTransaction> own;
    if (sqlite3_get_autocommit(FDb)) own.emplace(*this);
    int64_t version = Next().second;
    BindValues(FUpdate, Values);
    int n = static_cast<int>(FSchema.Fields.size());
    FUpdate.Bind(n + 1, version);
    BindStamp(FUpdate, n + 2, Stamp);
    Write(FUpdate, Values);
    TRowState r = Written(Stamp);
    if (r != TRowState::AsRead) return r;
    Took(0, version, own.has_value());
    Tell(Stamp.RowId, version, Values, Out);
    if (own) own->Commit();
    return r;
}

TRowState TSqliteStorage::Delete(const TRowStamp& Stamp) {
    EndReads();
    RequireWritable();
    std::optional<TTransaction> own;
    if (sqlite3_get_autocommit(FDb)) own.emplace(*this);
    BindStamp(FDelete, 1, Stamp);
    Run(FDelete);
    TRowState r = Written(Stamp);
    if (own && r == TRowState::AsRead) own->Commit();
    return r;
}

int64_t TSqliteStorage::DataVersion() {
    FDataVersion.Step();
    int64_t v = FDataVersion.Int(0);
    FDataVersion.Reset();
    return v;
}

std::vector<String> TSqliteStorage::IntegrityProblems() {
    std::vector<String> r;
    TStatement s(FDb, "PRAGMA integrity_check");
    while (s.Step())
        if (s.Text(0) != "ok") r.emplace_back(s.Text(0));
    // A post takes its version from the counter alone (the largest version would cost a scan of
    // the table): a counter set back by another program hands out versions again, and an edit
    // of a record whose version came round again would overwrite another's change unseen.
    if (r.empty() && FRecorded) {
        TStatement behind(FDb, "SELECT (SELECT value FROM " + MetaTable + " WHERE name='last_version') < " +
                                   "(SELECT max(_version) FROM " + FText.Table() + ")");
        if (behind.Step() && behind.Int(0) == 1)
            r.push_back(
                "its version counter is behind the largest version: versions would be handed out twice");
    }
    return r;
}

void TSqliteStorage::Run(TStatement& S) {
    S.Step();
    S.Reset();
}

void TSqliteStorage::Rollback() {
    FNextInTransaction.reset();
    FCountersTaken = false;
    if (!sqlite3_get_autocommit(FDb)) Run(FRollback);
}

String TSqliteStorage::Place() const {
    return "storage file \"" + FSchema.StorageFile + "\"";
}
