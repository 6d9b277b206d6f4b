#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "SqliteStorage.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
String Pragma(const String& File, const String& Name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(File.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA " + Name).c_str(), -1, &s, nullptr);
    String r = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return r;
}
} // namespace

TEST(Storage, IsCreatedByTheFirstOpenInWalModeNextToTheSchemaAndKeepsRecords) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    String storage = dir.File("customer.sqlite");
    ASSERT_FALSE(fs::exists(storage));
    {
        IFileDataSetPtr e = OpenEngine(schema);
        EXPECT_TRUE(fs::exists(storage));
        EXPECT_EQ(e.RecordCount(), 0);
        AddCustomer(e, 1510, "Ocean Paradise", {{"TaxRate", "8.25"}, {"LastInvoiceDate", "1994-11-30"}});
        AddCustomer(e, 1221, "Kauai Dive Shoppe");
        EXPECT_EQ(Pragma(storage, "journal_mode"), "wal");
    }
    IFileDataSetPtr e = OpenEngine(schema);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"1221", "1510"}));
    e.GotoRecord(2);
    EXPECT_EQ(e.GetFieldValue("Company"), "Ocean Paradise");
    EXPECT_EQ(e.GetFieldValue("TaxRate"), "8.25");
    EXPECT_EQ(e.GetFieldValue("LastInvoiceDate"), "1994-11-30");
    EXPECT_EQ(e.GetFieldValue("Addr1"), "") << "a field never set reads as empty text";
}

// The storage file and SQLite's files beside it follow the umask: with 002 the group shares
// the table, with 022 only its owner writes it.
TEST(Storage, FilesFollowTheUmask) {
    for (auto [mask, mode] : {std::pair<mode_t, unsigned>{002, 0664}, {022, 0644}, {077, 0600}}) {
        SCOPED_TRACE(mask);
        TTempDir dir;
        String schema = CopyCustomerSchema(dir);
        const mode_t old = umask(mask);
        {
            IFileDataSetPtr e = OpenEngine(schema);
            AddCustomer(e, 1510);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                struct stat st {};
                ASSERT_EQ(stat(dir.File(String("customer.sqlite") + suffix).c_str(), &st), 0) << suffix;
                EXPECT_EQ(st.st_mode & 0777, mode) << suffix;
            }
        }
        umask(old);
    }
}

// A creation killed before its end leaves its file under a name of its own; the next creation
// removes it when its process is gone, and leaves another program's creation under way alone.
TEST(Storage, ACreationRemovesWhatAKilledOneLeftBehind) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const String left = dir.File("customer.sqlite.new-" + std::to_string(gone) + "-0");
    const String living = dir.File("customer.sqlite.new-" + std::to_string(getppid()) + "-0");
    const String other = dir.File("customer.sqlite.new-keep");
    for (const String& f : {left, left + "-journal", living, other})
        WriteFile(f, "half made");
    OpenEngine(schema).Close();
    EXPECT_TRUE(fs::exists(dir.File("customer.sqlite")));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(left + "-journal"));
    EXPECT_TRUE(fs::exists(living));
    EXPECT_TRUE(fs::exists(other));
}

TEST(Storage, RecordsStayInKeyOrderWhateverTheOrderOfPosting) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    for (int key : {30, 4, 1000, -2, 17})
        AddCustomer(e, key);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"-2", "4", "17", "30", "1000"}))
        << "numeric, not text, order";
}

TEST(Storage, TextKeysOrderByTheirCharacters) {
    TTempDir dir;
    String schema = dir.File("codes.SFD");
    WriteFile(schema, "table codes\nstorage codes.sqlite\nfield Code text 8 key\nfield Name text 20\n");
    IFileDataSetPtr e = OpenEngine(schema);
    for (const char* code : {"b", "B", "a", "中", "ab"}) {
        e.Append();
        e.SetFieldValue("Code", code);
        e.Post();
    }
    std::vector<String> codes;
    for (int i = 1; i <= 5; ++i) {
        e.GotoRecord(i);
        codes.push_back(e.GetFieldValue("Code").AsString());
    }
    EXPECT_EQ(codes, (std::vector<String>{"B", "a", "ab", "b", "中"}));
}

class ForeignStorage : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Each case makes a storage file that does not fit the customer schema; opening it must be
// refused without a byte of it changing.
TEST_P(ForeignStorage, IsRefusedUnchanged) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    String storage = dir.File("customer.sqlite");
    String kind = GetParam().first;
    if (kind == "text") {
        WriteFile(storage, "this is not a database\n");
    } else {
        String other = dir.File("other.SFD");
        WriteFile(other, GetParam().second);
        IFileDataSetPtr o = OpenEngine(other);
        AddCustomer(o, 1);
        o.Close();
    }
    String before = ReadFile(storage);
    auto stamp = fs::last_write_time(storage);
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(schema);
    EXPECT_ENGINE_FAILS(e.Open(), "customer.sqlite", "does not match", "customer.SFD");
    EXPECT_EQ(e.Active(), false);
    EXPECT_EQ(ReadFile(storage), before);
    EXPECT_EQ(fs::last_write_time(storage), stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignStorage,
    ::testing::Values(std::make_pair("text", ""),
                      std::make_pair("other table",
                                     "table clients\nstorage customer.sqlite\nfield CustNo integer 10 key\n"),
                      std::make_pair("fewer fields",
                                     "table customer\nstorage customer.sqlite\nfield CustNo integer 10 key\n"
                                     "field Company text 30\n"),
                      std::make_pair("other type",
                                     "table customer\nstorage customer.sqlite\nfield CustNo text 10 key\n"
                                     "field Company text 30\nfield Addr1 text 30\nfield Addr2 text 30\n"
                                     "field City text 15\nfield State text 20\nfield Zip text 10\n"
                                     "field Country text 20\nfield Phone text 15\nfield FAX text 15\n"
                                     "field TaxRate number 8\nfield Contact text 20\n"
                                     "field LastInvoiceDate date 19\n")));

// Whatever stops a first opening, the folder is left as it was: no storage file, no half-made
// table, nothing under another name.
TEST(Storage, AFailedFirstOpenLeavesNothingBehind) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(schema);
    e.SetAccessFile(dir.File("missing.acc"));
    EXPECT_ENGINE_FAILS(e.Open(), "missing.acc");
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<String>{"customer.SFD"}));

    e.SetAccessFile("");
    {
        TFileSizeLimit full(0);
        EXPECT_ENGINE_FAILS(e.Open(), "customer.sqlite");
    }
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<String>{"customer.SFD"}));
    e.Open();
    EXPECT_EQ(e.Active(), true) << "the next opening, with room to write, creates the table";
}

struct TCommitCase {
    const char* Name;
    std::function<void(IFileDataSetPtr&)> Begin; // on record 20 of 10, 20, 30
    std::vector<String> KeysAfterRetry;
};

inline void PrintTo(const TCommitCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class FailedCommits : public ::testing::TestWithParam<TCommitCase> {};

// The disk fills up while a post commits: nothing is stored, and the view, the cursor and the
// state stay as they were, so the same post can be made again.
TEST_P(FailedCommits, LeaveTheViewAsItWas) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr e = OpenEngine(schema);
    for (int key : {10, 20, 30})
        AddCustomer(e, key);
    e.GotoRecord(2);
    String state = (GetParam().Begin(e), e.State().AsString());
    {
        TFileSizeLimit full(fs::file_size(dir.File("customer.sqlite-wal")));
        EXPECT_ENGINE_FAILS(e.Post(), "not stored");
    }
    EXPECT_EQ(e.State().AsString(), state);
    EXPECT_EQ(e.RecNo().AsInteger(), 2);
    EXPECT_EQ(e.GetFieldValue("CustNo").AsString(), "20");
    EXPECT_EQ(KeysInView(OpenEngine(schema)), (std::vector<String>{"10", "20", "30"}));
    e.GotoRecord(2);
    e.Post();
    EXPECT_EQ(KeysInView(e), GetParam().KeysAfterRetry);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedCommits,
                         ::testing::Values(TCommitCase{"Append",
                                                       [](auto& e) {
                                                           e.Append();
                                                           e.SetFieldValue("CustNo", 25);
                                                       },
                                                       {"10", "20", "25", "30"}},
                                           TCommitCase{"EditTheKey",
                                                       [](auto& e) {
                                                           e.Edit();
                                                           e.SetFieldValue("CustNo", 35);
                                                       },
                                                       {"10", "30", "35"}}),
                         [](const auto& Info) { return String(Info.param.Name); });

class OtherSchemaOnTheFile : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// The file keeps the fields, types, sizes and key it was made for: a schema that differs in any
// of them is refused unchanged, also where SQLite would store the values of both alike.
TEST_P(OtherSchemaOnTheFile, IsRefusedUnchanged) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    AddCustomer(OpenEngine(schema), 1, "first");
    String storage = dir.File("customer.sqlite");
    String before = ReadFile(storage);
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(CustomerSchemaWith(dir, GetParam().first, GetParam().second));
    String field = String(GetParam().first).substr(0, String(GetParam().first).find(' '));
    EXPECT_ENGINE_FAILS(e.Open(), "does not match", field.c_str());
    EXPECT_EQ(ReadFile(storage), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherSchemaOnTheFile,
    ::testing::Values(std::pair{"City            text    15", "City            text    20"},
                      std::pair{"TaxRate         number  8", "TaxRate         text    8"},
                      std::pair{"LastInvoiceDate date    19", "LastInvoiceDate text    19"},
                      std::pair{"Contact         text    20", "Contact         date    20"}));

// A file of the first versions keeps no schema; the first opening records it.
TEST(Storage, AFileOfAnEarlierVersionOpensAndThenKeepsItsSchema) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    MakeEarlierStorage(dir.File("customer.sqlite"), {10, 20});
    {
        IFileDataSetPtr e = OpenEngine(schema);
        EXPECT_EQ(KeysInView(e), (std::vector<String>{"10", "20"}));
        EXPECT_EQ(e.GetFieldValue("Company"), "original");
        e.Edit();
        e.SetFieldValue("City", "Taipei");
        e.Post();
        AddCustomer(e, 30, "new");
        e.First();
        e.Delete();
    }
    IFileDataSetPtr e = OpenEngine(schema);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"20", "30"}));
    e.First();
    EXPECT_EQ(e.GetFieldValue("City"), "Taipei");
    e.Close();

    CoInitialize();
    IFileDataSetPtr wider = CoFileDataSet::Create();
    wider.SetSchemaFileName(
        CustomerSchemaWith(dir, "City            text    15", "City            text    20"));
    EXPECT_ENGINE_FAILS(wider.Open(), "does not match", "City");
}

// Recording the schema writes into the file; a damaged file of an earlier version is refused as
// it is, since writing into it could spread the damage.
TEST(Storage, ADamagedFileOfAnEarlierVersionIsRefusedUnchanged) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    String file = dir.File("customer.sqlite");
    MakeEarlierStorage(file, {10, 20});
    String bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), 3 * 4096u);
    bytes.replace(4096, 16, String(16, '\xFF')); // the records' first page
    WriteFile(file, bytes);
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(schema);
    EXPECT_ENGINE_FAILS(e.Open(), "damaged", "left as it is");
    EXPECT_EQ(ReadFile(file), bytes);
}

// The customer schema in Dir, its storage file holding the keys 10 and 20, closed; answers the
// schema file.
static String TwoCustomersIn(const TTempDir& Dir) {
    const String schema = CopyCustomerSchema(Dir);
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 10, "first");
    AddCustomer(e, 20, "second");
    return schema;
}

// A header that names a newer way of writing the file than SQLite knows (bytes 18 and 19) leaves
// it readable but not writable: the engine shows its records, refuses to write, and changes
// nothing, as the check that calls it sound expects.
TEST(Storage, AFileSQLiteMayReadButNotWriteIsServedForReadingUnchanged) {
    TTempDir dir;
    const String schema = TwoCustomersIn(dir), file = dir.File("customer.sqlite");
    ASSERT_FALSE(fs::exists(file + "-wal"));
    String bytes = ReadFile(file);
    bytes[18] = '\x4d';
    bytes[19] = '\x01';
    WriteFile(file, bytes);
    IFileDataSetPtr e = OpenEngine(schema);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"10", "20"}));
    e.Append();
    e.SetFieldValue("CustNo", 30);
    EXPECT_ENGINE_FAILS(e.Post(), "reading only");
    e.Cancel();
    e.First();
    EXPECT_ENGINE_FAILS(e.Delete(), "reading only");
    e.Close();
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_FALSE(fs::exists(file + "-wal"));
}

// Writes in a transaction of the caller's keep the counters of row ids and versions until its
// commit, which records them once; a rollback forgets them. Another connection goes on past them.
TEST(Storage, ATransactionRecordsItsCountersAtItsCommit) {
    TTempDir dir;
    const TSchema schema = LoadSchema(CopyCustomerSchema(dir));
    TSqliteStorage storage(schema, TStorageMode::Use);
    std::vector<String> values(schema.Fields.size());
    auto insert = [&](TStorage& S, const char* Key) {
        values[static_cast<size_t>(schema.KeyIndex)] = Key;
        return S.Insert(values);
    };
    storage.Begin();
    const int64_t first = insert(storage, "1"), second = insert(storage, "2");
    TStoredRecord record;
    ASSERT_TRUE(storage.Load(second, record));
    values[1] = "changed";
    ASSERT_EQ(storage.Update(storage.StampOf(record), values), TRowState::AsRead);
    storage.Commit();
    EXPECT_LT(first, second);
    storage.Begin();
    insert(storage, "3");
    storage.Rollback();
    // The highest row and version gone, only the counters remember them.
    TStoredRecord updated;
    ASSERT_TRUE(storage.Load(second, updated));
    EXPECT_GT(updated.Version, record.Version);
    ASSERT_EQ(storage.Delete(storage.StampOf(updated)), TRowState::AsRead);
    TSqliteStorage other(schema, TStorageMode::Use);
    const int64_t third = insert(other, "4");
    EXPECT_GT(third, second) << "a row id is never handed out twice";
    TStoredRecord fresh;
    ASSERT_TRUE(other.Load(third, fresh));
    EXPECT_GT(fresh.Version, updated.Version) << "nor a version";
    EXPECT_EQ(other.IntegrityProblems(), std::vector<String>{});
}

// Writes that commit alone, by two connections in turn, each with deletes of the highest row:
// every write takes a row id and a version past all handed out before, by either connection.
TEST(Storage, WritesThatCommitAloneHandOutNothingTwice) {
    TTempDir dir;
    const TSchema schema = LoadSchema(CopyCustomerSchema(dir));
    TSqliteStorage one(schema, TStorageMode::Use), two(schema, TStorageMode::Use);
    std::vector<String> values(schema.Fields.size());
    int64_t lastRow = 0, lastVersion = 0, key = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        TSqliteStorage& writer = round % 2 ? two : one;
        TSqliteStorage& other = round % 2 ? one : two;
        values[static_cast<size_t>(schema.KeyIndex)] = std::to_string(++key);
        const int64_t row = writer.Insert(values);
        TStoredRecord stored;
        ASSERT_TRUE(other.Load(row, stored));
        EXPECT_GT(row, lastRow);
        EXPECT_GT(stored.Version, lastVersion);
        values[1] = "edited " + std::to_string(round);
        ASSERT_EQ(writer.Update(writer.StampOf(stored), values), TRowState::AsRead);
        ASSERT_TRUE(other.Load(row, stored));
        EXPECT_GT(stored.Version, lastVersion + 1) << "the edit took a version of its own";
        lastRow = row;
        lastVersion = stored.Version;
        // The highest row goes every other round: only the counters remember it.
        if (round % 2 == 0) {
            ASSERT_EQ(other.Delete(other.StampOf(stored)), TRowState::AsRead);
        }
    }
    EXPECT_EQ(one.IntegrityProblems(), std::vector<String>{});
}

// A write answers with the record as a read of it brings it (whole numbers as SQLite writes them
// out, no value as empty) and whether its key follows that of the row it names, so that the
// engine neither reads the record back nor searches for its place.
TEST(Storage, AWriteAnswersWithTheRecordAsALoadReadsIt) {
    TTempDir dir;
    const TSchema schema = LoadSchema(CopyCustomerSchema(dir));
    TSqliteStorage storage(schema, TStorageMode::Use);
    const size_t key = static_cast<size_t>(schema.KeyIndex),
                 tax = static_cast<size_t>(schema.FindField("TaxRate"));
    std::vector<String> values(schema.Fields.size());
    values[key] = "500";
    const int64_t middle = storage.Insert(values);
    struct TCase {
        const char* Name;
        const char* Key;
        const char* Company;
        bool After; // the key follows 500's
    };
    const TCase cases[] = {
        {"a key after the row named", "900", "Ocean Paradise", true},
        {"a key before it", "20", "", false},
        {"a negative key and text beyond ASCII", "-7", "高雄 Diving", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        values[key] = c.Key;
        values[1] = c.Company;
        values[tax] = "8.25";
        TWritten written;
        written.LastRow = middle;
        const int64_t row = storage.Insert(values, written);
        TStoredRecord loaded;
        ASSERT_TRUE(storage.Load(row, loaded));
        ASSERT_NE(written.Record.Version, 0) << "the answer tells the record";
        EXPECT_EQ(written.Record.RowId, row);
        EXPECT_EQ(written.Record.Version, loaded.Version);
        EXPECT_EQ(written.Record.Values, loaded.Values);
        EXPECT_EQ(written.AfterLastRow, c.After);
        TStoredRecord last;
        ASSERT_TRUE(storage.Load(middle, last));
        EXPECT_EQ(written.LastRowVersion, last.Version);
        // An update answers the same way.
        values[1] = String(c.Company) + " again";
        TWritten updated;
        updated.LastRow = middle;
        ASSERT_EQ(storage.Update(storage.StampOf(loaded), values, updated), TRowState::AsRead);
        ASSERT_TRUE(storage.Load(row, loaded));
        EXPECT_EQ(updated.Record.Values, loaded.Values);
        EXPECT_EQ(updated.Record.Version, loaded.Version);
        EXPECT_EQ(updated.AfterLastRow, c.After);
    }
}

// Reads under one lock see the table as it was when the first of them ran; their end, or a write
// of their own, lets the lock go, so that the write commits and another program's change shows.
TEST(Storage, ReadsUnderOneLockEndWithTheirEndOrAWrite) {
    TTempDir dir;
    const TSchema schema = LoadSchema(CopyCustomerSchema(dir));
    TSqliteStorage storage(schema, TStorageMode::Use), other(schema, TStorageMode::Use);
    std::vector<String> values(schema.Fields.size());
    values[0] = "10";
    const int64_t row = storage.Insert(values);
    auto companyOf = [&](TStorage& S) {
        TStoredRecord r;
        S.Load(row, r);
        return r.Values[1];
    };
    auto changeElsewhere = [&](const char* Company) {
        TStoredRecord r;
        ASSERT_TRUE(other.Load(row, r));
        values[1] = Company;
        ASSERT_EQ(other.Update(other.StampOf(r), values), TRowState::AsRead);
    };
    for (bool byWrite : {false, true}) {
        SCOPED_TRACE(byWrite ? "ended by a write" : "ended by their end");
        {
            TReads reads(storage);
            const String before = companyOf(storage);
            changeElsewhere(byWrite ? "second" : "first");
            EXPECT_EQ(companyOf(storage), before) << "one state of the table while the reads last";
            if (byWrite) {
                values[0] = "20";
                storage.Insert(values);
                EXPECT_EQ(companyOf(storage), "second");
            }
        }
        EXPECT_EQ(companyOf(storage), byWrite ? "second" : "first");
        EXPECT_EQ(companyOf(other), byWrite ? "second" : "first");
    }
    TSqliteStorage third(schema, TStorageMode::Use);
    std::vector<int64_t> ids;
    third.ReadRowIds(ids);
    EXPECT_EQ(ids.size(), 2u) << "the write inside the reads was committed";
}

// Opening switches a file to WAL, which writes its header: a file in the rollback journal's mode
// whose records are damaged is refused before that, unchanged.
TEST(Storage, ADamagedFileNotInWalModeIsRefusedUnchanged) {
    TTempDir dir;
    const String schema = TwoCustomersIn(dir), file = dir.File("customer.sqlite");
    int64_t page = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'customer'", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        page = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    ASSERT_EQ(Pragma(file, "journal_mode"), "delete");
    String bytes = ReadFile(file);
    const size_t at = static_cast<size_t>(page - 1) * 4096;
    ASSERT_GT(bytes.size(), at + 16);
    bytes.replace(at, 16, String(16, '\xFF'));
    WriteFile(file, bytes);
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(schema);
    EXPECT_ENGINE_FAILS(e.Open(), "damaged", "left as it is");
    EXPECT_EQ(ReadFile(file), bytes);
}

TEST(Storage, AStorageFileOfAnotherProgramIsRefused) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    sqlite3* db = nullptr;
    sqlite3_open(dir.File("customer.sqlite").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(schema);
    EXPECT_ENGINE_FAILS(e.Open(), "not a table file of this engine");
}

class RowIdNames : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// SQLite gives "rowid" and "oid" a meaning of their own; as field names they are ordinary
// fields, and the engine still reads, edits and deletes the records it means.
TEST_P(RowIdNames, AreOrdinaryFields) {
    auto [key, other] = GetParam();
    TTempDir dir;
    String schema = dir.File("t.SFD");
    WriteFile(schema, String("table t\nstorage t.sqlite\nfield ") + key + " integer 10 key\nfield " + other +
                          " text 10\n");
    IFileDataSetPtr e = OpenEngine(schema);
    for (auto [no, name] : {std::pair{5, "five"}, std::pair{7, "seven"}, std::pair{6, "six"}}) {
        e.Append();
        e.SetFieldValue(key, no);
        e.SetFieldValue(other, name);
        e.Post();
        EXPECT_EQ(e.GetFieldValue(key).AsString(), std::to_string(no));
        EXPECT_EQ(e.GetFieldValue(other).AsString(), name);
    }
    e.Edit();
    e.SetFieldValue(other, "SIX");
    e.Post();
    e.First();
    e.Delete();
    e.Close();
    e = OpenEngine(schema);
    EXPECT_EQ(RowsInView(e, {key, other}), (std::vector<String>{"6 SIX", "7 seven"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RowIdNames,
                         ::testing::Values(std::pair{"rowid", "Name"}, std::pair{"Code", "RowId"},
                                           std::pair{"OID", "ROWID"}, std::pair{"No", "oid"}),
                         [](const auto& Info) { return String(Info.param.first) + "_" + Info.param.second; });

// SQLite tests the filter through a function of the engine, which takes a limited number of
// arguments; a filter over more fields than that is tested as the scan hands out the rows. Both
// keep the records every line holds for, whichever field a record fails on.
TEST(Storage, AFilterOverMoreFieldsThanAFunctionTakesKeepsTheSameRecords) {
    TTempDir dir;
    String schema = dir.File("wide.SFD");
    const int fields = 200;
    String text = "table wide\nstorage wide.sqlite\nfield A1 integer 5 key\n";
    for (int i = 2; i <= fields; ++i)
        text += "field A" + std::to_string(i) + " text 5\n";
    WriteFile(schema, text);
    IFileDataSetPtr e = OpenEngine(schema);
    // The one field each record fails on: none, the last, the first tested, one in the middle.
    const std::vector<std::pair<int, int>> records{{1, 0}, {2, fields}, {3, 2}, {4, 0}, {5, 90}};
    for (auto [key, odd] : records) {
        e.Append();
        e.SetFieldValue("A1", key);
        for (int i = 2; i <= fields; ++i)
            e.SetFieldValue("A" + std::to_string(i), i == odd ? "y" : "x" + std::to_string(i % 7));
        e.Post();
    }
    auto keep = [&](int Last) {
        e.SetFiltered(false);
        e.ClearFilterCommands();
        for (int i = 2; i <= Last; ++i)
            e.AddFilterCommand("f,A" + std::to_string(i) + ",1,1,=,x,");
        e.SetFiltered(true);
        std::vector<String> keys;
        for (int64_t i = 1; i <= e.RecordCount().AsInteger(); ++i) {
            e.GotoRecord(Variant(i));
            keys.push_back(e.GetFieldValue("A1").AsString());
        }
        return keys;
    };
    EXPECT_EQ(keep(fields), (std::vector<String>{"1", "4"}));
    EXPECT_EQ(keep(100), (std::vector<String>{"1", "2", "4"}));
    EXPECT_EQ(keep(3), (std::vector<String>{"1", "2", "4", "5"}));
}

// Several programs post on one file as fast as they can: each post waits its turn for the write
// lock, however long the others keep it busy in turn, and none is refused as busy.
TEST(Storage, ProgramsPostingAtOnceEachWaitTheirTurn) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    { OpenEngine(schema); } // the storage exists before the programs start
    constexpr int Programs = 8, Posts = 150;
    std::vector<std::unique_ptr<TChildProcess>> programs;
    for (int p = 0; p < Programs; ++p)
        programs.push_back(std::make_unique<TChildProcess>(
            std::vector<std::string>{ZARN_HELPER, "post-count", schema, std::to_string(100000 * (p + 1)),
                                     std::to_string(Posts)},
            true));
    for (auto& program : programs) {
        EXPECT_EQ(program->ReadAll(), "posted " + std::to_string(Posts) + "\n");
        EXPECT_EQ(program->Wait(), 0);
    }
    EXPECT_EQ(OpenEngine(schema).RecordCount(), Programs * Posts);
}

// What another program does with the write lock at a second of a wait for it.
enum class TOther { Keeps, CommitsAndTakesItAgain, LetsGo };

struct TLockTurnCase {
    const char* Name;
    std::function<TOther(int Second)> Other; // from second 1 of the wait on
    bool Stored;
    int Second; // when the write got through or gave up
};

inline void PrintTo(const TLockTurnCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class LockWaits : public ::testing::TestWithParam<TLockTurnCase> {};

// A write waits for the lock while other programs commit one after another, whatever the time
// that takes in all, and gives up (in the engine's words, with nothing written) only when the
// lock stays with one program for 5 s without a commit, or after a minute. The wait's clock
// moves a second at each try, and the other program acts then; it commits on a connection of
// its own to the same file. A commit is seen at the try after it.
TEST_P(LockWaits, GoOnWhileOthersCommitInTurn) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    { OpenEngine(schema); } // the storage exists
    TSqliteStorage storage(LoadSchema(schema), TStorageMode::Use);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("customer.sqlite").c_str(), &other), SQLITE_OK);
    int otherKey = 1000;
    auto run = [&](const String& Sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(other, Sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
    };
    auto takeAndWrite = [&] {
        run("BEGIN IMMEDIATE");
        run("INSERT INTO customer (CustNo, Company) VALUES (" + std::to_string(++otherKey) + ", 'other')");
    };
    takeAndWrite();
    bool holding = true;
    int second = -1;
    storage.LockWait().Clock = [&] {
        ++second;
        // A wait with no end fails the case rather than hanging it.
        if (holding && second > 0) switch (second > 120 ? TOther::LetsGo : GetParam().Other(second)) {
            case TOther::Keeps:
                break;
            case TOther::CommitsAndTakesItAgain:
                run("COMMIT");
                takeAndWrite();
                break;
            case TOther::LetsGo:
                run("COMMIT");
                holding = false;
                break;
            }
        return std::chrono::steady_clock::time_point() + std::chrono::seconds(second);
    };

    std::vector<String> values(storage.Schema().Fields.size());
    values[0] = "1";
    values[1] = "this program";
    bool stored = false;
    try {
        storage.Insert(values);
        stored = true;
    } catch (const EEngineError& x) {
        EXPECT_THAT(x.what(), ::testing::HasSubstr("The table is busy: another program holds it too long"));
    }
    EXPECT_EQ(stored, GetParam().Stored);
    EXPECT_EQ(second, GetParam().Second);
    if (std::exchange(holding, false)) run("COMMIT");
    sqlite3_close(other);

    // The other program's records are all there; this one's only when it got through, and a
    // refused write leaves the storage ready for the next.
    const int others = otherKey - 1000;
    EXPECT_EQ(storage.FindKey("1") != 0, stored);
    if (!stored) storage.Insert(values);
    std::vector<int64_t> rows;
    storage.ReadRowIds(rows);
    EXPECT_EQ(static_cast<int>(rows.size()), others + 1);
    EXPECT_NE(storage.FindKey("1"), 0);
    EXPECT_NE(storage.FindKey(std::to_string(otherKey)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockWaits,
    ::testing::Values(
        TLockTurnCase{"OthersCommitInTurnForTwelveSeconds",
                      [](int S) { return S < 12 ? TOther::CommitsAndTakesItAgain : TOther::LetsGo; }, true,
                      12},
        TLockTurnCase{"HeldWithoutACommit", [](int) { return TOther::Keeps; }, false, 5},
        TLockTurnCase{"HeldAfterEightSecondsOfCommits",
                      [](int S) { return S <= 8 ? TOther::CommitsAndTakesItAgain : TOther::Keeps; }, false,
                      14},
        TLockTurnCase{"CommittingForAMinute", [](int) { return TOther::CommitsAndTakesItAgain; }, false, 60}),
    [](const auto& Info) { return String(Info.param.Name); });
