// The server storage's statement text: the statements prepared on connecting, a write's
// RETURNING list, the update of just the fields that changed, the mark read with the view:
// TPgStatements.
#include "PgStatements.h"

#include "PgNames.h"

using namespace PgNames;

using TStep = TPgConnection::TStep;

TPgStatements::TPgStatements(const TSchema& Schema, const TSchema& Columns, const TStatementText& Text,
                             const TPgTableFacts& Table)
    : FSchema(Schema), FColumns(Columns), FText(Text), FTable(Table) {}

std::vector<TStep> TPgStatements::Preparations(bool Writable) const {
    const TStatementText& text = FText;
    const String& t = text.Table();
    const String& key = text.Key();
    int n = static_cast<int>(FSchema.Fields.size());
    // Every statement is prepared, and the notices asked for, in one round trip.
    std::vector<TStep> steps{
        TStep::Prepared("load", text.Load(), 1),
        TStep::Prepared("stamp", text.Stamp(), 1),
        // The records before a key and those from it on, in key order, for the page around it.
        TStep::Prepared("around_key", text.Around(TRecordRead::EachWay), 1),
        TStep::Prepared("around_row", text.AroundRow(TRecordRead::EachWay), 1),
        TStep::Prepared("load_rows",
                        "SELECT _rowid, " + text.Fields() + "_version FROM " + t +
                            " WHERE _rowid = ANY($1::bigint[])",
                        1),
        TStep::Prepared(
            "keys_of", "SELECT _rowid, _version, " + key + " FROM " + t + " WHERE _rowid = ANY($1::bigint[])",
            1),
        // Column 0 tells the records at or above the key (0) from the last one asked for (1).
        TStep::Prepared("load_from_key",
                        "(SELECT 0, _rowid, " + text.Fields() + "_version FROM " + t +
                            " WHERE _rowid = ANY($1::bigint[]) AND " + key + " >= $2 ORDER BY " + key +
                            " LIMIT $3) UNION ALL (SELECT 1, _rowid, " + text.Fields() + "_version FROM " +
                            t + " WHERE _rowid = $4)",
                        4),
        TStep::Prepared("look_up_key", LookUpKey(String()), 2),
        TStep::Query("LISTEN " + QuoteIdent(Channel(FSchema))),
    };
    if (!Writable) return steps;
    // Values take the parameters 1..n, then the row to compare with. On a table whose stamp
    // trigger hands out row ids and versions the insert names only the fields (a desktop's role
    // may write no other column).
    String fields = text.Fields(), marks = text.Marks(1);
    if (FTable.Stamped) {
        fields.resize(fields.size() - 2);
        marks.resize(marks.size() - 2);
    } else {
        fields += "_rowid, _version";
        marks +=
            "nextval('" + Named(FSchema, "__ids") + "'), nextval('" + Named(FSchema, "__versions") + "')";
    }
    steps.push_back(TStep::Prepared(
        "insert", "INSERT INTO " + t + " (" + fields + ") VALUES (" + marks + ")" + Returning(n + 1), n + 1));
    steps.push_back(TStep::Prepared("delete", text.Delete(), 3));
    return steps;
}

// A write answers with its row id, with the version of the row given as parameter Last and
// whether its key comes after that row's (one lookup by row id, whatever the plan), with its
// version, the values as stored where they may differ from those sent (see StoresAsSent), and
// with the row id and version of the record before it in key order (one step back in the key's
// index), by which the program places it in its view without a search. Each lookup brings its
// two numbers as one array ("{version,1}" when the key comes after Last's), so that the server
// looks each row up once.
String TPgStatements::Returning(int Last) const {
    const String& t = FText.Table();
    const String& key = FText.Key();
    return " RETURNING _rowid, (SELECT ARRAY[p._version, (p." + key + " < " + t + "." + key +
           ")::int] FROM " + t + " p WHERE p._rowid = " + FText.Param(Last) + "), " +
           (FTable.StoredAsSent ? String() : FText.Fields()) +
           "_version, (SELECT ARRAY[p._rowid, p._version] FROM " + t + " p WHERE p." + key + " < " + t + "." +
           key + " AND p._rowid <> " + t + "._rowid ORDER BY p." + key + " DESC LIMIT 1)";
}

// Writing only what changed lets a role without the right to change a field edit the others.
String TPgStatements::Update(const std::vector<size_t>& Changed) const {
    String sets;
    int param = 1;
    for (size_t i : Changed)
        sets += QuoteIdent(FColumns.Fields[i].Name) + " = " + FText.Param(param++) + ", ";
    if (FTable.Stamped)
        sets.resize(sets.size() - 2);
    else
        sets += "_version = nextval('" + Named(FSchema, "__versions") + "')";
    const int k = static_cast<int>(Changed.size());
    return "UPDATE " + FText.Table() + " SET " + sets + FText.StampCondition(k + 1) + Returning(k + 4);
}

// With the oid of the table that has the name now (see TPgTable::AnotherTable).
String TPgStatements::Mark() const {
    return "SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END, coalesce(to_regclass(" +
           QuoteLiteral(QuoteIdent(FSchema.TableName)) + ")::oid, 0) FROM " + Named(FSchema, "__versions");
}

String TPgStatements::LookUpKey(const String& Condition) const {
    const String& key = FText.Key();
    const String rows = "SELECT _rowid, " + FText.Fields() + "_version FROM " + FText.Table() + " WHERE ";
    const String kept = Condition.empty() ? String() : " AND (" + Condition + ")";
    return "(SELECT 0, * FROM (" + rows + key + " >= $1" + kept + " ORDER BY " + key +
           " LIMIT 1) f) UNION ALL (SELECT 1, * FROM (" + rows + key + " < $1" + kept + " ORDER BY " + key +
           " DESC LIMIT 1) b) UNION ALL (SELECT 2, * FROM (" + rows + "_rowid = $2) l)";
}

String TPgStatements::Run(TRecordRead::TKind Kind, int64_t Limit) const {
    using K = TRecordRead::TKind;
    const String limit = IntToStr(Limit);
    switch (Kind) {
    case K::FromRow:
        return FText.RunFrom(limit);
    case K::AfterKey:
    case K::BeforeKey:
        return FText.RunBeyond(Kind == K::BeforeKey, limit);
    case K::RowRun:
        return "SELECT _rowid, " + FText.Fields() + "_version FROM " + FText.Table() +
               " WHERE _rowid >= $1 AND _rowid <= $2 ORDER BY _rowid LIMIT " + limit;
    default:
        break;
    }
    throw EEngineError("no run of records of this kind");
}

namespace {
String Kept(const String& Condition) {
    return Condition.empty() ? String() : " AND (" + Condition + ")";
}
} // namespace

String TPgStatements::Around(const String& Condition) const {
    if (Condition.empty()) return FText.Around(TRecordRead::EachWay);
    const String& key = FText.Key();
    const String rows = "SELECT _rowid, " + FText.Fields() + "_version FROM " + FText.Table() + " WHERE ";
    return "(" + rows + key + " < $1" + Kept(Condition) + " ORDER BY " + key + " DESC LIMIT " +
           IntToStr(TRecordRead::EachWay) + ") UNION ALL (" + rows + key + " >= $1" + Kept(Condition) +
           " ORDER BY " + key + " LIMIT " + IntToStr(TRecordRead::EachWay + 1) + ")";
}

String TPgStatements::Last(const String& Condition) const {
    return "SELECT _rowid, " + FText.Fields() + "_version FROM " + FText.Table() +
           (Condition.empty() ? String() : " WHERE " + Condition) + " ORDER BY " + FText.Key() +
           " DESC LIMIT " + IntToStr(TRecordRead::EachWay + 1);
}
