/*
 * Opens table components on real SQLite and CSV files, written into a temporary directory, and
 * checks the rows, field lookups and errors that come back. A test writes its file, points a table
 * at the alias and the file name, opens it and walks it with the row helper, which leaves the
 * table at its end. The failure cases share one body that compares only how each message begins.
 * The last test opens its table through a component description instead of setters.
 */
#include "DBTables.h"
#include "Streaming.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// A directory of sample tables, registered as the alias DBDEMOS.
class Table : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zarn-db-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        RegisterAlias("DBDEMOS", Dir.string());
    }
    // The alias lives outside the fixture object, so it has to be removed here or it would outlast
    // the directory it names.
    void TearDown() override {
        UnregisterAlias("DBDEMOS");
        fs::remove_all(Dir);
    }
    void Sql(const String& File, const String& Statements) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((Dir / File).c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, Statements.c_str(), nullptr, nullptr, &error);
        // The message stays null on success, hence the check before streaming it. A failed EXPECT
        // goes on, so the message is still freed and the database closed.
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // table opens it. Binary mode keeps line ends as given.
    void Write(const String& File, const String& Text) { std::ofstream(Dir / File, std::ios::binary) << Text; }

    // Every row, fields joined with '|', as the copy loop of "Add Datas" walks them.
    static std::vector<String> Rows(TTable& T, const std::vector<String>& Fields) {
        std::vector<String> rows;
        while (!T.Eof()) {
            String row;
            // A null field adds nothing after its bar, so customer 1221 with a NULL Addr2 ends in
            // "8.5|".
            for (const String& f : Fields) row += (row.empty() ? "" : "|") + T.FieldByName(f)->AsString();
            rows.push_back(row);
            // The walk starts at the current record and never rewinds, so a second call without
            // First() returns no rows.
            T.Next();
        }
        return rows;
    }

    fs::path Dir;
    TTable T{nullptr};
};

TEST_F(Table, ReadsTheOneTableOfASqliteFile) {
    Sql("customer.db", "CREATE TABLE customer (CustNo INTEGER, Company TEXT, TaxRate REAL, Addr2 TEXT);"
                       "INSERT INTO customer VALUES (1221, '嘉義 Kauai Dive Shoppe', 8.5, NULL);"
                       "INSERT INTO customer VALUES (1231, 'Unisco', 0, 'PO Box Z-547');");
    // The alias was registered in capitals; finding it in small letters shows that case does not
    // matter, as with "custno" below.
    T.SetDatabaseName("dbdemos");
    T.SetTableName("customer.db");
    T.SetActive(true);
    ASSERT_EQ(T.FieldCount(), 4);
    EXPECT_EQ(T.Fields(1)->FieldName(), "Company");
    EXPECT_EQ(T.RecordCount(), 2);
    EXPECT_TRUE(T.FieldByName("Addr2")->IsNull());
    EXPECT_EQ(T.FieldByName("custno")->AsInteger(), 1221);
    EXPECT_EQ(Rows(T, {"CustNo", "Company", "TaxRate", "Addr2"}),
              (std::vector<String>{"1221|嘉義 Kauai Dive Shoppe|8.5|", "1231|Unisco|0.0|PO Box Z-547"}));
    EXPECT_TRUE(T.Eof());
    T.Next();
    EXPECT_TRUE(T.Eof());
    EXPECT_EQ(T.FieldByName("CustNo")->AsString(), "1231") << "after the end the last row stays current";
    T.First();
    EXPECT_EQ(T.FieldByName("CustNo")->AsString(), "1221");
    T.Close();
    EXPECT_FALSE(T.Active());
    EXPECT_EQ(T.FieldCount(), 0);
}

TEST_F(Table, ATableNameIsDataNeverSql) {
    // Two tables, so the file name has to decide: "odd" matches the stem of odd.db and wins over
    // the table created first.
    Sql("odd.db", "CREATE TABLE \"a\"\"b; DROP TABLE x\" (Name TEXT); INSERT INTO \"a\"\"b; DROP TABLE x\" VALUES ('ok');"
                  "CREATE TABLE odd (Name TEXT); INSERT INTO odd VALUES ('chosen by the file name');");
    T.SetDatabaseName("DBDEMOS");
    T.SetTableName("odd.db");
    T.Open();
    EXPECT_EQ(Rows(T, {"Name"}), (std::vector<String>{"chosen by the file name"}));
    T.Close();
    // Here the only table does not match the file's name and is read all the same. Its name holds
    // a quote and a semicolon, so it must be quoted, with the inner quote doubled, to reach SQLite
    // as one identifier.
    Sql("quoted.db", "CREATE TABLE \"a\"\"b; DROP TABLE x\" (Name TEXT); INSERT INTO \"a\"\"b; DROP TABLE x\" VALUES ('ok');");
    T.SetTableName("quoted.db");
    T.Open();
    EXPECT_EQ(Rows(T, {"Name"}), (std::vector<String>{"ok"}));
}

TEST_F(Table, ReadsACsvFileWithAHeaderRow) {
    // The literal is split after the byte order mark because the C of CustNo is a hex digit and
    // would be taken into the \xBF escape. If the mark were kept as data, the first field would
    // not be found as CustNo.
    Write("customer.csv", "\xEF\xBB\xBF" "CustNo,Company,Addr1\r\n"
                          "1221,\"Kauai, Dive \"\"Shoppe\"\"\",\"4-976 Sugarloaf Hwy\nSuite 103\"\r\n"
                          "1231,客戶公司,\r\n");
    T.SetDatabaseName("DBDEMOS");
    T.SetTableName("customer.csv");
    T.Open();
    EXPECT_EQ(T.FieldCount(), 3);
    EXPECT_EQ(Rows(T, {"CustNo", "Company", "Addr1"}),
              (std::vector<String>{"1221|Kauai, Dive \"Shoppe\"|4-976 Sugarloaf Hwy\nSuite 103", "1231|客戶公司|"}));
}

TEST_F(Table, AnEmptyTableIsAtItsEndAtOnce) {
    Sql("empty.db", "CREATE TABLE empty (CustNo INTEGER, Company TEXT);");
    Write("empty.csv", "CustNo,Company\n");
    for (const char* name : {"empty.db", "empty.csv"}) {
        TTable t(nullptr);
        t.SetDatabaseName("DBDEMOS");
        t.SetTableName(name);
        t.Open();
        EXPECT_TRUE(t.Eof()) << name;
        EXPECT_EQ(t.FieldCount(), 2) << name;
        // With no current row, a field still answers with empty text instead of throwing.
        EXPECT_EQ(t.FieldByName("Company")->AsString(), "") << name;
    }
}

// Message is only the beginning of the expected text. Name becomes part of the test's name, so it
// may hold only letters, digits and underscores.
struct TFailureCase {
    const char* Name;
    const char* Database;
    const char* TableFile;
    const char* Message;
};

class TableFailure : public Table, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(TableFailure, FailsClearlyAndStaysClosed) {
    Write("bad.csv", "A,B\n1,2\n3\n");
    Write("notes.txt", "x");
    Write("garbage.db", "this is not a database");
    T.SetName("Table1");
    T.SetDatabaseName(GetParam().Database);
    T.SetTableName(GetParam().TableFile);
    try {
        T.Open();
        // FAIL returns from the test without throwing, so the catch below does not see it.
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        String message = e.what();
        EXPECT_EQ(message.substr(0, std::string(GetParam().Message).size()), GetParam().Message) << message;
    }
    EXPECT_FALSE(T.Active());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TableFailure,
    ::testing::Values(
        TFailureCase{"MissingFile", "DBDEMOS", "customer.db", "Table 'customer.db' in 'DBDEMOS' does not exist ("},
        TFailureCase{"UnknownAlias", "NOSUCHALIAS", "customer.db", "Unknown database alias 'NOSUCHALIAS'"},
        TFailureCase{"PathOutsideTheDirectory", "DBDEMOS", "../customer.db",
                     "Table '../customer.db' in 'DBDEMOS': a table name names a file in the database's directory"},
        TFailureCase{"RowOfTheWrongLength", "DBDEMOS", "bad.csv",
                     "Table 'bad.csv' in 'DBDEMOS', line 3: 1 fields where the header has 2"},
        TFailureCase{"OtherFileType", "DBDEMOS", "notes.txt",
                     "Table 'notes.txt' in 'DBDEMOS': only .db (SQLite) and .csv tables can be read"},
        TFailureCase{"NotADatabase", "DBDEMOS", "garbage.db", "Table 'garbage.db' in 'DBDEMOS': cannot be read"}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST_F(Table, AnUnknownFieldIsNamedWithItsTable) {
    Write("customer.csv", "CustNo,Company\n1,A\n");
    T.SetName("Table1");
    T.SetDatabaseName("DBDEMOS");
    T.SetTableName("customer.csv");
    T.Open();
    EXPECT_EQ(T.FindField("Phone"), nullptr);
    try {
        T.FieldByName("Phone");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        // The message starts with the component's name, which is why SetName is called above.
        EXPECT_EQ(String(e.what()), "Table1: Field 'Phone' not found in table 'customer.csv'");
    }
    EXPECT_THROW(T.SetTableName("other.csv"), EDatabaseError) << "an open table keeps its name";
}

TEST_F(Table, OpensAfterLoadingWhenTheDescriptionSaysActive) {
    Write("customer.csv", "CustNo\n7\n");
    // This must match the writer's layout exactly, spaces and property order included, because it
    // is compared with the written text at the end.
    const char* text = "object Root: TComponent\n"
                       "  object Table1: TTable\n"
                       "    DatabaseName = 'DBDEMOS'\n"
                       "    TableName = 'customer.csv'\n"
                       "    Active = True\n"
                       "  end\n"
                       "end\n";
    TComponent root(nullptr);
    ReadComponent(&root, text);
    auto* table = dynamic_cast<TTable*>(root.FindComponent("Table1"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->Active());
    EXPECT_EQ(table->FieldByName("CustNo")->AsString(), "7");
    EXPECT_EQ(WriteComponent(&root), text);
}

} // namespace
