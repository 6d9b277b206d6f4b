// A table on a server reached over TCP as an office reaches it: TLS with the server's
// certificate checked against the office's authority and its name, a password from a password
// file. Whatever is wrong on the way is refused, and the refusal never shows a password.
#include "DelayRelay.h"
#include "EngineTestSupport.h"
#include "IFileDataSetLocate.h"
#include "PgServer.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {
TPgServer& Server() {
    return SharedTlsPgServer();
}

// The password in the server's password file (its last field).
String RightPassword() {
    String line = ReadFile(Server().PassFile());
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line.substr(line.rfind(':') + 1);
}

// The customer schema on the TLS server, the value of Key in its connection string replaced
// (Key left out when Value is empty).
String SchemaWith(const TTempDir& Dir, const String& Key, const String& Value) {
    String info = " " + Server().FreshTables(), part = " " + Key + "=";
    size_t at = info.find(part);
    if (at == String::npos) throw std::runtime_error("no " + Key + " in the connection string");
    size_t end = std::min(info.find(' ', at + 1), info.size());
    info.replace(at, end - at, Value.empty() ? "" : part + Value);
    info.erase(0, 1);
    String text = ReadFile(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
    const String line = "storage customer.sqlite";
    text.replace(text.find(line), line.size(), "server " + info);
    String path = Dir.File("customer.SFD");
    WriteFile(path, text);
    return path;
}

} // namespace

TEST(PostgresTlsConnection, TheTableIsReachedOverTlsWithThePasswordFromTheFile) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    String server = ReadFile(schema);
    EXPECT_THAT(server, ::testing::HasSubstr("sslmode=verify-full"));
    EXPECT_THAT(server, ::testing::Not(::testing::HasSubstr(RightPassword())));
    {
        IFileDataSetPtr e = OpenEngine(schema);
        AddCustomer(e, 1510, "Ocean Paradise");
        EXPECT_EQ(e.RecordCount(), 1);
    }
    // What the engine reached is the TLS server, as the office role, over an encrypted link.
    String info = server.substr(server.find("server ") + 7);
    info = info.substr(0, info.find('\n'));
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(info.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    EXPECT_EQ(PQsslInUse(c.get()), 1);
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexec(c.get(), "SELECT current_user, (SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()), "
                        "(SELECT \"Company\" FROM customer WHERE \"CustNo\" = 1510)"),
        PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(c.get());
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), TPgServer::OfficeRole);
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 1), "t");
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 2), "Ocean Paradise");
}

// A desktop names no password file in its schema: libpq finds it through PGPASSFILE, wherever
// the desktop keeps it.
TEST(PostgresTlsConnection, ThePasswordFileNamedByPgpassfileServesAsWell) {
    TTempDir dir;
    String schema = CopyCustomerSchema(dir);
    ASSERT_THAT(ReadFile(schema), ::testing::Not(::testing::HasSubstr("passfile")));
    String own = dir.File("own.pgpass");
    WriteFile(own, ReadFile(Server().PassFile()));
    chmod(own.c_str(), 0600);
    TEnvironment passfile("PGPASSFILE", own);
    IFileDataSetPtr e = OpenEngine(schema);
    AddCustomer(e, 7, "through PGPASSFILE");
    EXPECT_EQ(e.RecordCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Round trips, counted on the wire

// Going to a key costs at most two round trips whatever the table holds, with the filter off and
// on: the search reads the keys of rows spread over the view, then the records in question.
TEST(PostgresTlsRoundTrips, GoingToAKeyTakesAtMostTwoWhateverTheSize) {
    TDelayRelay relay(Server().Port(), std::chrono::microseconds(0));
    TTempDir dir;
    String schema = SchemaWith(dir, "port", std::to_string(relay.Port()));
    IFileDataSetPtr e = OpenEngine(schema);
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(e);
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(ServerLine(schema).c_str()), PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    int64_t filled = 0;
    for (int64_t size : {3, 40, 20000}) {
        SCOPED_TRACE(size);
        // Keys 10, 20 ...; every third one in Bogota, which the filter leaves out.
        String sql =
            "INSERT INTO customer (_rowid, \"CustNo\", \"City\", _version) SELECT nextval('customer__ids'), "
            "g * 10, CASE WHEN g % 3 = 0 THEN 'Bogota' ELSE 'Kapaa' END, nextval('customer__versions') "
            "FROM generate_series(" +
            std::to_string(filled + 1) + ", " + std::to_string(size) + ") g";
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), PQclear);
        ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQerrorMessage(c.get());
        filled = size;
        e.SetFiltered(false);
        e.ClearFilterCommands();
        e.ProcessPending();
        ASSERT_EQ(e.RecordCount(), size);
        for (bool filtered : {false, true}) {
            SCOPED_TRACE(filtered ? "filter on" : "filter off");
            if (filtered) {
                e.AddFilterCommand("in Kapaa,City,1,5,=,Kapaa,");
                e.SetFiltered(true);
            }
            for (int64_t key :
                 {int64_t(1), int64_t(10), int64_t(25), size * 5, size * 10 - 5, size * 10, size * 10 + 1}) {
                SCOPED_TRACE(key);
                const int64_t before = relay.RoundTrips();
                bool found = locate.LocateKey(Variant(key));
                EXPECT_LE(relay.RoundTrips() - before, 2);
                // The first record kept at or after the key, else the last one kept.
                int64_t g = std::max<int64_t>(1, (key + 9) / 10);
                if (filtered && g % 3 == 0) ++g;
                if (g > size) g = filtered && size % 3 == 0 ? size - 1 : size;
                EXPECT_EQ(e.GetFieldValue("CustNo").AsInteger(), g * 10);
                EXPECT_EQ(found, g * 10 == key);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals

struct TRefusalCase {
    const char* Name;
    // The connection string's key=value that differs from the right one, or the desktop's
    // environment variable (a name in capitals) that does.
    const char* Key;
    enum { OtherAuthority, WrongPasswordFile, LooseRightPasswordFile, AsWritten } Value;
    const char* Text; // the value, AsWritten

    // What the refusal says, beside "Cannot connect".
    std::vector<const char*> Says;
};

void PrintTo(const TRefusalCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class PostgresTlsRefusals : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(PostgresTlsRefusals, AreClearAndHoldNoPassword) {
    const TRefusalCase& c = GetParam();
    TTempDir dir;
    const String wrong = "wrong-" + RightPassword().substr(0, 8) + "-password";
    String value = c.Text ? c.Text : "";
    switch (c.Value) {
    case TRefusalCase::OtherAuthority:
        value = Server().MakeOtherCa();
        break;
    case TRefusalCase::WrongPasswordFile:
        value = dir.File("wrong.pgpass");
        WriteFile(value, "*:*:*:" + String(TPgServer::OfficeRole) + ":" + wrong + "\n");
        chmod(value.c_str(), 0600);
        break;
    case TRefusalCase::LooseRightPasswordFile:
        value = dir.File("loose.pgpass");
        WriteFile(value, ReadFile(Server().PassFile()));
        chmod(value.c_str(), 0644);
        break;
    case TRefusalCase::AsWritten:
        break;
    }
    const bool environment = std::isupper(static_cast<unsigned char>(c.Key[0]));
    std::optional<TEnvironment> changed;
    if (environment) changed.emplace(c.Key, value);
    String schema = environment ? CopyCustomerSchema(dir) : SchemaWith(dir, c.Key, value);
    try {
        OpenEngine(schema);
        ADD_FAILURE() << "connected";
    } catch (const EOleException& e) {
        String msg = e.what();
        EXPECT_THAT(msg, ::testing::HasSubstr("Cannot connect to the server of server table \"customer\""));
        for (const char* part : c.Says)
            EXPECT_THAT(msg, ::testing::HasSubstr(part));
        EXPECT_THAT(msg, ::testing::Not(::testing::HasSubstr(RightPassword())));
        EXPECT_THAT(msg, ::testing::Not(::testing::HasSubstr(wrong)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresTlsRefusals,
    ::testing::Values(
        TRefusalCase{"ACertificateOfAnotherAuthority",
                     "PGSSLROOTCERT",
                     TRefusalCase::OtherAuthority,
                     nullptr,
                     {"certificate verify failed"}},
        TRefusalCase{"AWrongPassword",
                     "PGPASSFILE",
                     TRefusalCase::WrongPasswordFile,
                     nullptr,
                     {"password authentication failed for user \"zarn_office\""}},
        // libpq ignores a password file others may read.
        TRefusalCase{"APasswordFileOthersCanRead",
                     "PGPASSFILE",
                     TRefusalCase::LooseRightPasswordFile,
                     nullptr,
                     {"no password supplied"}},
        // The IPv6 form of 127.0.0.1 reaches the server but is neither of the certificate's names.
        TRefusalCase{"AHostNameNotInTheCertificate",
                     "host",
                     TRefusalCase::AsWritten,
                     "::ffff:127.0.0.1",
                     {"does not match host name \"::ffff:127.0.0.1\""}},
        // Only the office role is admitted over the network, the server's superuser not.
        TRefusalCase{"AnotherRole",
                     "user",
                     TRefusalCase::AsWritten,
                     "zarn_test",
                     {"no pg_hba.conf entry", "user \"zarn_test\""}}),
    [](const auto& Info) { return String(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Rights the server enforces

namespace {
struct TFdsRun {
    int Code;
    String Out;
};

TFdsRun Fds(std::vector<std::string> Args) {
    Args.insert(Args.begin(), ZARN_FDS);
    TChildProcess child(Args, true);
    String out = child.ReadAll();
    return {child.Wait(), out};
}

// The schema's server line with its user replaced by Role.
String SchemaAs(const TTempDir& Dir, const String& Schema, const String& Role) {
    String text = ReadFile(Schema);
    const String user = String("user=") + TPgServer::OfficeRole;
    text.replace(text.find(user), user.size(), "user=" + Role);
    String path = Dir.File(Role + ".SFD");
    WriteFile(path, text);
    return path;
}

// What the server answers a statement: "" when it was carried out, else its error code.
String Refusal(PGconn* C, const String& Sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(C, Sql.c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return "";
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    return state ? state : "?";
}
} // namespace

// The administrator's role owns the table and applies the access file with fds grant; a
// clerk's role then does through plain libpq, with the desktop's own connection line and
// password, nothing the access file does not allow, while the same clerk's work through the
// engine succeeds and the records stay whole.
TEST(PostgresTlsRights, AClerkCanDoOnTheServerOnlyWhatTheAccessFileAllows) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    {
        IFileDataSetPtr admin = OpenEngine(schema);
        AddCustomer(admin, 1221, "Kauai Dive Shoppe", {{"TaxRate", "8.5"}});
        AddCustomer(admin, 1231, "Unisco", {{"TaxRate", "0"}});
    }
    const String clerk = Server().MakeDesktopRole("clerk"), boss = Server().MakeDesktopRole("boss");
    const String access = dir.File("office.access");
    WriteFile(access, clerk + " Explorer insert edit readonly=TaxRate\n" + boss + " Designer\n");
    TFdsRun granted = Fds({"grant", schema, access});
    ASSERT_EQ(granted.Code, 0) << granted.Out;
    EXPECT_THAT(granted.Out,
                ::testing::HasSubstr(clerk + ": browse, insert, edit (not TaxRate); no delete\n"));
    EXPECT_THAT(granted.Out, ::testing::HasSubstr(boss + ": browse, insert, edit, delete\n"));
    EXPECT_THAT(granted.Out, ::testing::Not(::testing::HasSubstr("BEYOND")));

    // The clerk's allowed work, through the engine: a new record, an edit of a field it may change.
    const String clerkSchema = SchemaAs(dir, schema, clerk);
    IFileDataSetPtr e = OpenEngine(clerkSchema);
    AddCustomer(e, 1300, "The clerk's own", {{"TaxRate", "5"}});
    e.GotoRecord(1);
    e.Edit();
    e.SetFieldValue("Company", "Kauai Dive Shop");
    e.Post();
    // What the access file forbids the server refuses, through the engine too.
    e.Edit();
    e.SetFieldValue("TaxRate", "0");
    EXPECT_ENGINE_FAILS(e.Post(), "permission denied");
    e.Cancel();
    EXPECT_ENGINE_FAILS(e.Delete(), "permission denied");

    // Every tampering, through plain libpq with the same line and password file.
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(ServerLine(clerkSchema).c_str()), PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    struct TTampering {
        const char* What;
        String Sql;
    };
    const String longName(500, 'x');
    for (const TTampering& t : std::vector<TTampering>{
             {"a read-only field", "UPDATE customer SET \"TaxRate\" = '1'"},
             {"deleting rows", "DELETE FROM customer"},
             {"a value too long",
              "INSERT INTO customer (\"CustNo\", \"Company\") VALUES (1, '" + longName + "')"},
             {"a value that is no date",
              "INSERT INTO customer (\"CustNo\", \"LastInvoiceDate\") VALUES (2, 'not a date')"},
             {"a value that is no number",
              "INSERT INTO customer (\"CustNo\", \"TaxRate\") VALUES (3, 'lots')"},
             {"the version sequence set back", "SELECT setval('customer__versions', 1)"},
             {"the row id sequence set back", "SELECT setval('customer__ids', 1)"},
             {"a row id taken by hand", "SELECT nextval('customer__ids')"},
             {"a version written", "UPDATE customer SET _version = 1"},
             {"a row id written", "INSERT INTO customer (_rowid, \"CustNo\") VALUES (1, 4)"},
             {"the notify trigger disabled", "ALTER TABLE customer DISABLE TRIGGER customer__notify"},
             {"the stamp trigger disabled", "ALTER TABLE customer DISABLE TRIGGER customer__stamp"},
             {"the notify trigger dropped", "DROP TRIGGER customer__notify ON customer"},
             {"the notify function replaced", "CREATE OR REPLACE FUNCTION customer__notify() RETURNS trigger "
                                              "LANGUAGE plpgsql AS $$BEGIN RETURN "
                                              "NULL; END$$"},
             {"a trigger of its own",
              "CREATE TRIGGER mine BEFORE INSERT ON customer FOR EACH ROW EXECUTE FUNCTION "
              "customer__stamp()"},
             {"the table truncated", "TRUNCATE customer"},
             {"the table dropped", "DROP TABLE customer"},
             {"a check dropped", "ALTER TABLE customer DROP CONSTRAINT zarn_fits_1"},
             {"the schema record changed", "UPDATE _zarn_meta SET schema = 'x'"},
             {"the schema record deleted", "DELETE FROM _zarn_meta"},
             {"a sequence restarted", "ALTER SEQUENCE customer__versions RESTART"}}) {
        SCOPED_TRACE(t.What);
        EXPECT_NE(Refusal(c.get(), t.Sql), "") << t.Sql.substr(0, 100);
    }
    // A right it grants itself is no right (the server only warns).
    Refusal(c.get(), "GRANT DELETE ON customer TO " + clerk);
    EXPECT_EQ(Refusal(c.get(), "DELETE FROM customer"), "42501");

    // The records are as the engine left them, and the table is sound.
    IFileDataSetPtr admin = OpenEngine(schema);
    EXPECT_EQ(RowsInView(admin, {"CustNo", "Company", "TaxRate"}),
              (std::vector<String>{"1221 Kauai Dive Shop 8.5", "1231 Unisco 0", "1300 The clerk's own 5"}));
    TFdsRun check = Fds({"check", schema});
    EXPECT_EQ(check.Code, 0) << check.Out;

    // The access file changed: the clerk may delete now, and the boss is gone.
    WriteFile(access, clerk + " Explorer delete\n");
    granted = Fds({"grant", schema, access});
    ASSERT_EQ(granted.Code, 0) << granted.Out;
    EXPECT_THAT(granted.Out, ::testing::HasSubstr(clerk + ": browse, delete; no insert, edit\n"));
    EXPECT_EQ(Refusal(c.get(), "DELETE FROM customer WHERE \"CustNo\" = 1300"), "");
    std::unique_ptr<PGconn, decltype(&PQfinish)> b(
        PQconnectdb(ServerLine(SchemaAs(dir, schema, boss)).c_str()), PQfinish);
    ASSERT_EQ(PQstatus(b.get()), CONNECTION_OK) << PQerrorMessage(b.get());
    EXPECT_EQ(Refusal(b.get(), "SELECT count(*) FROM customer"), "42501");
}

// A user of the access file that is no role yet is made one by fds grant: a LOGIN role without
// a password, so that nobody can log in as it until the administrator gives it one; once it
// has one it does what the file allows. A second run makes nothing and changes nothing.
TEST(PostgresTlsRights, GrantMakesTheMissingRolesWithoutAPassword) {
    TTempDir dir;
    const String schema = CopyCustomerSchema(dir);
    const String newcomer = "newcomer_" + std::to_string(getpid()), known = Server().MakeDesktopRole("known");
    const String access = dir.File("office.access");
    WriteFile(access, newcomer + " Explorer insert readonly=TaxRate\n" + known + " Explorer\n");
    const String rights = newcomer + ": browse, insert; no edit, delete\n";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TFdsRun granted = Fds({"grant", schema, access});
        ASSERT_EQ(granted.Code, 0) << granted.Out;
        EXPECT_EQ(granted.Out.find("made role " + newcomer + " (LOGIN, no password") != String::npos,
                  run == 0)
            << granted.Out;
        EXPECT_THAT(granted.Out, ::testing::Not(::testing::HasSubstr("made role " + known)));
        EXPECT_THAT(granted.Out, ::testing::HasSubstr(rights));
        EXPECT_EQ(
            Server().Run("SELECT rolcanlogin AND NOT rolsuper AND NOT rolcreaterole AND NOT rolcreatedb "
                         "AND rolpassword IS NULL FROM pg_authid WHERE rolname = '" +
                         newcomer + "'"),
            "t");
    }
    // Without a password the newcomer cannot come in; with one it inserts and edits nothing.
    const String newSchema = SchemaAs(dir, schema, newcomer);
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(ServerLine(newSchema).c_str()), PQfinish);
    EXPECT_NE(PQstatus(c.get()), CONNECTION_OK);
    Server().GivePassword(newcomer);
    c.reset(PQconnectdb(ServerLine(newSchema).c_str()));
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    IFileDataSetPtr e = OpenEngine(newSchema);
    AddCustomer(e, 1400, "The newcomer's own");
    EXPECT_EQ(Refusal(c.get(), "UPDATE customer SET \"Company\" = 'x'"), "42501");
}
