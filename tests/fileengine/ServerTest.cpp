// What only a table on a server has: its connection line, its shape on the server, several
// processes on several connections, and a server that goes away.
#include "ChildProcess.h"
#include "DelayRelay.h"
#include "EngineTestSupport.h"
#include "PageReads.h"
#include "PgServer.h"
#include "PgStorage.h"
#include "StorageCheck.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {
using TConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

TConn Connect(const String& ConnInfo) {
    TConn c(PQconnectdb(ConnInfo.c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
    return c;
}

// Runs SQL; answers the first column of the first row ("" when there is none).
String Sql(PGconn* C, const String& Text) {
    PGresult* r = PQexec(C, Text.c_str());
    ExecStatusType status = PQresultStatus(r);
    String value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    String error = PQresultErrorMessage(r);
    PQclear(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error(error);
    return value;
}

// Opens a schema whose second line is Line: it must be refused at that line with Says, show
// none of Hidden and leave nothing beside the schema.
void ExpectLineRefused(const String& Line, const String& Says, const std::vector<String>& Hidden) {
    TTempDir dir;
    String schema = dir.File("customer.SFD");
    WriteFile(schema, "table customer\n" + Line + "\nfield CustNo integer 10 key\n");
    try {
        OpenEngine(schema);
        ADD_FAILURE() << "opened";
    } catch (const EOleException& e) {
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr(schema + ":2:"));
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr(Says));
        for (const auto& h : Hidden)
            EXPECT_THAT(String(e.what()), ::testing::Not(::testing::HasSubstr(h)));
    }
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<String>{"customer.SFD"}));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The schema's server line

struct TPasswordCase {
    const char* Name;
    const char* Line;
};

class ServerLinesWithAPassword : public ::testing::TestWithParam<TPasswordCase> {};

TEST_P(ServerLinesWithAPassword, AreRefusedWithoutShowingIt) {
    ExpectLineRefused(GetParam().Line, "holds a password", {"s3cret"});
}

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, ServerLinesWithAPassword,
    ::testing::Values(TPasswordCase{"InTheUri", "server postgresql://clerk:s3cret@db.example/office"},
                      TPasswordCase{"AsAUriParameter",
                                    "server postgresql://db.example/office?password=s3cret"},
                      TPasswordCase{"AsAKeyValue", "server host=db.example dbname=office password=s3cret"},
                      TPasswordCase{"QuotedKeyValue", "server host=db.example password='s3cret x'"}),
    [](const auto& Info) { return String(Info.param.Name); });

// Settings that would send the desktop's password (its password file, PGPASSWORD) elsewhere, or
// to a server that does not prove who it is, are refused when the schema is read; the refusal
// names the file, the line and the setting, and shows no value.
struct TForeignLineCase {
    const char* Name;
    const char* Line;
    const char* Says;
};

class ServerLinesThatCouldSendAPasswordElsewhere : public ::testing::TestWithParam<TForeignLineCase> {};

TEST_P(ServerLinesThatCouldSendAPasswordElsewhere, AreRefusedNamingTheSettingOnly) {
    ExpectLineRefused(GetParam().Line, GetParam().Says, {"s3cret", "evil"});
}

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, ServerLinesThatCouldSendAPasswordElsewhere,
    ::testing::Values(
        TForeignLineCase{"HostAddr", "server host=db.example hostaddr=127.0.0.1 sslmode=verify-full",
                         "may not name \"hostaddr\""},
        TForeignLineCase{"HostAddrInAUri",
                         "server postgresql://db.example/office?hostaddr=127.0.0.1&sslmode=verify-full",
                         "may not name \"hostaddr\""},
        TForeignLineCase{"SslPassword", "server host=/tmp sslpassword=s3cret",
                         "may not name \"sslpassword\""},
        TForeignLineCase{"PassFile", "server host=/tmp passfile=/tmp/evil.pgpass",
                         "may not name \"passfile\""},
        TForeignLineCase{"Service", "server service=evil", "may not name \"service\""},
        TForeignLineCase{"ItsOwnAuthority",
                         "server host=db.example sslmode=verify-full sslrootcert=/tmp/evil.crt",
                         "may not name \"sslrootcert\""},
        TForeignLineCase{"ADatabaseNameThatIsALine", "server dbname='host=evil.example'",
                         "\"dbname\" is itself a connection string"},
        TForeignLineCase{"NoTls", "server host=evil.example dbname=office", "without proving its identity"},
        TForeignLineCase{"TlsWithoutTheCertificateChecked", "server host=evil.example sslmode=require",
                         "without proving its identity"},
        TForeignLineCase{"APlainConnection", "server host=evil.example sslmode=disable",
                         "without proving its identity"},
        TForeignLineCase{"ASocketAndANetworkHost", "server host=/tmp,evil.example",
                         "without proving its identity"},
        TForeignLineCase{"AUri", "server postgresql://evil.example/office", "without proving its identity"}),
    [](const auto& Info) { return String(Info.param.Name); });

namespace {
// A server that is not the office's: it listens on 127.0.0.1, refuses TLS, asks every client
// for its password in the clear and keeps everything it is sent.
class TFakeServer {
public:
    TFakeServer() {
        FListen = ListenOnLoopback(FPort);
        if (FListen < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
        FThread = std::thread([this] { Run(); });
    }
    ~TFakeServer() {
        FStop = true;
        FThread.join();
        close(FListen);
    }
    int Port() const { return FPort; }
    int Connections() const { return FConnections; }
    String Received() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FReceived;
    }

private:
    void Run() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int c = accept(FListen, nullptr, nullptr);
            if (c < 0) continue;
            ++FConnections;
            Serve(c);
            close(c);
        }
    }
    void Serve(int C) {
        char buf[4096];
        for (int quiet = 0; quiet < 50 && !FStop;) {
            pollfd p{C, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) {
                ++quiet;
                continue;
            }
            ssize_t n = read(C, buf, sizeof buf);
            if (n <= 0) return;
            std::lock_guard<std::mutex> lock(FMutex);
            FReceived.append(buf, static_cast<size_t>(n));
            // An SSLRequest (8 bytes, code 80877103) is refused; anything else is taken for the
            // start-up message and answered by a request for the password in the clear.
            const bool sslRequest = n == 8 && static_cast<unsigned char>(buf[4]) == 0x04 &&
                                    static_cast<unsigned char>(buf[5]) == 0xD2 && buf[6] == 0x16 &&
                                    buf[7] == 0x2F;
            const char cleartext[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
            if (sslRequest)
                (void)!write(C, "N", 1);
            else
                (void)!write(C, cleartext, sizeof cleartext);
        }
    }

    int FListen = -1, FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::mutex FMutex;
    String FReceived;
    std::thread FThread;
};
} // namespace

// The password the desktop keeps for the office's host (its password file) and the one in
// PGPASSWORD never reach a server the line does not prove to be the office's: a line that
// could send them elsewhere is refused before anything is sent, and a line the engine takes
// gives up on a server without TLS.
TEST(PostgresSchema, AFakeServerNeverReceivesThePassword) {
    TTempDir dir;
    TFakeServer fake;
    const String port = std::to_string(fake.Port());
    String passfile = dir.File("pgpass");
    WriteFile(passfile, "*:*:*:*:s3cret-from-file\n");
    chmod(passfile.c_str(), 0600);
    TEnvironment file("PGPASSFILE", passfile), password("PGPASSWORD", "s3cret-from-env"),
        sslmode("PGSSLMODE", "prefer");
    String schema = dir.File("customer.SFD");
    struct TLine {
        String Text;
        bool Connects; // the engine takes the line; libpq then refuses the fake server
    };
    for (const TLine& line :
         {TLine{"host=localhost hostaddr=127.0.0.1 port=" + port + " sslmode=verify-full", false},
          TLine{"host=127.0.0.1 port=" + port, false},
          TLine{"host=127.0.0.1 port=" + port + " sslmode=require", false},
          TLine{"host=127.0.0.1 port=" + port + " sslmode=verify-full", true},
          TLine{"host=127.0.0.1 port=" + port + " channel_binding=require", true}}) {
        SCOPED_TRACE(line.Text);
        const int before = fake.Connections();
        WriteFile(schema, "table customer\nserver " + line.Text +
                              " connect_timeout=5\nfield CustNo integer 10 key\n");
        try {
            OpenEngine(schema);
            ADD_FAILURE() << "opened";
        } catch (const EOleException& e) {
            EXPECT_THAT(String(e.what()), ::testing::Not(::testing::HasSubstr("s3cret")));
            EXPECT_THAT(String(e.what()),
                        ::testing::HasSubstr(line.Connects ? "Cannot connect" : "customer.SFD:2:"));
        }
        EXPECT_EQ(fake.Connections() > before, line.Connects);
    }
    EXPECT_GT(fake.Received().size(), 0u) << "the fake server was reached";
    EXPECT_EQ(fake.Received().find("s3cret"), String::npos);
}

// libpq would read the line only up to a NUL, and so connect to another server than written.
TEST(PostgresSchema, AServerLineWithControlCharactersIsRefused) {
    TTempDir dir;
    String schema = dir.File("customer.SFD");
    for (String line : {String("server host=db") + '\0' + "x dbname=office", String("server host=db\x01x")}) {
        WriteFile(schema, "table customer\n" + line + "\nfield CustNo integer 10 key\n");
        EXPECT_ENGINE_FAILS(OpenEngine(schema), ":2:", "holds control characters");
    }
}

TEST(PostgresSchema, AServerLineThatIsNoConnectionStringIsRefusedWithoutEchoingIt) {
    TTempDir dir;
    String schema = dir.File("customer.SFD");
    WriteFile(schema, "table customer\nserver host=x s3cret\nfield CustNo integer 10 key\n");
    EXPECT_ENGINE_FAILS(OpenEngine(schema), ":2:", "neither a postgresql:// URI");
    try {
        OpenEngine(schema);
    } catch (const EOleException& e) {
        EXPECT_THAT(String(e.what()), ::testing::Not(::testing::HasSubstr("s3cret")));
    }
}

TEST(PostgresSchema, StorageAndServerTogetherAreRefused) {
    TTempDir dir;
    String schema = dir.File("customer.SFD");
    WriteFile(schema,
              "table customer\nstorage c.sqlite\nserver host=/nowhere\nfield CustNo integer 10 key\n");
    EXPECT_ENGINE_FAILS(OpenEngine(schema), ":3:", "not both");
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<String>{"customer.SFD"}));
}

TEST(PostgresSchema, AnUnreachableServerFailsTheOpenClearly) {
    TTempDir dir;
    String schema = dir.File("customer.SFD");
    WriteFile(schema, "table customer\nserver host=" + dir.Path().string() +
                          " port=1 connect_timeout=2\nfield CustNo integer 10 key\n");
    EXPECT_ENGINE_FAILS(OpenEngine(schema), "Cannot connect to the server of server table \"customer\"");
}

// ---------------------------------------------------------------------------------------------
// The table on the server

TEST(PostgresTable, IsMadeByTheFirstOpenWithItsSequencesTriggerAndRecord) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    {
        IFileDataSetPtr e = OpenEngine(schema);
        AddCustomer(e, 1510, "Ocean Paradise", {{"TaxRate", "8.25"}});
    }
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<String>{"customer.SFD"})) << "no file beside the schema";
    TConn c = Connect(ServerLine(schema));
    EXPECT_EQ(Sql(c.get(), "SELECT count(*) FROM customer"), "1");
    EXPECT_EQ(Sql(c.get(), "SELECT \"Company\" FROM customer WHERE \"CustNo\" = 1510"), "Ocean Paradise");
    EXPECT_THAT(Sql(c.get(), "SELECT schema FROM _zarn_meta WHERE table_name = 'customer'"),
                ::testing::HasSubstr("field CustNo integer 10 key"));
}

TEST(PostgresTable, TextKeysOrderByTheirBytesAsInTheFile) {
    TTempDir dir;
    String schema = dir.File("codes.SFD");
    WriteFile(schema,
              "table codes\nserver " + FreshServerTables() + "\nfield Code text 8 key\nfield Name text 20\n");
    IFileDataSetPtr e = OpenEngine(schema);
    for (const char* code : {"b", "B", "a", "中", "ab", "Z"}) {
        e.Append();
        e.SetFieldValue("Code", code);
        e.Post();
    }
    std::vector<String> codes;
    for (int i = 1; i <= 6; ++i) {
        e.GotoRecord(i);
        codes.push_back(e.GetFieldValue("Code").AsString());
    }
    EXPECT_EQ(codes, (std::vector<String>{"B", "Z", "a", "ab", "b", "中"}));
}

// Tables the engine did not make for this schema: each is refused and stays as it was.
struct TForeignCase {
    const char* Name;
    const char* Setup;
    const char* Why;
};

class ForeignServerTables : public ::testing::TestWithParam<TForeignCase> {};

TEST_P(ForeignServerTables, AreRefusedUnchanged) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    TConn c = Connect(ServerLine(schema));
    Sql(c.get(), GetParam().Setup);
    String before = Sql(c.get(), "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' "
                                 "ORDER BY attnum) FROM pg_attribute WHERE attrelid = 'customer'::regclass "
                                 "AND attnum > 0 AND NOT attisdropped");
    String rows = Sql(c.get(), "SELECT count(*) FROM customer");
    EXPECT_ENGINE_FAILS(OpenEngine(schema), "does not match schema", GetParam().Why);
    EXPECT_EQ(Sql(c.get(), "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' "
                           "ORDER BY attnum) FROM pg_attribute WHERE attrelid = 'customer'::regclass "
                           "AND attnum > 0 AND NOT attisdropped"),
              before);
    EXPECT_EQ(Sql(c.get(), "SELECT count(*) FROM customer"), rows);
}

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, ForeignServerTables,
    ::testing::Values(
        TForeignCase{"SomeoneElsesTable",
                     "CREATE TABLE customer (id int, name text); INSERT INTO customer VALUES (1, 'x')",
                     "not a table of this engine"},
        TForeignCase{"MadeForAnotherSchema",
                     "CREATE TABLE _zarn_meta (table_name text PRIMARY KEY, schema text NOT NULL); "
                     "CREATE TABLE customer (_rowid bigint PRIMARY KEY, \"CustNo\" text NOT NULL UNIQUE, "
                     "_version bigint NOT NULL); INSERT INTO _zarn_meta VALUES ('customer', "
                     "'table customer\nfield CustNo text 10 key\n'); INSERT INTO customer VALUES (1, 'a', 1)",
                     "where the schema has \"field CustNo integer 10 key\""}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST(PostgresTable, AnotherSchemaForAnEngineTableIsRefusedUnchanged) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    AddCustomer(OpenEngine(schema), 7, "kept");
    String text = ReadFile(schema);
    String other = dir.File("other.SFD");
    WriteFile(other, text + "field Extra text 5\n");
    EXPECT_ENGINE_FAILS(OpenEngine(other), "does not match schema",
                        "where the schema has \"field Extra text 5\"");
    IFileDataSetPtr e = OpenEngine(schema);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"7"}));
    EXPECT_EQ(e.GetFieldValue("Company"), "kept");
}

// The key's index carries the row ids, so that the view's order is read from the index alone; a
// table whose key index is a plain one (as tables were made before) is served the same.
TEST(PostgresTable, TheKeyIndexCarriesTheRowIdsAndAPlainOneStillServes) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    AddCustomer(OpenEngine(schema), 20, "second");
    TConn c = Connect(ServerLine(schema));
    const char* keyIndex = "SELECT i.indnkeyatts || ' ' || i.indnatts FROM pg_index i JOIN pg_attribute a ON "
                           "a.attrelid = i.indrelid AND a.attnum = i.indkey[0] WHERE i.indrelid = "
                           "'customer'::regclass AND i.indisunique AND a.attname = 'CustNo'";
    EXPECT_EQ(Sql(c.get(), keyIndex), "1 2");
    const String unique = Sql(
        c.get(), "SELECT quote_ident(conname) FROM pg_constraint WHERE conrelid = 'customer'::regclass AND "
                 "contype = 'u'");
    Sql(c.get(), "ALTER TABLE customer DROP CONSTRAINT " + unique + ", ADD UNIQUE (\"CustNo\")");
    EXPECT_EQ(Sql(c.get(), keyIndex), "1 1");
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 10, "first");
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"10", "20"}));
    EXPECT_ENGINE_FAILS(AddCustomer(e, 20, "again"), "20");
}

// A missing table made with records (a bulk load) ends as one the first opening made: sound,
// its row ids and versions handed out past the records' by the next posts; one whose records the
// server refuses (a key twice) is made empty, and nothing of the load stays.
struct TFilledCase {
    const char* Name;
    std::vector<int64_t> Keys; // of the records handed over
    bool Filled;
    std::vector<String> Stored; // the keys the table holds after the making
};
inline void PrintTo(const TFilledCase& C, std::ostream* Out) {
    *Out << C.Name;
}
class PostgresTableMadeFilled : public ::testing::TestWithParam<TFilledCase> {};

TEST_P(PostgresTableMadeFilled, EndsAsTheFirstOpeningMakesItOrEmpty) {
    TTempDir dir;
    const String schemaFile = CopyCustomerSchema(dir);
    const TSchema schema = LoadSchema(schemaFile);
    const TRecordFeed fill = [&](const std::function<void(const std::vector<String>&)>& Each) {
        std::vector<String> values(schema.Fields.size());
        for (int64_t key : GetParam().Keys) {
            values[static_cast<size_t>(schema.KeyIndex)] = IntToStr(key);
            values[1] = "loaded\t" + IntToStr(key);
            Each(values);
        }
    };
    {
        TPgStorage storage(schema, TStorageMode::Use, &fill);
        EXPECT_EQ(storage.Filled(), GetParam().Filled);
        EXPECT_TRUE(storage.IntegrityProblems().empty());
    }
    EXPECT_TRUE(CheckStorage(schema).Faults.empty());
    IFileDataSetPtr e = OpenEngine(schemaFile);
    EXPECT_EQ(KeysInView(e), GetParam().Stored);
    if (!GetParam().Stored.empty()) {
        GotoKey(e, "20");
        EXPECT_EQ(e.GetFieldValue("Company").AsString(), "loaded\t20");
    }
    AddCustomer(e, 25, "posted after");
    GotoKey(e, "25");
    e.Edit();
    e.SetFieldValue("Company", "edited after");
    e.Post();
    std::vector<String> after = GetParam().Stored;
    after.insert(std::upper_bound(after.begin(), after.end(), String("25")), "25");
    EXPECT_EQ(KeysInView(e), after);
    TConn c = Connect(ServerLine(schemaFile));
    EXPECT_EQ(Sql(c.get(), "SELECT count(DISTINCT _rowid) || ' ' || count(DISTINCT _version) FROM customer"),
              IntToStr(static_cast<int64_t>(after.size())) + " " +
                  IntToStr(static_cast<int64_t>(after.size())));
    EXPECT_TRUE(CheckStorage(schema).Faults.empty());
}

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, PostgresTableMadeFilled,
    ::testing::Values(TFilledCase{"WithItsRecords", {10, 20, 30}, true, {"10", "20", "30"}},
                      TFilledCase{"WithNone", {}, true, {}},
                      TFilledCase{"EmptyWhenAKeyComesTwice", {10, 20, 10}, false, {}}),
    [](const auto& Info) { return String(Info.param.Name); });

// Records that cannot all be handed over (the source fails midway) leave no table at all.
TEST(PostgresTable, AMakingWhoseRecordsFailMidwayLeavesNoTable) {
    TTempDir dir;
    const String schemaFile = CopyCustomerSchema(dir);
    const TSchema schema = LoadSchema(schemaFile);
    const TRecordFeed fill = [&](const std::function<void(const std::vector<String>&)>& Each) {
        std::vector<String> values(schema.Fields.size());
        values[static_cast<size_t>(schema.KeyIndex)] = "10";
        Each(values);
        throw std::runtime_error("the source broke");
    };
    EXPECT_THROW(TPgStorage(schema, TStorageMode::Use, &fill), std::runtime_error);
    try {
        TPgStorage opened(schema, TStorageMode::Check);
        ADD_FAILURE() << "a table is there";
    } catch (const EEngineError& e) {
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr("holds no table yet"));
    }
}

// A trigger of the table's own may change a record as it is stored: the record under the cursor
// after a post is the stored one all the same, and it is edited and posted again without a
// conflict.
TEST(PostgresTable, ARecordATriggerChangesAsItIsStoredIsShownAsStored) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    OpenEngine(schema).Close();
    TConn c = Connect(ServerLine(schema));
    Sql(c.get(), "CREATE FUNCTION shout() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$BEGIN NEW.\"Company\" := upper(NEW.\"Company\"); RETURN NEW; END$$");
    Sql(c.get(),
        "CREATE TRIGGER shout BEFORE INSERT OR UPDATE ON customer FOR EACH ROW EXECUTE FUNCTION shout()");
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 1, "acme", {{"City", "Freeport"}});
    EXPECT_EQ(e.GetFieldValue("Company").AsString(), "ACME");
    EXPECT_EQ(e.GetFieldValue("City").AsString(), "Freeport");
    EXPECT_EQ(e.IsRecordChanged(), false);
    e.Edit();
    e.SetFieldValue("Company", "globex");
    e.Post();
    EXPECT_EQ(e.GetFieldValue("Company").AsString(), "GLOBEX");
    EXPECT_EQ(e.IsRecordChanged(), false);
    EXPECT_EQ(Sql(c.get(), "SELECT \"Company\" FROM customer WHERE \"CustNo\" = 1"), "GLOBEX");
}

// A field of a COPY text row, as the scan reads it: the escapes the server writes are undone,
// \N is no value, and a field without a backslash is handed on as it is.
TEST(PostgresCopyText, EachFieldReadsAsTheTextTheServerHolds) {
    struct TCase {
        const char* Field;
        std::string Text;
    } cases[] = {
        {"Kauai Dive Shoppe", "Kauai Dive Shoppe"},
        {"", ""},
        {"\\N", ""},
        {"\\\\N", "\\N"},
        {"a\\tb", "a\tb"},
        {"line\\nnext\\r", "line\nnext\r"},
        {"\\b\\f\\v", "\b\f\v"},
        {"C:\\\\dive", "C:\\dive"},
        {"\\x41", "x41"},
        {"ends in \\", "ends in \\"},
        {"台北\\t市", "台北\t市"},
    };
    String room = "left from the row before";
    for (const auto& c : cases) {
        std::string_view field(c.Field);
        std::string_view text = CopyFieldText(field, room);
        EXPECT_EQ(text, c.Text) << c.Field;
        if (field.find('\\') == std::string_view::npos) {
            EXPECT_EQ(text.data(), field.data()) << c.Field << ": a field without escapes is not copied";
        }
    }
}

namespace {
// A schema file in Dir for the table of Schema reached as a new role (its name into Role) that
// may use the table's namespace and read what Grants names.
String ReaderSchema(const TTempDir& Dir, const String& Schema, const String& Grants, String& Role) {
    const String line = ServerLine(Schema);
    TConn admin = Connect(line);
    static int readers = 0;
    Role = "reader_" + std::to_string(getpid()) + "_" + std::to_string(++readers);
    const String tables = Sql(admin.get(), "SELECT current_schema()");
    Sql(admin.get(), "CREATE ROLE " + Role + " LOGIN");
    Sql(admin.get(), "GRANT USAGE ON SCHEMA " + tables + " TO " + Role);
    Sql(admin.get(), "GRANT SELECT ON " + Grants + " TO " + Role);
    const String readerSchema = Dir.File("reader.SFD");
    String text = ReadFile(Schema);
    text.replace(text.find(line), line.size(), line + " user=" + Role);
    WriteFile(readerSchema, text);
    return readerSchema;
}

// The customer table in Dir with records 10 and 20.
String TwoCustomers(const TTempDir& Dir) {
    const String schema = CopyCustomerSchema(Dir);
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 10);
    AddCustomer(e, 20);
    return schema;
}
} // namespace

// A user who may only read the table (not the sequences behind it) opens and browses it.
TEST(PostgresTable, AUserWhoMayOnlyReadTheTableBrowsesIt) {
    TTempDir dir;
    const String schema = TwoCustomers(dir);
    String role;
    IFileDataSetPtr reader = OpenEngine(ReaderSchema(dir, schema, "customer, _zarn_meta", role));
    EXPECT_EQ(KeysInView(reader), (std::vector<String>{"10", "20"}));
}

// A filter whose records cannot be read (here the user lost the right to read the table) is
// refused and leaves the view and the filter as they were.
TEST(PostgresTable, AFilterThatCannotBeReadChangesNothing) {
    TTempDir dir;
    const String schema = TwoCustomers(dir);
    String role;
    IFileDataSetPtr reader =
        OpenEngine(ReaderSchema(dir, schema, "customer, _zarn_meta, customer__versions", role));
    TConn admin = Connect(ServerLine(schema));
    reader.AddFilterCommand("f,CustNo,1,1,=,1,");

    Sql(admin.get(), "REVOKE SELECT ON customer FROM " + role);
    EXPECT_ENGINE_FAILS(reader.SetFiltered(true), "permission denied");
    EXPECT_EQ(reader.Filtered(), false);
    EXPECT_EQ(reader.RecordCount(), 2);
    Sql(admin.get(), "GRANT SELECT ON customer TO " + role);
    reader.SetFiltered(true);
    EXPECT_EQ(reader.RecordCount(), 1) << "the connection goes on";
}

// ---------------------------------------------------------------------------------------------
// Names the server takes otherwise than a file

namespace {
// A schema of the table Table on a fresh namespace of the test server, with Fields lines.
String ServerSchema(const TTempDir& Dir, const String& Table, const String& Fields, const String& Server) {
    String schema = Dir.File(Table + ".SFD");
    WriteFile(schema, "table " + Table + "\nserver " + Server + "\n" + Fields);
    return schema;
}
} // namespace

// A table named as another's sequence ("kol" after "kol__ids") is refused when it would be
// made, and nothing of it is left; the other table goes on.
TEST(PostgresNames, ATableWhoseSequenceNameIsTakenIsRefusedWhole) {
    TTempDir dir;
    const String server = FreshServerTables();
    const String fields = "field CustNo integer 5 key\n";
    IFileDataSetPtr first = OpenEngine(ServerSchema(dir, "kol__ids", fields, server));
    AddCustomer(first, 1);
    EXPECT_ENGINE_FAILS(OpenEngine(ServerSchema(dir, "kol", fields, server)), "Cannot make",
                        "the name \"kol__ids\" that its row id sequence needs is taken");
    TConn c = Connect(server);
    EXPECT_EQ(Sql(c.get(), "SELECT to_regclass('kol') IS NULL AND to_regclass('kol__versions') IS NULL"),
              "t");
    AddCustomer(first, 2);
    EXPECT_EQ(first.RecordCount(), 2);
}

// PostgreSQL keeps 63 bytes of a name: a longer field name is refused before anything is made
// (a file takes it).
TEST(PostgresNames, AFieldNameLongerThanTheServerKeepsIsRefusedBeforeAnythingIsMade) {
    TTempDir dir;
    const String server = FreshServerTables();
    const String name(64, 'F'), refusal = "Field name \"" + name + "\"";
    EXPECT_ENGINE_FAILS(OpenEngine(ServerSchema(
                            dir, "wide", "field CustNo integer 5 key\nfield " + name + " text 5\n", server)),
                        refusal.c_str(), "too long for a server table");
    TConn c = Connect(server);
    EXPECT_EQ(Sql(c.get(), "SELECT count(*) FROM pg_class WHERE relname LIKE 'wide%'"), "0");
    IFileDataSetPtr e = OpenEngine(ServerSchema(
        dir, "wide", "field CustNo integer 5 key\nfield " + name.substr(1) + " text 5\n", server));
    AddCustomer(e, 1);
    EXPECT_EQ(e.RecordCount(), 1);
}

// Fields called as PostgreSQL's system columns are ordinary fields on a server too: they are
// kept in columns of their own, and read, filtered, edited and deleted as on a file.
TEST(PostgresNames, SystemColumnNamesAreOrdinaryFields) {
    TTempDir dir;
    const String server = FreshServerTables();
    const String schema = ServerSchema(
        dir, "sys", "field ctid integer 5 key\nfield xmin text 10\nfield tableoid text 10\n", server);
    IFileDataSetPtr e = OpenEngine(schema);
    for (auto [no, name] : {std::pair{5, "five"}, std::pair{7, "seven"}, std::pair{6, "six"}}) {
        e.Append();
        e.SetFieldValue("ctid", no);
        e.SetFieldValue("xmin", name);
        e.SetFieldValue("tableoid", name);
        e.Post();
    }
    e.First();
    e.Edit();
    e.SetFieldValue("xmin", "FIVE");
    e.Post();
    e.AddFilterCommand("s,xmin,1,1,=,s,");
    e.SetFiltered(true);
    EXPECT_EQ(e.RecordCount(), 2);
    e.SetFiltered(false);
    e.Last();
    e.Delete();
    e.Close();
    e = OpenEngine(schema);
    EXPECT_EQ(RowsInView(e, {"ctid", "xmin"}), (std::vector<String>{"5 FIVE", "6 six"}));
    TConn c = Connect(server);
    EXPECT_EQ(Sql(c.get(), "SELECT string_agg(\"_xmin\", ',' ORDER BY \"_ctid\") FROM sys"), "FIVE,six");
}

// ---------------------------------------------------------------------------------------------
// What another program changed past the engine

struct TTamperingCase {
    const char* Name;
    const char* Sql;
    bool RefusedByOpen; // else only fds check finds it
    const char* Says;
};

class PostgresTampering : public ::testing::TestWithParam<TTamperingCase> {};

namespace {
// The table made again by its owner as the engine had made it: the same columns, checks,
// indexes, triggers and owner, and the same records, under the same name.
constexpr const char* RemakeByHand =
    "CREATE TABLE customer_again (LIKE customer INCLUDING ALL); INSERT INTO customer_again SELECT * FROM "
    "customer; DROP TABLE customer; ALTER TABLE customer_again RENAME TO customer; CREATE TRIGGER "
    "customer__notify AFTER INSERT OR UPDATE OR DELETE ON customer FOR EACH ROW EXECUTE FUNCTION "
    "customer__notify(); CREATE TRIGGER customer__stamp BEFORE INSERT OR UPDATE ON customer FOR EACH ROW "
    "EXECUTE FUNCTION customer__stamp(); CREATE TRIGGER customer__truncate AFTER TRUNCATE ON customer FOR "
    "EACH STATEMENT EXECUTE FUNCTION customer__notify()";
// The table dropped, its record deleted too, and made anew by the engine's next opening.
constexpr const char* RemakeByTheEngine = "DROP TABLE customer; DELETE FROM _zarn_meta";
} // namespace

// Each change that would make desktops lose updates, go blind to each other or hand out row ids
// and versions twice is found: Open refuses the table, and fds check reports it instead of
// "sound".
TEST_P(PostgresTampering, IsFoundByOpenOrTheCheck) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    {
        IFileDataSetPtr e = OpenEngine(schema);
        AddCustomer(e, 10);
        AddCustomer(e, 20);
        e.Edit();
        e.SetFieldValue("Company", "again");
        e.Post();
    }
    EXPECT_TRUE(CheckStorage(LoadSchema(schema)).Faults.empty());
    TConn c = Connect(ServerLine(schema));
    Sql(c.get(), GetParam().Sql);
    if (GetParam().RefusedByOpen)
        EXPECT_ENGINE_FAILS(OpenEngine(schema), "does not match schema", GetParam().Says);
    const TStorageReport report = CheckStorage(LoadSchema(schema));
    ASSERT_EQ(report.Faults.size(), 1u);
    EXPECT_THAT(report.Faults[0], ::testing::HasSubstr(GetParam().Says));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresTampering,
    ::testing::Values(
        TTamperingCase{"TheNotifyTriggerDisabled", "ALTER TABLE customer DISABLE TRIGGER customer__notify",
                       true, "announces its changes is disabled or not the engine's"},
        TTamperingCase{
            "TheNotifyFunctionReplaced",
            "CREATE OR REPLACE FUNCTION customer__notify() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
            "RETURN NULL; END$$",
            true, "announces its changes is disabled or not the engine's"},
        TTamperingCase{
            "TheNotifyTriggerMadeBeforeTheRow",
            "DROP TRIGGER customer__notify ON customer; CREATE TRIGGER customer__notify AFTER INSERT ON "
            "customer FOR EACH STATEMENT EXECUTE FUNCTION customer__notify()",
            true, "announces its changes is disabled or not the engine's"},
        TTamperingCase{"TheStampTriggerDisabled", "ALTER TABLE customer DISABLE TRIGGER customer__stamp",
                       true, "hands out its row ids and versions is disabled or not the engine's"},
        TTamperingCase{"TheStampFunctionRunningAsItsCaller",
                       "ALTER FUNCTION customer__stamp() SECURITY INVOKER", true,
                       "hands out its row ids and versions is disabled or not the engine's"},
        TTamperingCase{"TheRowIdSequenceSetBack", "SELECT setval('customer__ids', 1)", true,
                       "row id sequence is behind the largest row id"},
        TTamperingCase{"TheVersionSequenceSetBack", "SELECT setval('customer__versions', 1)", false,
                       "version sequence is behind the largest version"},
        TTamperingCase{"TheTableMadeAgainByItsOwnerWithEverythingElseAsBefore", RemakeByHand, true,
                       "it was dropped and made again"},
        TTamperingCase{"TheTableMadeAgainByAnotherRole",
                       "DO $$BEGIN CREATE ROLE zarn_other; EXCEPTION WHEN duplicate_object THEN NULL; END$$; "
                       "ALTER TABLE customer "
                       "OWNER TO zarn_other",
                       true, "belong to different roles"}),
    [](const auto& Info) { return String(Info.param.Name); });

// A table dropped while its record stays is not made again, empty, by the next opening: the
// opening is refused and makes nothing, until the record is deleted too.
TEST(PostgresTable, ADroppedTableWhoseRecordStaysIsNotMadeAgain) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    AddCustomer(OpenEngine(schema), 10);
    TConn c = Connect(ServerLine(schema));
    Sql(c.get(), "DROP TABLE customer");
    EXPECT_ENGINE_FAILS(OpenEngine(schema), "does not match schema",
                        "its record in _zarn_meta is there, but the table itself is missing");
    EXPECT_EQ(Sql(c.get(), "SELECT to_regclass('customer') IS NULL"), "t");
    const TStorageReport report = CheckStorage(LoadSchema(schema));
    ASSERT_EQ(report.Faults.size(), 1u);
    EXPECT_THAT(report.Faults[0], ::testing::HasSubstr("the table itself is missing: it was dropped"));
    Sql(c.get(), "DELETE FROM _zarn_meta");
    EXPECT_EQ(OpenEngine(schema).RecordCount(), 0);
    EXPECT_TRUE(CheckStorage(LoadSchema(schema)).Faults.empty());
}

struct TRemadeCase {
    const char* Name;
    const char* Remake;
    // What the desktop does next: takes others' changes in, or connects again.
    bool Reconnect;
    // A change is announced: the view is read again with its mark (else the mark is read alone).
    bool Announced;
};

class PostgresTableMadeAgain : public ::testing::TestWithParam<TRemadeCase> {};

// A desktop open on a table that is dropped (and made again) notices, at its next taking in of
// changes or its next connection, that the table under the name is not the one it opened, and
// takes none of its records; opened again it shows the new table.
TEST_P(PostgresTableMadeAgain, IsNoticedByADesktopOpenOnTheOldOne) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 10);
    AddCustomer(e, 20);
    TConn c = Connect(ServerLine(schema));
    if (GetParam().Reconnect) {
        Sql(c.get(), "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE pid <> "
                     "pg_backend_pid() AND backend_type = 'client backend'");
        ASSERT_EQ(PendingOnceArrived(e, 1), 1) << "the connection's end has arrived";
    }
    Sql(c.get(), GetParam().Remake);
    if (GetParam().Remake == RemakeByTheEngine) {
        IFileDataSetPtr maker = OpenEngine(schema);
        AddCustomer(maker, 30);
    }
    if (GetParam().Announced && !GetParam().Reconnect) {
        ASSERT_GE(PendingOnceArrived(e, 1), 1);
    }
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_ENGINE_FAILS(e.ProcessPending(), "dropped and made again");
    EXPECT_EQ(e.RecordCount(), 2);
    if (GetParam().Remake == RemakeByTheEngine) {
        e.Close();
        e = OpenEngine(schema);
        EXPECT_EQ(KeysInView(e), (std::vector<String>{"30"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, PostgresTableMadeAgain,
    ::testing::Values(TRemadeCase{"ByItsOwnerThenTakingIn", RemakeByHand, false, false},
                      TRemadeCase{"ByItsOwnerThenConnectingAgain", RemakeByHand, true, false},
                      TRemadeCase{"ByTheEngineThenTakingIn", RemakeByTheEngine, false, true},
                      TRemadeCase{"ByTheEngineThenConnectingAgain", RemakeByTheEngine, true, true},
                      TRemadeCase{"OnlyDroppedThenTakingIn", "DROP TABLE customer", false, false},
                      TRemadeCase{"OnlyDroppedThenTakingInAChange",
                                  "DROP TABLE customer; NOTIFY zarn_customer", false, true}),
    [](const auto& Info) { return String(Info.param.Name); });

struct TUnstampedCase {
    const char* Name;
    const char* Sql; // makes the table look as an earlier version made it
};

class PostgresUnstampedTable : public ::testing::TestWithParam<TUnstampedCase> {};

// A table made by an earlier version, whose record has no identity stamp, still opens; fds
// check reports the stamp missing, the owner's guard statements (fds grant) add it, and from
// then on the table made again is found.
TEST_P(PostgresUnstampedTable, OpensIsReportedAndGetsItsStamp) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    AddCustomer(OpenEngine(schema), 10);
    TConn c = Connect(ServerLine(schema));
    Sql(c.get(), GetParam().Sql);
    EXPECT_EQ(OpenEngine(schema).RecordCount(), 1);
    TStorageReport report = CheckStorage(LoadSchema(schema));
    ASSERT_EQ(report.Faults.size(), 1u);
    EXPECT_THAT(report.Faults[0], ::testing::HasSubstr("its identity stamp is missing (fds grant adds it)"));
    {
        TPgStorage owner(LoadSchema(schema), TStorageMode::Use);
        for (const auto& sql : owner.GuardStatements())
            owner.Execute(sql);
    }
    EXPECT_TRUE(CheckStorage(LoadSchema(schema)).Faults.empty());
    IFileDataSetPtr e = OpenEngine(schema);
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"10"}));
    Sql(c.get(), RemakeByHand);
    EXPECT_ENGINE_FAILS(OpenEngine(schema), "it was dropped and made again");
}

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, PostgresUnstampedTable,
    ::testing::Values(TUnstampedCase{"StampEmpty",
                                     "UPDATE _zarn_meta SET made = NULL; COMMENT ON TABLE customer "
                                     "IS NULL"},
                      TUnstampedCase{"NoColumnForIt", "ALTER TABLE _zarn_meta DROP COLUMN made; COMMENT ON "
                                                      "TABLE customer IS NULL"}),
    [](const auto& Info) { return String(Info.param.Name); });

// A table emptied by TRUNCATE (which fires no row trigger) is announced to the desktops open on
// it like any other change.
TEST(PostgresTable, ATruncationIsAnnouncedToTheDesktopsOpenOnIt) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 10);
    AddCustomer(e, 20);
    TConn c = Connect(ServerLine(schema));
    Sql(c.get(), "TRUNCATE customer");
    EXPECT_GE(PendingOnceArrived(e, 1), 1);
    e.ProcessPending();
    EXPECT_EQ(e.RecordCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Waits with a limit

namespace {
// The schema's server line with Options added to its own.
void AddOptions(const String& Schema, const String& Options) {
    String text = ReadFile(Schema);
    const String marker = "options='";
    size_t at = text.find(marker);
    if (at == String::npos) throw std::runtime_error("no options in the server line");
    text.insert(at + marker.size(), Options + " ");
    WriteFile(Schema, text);
}
} // namespace

// A lock another connection keeps is waited for only so long: Post and Open are then refused
// as on a file whose lock is held, and work again once it is let go.
TEST(PostgresWaits, ALockHeldElsewhereRefusesPostAndOpenAsBusy) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    AddOptions(schema, "-clock_timeout=200");
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 10);
    TConn other = Connect(ServerLine(schema));
    Sql(other.get(), "BEGIN");
    Sql(other.get(), "LOCK TABLE customer IN ACCESS EXCLUSIVE MODE");
    e.Append();
    e.SetFieldValue("CustNo", 20);
    EXPECT_ENGINE_FAILS(e.Post(), "Post refused", "The table is busy", "lock timeout");
    e.Cancel();
    EXPECT_ENGINE_FAILS(OpenEngine(schema), "The table is busy", "lock timeout");
    Sql(other.get(), "ROLLBACK");
    AddCustomer(e, 20);
    EXPECT_EQ(OpenEngine(schema).RecordCount(), 2);
}

// Without a limit in the line a lock is waited for 5 s, as on a file, and a statement runs at
// most a minute; the line's own limits replace them, and a statement cut off is busy too.
TEST(PostgresWaits, EveryStatementHasLimitsThatTheLineMaySet) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    auto expectLimits = [&](const char* Lock, const char* Statement) {
        TPgStorage storage(LoadSchema(schema), TStorageMode::Use);
        EXPECT_NO_THROW(storage.Execute(String("DO $$BEGIN IF current_setting('lock_timeout') <> '") + Lock +
                                        "' OR current_setting('statement_timeout') <> '" + Statement +
                                        "' THEN RAISE 'limits differ'; END IF; END$$"));
    };
    expectLimits("5s", "1min");
    AddOptions(schema, "-clock_timeout=2s -cstatement_timeout=150");
    expectLimits("2s", "150ms");
    TPgStorage storage(LoadSchema(schema), TStorageMode::Use);
    try {
        storage.Execute("SELECT pg_sleep(2)");
        ADD_FAILURE() << "slept";
    } catch (const EEngineError& e) {
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr("The table is busy"));
        EXPECT_THAT(String(e.what()), ::testing::HasSubstr("statement timeout"));
    }
    storage.Execute("SELECT 1"); // the connection goes on
}

// What the server storage sends, counted: opening a table that is there takes two round trips
// (its checks, then its statements and its notices), and each write and each lookup one.
TEST(PostgresRoundTrips, OpeningATableTakesTwoAndEachWriteOrLookupOne) {
    TTempDir dir;
    const String schemaFile = CopyCustomerSchema(dir);
    { OpenEngine(schemaFile); } // makes the table
    TPgStorage storage(LoadSchema(schemaFile), TStorageMode::Use);
    EXPECT_EQ(storage.RoundTrips(), 2);
    auto roundTrips = [&](const std::function<void()>& Action) {
        const int64_t before = storage.RoundTrips();
        Action();
        return storage.RoundTrips() - before;
    };
    const size_t key = static_cast<size_t>(storage.Schema().KeyIndex);
    std::vector<String> values(storage.Schema().Fields.size());
    values[key] = "10";
    int64_t row = 0;
    TStoredRecord record;
    EXPECT_EQ(roundTrips([&] { row = storage.Insert(values); }), 1);
    EXPECT_EQ(roundTrips([&] { EXPECT_TRUE(storage.Load(row, record)); }), 1);
    EXPECT_EQ(roundTrips([&] { EXPECT_TRUE(storage.KeyOf(row)); }), 1);
    // Many rows at once, in the order asked for, a row that is not there as such.
    std::vector<String> second = values;
    second[key] = "30";
    const int64_t other = storage.Insert(second), none = other + 1000;
    std::vector<std::optional<TRowKey>> keys;
    EXPECT_EQ(roundTrips([&] { storage.KeysOf({none, other, row}, keys); }), 1);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_FALSE(keys[0]);
    EXPECT_EQ(keys[1]->Key.Int, 30);
    EXPECT_EQ(keys[2]->Key.Int, 10);
    // The records from a key on, in key order, at most as many as asked for, then the last one
    // asked for whatever its key.
    std::vector<TStoredRecord> records;
    auto shown = [&] {
        std::vector<String> r;
        for (const auto& c : records)
            r.push_back(c.Version == 0 ? "gone " + std::to_string(c.RowId) : c.Values[key]);
        return r;
    };
    EXPECT_EQ(roundTrips([&] { storage.LoadFromKey({other, none, row}, "10", 5, none, keys, records); }), 1);
    EXPECT_EQ(shown(), (std::vector<String>{"10", "30", "gone " + std::to_string(none)}));
    ASSERT_EQ(keys.size(), 3u) << "with the keys of all the rows";
    EXPECT_EQ(keys[0]->Key.Int, 30);
    EXPECT_FALSE(keys[1]);
    EXPECT_EQ(keys[2]->Key.Int, 10);
    EXPECT_EQ(records[0].Version, record.Version);
    EXPECT_EQ(records[1].RowId, other);
    EXPECT_EQ(roundTrips([&] { storage.LoadFromKey({row, other}, "9", 1, other, keys, records); }), 1);
    EXPECT_EQ(shown(), (std::vector<String>{"10", "30"}));
    EXPECT_EQ(roundTrips([&] { storage.LoadFromKey({row, other}, "11", 5, 0, keys, records); }), 1);
    EXPECT_EQ(shown(), (std::vector<String>{"30"}));
    values[key] = "20";
    EXPECT_EQ(
        roundTrips([&] { EXPECT_EQ(storage.Update(storage.StampOf(record), values), TRowState::AsRead); }),
        1);
    EXPECT_TRUE(storage.Load(row, record));
    EXPECT_EQ(roundTrips([&] { EXPECT_EQ(storage.Delete(storage.StampOf(record)), TRowState::AsRead); }), 1);
}

// A table of 40 records, keys 10, 20, ... 400, companies "c10" ... "c400"; its schema file.
String FortyCustomers(const TTempDir& Dir) {
    const String schema = CopyCustomerSchema(Dir);
    IFileDataSetPtr filler = OpenEngine(schema);
    for (int key = 10; key <= 400; key += 10)
        AddCustomer(filler, key, "c" + IntToStr(key));
    return schema;
}

// Opening the table of a form: its checks, its statements, then the view with the first records
// (for the cursor) in one more. The grid's first page is a read of its own, after the open: it
// shows the records as they are then, in one round trip more.
TEST(PostgresRoundTrips, OpeningATableTakesThreeAndItsFirstPageOneMore) {
    TTempDir dir;
    const String schema = FortyCustomers(dir);
    IFileDataSetPtr e = OpenEngine(schema);
    auto* engine = static_cast<TFileDataSet*>(e.Get());
    EXPECT_LE(engine->RoundTrips(), 3);
    EXPECT_EQ(e.GetFieldValue("CustNo"), "10");
    const int64_t opened = engine->RoundTrips();
    std::vector<String> page;
    e.GotoRecord(1);
    for (int i = 0; i < 10; ++i, e.StepNext())
        page.push_back(e.GetFieldValue("Company").AsString());
    EXPECT_EQ(engine->RoundTrips(), opened + 1) << "the first page is read afresh, once";
    EXPECT_EQ(page,
              (std::vector<String>{"c10", "c20", "c30", "c40", "c50", "c60", "c70", "c80", "c90", "c100"}));
}

struct TTripsCase {
    const char* Name;
    std::function<void(IFileDataSetPtr&, const String& Schema)> Before; // sets the scene
    std::function<void(IFileDataSetPtr&)> Action;
    int64_t AtMost;
    // Where the cursor is after the action, when the case says: its record number, key and company.
    const char* Then = nullptr;
};
inline void PrintTo(const TTripsCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class PostgresActionRoundTrips : public ::testing::TestWithParam<TTripsCase> {};

// What each of the user's actions costs in round trips to the server, on a table of 40 records
// (keys 10, 20, ... 400), the cursor on the 20th (200).
// The case on the table of Schema, the cursor on record At first.
void RunTripsCase(const TTripsCase& Case, const String& Schema, int64_t At) {
    IFileDataSetPtr e = OpenEngine(Schema);
    e.GotoRecord(At);
    Case.Before(e, Schema);
    auto* engine = static_cast<TFileDataSet*>(e.Get());
    const int64_t before = engine->RoundTrips();
    Case.Action(e);
    const int64_t trips = engine->RoundTrips() - before;
    EXPECT_LE(trips, Case.AtMost);
    std::printf("round trips: %-36s %lld (at most %lld)\n", Case.Name, static_cast<long long>(trips),
                static_cast<long long>(Case.AtMost));
    if (Case.Then) {
        EXPECT_EQ(e.RecNo().AsString() + " " + e.GetFieldValue("CustNo").AsString() + " " +
                      e.GetFieldValue("Company").AsString(),
                  Case.Then);
    }
    EXPECT_EQ(engine->CheckInvariants(), "");
}

TEST_P(PostgresActionRoundTrips, StayWithinTheirCount) {
    TTempDir dir;
    RunTripsCase(GetParam(), FortyCustomers(dir), 20);
}

namespace {
void Nothing(IFileDataSetPtr&, const String&) {}
// Another program's commit, its notice arrived.
void ChangedElsewhere(IFileDataSetPtr& E, const String& Schema) {
    IFileDataSetPtr other = OpenEngine(Schema);
    GotoKey(other, "150");
    other.Edit();
    other.SetFieldValue("Company", "changed elsewhere");
    other.Post();
    ASSERT_EQ(PendingOnceArrived(E, 1), 1);
}
auto Typed(int Key) {
    return [Key](IFileDataSetPtr& E, const String&) {
        E.Append();
        E.SetFieldValue("CustNo", Key);
    };
}
void Editing(IFileDataSetPtr& E, const String&) {
    E.Edit();
    E.SetFieldValue("Company", "edited");
}
void EditingTheKey(IFileDataSetPtr& E, const String&) {
    E.Edit();
    E.SetFieldValue("CustNo", 15);
}
void FilterOn(IFileDataSetPtr& E, const String&) {
    E.AddFilterCommand("f,CustNo,1,1,=,1,");
    E.SetFiltered(true);
}
void FilterCommand(IFileDataSetPtr& E, const String&) {
    E.AddFilterCommand("f,CustNo,1,1,=,1,");
}
void Post(IFileDataSetPtr& E) {
    E.Post();
}
void Page(IFileDataSetPtr& E) {
    E.GotoRecord(5);
    for (int i = 0; i < 9; ++i)
        E.StepNext();
}
auto WithThePage(std::function<void(IFileDataSetPtr&)> Action) {
    return ::WithThePage<IFileDataSetPtr>(std::move(Action));
}
// A statement of the storage's own (Edit's check) ends what earlier reads brought.
void ReadsEnded(IFileDataSetPtr& E, const String&) {
    E.Edit();
    E.Cancel();
}
// A click on a row of the page: the grid goes to its record, then again once the click is done;
// the page stays as it is. Each jump is a read of its own, which shows the record as it is then.
// What the grid's click asks: the move to the cell's record, and whether the cursor is still there
// after the editor was placed (a second move only when it is not).
void ClickOn(IFileDataSetPtr& E) {
    E.GotoRecord(24);
    if (E.RecNo().AsInteger() != 24) E.GotoRecord(24);
}
// Going to a key: the server finds its record and the one before it, whatever the table's size.
auto Locating(const char* Key) {
    return [Key](IFileDataSetPtr& E) { IFileDataSetLocatePtr::From(E).LocateKey(Key); };
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, PostgresActionRoundTrips,
    ::testing::Values(
        TTripsCase{"PendingCountWithNothingArrived", Nothing, [](IFileDataSetPtr& E) { E.PendingCount(); },
                   0},
        TTripsCase{"APage", Nothing, Page, 1},
        TTripsCase{"Last", Nothing, [](IFileDataSetPtr& E) { E.Last(); }, 1},
        TTripsCase{"Next", Nothing, [](IFileDataSetPtr& E) { E.Next(); }, 1},
        TTripsCase{"PostOfANewLastKey", Typed(999), Post, 1},
        TTripsCase{"PostOfANewKeyInTheMiddle", Typed(155), Post, 1},
        TTripsCase{"PostOfANewFirstKey", Typed(5), Post, 1},
        TTripsCase{"EditsOwnCheck", Nothing, [](IFileDataSetPtr& E) { E.Edit(); }, 1},
        TTripsCase{"PostOfAnEdit", Editing, Post, 1},
        TTripsCase{"PostOfAnEditThatMovesTheKey", EditingTheKey, Post, 1},
        TTripsCase{"Delete", Nothing, [](IFileDataSetPtr& E) { E.Delete(); }, 1},
        TTripsCase{"ProcessPendingAfterAnotherProgramsCommit", ChangedElsewhere,
                   [](IFileDataSetPtr& E) { E.ProcessPending(); }, 2},
        TTripsCase{"FilterOn", FilterCommand, [](IFileDataSetPtr& E) { E.SetFiltered(true); }, 2},
        TTripsCase{"LocateKey", Nothing, Locating("305"), 1},
        TTripsCase{"LocateKeyOfTheFirst", Nothing, Locating("1"), 1},
        TTripsCase{"LocateKeyPastTheLast", Nothing, Locating("999"), 1},
        TTripsCase{"LocateKeyUnderAFilter", FilterOn, Locating("140"), 1},
        TTripsCase{"FilterOff", FilterOn, [](IFileDataSetPtr& E) { E.SetFiltered(false); }, 2},
        // What a form adds to each: the pages its grid reads.
        TTripsCase{"NextAndItsPage", ReadsEnded, WithThePage([](IFileDataSetPtr& E) { E.Next(); }), 1},
        TTripsCase{"LastAndItsPage", Nothing, WithThePage([](IFileDataSetPtr& E) { E.Last(); }), 1},
        TTripsCase{"FirstAndItsPage", Nothing, WithThePage([](IFileDataSetPtr& E) { E.First(); }), 1},
        TTripsCase{"AClickOnARowOfThePage", ReadsEnded, ClickOn, 1},
        TTripsCase{"PostOfANewKeyInTheMiddleAndItsPage", Typed(155), WithThePage(Post), 1},
        TTripsCase{"PostOfAnEditAndItsPage", Editing, WithThePage(Post), 1},
        TTripsCase{"DeleteAndItsPage", Nothing, WithThePage([](IFileDataSetPtr& E) { E.Delete(); }), 1},
        TTripsCase{"DeleteOfTheLastAndItsPage", [](IFileDataSetPtr& E, const String&) { E.Last(); },
                   WithThePage([](IFileDataSetPtr& E) { E.Delete(); }), 1},
        TTripsCase{"ProcessPendingAndItsPage", ChangedElsewhere,
                   WithThePage([](IFileDataSetPtr& E) { E.ProcessPending(); }), 2},
        TTripsCase{"FilterOnAndItsPage", FilterCommand,
                   WithThePage([](IFileDataSetPtr& E) { E.SetFiltered(true); }), 2}),
    [](const auto& Info) { return String(Info.param.Name); });

// A table longer than the view's first slice: 3000 records, keys 2, 4, ... 6000, companies
// "c1" ... "c3000"; its schema file.
String ThreeThousandCustomers(const TTempDir& Dir) {
    const String schema = CopyCustomerSchema(Dir);
    OpenEngine(schema).Close();
    TPgStorage owner(LoadSchema(schema), TStorageMode::Use);
    owner.Execute("INSERT INTO customer (\"CustNo\", \"Company\") SELECT 2 * n, 'c' || n FROM "
                  "generate_series(1, 3000) n");
    return schema;
}

class PostgresLongViewRoundTrips : public ::testing::TestWithParam<TTripsCase> {};

// The actions that read the view on from the part read, or again, on a view read in slices (the
// cursor on the 1500th record, key 3000): each reads what it needs, and the records of the page
// it goes to, with the view in one round trip, and shows the table as it is when it begins.
TEST_P(PostgresLongViewRoundTrips, ReadTheViewAndThePageTogether) {
    TTempDir dir;
    RunTripsCase(GetParam(), ThreeThousandCustomers(dir), 1500);
}

namespace {
// Another program's change, its notice arrived.
auto Elsewhere(std::function<void(IFileDataSetPtr&)> Change) {
    return [Change](IFileDataSetPtr& E, const String& Schema) {
        IFileDataSetPtr other = OpenEngine(Schema);
        Change(other);
        ASSERT_GE(PendingOnceArrived(E, 1), 1);
    };
}
void CompanyOf3000Changed(IFileDataSetPtr& Other) {
    GotoKey(Other, "3000");
    Other.Edit();
    Other.SetFieldValue("Company", "changed elsewhere");
    Other.Post();
}
void FirstTwoDeleted(IFileDataSetPtr& Other) {
    Other.First();
    Other.Delete();
    Other.Delete();
}
void LastAdded(IFileDataSetPtr& Other) {
    AddCustomer(Other, 7000, "added elsewhere");
}
// Keys that begin with 3: 30 to 38, 300 to 398, 3000 to 3998 (the 56th), 555 of them.
void KeysOfThree(IFileDataSetPtr& E, const String&) {
    E.AddFilterCommand("f,CustNo,1,1,=,3,");
    E.SetFiltered(true);
}
void LongFilterCommand(IFileDataSetPtr& E, const String&) {
    E.AddFilterCommand("f,CustNo,1,1,=,3,");
}
void NoChange(IFileDataSetPtr&, const String&) {}
void Last(IFileDataSetPtr& E) {
    E.Last();
}
void ProcessPending(IFileDataSetPtr& E) {
    E.ProcessPending();
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, PostgresLongViewRoundTrips,
    ::testing::Values(
        TTripsCase{"Last", NoChange, Last, 1, "3000 6000 c3000"},
        TTripsCase{"LastAndItsPage", NoChange, WithThePage(Last), 1, "3000 6000 c3000"},
        // The part of the view not read yet is read as stored now.
        TTripsCase{"LastAfterAnotherProgramAddedOne", Elsewhere(LastAdded), Last, 1,
                   "3001 7000 added elsewhere"},
        TTripsCase{"LastUnderAFilter", KeysOfThree, Last, 1, "555 3998 c1999"},
        TTripsCase{"LastUnderAFilterAndItsPage", KeysOfThree, WithThePage(Last), 1, "555 3998 c1999"},
        TTripsCase{"ProcessPendingAfterTheCursorsRecordChanged", Elsewhere(CompanyOf3000Changed),
                   ProcessPending, 1, "1500 3000 changed elsewhere"},
        TTripsCase{"ProcessPendingAfterRecordsBeforeItWentAndItsPage", Elsewhere(FirstTwoDeleted),
                   WithThePage(ProcessPending), 1, "1498 3000 c1500"},
        TTripsCase{"ProcessPendingAfterARecordWasAddedAtTheEnd", Elsewhere(LastAdded), ProcessPending, 1,
                   "1500 3000 c1500"},
        // A written record whose key lies past the part read: the view is read on through it with
        // the write.
        TTripsCase{"PostOfANewLastKey", Typed(7001), Post, 1, "3001 7001 "},
        TTripsCase{"PostOfANewLastKeyAndItsPage", Typed(7001), WithThePage(Post), 1, "3001 7001 "},
        TTripsCase{"PostOfANewKeyPastThePartRead", Typed(5001), Post, 1, "2501 5001 "},
        TTripsCase{"PostOfAnEditThatMovesTheKeyPastThePartRead",
                   [](IFileDataSetPtr& E, const String&) {
                       E.Edit();
                       E.SetFieldValue("CustNo", 6001);
                   },
                   Post, 2, "3000 6001 c1500"},
        TTripsCase{"FilterOn", LongFilterCommand, [](IFileDataSetPtr& E) { E.SetFiltered(true); }, 2,
                   "56 3000 c1500"},
        TTripsCase{"FilterOffAndItsPage", KeysOfThree,
                   WithThePage([](IFileDataSetPtr& E) { E.SetFiltered(false); }), 1, "1500 3000 c1500"}),
    [](const auto& Info) { return String(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Several processes

TEST(PostgresServerUsers, PendingCountCountsTheCommitsOfOtherProcesses) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    IFileDataSetPtr mine = OpenEngine(schema);
    AddCustomer(mine, 10, "mine");
    AddCustomer(mine, 20, "mine");
    mine.GotoRecord(2);
    EXPECT_EQ(mine.PendingCount(), 0) << "its own commits are not pending";
    RunHelper({"append", schema, "5", "theirs"});
    RunHelper({"append", schema, "15", "theirs"});
    RunHelper({"set", schema, "20", "Company", "changed"});
    EXPECT_EQ(PendingOnceArrived(mine, 3), 3);
    EXPECT_EQ(mine.RecordCount(), 2) << "the view waits for ProcessPending";
    mine.ProcessPending();
    EXPECT_EQ(mine.PendingCount(), 0);
    EXPECT_EQ(KeysInView(mine), (std::vector<String>{"5", "10", "15", "20"}));
    mine.GotoRecord(4);
    RunHelper({"delete", schema, "5"});
    EXPECT_EQ(PendingOnceArrived(mine, 1), 1);
    mine.ProcessPending();
    EXPECT_EQ(mine.GetFieldValue("CustNo"), "20") << "the cursor stays on its record";
    EXPECT_EQ(mine.RecNo(), 3);
    EXPECT_EQ(mine.GetFieldValue("Company"), "changed");
}

// Four processes edit the same five records and add the same new keys at once. Every post
// that succeeded is in the table, every refusal is the contract's, and no update is lost: each
// record's counter went up once per successful edit.
TEST(PostgresServerUsers, FourProcessesPostingTheSameRecordsLoseNothing) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    {
        IFileDataSetPtr e = OpenEngine(schema);
        for (int key = 1; key <= 5; ++key)
            AddCustomer(e, key, "shared", {{"TaxRate", "0"}});
    }
    constexpr int Rounds = 40;
    std::vector<std::unique_ptr<TChildProcess>> children;
    for (int id = 1; id <= 4; ++id)
        children.push_back(std::make_unique<TChildProcess>(
            std::vector<std::string>{ZARN_HELPER, "contend", schema, std::to_string(id),
                                     std::to_string(Rounds)},
            true));
    std::map<String, int> edits, added;
    int refused = 0, duplicates = 0;
    for (auto& child : children) {
        std::string line;
        while (child->ReadLine(line)) {
            if (line.starts_with("ok ")) {
                int64_t key = std::stoll(line.substr(3));
                (key <= 5 ? edits : added)[line.substr(3)]++;
            } else if (line.starts_with("refused ")) {
                ++refused;
            } else if (line.starts_with("duplicate ")) {
                ++duplicates;
            } else {
                ADD_FAILURE() << "unexpected: " << line;
            }
        }
        EXPECT_EQ(child->Wait(), 0);
    }
    IFileDataSetPtr e = OpenEngine(schema);
    int totalEdits = 0;
    for (int key = 1; key <= 5; ++key) {
        e.GotoRecord(key);
        EXPECT_EQ(e.GetFieldValue("TaxRate").AsString(), std::to_string(edits[std::to_string(key)]))
            << "record " << key;
        totalEdits += edits[std::to_string(key)];
    }
    EXPECT_EQ(totalEdits + refused, 4 * Rounds);
    EXPECT_GT(totalEdits, 0);
    EXPECT_EQ(e.RecordCount(), 5 + Rounds) << "each new key stored once";
    EXPECT_EQ(static_cast<int>(added.size()), Rounds);
    for (const auto& [key, times] : added)
        EXPECT_EQ(times, 1) << "key " << key << " reported stored " << times << " times";
    EXPECT_EQ(duplicates, 3 * Rounds);
}

// ---------------------------------------------------------------------------------------------
// Losing the server

class PostgresLosingTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        Schema = Dir.File("customer.SFD");
        String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
        const String line = "storage customer.sqlite";
        text.replace(text.find(line), line.size(), "server " + Server.ConnInfo());
        WriteFile(Schema, text);
    }
    // Post runs while a deferred trigger holds the commit of Event (INSERT or UPDATE) on the
    // table until the test's own connection lets it go; by then the session that waits at the
    // commit is ended: the commit does not happen, and its outcome is unknown to the engine.
    void BreakTheCommitOf(const char* Event, const std::function<void()>& Post) {
        TConn admin = Connect(Server.ConnInfo());
        Sql(admin.get(), "CREATE OR REPLACE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$BEGIN PERFORM pg_advisory_xact_lock_shared(42); RETURN NULL; END$$");
        Sql(admin.get(),
            String("CREATE CONSTRAINT TRIGGER hold AFTER ") + Event +
                " ON customer DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION hold()");
        Sql(admin.get(), "SELECT pg_advisory_lock(42)");
        std::thread breaker([&] {
            TConn c = Connect(Server.ConnInfo());
            // The engine's session is the one that waits for the lock at its commit.
            while (Sql(c.get(), "SELECT count(pg_terminate_backend(pid)) FROM pg_locks WHERE locktype = "
                                "'advisory' AND NOT granted") == "0") {
            }
        });
        Post();
        breaker.join();
        Sql(admin.get(), "DROP TRIGGER hold ON customer");
        Sql(admin.get(), "SELECT pg_advisory_unlock(42)");
    }
    TTempDir Dir;
    TPgServer Server; // a server of its own, to stop
    String Schema;
};

class PostgresServerThatComesBack : public PostgresLosingTheServer,
                                    public ::testing::WithParamInterface<TPgServer::TStopMode> {};

// While the server is away every action that needs it fails clearly and changes nothing; the
// first action once it is back connects again by itself: the view read again (with what
// others changed meanwhile), the cursor on its record.
TEST_P(PostgresServerThatComesBack, EachActionFailsClearlyWhileItIsAwayAndTheNextOneConnectsAgain) {
    IFileDataSetPtr e = OpenEngine(Schema);
    for (int key : {1, 2, 3})
        AddCustomer(e, key, "before");
    e.GotoRecord(2);
    Server.Stop(GetParam());

    EXPECT_EQ(e.PendingCount(), 1) << "a lost connection may have missed changes";
    const char* away = "cannot be made again yet";
    EXPECT_ENGINE_FAILS(e.GotoRecord(3), "connection to the server is lost", away,
                        "the next action tries again");
    EXPECT_EQ(e.RecNo(), 2) << "a failed move leaves the cursor where it was";
    EXPECT_EQ(e.GetFieldValue("CustNo"), "2");
    EXPECT_ENGINE_FAILS(e.Next(), away);
    EXPECT_ENGINE_FAILS(AddCustomer(e, 4, "lost"), away);
    EXPECT_EQ(e.State(), "Insert") << "the record is kept for another try";
    e.Cancel();
    EXPECT_ENGINE_FAILS(e.Edit(), away);
    EXPECT_ENGINE_FAILS(e.Delete(), away);
    EXPECT_ENGINE_FAILS(e.ProcessPending(), away);
    EXPECT_ENGINE_FAILS(e.SetFiltered(true), away);
    EXPECT_EQ(e.Filtered(), false);
    EXPECT_EQ(e.State(), "Browse");

    Server.Start();
    {
        IFileDataSetPtr other = OpenEngine(Schema);
        AddCustomer(other, 5, "meanwhile");
        other.GotoRecord(1);
        other.Delete();
    }
    TCallLog log(e);
    e.Next();
    EXPECT_EQ(log.Take(),
              (std::vector<String>{"DataReset(Browse)", "DataChange(Browse)", "DataChange(Browse)"}))
        << "the controls hear of the view read again, then of the move";
    EXPECT_EQ(e.GetFieldValue("CustNo"), "3") << "from its record, 2, to the next";
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"2", "3", "5"})) << "nothing stored that was refused";
    EXPECT_EQ(e.PendingCount(), 0);
    AddCustomer(e, 4, "after");
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"2", "3", "4", "5"}));
}

INSTANTIATE_TEST_SUITE_P(PostgresCases, PostgresServerThatComesBack,
                         ::testing::Values(TPgServer::TStopMode::Fast, TPgServer::TStopMode::Immediate),
                         [](const auto& Info) {
                             return String(Info.param == TPgServer::TStopMode::Fast ? "StoppedCleanly"
                                                                                    : "Crashed");
                         });

// A grid's click goes to a record number of the view it shows. The first such jump once the
// server is back reads the view again; a number past its end now goes to its last record.
TEST_F(PostgresLosingTheServer, AJumpToARecordNumberThatTheViewReadAgainNoLongerHasGoesToItsEnd) {
    IFileDataSetPtr e = OpenEngine(Schema);
    for (int key : {1, 2, 3, 4})
        AddCustomer(e, key, "before");
    Server.Stop(TPgServer::TStopMode::Fast);
    Server.Start();
    {
        IFileDataSetPtr other = OpenEngine(Schema);
        for (const char* key : {"3", "4"}) {
            GotoKey(other, key);
            other.Delete();
        }
    }
    e.GotoRecord(4);
    EXPECT_EQ(e.RecNo(), 2);
    EXPECT_EQ(e.GetFieldValue("CustNo"), "2");
    // Once read again, the view's numbers hold.
    EXPECT_ENGINE_FAILS(e.GotoRecord(4), "out of range");
}

// A record typed while the server went away is posted once it is back: not lost, not stored
// twice, whether the Post first met the server away or not.
TEST_F(PostgresLosingTheServer, AnEditInProgressIsPostedOnceTheServerIsBack) {
    IFileDataSetPtr e = OpenEngine(Schema);
    for (int key : {1, 2})
        AddCustomer(e, key, "before");
    for (bool postWhileAway : {true, false}) {
        SCOPED_TRACE(postWhileAway ? "posted while away" : "posted once back");
        e.GotoRecord(1);
        e.Edit();
        e.SetFieldValue("Company", "typed");
        Server.Stop(TPgServer::TStopMode::Fast);
        if (postWhileAway) {
            EXPECT_ENGINE_FAILS(e.Post(), "cannot be made again yet");
            EXPECT_EQ(e.State(), "Edit");
        }
        Server.Start();
        e.Post();
        EXPECT_EQ(e.State(), "Browse");
        EXPECT_EQ(e.GetFieldValue("Company"), "typed");

        e.Append();
        e.SetFieldValue("CustNo", postWhileAway ? 3 : 4);
        Server.Stop(TPgServer::TStopMode::Immediate);
        Server.Start();
        e.Post();
        EXPECT_EQ(e.State(), "Browse");
        e.Edit();
        e.SetFieldValue("Company", "before");
        e.Post();
    }
    IFileDataSetPtr other = OpenEngine(Schema);
    EXPECT_EQ(KeysInView(other), (std::vector<String>{"1", "2", "3", "4"}));
}

struct TComeBackCase {
    const char* Name;
    std::function<void(IFileDataSetPtr&)> Meanwhile; // another program, while this one was away
    String Key;                                      // where the cursor is once connected again
};
inline void PrintTo(const TComeBackCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class PostgresCursorAfterComingBack : public PostgresLosingTheServer,
                                      public ::testing::WithParamInterface<TComeBackCase> {
protected:
    // The server restarts under E, another program does the case's work meanwhile, and E takes
    // it in: the cursor must then stand on the case's key.
    void ComeBack(IFileDataSetPtr& E) {
        Server.Stop(TPgServer::TStopMode::Fast);
        Server.Start();
        {
            IFileDataSetPtr other = OpenEngine(Schema);
            GetParam().Meanwhile(other);
        }
        E.ProcessPending();
        EXPECT_EQ(E.GetFieldValue("CustNo"), GetParam().Key);
    }
};

// The cursor stood on key 20: it stays on that key where a record holds it, and goes to the
// record after its place where none does.
TEST_P(PostgresCursorAfterComingBack, StaysOnItsKey) {
    IFileDataSetPtr e = OpenEngine(Schema);
    for (int key : {10, 20, 30})
        AddCustomer(e, key, "before");
    e.GotoRecord(2);
    ComeBack(e);
}

// The same in a view read a row id at a time, with more records after the cursor than a page
// reads ahead: the view read again after the connection finds the key's place by reading up to
// it (or, for a record moved elsewhere, up to where it is now).
TEST_P(PostgresCursorAfterComingBack, StaysOnItsKeyInAViewReadInSlices) {
    IFileDataSetPtr e = OpenEngineReadingSlices(Schema, 1);
    for (int key : {10, 20, 30})
        AddCustomer(e, key, "before");
    for (int key = 1000; key < 1040; ++key)
        AddCustomer(e, key, "after");
    e.Close();
    e.Open();
    e.GotoRecord(2);
    ComeBack(e);
    EXPECT_EQ(static_cast<TFileDataSet*>(e.Get())->CheckInvariants(), "");
    // The count as counted after the part read, and the records as read on to the end.
    const int64_t count = e.RecordCount().AsInteger();
    const std::vector<String> keys = KeysInView(e);
    EXPECT_EQ(count, static_cast<int64_t>(keys.size()));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](const String& A, const String& B) {
        return std::stoll(A) < std::stoll(B);
    }));
}

INSTANTIATE_TEST_SUITE_P(PostgresCases, PostgresCursorAfterComingBack,
                         ::testing::Values(TComeBackCase{"RecordsAddedBeforeIt",
                                                         [](IFileDataSetPtr& O) { AddCustomer(O, 5, "new"); },
                                                         "20"},
                                           TComeBackCase{"ItsRecordDeletedAndItsKeyAddedAgain",
                                                         [](IFileDataSetPtr& O) {
                                                             GotoKey(O, "20");
                                                             O.Delete();
                                                             AddCustomer(O, 20, "again");
                                                         },
                                                         "20"},
                                           TComeBackCase{"ItsRecordDeleted",
                                                         [](IFileDataSetPtr& O) {
                                                             GotoKey(O, "20");
                                                             O.Delete();
                                                         },
                                                         "30"},
                                           TComeBackCase{"ItsKeyMovedPastTheEnd",
                                                         [](IFileDataSetPtr& O) {
                                                             GotoKey(O, "20");
                                                             O.Edit();
                                                             O.SetFieldValue("CustNo", 99);
                                                             O.Post();
                                                         },
                                                         "99"}),
                         [](const auto& Info) { return String(Info.param.Name); });

// Another process posts one record after another and reports each after its Post returned;
// the server goes down in the middle. Every reported record is there once the server is back,
// and the poster ends with a clear error, not a crash.
TEST_F(PostgresLosingTheServer, InTheMiddleOfASeriesOfPostsKeepsEveryReportedRecord) {
    { OpenEngine(Schema); }
    std::set<String> reported;
    std::string rest;
    int status = 0;
    {
        TChildProcess child({ZARN_HELPER, "post-loop", Schema, "100"}, true);
        std::string key;
        while (reported.size() < 100 && child.ReadLine(key))
            reported.insert(key);
        Server.Stop(TPgServer::TStopMode::Immediate);
        rest = child.ReadAll();
        status = child.Wait();
    }
    EXPECT_EQ(status, 1) << rest;
    EXPECT_THAT(rest, ::testing::HasSubstr("fileengine_helper: "));
    EXPECT_THAT(rest, ::testing::AnyOf(::testing::HasSubstr("connection to the server"),
                                       ::testing::HasSubstr("whether the record is stored is unknown")))
        << rest;
    // What it printed after the stop was stored too.
    std::istringstream lines(rest);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) reported.insert(line);
    Server.Start();
    IFileDataSetPtr e = OpenEngine(Schema);
    auto keys = KeysInView(e);
    std::set<String> stored(keys.begin(), keys.end());
    for (const auto& k : reported)
        EXPECT_TRUE(stored.count(k)) << "lost " << k;
    EXPECT_LE(stored.size(), reported.size() + 1) << "at most the post in flight is stored unreported";
}

struct TInDoubtCase {
    const char* Name;
    const char* Event;                            // the write the commit of which is held
    std::function<void(IFileDataSetPtr&)> Change; // on the one record "before" when there is one
    bool StoredElsewhere;                         // another program stores the same meanwhile
    const char* State;                            // once connected again
};
inline void PrintTo(const TInDoubtCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class PostgresCommitsInDoubt : public PostgresLosingTheServer,
                               public ::testing::WithParamInterface<TInDoubtCase> {};

// The connection breaks while the server is committing a Post: the engine cannot know whether
// the record is stored, and says so. (A deferred trigger holds the commit until the test's
// own connection lets it go; by then the engine's connection is ended, and the commit did not
// happen.) The next action connects again and looks: a record stored as it was sent ends the
// edit and shows as stored (here another program stored exactly that, as the lost commit
// would have); one not stored stays in the buffer, to be posted again.
TEST_P(PostgresCommitsInDoubt, SayTheirOutcomeIsUnknownAndTheNextActionShowsIt) {
    IFileDataSetPtr e = OpenEngine(Schema);
    if (String(GetParam().Event) == "UPDATE") AddCustomer(e, 1, "before");
    GetParam().Change(e);
    BreakTheCommitOf(GetParam().Event, [&] {
        EXPECT_ENGINE_FAILS(e.Post(), "whether the record is stored is unknown",
                            "the next action connects again");
    });
    EXPECT_EQ(e.State(), String(GetParam().Event) == "UPDATE" ? "Edit" : "Insert");
    if (GetParam().StoredElsewhere) {
        IFileDataSetPtr other = OpenEngine(Schema);
        GetParam().Change(other);
        other.Post();
    }

    TCallLog log(e);
    e.ProcessPending();
    EXPECT_EQ(e.State(), GetParam().State);
    if (GetParam().StoredElsewhere) {
        EXPECT_EQ(log.Take(),
                  (std::vector<String>{"StateChange(Browse)", "DataReset(Browse)", "DataChange(Browse)"}));
    }
    e.Post(); // stores a record still in the buffer; nothing in Browse
    EXPECT_EQ(e.State(), "Browse");
    EXPECT_EQ(e.GetFieldValue("Company"), "in doubt");
    IFileDataSetPtr other = OpenEngine(Schema);
    ASSERT_EQ(other.RecordCount(), 1) << "stored once";
    other.GotoRecord(1);
    EXPECT_EQ(other.GetFieldValue("Company"), "in doubt");
}

// A delete goes to the server with the read of the records the cursor goes to, and commits at
// the end of both: a commit that breaks leaves its outcome unknown, whatever the answers to the
// statements said. The next action shows the record gone (the commit was not made here, so it is
// there still).
TEST_F(PostgresLosingTheServer, ADeleteWhoseCommitBreaksSaysItsOutcomeIsUnknown) {
    IFileDataSetPtr e = OpenEngine(Schema);
    for (int key : {1, 2, 3})
        AddCustomer(e, key, "kept");
    e.GotoRecordNotify(2);
    BreakTheCommitOf("DELETE", [&] {
        EXPECT_ENGINE_FAILS(e.Delete(), "whether the record is deleted is unknown",
                            "the next action connects again");
    });
    e.ProcessPending();
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"1", "2", "3"}));
    e.GotoRecordNotify(2);
    e.Delete();
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"1", "3"}));
    EXPECT_EQ(e.GetFieldValue("CustNo"), "3");
}

// A post in doubt that the user gave up (Cancel) is not looked for once the server is back: a
// new record posted then is stored, whatever became of the first.
TEST_F(PostgresLosingTheServer, APostInDoubtGivenUpLeavesTheNextOneAlone) {
    IFileDataSetPtr e = OpenEngine(Schema);
    e.Append();
    e.SetFieldValue("CustNo", 2);
    e.SetFieldValue("Company", "in doubt");
    BreakTheCommitOf("INSERT",
                     [&] { EXPECT_ENGINE_FAILS(e.Post(), "whether the record is stored is unknown"); });
    e.Cancel();
    {
        IFileDataSetPtr other = OpenEngine(Schema);
        AddCustomer(other, 2, "in doubt");
    }
    AddCustomer(e, 3, "next");
    EXPECT_EQ(e.State(), "Browse");
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"2", "3"}));
}

namespace {
void AppendInDoubt(IFileDataSetPtr& E) {
    E.Append();
    E.SetFieldValue("CustNo", 2);
    E.SetFieldValue("Company", "in doubt");
}
void EditInDoubt(IFileDataSetPtr& E) {
    E.GotoRecord(1);
    E.Edit();
    E.SetFieldValue("Company", "in doubt");
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    PostgresCases, PostgresCommitsInDoubt,
    ::testing::Values(TInDoubtCase{"AppendNotStored", "INSERT", AppendInDoubt, false, "Insert"},
                      TInDoubtCase{"EditNotStored", "UPDATE", EditInDoubt, false, "Edit"},
                      TInDoubtCase{"AppendStored", "INSERT", AppendInDoubt, true, "Browse"},
                      TInDoubtCase{"EditStored", "UPDATE", EditInDoubt, true, "Browse"}),
    [](const auto& Info) { return String(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Failover to a synchronous standby

// Two desktops post on a two-host line while the primary is killed and its synchronous standby
// promoted: they go on on the new primary by themselves, every post that was acknowledged is
// there, and no row id or version is handed out twice.
TEST(PostgresFailover, ASynchronousStandbyLosesNoAcknowledgedPostAndHandsOutNothingTwice) {
    TPgServer primary;
    std::unique_ptr<TPgServer> standby = TPgServer::SynchronousStandbyOf(primary);
    TTempDir dir;
    String schema = dir.File("customer.SFD");
    String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
    const String storage = "storage customer.sqlite";
    text.replace(
        text.find(storage), storage.size(),
        "server host=" + primary.Folder() + "," + standby->Folder() +
            " port=5432 user=zarn_test dbname=postgres target_session_attrs=read-write connect_timeout=5");
    WriteFile(schema, text);
    OpenEngine(schema); // the table, made on the primary and copied to the standby

    std::atomic<bool> failedOver{false}, stop{false};
    struct TDesktop {
        std::vector<int64_t> Acknowledged;
        std::atomic<int> Before{0}, After{0};
    } desktops[2];
    auto post = [&](TDesktop& D, int64_t First) {
        IFileDataSetPtr e = OpenEngine(schema);
        for (int64_t key = First; !stop; ++key) {
            try {
                AddCustomer(e, key, "posted");
                D.Acknowledged.push_back(key);
                ++(failedOver ? D.After : D.Before);
            } catch (const std::exception&) {
                // No server to write to yet, or the outcome unknown: the record is not counted.
                try {
                    e.Cancel();
                } catch (const std::exception&) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    };
    std::thread first(post, std::ref(desktops[0]), 1), second(post, std::ref(desktops[1]), 1000000);
    auto waitFor = [&](auto Done) {
        for (int i = 0; i < 3000 && !Done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    waitFor([&] { return desktops[0].Before >= 100 && desktops[1].Before >= 100; });
    primary.Stop(TPgServer::TStopMode::Immediate);
    failedOver = true;
    standby->Promote();
    waitFor([&] { return desktops[0].After >= 100 && desktops[1].After >= 100; });
    stop = true;
    first.join();
    second.join();
    for (const auto& d : desktops) {
        EXPECT_GE(d.Before, 100);
        EXPECT_GE(d.After, 100) << "the desktops went on on the new primary";
    }

    TConn c = Connect(standby->ConnInfo());
    std::set<int64_t> stored;
    PGresult* r = PQexec(c.get(), "SELECT \"CustNo\" FROM customer");
    for (int i = 0; i < PQntuples(r); ++i)
        stored.insert(std::stoll(PQgetvalue(r, i, 0)));
    PQclear(r);
    for (const auto& d : desktops)
        for (int64_t key : d.Acknowledged)
            EXPECT_TRUE(stored.count(key)) << "acknowledged post " << key << " is lost";
    EXPECT_EQ(Sql(c.get(), "SELECT count(*) = count(DISTINCT _version) FROM customer"), "t");
    EXPECT_EQ(Sql(c.get(),
                  "SELECT (SELECT last_value FROM customer__ids) >= max(_rowid) AND (SELECT last_value "
                  "FROM customer__versions) >= max(_version) FROM customer"),
              "t");
    EXPECT_TRUE(CheckStorage(LoadSchema(schema)).Faults.empty());

    // The former primary started again, as it was, is writable but takes no post: a desktop
    // that reaches it first is refused, and one whose line names the new primary first goes on.
    primary.Start();
    EXPECT_ENGINE_FAILS(OpenEngine(schema), "is a former primary", "was promoted after it");
    String reversed = schema;
    reversed.replace(reversed.rfind(".SFD"), 4, "-new-first.SFD");
    String line = ReadFile(schema);
    const String both = primary.Folder() + "," + standby->Folder();
    line.replace(line.find(both), both.size(), standby->Folder() + "," + primary.Folder());
    WriteFile(reversed, line);
    IFileDataSetPtr e = OpenEngine(reversed);
    AddCustomer(e, 5000000);
    EXPECT_EQ(Sql(c.get(), "SELECT count(*) FROM customer WHERE \"CustNo\" = 5000000"), "1");
    primary.Stop(TPgServer::TStopMode::Immediate);
}

// A former primary started again takes no post from a program that has worked on the promoted
// standby, though no other server of the line is there to compare it with: neither through a
// line that names it alone, nor by a reconnection that finds the new primary down. Failing over
// to the standby goes on as before, and once the former primary is stopped the desktop goes on.
TEST(PostgresFailover, AFormerPrimaryTakesNoPostFromAProgramThatWorkedOnTheNewOne) {
    TPgServer primary;
    std::unique_ptr<TPgServer> standby = TPgServer::SynchronousStandbyOf(primary);
    TTempDir dir;
    auto schemaFor = [&](const String& Name, const String& Hosts) {
        String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
        const String storage = "storage customer.sqlite";
        text.replace(text.find(storage), storage.size(),
                     "server host=" + Hosts +
                         " port=5432 user=zarn_test dbname=postgres target_session_attrs=read-write "
                         "connect_timeout=5");
        const String path = dir.File(Name);
        WriteFile(path, text);
        return path;
    };
    const String both = schemaFor("both.SFD", primary.Folder() + "," + standby->Folder()),
                 formerAlone = schemaFor("former.SFD", primary.Folder());
    // The next action once the connection's end has arrived connects again.
    auto onceReconnected = [](IFileDataSetPtr& E, const std::function<void()>& Action) {
        ASSERT_EQ(PendingOnceArrived(E, 1), 1) << "the connection's end has arrived";
        Action();
    };
    IFileDataSetPtr e = OpenEngine(both);
    AddCustomer(e, 1);
    primary.Stop(TPgServer::TStopMode::Immediate);
    standby->Promote();
    onceReconnected(e, [&] { AddCustomer(e, 2); });

    // Started again as a primary of its own, it would take posts (and no longer wait for the
    // standby that went its way).
    primary.Start();
    primary.Run("ALTER SYSTEM RESET synchronous_standby_names");
    primary.Run("SELECT pg_reload_conf()");
    EXPECT_ENGINE_FAILS(OpenEngine(formerAlone), "is a former primary (timeline 1)",
                        "already worked on the table on timeline 2");
    standby->Stop();
    onceReconnected(e, [&] {
        EXPECT_ENGINE_FAILS(e.ProcessPending(), "cannot be made again yet",
                            "is a former primary (timeline 1)");
    });
    EXPECT_ENGINE_FAILS(AddCustomer(e, 3), "is a former primary");
    TConn former = Connect(primary.ConnInfo());
    EXPECT_EQ(Sql(former.get(), "SELECT string_agg(\"CustNo\"::text, ',') FROM customer"), "1")
        << "the former primary took no post";

    // The former primary fenced, the new one back: the desktop goes on there.
    former.reset();
    primary.Stop(TPgServer::TStopMode::Immediate);
    standby->Start();
    e.Cancel();
    onceReconnected(e, [&] { e.ProcessPending(); });
    AddCustomer(e, 4);
    TConn c = Connect(standby->ConnInfo());
    EXPECT_EQ(Sql(c.get(), "SELECT string_agg(\"CustNo\"::text, ',' ORDER BY \"CustNo\") FROM customer"),
              "1,2,4");
}
