// A table on a PostgreSQL server, through libpq: the same records, versions and checks as the
// SQLite file, for several machines at once.
//
// Beside the table the server keeps, per table, two sequences (row ids and versions, so that
// neither is ever handed out twice, not even after a rollback), a trigger that sends a notice
// on every committed change, and a row in the engine's own table _zarn_meta with the schema
// the table was made for. Each write is one statement: the conditional update and delete
// compare the row id, the version and the key the cursor read. A write outside a transaction
// commits with that statement, in one round trip, and answers with the record as stored.
#pragma once

#include "Storage.h"

#include <chrono>
#include <memory>

struct pg_conn;
struct pg_result;

class TPgStorage : public TStorage {
public:
    // Connects to the schema's server. A table of another shape is refused unchanged; a
    // missing one is made (in Use mode) whole or not at all.
    TPgStorage(const TSchema& Schema, TStorageMode Mode);
    ~TPgStorage() override;

    String Place() const override;

    void ReadRowIds(std::vector<int64_t>& Out) override;
    void Scan(
        const std::vector<int>& Fields,
        const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each) override;
    bool Load(int64_t RowId, TStoredRecord& Out) override;
    // A jump reads the few records after it too: a step forward from it continues that walk.
    bool LoadAndReadAhead(int64_t RowId, TStoredRecord& Out) override;
    // A page: one read brings the next few records in key order after (or before) From, and
    // the following steps take them from there. The walk ends at every other call of the
    // storage and after a short while, so that it never shows an old state of the table for
    // long; each record comes whole, its version with its values.
    bool LoadNeighbour(const TStoredRecord& From, int64_t RowId, bool Backward, TStoredRecord& Out) override;
    TRowState StateOf(const TRowStamp& Stamp) override;
    std::optional<TKey> KeyOf(int64_t RowId) override;

    using TStorage::Insert;
    using TStorage::Update;
    // Out gets the record as stored and whether its key follows Out.LastRow's: the write's own answer.
    int64_t Insert(const std::vector<String>& Values, TWritten& Out) override;
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) override;
    TRowState Delete(const TRowStamp& Stamp) override;
    // A write alone commits in its own round trip.
    bool WritesCommitAlone() const override { return true; }

    void Begin() override;
    void Commit() override;
    void Rollback() override;

    // Counts the notices of other connections' commits (LISTEN/NOTIFY).
    void MarkRead() override;
    int64_t PendingChanges() override;

    std::vector<String> IntegrityProblems() override;

    // Runs one statement; for tools and benchmarks.
    void Execute(const String& Sql);

private:
    struct TResultDeleter {
        void operator()(pg_result* R) const;
    };
    using TResult = std::unique_ptr<pg_result, TResultDeleter>;
    // Parameters: nullptr stands for NULL.
    TResult Query(const String& Sql, const std::vector<const char*>& Params = {});
    TResult Prepared(const char* Name, const std::vector<const char*>& Params, bool Write = false);
    TResult Checked(pg_result* R, bool Committing = false);
    TResult ExecPrepared(const char* Name, const std::vector<const char*>& Params, bool Committing);
    void SendBegin();
    void Prepare(const char* Name, const String& Sql, int Params);
    bool Fit(String& Why);
    void MakeTable();
    void TakeNotices();
    bool InTransaction() const;
    std::vector<const char*> ValueParams(const std::vector<String>& Values) const;
    TRowState Written(pg_result* R, const TRowStamp& Stamp);
    void ReadWritten(pg_result* R, const std::vector<String>& Values, TWritten& Out) const;
    bool StoresAsSent();
    // A write inside a transaction of several: a refused one undoes only itself.
    template <class F> auto Guarded(F&& Write);

    void EndWalk();
    void ReadRecord(pg_result* R, int Row, int FirstCol, TStoredRecord& Out) const;
    void ReadWalk(pg_result* R, int First);
    bool LoadFrom(const char* Statement, int64_t RowId, TStoredRecord& Out, bool BeginWalk);

    pg_conn* FConn = nullptr;
    // The walk of LoadNeighbour: the records read ahead, the next one to hand out, the record
    // last handed out (0: no walk), its direction and when it began.
    std::vector<TStoredRecord> FWalk;
    size_t FWalkNext = 0;
    int64_t FWalkAt = 0;
    bool FWalkBackward = false;
    std::chrono::steady_clock::time_point FWalkBegan;
    bool FWritable = false;
    // Rows are stored as sent: a write's answer need not carry the values.
    bool FStoredAsSent = true;
    int64_t FPending = 0;
    int FWritesInTransaction = 0;
    // Begin asked for a transaction whose BEGIN is not sent yet: it goes with the transaction's
    // first statement, in one round trip.
    bool FBeginPending = false;
};
