// The fds tool, run as a program on temporary tables.
#include "../fileengine/ChildProcess.h"
#include "../fileengine/EngineTestSupport.h"

#include "Schema.h"

#include <libpq-fe.h>
#include <pty.h>
#include <sqlite3.h>

namespace {
struct TRun {
    int Code;
    // The tests look for results and error messages alike in this one text.
    std::string Out;
};

// Runs SQL on the schema's table directly, as another program could.
void WritePastTheEngine(const String& Schema, const String& Sql) {
#if ZARN_STORAGE_POSTGRES
    // Outside a transaction the statement is committed by the time PQexec returns, so the next run
    // of the tool sees the change.
    PGconn* c = PQconnectdb(LoadSchema(Schema).Server.c_str());
    PQclear(PQexec(c, Sql.c_str()));
    PQfinish(c);
#else
    sqlite3* db = nullptr;
    sqlite3_open(LoadSchema(Schema).StorageFile.c_str(), &db);
    sqlite3_exec(db, Sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
#endif
}

TRun Fds(std::vector<std::string> Args) {
    // The program's own path comes first, as argv[0]; callers pass only what follows it.
    Args.insert(Args.begin(), ZARN_FDS);
    TChildProcess child(Args, true);
    // Read to the end before waiting: a child that blocks on a full pipe would never exit.
    std::string out = child.ReadAll();
    return {child.Wait(), out};
}
} // namespace

class STORAGE_SUITE(FdsTool) : public ::testing::Test {
protected:
    // The keys go in as 1510, 1221, 1513, so a listing in key order differs from the order of
    // entry. The comma, the quotes and the Chinese city are there for the CSV tests. The engine
    // pointer goes out of scope here, before a test starts the tool.
    void SetUp() override {
        Schema = CopyCustomerSchema(Dir);
        IFileDataSetPtr e = OpenEngine(Schema);
        AddCustomer(e, 1510, "Ocean Paradise", {{"City", "Kailua-Kona"}, {"TaxRate", "8.25"}});
        AddCustomer(e, 1221, "Kauai Dive Shoppe", {{"City", "Kapaa, Kauai"}});
        AddCustomer(e, 1513, "Fantastique \"Aquatica\"", {{"City", "波哥大"}});
    }
    TTempDir Dir;
    String Schema;
};

TEST_F(STORAGE_SUITE(FdsTool), InfoShowsTheFieldsAndTheCount) {
    auto r = Fds({"info", Schema});
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_THAT(r.Out, ::testing::HasSubstr("table    customer"));
    EXPECT_THAT(r.Out, ::testing::HasSubstr("records  3"));
    // The pattern allows any number of spaces between the columns, so their width may change
    // without breaking the test.
    EXPECT_THAT(r.Out, ::testing::ContainsRegex("CustNo +integer 10 key"));
    EXPECT_THAT(r.Out, ::testing::ContainsRegex("LastInvoiceDate +date 19"));
}

TEST_F(STORAGE_SUITE(FdsTool), CountTakesFilterLines) {
    EXPECT_EQ(Fds({"count", Schema}).Out, "3\n");
    // Of the keys 1510, 1221 and 1513, two begin with 15. With the second line below, a record
    // must meet both: 1221 has a city with K but the wrong key, 1513 the right key but another
    // city, and 1510 alone remains.
    EXPECT_EQ(Fds({"count", Schema, "過濾客戶,CustNo,1,2,=,15,"}).Out, "2\n");
    EXPECT_EQ(Fds({"count", Schema, "a,CustNo,1,2,=,15,", "b,City,1,1,=,K,"}).Out, "1\n");
    auto bad = Fds({"count", Schema, "a,Town,1,2,=,15,"});
    // Throughout these tests 2 is the exit code for a request refused as a whole, and 1 the one
    // for a run that met bad rows or a faulty table.
    EXPECT_EQ(bad.Code, 2);
    EXPECT_THAT(bad.Out, ::testing::HasSubstr("unknown field \"Town\""));
}

TEST_F(STORAGE_SUITE(FdsTool), ExportWritesCsvInKeyOrderAndImportReadsItBack) {
    String csv = Dir.File("out.csv");
    ASSERT_EQ(Fds({"export", Schema, csv}).Code, 0);
    String text = ReadFile(csv);
    // The text up to the line feed must equal the names exactly, so a carriage return at the end
    // of the header would fail here.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "CustNo,Company,Addr1,Addr2,City,State,Zip,Country,Phone,FAX,TaxRate,"
              "Contact,LastInvoiceDate");
    // A value with a comma is quoted, and the two empty address fields are written as nothing
    // between their commas.
    EXPECT_THAT(text, ::testing::HasSubstr("\n1221,Kauai Dive Shoppe,,,\"Kapaa, Kauai\","));
    EXPECT_LT(text.find("1221"), text.find("1510"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"Fantastique \"\"Aquatica\"\"\""));

    // Into an empty table of the same schema, in a second folder.
    TTempDir other;
    String schema2 = CopyCustomerSchema(other);
    auto r = Fds({"import", schema2, csv});
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_THAT(r.Out, ::testing::HasSubstr("imported 3, refused 0"));
    // Without a file name the export goes to the output. Comparing the whole text checks each
    // field of the three records after the round trip.
    EXPECT_EQ(Fds({"export", schema2}).Out, text);
}

// One bad row is reported with its line and stores nothing; the others go in.
TEST_F(STORAGE_SUITE(FdsTool), ImportRefusesBadRowsAndGoesOn) {
    String csv = Dir.File("in.csv");
    // The columns stand in another order than in the schema, so values must be matched by the
    // header. Messages give the line where a row starts: the header is 1 and the quoted company
    // covers 4 and 5, which puts the taken key on 6, the missing key on 7 and the short row on 8.
    // An empty TaxRate is accepted, an empty key is not.
    WriteFile(csv, "Company,CustNo,TaxRate\r\n"
                   "Good One,2000,1.5\r\n"
                   "Bad Rate,2001,one\r\n"
                   "\"Two\nLines\",2002,\r\n"
                   "Taken,1510,\r\n"
                   "No Key,,\r\n"
                   "Short,2003\r\n"
                   "Good Two,2004,0\r\n");
    auto r = Fds({"import", Schema, csv});
    EXPECT_EQ(r.Code, 1);
    EXPECT_THAT(r.Out, ::testing::HasSubstr(csv + ":3: refused: field \"TaxRate\": \"one\" is not a number"));
    EXPECT_THAT(r.Out,
                ::testing::HasSubstr(csv + ":6: refused: field \"CustNo\": the key 1510 is already used"));
    EXPECT_THAT(r.Out,
                ::testing::HasSubstr(csv + ":7: refused: field \"CustNo\": the key field must have a value"));
    EXPECT_THAT(r.Out, ::testing::HasSubstr(csv + ":8: refused: 2 values where the header names 3"));
    EXPECT_THAT(r.Out, ::testing::HasSubstr("imported 3, refused 4"));
    IFileDataSetPtr e = OpenEngine(Schema);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"1221", "1510", "1513", "2000", "2002", "2004"}));
    // Positions start at 1 and follow the keys just listed, so 5 is record 2002 and 2 is record
    // 1510.
    e.GotoRecord(5);
    EXPECT_EQ(e.GetFieldValue("Company"), "Two\nLines");
    e.GotoRecord(2);
    EXPECT_EQ(e.GetFieldValue("Company"), "Ocean Paradise") << "the refused row changed nothing";
}

struct THostileImport {
    const char* Name;
    // A std::string rather than a C string, so that a case can hold a NUL byte.
    std::string Csv;
    int Code;
    std::vector<std::string> Said; // one starting with ':' follows the CSV file's name
    std::vector<String> Added;     // the records added, as "key company"
};
// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// bytes of the struct.
inline void PrintTo(const THostileImport& C, std::ostream* Out) {
    *Out << C.Name;
}

// Takes over SetUp, so each case starts from the same three records.
class STORAGE_SUITE(HostileImports)
    : public STORAGE_SUITE(FdsTool), public ::testing::WithParamInterface<THostileImport> {};

TEST_P(STORAGE_SUITE(HostileImports), AreRefusedRowByRowOrWhole) {
    String csv = Dir.File("in.csv");
    WriteFile(csv, GetParam().Csv);
    auto r = Fds({"import", Schema, csv});
    EXPECT_EQ(r.Code, GetParam().Code) << r.Out;
    // The CSV lies in a temporary folder, so its path is known only now and is put before the
    // parts that begin with a line number.
    for (const auto& said : GetParam().Said)
        EXPECT_THAT(r.Out, ::testing::HasSubstr(said[0] == ':' ? csv + said : said));
    IFileDataSetPtr e = OpenEngine(Schema);
    std::vector<String> added;
    // The view is in key order, so this holds only while the cases use keys above 1513. A smaller
    // key would move the first three records.
    for (int64_t i = 4; i <= e.RecordCount().AsInteger(); ++i) { // after the three of SetUp
        e.GotoRecord(Variant(i));
        added.push_back(e.GetFieldValue("CustNo").AsString() + " " + e.GetFieldValue("Company").AsString());
    }
    // Compares the complete list, so a row that was reported as refused but stored all the same
    // fails the test.
    EXPECT_EQ(added, GetParam().Added);
}

INSTANTIATE_STORAGE_SUITE_P(
    Cases, HostileImports,
    ::testing::Values(
        THostileImport{"TextNotUtf8OrWithNul",
                       std::string("CustNo,Company\n3000,Nul\0Inside\n3001,Caf\xE9\n3002,\xE4\xB8\xAD\n", 50),
                       1,
                       {":2: refused: field \"Company\": the text holds a NUL character",
                        ":3: refused: field \"Company\": the text is not valid UTF-8",
                        "imported 1, refused 2"},
                       {"3002 中"}},
        // A quote that never closes would take every later row into one field: the file is
        // refused whole, with the line where the quote opens, before anything is imported.
        THostileImport{"UnterminatedQuote",
                       "CustNo,Company\n2000,ok\n2001,\"open\n2002,later\n2003,later still\n",
                       2,
                       {":3: the quoted field that starts here never ends", "nothing was imported"},
                       {}},
        // A lone carriage return ends a line; it never joins two values into one.
        THostileImport{"LoneCarriageReturn",
                       "CustNo,Company\r\n2000,Kapaa\rKauai\r\n2001,ok\r\n",
                       1,
                       {":3: refused: 1 values where the header names 2", "imported 2, refused 1"},
                       {"2000 Kapaa", "2001 ok"}}),
    [](const auto& Info) { return String(Info.param.Name); });

#if !ZARN_STORAGE_POSTGRES
// fds with its standard output and error on a terminal of its own (a pseudo-terminal); answers
// all it wrote there.
TRun FdsOnATerminal(std::vector<std::string> Args) {
    Args.insert(Args.begin(), ZARN_FDS);
    std::vector<char*> argv;
    // The pointers lead into the strings of Args, so Args must not change from here until execv.
    for (auto& a : Args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as standard input, output and error; the parent gets the
    // other end. The argument list is built beforehand, so the child has only execv left to do.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test program, and 127 is the shell's code for a command that could not be run.
        _exit(127);
    }
    if (pid < 0) return {-1, "forkpty failed"};
    std::string out;
    char buf[4096];
    // Emptied before waitpid, since the program could block on a full terminal buffer and never
    // end.
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) // EIO once the program has ended
        out.append(buf, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit; a program ended by a signal
    // answers -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The progress line shows on a terminal only: a pipe or a file gets the results alone.
TEST_F(STORAGE_SUITE(FdsTool), ImportShowsItsProgressLineOnATerminalOnly) {
    String csv = Dir.File("many.csv");
    String text = "CustNo,Company\n";
    for (int i = 1; i <= 500; ++i)
        text += std::to_string(5000 + i) + ",Company " + std::to_string(i) + "\n";
    text += "5001,Again\n"; // refused: the line is taken away before the message
    WriteFile(csv, text);

    auto piped = Fds({"import", Schema, csv});
    EXPECT_EQ(piped.Code, 1) << piped.Out;
    EXPECT_EQ(piped.Out,
              csv + ":502: refused: field \"CustNo\": the key 5001 is already used by another record\n"
                    "imported 500, refused 1\n");

    TTempDir other;
    auto shown = FdsOnATerminal({"import", CopyCustomerSchema(other), csv});
    EXPECT_EQ(shown.Code, 1) << shown.Out;
    EXPECT_THAT(shown.Out, ::testing::HasSubstr("\r0 of 501 rows\x1b[K"));
    EXPECT_THAT(shown.Out, ::testing::HasSubstr("\r\x1b[K" + csv + ":502: refused:"));
    EXPECT_THAT(shown.Out, ::testing::EndsWith("\r\x1b[Kimported 500, refused 1\r\n"));
}
#endif

TEST_F(STORAGE_SUITE(FdsTool), ImportRefusesAHeaderWithUnknownOrMissingFields) {
    String csv = Dir.File("in.csv");
    // The last pair differs only in case, so field names are compared without regard to it.
    for (auto [header, fault] : {std::pair{"CustNo,Salary\n1,2\n", "unknown field \"Salary\""},
                                 std::pair{"Company\nx\n", "key field \"CustNo\" is missing"},
                                 std::pair{"CustNo,custno\n1,1\n", "named twice"}}) {
        WriteFile(csv, header);
        auto r = Fds({"import", Schema, csv});
        EXPECT_EQ(r.Code, 2);
        EXPECT_THAT(r.Out, ::testing::HasSubstr(fault));
    }
    // Two of the files have a data row under the bad header; the count shows that none of it was
    // stored.
    EXPECT_EQ(Fds({"count", Schema}).Out, "3\n");
}

TEST_F(STORAGE_SUITE(FdsTool), CheckFindsASoundFileSoundAndReportsFaults) {
    auto ok = Fds({"check", Schema});
    EXPECT_EQ(ok.Code, 0) << ok.Out;
    EXPECT_THAT(ok.Out, ::testing::HasSubstr("sound, 3 records"));

    // A value written past the engine, as another program could (on a server only the table's
    // owner, who first drops the field's check).
    WritePastTheEngine(Schema,
#if ZARN_STORAGE_POSTGRES
                       "ALTER TABLE customer DROP CONSTRAINT zarn_fits_10; "
#endif
                       "UPDATE customer SET \"TaxRate\"='lots' WHERE \"CustNo\"=1221");
    auto bad = Fds({"check", Schema});
    EXPECT_EQ(bad.Code, 1);
    EXPECT_THAT(bad.Out, ::testing::HasSubstr(
                             "record with key \"1221\": field \"TaxRate\": \"lots\" is not a number"));
#if ZARN_STORAGE_POSTGRES
    EXPECT_THAT(bad.Out, ::testing::HasSubstr("the check of field \"TaxRate\" is missing"));
#endif
#if !ZARN_STORAGE_POSTGRES
    // The version counter set back by another program.
    WritePastTheEngine(Schema, "UPDATE customer SET \"TaxRate\"='' WHERE \"CustNo\"=1221; "
                               "UPDATE _zarn_meta SET value = 1 WHERE name = 'last_version'");
    auto behind = Fds({"check", Schema});
    EXPECT_EQ(behind.Code, 1);
    EXPECT_THAT(behind.Out, ::testing::HasSubstr("its version counter is behind the largest version"));
    WriteFile(Dir.File("customer.sqlite"), "garbage");
    EXPECT_EQ(Fds({"check", Schema}).Code, 1);
#endif
}

// Every record goes to a table of another kind (a file, or in the server build from the
// server to a file) and back to a new table, as it was.
TEST_F(STORAGE_SUITE(FdsTool), CopyTakesEveryRecordToAnotherTableAndBack) {
    TTempDir fileDir, backDir;
    String file = fileDir.File("customer.SFD");
    fs::copy_file(String(ZARN_EXAMPLES_DIR) + "/customer.SFD", file);
    String back = CopyCustomerSchema(backDir);
    auto there = Fds({"copy", Schema, file});
    EXPECT_EQ(there.Code, 0) << there.Out;
    EXPECT_THAT(there.Out, ::testing::HasSubstr("copied 3, refused 0"));
    auto again = Fds({"copy", file, back});
    EXPECT_EQ(again.Code, 0) << again.Out;
    String original = Fds({"export", Schema}).Out;
    EXPECT_EQ(Fds({"export", file}).Out, original);
    EXPECT_EQ(Fds({"export", back}).Out, original);
    EXPECT_THAT(Fds({"info", back}).Out, ::testing::HasSubstr("records  3"));
    // A table the copy made is sound as one the first opening made.
    for (const String& made : {file, back}) {
        auto checked = Fds({"check", made});
        EXPECT_EQ(checked.Code, 0) << checked.Out;
        EXPECT_THAT(checked.Out, ::testing::HasSubstr("sound, 3 records"));
    }

    // A second copy finds every key taken: each record is refused, none stored twice.
    auto twice = Fds({"copy", file, back});
    EXPECT_EQ(twice.Code, 1);
    EXPECT_THAT(twice.Out, ::testing::HasSubstr("record with key \"1221\": refused: field \"CustNo\""));
    EXPECT_THAT(twice.Out, ::testing::HasSubstr("copied 0, refused 3"));
    EXPECT_EQ(Fds({"export", back}).Out, original);
}

// Texts with the characters a bulk load gives a meaning (tab, line ends, backslash, the text
// "\N") arrive as they were, an empty value stays empty, and into a table that holds some of the
// keys already only those are refused: the rest of their batch is stored.
TEST_F(STORAGE_SUITE(FdsTool), CopyStoresEveryTextAsItIsAndRefusesOnlyTheKeysTaken) {
    const std::vector<String> odd = {"tab\there", "line\nbreak", "back\\slash",   "\\N",
                                     "",          "cr\rhere",    "\\t not a tab", "台北\\"};
    {
        IFileDataSetPtr e = OpenEngine(Schema);
        for (size_t i = 0; i < odd.size(); ++i)
            AddCustomer(e, 4000 + static_cast<int64_t>(i), odd[i], {{"Addr1", odd[odd.size() - 1 - i]}});
    }
    TTempDir fileDir, backDir, takenDir;
    const String file = fileDir.File("customer.SFD");
    fs::copy_file(String(ZARN_EXAMPLES_DIR) + "/customer.SFD", file);
    const String back = CopyCustomerSchema(backDir), taken = CopyCustomerSchema(takenDir);
    {
        IFileDataSetPtr e = OpenEngine(taken);
        AddCustomer(e, 1221, "already there");
        AddCustomer(e, 4003, "already there too");
    }
    EXPECT_EQ(Fds({"copy", Schema, file}).Code, 0);
    auto whole = Fds({"copy", file, back});
    EXPECT_EQ(whole.Code, 0) << whole.Out;
    EXPECT_THAT(whole.Out, ::testing::HasSubstr("copied 11, refused 0"));
    auto some = Fds({"copy", file, taken});
    EXPECT_EQ(some.Code, 1) << some.Out;
    EXPECT_THAT(some.Out, ::testing::HasSubstr("record with key \"1221\": refused"));
    EXPECT_THAT(some.Out, ::testing::HasSubstr("record with key \"4003\": refused"));
    EXPECT_THAT(some.Out, ::testing::HasSubstr("copied 9, refused 2"));
    for (const String& to : {back, taken}) {
        EXPECT_EQ(KeysInView(OpenEngine(to)), KeysInView(OpenEngine(Schema)));
        IFileDataSetPtr e = OpenEngine(to);
        for (size_t i = 0; i < odd.size(); ++i) {
            const bool mine = to == taken && i == 3;
            GotoKey(e, IntToStr(4000 + static_cast<int64_t>(i)).c_str());
            EXPECT_EQ(e.GetFieldValue("Company").AsString(), mine ? "already there too" : odd[i]) << i;
            EXPECT_EQ(e.GetFieldValue("Addr1").AsString(), mine ? "" : odd[odd.size() - 1 - i]) << i;
        }
    }
}

// A table the copy made takes the desktops' posts as one the first opening made: each gets a row
// id and a version of its own, past those of the records copied.
TEST_F(STORAGE_SUITE(FdsTool), ATableTheCopyMadeTakesPostsAfterItsRecords) {
    TTempDir backDir;
    const String back = CopyCustomerSchema(backDir);
    ASSERT_EQ(Fds({"copy", Schema, back}).Code, 0);
    {
        IFileDataSetPtr e = OpenEngine(back);
        for (int64_t key : {1000, 1300, 9000})
            AddCustomer(e, key, "posted after the copy");
        GotoKey(e, "1221");
        e.Edit();
        e.SetFieldValue("Company", "edited after the copy");
        e.Post();
        EXPECT_EQ(KeysInView(e), (std::vector<String>{"1000", "1221", "1300", "1510", "1513", "9000"}));
    }
    auto checked = Fds({"check", back});
    EXPECT_EQ(checked.Code, 0) << checked.Out;
    EXPECT_THAT(checked.Out, ::testing::HasSubstr("sound, 6 records"));
    IFileDataSetPtr e = OpenEngine(back);
    GotoKey(e, "1221");
    EXPECT_EQ(e.GetFieldValue("Company").AsString(), "edited after the copy");
}

// A storage file that holds a key twice (one of them written past the engine as a blob, which
// its unique index tells apart from the number): the new table would hold the key twice, so
// the load is refused whole and nothing of it stays; the copy goes on record by record and
// refuses only the second.
TEST_F(STORAGE_SUITE(FdsTool), ACopyWhoseLoadIsRefusedLeavesNothingOfItAndGoesOnRecordByRecord) {
    TTempDir fileDir, backDir;
    const String file = fileDir.File("customer.SFD");
    fs::copy_file(String(ZARN_EXAMPLES_DIR) + "/customer.SFD", file);
    ASSERT_EQ(Fds({"copy", Schema, file}).Code, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(LoadSchema(file).StorageFile.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO customer (CustNo, Company) VALUES (x'31323231', 'twice')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const String back = CopyCustomerSchema(backDir);
    auto copy = Fds({"copy", file, back});
    EXPECT_EQ(copy.Code, 1) << copy.Out;
    EXPECT_THAT(copy.Out, ::testing::HasSubstr("record with key \"1221\": refused"));
    EXPECT_THAT(copy.Out, ::testing::HasSubstr("copied 3, refused 1"));
    auto checked = Fds({"check", back});
    EXPECT_EQ(checked.Code, 0) << checked.Out;
    EXPECT_THAT(checked.Out, ::testing::HasSubstr("sound, 3 records"));
    EXPECT_EQ(Fds({"export", back}).Out, Fds({"export", Schema}).Out);
}

TEST_F(STORAGE_SUITE(FdsTool), CopyRefusesTablesOfAnotherShapeOrItself) {
    TTempDir other;
    String schema2 = other.File("customer.SFD");
    // One field against the thirteen of the customer table. The storage file must not exist
    // afterwards, so the shapes are compared before the target is created.
    WriteFile(schema2, "table customer\nstorage c.sqlite\nfield CustNo integer 10 key\n");
    auto shape = Fds({"copy", Schema, schema2});
    EXPECT_EQ(shape.Code, 2);
    EXPECT_THAT(shape.Out, ::testing::HasSubstr("differ"));
    EXPECT_FALSE(fs::exists(other.File("c.sqlite")));
    auto self = Fds({"copy", Schema, Schema});
    EXPECT_EQ(self.Code, 2);
    EXPECT_THAT(self.Out, ::testing::HasSubstr("name the same table"));
    EXPECT_EQ(Fds({"count", Schema}).Out, "3\n");
}

#if !ZARN_STORAGE_POSTGRES
// A check only reads: it makes no table in an empty file and records no schema in a file of an
// earlier version.
TEST(FdsCheck, NeverWrites) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    String storage = dir.File("customer.sqlite");
    // SQLite opens a file of zero bytes as an empty database, so the fault reported is the missing
    // table. The size must stay 0, as creating anything would write a first page.
    WriteFile(storage, "");
    auto empty = Fds({"check", schema});
    EXPECT_EQ(empty.Code, 1);
    EXPECT_THAT(empty.Out, ::testing::HasSubstr("holds no table"));
    EXPECT_EQ(fs::file_size(storage), 0u);

    fs::remove(storage);
    MakeEarlierStorage(storage, {1, 2});
    // The whole file is compared byte for byte, so even a change that leaves the records alone
    // would be noticed.
    String before = ReadFile(storage);
    auto earlier = Fds({"check", schema});
    EXPECT_EQ(earlier.Code, 0) << earlier.Out;
    EXPECT_THAT(earlier.Out, ::testing::HasSubstr("sound, 2 records"));
    EXPECT_EQ(ReadFile(storage), before);
}

TEST(FdsHelp, EveryCommandHasHelp) {
    for (const char* cmd : {"info", "count", "export", "import", "check", "copy"}) {
        // No schema is given, so the help must be answered before the arguments are checked.
        auto r = Fds({cmd, "--help"});
        EXPECT_EQ(r.Code, 0);
        EXPECT_THAT(r.Out, ::testing::HasSubstr(String("usage: fds ") + cmd));
    }
    EXPECT_THAT(Fds({"--help"}).Out, ::testing::HasSubstr("commands:"));
    auto wrong = Fds({"frobnicate", "x"});
    EXPECT_EQ(wrong.Code, 2);
    EXPECT_THAT(wrong.Out, ::testing::HasSubstr("unknown command \"frobnicate\""));
    // The schema is there but the CSV file is not, which is refused as a wrong call.
    EXPECT_EQ(Fds({"import", "only-schema"}).Code, 2);
    auto missing = Fds({"info", "/nonexistent/x.SFD"});
    EXPECT_EQ(missing.Code, 2);
    EXPECT_THAT(missing.Out, ::testing::HasSubstr("x.SFD"));
}
#endif
