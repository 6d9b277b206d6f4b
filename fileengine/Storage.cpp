/*
 * Gives the storages their common ground: a text description of a table's schema and its
 * comparison, default reads built on the virtual methods, SQL text, and scope guards for reads and
 * transactions. A slice starts in ReadRowIdsAfter, which scans one batch and passes each record to
 * TakeIntoSlice; ReadSliceOn then decides whether the view has ended or more batches are needed.
 * CountAfter repeats such slices, each starting from the last key passed. The statement builders
 * only assemble text from shared pieces such as Run and KeyOf; running it and binding its
 * parameters is left to the storage.
 */
#include "Storage.h"

#include <algorithm>
#include <utility>

// What a schema makes a table for, one line per setting; the storage file's name is not part of
// it, so a file may be moved or renamed.
String SchemaDescription(const TSchema& S) {
    // DescriptionMismatch compares this text line by line, so a change to its wording, spacing or
    // order makes a description kept from before differ from a new one.
    String r = "table " + S.TableName + "\n";
    for (const auto& f : S.Fields)
        r += "field " + f.Name + " " + FieldTypeName(f.Type) + " " + IntToStr(f.Size) +
             (f.Key ? " key" : "") + "\n";
    return r;
}

static std::vector<String> Lines(const String& Text) {
    std::vector<String> r;
    size_t from = 0;
    for (size_t nl; (nl = Text.find('\n', from)) != String::npos; from = nl + 1)
        r.push_back(Text.substr(from, nl - from));
    // Keeps a last line that has no newline; "a\nb" and "a\nb\n" both give two lines, with no
    // empty one at the end.
    if (from < Text.size()) r.push_back(Text.substr(from));
    return r;
}

// The first setting in which the table and the schema differ; empty when they agree.
String DescriptionMismatch(const String& Made, const String& Wanted) {
    auto made = Lines(Made), wanted = Lines(Wanted);
    auto show = [](const std::vector<String>& V, size_t I) {
        return I < V.size() ? QuoteInput(V[I]) : String("nothing");
    };
    // Runs to the longer of the two, so an added or dropped line is found as well. The bounds are
    // tested before the elements are compared, and show prints "nothing" for the side that has run
    // out.
    for (size_t i = 0; i < std::max(made.size(), wanted.size()); ++i)
        if (i >= made.size() || i >= wanted.size() || made[i] != wanted[i])
            return "it was made for " + show(made, i) + " where the schema has " + show(wanted, i);
    return String();
}

// Compares by position, name and type together, so the same columns in another order count as a
// mismatch. The message counts from 1: a difference at index 2 is reported as column 3.
String ColumnMismatch(const TColumns& Have, const TColumns& Want) {
    auto show = [](const TColumns& V, size_t I) {
        return I < V.size() ? QuoteInput(V[I].first) + " " + ShowInput(V[I].second) : String("nothing");
    };
    for (size_t i = 0; i < std::max(Have.size(), Want.size()); ++i)
        if (i >= Have.size() || i >= Want.size() || Have[i] != Want[i])
            return "column " + IntToStr(static_cast<int64_t>(i + 1)) + " is " + show(Have, i) +
                   " where the schema has " + show(Want, i);
    return String();
}

String QuoteIdent(const String& Name) {
    return "\"" + Name + "\"";
}

// ---------------------------------------------------------------------------------------------
// The records

TRowStamp TStorage::StampOf(const TStoredRecord& Record) const {
    // A record without values gives an empty key instead of an index past the end.
    return {Record.RowId, Record.Version,
            Record.Values.empty() ? String() : Record.Values[static_cast<size_t>(FSchema.KeyIndex)]};
}

// The field's type decides how keys compare: 9 comes before 10 as integers, but "10" before "9" as
// text. Keys are comparable only when both were made for the same schema, since operator< looks at
// IsInt of the left one alone.
TKey TStorage::KeyFromValue(const String& Value) const {
    TKey k;
    k.IsInt = FSchema.Key().Type == TFieldType::Integer;
    if (k.IsInt)
        ParseWholeNumber(Value, k.Int);
    else
        k.Text = Value;
    return k;
}

void TStorage::KeysOf(const std::vector<int64_t>& RowIds, std::vector<std::optional<TRowKey>>& Out) {
    Out.clear();
    for (int64_t id : RowIds)
        Out.push_back(KeyOf(id));
}

// The default way: two passes over the rows, first for the keys, then for the records. Rows gone
// by the second pass are skipped, and the sort makes the order of RowIds irrelevant to the result.
void TStorage::LoadFromKey(const std::vector<int64_t>& RowIds, const String& Key, size_t Limit, int64_t Last,
                           std::vector<std::optional<TRowKey>>& Keys, std::vector<TStoredRecord>& Out) {
    KeysOf(RowIds, Keys);
    const size_t k = static_cast<size_t>(FSchema.KeyIndex);
    const TKey from = KeyFromValue(Key);
    std::vector<std::pair<TKey, TStoredRecord>> found;
    TStoredRecord record;
    for (int64_t id : RowIds) {
        if (!Load(id, record)) continue;
        TKey key = KeyFromValue(record.Values[k]);
        // The key was copied out of the record before this move; the emptied record is filled
        // again by the next Load.
        if (!(key < from)) found.emplace_back(std::move(key), std::move(record));
    }
    std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    // Cut only after sorting, so the records kept are those nearest to Key; the min keeps resize
    // from adding blank ones.
    found.resize(std::min(found.size(), Limit));
    Out.clear();
    for (auto& f : found)
        Out.push_back(std::move(f.second));
    if (Last == 0) return;
    // Last comes on top of Limit and is not checked against those already found, so with Limit 10
    // Out may hold 11 records, one of them twice.
    Out.emplace_back();
    Load(Last, Out.back());
}

String TStorage::DuplicateKeyMessage(const std::vector<String>& Values) const {
    return "field \"" + FSchema.Key().Name + "\": the key " + ShowInput(Values[FSchema.KeyIndex]) +
           " is already used by another record";
}

void TStorage::Missing(int64_t RowId, TStoredRecord& Out) const {
    Out.RowId = RowId;
    Out.Values.resize(FSchema.Fields.size());
    // Clears the texts one by one so that they keep their room. Values ends with one empty text
    // per field, so indexing it by field stays valid for a missing row.
    for (auto& v : Out.Values)
        v.clear();
    Out.Version = 0;
}

int64_t TStorage::FindKey(const String& Key) {
    const int key = FSchema.KeyIndex;
    int64_t found = 0;
    // Only the key field is asked for, so it is Values[0]. Texts are compared exactly, and the
    // scan runs on after a match, as the callback has no way to stop it.
    Scan({key}, [&](int64_t RowId, const std::vector<std::string_view>& Values) {
        if (Values[0] == Key) found = RowId;
    });
    return found;
}

// ---------------------------------------------------------------------------------------------
// Slices of the view

void TStorage::TakeIntoSlice(TIdSlice& Out, const TFilterProgram* Filter, int64_t RowId, int64_t Version,
                             std::string_view Key, const std::vector<std::string_view>& Values) {
    // Noted before the filter is asked, so that a rejected record still moves the position on;
    // otherwise the next batch would read the same records again.
    Out.LastKey.assign(Key);
    Out.Passed = true;
    if (Filter && !Filter->Matches(Values)) return;
    Out.Ids.push_back(RowId);
    Out.Versions.push_back(Version);
}

// Seen counts the records the last scan passed, not those kept. Fewer than Limit means the table
// ended. A table of exactly 100 records read with Limit 100 leaves Ends false, and the next slice,
// which finds nothing, sets it.
void TStorage::ReadSliceOn(const TFilterProgram* Filter, size_t Limit, size_t Seen, TIdSlice& Out) {
    // A filter that keeps few records would otherwise read the table through for one slice.
    constexpr int MostBatches = 16;
    static const std::vector<int> noFields;
    const std::vector<int>& fields = Filter ? Filter->Fields() : noFields;
    for (int batch = 1;; ++batch) {
        if (Seen < Limit) {
            Out.Ends = true;
            return;
        }
        // The caller's scan counts as batch 1, so at most 15 more follow. With Limit 100 and a
        // filter that keeps nothing, the read stops after 1600 records with no ids and Ends false;
        // LastKey tells where to go on, so an empty slice alone does not mean the end.
        if (!Filter || !Out.Ids.empty() || batch >= MostBatches) return;
        // A copy, because TakeIntoSlice overwrites Out.LastKey while the scan is running.
        const String after = Out.LastKey;
        Seen = 0;
        ScanAfter(&after, fields, Limit,
                  [&](int64_t RowId, int64_t Version, std::string_view Key,
                      const std::vector<std::string_view>& Values) {
                      ++Seen;
                      TakeIntoSlice(Out, Filter, RowId, Version, Key, Values);
                  });
    }
}

void TStorage::ReadRowIdsAfter(const String* After, const TFilterProgram* Filter, size_t Limit,
                               TIdSlice& Out) {
    // After must not point to Out.LastKey, which is emptied here; CountAfter keeps a copy of its
    // own for this reason.
    Out.Clear();
    static const std::vector<int> noFields;
    size_t seen = 0;
    ScanAfter(After, Filter ? Filter->Fields() : noFields, Limit,
              [&](int64_t RowId, int64_t Version, std::string_view Key,
                  const std::vector<std::string_view>& Values) {
                  ++seen;
                  TakeIntoSlice(Out, Filter, RowId, Version, Key, Values);
              });
    ReadSliceOn(Filter, Limit, seen, Out);
}

size_t TStorage::CountAfter(const String* After, const TFilterProgram* Filter) {
    constexpr size_t batch = 65536;
    size_t count = 0;
    TIdSlice slice;
    String after = After ? *After : String();
    for (bool from = After != nullptr;;) {
        ReadRowIdsAfter(from ? &after : nullptr, Filter, batch, slice);
        count += slice.Ids.size();
        // Tests Ends rather than an empty slice, since a filter may reject a whole slice with
        // records still to come. With nothing passed there is no key to go on from, and the loop
        // would start over.
        if (slice.Ends || !slice.Passed) return count;
        after = slice.LastKey;
        from = true;
    }
}

int64_t TStorage::Insert(const std::vector<String>& Values) {
    TWritten ignored;
    // Tells the storage that nobody reads the answer, so it may skip the work of filling it.
    ignored.Asked = false;
    return Insert(Values, ignored);
}

TRowState TStorage::Update(const TRowStamp& Stamp, const std::vector<String>& Values) {
    TWritten ignored;
    ignored.Asked = false;
    return Update(Stamp, Values, ignored);
}

TStoredRecord& TRecordList::Add() {
    // Clear only resets the count, so the record handed out may still hold an earlier read's
    // values, and the caller must set all of it. Growing the vector can move the records, so a
    // reference from an earlier Add may not outlive the next one.
    if (FCount == FRecords.size()) FRecords.emplace_back();
    return FRecords[FCount++];
}

// ---------------------------------------------------------------------------------------------
// Statement text

TStatementText::TStatementText(const TSchema& Schema, String RowId, char Mark)
    : FSchema(Schema), FRowId(std::move(RowId)), FTable(QuoteIdent(Schema.TableName)),
      FKey(QuoteIdent(Schema.Key().Name)), FMark(Mark) {
    // Each name, the last too, is followed by a comma, so a statement must put another column
    // after this list, as Run and Load do with _version. The schema is held by reference and must
    // outlive this object.
    for (const auto& f : Schema.Fields)
        FFields += QuoteIdent(f.Name) + ", ";
}

String TStatementText::Marks(int First) const {
    String r;
    for (size_t i = 0; i < FSchema.Fields.size(); ++i)
        r += Param(First + static_cast<int>(i)) + ", ";
    return r;
}

String TStatementText::Sets(int First) const {
    String r;
    for (size_t i = 0; i < FSchema.Fields.size(); ++i)
        r += QuoteIdent(FSchema.Fields[i].Name) + " = " + Param(First + static_cast<int>(i)) + ", ";
    return r;
}

// Row id, version and key must all match, so a statement with this condition touches no row once
// the record was changed or replaced. It takes three parameters in a row: First 4 uses 4, 5 and 6.
String TStatementText::StampCondition(int First) const {
    return " WHERE " + FRowId + " = " + Param(First) + " AND _version = " + Param(First + 1) + " AND " +
           FKey + " = " + Param(First + 2);
}

String TStatementText::Load() const {
    return "SELECT " + FFields + "_version FROM " + FTable + " WHERE " + FRowId + " = " + Param(1);
}

String TStatementText::Stamp() const {
    return "SELECT _version, " + FKey + " FROM " + FTable + " WHERE " + FRowId + " = " + Param(1);
}

String TStatementText::KeyOf() const {
    return "SELECT " + FKey + " FROM " + FTable + " WHERE " + FRowId + " = " + Param(1);
}

// Ends right after the key's name; the caller must add a comparison to make it a statement.
String TStatementText::Run() const {
    return "SELECT " + FRowId + ", " + FFields + "_version FROM " + FTable + " WHERE " + FKey;
}

// The subquery finds the row's key. When the row is gone it yields NULL, the comparison holds for
// no record, and the result is empty.
String TStatementText::RunFrom(const String& Limit) const {
    return Run() + " >= (" + KeyOf() + ") ORDER BY " + FKey + " LIMIT " + Limit;
}

// Backward sorts descending so that LIMIT keeps the records nearest to the key, not the first ones
// of the table; they arrive nearest first.
String TStatementText::RunBeyond(bool Backward, const String& Limit) const {
    return Run() + (Backward ? " < " : " > ") + Param(1) + " ORDER BY " + FKey + (Backward ? " DESC" : "") +
           " LIMIT " + Limit;
}

String TStatementText::FirstFrom(const String& Condition) const {
    return Run() + " >= " + Param(1) + (Condition.empty() ? String() : " AND " + Condition) + " ORDER BY " +
           FKey + " LIMIT 1";
}

String TStatementText::Around(int64_t Rows) const {
    // Each half has its own parentheses because each has its own ORDER BY and LIMIT. One takes
    // keys below the parameter and the other the rest, so UNION ALL repeats no record; Rows 10
    // gives at most 21. The whole has no ORDER BY, so callers must not rely on its order.
    String sql = "(";
    sql += RunBeyond(true, IntToStr(Rows));
    sql += ") UNION ALL (" + Run() + " >= " + Param(1) + " ORDER BY " + FKey + " LIMIT " +
           IntToStr(Rows + 1) + ")";
    return sql;
}

String TStatementText::AroundRow(int64_t Rows) const {
    String sql = "(";
    sql += Run() + " < (" + KeyOf() + ") ORDER BY " + FKey + " DESC LIMIT " + IntToStr(Rows);
    sql += ") UNION ALL (" + RunFrom(IntToStr(Rows + 1)) + ")";
    return sql;
}

String TStatementText::First(int64_t Rows) const {
    return "SELECT " + FRowId + ", " + FFields + "_version FROM " + FTable + " ORDER BY " + FKey + " LIMIT " +
           IntToStr(Rows);
}

String TStatementText::Scan(const std::vector<int>& Fields, const String& Condition) const {
    String sql = "SELECT " + FRowId;
    for (int f : Fields)
        sql += ", " + QuoteIdent(FSchema.Fields[static_cast<size_t>(f)].Name);
    sql += " FROM " + FTable;
    if (!Condition.empty()) sql += " WHERE " + Condition;
    return sql + " ORDER BY " + FKey;
}

String TStatementText::Slice(const std::vector<int>& Fields, bool After, const String& Limit, bool Versions,
                             const String& Condition) const {
    // Shifts the columns that follow: counted from 0, the asked fields start at 3 with Versions
    // and at 1 without, and the reader of the result must use the same offset.
    String sql = "SELECT " + FRowId + (Versions ? ", _version, " + FKey : String());
    for (int f : Fields)
        sql += ", " + QuoteIdent(FSchema.Fields[static_cast<size_t>(f)].Name);
    sql += " FROM " + FTable;
    if (After) sql += " WHERE " + FKey + " > " + Param(1);
    // Joined with AND when a key comparison precedes it, so a condition with an OR at its top
    // level has to bring its own parentheses.
    if (!Condition.empty()) sql += (After ? " AND " : " WHERE ") + Condition;
    return sql + " ORDER BY " + FKey + " LIMIT " + Limit;
}

String TStatementText::CountAfter(bool After) const {
    return "SELECT count(*) FROM " + FTable + (After ? " WHERE " + FKey + " > " + Param(1) : String());
}

String TStatementText::Delete() const {
    return "DELETE FROM " + FTable + StampCondition(1);
}

// ---------------------------------------------------------------------------------------------
// Transactions

TReads::TReads(TStorage& S) : FStorage(S) {
    FStorage.BeginReads();
}

TReads::~TReads() {
    FStorage.EndReads();
}

TTransaction::TTransaction(TStorage& S) : FStorage(S) {
    // If Begin throws, the object was never made and its destructor does not run, so no rollback
    // is sent for a transaction that did not start.
    FStorage.Begin();
}

TTransaction::~TTransaction() {
    if (!FOpen) return;
    // An exception leaving a destructor would end the program, so a failed rollback is swallowed.
    try {
        FStorage.Rollback();
    } catch (...) {
        // the failure that brought us here is the one to report
    }
}

void TTransaction::Commit() {
    FStorage.Commit();
    // Reached only when the commit returned; if it throws, FOpen stays true and the destructor
    // rolls back.
    FOpen = false;
}
