#include "PgServer.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

// Ours, or "postgres" when we are root.
struct TPgServer::TAccount {
    bool Switch = false;
    uid_t Uid = getuid();
    gid_t Gid = getgid();
};

namespace {
constexpr const char* TestUser = "zarn_test";
constexpr const char* Port = "5432"; // only a socket file name: the server listens on no network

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

TPgServer::TPgServer(TDurability Durability) : FBin(ServerBin()), FDurability(Durability) {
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

        MakeCluster(account);
        Start();
    } catch (...) {
        this->~TPgServer();
        throw;
    }
}

TPgServer::~TPgServer() {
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

void TPgServer::RunTool(const std::string& Tool, const std::vector<std::string>& Args) const {
    std::vector<std::string> argv{Tool == "cp" ? "/bin/cp" : FBin + "/" + Tool};
    argv.insert(argv.end(), Args.begin(), Args.end());
    int status = RunAs(ServerAccount(), argv, FLog);
    if (status != 0)
        throw std::runtime_error(Tool + " failed with status " + std::to_string(status) + ":\n" + Tail(FLog));
}

void TPgServer::Start() {
    if (FRunning) return;
    std::string options = "-k " + FFolder + " -p " + Port + " -c listen_addresses='' -c max_connections=40";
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

std::string TPgServer::ConnInfo(const std::string& Database) const {
    return "host=" + FFolder + " port=" + Port + " user=" + TestUser + " dbname=" + Database;
}

void TPgServer::Run(const std::string& Sql) const {
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(ConnInfo().c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test server: ") + PQerrorMessage(c.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), Sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(Sql + " failed: " + std::string(PQerrorMessage(c.get())));
}

std::string TPgServer::CreateDatabase(const std::string& Name) {
    Run("CREATE DATABASE \"" + Name + "\"");
    return ConnInfo(Name);
}

std::string TPgServer::FreshTables() {
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++FNamespaces);
    Run("CREATE SCHEMA " + name);
    return ConnInfo() + " options='-csearch_path=" + name + "'";
}

TPgServer& SharedPgServer() {
    static TPgServer server;
    return server;
}
