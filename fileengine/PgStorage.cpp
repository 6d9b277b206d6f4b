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

TPgStorage::TPgStorage(const TSchema& Schema, TStorageMode Mode)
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
    FTable.FitOrMake(Mode);
    FWritable = Mode == TStorageMode::Use;
    PrepareStatements();
}

TPgStorage::~TPgStorage() = default;

String TPgStorage::Place() const {
    return "server table \"" + FSchema.TableName + "\" (" + FSchema.Server + ")";
}

// ---------------------------------------------------------------------------------------------
// Reading

// The row ids come as one COPY stream too, never all in memory at once but the ids themselves.
void TPgStorage::ReadRowIds(std::vector<int64_t>& Out) {
    std::vector<int64_t> ids;
    Scan({}, [&](int64_t RowId, const std::vector<std::string_view>&) { ids.push_back(RowId); });
    Out.swap(ids);
}

std::string_view CopyFieldText(std::string_view Field, String& Room) {
    if (Field == "\\N") return {};
    if (Field.find('\\') == std::string_view::npos) return Field;
    Room.clear();
    for (size_t k = 0; k < Field.size(); ++k) {
        char c = Field[k];
        if (c == '\\' && k + 1 < Field.size()) {
            switch (c = Field[++k]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            default:
                break;
            }
        }
        Room.push_back(c);
    }
    return Room;
}

// One COPY of the fields asked for: a single stream of text rows, read without a cursor's
// round trips, each row parsed in place.
void TPgStorage::Scan(const std::vector<int>& Fields,
                      const std::function<void(int64_t, const std::vector<std::string_view>&)>& Each) {
    String sql = "COPY (" + FText.Scan(Fields) + ") TO STDOUT";
    FLink.SendBegin();
    // The whole COPY, from the query to its last answer, is one exchange.
    TResult finished;
    std::exception_ptr failure;
    FLink.RoundTrip([&] {
        TResult started(PQexec(FLink.Handle(), sql.c_str()));
        if (!started || PQresultStatus(started.get()) != PGRES_COPY_OUT) {
            // What a query of two statements has left (nothing after PQexec).
            while (pg_result* more = PQgetResult(FLink.Handle()))
                PQclear(more);
            FLink.Checked(started.release());
        }
        started.reset();

        std::vector<std::string_view> values(Fields.size());
        std::vector<String> unescaped(Fields.size());
        char* line = nullptr;
        int length;
        // The rows are read to the end even after Each failed: the connection must leave COPY.
        while ((length = PQgetCopyData(FLink.Handle(), &line, 0)) > 0) {
            std::unique_ptr<char, void (*)(void*)> hold(line, PQfreemem);
            if (failure) continue;
            try {
                const char* p = line;
                const char* stop = line + length - (line[length - 1] == '\n' ? 1 : 0);
                auto next = [&] {
                    const char* tab =
                        static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(stop - p)));
                    const char* e = tab ? tab : stop;
                    std::string_view field(p, static_cast<size_t>(e - p));
                    p = tab ? tab + 1 : stop;
                    return field;
                };
                std::string_view id = next();
                int64_t rowId = 0;
                std::from_chars(id.data(), id.data() + id.size(), rowId);
                for (size_t i = 0; i < Fields.size(); ++i)
                    values[i] = CopyFieldText(next(), unescaped[i]);
                Each(rowId, values);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        finished.reset(PQgetResult(FLink.Handle()));
        while (pg_result* more = PQgetResult(FLink.Handle()))
            PQclear(more);
        return true;
    });
    if (failure) std::rethrow_exception(failure);
    FLink.Checked(finished.release());
}

void TPgStorage::SliceRows(pg_result* R, size_t Fields,
                           const std::function<void(int64_t, int64_t, std::string_view,
                                                    const std::vector<std::string_view>&)>& Each) {
    std::vector<std::string_view> values(Fields);
    auto text = [&](int Row, int Col) {
        return std::string_view(PQgetvalue(R, Row, Col), static_cast<size_t>(PQgetlength(R, Row, Col)));
    };
    for (int row = 0, n = PQntuples(R); row < n; ++row) {
        for (size_t i = 0; i < Fields; ++i)
            values[i] = text(row, static_cast<int>(i + 3));
        Each(ToInt(PQgetvalue(R, row, 0)), ToInt(PQgetvalue(R, row, 1)), text(row, 2), values);
    }
}

void TPgStorage::ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                           const std::function<void(int64_t, int64_t, std::string_view,
                                                    const std::vector<std::string_view>&)>& Each) {
    const String limit = IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    TResult r = After ? FLink.Query(FText.Slice(Fields, true, "$2"), {After->c_str(), limit.c_str()})
                      : FLink.Query(FText.Slice(Fields, false, "$1"), {limit.c_str()});
    SliceRows(r.get(), Fields.size(), Each);
}

size_t TPgStorage::CountAfter(const String* After, const TFilterProgram* Filter) {
    TResult r;
    if (Filter) {
        std::vector<const char*> params;
        if (After) params.push_back(After->c_str());
        const TServerCondition where =
            ServerCondition(*Filter, FColumns, static_cast<int>(params.size()) + 1);
        for (const auto& p : where.Params)
            params.push_back(p.c_str());
        r = FLink.Query("SELECT count(*) FROM " + FText.Table() + " WHERE " +
                            (After ? FText.Key() + " > $1 AND " : String()) + "(" + where.Sql + ")",
                        params);
    } else {
        r = After ? FLink.Query(FText.CountAfter(true), {After->c_str()})
                  : FLink.Query(FText.CountAfter(false));
    }
    return static_cast<size_t>(ToInt(PQgetvalue(r.get(), 0, 0)));
}

// A slice under a filter: the server keeps the records (PgFilter.h), so the slice's LIMIT
// counts kept records only and no field comes to the desktop to be tested.
TPgStorage::TStep TPgStorage::FilteredSlice(const String* After, const TFilterProgram& Filter, size_t Limit,
                                            TSliceParams& Params) const {
    Params.Texts.clear();
    if (After) Params.Texts.push_back(*After);
    const TServerCondition where =
        ServerCondition(Filter, FColumns, static_cast<int>(Params.Texts.size()) + 1);
    Params.Texts.insert(Params.Texts.end(), where.Params.begin(), where.Params.end());
    Params.Texts.push_back(IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX))));
    std::vector<const char*> params;
    for (const auto& p : Params.Texts)
        params.push_back(p.c_str());
    return TStep::Query(FText.Slice({}, After != nullptr, "$" + IntToStr(static_cast<int64_t>(params.size())),
                                    true, "(" + where.Sql + ")"),
                        params);
}

void TPgStorage::TakeFilteredSlice(pg_result* R, size_t Limit, TIdSlice& Out) {
    Out.Clear();
    SliceRows(R, 0,
              [&](int64_t RowId, int64_t Version, std::string_view Key,
                  const std::vector<std::string_view>& Values) {
                  TakeIntoSlice(Out, nullptr, RowId, Version, Key, Values);
              });
    if (static_cast<size_t>(PQntuples(R)) < Limit) Out.Ends = true;
}

void TPgStorage::ReadRowIdsAfter(const String* After, const TFilterProgram* Filter, size_t Limit,
                                 TIdSlice& Out) {
    if (!Filter) return TStorage::ReadRowIdsAfter(After, Filter, Limit, Out);
    TSliceParams params;
    const TStep step = FilteredSlice(After, *Filter, Limit, params);
    TResult r = FLink.Query(step.Sql, step.Params);
    TakeFilteredSlice(r.get(), Limit, Out);
}

bool TPgStorage::ReadRowIdsThrough(const String* After, const String& Key, const TFilterProgram* Filter,
                                   size_t Limit, TIdSlice& Out, int64_t& Found) {
    if (FLink.TransactionState() == TTransactionState::BeginPending ||
        PQstatus(FLink.Handle()) != CONNECTION_OK)
        return false;
    static const std::vector<int> noFields;
    const std::vector<int>& fields = Filter ? Filter->Fields() : noFields;
    const String limit = IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    std::vector<TStep> steps;
    if (After)
        steps.push_back(TStep::Query(FText.Slice(fields, true, "ALL", true, FText.Key() + " <= $2"),
                                     {After->c_str(), Key.c_str()}));
    else
        steps.push_back(
            TStep::Query(FText.Slice(fields, false, "ALL", true, FText.Key() + " <= $1"), {Key.c_str()}));
    steps.push_back(TStep::Query(FText.Slice(fields, true, "$2"), {Key.c_str(), limit.c_str()}));
    auto answers = FLink.Pipeline(steps);
    TResult upTo = FLink.Checked(answers[0].release());
    TResult past = FLink.Checked(answers[1].release());
    Out.Clear();
    Found = 0;
    const TKey key = KeyFromValue(Key);
    auto take = [&](int64_t RowId, int64_t Version, std::string_view RowKey,
                    const std::vector<std::string_view>& Values) {
        const size_t kept = Out.Ids.size();
        TakeIntoSlice(Out, Filter, RowId, Version, RowKey, Values);
        if (Found == 0 && Out.Ids.size() > kept && !(KeyFromValue(String(RowKey)) < key)) Found = RowId;
    };
    SliceRows(upTo.get(), fields.size(), take);
    SliceRows(past.get(), fields.size(), take);
    ReadSliceOn(Filter, Limit, static_cast<size_t>(PQntuples(past.get())), Out);
    return true;
}

// The notices that came before are covered by the view; those that come with its answer stay
// pending (their commits may have come after the slice's snapshot).
int64_t TPgStorage::MarkAndReadView(const TFilterProgram* Filter, size_t Limit, TIdSlice& Out,
                                    TRecordList* First) {
    if (First) First->Clear();
    if (FLink.TransactionState() == TTransactionState::BeginPending ||
        PQstatus(FLink.Handle()) != CONNECTION_OK)
        return TStorage::MarkAndReadView(Filter, Limit, Out, First);
    TakeNotices();
    FPending = 0;
    static const std::vector<int> fields;
    const String limit = IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    TSliceParams filtered;
    std::vector<TStep> steps{TStep::Query(FStatements.Mark()),
                             Filter ? FilteredSlice(nullptr, *Filter, Limit, filtered)
                                    : TStep::Query(FText.Slice(fields, false, "$1"), {limit.c_str()})};
    // The first records in key order are the view's first ones unless a filter leaves rows out.
    if (First && !Filter) steps.push_back(TStep::Query(FText.First(2 * TRecordRead::EachWay + 1)));
    auto answers = FLink.Pipeline(steps);
    const char* state = answers[0] ? PQresultErrorField(answers[0].get(), PG_DIAG_SQLSTATE) : nullptr;
    // A user who may not read the version sequence: MarkRead answers for such a user (the
    // pipeline ended at the mark).
    if (state && std::strcmp(state, "42501") == 0 && !FLink.InTransaction())
        return TStorage::MarkAndReadView(Filter, Limit, Out, First);
    TResult mark = FLink.Checked(answers[0].release());
    if (auto other = FTable.AnotherTable(mark.get())) std::rethrow_exception(other);
    const int64_t marked = ToInt(PQgetvalue(mark.get(), 0, 0));
    TResult slice = FLink.Checked(answers[1].release());
    if (Filter) {
        TakeFilteredSlice(slice.get(), Limit, Out);
    } else {
        Out.Clear();
        SliceRows(slice.get(), 0,
                  [&](int64_t RowId, int64_t Version, std::string_view Key,
                      const std::vector<std::string_view>& Values) {
                      TakeIntoSlice(Out, nullptr, RowId, Version, Key, Values);
                  });
        ReadSliceOn(nullptr, Limit, static_cast<size_t>(PQntuples(slice.get())), Out);
    }
    if (answers.size() > 2) {
        TResult first = FLink.Checked(answers[2].release());
        AddRecords(first.get(), *First);
    }
    return marked;
}

// The filter runs on the server (PgFilter.h), its values as parameters, and only the row ids of
// the records it keeps come back, in binary.
void TPgStorage::ScanKept(const TFilterProgram& Filter, std::vector<int64_t>& Out) {
    const TServerCondition where = ServerCondition(Filter, FColumns);
    std::vector<const char*> params;
    for (const auto& p : where.Params)
        params.push_back(p.c_str());
    TStep select = TStep::Query(
        "SELECT _rowid FROM " + FText.Table() + " WHERE " + where.Sql + " ORDER BY " + FText.Key(), params);
    select.Format = 1;
    FLink.SendBegin();
    TResult kept = FLink.Checked(FLink.Pipeline({select})[0].release());
    std::vector<int64_t> ids(static_cast<size_t>(PQntuples(kept.get())));
    for (size_t row = 0; row < ids.size(); ++row) {
        // A bigint in binary: eight bytes, the most significant first.
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(PQgetvalue(kept.get(), static_cast<int>(row), 0));
        uint64_t id = 0;
        for (int b = 0; b < 8; ++b)
            id = id << 8 | bytes[b];
        ids[row] = static_cast<int64_t>(id);
    }
    Out.swap(ids);
}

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

bool TPgStorage::ReadRecords(const TRecordRead& What, TRecordList& Out) {
    Out.Clear();
    using K = TRecordRead::TKind;
    const String limit = IntToStr(What.Kind == K::FromRow ? What.Limit + 1 : What.Limit);
    TResult r;
    switch (What.Kind) {
    case K::FromRow:
        r = FLink.ExecPrepared("run_from", {IntToStr(What.RowId).c_str(), limit.c_str()}, false);
        break;
    case K::AfterKey:
    case K::BeforeKey:
        r = FLink.ExecPrepared(What.Kind == K::BeforeKey ? "run_before" : "run_after",
                               {What.Key.c_str(), limit.c_str()}, false);
        break;
    case K::RowRun:
        // Row ids say nothing of the order on a server: the run of keys serves.
        return false;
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

// The row of an insert's or an update's answer: the record as stored (Values, or the values
// the answer carries), and whether its key comes after the last row's.
void TPgStorage::ReadWritten(pg_result* R, const std::vector<String>& Values, TWritten& Out) const {
    Out.Record.RowId = ToInt(PQgetvalue(R, 0, 0));
    Out.AfterLastRow = !PQgetisnull(R, 0, 1) && PQgetvalue(R, 0, 1)[0] == 't';
    Out.LastRowVersion = PQgetisnull(R, 0, 2) ? 0 : ToInt(PQgetvalue(R, 0, 2));
    if (FTable.Facts().StoredAsSent) {
        Out.Record.Values = Values;
        Out.Record.Version = ToInt(PQgetvalue(R, 0, 3));
        Remember(Out.Record);
    } else {
        ReadRecord(R, 0, 3, Out.Record);
    }
    const int before = 4 + (FTable.Facts().StoredAsSent ? 0 : static_cast<int>(FSchema.Fields.size()));
    Out.BeforeKnown = true;
    Out.BeforeRow = PQgetisnull(R, 0, before) ? 0 : ToInt(PQgetvalue(R, 0, before));
    Out.BeforeVersion = PQgetisnull(R, 0, before + 1) ? 0 : ToInt(PQgetvalue(R, 0, before + 1));
}

// Both statements run in the pipeline's one transaction, committed at its end: a failed read
// undoes the write, and the outcome of both is unknown when the connection breaks. Inside a
// transaction the write goes alone (its records may still change before the commit).
TPgConnection::TResult TPgStorage::WriteThenReadAround(const char* Statement,
                                                       const std::vector<const char*>& Params,
                                                       const String& Key, TRecordList& Around,
                                                       const std::optional<TStep>& Prepare) {
    if (!FWritable || FLink.InTransaction() || PQstatus(FLink.Handle()) != CONNECTION_OK) {
        if (Prepare) FLink.Checked(FLink.Pipeline({*Prepare})[0].release());
        return Guarded([&] { return FLink.Prepared(Statement, Params, true); });
    }
    std::vector<TStep> steps;
    if (Prepare) steps.push_back(*Prepare);
    steps.push_back(TStep::RunOf(Statement, Params));
    steps.push_back(TStep::RunOf("around_key", {Key.c_str()}));
    auto answers = FLink.Pipeline(steps);
    if (Prepare) FLink.Checked(answers[0].release());
    TResult written = FLink.Checked(answers[answers.size() - 2].release(), true);
    TResult around = FLink.Checked(answers.back().release(), true);
    AddRecords(around.get(), Around);
    return written;
}

int64_t TPgStorage::Insert(const std::vector<String>& Values, TWritten& Out) {
    const String last = IntToStr(Out.LastRow);
    Out.ClearAnswer();
    auto params = ValueParams(Values);
    params.push_back(last.c_str());
    try {
        TResult r =
            WriteThenReadAround("insert", params, Values[static_cast<size_t>(FSchema.KeyIndex)], Out.Around);
        ReadWritten(r.get(), Values, Out);
        return Out.Record.RowId;
    } catch (const EUniqueViolation&) {
        throw EEngineError(DuplicateKeyMessage(Values));
    }
}

namespace {
// A value as a field of a row of COPY's text format: no value as \N, the characters COPY gives a
// meaning (backslash, tab, line ends) escaped.
void AppendCopyField(String& Row, const String& Value) {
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

bool TPgStorage::InsertAll(const std::vector<std::vector<String>>& Records) {
    if (!FTable.Facts().Stamped || !FWritable) return false;
    String fields = FText.Fields();
    fields.resize(fields.size() - 2);
    const String sql = "COPY " + FText.Table() + " (" + fields + ") FROM STDIN";
    try {
        Guarded([&] {
            FLink.SendBegin();
            // The start and the end of the COPY are one exchange: the connection is in it
            // between them.
            return FLink.RoundTrip(
                [&] {
                    TResult started(PQexec(FLink.Handle(), sql.c_str()));
                    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN)
                        return FLink.Checked(started.release());
                    started.reset();
                    String rows;
                    bool sent = true;
                    for (const auto& values : Records) {
                        for (size_t i = 0; i < values.size(); ++i) {
                            if (i) rows += '\t';
                            AppendCopyField(rows, values[i]);
                        }
                        rows += '\n';
                        if (rows.size() >= (1 << 20)) {
                            sent = sent && PQputCopyData(FLink.Handle(), rows.data(),
                                                         static_cast<int>(rows.size())) == 1;
                            rows.clear();
                        }
                    }
                    sent = sent && (rows.empty() || PQputCopyData(FLink.Handle(), rows.data(),
                                                                  static_cast<int>(rows.size())) == 1);
                    PQputCopyEnd(FLink.Handle(), sent ? nullptr : "the rows could not be sent");
                    TResult done(PQgetResult(FLink.Handle()));
                    while (pg_result* more = PQgetResult(FLink.Handle()))
                        PQclear(more);
                    return FLink.Checked(done.release(), !FLink.InTransaction());
                },
                2);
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
        TResult r = WriteThenReadAround(statement, params, Values[static_cast<size_t>(FSchema.KeyIndex)],
                                        Out.Around, prepare);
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
    if (Around.empty() || !FWritable || FLink.InTransaction() || PQstatus(FLink.Handle()) != CONNECTION_OK)
        return Delete(Stamp);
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
        if (n->be_pid != self) ++FPending, ++FNoticesSeen;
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
    if (Ahead && FLink.TransactionState() != TTransactionState::BeginPending &&
        PQstatus(FLink.Handle()) == CONNECTION_OK) {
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
    if (!FLink.Handle() || PQstatus(FLink.Handle()) != CONNECTION_OK || FLink.CutOff()) return true;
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

int64_t TPgStorage::ChangesSeen() {
    PendingChanges();
    return FNoticesSeen;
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
