// The storage of one table behind one interface, and its SQLite file: checked against its
// schema before anything is written, WAL, one transaction per write, a version number per
// record.
//
// A record is known by its row id and its version, and neither is ever handed out twice in a
// file: the file keeps the highest of each it gave (with the schema it was made for) in a table
// of the engine's own. A row that another user deleted and a record that came after it are
// never the same record to a check.
#pragma once

#include "Filter.h"
#include "Schema.h"

#include <chrono>
#include <functional>
#include <memory>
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
    // A pointer that only a function of this program that asks for Type can read.
    TStatement& BindPointer(int Index, void* Pointer, const char* Type);
    // True while a row is there; a failure raises EEngineError.
    bool Step();
    void Reset();
    int64_t Int(int Col) const;
    std::string_view Text(int Col) const; // empty for NULL
    bool IsNull(int Col) const;
    bool IsInteger(int Col) const;
    bool Prepared() const { return FStmt != nullptr; }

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

// What a write can tell of the record it stored without reading it again.
struct TWritten {
    // In: the row its caller would place the record after, if its key allows (0 for none).
    int64_t LastRow = 0;
    // Out: the record as stored; Version 0 when the write cannot tell.
    TStoredRecord Record;
    // Out: the record's key comes after LastRow's, as the write found it (false when it cannot tell).
    bool AfterLastRow = false;
    // Forgets what an earlier write told; LastRow stays, as the caller gave it.
    void ClearAnswer() {
        Record = TStoredRecord();
        AfterLastRow = false;
    }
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

// What the engine needs of a table's storage: the SQLite file (TSqliteStorage) or a table on
// a PostgreSQL server (TPgStorage). The cursor, the view, the states and the checks above it
// are the same for both.
class TStorage {
public:
    virtual ~TStorage() = default;
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    const TSchema& Schema() const { return FSchema; }
    // Where the table is kept, as messages name it (never with a password).
    virtual String Place() const = 0;

    // Every row id in key order.
    virtual void ReadRowIds(std::vector<int64_t>& Out) = 0;
    // Every record in key order with the texts of the fields asked for.
    virtual void
    Scan(const std::vector<int>& Fields,
         const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each) = 0;
    // The row ids, in key order, of the records that pass Filter.
    virtual void ScanKept(const TFilterProgram& Filter, std::vector<int64_t>& Out) {
        Out.clear();
        Scan(Filter.Fields(), [&](int64_t RowId, const std::vector<std::string_view>& Values) {
            if (Filter.Matches(Values)) Out.push_back(RowId);
        });
    }
    virtual bool Load(int64_t RowId, TStoredRecord& Out) = 0;
    // A jump that a page read may follow: as Load, and the storage may read the records after
    // RowId in key order with it, for LoadNeighbour to hand out.
    virtual bool LoadAndReadAhead(int64_t RowId, TStoredRecord& Out) { return Load(RowId, Out); }
    // Reading a run of neighbouring records (a page): Out gets the record RowId, the neighbour
    // of From (after it or, Backward, before it) in key order, when the storage can read it as
    // the continuation of a walk; false otherwise (the caller loads RowId itself). From and Out
    // may be the same record. Each record comes whole, its version with its values.
    virtual bool LoadNeighbour(const TStoredRecord& From, int64_t RowId, bool Backward,
                               TStoredRecord& Out) = 0;
    TRowStamp StampOf(const TStoredRecord& Record) const;
    virtual TRowState StateOf(const TRowStamp& Stamp) = 0;
    virtual std::optional<TKey> KeyOf(int64_t RowId) = 0;
    TKey KeyFromValue(const String& Value) const;

    // Values are normalised and checked by the caller. A duplicate key raises EEngineError.
    // Each write runs in the caller's transaction, or in one of its own; a write in one of its
    // own whose commit is not confirmed raises ECommitUnknown. Out gets what the write can tell
    // of the stored record.
    virtual int64_t Insert(const std::vector<String>& Values, TWritten& Out) = 0;
    int64_t Insert(const std::vector<String>& Values);
    // Update and Delete act only while the row still holds the record of Stamp.
    virtual TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) = 0;
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values);
    virtual TRowState Delete(const TRowStamp& Stamp) = 0;
    // Whether a single write is best left to commit by itself rather than put between Begin and
    // Commit: on a server the write and its commit then take one round trip instead of two.
    virtual bool WritesCommitAlone() const { return false; }

    // An explicit transaction: a write, its checks and its counters take one lock and one sync.
    // A Commit whose outcome cannot be known raises ECommitUnknown.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;

    // Changes committed by other connections: MarkRead is called as the view is read, and
    // PendingChanges answers how many notices came since (at least 1 while there are any).
    virtual void MarkRead() = 0;
    virtual int64_t PendingChanges() = 0;

    // Faults the storage's own checks find; empty when sound.
    virtual std::vector<String> IntegrityProblems() = 0;

protected:
    explicit TStorage(const TSchema& Schema) : FSchema(Schema) {}
    String DuplicateKeyMessage(const std::vector<String>& Values) const;

    TSchema FSchema;
};

// A commit that was sent but whose answer never came: the change may or may not be stored.
class ECommitUnknown : public EEngineError {
public:
    using EEngineError::EEngineError;
};

// The storage the schema names: its file, or its server.
std::unique_ptr<TStorage> OpenStorage(const TSchema& Schema, TStorageMode Mode);

// The schema a table is made for, one line per setting (the storage's name is not part of
// it); storages keep it beside the table.
String SchemaDescription(const TSchema& S);
// The first setting in which a table made for Made and the schema Wanted differ; empty when
// they agree.
String DescriptionMismatch(const String& Made, const String& Wanted);
// Columns as name and type, in order; the first that differs, as a message (empty when none).
using TColumns = std::vector<std::pair<String, String>>;
String ColumnMismatch(const TColumns& Have, const TColumns& Want);

class TSqliteStorage : public TStorage {
public:
    // Opens Schema's storage file. A file that does not match the schema is refused unchanged;
    // a new file appears whole or not at all.
    TSqliteStorage(const TSchema& Schema, TStorageMode Mode);
    ~TSqliteStorage() override;

    sqlite3* Handle() const { return FDb; }
    String Place() const override;

    void ReadRowIds(std::vector<int64_t>& Out) override;
    void Scan(
        const std::vector<int>& Fields,
        const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each) override;
    // The filter is tested by a function of this program that SQLite calls with the fields it
    // names as it reads each row; only the row ids it keeps come out.
    void ScanKept(const TFilterProgram& Filter, std::vector<int64_t>& Out) override;
    bool Load(int64_t RowId, TStoredRecord& Out) override;
    // One statement reads the record and the page that follows it, and lets the read go at
    // once: no read of the file stays open between two calls.
    bool LoadAndReadAhead(int64_t RowId, TStoredRecord& Out) override;
    // The records read ahead are handed out in turn; past them, one statement reads the next
    // few records in key order from the last one read. The walk ends at every other call of the
    // storage, so that nothing read before a write is handed out after it, and after a short
    // while, so that it never hands out an old state of the table for long.
    bool LoadNeighbour(const TStoredRecord& From, int64_t RowId, bool Backward, TStoredRecord& Out) override;
    void EndWalk();
    TRowState StateOf(const TRowStamp& Stamp) override;
    std::optional<TKey> KeyOf(int64_t RowId) override;

    using TStorage::Insert;
    using TStorage::Update;
    // Out stays empty: the file's values are read back as the file holds them (a number as
    // SQLite keeps it).
    int64_t Insert(const std::vector<String>& Values, TWritten& Out) override;
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) override;
    TRowState Delete(const TRowStamp& Stamp) override;

    void Begin() override {
        EndWalk();
        Run(FBegin);
    }
    void Commit() override { Run(FCommit); }
    void Rollback() override;

    // SQLite's data version changes each time another connection commits; it tells that
    // there are changes, not how many.
    void MarkRead() override { FSeenDataVersion = DataVersion(); }
    int64_t PendingChanges() override { return DataVersion() != FSeenDataVersion ? 1 : 0; }
    int64_t DataVersion();
    void Execute(const String& Sql);
    // Faults SQLite's own integrity check finds; empty when sound.
    std::vector<String> IntegrityProblems() override;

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
    void ReadRecord(TStatement& S, int FirstCol, TStoredRecord& Out);
    // Reads the rows of a bound walk statement into the records read ahead, and ends the read.
    void ReadAhead(TStatement& S, int64_t Limit, bool Backward);
    // Hands out RowId from the records read ahead that are not handed out yet.
    bool TakeAhead(int64_t RowId, TStoredRecord& Out);

    // The walk of LoadNeighbour: the records read ahead (the first FAheadCount of FAhead, whose
    // texts keep their room from one read to the next), the next one to hand out, the record
    // last handed out (0: no walk), whether the last read found all it asked for, the direction
    // and when the records were read.
    std::vector<TStoredRecord> FAhead;
    size_t FAheadCount = 0, FAheadNext = 0;
    int64_t FWalkAt = 0;
    bool FAheadFull = false, FAheadBackward = false;
    std::chrono::nanoseconds FAheadRead{0};

    sqlite3* FDb = nullptr;
    bool FWritable = false; // the write statements are ready
    int64_t FSeenDataVersion = 0;
    TStatement FLoad, FJump, FWalkForward, FWalkBackward, FStamp, FKey, FInsert, FUpdate, FDelete, FNext,
        FSetCounter, FDataVersion, FBegin, FCommit, FRollback;
};

String QuoteIdent(const String& Name);

// What a check of Schema's storage file found: the file against the schema, SQLite's integrity
// check and every record against the schema's checks. Reads only.
struct TStorageReport {
    std::vector<String> Faults; // empty when the file is sound
    int64_t Records = 0;        // the records read
};
TStorageReport CheckStorage(const TSchema& Schema);
