// The server storage's scans (TPgStorage, PgStorage.h): the view's row ids, whole or in slices,
// their counts, the scans of fields, and the filter run on the server as each slice's condition.
#include "PgStorage.h"

#include "PgFilter.h"
#include "PgNames.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

using namespace PgNames;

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
        TSliceParams params;
        const String condition = FilterCondition(After, *Filter, params);
        r = FLink.Query("SELECT count(*) FROM " + FText.Table() + " WHERE " +
                            (After ? FText.Key() + " > $1 AND " : String()) + condition,
                        params.Pointers());
    } else {
        r = After ? FLink.Query(FText.CountAfter(true), {After->c_str()})
                  : FLink.Query(FText.CountAfter(false));
    }
    return static_cast<size_t>(ToInt(PQgetvalue(r.get(), 0, 0)));
}

// A slice under a filter: the server keeps the records (PgFilter.h), so the slice's LIMIT
// counts kept records only and no field comes to the desktop to be tested.
std::vector<const char*> TPgStorage::TSliceParams::Pointers() const {
    std::vector<const char*> r;
    for (const auto& p : Texts)
        r.push_back(p.c_str());
    return r;
}

String TPgStorage::FilterCondition(const std::vector<String>& Before, const TFilterProgram& Filter,
                                   TSliceParams& Params) const {
    Params.Texts = Before;
    const TServerCondition where =
        ServerCondition(Filter, FColumns, static_cast<int>(Params.Texts.size()) + 1);
    Params.Texts.insert(Params.Texts.end(), where.Params.begin(), where.Params.end());
    String condition = "(";
    condition += where.Sql;
    condition += ")";
    return condition;
}

String TPgStorage::FilterCondition(const String* After, const TFilterProgram& Filter,
                                   TSliceParams& Params) const {
    return FilterCondition(After ? std::vector<String>{*After} : std::vector<String>(), Filter, Params);
}

TPgStorage::TStep TPgStorage::FilteredSlice(const String* After, const TFilterProgram& Filter, size_t Limit,
                                            TSliceParams& Params) const {
    const String condition = FilterCondition(After, Filter, Params);
    Params.Texts.push_back(IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX))));
    String limit = "$";
    limit += IntToStr(static_cast<int64_t>(Params.Texts.size()));
    return TStep::Query(FText.Slice({}, After != nullptr, limit, true, condition), Params.Pointers());
}

void TPgStorage::TakeSlice(pg_result* R, size_t Limit, TIdSlice& Out) {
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
    TakeSlice(r.get(), Limit, Out);
}

// The two statements of a read through Key (ReadRowIdsThrough): the rows after After up to the key,
// then Limit after it, those the filter keeps (the server keeps them, PgFilter.h).
void TPgStorage::ThroughSteps(const String* After, const String& Key, const TFilterProgram* Filter,
                              size_t Limit, TThrough& Out) const {
    std::vector<String> upTo;
    if (After) upTo.push_back(*After);
    upTo.push_back(Key);
    const String upToKey = FText.Key() + " <= " + FText.Param(static_cast<int>(upTo.size()));
    const String limit = IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    Out.Steps.clear();
    if (!Filter) {
        Out.UpTo.Texts = upTo;
        Out.Past.Texts = {Key, limit};
        Out.Steps.push_back(
            TStep::Query(FText.Slice({}, After != nullptr, "ALL", true, upToKey), Out.UpTo.Pointers()));
        Out.Steps.push_back(TStep::Query(FText.Slice({}, true, "$2"), Out.Past.Pointers()));
        return;
    }
    const String kept = FilterCondition(upTo, *Filter, Out.UpTo);
    Out.Steps.push_back(TStep::Query(FText.Slice({}, After != nullptr, "ALL", true, upToKey + " AND " + kept),
                                     Out.UpTo.Pointers()));
    const String keptPast = FilterCondition({Key}, *Filter, Out.Past);
    Out.Past.Texts.push_back(limit);
    Out.Steps.push_back(TStep::Query(
        FText.Slice({}, true, FText.Param(static_cast<int>(Out.Past.Texts.size())), true, keptPast),
        Out.Past.Pointers()));
}

void TPgStorage::TakeThrough(pg_result* UpTo, pg_result* Past, const String& Key, size_t Limit, TIdSlice& Out,
                             int64_t& Found) {
    Out.Clear();
    Found = 0;
    // The server split the rows at the key: those up to it (the last may have the key itself),
    // then those past it, so the first at or after the key is found by its place.
    int64_t lastId = 0;
    std::string_view lastKey;
    auto take = [&](int64_t RowId, int64_t Version, std::string_view RowKey,
                    const std::vector<std::string_view>& Values) {
        TakeIntoSlice(Out, nullptr, RowId, Version, RowKey, Values);
        lastId = RowId;
        lastKey = RowKey;
    };
    SliceRows(UpTo, 0, take);
    if (lastId != 0 && !(KeyFromValue(String(lastKey)) < KeyFromValue(Key))) Found = lastId;
    SliceRows(Past, 0,
              [&](int64_t RowId, int64_t Version, std::string_view RowKey,
                  const std::vector<std::string_view>& Values) {
                  take(RowId, Version, RowKey, Values);
                  if (Found == 0) Found = RowId;
              });
    if (static_cast<size_t>(PQntuples(Past)) < Limit) Out.Ends = true;
}

bool TPgStorage::Pipelining() const {
    return FLink.TransactionState() != TTransactionState::BeginPending && FLink.Up();
}

bool TPgStorage::ReadRowIdsThrough(const String* After, const String& Key, const TFilterProgram* Filter,
                                   size_t Limit, TIdSlice& Out, int64_t& Found) {
    if (!Pipelining()) return false;
    TThrough through;
    ThroughSteps(After, Key, Filter, Limit, through);
    auto answers = FLink.Pipeline(through.Steps);
    TResult upTo = FLink.Checked(answers[0].release());
    TResult past = FLink.Checked(answers[1].release());
    TakeThrough(upTo.get(), past.get(), Key, Limit, Out, Found);
    return true;
}

// The mark first, so that every slice's snapshot comes after it; the notices that came before
// are covered by the view (as MarkAndReadView takes them).
bool TPgStorage::ReadViewThrough(int64_t* Mark, const String& Key, const TFilterProgram* Filter, size_t Limit,
                                 TIdSlice& Out, int64_t& Found, TRecordList& Around) {
    Around.Clear();
    if (!Pipelining()) return false;
    std::vector<TStep> steps;
    if (Mark) {
        TakeNotices();
        FPending = 0;
        steps.push_back(TStep::Query(FStatements.Mark()));
    }
    TThrough through;
    ThroughSteps(nullptr, Key, Filter, Limit, through);
    steps.insert(steps.end(), through.Steps.begin(), through.Steps.end());
    TSliceParams around;
    if (Filter) {
        const String condition = FilterCondition({Key}, *Filter, around);
        steps.push_back(TStep::Query(FStatements.Around(condition), around.Pointers()));
    } else {
        steps.push_back(TStep::RunOf("around_key", {Key.c_str()}));
    }
    auto answers = FLink.Pipeline(steps);
    size_t next = 0;
    if (Mark) {
        const char* state = answers[0] ? PQresultErrorField(answers[0].get(), PG_DIAG_SQLSTATE) : nullptr;
        // A user who may not read the version sequence: MarkRead answers for such a user (the
        // pipeline ended at the mark).
        if (state && std::strcmp(state, "42501") == 0 && !FLink.InTransaction()) return false;
        TResult mark = FLink.Checked(answers[next++].release());
        if (auto other = FTable.AnotherTable(mark.get())) std::rethrow_exception(other);
        *Mark = ToInt(PQgetvalue(mark.get(), 0, 0));
    }
    TResult upTo = FLink.Checked(answers[next].release());
    TResult past = FLink.Checked(answers[next + 1].release());
    TResult records = FLink.Checked(answers[next + 2].release());
    TakeThrough(upTo.get(), past.get(), Key, Limit, Out, Found);
    AddRecords(records.get(), Around);
    return true;
}

bool TPgStorage::ReadRest(const String* After, const TFilterProgram* Filter, TIdSlice& Out,
                          TRecordList& Last) {
    Last.Clear();
    if (!Pipelining()) return false;
    TSliceParams rest, last;
    std::vector<TStep> steps;
    if (Filter) {
        steps.push_back(FilteredSlice(After, *Filter, SIZE_MAX, rest));
        const String condition = FilterCondition({}, *Filter, last);
        steps.push_back(TStep::Query(FStatements.Last(condition), last.Pointers()));
    } else {
        steps.push_back(After ? TStep::Query(FText.Slice({}, true, "ALL"), {After->c_str()})
                              : TStep::Query(FText.Slice({}, false, "ALL")));
        steps.push_back(TStep::Query(FStatements.Last(String())));
    }
    auto answers = FLink.Pipeline(steps);
    TResult slice = FLink.Checked(answers[0].release());
    TResult records = FLink.Checked(answers[1].release());
    TakeSlice(slice.get(), SIZE_MAX, Out);
    AddRecords(records.get(), Last);
    return true;
}

// The notices that came before are covered by the view; those that come with its answer stay
// pending (their commits may have come after the slice's snapshot).
int64_t TPgStorage::MarkAndReadView(const TFilterProgram* Filter, size_t Limit, TIdSlice& Out,
                                    TRecordList* First) {
    if (First) First->Clear();
    if (!Pipelining()) return TStorage::MarkAndReadView(Filter, Limit, Out, First);
    TakeNotices();
    FPending = 0;
    const String limit = IntToStr(static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    TSliceParams filtered;
    std::vector<TStep> steps{TStep::Query(FStatements.Mark()),
                             Filter ? FilteredSlice(nullptr, *Filter, Limit, filtered)
                                    : TStep::Query(FText.Slice({}, false, "$1"), {limit.c_str()})};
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
    TakeSlice(slice.get(), Limit, Out);
    if (answers.size() > 2) {
        TResult first = FLink.Checked(answers[2].release());
        AddRecords(first.get(), *First);
    }
    return marked;
}
