#include "SqliteScan.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace {
// What the filter function of a scan works with: the filter, and the texts of the fields it
// tests with room for those that are whole numbers. It reaches the function as a pointer of its
// own type, which SQL text cannot make.
struct TKeepsCall {
    const TFilterProgram* Filter;
    std::vector<std::string_view> Values;
    std::vector<std::array<char, 24>> Numbers;
};
TKeepsCall KeepsCallOf(const TFilterProgram& Filter) {
    return {&Filter, std::vector<std::string_view>(Filter.Fields().size()),
            std::vector<std::array<char, 24>>(Filter.Fields().size())};
}
const char* const KeepsCallType = "zarn_keeps_call";
const char* const KeepsFunction = "zarn_keeps";

// zarn_keeps(call, field...): 1 when the fields (those the call's filter names, in its order)
// pass the filter. The test is the filter's own, in C++; SQLite only hands it each row as it
// reads the table, so that the rows the filter leaves out cost no step of ours.
void Keeps(sqlite3_context* Context, int Argc, sqlite3_value** Argv) {
    auto* call = Argc > 0 ? static_cast<TKeepsCall*>(sqlite3_value_pointer(Argv[0], KeepsCallType)) : nullptr;
    if (!call || call->Values.size() != static_cast<size_t>(Argc - 1)) {
        sqlite3_result_error(Context, "zarn_keeps: no filter to test with", -1);
        return;
    }
    for (size_t i = 0; i < call->Values.size(); ++i) {
        sqlite3_value* v = Argv[i + 1];
        if (sqlite3_value_type(v) == SQLITE_INTEGER) {
            call->Values[i] = WholeText(sqlite3_value_int64(v), call->Numbers[i]);
        } else {
            auto text = reinterpret_cast<const char*>(sqlite3_value_text(v));
            call->Values[i] = text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(v)))
                                   : std::string_view();
        }
    }
    sqlite3_result_int(Context, call->Filter->Matches(call->Values) ? 1 : 0);
}
} // namespace

TSqliteScan::TSqliteScan(sqlite3* Db, const TSchema& Schema, const TStatementText& Text)
    : FDb(Db), FSchema(Schema), FText(Text), FKeyOfRow(Db, Text.Stamp()) {}

void TSqliteScan::AddKeepsFunction(sqlite3* Db) {
    if (sqlite3_create_function_v2(Db, KeepsFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &Keeps,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        throw EEngineError("Storage error: " + String(sqlite3_errmsg(Db)));
}

void TSqliteScan::BindKey(TStatement& S, int At, const String& Key) const {
    BindFieldValue(S, At, FSchema.Key(), Key);
}

void TSqliteScan::ReadRowIds(std::vector<int64_t>& Out) {
    Out.clear();
    TStatement s(FDb, FText.Scan({}));
    while (s.Step())
        Out.push_back(s.Int(0));
}

void TSqliteScan::ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                            const std::function<void(int64_t, int64_t, std::string_view,
                                                     const std::vector<std::string_view>&)>& Each) {
    TStatement s(FDb, FText.Slice(Fields, After != nullptr, After ? "?2" : "?1"));
    if (After) BindKey(s, 1, *After);
    s.Bind(After ? 2 : 1, static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    std::vector<std::string_view> values(Fields.size());
    std::vector<std::array<char, 24>> numbers(Fields.size() + 1);
    while (s.Step()) {
        for (size_t i = 0; i < Fields.size(); ++i) {
            int col = static_cast<int>(i + 3);
            values[i] = s.IsInteger(col) ? WholeText(s.Int(col), numbers[i]) : s.Text(col);
        }
        Each(s.Int(0), s.Int(1), s.IsInteger(2) ? WholeText(s.Int(2), numbers.back()) : s.Text(2), values);
    }
}

std::optional<size_t> TSqliteScan::CountAfter(const String* After, const TFilterProgram* Filter) {
    if (Filter) {
        // The kept rows counted inside SQLite's row loop, as a filtered slice is read.
        const std::optional<String> keeps = KeepsCondition(*Filter, 2);
        if (!keeps) return std::nullopt;
        TStatement s(FDb, "SELECT count(*) FROM " + FText.Table() + " WHERE " +
                              (After ? FText.Key() + " > ?1 AND " : String()) + *keeps);
        if (After) BindKey(s, 1, *After);
        TKeepsCall call = KeepsCallOf(*Filter);
        s.BindPointer(2, &call, KeepsCallType);
        s.Step();
        return static_cast<size_t>(s.Int(0));
    }
    TStatement s(
        FDb, "SELECT (" + FText.CountAfter(false) + ")" +
                 (After ? " - (SELECT count(*) FROM " + FText.Table() + " WHERE " + FText.Key() + " <= ?1)"
                        : String()));
    if (After) BindKey(s, 1, *After);
    s.Step();
    return static_cast<size_t>(s.Int(0));
}

// The rows passed over lie before the last one kept or after every one: the boundary is the
// last one kept, and the read ends the view when it kept fewer than it could.
bool TSqliteScan::ReadKeptAfter(const String* After, const TFilterProgram& Filter, size_t Limit,
                                TIdSlice& Out) {
    const int call = After ? 3 : 2;
    const std::optional<String> keeps = KeepsCondition(Filter, call);
    if (!keeps) return false;
    Out.Clear();
    TStatement s(FDb, FText.Slice({}, After != nullptr, After ? "?2" : "?1", true, *keeps));
    if (After) BindKey(s, 1, *After);
    s.Bind(After ? 2 : 1, static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    TKeepsCall program = KeepsCallOf(Filter);
    s.BindPointer(call, &program, KeepsCallType);
    size_t seen = 0;
    std::array<char, 24> number;
    while (s.Step()) {
        ++seen;
        Out.Ids.push_back(s.Int(0));
        Out.Versions.push_back(s.Int(1));
        Out.LastKey.assign(s.IsInteger(2) ? WholeText(s.Int(2), number) : s.Text(2));
    }
    Out.Passed = seen > 0;
    Out.Ends = seen < Limit;
    return true;
}

void TSqliteScan::ReadIdsAfter(const String* After, size_t Limit, TIdSlice& Out) {
    Out.Clear();
    TStatement s(FDb, FText.Slice({}, After != nullptr, After ? "?2" : "?1", false));
    if (After) BindKey(s, 1, *After);
    s.Bind(After ? 2 : 1, static_cast<int64_t>(std::min<size_t>(Limit, INT64_MAX)));
    size_t seen = 0;
    while (s.Step()) {
        ++seen;
        Out.Ids.push_back(s.Int(0));
    }
    s.Reset();
    // The last row's key, read by its row id.
    if (seen > 0) {
        FKeyOfRow.Bind(1, Out.Ids.back());
        if (FKeyOfRow.Step()) Out.LastKey.assign(FKeyOfRow.Text(1));
        FKeyOfRow.Reset();
    }
    Out.Passed = seen > 0;
    Out.Ends = seen < Limit;
    Out.Versioned = false;
}

void TSqliteScan::Scan(const std::vector<int>& Fields,
                       const std::function<void(int64_t, const std::vector<std::string_view>&)>& Each) {
    TStatement s(FDb, FText.Scan(Fields));
    std::vector<std::string_view> values(Fields.size());
    std::vector<std::array<char, 24>> numbers(Fields.size());
    while (s.Step()) {
        for (size_t i = 0; i < Fields.size(); ++i) {
            int col = static_cast<int>(i + 1);
            values[i] = s.IsInteger(col) ? WholeText(s.Int(col), numbers[i]) : s.Text(col);
        }
        Each(s.Int(0), values);
    }
}

std::optional<String> TSqliteScan::KeepsCondition(const TFilterProgram& Filter, int Param) const {
    const std::vector<int>& fields = Filter.Fields();
    if (static_cast<int64_t>(fields.size()) + 1 > sqlite3_limit(FDb, SQLITE_LIMIT_FUNCTION_ARG, -1))
        return std::nullopt;
    String keeps = String(KeepsFunction) + "(?" + IntToStr(Param);
    for (int f : fields)
        keeps += ", " + QuoteIdent(FSchema.Fields[static_cast<size_t>(f)].Name);
    return keeps + ")";
}
