#include "Storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace {
// A write refused by the key's uniqueness; the storage turns it into a message naming the key.
class EUniqueViolation : public EEngineError {
public:
    using EEngineError::EEngineError;
};

// The application id marks a file as one of our tables ("ZARN").
constexpr int64_t ApplicationId = 0x5A41524E;
constexpr int BusyTimeoutMs = 5000;

const char* SqlType(TFieldType T) {
    return T == TFieldType::Integer ? "INTEGER" : "TEXT";
}
} // namespace

String QuoteIdent(const String& Name) {
    return "\"" + Name + "\"";
}

// ---------------------------------------------------------------------------------------------

TStatement::TStatement(sqlite3* Db, const String& Sql) : FDb(Db) {
    if (sqlite3_prepare_v3(Db, Sql.c_str(), static_cast<int>(Sql.size()), SQLITE_PREPARE_PERSISTENT, &FStmt,
                           nullptr) != SQLITE_OK)
        throw EEngineError(String("Storage error: ") + sqlite3_errmsg(Db));
}

TStatement::TStatement(TStatement&& O) noexcept : FDb(O.FDb), FStmt(std::exchange(O.FStmt, nullptr)) {}

TStatement& TStatement::operator=(TStatement&& O) noexcept {
    if (this != &O) {
        sqlite3_finalize(FStmt);
        FDb = O.FDb;
        FStmt = std::exchange(O.FStmt, nullptr);
    }
    return *this;
}

TStatement::~TStatement() {
    sqlite3_finalize(FStmt);
}

TStatement& TStatement::Bind(int Index, int64_t Value) {
    sqlite3_bind_int64(FStmt, Index, Value);
    return *this;
}

TStatement& TStatement::Bind(int Index, const String& Value) {
    sqlite3_bind_text(FStmt, Index, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
    return *this;
}

TStatement& TStatement::BindNull(int Index) {
    sqlite3_bind_null(FStmt, Index);
    return *this;
}

bool TStatement::Step() {
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    String msg = sqlite3_errmsg(FDb);
    int ext = sqlite3_extended_errcode(FDb);
    sqlite3_reset(FStmt);
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) throw EUniqueViolation(msg);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        throw EEngineError("The table is busy: another program holds it too long (" + msg + ")");
    throw EEngineError("Storage error: " + msg);
}

void TStatement::Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

int64_t TStatement::Int(int Col) const {
    return sqlite3_column_int64(FStmt, Col);
}

std::string_view TStatement::Text(int Col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, Col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(FStmt, Col))};
}

bool TStatement::IsNull(int Col) const {
    return sqlite3_column_type(FStmt, Col) == SQLITE_NULL;
}

// ---------------------------------------------------------------------------------------------

TStorage::TStorage(const TSchema& Schema, bool Create) : FSchema(Schema) {
    const String& file = FSchema.StorageFile;
    bool exists = std::filesystem::exists(file);
    if (!exists && !Create) throw EEngineError("Storage file \"" + file + "\" does not exist");
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(file.c_str(), &FDb, flags, nullptr) != SQLITE_OK) {
        String msg = FDb ? sqlite3_errmsg(FDb) : "out of memory";
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw EEngineError("Cannot open storage file \"" + file + "\": " + msg);
    }
    try {
        sqlite3_busy_timeout(FDb, BusyTimeoutMs);
        // Everything up to here only reads: a file of another schema stays as it was.
        String why;
        try {
            why = SchemaMismatch();
        } catch (const EEngineError& e) {
            why = e.what();
        }
        if (why == "empty") {
            Execute("PRAGMA journal_mode=WAL");
            Execute("BEGIN IMMEDIATE");
            String sql = "CREATE TABLE IF NOT EXISTS " + QuoteIdent(FSchema.TableName) + " (";
            for (const auto& f : FSchema.Fields)
                sql += QuoteIdent(f.Name) + " " + SqlType(f.Type) + (f.Key ? " NOT NULL UNIQUE" : "") + ", ";
            sql += "_version INTEGER NOT NULL DEFAULT 1)";
            Execute(sql);
            Execute("PRAGMA application_id=" + IntToStr(ApplicationId));
            Execute("COMMIT");
            why = SchemaMismatch();
        }
        if (!why.empty())
            throw EEngineError("Storage file \"" + file + "\" does not match schema \"" + FSchema.FileName +
                               "\": " + why);
        Execute("PRAGMA journal_mode=WAL");
        // Every posted record must survive a crash of the program or of the machine.
        Execute("PRAGMA synchronous=FULL");

        String t = QuoteIdent(FSchema.TableName);
        String cols;
        for (const auto& f : FSchema.Fields)
            cols += QuoteIdent(f.Name) + ", ";
        String key = QuoteIdent(FSchema.Key().Name);
        // The row id is named _rowid_: fields may be called rowid or oid, never _rowid_.
        FLoad = TStatement(FDb, "SELECT " + cols + "_version FROM " + t + " WHERE _rowid_=?");
        FVersion = TStatement(FDb, "SELECT _version FROM " + t + " WHERE _rowid_=?");
        FKey = TStatement(FDb, "SELECT " + key + " FROM " + t + " WHERE _rowid_=?");
        String marks, sets;
        for (size_t i = 0; i < FSchema.Fields.size(); ++i) {
            marks += "?, ";
            sets += QuoteIdent(FSchema.Fields[i].Name) + "=?, ";
        }
        FInsert = TStatement(FDb, "INSERT INTO " + t + " (" + cols + "_version) VALUES (" + marks + "1)");
        int n = static_cast<int>(FSchema.Fields.size());
        FUpdate = TStatement(FDb, "UPDATE " + t + " SET " + sets + "_version=_version+1 WHERE _rowid_=?" +
                                      IntToStr(n + 1) + " AND _version=?" + IntToStr(n + 2));
        FDelete = TStatement(FDb, "DELETE FROM " + t + " WHERE _rowid_=?");
        FDataVersion = TStatement(FDb, "PRAGMA data_version");
        FBegin = TStatement(FDb, "BEGIN IMMEDIATE");
        FCommit = TStatement(FDb, "COMMIT");
        FRollback = TStatement(FDb, "ROLLBACK");
    } catch (...) {
        Shut();
        throw;
    }
}

TStorage::~TStorage() {
    Shut();
}

void TStorage::Shut() {
    for (TStatement* s : {&FLoad, &FVersion, &FKey, &FInsert, &FUpdate, &FDelete, &FDataVersion, &FBegin,
                          &FCommit, &FRollback})
        *s = TStatement();
    sqlite3_close_v2(FDb);
    FDb = nullptr;
}

void TStorage::Execute(const String& Sql) {
    char* err = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        String msg = err ? err : sqlite3_errmsg(FDb);
        sqlite3_free(err);
        throw EEngineError("Storage error: " + msg);
    }
}

String TStorage::SchemaMismatch() {
    TStatement appId(FDb, "PRAGMA application_id");
    appId.Step();
    int64_t id = appId.Int(0);
    TStatement tables(FDb, "SELECT count(*) FROM sqlite_schema");
    tables.Step();
    int64_t objects = tables.Int(0);
    if (objects == 0 && (id == 0 || id == ApplicationId)) return "empty";
    if (id != ApplicationId) return "it is not a table file of this engine";

    TStatement cols(FDb, "SELECT name, type, \"notnull\" FROM pragma_table_info(?)");
    cols.Bind(1, FSchema.TableName);
    std::vector<std::pair<String, String>> have;
    while (cols.Step())
        have.emplace_back(String(cols.Text(0)), String(cols.Text(1)));
    if (have.empty()) return "it holds no table \"" + FSchema.TableName + "\"";
    std::vector<std::pair<String, String>> want;
    for (const auto& f : FSchema.Fields)
        want.emplace_back(f.Name, SqlType(f.Type));
    want.emplace_back("_version", "INTEGER");
    for (size_t i = 0; i < std::max(have.size(), want.size()); ++i) {
        auto show = [](const std::vector<std::pair<String, String>>& v, size_t i) {
            return i < v.size() ? "\"" + v[i].first + "\" " + v[i].second : String("nothing");
        };
        if (i >= have.size() || i >= want.size() || have[i] != want[i])
            return "column " + IntToStr(static_cast<int64_t>(i + 1)) + " is " + show(have, i) +
                   " where the schema has " + show(want, i);
    }
    // The key must be kept unique by the file itself.
    TStatement idx(FDb, "SELECT l.name FROM pragma_index_list(?1) AS l WHERE l.\"unique\" = 1 AND "
                        "(SELECT count(*) FROM pragma_index_info(l.name)) = 1 AND "
                        "(SELECT i.name FROM pragma_index_info(l.name) AS i) = ?2");
    idx.Bind(1, FSchema.TableName).Bind(2, FSchema.Key().Name);
    if (!idx.Step()) return "its key \"" + FSchema.Key().Name + "\" is not kept unique";
    return String();
}

void TStorage::ReadRowIds(std::vector<int64_t>& Out) {
    Out.clear();
    TStatement s(FDb, "SELECT _rowid_ FROM " + QuoteIdent(FSchema.TableName) + " ORDER BY " +
                          QuoteIdent(FSchema.Key().Name));
    while (s.Step())
        Out.push_back(s.Int(0));
}

void TStorage::Scan(const std::vector<int>& Fields,
                    const std::function<void(int64_t, const std::vector<std::string_view>&)>& Each) {
    String sql = "SELECT _rowid_";
    for (int f : Fields)
        sql += ", " + QuoteIdent(FSchema.Fields[f].Name);
    sql += " FROM " + QuoteIdent(FSchema.TableName) + " ORDER BY " + QuoteIdent(FSchema.Key().Name);
    TStatement s(FDb, sql);
    std::vector<std::string_view> values(Fields.size());
    while (s.Step()) {
        for (size_t i = 0; i < Fields.size(); ++i)
            values[i] = s.Text(static_cast<int>(i + 1));
        Each(s.Int(0), values);
    }
}

bool TStorage::Load(int64_t RowId, TStoredRecord& Out) {
    FLoad.Bind(1, RowId);
    bool found = FLoad.Step();
    size_t n = FSchema.Fields.size();
    Out.RowId = RowId;
    Out.Values.resize(n);
    if (found) {
        for (size_t i = 0; i < n; ++i)
            Out.Values[i].assign(FLoad.Text(static_cast<int>(i)));
        Out.Version = FLoad.Int(static_cast<int>(n));
    } else {
        for (auto& v : Out.Values)
            v.clear();
        Out.Version = 0;
    }
    FLoad.Reset();
    return found;
}

std::optional<int64_t> TStorage::VersionOf(int64_t RowId) {
    FVersion.Bind(1, RowId);
    std::optional<int64_t> r;
    if (FVersion.Step()) r = FVersion.Int(0);
    FVersion.Reset();
    return r;
}

std::optional<TKey> TStorage::KeyOf(int64_t RowId) {
    FKey.Bind(1, RowId);
    std::optional<TKey> r;
    if (FKey.Step()) r = KeyFromValue(String(FKey.Text(0)));
    FKey.Reset();
    return r;
}

TKey TStorage::KeyFromValue(const String& Value) const {
    TKey k;
    k.IsInt = FSchema.Key().Type == TFieldType::Integer;
    if (k.IsInt)
        ParseWholeNumber(Value, k.Int);
    else
        k.Text = Value;
    return k;
}

void TStorage::BindValues(TStatement& S, const std::vector<String>& Values) {
    for (size_t i = 0; i < FSchema.Fields.size(); ++i) {
        int at = static_cast<int>(i + 1);
        const String& v = Values[i];
        int64_t n = 0;
        if (v.empty())
            S.BindNull(at);
        else if (FSchema.Fields[i].Type == TFieldType::Integer && ParseWholeNumber(v, n))
            S.Bind(at, n);
        else
            S.Bind(at, v);
    }
}

String TStorage::DuplicateKeyMessage(const std::vector<String>& Values) const {
    return "field \"" + FSchema.Key().Name + "\": the key " + Values[FSchema.KeyIndex] +
           " is already used by another record";
}

// Runs a bound insert or update; a key taken by another record is reported by its value.
void TStorage::Write(TStatement& S, const std::vector<String>& Values) {
    try {
        S.Step();
    } catch (const EUniqueViolation&) {
        S.Reset();
        throw EEngineError(DuplicateKeyMessage(Values));
    }
    S.Reset();
}

int64_t TStorage::Insert(const std::vector<String>& Values) {
    BindValues(FInsert, Values);
    Write(FInsert, Values);
    return sqlite3_last_insert_rowid(FDb);
}

TWriteResult TStorage::Update(int64_t RowId, const std::vector<String>& Values, int64_t Version) {
    BindValues(FUpdate, Values);
    int n = static_cast<int>(FSchema.Fields.size());
    FUpdate.Bind(n + 1, RowId).Bind(n + 2, Version);
    Write(FUpdate, Values);
    if (sqlite3_changes(FDb) == 1) return TWriteResult::Done;
    return VersionOf(RowId) ? TWriteResult::Changed : TWriteResult::Gone;
}

void TStorage::Delete(int64_t RowId) {
    FDelete.Bind(1, RowId);
    FDelete.Step();
    FDelete.Reset();
}

int64_t TStorage::DataVersion() {
    FDataVersion.Step();
    int64_t v = FDataVersion.Int(0);
    FDataVersion.Reset();
    return v;
}

std::vector<String> TStorage::IntegrityProblems() {
    std::vector<String> r;
    TStatement s(FDb, "PRAGMA integrity_check");
    while (s.Step())
        if (s.Text(0) != "ok") r.emplace_back(s.Text(0));
    return r;
}

void TStorage::Run(TStatement& S) {
    S.Step();
    S.Reset();
}

void TStorage::Rollback() {
    if (!sqlite3_get_autocommit(FDb)) Run(FRollback);
}

TTransaction::TTransaction(TStorage& S) : FStorage(S) {
    FStorage.Begin();
}

TTransaction::~TTransaction() {
    if (!FOpen) return;
    try {
        FStorage.Rollback();
    } catch (...) {
        // the failure that brought us here is the one to report
    }
}

void TTransaction::Commit() {
    FStorage.Commit();
    FOpen = false;
}
