#include "SqliteStatement.h"

#include <sqlite3.h>

#include <thread>
#include <utility>

namespace {
// How soon a waiting statement tries the lock again: at once, then at most a millisecond later.
// SQLite's own busy timeout backs off to 100 ms between tries; with several programs posting in
// turn the write lock is free only for moments between their posts, and a program that tries so
// seldom can miss every one of them for seconds and fail while the others merely post.
constexpr std::chrono::microseconds FirstRetry(50), LastRetry(1000);
} // namespace

// ---------------------------------------------------------------------------------------------
// Waiting for a lock

void TLockWait::Attach(sqlite3* Db) {
    FDb = Db;
    sqlite3_busy_handler(Db, &TLockWait::Handler, this);
}

int TLockWait::Handler(void* Wait, int Tries) {
    auto& wait = *static_cast<TLockWait*>(Wait);
    // Each try began a read of the table, which took in what others committed since the last.
    unsigned version = 0;
    sqlite3_file_control(wait.FDb, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    if (!wait.TryAgain(Tries, version)) return 0;
    std::this_thread::sleep_for(
        std::min<std::chrono::microseconds>(FirstRetry * (1 << std::min(Tries, 5)), LastRetry));
    return 1;
}

bool TLockWait::TryAgain(int Tries, unsigned DataVersion) {
    const auto now = Clock();
    if (Tries == 0) {
        FBegan = FLastCommit = now;
        FDataVersion = DataVersion;
        return true;
    }
    // Another program committed since the last try: the lock is passed on, not held.
    if (DataVersion != FDataVersion) {
        FDataVersion = DataVersion;
        FLastCommit = now;
    }
    return now - FLastCommit < TooLong && now - FBegan < Longest;
}

// ---------------------------------------------------------------------------------------------
// Statements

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

TStatement& TStatement::BindPointer(int Index, void* Pointer, const char* Type) {
    sqlite3_bind_pointer(FStmt, Index, Pointer, Type, nullptr);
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

sqlite3_value* TStatement::Value(int Col) const {
    return sqlite3_column_value(FStmt, Col);
}

bool TStatement::IsInteger(int Col) const {
    return sqlite3_column_type(FStmt, Col) == SQLITE_INTEGER;
}

bool TStatement::IsNull(int Col) const {
    return sqlite3_column_type(FStmt, Col) == SQLITE_NULL;
}

void BindFieldValue(TStatement& S, int At, const TFieldDef& Field, const String& Value) {
    int64_t n = 0;
    if (Value.empty())
        S.BindNull(At);
    else if (Field.Type == TFieldType::Integer && ParseWholeNumber(Value, n))
        S.Bind(At, n);
    else
        S.Bind(At, Value);
}
