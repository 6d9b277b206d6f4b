// The SQLite storage of one table: checked against its schema before anything is written,
// WAL, one transaction per write, a version number per record.
//
// A record is known by its row id and its version, and neither is ever handed out twice in a
// file: the file keeps the highest of each it gave (with the schema it was made for) in a table
// of the engine's own. A row that another user deleted and a record that came after it are
// never the same record to a check.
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

// What a cursor read of a record, enough to tell whether the row still holds it.
struct TRowStamp {
    int64_t RowId = 0;
    int64_t Version = 0;
    String Key; // the key's text as read
};

// How a row compares with a stamp. A write answers AsRead when it was made.
enum class TRowState { AsRead, Changed, Gone };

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

enum class TStorageMode {
    Check, // reads only: never creates, records or changes anything
    Use,   // creates the file when it is missing; records the schema in an earlier version's file
};

class TStorage {
public:
    // Opens Schema's storage file. A file that does not match the schema is refused unchanged;
    // a new file appears whole or not at all.
    TStorage(const TSchema& Schema, TStorageMode Mode);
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
    TRowStamp StampOf(const TStoredRecord& Record) const;
    TRowState StateOf(const TRowStamp& Stamp);
    std::optional<TKey> KeyOf(int64_t RowId);
    TKey KeyFromValue(const String& Value) const;

    // Values are normalised and checked by the caller. A duplicate key raises EEngineError.
    // Each write runs in the caller's transaction, or in one of its own.
    int64_t Insert(const std::vector<String>& Values);
    // Update and Delete act only while the row still holds the record of Stamp.
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values);
    TRowState Delete(const TRowStamp& Stamp);

    // An explicit transaction: a write, its checks and its counters take one lock and one sync.
    void Begin() { Run(FBegin); }
    void Commit() { Run(FCommit); }
    void Rollback();

    // Changes the number each time another connection commits (SQLite's data version).
    int64_t DataVersion();
    void Execute(const String& Sql);
    // Faults SQLite's own integrity check finds; empty when sound.
    std::vector<String> IntegrityProblems();

private:
    struct TFit;
    TFit Fit();
    void Shut();
    static void Run(TStatement& S);
    void BindValue(TStatement& S, int At, size_t Field, const String& Value);
    void BindValues(TStatement& S, const std::vector<String>& Values);
    void BindStamp(TStatement& S, int At, const TRowStamp& Stamp);
    void Write(TStatement& S, const std::vector<String>& Values);
    TRowState Written(const TRowStamp& Stamp);
    void RequireWritable() const;
    // The row id and the version the next write hands out.
    std::pair<int64_t, int64_t> Next();
    void SetCounter(const char* Name, int64_t Value);
    String DuplicateKeyMessage(const std::vector<String>& Values) const;

    TSchema FSchema;
    sqlite3* FDb = nullptr;
    bool FWritable = false; // the write statements are ready
    TStatement FLoad, FStamp, FKey, FInsert, FUpdate, FDelete, FNext, FSetCounter, FDataVersion, FBegin,
        FCommit, FRollback;
};

String QuoteIdent(const String& Name);

// What a check of Schema's storage file found: the file against the schema, SQLite's integrity
// check and every record against the schema's checks. Reads only.
struct TStorageReport {
    std::vector<String> Faults; // empty when the file is sound
    int64_t Records = 0;        // the records read
};
TStorageReport CheckStorage(const TSchema& Schema);
