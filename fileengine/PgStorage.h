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

#include "PgConnection.h"
#include "PgStatements.h"
#include "PgTable.h"
#include "Storage.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

class TPgStorage : public TStorage {
public:
    // The limits on waiting for a lock and on a statement (see TPgConnection).
    static constexpr std::chrono::milliseconds DefaultLockTimeout = TPgConnection::DefaultLockTimeout,
                                               DefaultStatementTimeout =
                                                   TPgConnection::DefaultStatementTimeout;

    // Connects to the schema's server. A table of another shape is refused unchanged; a
    // missing one is made (in Use mode) whole or not at all.
    // With Fill, a table that is missing is made with the records Fill hands over, all in one
    // transaction (one COPY into the bare table, its indexes, triggers and checks made after it);
    // Filled tells whether it was. Should the server refuse them, the table is made empty.
    TPgStorage(const TSchema& Schema, TStorageMode Mode, const TRecordFeed* Fill = nullptr);
    ~TPgStorage() override;

    String Place() const override;

    void ReadRowIds(std::vector<int64_t>& Out) override;
    void ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                   const std::function<void(int64_t, int64_t, std::string_view,
                                            const std::vector<std::string_view>&)>& Each) override;
    size_t CountAfter(const String* After, const TFilterProgram* Filter) override;
    // The rows up to the key and those after it, two statements in one pipeline.
    bool ReadRowIdsThrough(const String* After, const String& Key, const TFilterProgram* Filter, size_t Limit,
                           TIdSlice& Out, int64_t& Found) override;
    void Scan(
        const std::vector<int>& Fields,
        const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each) override;
    bool Load(int64_t RowId, TStoredRecord& Out) override;
    TRowState StateOf(const TRowStamp& Stamp) override;
    std::optional<TRowKey> KeyOf(int64_t RowId) override;
    // One round trip each (LoadFromKey's two statements in one pipeline), the row ids sent as one
    // array.
    void KeysOf(const std::vector<int64_t>& RowIds, std::vector<std::optional<TRowKey>>& Out) override;
    void LoadFromKey(const std::vector<int64_t>& RowIds, const String& Key, size_t Limit, int64_t Last,
                     std::vector<std::optional<TRowKey>>& Keys, std::vector<TStoredRecord>& Out) override;
    // One round trip: the three records in one statement, the filter's condition in it.
    bool LookUpKey(const String& Key, const TFilterProgram* Filter, int64_t Last, TKeyLookUp& Out) override;
    // A search reads the keys of rows spread over the view, then looks among the rows between
    // the two whose keys enclose the one looked for: both near the square root of ViewRows.
    TSearchPlan SearchPlan(size_t ViewRows) const override;

    using TStorage::Insert;
    using TStorage::Update;
    // Out gets the record as stored and whether its key follows Out.LastRow's: the write's own answer.
    int64_t Insert(const std::vector<String>& Values, TWritten& Out) override;
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) override;
    TRowState Delete(const TRowStamp& Stamp) override;
    bool Filled() const { return FTable.Loaded(); }
    // One COPY of the fields, the stamp trigger handing out the row ids and versions (a table
    // without it answers false); two round trips, its start and its end.
    bool InsertAll(const std::vector<std::vector<String>>& Records) override;
    // Outside a transaction the delete and the read go together, in one round trip.
    TRowState DeleteThenLoad(const TRowStamp& Stamp, const std::vector<int64_t>& Around, TRecordList& Out,
                             bool& Read) override;
    // A write alone commits in its own round trip.
    bool WritesCommitAlone() const override { return true; }

    void Begin() override;
    void Commit() override;
    void Rollback() override;

    // Counts the notices of other connections' commits (LISTEN/NOTIFY).
    int64_t MarkRead(int64_t* Arrived = nullptr, TStoredRecord* Ahead = nullptr) override;
    // The mark, the first slice and the first records in one pipeline.
    int64_t MarkAndReadView(const TFilterProgram* Filter, size_t Limit, TIdSlice& Out,
                            TRecordList* First = nullptr) override;
    // The mark, the slices through the key and the records around it in one pipeline.
    bool ReadViewThrough(int64_t* Mark, const String& Key, const TFilterProgram* Filter, size_t Limit,
                         TIdSlice& Out, int64_t& Found, TRecordList& Around) override;
    // The rest of the view and the last records in one pipeline.
    bool ReadRest(const String* After, const TFilterProgram* Filter, TIdSlice& Out,
                  TRecordList& Last) override;
    // Under a filter the server keeps the records (PgFilter.h); without one as every storage.
    void ReadRowIdsAfter(const String* After, const TFilterProgram* Filter, size_t Limit,
                         TIdSlice& Out) override;
    // What the server has pushed on the connection, read without asking.
    int64_t PendingChanges() override;
    int NoticeSocket() override;
    // Waits for the socket, at most Timeout.
    bool WaitForChanges(std::chrono::milliseconds Timeout, int64_t AtLeast) override;
    bool ConnectionLost() override;
    // The table's oid on its server: a table dropped and made again has another.
    String Identity() const override { return FTable.Facts().TableId; }

    std::vector<String> IntegrityProblems() override;

    // Runs one statement; for tools and benchmarks.
    void Execute(const String& Sql);
    // Runs a query; the rows as text ("" for no value).
    std::vector<std::vector<String>> Rows(const String& Sql, const std::vector<const char*>& Params = {});
    // The statements (for the table's owner) that add what a table made by an earlier version
    // lacks of what keeps desktops' roles to the engine's own writes; none when it has it all.
    // Missing, when given, gets what each part is.
    std::vector<String> GuardStatements(std::vector<String>* Missing = nullptr);
    std::vector<String> MissingGuards();
    // The round trips to the server so far (each statement or pipeline sent and answered; the
    // connection's own start not counted); for tests and benchmarks.
    int64_t RoundTrips() const override { return FLink.RoundTrips(); }

    // The transaction on the connection, as this side knows it (the steps between the states
    // are a table at the top of PgConnection.cpp).
    using TTransactionState = TPgConnection::TTransactionState;
    TTransactionState TransactionState() const { return FLink.TransactionState(); }
    static const char* TransactionStateText(TTransactionState State) {
        return TPgConnection::TransactionStateText(State);
    }
    // The connection's rules (PgConnection.cpp), between two operations; empty when they hold.
    String CheckInvariants() const override { return FLink.CheckInvariants(); }

protected:
    // One round trip each, whatever it reads.
    bool ReadRecords(const TRecordRead& What, TRecordList& Out) override;

private:
    using TResult = TPgConnection::TResult;
    using TStep = TPgConnection::TStep;
    void PrepareStatements();
    void TakeNotices();
    std::vector<const char*> ValueParams(const std::vector<String>& Values) const;
    TRowState Written(pg_result* R, const TRowStamp& Stamp);
    void ReadWritten(pg_result* R, const std::vector<String>& Values, TWritten& Out) const;
    // A write inside a transaction of several: a refused one undoes only itself.
    template <class F> auto Guarded(F&& Write);

    // One COPY into the table's Columns of the rows that Write writes; the COPY's answer.
    class TCopyRows;
    TResult CopyIn(const String& Columns, const std::function<void(TCopyRows&)>& Write,
                   bool Committing = false);
    int64_t LoadRows(const TRecordFeed& Fill, int64_t FirstRowId, int64_t FirstVersion);

    void ReadRecord(pg_result* R, int Row, int FirstCol, TStoredRecord& Out) const;
    void AddRecords(pg_result* R, TRecordList& Into) const;
    // A write that commits by itself, and in the same round trip, where Out asks for them, the
    // records around Key in key order into Out.Around (see TWritten); the write's answer.
    // Prepare, when given, prepares Statement first, in the same round trip.
    // Out.ReadOn: the view is read on through Key in the same round trip (into Out.ReadOnSlice).
    TResult WriteThenReadAround(const char* Statement, const std::vector<const char*>& Params,
                                const String& Key, TWritten& Out,
                                const std::optional<TStep>& Prepare = std::nullopt);
    const char* UpdateOf(const std::vector<size_t>& Changed, std::optional<TStep>& Prepare);
    // A run of records (TPgStatements::Run) of Limit at most, its statement prepared with its
    // first run, in the same round trip.
    TResult ReadRun(TRecordRead::TKind Kind, int64_t Limit, const std::vector<const char*>& Params);
    void Remember(const TStoredRecord& Record) const;
    bool RecordAsRead(const TRowStamp& Stamp, TStoredRecord& Out);
    // The rows of an answer of a slice's statement (FText.Slice), handed to Each as ScanAfter does.
    static void SliceRows(pg_result* R, size_t Fields,
                          const std::function<void(int64_t, int64_t, std::string_view,
                                                   const std::vector<std::string_view>&)>& Each);
    // The statement of a slice under a filter, whose parameters' texts Params keeps.
    struct TSliceParams {
        std::vector<String> Texts;
        std::vector<const char*> Pointers() const;
    };
    // The filter's condition on the server, its parameters after After's (the key the records
    // come after, when given) in Params.
    String FilterCondition(const String* After, const TFilterProgram& Filter, TSliceParams& Params) const;
    // The same after the parameters Before.
    String FilterCondition(const std::vector<String>& Before, const TFilterProgram& Filter,
                           TSliceParams& Params) const;
    TStep FilteredSlice(const String* After, const TFilterProgram& Filter, size_t Limit,
                        TSliceParams& Params) const;
    // The slice from the answer of a slice's statement that read no fields (every record it
    // brings is kept), Limit asked for: it ends the view when fewer came.
    static void TakeSlice(pg_result* R, size_t Limit, TIdSlice& Out);
    // Statements can go in one pipeline now (no BEGIN waits to be sent, the connection is up).
    bool Pipelining() const;
    // A read through a key (ReadRowIdsThrough): its two statements with their parameters' texts,
    // and their answers into Out and Found.
    struct TThrough {
        TSliceParams UpTo, Past;
        std::vector<TStep> Steps;
    };
    void ThroughSteps(const String* After, const String& Key, const TFilterProgram* Filter, size_t Limit,
                      TThrough& Out) const;
    void TakeThrough(pg_result* UpTo, pg_result* Past, const String& Key, size_t Limit, TIdSlice& Out,
                     int64_t& Found);
    // The keys of an answer of keys_of into Keys, each at the place of its row id in RowIds.
    void ReadKeys(pg_result* R, const std::vector<int64_t>& RowIds,
                  std::vector<std::optional<TRowKey>>& Keys) const;

    // The schema with each field under its column's name on the server (see ServerColumns); the
    // statements name the columns.
    TSchema FColumns;
    TStatementText FText{FColumns, "_rowid", '$'};
    TPgConnection FLink;
    // The table on the server, and the statements' text, which depends on what was found of it.
    TPgTable FTable;
    TPgStatements FStatements{FSchema, FColumns, FText, FTable.Facts()};
    bool FWritable = false;
    int64_t FPending = 0;
    // The updates of each set of fields prepared so far, by name.
    std::map<std::vector<size_t>, String> FUpdates;
    // The runs of records prepared so far, by kind and limit, and their names.
    std::map<std::pair<TRecordRead::TKind, int64_t>, String> FRuns;
    mutable std::unordered_map<int64_t, TStoredRecord> FSeen;
    int FWritesInTransaction = 0;
};

// The schema as the server keeps it: a field called as one of PostgreSQL's system columns
// ("ctid", "xmin", ...), which no table may have, is the column "_" + its name (no field's name
// begins with _, so none is taken).
TSchema ServerColumns(const TSchema& Schema);

// A field of a row of COPY's text format as its text: \N (no value) reads as empty, and the
// escapes COPY writes (\b \f \n \r \t \v, and a backslash before any other character) are
// undone, into Room where the field holds any.
std::string_view CopyFieldText(std::string_view Field, String& Room);
