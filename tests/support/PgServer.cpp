#include "PgServer.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

// Ours, or "postgres" when we are root.
struct TPgServer::TAccount {
    bool Switch = false;
    uid_t Uid = getuid();
    gid_t Gid = getgid();
};

namespace {
constexpr const char* TestUser = "zarn_test";

// The newest installed server's programs.
std::string ServerBin() {
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        fs::path bin = entry.path() / "bin";
        if (!fs::exists(bin / "initdb") || !fs::exists(bin / "pg_ctl")) continue;
        int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion) {
            bestVersion = version;
            best = bin.string();
        }
    }
    if (best.empty())
        throw std::runtime_error("no PostgreSQL server programs under /usr/lib/postgresql/*/bin "
                                 "(the package postgresql installs them)");
    return best;
}

using TAccount = TPgServer::TAccount;

TAccount ServerAccount() {
    TAccount a;
    if (geteuid() != 0) return a;
    passwd* pw = getpwnam("postgres");
    if (!pw)
        throw std::runtime_error(
            "running as root, but there is no \"postgres\" system user to run the server");
    a.Switch = true;
    a.Uid = pw->pw_uid;
    a.Gid = pw->pw_gid;
    return a;
}

// Runs a program to its end as the server's account, its output appended to Log; answers its
// exit status.
int RunAs(const TAccount& Account, const std::vector<std::string>& Args, const std::string& Log) {
    std::vector<char*> argv;
    for (const auto& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int log = open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("cannot write " + Log);
    if (Account.Switch) (void)fchown(log, Account.Uid, Account.Gid);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        if (Account.Switch &&
            (setgroups(0, nullptr) != 0 || setgid(Account.Gid) != 0 || setuid(Account.Uid) != 0))
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(log);
    if (pid < 0) throw std::runtime_error("fork failed");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Tail(const std::string& File) {
    std::ifstream in(File);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// A program found on PATH.
std::string Program(const std::string& Name, const std::string& Package) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = std::min(dirs.find(':', at), dirs.size());
        fs::path candidate = fs::path(dirs.substr(at, end - at)) / Name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    throw std::runtime_error("no program " + Name + " on PATH (the package " + Package + " installs it)");
}

// A port of 127.0.0.1 that nobody listens on now. Another program may take it before the
// server does; the server's start then fails and is tried again on another.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(s);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(a.sin_port);
}

// Random letters and digits from the kernel's generator: a password nobody wrote down.
std::string RandomText(size_t Length) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string r;
    while (r.size() < Length) {
        unsigned char b[64];
        ssize_t n = getrandom(b, sizeof b, 0);
        if (n < 0 && errno != EINTR) throw std::runtime_error("getrandom failed");
        for (ssize_t i = 0; i < n && r.size() < Length; ++i)
            if (b[i] < 248) r += digits[b[i] % 62]; // 248 = 4 * 62: no letter more likely than another
    }
    return r;
}

void WriteText(const std::string& File, const std::string& Text, mode_t Mode) {
    int fd = open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    bool ok = fd >= 0 && write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    if (fd >= 0) close(fd);
    if (!ok) throw std::runtime_error("cannot write " + File);
}

// The certificates' extensions: an authority that signs certificates only, and a server
// certificate for this machine's loopback names.
constexpr const char* OpensslConfig = R"(
[req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
)";

// Waits for the starting process to go (its end closes the pipe), then stops the server and
// removes the folder if they are still there.
[[noreturn]] void Watch(int ReadEnd, const TAccount& Account, const std::string& PgCtl,
                        const std::string& Data, const std::string& Folder) {
    setsid(); // a signal to the starter's process group leaves the watchdog to clean up
    char c;
    while (read(ReadEnd, &c, 1) < 0 && errno == EINTR) {
    }
    if (fs::exists(Data)) {
        RunAs(Account, {PgCtl, "-D", Data, "-m", "immediate", "-w", "stop"}, "/dev/null");
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
    _exit(0);
}
} // namespace

TPgServer::TPgServer(TDurability Durability, TNetwork Network) : TPgServer(Durability, Network, nullptr) {}

TPgServer::TPgServer(TDurability Durability, TNetwork Network, TPgServer* Primary)
    : FBin(ServerBin()), FDurability(Durability), FNetwork(Network) {
    TAccount account = ServerAccount();
    std::string pattern = (fs::temp_directory_path() / "zarn-pg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    FFolder = pattern;
    FData = FFolder + "/data";
    FLog = FFolder + "/server.log";
    try {
        if (account.Switch && chown(FFolder.c_str(), account.Uid, account.Gid) != 0)
            throw std::runtime_error("cannot give " + FFolder + " to the postgres user");

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        FWatchdog = fork();
        if (FWatchdog == 0) {
            close(fds[1]);
            Watch(fds[0], account, FBin + "/pg_ctl", FData, FFolder);
        }
        close(fds[0]);
        FWatchdogPipe = fds[1];

        if (Primary) {
            MakeStandby(*Primary);
        } else {
            MakeCluster(account);
        }
        if (Primary) {
        } else if (FNetwork == TNetwork::Tls) {
            MakeTls(account);
            StartListening();
            MakeOfficeRole();
            TakeDesktopEnvironment();
        } else {
            Start();
        }
    } catch (...) {
        this->~TPgServer();
        throw;
    }
}

TPgServer::~TPgServer() {
    for (const auto& [name, old] : FOldEnvironment)
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    FOldEnvironment.clear();
    if (FRunning) {
        try {
            Stop(TStopMode::Immediate);
        } catch (...) {
            // the watchdog stops it
        }
    }
    std::error_code ec;
    if (!FFolder.empty()) fs::remove_all(FFolder, ec);
    FFolder.clear();
    if (FWatchdogPipe >= 0) close(FWatchdogPipe);
    FWatchdogPipe = -1;
    if (FWatchdog > 0) waitpid(FWatchdog, nullptr, 0);
    FWatchdog = -1;
}

// A new cluster is a copy of one initdb made once for this machine's server version and kept
// in the temporary folder: copying is many times quicker than initdb, and every test program
// starts a server. The template appears whole or not at all (made aside, then renamed).
void TPgServer::MakeCluster(const TAccount& Account) {
    fs::path tmp = fs::temp_directory_path();
    std::string version = fs::path(FBin).parent_path().filename().string();
    fs::path templ = tmp / ("zarn-pg-template-" + version + "-" + std::to_string(Account.Uid));
    if (!fs::exists(templ / "data" / "PG_VERSION")) {
        std::string pattern = (tmp / "zarn-pg-making-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        if (Account.Switch && chown(pattern.c_str(), Account.Uid, Account.Gid) != 0)
            throw std::runtime_error("cannot give " + pattern + " to the postgres user");
        try {
            RunTool("initdb", {"-D", pattern + "/data", "-U", TestUser, "--auth=trust", "-E", "UTF8",
                               "--locale=C", "--no-sync"});
        } catch (...) {
            std::error_code ec;
            fs::remove_all(pattern, ec);
            throw;
        }
        // Another program may have been quicker; its template serves as well.
        if (rename(pattern.c_str(), templ.c_str()) != 0) {
            std::error_code ec;
            fs::remove_all(pattern, ec);
        }
    }
    RunTool("cp", {"-a", (templ / "data").string(), FData});
}

std::unique_ptr<TPgServer> TPgServer::SynchronousStandbyOf(TPgServer& Primary) {
    if (Primary.FNetwork != TNetwork::Socket)
        throw std::runtime_error("a standby follows a socket server only");
    return std::unique_ptr<TPgServer>(new TPgServer(Primary.FDurability, TNetwork::Socket, &Primary));
}

// A copy of the primary's cluster that follows it under the name the primary waits for; once it
// is started, the primary answers a commit only when the standby has it on disk.
void TPgServer::MakeStandby(TPgServer& Primary) {
    RunTool("pg_basebackup", {"-D", FData, "-h", Primary.FFolder, "-p", std::to_string(Primary.FPort), "-U",
                              TestUser, "-X", "stream", "-R", "--no-sync"});
    std::ofstream(FData + "/postgresql.auto.conf", std::ios::app)
        << "primary_conninfo = 'host=" << Primary.FFolder << " port=" << Primary.FPort << " user=" << TestUser
        << " application_name=zarn_standby'\n";
    Start();
    Primary.Run("ALTER SYSTEM SET synchronous_standby_names = 'zarn_standby'");
    Primary.Run("SELECT pg_reload_conf()");
    // Until the standby is there as the synchronous one, commits would not wait for it.
    for (int tries = 0;; ++tries) {
        std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(Primary.AdminConnInfo().c_str()),
                                                       PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> r(
            PQexec(c.get(), "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'"), PQclear);
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && std::string(PQgetvalue(r.get(), 0, 0)) == "1")
            return;
        if (tries == 600)
            throw std::runtime_error("the standby did not become the synchronous one:\n" + Tail(FLog));
        usleep(50000);
    }
}

void TPgServer::Promote() {
    RunTool("pg_ctl", {"-D", FData, "-w", "-t", "60", "promote"});
}

void TPgServer::RunTool(const std::string& Tool, const std::vector<std::string>& Args) const {
    std::vector<std::string> argv{Tool == "cp" ? "/bin/cp" : FBin + "/" + Tool};
    argv.insert(argv.end(), Args.begin(), Args.end());
    RunProgram(argv);
}

void TPgServer::RunProgram(const std::vector<std::string>& Argv) const {
    int status = RunAs(ServerAccount(), Argv, FLog);
    if (status != 0)
        throw std::runtime_error(fs::path(Argv[0]).filename().string() + " failed with status " +
                                 std::to_string(status) + ":\n" + Tail(FLog));
}

// The authority, and the server's key and certificate it signs, made by the server's account
// (the server reads only a key of its own). The authority's key is dropped once it has signed:
// nothing else will ever be signed by it.
void TPgServer::MakeTls(const TAccount& Account) {
    FTlsFolder = FFolder + "/tls";
    std::string clients = FFolder + "/client";
    if (mkdir(FTlsFolder.c_str(), 0700) != 0 || mkdir(clients.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make the folders for the certificates in " + FFolder);
    std::string config = FTlsFolder + "/openssl.cnf", hba = FTlsFolder + "/pg_hba.conf";
    WriteText(config, OpensslConfig, 0644);
    WriteText(
        hba,
        std::string("# The harness administers over the socket in the server's private folder.\n"
                    "local all ") +
            TestUser +
            " trust\n# Over the network: TLS and a password, for the office role and the desktops' only.\n"
            "hostssl all " +
            OfficeRole + ",+" + DesktopGroup + " 127.0.0.1/32 scram-sha-256\n",
        0644);
    if (Account.Switch)
        for (const auto& f : {FTlsFolder, config, hba})
            if (chown(f.c_str(), Account.Uid, Account.Gid) != 0)
                throw std::runtime_error("cannot give " + f + " to the postgres user");
    std::string openssl = Program("openssl", "openssl"), at = FTlsFolder + "/";
    MakeAuthority(at + "ca", "Zarn test authority " + RandomText(8));
    RunProgram({openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-config", config, "-subj", "/CN=localhost", "-keyout", at + "server.key", "-out",
                at + "server.csr"});
    RunProgram({openssl,     "x509",        "-req",   "-in",         at + "server.csr",
                "-CA",       at + "ca.crt", "-CAkey", at + "ca.key", "-CAcreateserial",
                "-CAserial", at + "ca.srl", "-days",  "2",           "-extfile",
                config,      "-extensions", "server", "-out",        at + "server.crt"});
    std::error_code ec;
    fs::remove(at + "ca.key", ec);
    fs::remove(at + "server.csr", ec);
    fs::remove(at + "ca.srl", ec);
    if (chmod((at + "server.key").c_str(), 0600) != 0)
        throw std::runtime_error("cannot protect the server's key");
    FCaFile = at + "ca.crt";
    FPassFile = clients + "/pgpass";
}

// A self-signed authority: Stem.key and Stem.crt, valid for two days.
void TPgServer::MakeAuthority(const std::string& Stem, const std::string& Name) const {
    RunProgram({Program("openssl", "openssl"),
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-config",
                FTlsFolder + "/openssl.cnf",
                "-extensions",
                "authority",
                "-days",
                "2",
                "-subj",
                "/CN=" + Name,
                "-keyout",
                Stem + ".key",
                "-out",
                Stem + ".crt"});
}

std::string TPgServer::MakeOtherCa() const {
    std::string stem = FFolder + "/other-" + RandomText(6);
    MakeAuthority(stem, "Another authority");
    std::error_code ec;
    fs::remove(stem + ".key", ec);
    return stem + ".crt";
}

// The first start on a free port; a port taken meanwhile by another program is given up for
// another.
void TPgServer::StartListening() {
    for (int attempt = 1;; ++attempt) {
        FPort = FreePort();
        try {
            Start();
            return;
        } catch (const std::exception& e) {
            if (attempt == 5 || std::string(e.what()).find("already in use") == std::string::npos) throw;
        }
    }
}

// The role the tests connect as, its password stored by the server only as a SCRAM verifier
// (made here, as psql's \password does: the password itself never travels to the server),
// with a namespace of its own, and the password file that holds the password for libpq.
void TPgServer::MakeOfficeRole() {
    std::string password = RandomText(32);
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(AdminConnInfo().c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test server: ") + PQerrorMessage(c.get()));
    std::unique_ptr<char, decltype(&PQfreemem)> verifier(
        PQencryptPasswordConn(c.get(), password.c_str(), OfficeRole, "scram-sha-256"), PQfreemem);
    if (!verifier)
        throw std::runtime_error(std::string("cannot make a password verifier: ") + PQerrorMessage(c.get()));
    std::unique_ptr<char, decltype(&PQfreemem)> literal(
        PQescapeLiteral(c.get(), verifier.get(), std::strlen(verifier.get())), PQfreemem);
    if (!literal) throw std::runtime_error("cannot quote the password verifier");
    // CREATEROLE: fds grant makes the roles of an access file that are missing.
    Run(std::string("CREATE ROLE ") + OfficeRole + " LOGIN CREATEROLE PASSWORD " + literal.get());
    Run(std::string("CREATE ROLE ") + DesktopGroup + " NOLOGIN");
    Run(std::string("CREATE SCHEMA ") + OfficeRole + " AUTHORIZATION " + OfficeRole);
    // Any host and port: the same server may be reached through a relay.
    WriteText(FPassFile, std::string("*:*:*:") + OfficeRole + ":" + password + "\n", 0600);
}

// A desktop's schema file names neither its authority nor its password file: they are the
// desktop's own, found by libpq in its environment (as ~/.postgresql/root.crt and ~/.pgpass
// would be). Child processes inherit them.
void TPgServer::TakeDesktopEnvironment() {
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"PGSSLROOTCERT", FCaFile}, {"PGPASSFILE", FPassFile}}) {
        const char* old = std::getenv(name.c_str());
        FOldEnvironment.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string TPgServer::MakeDesktopRole(const std::string& Stem) {
    const std::string role = Stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++FDesktopRoles);
    Run("CREATE ROLE " + role + " LOGIN");
    GivePassword(role);
    return role;
}

void TPgServer::GivePassword(const std::string& Role) {
    const std::string password = RandomText(32);
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(AdminConnInfo().c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test server: ") + PQerrorMessage(c.get()));
    std::unique_ptr<char, decltype(&PQfreemem)> verifier(
        PQencryptPasswordConn(c.get(), password.c_str(), Role.c_str(), "scram-sha-256"), PQfreemem);
    if (!verifier) throw std::runtime_error("cannot make a password verifier");
    std::unique_ptr<char, decltype(&PQfreemem)> literal(
        PQescapeLiteral(c.get(), verifier.get(), std::strlen(verifier.get())), PQfreemem);
    Run("ALTER ROLE " + Role + " PASSWORD " + literal.get());
    Run("GRANT " + std::string(DesktopGroup) + " TO " + Role);
    std::ofstream(FPassFile, std::ios::app) << "*:*:*:" << Role << ":" << password << "\n";
}

void TPgServer::Start() {
    if (FRunning) return;
    std::string options = "-k " + FFolder + " -p " + std::to_string(FPort) + " -c max_connections=40";
    if (FNetwork == TNetwork::Tls)
        options += " -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=" + FTlsFolder +
                   "/server.crt -c ssl_key_file=" + FTlsFolder + "/server.key -c hba_file=" + FTlsFolder +
                   "/pg_hba.conf -c password_encryption=scram-sha-256";
    else
        options += " -c listen_addresses=''";
    // Without fsync a commit still reaches the operating system before it is answered: it
    // survives the server's crash, only not the machine's.
    if (FDurability == TDurability::Fast) options += " -c fsync=off -c full_page_writes=off";
    RunTool("pg_ctl", {"-D", FData, "-l", FLog, "-o", options, "-w", "-t", "60", "start"});
    FRunning = true;
}

void TPgServer::Stop(TStopMode Mode) {
    if (!FRunning) return;
    RunTool("pg_ctl", {"-D", FData, "-m", Mode == TStopMode::Fast ? "fast" : "immediate", "-w", "stop"});
    FRunning = false;
}

std::string TPgServer::AdminConnInfo(const std::string& Database) const {
    return "host=" + FFolder + " port=" + std::to_string(FPort) + " user=" + TestUser + " dbname=" + Database;
}

std::string TPgServer::ConnInfo(const std::string& Database) const {
    if (FNetwork == TNetwork::Socket) return AdminConnInfo(Database);
    return "host=localhost port=" + std::to_string(FPort) + " user=" + OfficeRole + " dbname=" + Database +
           " sslmode=verify-full";
}

std::string TPgServer::Run(const std::string& Sql) const {
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(AdminConnInfo().c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test server: ") + PQerrorMessage(c.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), Sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(Sql + " failed: " + std::string(PQerrorMessage(c.get())));
    return PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : "";
}

std::string TPgServer::CreateDatabase(const std::string& Name) {
    Run("CREATE DATABASE \"" + Name + "\"" +
        (FNetwork == TNetwork::Tls ? std::string(" OWNER ") + OfficeRole : ""));
    return ConnInfo(Name);
}

std::string TPgServer::FreshTables() {
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++FNamespaces);
    Run("CREATE SCHEMA " + name +
        (FNetwork == TNetwork::Tls ? std::string(" AUTHORIZATION ") + OfficeRole : ""));
    return ConnInfo() + " options='-csearch_path=" + name + "'";
}

TPgServer& SharedPgServer() {
    static TPgServer server;
    return server;
}

TPgServer& SharedTlsPgServer() {
    static TPgServer server(TPgServer::TDurability::Fast, TPgServer::TNetwork::Tls);
    return server;
}
