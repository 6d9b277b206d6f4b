// The server storage (TPgStorage): the records read (the row ids and scans as COPY streams,
// loads, runs and windows), written (insert, update, delete, each one statement) and the
// notices of other programs' changes. The connection is TPgConnection (PgConnection.h), the table's
// making and fitting TPgTable (PgTable.h), the statement text TPgStatements (PgStatements.h).
#include "PgStorage.h"

#include "PgFilter.h"
#include "PgNames.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

using namespace PgNames;

TSchema ServerColumns(const TSchema& Schema) {
    static const char* const system[] = {"tableoid", "xmin", "cmin", "xmax", "cmax", "ctid"};
    TSchema s = Schema;
    for (auto& f : s.Fields)
        if (std::find(std::begin(system), std::end(system), f.Name) != std::end(system))
            f.Name = "_" + f.Name;
    return s;
}

TPgStorage::TPgStorage(const TSchema& Schema, TStorageMode Mode, const TRecordFeed* Fill)
    : TStorage(Schema), FColumns(ServerColumns(Schema)), FLink(Schema.Server, Place()),
      FTable(FLink, FSchema, FColumns, Place()) {
    if (FSchema.TableName.size() > MaxTableName)
        throw EEngineError("Table name " + QuoteInput(FSchema.TableName) + " of schema \"" +
                           FSchema.FileName + "\" is too long for a server table (at most " +
                           IntToStr(static_cast<int64_t>(MaxTableName)) + " characters)");
    // PostgreSQL would cut a longer name to 63 bytes, and the table made would not fit the schema.
    for (const auto& f : FColumns.Fields)
        if (f.Name.size() > MaxColumnName)
            throw EEngineError("Field name " + QuoteInput(f.Name) + " of schema \"" + FSchema.FileName +
                               "\" is too long for a server table (at most " +
                               IntToStr(static_cast<int64_t>(MaxColumnName)) + " characters)");
    // A refusal from here on closes the connection with FLink.
    FLink.Connect();
    FLink.RefuseAFormerPrimary();
    if (Fill) {
        const TPgTable::TLoad load = [&](int64_t FirstRowId, int64_t FirstVersion) {
            return LoadRows(*Fill, FirstRowId, FirstVersion);
        };
        FTable.FitOrMake(Mode, &load);
    } else {
        FTable.FitOrMake(Mode);
    }
    FWritable = Mode == TStorageMode::Use;
    PrepareStatements();
}

TPgStorage::~TPgStorage() = default;

String TPgStorage::Place() const {
    return "server table \"" + FSchema.TableName + "\" (" + FSchema.Server + ")";
}

// ---------------------------------------------------------------------------------------------
// Reading records (the view's row ids are read in PgScan.cpp)

void TPgStorage::ReadRecord(pg_result* R, int Row, int FirstCol, TStoredRecord& Out) const {
    size_t n = FSchema.Fields.size();
    Out.Values.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int col = FirstCol + static_cast<int>(i);
        Out.Values[i].assign(PQgetvalue(R, Row, col), static_cast<size_t>(PQgetlength(R, Row, col)));
    }
    Out.Version = ToInt(PQgetvalue(R, Row, FirstCol + static_cast<int>(n)));
    Remember(Out);
}

// The records read lately, by row id: an update compares with them to write only what changed.
// A few thousand are kept; the cursor's record is among the last read.
void TPgStorage::Remember(const TStoredRecord& Record) const {
    if (FSeen.size() >= 4096) FSeen.clear();
    FSeen[Record.RowId] = Record;
}

// The record of Stamp as it was read: from those read lately, else from the server; false
// when the row no longer holds it.
bool TPgStorage::RecordAsRead(const TRowStamp& Stamp, TStoredRecord& Out) {
    auto it = FSeen.find(Stamp.RowId);
    if (it != FSeen.end() && it->second.Version == Stamp.Version) {
        Out = it->second;
        return true;
    }
    return Load(Stamp.RowId, Out) && Out.Version == Stamp.Version &&
           Out.Values[static_cast<size_t>(FSchema.KeyIndex)] == Stamp.Key;
}

bool TPgStorage::Load(int64_t RowId, TStoredRecord& Out) {
    String id = IntToStr(RowId);
    TResult r = FLink.Prepared("load", {id.c_str()});
    if (PQntuples(r.get()) == 0) {
        Missing(RowId, Out);
        return false;
    }
    Out.RowId = RowId;
    ReadRecord(r.get(), 0, 0, Out);
    return true;
}

namespace {
// Row ids as one array parameter.
String IdArray(const std::vector<int64_t>& RowIds) {
    String ids = "{";
    for (int64_t id : RowIds) {
        if (ids.size() > 1) ids += ',';
        ids += IntToStr(id);
    }
    return ids + "}";
}
} // namespace

// The rows of an answer (row id, fields and version), each into a record that Into adds.
void TPgStorage::AddRecords(pg_result* R, TRecordList& Into) const {
    for (int row = 0, rows = PQntuples(R); row < rows; ++row) {
        TStoredRecord& record = Into.Add();
        record.RowId = ToInt(PQgetvalue(R, row, 0));
        ReadRecord(R, row, 1, record);
    }
}

TPgConnection::TResult TPgStorage::ReadRun(TRecordRead::TKind Kind, int64_t Limit,
                                           const std::vector<const char*>& Params) {
    auto [it, made] = FRuns.try_emplace({Kind, Limit}, "run_" + IntToStr(static_cast<int64_t>(FRuns.size())));
    const char* name = it->second.c_str();
    if (!made) return FLink.ExecPrepared(name, Params, false);
    std::vector<TStep> steps;
    // A transaction asked for begins with its first statement, as ExecPrepared sends it.
    if (FLink.TransactionState() == TTransactionState::BeginPending) steps.push_back(TStep::Query("BEGIN"));
    steps.push_back(TStep::Prepared(name, FStatements.Run(Kind, Limit), static_cast<int>(Params.size())));
    steps.push_back(TStep::RunOf(name, Params));
    auto answers = FLink.Pipeline(steps);
    for (size_t i = 0; i + 1 < answers.size(); ++i) {
        try {
            FLink.Checked(answers[i].release());
        } catch (...) {
            // Not prepared: the next read of the kind prepares it again.
            FRuns.erase(it);
            throw;
        }
    }
    return FLink.Checked(answers.back().release());
}

bool TPgStorage::ReadRecords(const TRecordRead& What, TRecordList& Out) {
    Out.Clear();
    using K = TRecordRead::TKind;
    TResult r;
    switch (What.Kind) {
    case K::FromRow:
        r = ReadRun(What.Kind, What.Limit + 1, {IntToStr(What.RowId).c_str()});
        break;
    case K::AfterKey:
    case K::BeforeKey:
        r = ReadRun(What.Kind, What.Limit, {What.Key.c_str()});
        break;
    case K::RowRun: {
        // The rows of consecutive ids, read by the table's own index of them.
        const String from = IntToStr(What.RowId), to = IntToStr(What.RowId + What.Limit);
        r = ReadRun(What.Kind, What.Limit + 1, {from.c_str(), to.c_str()});
        break;
    }
    case K::AroundRow:
        r = FLink.ExecPrepared("around_row", {IntToStr(What.RowId).c_str()}, false);
        break;
    case K::Rows: {
        const String ids = IdArray(What.RowIds ? *What.RowIds : std::vector<int64_t>());
        r = FLink.ExecPrepared("load_rows", {ids.c_str()}, false);
        break;
    }
    }
    AddRecords(r.get(), Out);
    return true;
}

TRowState TPgStorage::StateOf(const TRowStamp& Stamp) {
    String id = IntToStr(Stamp.RowId);
    TResult r = FLink.Prepared("stamp", {id.c_str()});
    if (PQntuples(r.get()) != 1) return TRowState::Gone;
    return ToInt(PQgetvalue(r.get(), 0, 0)) == Stamp.Version && PQgetvalue(r.get(), 0, 1) == Stamp.Key
               ? TRowState::AsRead
               : TRowState::Changed;
}

std::optional<TRowKey> TPgStorage::KeyOf(int64_t RowId) {
    String id = IntToStr(RowId);
    TResult r = FLink.Prepared("stamp", {id.c_str()});
    if (PQntuples(r.get()) != 1) return std::nullopt;
    return TRowKey{KeyFromValue(PQgetvalue(r.get(), 0, 1)), ToInt(PQgetvalue(r.get(), 0, 0))};
}

// The answer comes in no particular order: its rows find their places by row id.
void TPgStorage::ReadKeys(pg_result* R, const std::vector<int64_t>& RowIds,
                          std::vector<std::optional<TRowKey>>& Keys) const {
    std::vector<std::pair<int64_t, size_t>> places;
    places.reserve(RowIds.size());
    for (size_t i = 0; i < RowIds.size(); ++i)
        places.emplace_back(RowIds[i], i);
    std::sort(places.begin(), places.end());
    Keys.assign(RowIds.size(), std::nullopt);
    for (int row = 0, rows = PQntuples(R); row < rows; ++row) {
        auto [from, to] = std::equal_range(places.begin(), places.end(),
                                           std::pair<int64_t, size_t>(ToInt(PQgetvalue(R, row, 0)), 0),
                                           [](const auto& A, const auto& B) { return A.first < B.first; });
        for (auto it = from; it != to; ++it)
            Keys[it->second] = TRowKey{KeyFromValue(PQgetvalue(R, row, 2)), ToInt(PQgetvalue(R, row, 1))};
    }
}

void TPgStorage::KeysOf(const std::vector<int64_t>& RowIds, std::vector<std::optional<TRowKey>>& Out) {
    const String ids = IdArray(RowIds);
    TResult r = FLink.Prepared("keys_of", {ids.c_str()});
    ReadKeys(r.get(), RowIds, Out);
}

// Both statements go in one pipeline: one round trip.
void TPgStorage::LoadFromKey(const std::vector<int64_t>& RowIds, const String& Key, size_t Limit,
                             int64_t Last, std::vector<std::optional<TRowKey>>& Keys,
                             std::vector<TStoredRecord>& Out) {
    const String ids = IdArray(RowIds), limit = IntToStr(static_cast<int64_t>(Limit)), last = IntToStr(Last);
    FLink.SendBegin();
    auto answers = FLink.Pipeline(
        {TStep::RunOf("keys_of", {ids.c_str()}),
         TStep::RunOf("load_from_key", {ids.c_str(), Key.c_str(), limit.c_str(), last.c_str()})});
    TResult keys = FLink.Checked(answers[0].release()), records = FLink.Checked(answers[1].release());
    ReadKeys(keys.get(), RowIds, Keys);
    const size_t k = static_cast<size_t>(FSchema.KeyIndex);
    std::vector<std::pair<TKey, TStoredRecord>> found;
    TStoredRecord lastRecord;
    Missing(Last, lastRecord);
    for (int row = 0, rows = PQntuples(records.get()); row < rows; ++row) {
        TStoredRecord& r =
            PQgetvalue(records.get(), row, 0)[0] == '1' ? lastRecord : found.emplace_back().second;
        r.RowId = ToInt(PQgetvalue(records.get(), row, 1));
        ReadRecord(records.get(), row, 2, r);
    }
    // In key order as this program compares keys, whatever order the answer came in.
    for (auto& f : found)
        f.first = KeyFromValue(f.second.Values[k]);
    std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    Out.clear();
    for (auto& f : found)
        Out.push_back(std::move(f.second));
    if (Last != 0) Out.push_back(std::move(lastRecord));
}

bool TPgStorage::LookUpKey(const String& Key, const TFilterProgram* Filter, int64_t Last, TKeyLookUp& Out) {
    const String last = IntToStr(Last);
    std::vector<const char*> params{Key.c_str(), last.c_str()};
    TServerCondition where;
    if (Filter) where = ServerCondition(*Filter, FColumns, 3);
    for (const auto& p : where.Params)
        params.push_back(p.c_str());
    TResult r = Filter ? FLink.Query(FStatements.LookUpKey(where.Sql), params)
                       : FLink.Prepared("look_up_key", params);
    Out.Found = false;
    Out.BeforeRow = Out.BeforeVersion = 0;
    Missing(Last, Out.Last);
    const int version = 2 + static_cast<int>(FSchema.Fields.size());
    for (int row = 0, rows = PQntuples(r.get()); row < rows; ++row) {
        const char part = PQgetvalue(r.get(), row, 0)[0];
        const int64_t id = ToInt(PQgetvalue(r.get(), row, 1));
        if (part == '1') {
            Out.BeforeRow = id;
            Out.BeforeVersion = ToInt(PQgetvalue(r.get(), row, version));
            continue;
        }
        TStoredRecord& record = part == '0' ? Out.At : Out.Last;
        record.RowId = id;
        ReadRecord(r.get(), row, 2, record);
        if (part == '0') Out.Found = true;
    }
    return true;
}

TStorage::TSearchPlan TPgStorage::SearchPlan(size_t ViewRows) const {
    // The rows looked among at last go to the server as their row ids only, and cost it less
    // than the keys read first (neighbours in key order are mostly near neighbours in the
    // table): a few more of them, and fewer keys.
    const size_t rows = 2 * static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(ViewRows)))) + 1;
    return {ViewRows / rows + 2, rows};
}

// ---------------------------------------------------------------------------------------------
// Writing

std::vector<const char*> TPgStorage::ValueParams(const std::vector<String>& Values) const {
    std::vector<const char*> r;
    for (const auto& v : Values)
        r.push_back(v.empty() ? nullptr : v.c_str());
    return r;
}

// A refused write undoes only itself: the first of a transaction by beginning the (empty)
// transaction again, a later one by its savepoint.
template <class F> auto TPgStorage::Guarded(F&& Write) {
    if (!FWritable) throw EEngineError(Place() + " is open for reading only");
    if (!FLink.InTransaction()) return Write();
    bool first = FWritesInTransaction == 0;
    if (!first) FLink.Query("SAVEPOINT zarn_write");
    try {
        auto r = Write();
        if (!first) FLink.Query("RELEASE SAVEPOINT zarn_write");
        ++FWritesInTransaction;
        return r;
    } catch (const EEngineError&) {
        if (PQstatus(FLink.Handle()) == CONNECTION_OK) {
            try {
                if (first) {
                    FLink.Query("ROLLBACK");
                    FLink.StepTo(TTransactionState::BeginPending);
                } else {
                    FLink.Query("ROLLBACK TO SAVEPOINT zarn_write");
                }
            } catch (const EEngineError&) {
                // the refusal is the one to report
            }
        }
        throw;
    }
}

namespace {
// The two numbers of an array "{a,b}" of a write's answer (see TPgStatements::Returning); false
// for no value (no row).
bool NumberPair(pg_result* R, int Col, int64_t& First, int64_t& Second) {
    if (PQgetisnull(R, 0, Col)) return false;
    const char* text = PQgetvalue(R, 0, Col);
    const char* end = text + PQgetlength(R, 0, Col);
    const char* comma = std::find(text, end, ',');
    if (*text != '{' || comma == end) return false;
    return std::from_chars(text + 1, comma, First).ec == std::errc() &&
           std::from_chars(comma + 1, end - 1, Second).ec == std::errc();
}
} // namespace

// The row of an insert's or an update's answer: the record as stored (Values, or the values
// the answer carries), and whether its key comes after the last row's.
void TPgStorage::ReadWritten(pg_result* R, const std::vector<String>& Values, TWritten& Out) const {
    Out.Record.RowId = ToInt(PQgetvalue(R, 0, 0));
    int64_t after = 0;
    if (!NumberPair(R, 1, Out.LastRowVersion, after)) Out.LastRowVersion = 0;
    Out.AfterLastRow = Out.LastRowVersion != 0 && after == 1;
    if (FTable.Facts().StoredAsSent) {
        Out.Record.Values = Values;
        Out.Record.Version = ToInt(PQgetvalue(R, 0, 2));
        Remember(Out.Record);
    } else {
        ReadRecord(R, 0, 2, Out.Record);
    }
    const int before = 3 + (FTable.Facts().StoredAsSent ? 0 : static_cast<int>(FSchema.Fields.size()));
    Out.BeforeKnown = true;
    if (!NumberPair(R, before, Out.BeforeRow, Out.BeforeVersion)) Out.BeforeRow = Out.BeforeVersion = 0;
}

// The statements run in the pipeline's one transaction, committed at its end: a failed read
// undoes the write, and the outcome of all is unknown when the connection breaks. Inside a
// transaction the write goes alone (its records may still change before the commit).
TPgConnection::TResult TPgStorage::WriteThenReadAround(const char* Statement,
                                                       const std::vector<const char*>& Params,
                                                       const String& Key, TWritten& Out,
                                                       const std::optional<TStep>& Prepare) {
    if (!FWritable || FLink.InTransaction() || !FLink.Up()) {
        if (Prepare) FLink.Checked(FLink.Pipeline({*Prepare})[0].release());
        return Guarded([&] { return FLink.Prepared(Statement, Params, true); });
    }
    const bool around = Out.Asked && Out.AroundAsked;
    if (!Prepare && !around && !Out.ReadOn) return FLink.Prepared(Statement, Params, true);
    std::vector<TStep> steps;
    if (Prepare) steps.push_back(*Prepare);
    steps.push_back(TStep::RunOf(Statement, Params));
    if (around) steps.push_back(TStep::RunOf("around_key", {Key.c_str()}));
    const size_t readOn = steps.size();
    TThrough through;
    if (Out.ReadOn) {
        ThroughSteps(Out.ReadOnAfter, Key, Out.ReadOnFilter, Out.ReadOnLimit, through);
        steps.insert(steps.end(), through.Steps.begin(), through.Steps.end());
    }
    auto answers = FLink.Pipeline(steps);
    if (Prepare) FLink.Checked(answers[0].release());
    TResult written = FLink.Checked(answers[Prepare ? 1 : 0].release(), true);
    if (around) AddRecords(FLink.Checked(answers[readOn - 1].release(), true).get(), Out.Around);
    if (Out.ReadOn) {
        TResult upTo = FLink.Checked(answers[readOn].release(), true);
        TResult past = FLink.Checked(answers[readOn + 1].release(), true);
        int64_t found = 0;
        TakeThrough(upTo.get(), past.get(), Key, Out.ReadOnLimit, Out.ReadOnSlice, found);
        Out.ReadOnRead = true;
    }
    return written;
}

int64_t TPgStorage::Insert(const std::vector<String>& Values, TWritten& Out) {
    const String last = IntToStr(Out.LastRow);
    Out.ClearAnswer();
    auto params = ValueParams(Values);
    params.push_back(last.c_str());
    try {
        TResult r = WriteThenReadAround("insert", params, Values[static_cast<size_t>(FSchema.KeyIndex)], Out);
        ReadWritten(r.get(), Values, Out);
        return Out.Record.RowId;
    } catch (const EUniqueViolation&) {
        throw EEngineError(DuplicateKeyMessage(Values));
    }
}

namespace {
// A value as a field of a row of COPY's text format: no value as \N, the characters COPY gives a
// meaning (backslash, tab, line ends) escaped.
void AppendCopyField(String& Row, std::string_view Value) {
    if (Value.empty()) {
        Row += "\\N";
        return;
    }
    for (char c : Value) {
        switch (c) {
        case '\\':
            Row += "\\\\";
            break;
        case '\t':
            Row += "\\t";
            break;
        case '\n':
            Row += "\\n";
            break;
        case '\r':
            Row += "\\r";
            break;
        default:
            Row += c;
        }
    }
}
} // namespace

// The rows of one COPY, sent on in pieces of about a megabyte as they are written.
class TPgStorage::TCopyRows {
public:
    explicit TCopyRows(pg_conn* Conn) : FConn(Conn) {}
    void Field(std::string_view Value) {
        if (!FRowBegun) FRows += '\t';
        FRowBegun = false;
        AppendCopyField(FRows, Value);
    }
    void Number(int64_t Value) { Field(IntToStr(Value)); }
    void EndRow() {
        FRows += '\n';
        FRowBegun = true;
        if (FRows.size() >= (1 << 20)) Send();
    }
    // What is left goes, and the COPY ends (given up, with Failure, when that is not null).
    void End(const char* Failure) {
        Send();
        PQputCopyEnd(FConn, FSent && !Failure ? nullptr : Failure ? Failure : "the rows could not be sent");
    }

private:
    void Send() {
        if (!FRows.empty())
            FSent = FSent && PQputCopyData(FConn, FRows.data(), static_cast<int>(FRows.size())) == 1;
        FRows.clear();
    }
    pg_conn* FConn;
    String FRows;
    bool FRowBegun = true, FSent = true;
};

// The start and the end of the COPY are one exchange: the connection is in it between them.
TPgConnection::TResult TPgStorage::CopyIn(const String& Columns, const std::function<void(TCopyRows&)>& Write,
                                          bool Committing) {
    const String sql = "COPY " + FText.Table() + " (" + Columns + ") FROM STDIN";
    return FLink.RoundTrip(
        [&] {
            TResult started(PQexec(FLink.Handle(), sql.c_str()));
            if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN)
                return FLink.Checked(started.release());
            started.reset();
            TCopyRows rows(FLink.Handle());
            std::exception_ptr failed;
            try {
                Write(rows);
            } catch (...) {
                failed = std::current_exception();
            }
            rows.End(failed ? "the rows were given up" : nullptr);
            TResult done(PQgetResult(FLink.Handle()));
            while (pg_result* more = PQgetResult(FLink.Handle()))
                PQclear(more);
            if (failed) std::rethrow_exception(failed);
            return FLink.Checked(done.release(), Committing);
        },
        2);
}

bool TPgStorage::InsertAll(const std::vector<std::vector<String>>& Records) {
    if (!FTable.Facts().Stamped || !FWritable) return false;
    String fields = FText.Fields();
    fields.resize(fields.size() - 2);
    try {
        Guarded([&] {
            FLink.SendBegin();
            return CopyIn(
                fields,
                [&](TCopyRows& Rows) {
                    for (const auto& values : Records) {
                        for (const auto& v : values)
                            Rows.Field(v);
                        Rows.EndRow();
                    }
                },
                !FLink.InTransaction());
        });
    } catch (const EConnectionLost&) {
        throw;
    } catch (const ECommitUnknown&) {
        throw;
    } catch (const EEngineError&) {
        return false;
    }
    return true;
}

// The rows of a table being made (see TPgTable::TLoad): row id, fields and version each, as the
// stamp trigger would have given them.
int64_t TPgStorage::LoadRows(const TRecordFeed& Fill, int64_t FirstRowId, int64_t FirstVersion) {
    int64_t sent = 0;
    CopyIn("_rowid, " + FText.Fields() + "_version", [&](TCopyRows& Rows) {
        Fill([&](const std::vector<String>& Values) {
            Rows.Number(FirstRowId + sent);
            for (const auto& v : Values)
                Rows.Field(v);
            Rows.Number(FirstVersion + sent);
            Rows.EndRow();
            ++sent;
        });
    });
    return sent;
}

TRowState TPgStorage::Written(pg_result* R, const TRowStamp& Stamp) {
    if (ToInt(PQcmdTuples(R)) == 1) return TRowState::AsRead;
    TRowState now = StateOf(Stamp);
    return now == TRowState::AsRead ? TRowState::Changed : now;
}

TRowState TPgStorage::Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) {
    const String last = IntToStr(Out.LastRow);
    Out.ClearAnswer();
    // The fields that differ from the record as the cursor read it; none changed writes the key
    // as it is (the row's version still moves on, as every post's does).
    TStoredRecord read;
    if (!RecordAsRead(Stamp, read)) {
        const TRowState now = StateOf(Stamp);
        return now == TRowState::AsRead ? TRowState::Changed : now;
    }
    std::vector<size_t> changed;
    for (size_t i = 0; i < Values.size(); ++i)
        if (Values[i] != read.Values[i]) changed.push_back(i);
    if (changed.empty()) changed.push_back(static_cast<size_t>(FSchema.KeyIndex));
    std::optional<TStep> prepare;
    const char* statement = UpdateOf(changed, prepare);
    std::vector<const char*> params;
    for (size_t i : changed)
        params.push_back(Values[i].empty() ? nullptr : Values[i].c_str());
    String id = IntToStr(Stamp.RowId), version = IntToStr(Stamp.Version);
    params.insert(params.end(), {id.c_str(), version.c_str(), Stamp.Key.c_str(), last.c_str()});
    try {
        TResult r = WriteThenReadAround(statement, params, Values[static_cast<size_t>(FSchema.KeyIndex)], Out,
                                        prepare);
        TRowState state = Written(r.get(), Stamp);
        if (state == TRowState::AsRead) ReadWritten(r.get(), Values, Out);
        return state;
    } catch (const EUniqueViolation&) {
        throw EEngineError(DuplicateKeyMessage(Values));
    }
}

TRowState TPgStorage::Delete(const TRowStamp& Stamp) {
    String id = IntToStr(Stamp.RowId), version = IntToStr(Stamp.Version);
    TResult r = Guarded([&] {
        return FLink.Prepared("delete", {id.c_str(), version.c_str(), Stamp.Key.c_str()}, true);
    });
    return Written(r.get(), Stamp);
}

// Both statements run in the pipeline's one transaction, committed at its end: a failed read
// undoes the delete, and the outcome of both is unknown when the connection breaks.
TRowState TPgStorage::DeleteThenLoad(const TRowStamp& Stamp, const std::vector<int64_t>& Around,
                                     TRecordList& Out, bool& Read) {
    Out.Clear();
    Read = false;
    if (Around.empty() || !FWritable || FLink.InTransaction() || !FLink.Up()) return Delete(Stamp);
    String id = IntToStr(Stamp.RowId), version = IntToStr(Stamp.Version), ids = IdArray(Around);
    auto answers = FLink.Pipeline({TStep::RunOf("delete", {id.c_str(), version.c_str(), Stamp.Key.c_str()}),
                                   TStep::RunOf("load_rows", {ids.c_str()})});
    TResult deleted = FLink.Checked(answers[0].release(), true);
    TResult loaded = FLink.Checked(answers[1].release(), true);
    TRowState state = Written(deleted.get(), Stamp);
    if (state != TRowState::AsRead) return state;
    AddRecords(loaded.get(), Out);
    Read = true;
    return state;
}

// ---------------------------------------------------------------------------------------------
// Several users

void TPgStorage::TakeNotices() {
    PQconsumeInput(FLink.Handle());
    int self = PQbackendPID(FLink.Handle());
    while (PGnotify* n = PQnotifies(FLink.Handle())) {
        if (n->be_pid != self) ++FPending;
        PQfreemem(n);
    }
}

// A statement is a round trip: the server sends the notices waiting for this connection before
// it answers. A version taken from the sequence but not committed yet counts as handed out.
// A user who may read the table but not its version sequence reads it as before the versions
// were looked at: every row of the view counts as written before it. The record read ahead
// goes with the mark in one pipeline (unless a transaction's BEGIN is still to be sent).
int64_t TPgStorage::MarkRead(int64_t* Arrived, TStoredRecord* Ahead) {
    const String sql = FStatements.Mark();
    TResult r, ahead;
    const String id = Ahead ? IntToStr(Ahead->RowId) : String();
    if (Ahead && Pipelining()) {
        auto answers = FLink.Pipeline({TStep::Query(sql), TStep::RunOf("load", {id.c_str()})});
        r = std::move(answers[0]);
        ahead = std::move(answers[1]);
    } else {
        FLink.SendBegin();
        r.reset(FLink.RoundTrip([&] { return PQexec(FLink.Handle(), sql.c_str()); }));
    }
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    const bool mayNotRead = state && std::strcmp(state, "42501") == 0 && !FLink.InTransaction();
    if (!mayNotRead) {
        r = FLink.Checked(r.release());
        if (auto other = FTable.AnotherTable(r.get())) std::rethrow_exception(other);
    }
    TakeNotices();
    if (Arrived) *Arrived = FPending;
    FPending = 0;
    const int64_t mark = mayNotRead ? INT64_MAX : ToInt(PQgetvalue(r.get(), 0, 0));
    if (Ahead) {
        // Not read with the mark (a mark refused ends the pipeline there): read by itself.
        if (!ahead || PQresultStatus(ahead.get()) != PGRES_TUPLES_OK)
            Load(Ahead->RowId, *Ahead);
        else if (PQntuples(ahead.get()) == 0)
            Missing(Ahead->RowId, *Ahead);
        else
            ReadRecord(ahead.get(), 0, 0, *Ahead);
    }
    return mark;
}

// The server's end of a connection that it closed (a restart, a shutdown) has arrived as the
// socket's end: reading what is there tells, without a statement. libpq reads one piece at a time (the
// server's farewell comes before the end), so the socket itself is asked whether its other end is closed.
bool TPgStorage::ConnectionLost() {
    if (!FLink.Up()) return true;
    PQconsumeInput(FLink.Handle());
    pollfd socket{PQsocket(FLink.Handle()), POLLRDHUP, 0};
    const bool ended =
        poll(&socket, 1, 0) == 1 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
    return ended || PQstatus(FLink.Handle()) != CONNECTION_OK;
}

int64_t TPgStorage::PendingChanges() {
    if (PQstatus(FLink.Handle()) == CONNECTION_OK) TakeNotices();
    return FPending;
}

int TPgStorage::NoticeSocket() {
    return FLink.Handle() && PQstatus(FLink.Handle()) == CONNECTION_OK ? PQsocket(FLink.Handle()) : -1;
}

bool TPgStorage::WaitForChanges(std::chrono::milliseconds Timeout, int64_t AtLeast) {
    const auto until = std::chrono::steady_clock::now() + Timeout;
    while (PendingChanges() < AtLeast && PQstatus(FLink.Handle()) == CONNECTION_OK) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd socket{PQsocket(FLink.Handle()), POLLIN, 0};
        if (poll(&socket, 1, static_cast<int>(left.count())) == 0) break;
    }
    return FPending >= AtLeast;
}

void TPgStorage::Execute(const String& Sql) {
    FLink.Query(Sql);
}

std::vector<std::vector<String>> TPgStorage::Rows(const String& Sql, const std::vector<const char*>& Params) {
    TResult r = FLink.Query(Sql, Params);
    std::vector<std::vector<String>> rows(static_cast<size_t>(PQntuples(r.get())));
    for (int i = 0; i < PQntuples(r.get()); ++i)
        for (int c = 0; c < PQnfields(r.get()); ++c)
            rows[static_cast<size_t>(i)].emplace_back(PQgetvalue(r.get(), i, c));
    return rows;
}

void TPgStorage::Begin() {
    FWritesInTransaction = 0;
    FLink.Begin();
}

void TPgStorage::Commit() {
    FWritesInTransaction = 0;
    FLink.Commit();
}

void TPgStorage::Rollback() {
    FWritesInTransaction = 0;
    FLink.Rollback();
}

// The update of the fields Changed (see TPgStatements::Update): its name, prepared by Prepare
// (set when it is not prepared yet).
const char* TPgStorage::UpdateOf(const std::vector<size_t>& Changed, std::optional<TStep>& Prepare) {
    auto [it, made] =
        FUpdates.try_emplace(Changed, "update_" + IntToStr(static_cast<int64_t>(FUpdates.size())));
    if (!made) return it->second.c_str();
    Prepare = TStep::Prepared(it->second.c_str(), FStatements.Update(Changed),
                              static_cast<int>(Changed.size()) + 4);
    return it->second.c_str();
}

// Every statement is prepared, and the notices asked for, in one round trip.
void TPgStorage::PrepareStatements() {
    for (auto& answer : FLink.Pipeline(FStatements.Preparations(FWritable)))
        FLink.Checked(answer.release());
}

std::vector<String> TPgStorage::GuardStatements(std::vector<String>* Missing) {
    return FTable.GuardStatements(Missing);
}

std::vector<String> TPgStorage::MissingGuards() {
    return FTable.MissingGuards();
}

std::vector<String> TPgStorage::IntegrityProblems() {
    std::vector<String> r;
    String t = QuoteIdent(FSchema.TableName);
    auto behind =
        FLink.Query("SELECT (SELECT last_value FROM " + Named(FSchema, "__ids") +
                    ") < coalesce((SELECT max(_rowid) FROM " + t + "), 0), (SELECT last_value FROM " +
                    Named(FSchema, "__versions") + ") < coalesce((SELECT max(_version) FROM " + t + "), 0)");
    if (String(PQgetvalue(behind.get(), 0, 0)) == "t")
        r.push_back("its row id sequence is behind the largest row id: ids would be handed out twice");
    if (String(PQgetvalue(behind.get(), 0, 1)) == "t")
        r.push_back("its version sequence is behind the largest version: versions would be handed out twice");
    for (const auto& missing : MissingGuards())
        r.push_back(missing + " (fds grant adds it)");
    return r;
}
