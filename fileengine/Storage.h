// The storage of one table behind one interface, with what every storage shares: the records,
// versions and stamps it hands out, the walk of a page read, and the text of its statements.
// Two storages implement it: a SQLite file (SqliteStorage.h) and a table on a PostgreSQL server
// (PgStorage.h); OpenStorage (StorageFactory.h) picks the one a schema names.
//
// A record is known by its row id and its version, and neither is ever handed out twice for a
// table: the storage keeps the highest of each it gave (with the schema the table was made
// for). A row that another user deleted and a record that came after it are never the same
// record to a check.
#pragma once

#include "Filter.h"
#include "Schema.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// Records one read brought, in the order it read them. Their texts keep their room from one read
// to the next, so that reading page after page allocates nothing once the room is there.
class TRecordList {
public:
    void Clear() { FCount = 0; }
    // A record to fill, after those already there.
    TStoredRecord& Add();
    size_t Size() const { return FCount; }
    bool Empty() const { return FCount == 0; }
    TStoredRecord& operator[](size_t I) { return FRecords[I]; }
    const TStoredRecord& operator[](size_t I) const { return FRecords[I]; }
    void Swap(TRecordList& O) noexcept {
        FRecords.swap(O.FRecords);
        std::swap(FCount, O.FCount);
    }

private:
    std::vector<TStoredRecord> FRecords;
    size_t FCount = 0;
};

// A slice of the view's row ids, in key order, as one read brings them (see
// TStorage::ReadRowIdsAfter).
struct TIdSlice {
    std::vector<int64_t> Ids, Versions; // each id's version beside it
    // The key's text of the last record the read passed, kept by the filter or not (Passed):
    // every record up to it that the view keeps is among the ids read so far.
    String LastKey;
    bool Passed = false;
    // No record follows the last one passed: the view is read whole.
    bool Ends = false;
    // False: no versions were read (Versions is empty), as no other program wrote since the
    // view's mark: every row stands where the view read it.
    bool Versioned = true;
    void Clear() {
        Ids.clear();
        Versions.clear();
        LastKey.clear();
        Passed = Ends = false;
        Versioned = true;
    }
};

// What a write can tell of the record it stored without reading it again.
struct TWritten {
    // In: the row its caller would place the record after, if its key allows (0 for none).
    int64_t LastRow = 0;
    // In: whether the caller looks at the answer (a bulk import does not): a storage may then
    // leave it empty.
    bool Asked = true;
    // In: whether the records around it are wanted too (a page is shown right after the write):
    // a storage that reads them with the write (Around) reads them only then.
    bool AroundAsked = true;
    // Out: the record as stored; Version 0 when the write cannot tell.
    TStoredRecord Record;
    // Out: the record's key comes after LastRow's, as the write found it (false when it cannot tell),
    // and LastRow's version then.
    bool AfterLastRow = false;
    int64_t LastRowVersion = 0;
    // Out: the record stored just before it in key order as the write found it, when the write
    // can tell (BeforeKnown): its row id (0 when none is before it) and its version.
    bool BeforeKnown = false;
    int64_t BeforeRow = 0, BeforeVersion = 0;
    // Out: the records around the stored one in key order, as a read around its row brings them,
    // where the write read them with it (one round trip on a server); else empty.
    TRecordList Around;
    // In: the record's key may lie past the part of the view read, which ends at the key
    // ReadOnAfter (null: no record passed yet); ReadOn asks the storage to read the view on
    // through the record's key with the write where it can, as ReadRowIdsThrough reads it (those
    // ReadOnFilter keeps, ReadOnLimit after the key).
    bool ReadOn = false;
    const String* ReadOnAfter = nullptr;
    const TFilterProgram* ReadOnFilter = nullptr;
    size_t ReadOnLimit = 0;
    // Out: that read's answer, when ReadOnRead.
    bool ReadOnRead = false;
    TIdSlice ReadOnSlice;
    // Forgets what an earlier write told; LastRow stays, as the caller gave it.
    void ClearAnswer() {
        Record = TStoredRecord();
        Around.Clear();
        AfterLastRow = false;
        LastRowVersion = 0;
        BeforeKnown = false;
        BeforeRow = BeforeVersion = 0;
        ReadOnRead = false;
        ReadOnSlice.Clear();
    }
};

// Records handed over one by one to Each, each normalised and checked as for Insert: the rows
// of a bulk load.
using TRecordFeed = std::function<void(const std::function<void(const std::vector<String>&)>& Each)>;

// What a cursor read of a record, enough to tell whether the row still holds it.
struct TRowStamp {
    int64_t RowId = 0;
    int64_t Version = 0;
    String Key; // the key's text as read
};

// A row's key and version as stored now.
struct TRowKey {
    TKey Key;
    int64_t Version = 0;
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

// Reads under one lock while it lives (TStorage::BeginReads).
class TReads {
public:
    explicit TReads(TStorage& S);
    ~TReads();
    TReads(const TReads&) = delete;
    TReads& operator=(const TReads&) = delete;

private:
    TStorage& FStorage;
};

enum class TStorageMode {
    Check, // reads only: never creates, records or changes anything
    Use,   // creates the file when it is missing; records the schema in an earlier version's file
};

// What one TStorage::ReadRecords reads: records near one another in the table's key order, or
// the records of given rows.
struct TRecordRead {
    enum class TKind {
        FromRow,   // the record RowId and at most Limit records after it, in key order
        RowRun,    // the records of the row ids RowId to RowId + Limit that are there, by row id
        AfterKey,  // at most Limit records after Key, in key order
        BeforeKey, // at most Limit records before Key, the nearest first
        AroundRow, // the record RowId and EachWay records on each side of it, in any order
        Rows,      // the records of RowIds that are still there, in any order
    };
    // The records a read around a row brings on each side of it: a page of ten rows, wherever the
    // row stands on it, and the step past either end that a page read ends with.
    static constexpr int64_t EachWay = 10;

    TKind Kind = TKind::FromRow;
    int64_t RowId = 0;
    String Key;
    const std::vector<int64_t>* RowIds = nullptr;
    int64_t Limit = 0;
};

// What the engine needs of a table's storage: the SQLite file (TSqliteStorage) or a table on
// a PostgreSQL server (TPgStorage). The cursor, the view, the states and the checks above it
// are the same for both.
//
// Each virtual method is marked. Needed: a storage must implement it for the engine's answers
// to be right. Speed: the default (or answering false) gives the same answers, and a storage
// overrides it only to read less or to take fewer round trips.
class TStorage {
public:
    virtual ~TStorage() = default;
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    const TSchema& Schema() const { return FSchema; }
    // Needed.
    // Where the table is kept, as messages name it (never with a password).
    virtual String Place() const = 0;

    // Needed.
    // Every row id in key order.
    virtual void ReadRowIds(std::vector<int64_t>& Out) = 0;
    // Needed.
    // The records after the key After (from the first when null) in key order, at most Limit of
    // them: each one's row id, version, key and the texts of the fields asked for. Fewer than
    // Limit only where the table ends.
    virtual void ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                           const std::function<void(int64_t RowId, int64_t Version, std::string_view Key,
                                                    const std::vector<std::string_view>& Values)>& Each) = 0;
    // Speed: the default scans with ScanAfter and filters here.
    // A slice of the view: the row ids (and versions), in key order, of the records after the
    // key After (from the first when null) that Filter keeps (all when null), at most Limit of
    // them. A filter that keeps few records may end the read before Limit, having passed some.
    virtual void ReadRowIdsAfter(const String* After, const TFilterProgram* Filter, size_t Limit,
                                 TIdSlice& Out);
    // Speed: the default answers false (the engine then reads slices up to the key and searches
    // them).
    // A slice up to a key looked for, in one read: the row ids (and versions) after the key
    // After (from the first when null) whose key is at most Key, then at most Limit after them,
    // those Filter keeps (all when null), as ReadRowIdsAfter hands them; Found gets the first one
    // whose key is at least Key (0 when none was read).
    virtual bool ReadRowIdsThrough(const String* After, const String& Key, const TFilterProgram* Filter,
                                   size_t Limit, TIdSlice& Out, int64_t& Found) {
        (void)After;
        (void)Key;
        (void)Filter;
        (void)Limit;
        (void)Out;
        (void)Found;
        return false;
    }
    // Speed: the default reads the slices and counts them.
    // How many records after the key After (all when null) Filter keeps (all when null).
    virtual size_t CountAfter(const String* After, const TFilterProgram* Filter);
    // Needed.
    // Every record in key order with the texts of the fields asked for.
    virtual void
    Scan(const std::vector<int>& Fields,
         const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each) = 0;
    // Needed. The record RowId; false when the row is gone.
    virtual bool Load(int64_t RowId, TStoredRecord& Out) = 0;
    // The row id of the record whose key reads as Key, 0 when there is none. Reads every key:
    // for the rare look after a write whose outcome was not known.
    int64_t FindKey(const String& Key);
    // Speed: answering false (as the default does) has every record loaded by its row id.
    // The records What names, each whole (its version with its values), into Out, emptied first;
    // false when the storage reads such records one by one as quickly (Out is then empty). Only
    // reads: what may be handed out again is the engine's own affair (TRecordCache).
    virtual bool ReadRecords(const TRecordRead& What, TRecordList& Out) {
        (void)What;
        Out.Clear();
        return false;
    }
    // Out becomes the record RowId as a row that is not there reads: no values, version 0.
    void Missing(int64_t RowId, TStoredRecord& Out) const;
    TRowStamp StampOf(const TStoredRecord& Record) const;
    // Needed: how the row of Stamp compares with it now, and a row's key and version now.
    virtual TRowState StateOf(const TRowStamp& Stamp) = 0;
    virtual std::optional<TRowKey> KeyOf(int64_t RowId) = 0;
    TKey KeyFromValue(const String& Value) const;

    // Speed: the defaults ask KeyOf and Load row by row.
    // Reads of many rows at once, for a search through the view: each is one read of the
    // storage (one round trip on a server). The keys and versions of RowIds, in their order
    // (none for a row that is gone).
    virtual void KeysOf(const std::vector<int64_t>& RowIds, std::vector<std::optional<TRowKey>>& Out);
    // Of the rows RowIds: their keys and versions into Keys (as KeysOf), and into Out the records
    // whose key is at least Key, in key order, at most Limit of them, then, when Last is not 0,
    // the record Last whatever its key (read as Load reads it). One read.
    virtual void LoadFromKey(const std::vector<int64_t>& RowIds, const String& Key, size_t Limit,
                             int64_t Last, std::vector<std::optional<TRowKey>>& Keys,
                             std::vector<TStoredRecord>& Out);
    // Speed: the default answers false, and the view searches by the keys of its rows.
    // A key looked up in one read of the storage's own key order: into Out.At the first record
    // whose key is at least Key among those Filter keeps (every record when null), read as Load
    // reads it (Out.Found false when there is none); when Out.AskBefore, into Out.BeforeRow and
    // BeforeVersion the row id and version of the one before it in key order among them (0 for
    // none); when none is found, into Out.Last the record Last as Load reads it. A storage may
    // read what was not asked for too. False when the storage cannot.
    struct TKeyLookUp {
        bool AskBefore = true; // in
        bool Found = false;
        TStoredRecord At;
        int64_t BeforeRow = 0, BeforeVersion = 0;
        TStoredRecord Last;
    };
    virtual bool LookUpKey(const String& Key, const TFilterProgram* Filter, int64_t Last, TKeyLookUp& Out) {
        (void)Key;
        (void)Filter;
        (void)Last;
        (void)Out;
        return false;
    }
    // Speed.
    // How a search reads: the keys of Probes rows at a time, while more than Rows rows are in
    // question; then those rows at once. A local file reads a row alone as quickly as in
    // company (a binary search); a server answers many at once, so that a search takes one
    // read of keys and one of records, whatever ViewRows is.
    struct TSearchPlan {
        size_t Probes = 1, Rows = 1;
    };
    virtual TSearchPlan SearchPlan(size_t ViewRows) const {
        (void)ViewRows;
        return {};
    }

    // Needed: Insert, Update and Delete.
    // Values are normalised and checked by the caller. A duplicate key raises EEngineError.
    // Each write runs in the caller's transaction, or in one of its own; a write in one of its
    // own whose commit is not confirmed raises ECommitUnknown. Out gets what the write can tell
    // of the stored record.
    virtual int64_t Insert(const std::vector<String>& Values, TWritten& Out) = 0;
    int64_t Insert(const std::vector<String>& Values);
    // Speed: the default answers false, and the caller inserts the records one by one.
    // Inserts Records (each normalised and checked, as for Insert) in the caller's transaction,
    // all of them or none: false, with nothing stored, when the storage cannot or any one is
    // refused (the caller then inserts them one by one to learn which).
    virtual bool InsertAll(const std::vector<std::vector<String>>& Records) {
        (void)Records;
        return false;
    }
    // Update and Delete act only while the row still holds the record of Stamp.
    virtual TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) = 0;
    TRowState Update(const TRowStamp& Stamp, const std::vector<String>& Values);
    virtual TRowState Delete(const TRowStamp& Stamp) = 0;
    // Speed: the default deletes and reads nothing.
    // Delete, and with it the records Around (the view's rows near the one the cursor goes to)
    // into Out as ReadRecords reads rows; answers in Read whether they were read (a storage that
    // cannot read them with the delete leaves them to the caller). Around empty: deletes only. A
    // delete that is refused reads nothing.
    virtual TRowState DeleteThenLoad(const TRowStamp& Stamp, const std::vector<int64_t>& Around,
                                     TRecordList& Out, bool& Read) {
        (void)Around;
        Out.Clear();
        Read = false;
        return Delete(Stamp);
    }
    // Speed.
    // Whether a single write is best left to commit by itself rather than put between Begin and
    // Commit: on a server the write and its commit then take one round trip instead of two.
    virtual bool WritesCommitAlone() const { return false; }

    // Speed: the defaults do nothing.
    // Reads in a row, none of them a write (the search for a record's place or for a key): a
    // storage whose every statement outside a transaction takes a lock of its own (SQLite)
    // reads them under one, from one state of the table. EndReads ends it, and so does a write;
    // it never lasts beyond the engine call that began it (TReads).
    virtual void BeginReads() {}
    virtual void EndReads() noexcept {}

    // Needed.
    // An explicit transaction: a write, its checks and its counters take one lock and one sync.
    // A Commit whose outcome cannot be known raises ECommitUnknown.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;

    // Needed: MarkRead and PendingChanges.
    // Changes committed by other connections: MarkRead is called before the view is read, and
    // PendingChanges answers how many notices came since (at least 1 while there are any),
    // from what has arrived: on a server it asks nothing, and a notice that has not arrived yet
    // is seen by a later call. MarkRead asks, so every change committed before it is among
    // those it takes in (Arrived, when given, gets how many notices that was). It answers the
    // highest version handed out so far: a row with a higher one was written after it
    // (INT64_MAX when the storage cannot tell). Ahead, when given, gets the record Ahead->RowId
    // as Load reads it, read with the mark where the storage can.
    virtual int64_t MarkRead(int64_t* Arrived = nullptr, TStoredRecord* Ahead = nullptr) = 0;
    // Speed: the default marks, then reads the view's first slice.
    // MarkRead, then the first slice of the view (ReadRowIdsAfter from the first record, those
    // Filter keeps, or all) into Out: in one round trip where the storage can. Answers the mark.
    // First, when given: the cursor starts on the view's first record; the records at the start
    // of the key order come into it with the view where the storage can (else it stays empty).
    virtual int64_t MarkAndReadView(const TFilterProgram* Filter, size_t Limit, TIdSlice& Out,
                                    TRecordList* First = nullptr) {
        if (First) First->Clear();
        const int64_t mark = MarkRead();
        ReadRowIdsAfter(nullptr, Filter, Limit, Out);
        return mark;
    }
    // Speed: the default answers false (the engine then marks, reads the first slice, then the
    // slices up to the key).
    // The view read again as far as a key, in one round trip where the storage can: MarkRead into
    // Mark first when it is given (as MarkAndReadView takes it); then the view from its first
    // record through Key and Limit after it, those Filter keeps (all when null), as
    // ReadRowIdsThrough hands them (Found as it answers); and into Around the records around Key
    // in key order among those Filter keeps, EachWay before it and EachWay + 1 from it on, as
    // ReadRecords reads them.
    virtual bool ReadViewThrough(int64_t* Mark, const String& Key, const TFilterProgram* Filter, size_t Limit,
                                 TIdSlice& Out, int64_t& Found, TRecordList& Around) {
        (void)Mark;
        (void)Key;
        (void)Filter;
        (void)Limit;
        (void)Out;
        (void)Found;
        (void)Around;
        return false;
    }
    // Speed: the default answers false (the engine then reads the slices to the end).
    // The rest of the view in one read: every row id after the key After (from the first when
    // null) that Filter keeps (all when null), as ReadRowIdsAfter hands them without a limit,
    // and into Last the last EachWay + 1 records in key order among those Filter keeps, the
    // nearest to the end first, as ReadRecords reads them.
    virtual bool ReadRest(const String* After, const TFilterProgram* Filter, TIdSlice& Out,
                          TRecordList& Last) {
        (void)After;
        (void)Filter;
        (void)Out;
        (void)Last;
        return false;
    }
    virtual int64_t PendingChanges() = 0;
    // Speed: promptness only.
    // The socket on which the notices arrive, for a program to wait on without asking: readable
    // when one may have come (PendingChanges then tells). -1 when there is none (a storage whose
    // PendingChanges is cheap to ask at any time) or the connection is not usable. Needed only
    // to hear of other programs' changes promptly; asks nothing.
    virtual int NoticeSocket() { return -1; }
    // Needed by a storage whose notices arrive after the commit (a server): the default
    // answers at once, which is right only where PendingChanges sees every commit at once.
    // Waits until AtLeast notices are pending, at most Timeout; answers whether they are.
    virtual bool WaitForChanges(std::chrono::milliseconds Timeout, int64_t AtLeast) {
        (void)Timeout;
        return PendingChanges() >= AtLeast;
    }

    // Needed by a storage with a connection: while it is gone the pending count answers 1
    // and the next action connects again, so that changes made meanwhile are not missed.
    // Whether the connection to the storage is known to be gone, from what has already arrived
    // on it: asks nothing (a storage without a connection never loses it).
    virtual bool ConnectionLost() { return false; }
    // Needed by a storage whose table another program may drop and make again while it is
    // open (a server's): which table it is, the same for every connection to that table; empty
    // for a storage whose table cannot be replaced so. A connection made again that finds
    // another table under the name is refused.
    virtual String Identity() const { return {}; }

    // Neither: for tests and benchmarks.
    // The round trips to a server so far (0 for a storage without one); for tests and
    // benchmarks.
    virtual int64_t RoundTrips() const { return 0; }

    // Needed.
    // Faults the storage's own checks find; empty when sound.
    virtual std::vector<String> IntegrityProblems() = 0;

    // Neither: for checks while tests run.
    // The storage's own rules between two operations of the engine (a connection's, say); the
    // first one broken, empty when all hold.
    virtual String CheckInvariants() const { return String(); }

protected:
    explicit TStorage(const TSchema& Schema) : FSchema(Schema) {}
    String DuplicateKeyMessage(const std::vector<String>& Values) const;
    // A slice read by hand (see ReadRowIdsAfter): each record a scan passed, taken in when Filter
    // keeps it; then, after a first batch of Limit that passed Seen records, the batches that
    // follow while a filter has kept none of them yet (a few at most; the view reads on).
    static void TakeIntoSlice(TIdSlice& Out, const TFilterProgram* Filter, int64_t RowId, int64_t Version,
                              std::string_view Key, const std::vector<std::string_view>& Values);
    void ReadSliceOn(const TFilterProgram* Filter, size_t Limit, size_t Seen, TIdSlice& Out);

    TSchema FSchema;
};

// A write refused by the key's uniqueness; the storage turns it into a message naming the key.
class EUniqueViolation : public EEngineError {
public:
    using EEngineError::EEngineError;
};

// A statement that did not get through: the connection to the server is gone. Nothing it was to
// change is changed (a write that may have committed raises ECommitUnknown instead).
class EConnectionLost : public EEngineError {
public:
    using EEngineError::EEngineError;
};

// A commit that was sent but whose answer never came: the change may or may not be stored.
class ECommitUnknown : public EEngineError {
public:
    using EEngineError::EEngineError;
};

// The schema a table is made for, one line per setting (the storage's name is not part of
// it); storages keep it beside the table.
String SchemaDescription(const TSchema& S);
// The first setting in which a table made for Made and the schema Wanted differ; empty when
// they agree.
String DescriptionMismatch(const String& Made, const String& Wanted);
// Columns as name and type, in order; the first that differs, as a message (empty when none).
using TColumns = std::vector<std::pair<String, String>>;
String ColumnMismatch(const TColumns& Have, const TColumns& Want);

String QuoteIdent(const String& Name);

// The text of the statements both storages send, in the one shape they share: a storage names
// its row id column and its parameter mark (?1 or $1). Names are quoted; no value is ever part
// of the text.
class TStatementText {
public:
    TStatementText(const TSchema& Schema, String RowId, char Mark);

    String Param(int N) const { return FMark + IntToStr(N); }
    const String& Table() const { return FTable; }
    const String& Key() const { return FKey; }
    // Every field's column, each followed by ", ".
    const String& Fields() const { return FFields; }
    // The fields from parameter First on ("$1, $2, "), and "field = $1, " for each.
    String Marks(int First) const;
    String Sets(int First) const;
    // The row of parameter First, at the version First+1, with the key First+2.
    String StampCondition(int First) const;

    // One record by its row id (parameter 1): its fields and version.
    String Load() const;
    // The version and the key of the row of parameter 1; the key alone.
    String Stamp() const;
    String KeyOf() const;
    // Row id, fields and version of the record of parameter 1 and those after it, and of the
    // records after (before) the key of parameter 1; at most Limit (a number or a parameter).
    String RunFrom(const String& Limit) const;
    String RunBeyond(bool Backward, const String& Limit) const;
    // Row id, fields and version of the first record whose key is at least parameter 1 (of those
    // Condition keeps, when given).
    String FirstFrom(const String& Condition = String()) const;
    // Row id, fields and version of the Rows records before the key of parameter 1 and of the
    // Rows + 1 from it on: the page around it, wherever the key stands on it.
    String Around(int64_t Rows) const;
    // The same around the key of the row of parameter 1.
    String AroundRow(int64_t Rows) const;
    // Row id, fields and version of the first Rows records in key order.
    String First(int64_t Rows) const;
    // Row id and the fields named, of every record (that Condition keeps), in key order.
    String Scan(const std::vector<int>& Fields, const String& Condition = String()) const;
    // Row id, version and key, then the fields named, of the records after the key of
    // parameter 1 (from the first when not After) in key order; at most Limit of them. Without
    // Versions, the row id only (from the key's index, without reading the rows).
    // Condition, when given, keeps some of them (the LIMIT counts those it keeps).
    String Slice(const std::vector<int>& Fields, bool After, const String& Limit, bool Versions = true,
                 const String& Condition = String()) const;
    // How many records come after the key of parameter 1 (all when not After).
    String CountAfter(bool After) const;
    String Delete() const;

private:
    // Row id, fields and version from the table, of the rows of a condition on the key.
    String Run() const;

    const TSchema& FSchema;
    String FRowId, FTable, FKey, FFields;
    char FMark;
};
