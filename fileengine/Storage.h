// The SQLite storage of one table: checked against its schema before anything is written,
// WAL, one transaction per write, a version number per record.
#pragma once

#include "Schema.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement, finalised with its owner.
class TStatement {
public:
    TStatement() = default;
    TStatement(sqlite3* Db, const String& Sql);
    TStatement(TStatement&& O) noexcept;
    TStatement& operator=(TStatement&& O) noexcept;
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    ~TStatement();

    TStatement& Bind(int Index, int64_t Value);
    TStatement& Bind(int Index, const String& Value);
    TStatement& BindNull(int Index);
    // True while a row is there; a failure raises EEngineError.
    bool Step();
    void Reset();
    int64_t Int(int Col) const;
    std::string_view Text(int Col) const; // empty for NULL
    bool IsNull(int Col) const;

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStmt = nullptr;
};

// A key as SQLite orders it: integers by value, text by bytes.
struct TKey {
    bool IsInt = false;
    int64_t Int = 0;
    String Text;
    bool operator<(const TKey& O) const { return IsInt ? Int < O.Int : Text < O.Text; }
};

struct TStoredRecord {
    int64_t RowId = 0;
    int64_t Version = 0;
    std::vector<String> Values; // one per field; "" for no value
};

enum class TWriteResult { Done, Changed, Gone };

class TStorage;

// Begins a transaction that rolls back unless committed.
class TTransaction {
public:
    explicit TTransaction(TStorage& S);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit();

private:
    TStorage& FStorage;
    bool FOpen = true;
};

class TStorage {
public:
    // Opens Schema's storage file, creating it (and its table) when Create is set and the
    // file does not exist. A file that does not match the schema is refused unchanged.
    TStorage(const TSchema& Schema, bool Create);
    ~TStorage();
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    const TSchema& Schema() const { return FSchema; }
    sqlite3* Handle() const { return FDb; }

    // Every row id in key order.
    void ReadRowIds(std::vector<int64_t>& Out);
    // Every record in key order with the texts of the fields asked for.
    void Scan(const std::vector<int>& Fields,
              const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each);
    bool Load(int64_t RowId, TStoredRecord& Out);
    std::optional<int64_t> VersionOf(int64_t RowId);
    std::optional<TKey> KeyOf(int64_t RowId);
    TKey KeyFromValue(const String& Value) const;

    // Values are normalised and checked by the caller. A duplicate key raises EEngineError.
    int64_t Insert(const std::vector<String>& Values);
    // Writes only when the stored version is still Version.
    TWriteResult Update(int64_t RowId, const std::vector<String>& Values, int64_t Version);
    void Delete(int64_t RowId);

    // An explicit transaction: the write and the reads that place it take one lock and one sync.
    void Begin() { Run(FBegin); }
    void Commit() { Run(FCommit); }
    void Rollback();

    // Changes the number each time another connection commits (SQLite's data version).
    int64_t DataVersion();
    void Execute(const String& Sql);
    // Faults SQLite's own integrity check finds; empty when sound.
    std::vector<String> IntegrityProblems();
    // Why the file does not fit the schema; empty when it does.
    String SchemaMismatch();

private:
    void Shut();
    static void Run(TStatement& S);
    void BindValues(TStatement& S, const std::vector<String>& Values);
    void Write(TStatement& S, const std::vector<String>& Values);
    String DuplicateKeyMessage(const std::vector<String>& Values) const;

    TSchema FSchema;
    sqlite3* FDb = nullptr;
    TStatement FLoad, FVersion, FKey, FInsert, FUpdate, FDelete, FDataVersion, FBegin, FCommit, FRollback;
};

String QuoteIdent(const String& Name);
