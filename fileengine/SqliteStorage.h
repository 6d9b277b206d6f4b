// A table's storage in a SQLite file: checked against its schema before anything is written,
// WAL, one transaction per write, a version number per record. The file keeps the highest row
// id and version it handed out, with the schema it was made for, in a table of the engine's own.
#pragma once

#include "SqliteScan.h"
#include "SqliteStatement.h"
#include "Storage.h"

#include <functional>
#include <optional>

class TSqliteStorage : public TStorage {
public:
    // Opens Schema's storage file. A file that does not match the schema is refused unchanged;
    // a new file appears whole or not at all.
    TSqliteStorage(const TSchema& Schema, TStorageMode Mode);
    ~TSqliteStorage() override;

    sqlite3* Handle() const { return FDb; }
    TLockWait& LockWait() { return FLockWait; }
    String Place() const override;

    void ReadRowIds(std::vector<int64_t>& Out) override;
    void ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                   const std::function<void(int64_t, int64_t, std::string_view,
                                            const std::vector<std::string_view>&)>& Each) override;
    size_t CountAfter(const String* After, const TFilterProgram* Filter) override;
    void ReadRowIdsAfter(const String* After, const TFilterProgram* Filter, size_t Limit,
                         TIdSlice& Out) override;
    void Scan(
        const std::vector<int>& Fields,
        const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each) override;
    bool Load(int64_t RowId, TStoredRecord& Out) override;
    TRowState StateOf(const TRowStamp& Stamp) override;
    std::optional<TRowKey> KeyOf(int64_t RowId) override;

    using TStorage::Insert;
    using TStorage::Update;
    // Out gets the record as the file holds it (a whole number as SQLite writes it out; a value
    // the file may keep otherwise leaves the record to be read back) and whether its key follows
    // Out.LastRow's, found inside the write's transaction.
    int64_t Insert(const std::vector<String>& Values, TWritten& Out) override;
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) override;
    TRowState Delete(const TRowStamp& Stamp) override;

    // One read transaction: a statement alone takes the file's read lock and lets it go again.
    void BeginReads() override;
    void EndReads() noexcept override;
    void Begin() override;
    void Commit() override;
    void Rollback() override;

    // SQLite's data version changes each time another connection commits; it tells that
    // there are changes, not how many.
    int64_t MarkRead(int64_t* Arrived = nullptr, TStoredRecord* Ahead = nullptr) override;
    int64_t PendingChanges() override { return DataVersion() != FSeenDataVersion ? 1 : 0; }
    int64_t DataVersion();
    void Execute(const String& Sql);
    // Faults SQLite's own integrity check finds; empty when sound.
    std::vector<String> IntegrityProblems() override;

    // Runs in key order or of row ids, each by one statement that lets the read go at once: no
    // read of the file stays open between two calls. Rows and around a row: false, a record of a
    // local file is read alone as quickly.
    bool ReadRecords(const TRecordRead& What, TRecordList& Out) override;

private:
    struct TFit;
    // The steps of opening: the connection, the file made to fit the schema (or found to
    // fit), the statements.
    void OpenFile(TStorageMode Mode);
    void FitOrMake(TStorageMode Mode);
    void PrepareStatements();
    TFit Fit();
    TFit FitNow();
    void Shut();
    static void Run(TStatement& S);
    void BindValue(TStatement& S, int At, size_t Field, const String& Value);
    void BindValues(TStatement& S, const std::vector<String>& Values);
    void BindStamp(TStatement& S, int At, const TRowStamp& Stamp);
    void Write(TStatement& S, const std::vector<String>& Values);
    // What a stored write tells of its record (see Insert), before its transaction commits.
    void Tell(int64_t RowId, int64_t Version, const std::vector<String>& Values, TWritten& Out);
    TRowState Written(const TRowStamp& Stamp);
    void RequireWritable() const;
    // The row id and the version the next write hands out; Took: a write took them.
    std::pair<int64_t, int64_t> Next();
    void Took(int64_t RowId, int64_t Version, bool Own);
    // The highest row id (0: only the version) and version handed out.
    void SetCounters(int64_t LastRowId, int64_t LastVersion);
    void ReadRecord(TStatement& S, int FirstCol, TStoredRecord& Out);
    // Reads the rows of a run statement, its first parameter bound, Second its second, into
    // Into, and ends the read.
    void ReadRows(TStatement& S, int64_t Second, TRecordList& Into);

    // The row id is named _rowid_: fields may be called rowid or oid, never _rowid_.
    TStatementText FText{FSchema, "_rowid_", '?'};
    sqlite3* FDb = nullptr;
    bool FWritable = false; // the write statements are ready
    bool FRecorded = false; // the file keeps its counters
    TLockWait FLockWait;
    int64_t FSeenDataVersion = 0;
    // In a transaction of the caller's (Begin), which holds the write lock from its start, the
    // counters are read at its first write, kept here, and written once at its Commit: an import
    // of many rows in one transaction writes one statement per row.
    std::optional<std::pair<int64_t, int64_t>> FNextInTransaction;
    bool FCountersTaken = false;
    // A read transaction of BeginReads is open.
    bool FReading = false;
    // The view's slices and counts, the scans of fields (ready with the statements).
    std::optional<TSqliteScan> FScan;
    TStatement FLoad, FRunFrom, FRunAfter, FRunBefore, FRowRun, FStamp, FInsert, FUpdate, FDelete, FNext,
        FLastVersion, FSetCounters, FSetVersion, FDataVersion, FBegin, FCommit, FRollback, FBeginReads;
};
