/*
 * Loads a whole table file into memory and serves it row by row through field objects. Opening
 * resolves the alias to a directory and picks the SQLite or the CSV reader by extension; both hand
 * back the same shape, names plus rows of optional strings. The table keeps those rows and one
 * current position, and a field holds just its index and asks its table for the value there.
 * Aliases sit in one shared map that is consulted on opening, so later alias changes don't touch
 * an open table.
 */
#include "DBTables.h"

#include "Csv.h"

#include "TypInfo.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Aliases the program registered, by upper-case name.
std::map<String, String>& Aliases() {
    // Built on first use, so an alias can be registered even while other globals are still being
    // initialised.
    static std::map<String, String> aliases;
    return aliases;
}

using TRow = std::vector<std::optional<String>>;

// Filled by both readers. Each row has as many entries as Names, in the same order, so a field's
// index also selects its value.
struct TContents {
    std::vector<String> Names;
    std::vector<TRow> Rows;
};

// A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
String QuoteIdentifier(const String& Name) {
    String quoted = "\"";
    for (char c : Name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Owns one read-only connection. Statements from Prepare must be destroyed before it, because
// sqlite3_close refuses while one is left; ReadSqlite ensures this by declaring the database
// first.
class TDatabase {
public:
    TDatabase(const fs::path& Path, const String& Display) : FDisplay(Display) {
        if (sqlite3_open_v2(Path.c_str(), &FDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("cannot open");
    }
    ~TDatabase() { sqlite3_close(FDb); }

    // sqlite3_errmsg describes the latest call on the connection, so call this right after the one
    // that failed.
    [[noreturn]] void Fail(const String& What) const {
        throw EDatabaseError("Table " + FDisplay + ": " + What + " (" + (FDb ? sqlite3_errmsg(FDb) : "") + ")");
    }

    using TStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
    TStatement Prepare(const String& Sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail("cannot be read");
        return TStatement(stmt, sqlite3_finalize);
    }
    // Hands each row of a prepared statement to Row.
    template <class Fn>
    void Rows(sqlite3_stmt* Stmt, Fn&& Row) {
        // The loop stops on anything but a row. Only SQLITE_DONE means the rows are complete;
        // another code raises.
        int rc;
        while ((rc = sqlite3_step(Stmt)) == SQLITE_ROW) Row(Stmt);
        if (rc != SQLITE_DONE) Fail("cannot be read");
    }

private:
    sqlite3* FDb = nullptr;
    String FDisplay;
};

TContents ReadSqlite(const fs::path& Path, const String& Display) {
    TDatabase db(Path, Display);
    std::vector<String> tables;
    // An underscore is a wildcard in LIKE, so it is escaped: sqlite_sequence is left out, but a
    // table called sqlitedata stays in.
    auto list = db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                           "ESCAPE '\\' ORDER BY name");
    db.Rows(list.get(),
            [&](sqlite3_stmt* s) { tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    // The file's one table; with several, the one named as the file.
    String table;
    if (tables.size() == 1) {
        table = tables[0];
    } else {
        // For Orders.db holding orders and items, the stem picks orders, whatever the case. A file
        // with no tables also ends in the error below.
        for (const String& t : tables)
            if (SameText(t, Path.stem().string())) table = t;
        if (table.empty())
            throw EDatabaseError("Table " + Display + ": the file holds " + IntToStr(static_cast<int64_t>(tables.size())) +
                                 " tables and none is named " + Path.stem().string());
    }
    TContents contents;
    // The table's name is data: it only ever appears as a quoted identifier.
    auto select = db.Prepare("SELECT * FROM " + QuoteIdentifier(table));
    // Known before the first step, so an empty table still gets its field names.
    int columns = sqlite3_column_count(select.get());
    for (int i = 0; i < columns; ++i) contents.Names.emplace_back(sqlite3_column_name(select.get(), i));
    db.Rows(select.get(), [&](sqlite3_stmt* s) {
        TRow row;
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(s, i) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
            } else {
                // The text is fetched before its byte count, since fetching may convert a number
                // to text and change the count. Using the count keeps embedded zero bytes.
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row.emplace_back(String(text, static_cast<size_t>(sqlite3_column_bytes(s, i))));
            }
        }
        contents.Rows.push_back(std::move(row));
    });
    return contents;
}

// The first row names the fields; every other row has as many.
TContents ReadCsv(const fs::path& Path, const String& Display) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw EDatabaseError("Table " + Display + ": cannot open");
    std::vector<std::pair<int, std::vector<String>>> records; // line where each starts
    try {
        TCsvReader csv(in);
        std::vector<String> fields;
        int line = 0;
        while (csv.ReadRow(fields, line)) records.emplace_back(line, fields);
    } catch (const ECsvError& e) {
        throw EDatabaseError("Table " + Display + ", line " + IntToStr(e.Line()) + ": " + e.Message());
    }
    if (records.empty()) throw EDatabaseError("Table " + Display + ": no header row");

    TContents contents;
    // Header names are trimmed; the values below keep their spaces.
    for (const String& name : records[0].second) contents.Names.push_back(Trim(name));
    for (size_t r = 1; r < records.size(); ++r) {
        const auto& [at, values] = records[r];
        if (values.size() != contents.Names.size())
            throw EDatabaseError("Table " + Display + ", line " + IntToStr(at) + ": " +
                                 IntToStr(static_cast<int64_t>(values.size())) + " fields where the header has " +
                                 IntToStr(static_cast<int64_t>(contents.Names.size())));
        // Each value is stored as present, so an empty CSV field is an empty string, not NULL.
        contents.Rows.emplace_back(values.begin(), values.end());
    }
    return contents;
}

// Initialising this constant is what registers the class. The false given for Active is its
// default.
const bool registered = RegisterClass<TTable, TComponent>()
                            .Property("DatabaseName", &TTable::DatabaseName, &TTable::SetDatabaseName)
                            .Property("TableName", &TTable::TableName, &TTable::SetTableName)
                            .Property("Active", &TTable::Active, &TTable::SetActive, false);

} // namespace

void RegisterAlias(const String& Name, const String& Directory) { Aliases()[UpperCase(Name)] = Directory; }

void UnregisterAlias(const String& Name) { Aliases().erase(UpperCase(Name)); }

String AliasDirectory(const String& Name) {
    auto it = Aliases().find(UpperCase(Name));
    if (it == Aliases().end()) throw EDatabaseError("Unknown database alias '" + Name + "'");
    return it->second;
}

// ---------------------------------------------------------------------------------------------

String TField::AsString() const { return FTable->Value(FIndex).value_or(String()); }

// NULL and the empty string both give 0; IsNull tells NULL apart.
int64_t TField::AsInteger() const {
    String s = AsString();
    int64_t v = 0;
    if (s.empty()) return 0;
    if (!TryStrToInt(s, v)) throw EDatabaseError("'" + s + "' in field " + FName + " is not an integer");
    return v;
}

bool TField::IsNull() const { return !FTable->Value(FIndex).has_value(); }

TTable::TTable(TComponent* AOwner) : TComponent(AOwner) {}
TTable::~TTable() = default;

void TTable::CheckInactive() const {
    if (FActive) throw EDatabaseError(Name() + ": Cannot perform this operation on an open dataset");
}

void TTable::CheckActive() const {
    if (!FActive) throw EDatabaseError(Name() + ": Cannot perform this operation on a closed dataset");
}

// The alias isn't looked up here, so an unknown one raises on opening.
void TTable::SetDatabaseName(const String& Value) {
    CheckInactive();
    FDatabaseName = Value;
}

void TTable::SetTableName(const String& Value) {
    CheckInactive();
    FTableName = Value;
}

void TTable::SetActive(bool Value) {
    // While loading, the wish is just noted: the names may follow Active in the description.
    if (ComponentState().Contains(csLoading)) {
        FStreamedActive = Value;
        return;
    }
    if (Value == FActive) return;
    if (Value) {
        DoOpen();
    } else {
        FActive = false;
        // Frees the field objects, so TField pointers obtained earlier must not be used after
        // closing.
        FFields.clear();
        FRows.clear();
        FRecNo = 0;
        FEof = true;
    }
}

void TTable::Loaded() {
    // Goes first: while csLoading is set, SetActive would merely note the wish again.
    TComponent::Loaded();
    if (FStreamedActive) SetActive(true);
}

void TTable::DoOpen() {
    String display = "'" + FTableName + "'" + (FDatabaseName.empty() ? String() : " in '" + FDatabaseName + "'");
    if (FTableName.empty()) throw EDatabaseError(Name() + ": no table name given");
    // The table is a file in the alias's directory, never a path elsewhere.
    if (FTableName.find_first_of("/\\") != String::npos || FTableName == "." || FTableName == "..")
        throw EDatabaseError("Table " + display + ": a table name names a file in the database's directory");
    fs::path path = fs::path(AliasDirectory(FDatabaseName)) / FTableName;
    if (!fs::is_regular_file(path)) throw EDatabaseError("Table " + display + " does not exist (" + path.string() + ")");
    String ext = UpperCase(path.extension().string());
    TContents contents;
    if (ext == ".DB")
        contents = ReadSqlite(path, display);
    else if (ext == ".CSV")
        contents = ReadCsv(path, display);
    else
        throw EDatabaseError("Table " + display + ": only .db (SQLite) and .csv tables can be read");
    // The table is unchanged up to here, so a failed read leaves it closed with its old state.
    FFields.clear();
    for (size_t i = 0; i < contents.Names.size(); ++i)
        FFields.push_back(std::unique_ptr<TField>(new TField(this, contents.Names[i], static_cast<int>(i))));
    FRows = std::move(contents.Rows);
    // Must precede First, which raises on a closed table.
    FActive = true;
    First();
}

void TTable::First() {
    CheckActive();
    FRecNo = 0;
    FEof = FRows.empty();
}

// With three rows the position goes 0, 1, 2; the next call leaves it at 2 and sets Eof, so the
// last row stays readable.
void TTable::Next() {
    CheckActive();
    if (FRecNo + 1 < FRows.size())
        ++FRecNo;
    else
        FEof = true;
}

int TTable::RecordCount() const {
    CheckActive();
    return static_cast<int>(FRows.size());
}

TField* TTable::Fields(int Index) const {
    CheckActive();
    if (Index < 0 || Index >= FieldCount()) throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    return FFields[static_cast<size_t>(Index)].get();
}

// Works on a closed table too, finding nothing. Of two fields with the same name, the first wins.
TField* TTable::FindField(const String& Name) const {
    for (const auto& f : FFields)
        if (SameText(f->FieldName(), Name)) return f.get();
    return nullptr;
}

TField* TTable::FieldByName(const String& Name) const {
    CheckActive();
    if (TField* f = FindField(Name)) return f;
    throw EDatabaseError(this->Name() + ": Field '" + Name + "' not found in table '" + FTableName + "'");
}

// Returns a reference into the rows, valid until the table closes. An empty table has no current
// row, so its fields read as NULL.
const std::optional<String>& TTable::Value(int Field) const {
    CheckActive();
    static const std::optional<String> none;
    if (FRows.empty()) return none;
    return FRows[FRecNo][static_cast<size_t>(Field)];
}
