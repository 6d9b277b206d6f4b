// A private PostgreSQL server for tests and benchmarks: a cluster made by initdb in a new
// temporary folder, listening only on a Unix socket inside it, stopped and removed with the
// object. The server refuses to run as root, so under root its programs run as the
// "postgres" system user, who is given the folder.
//
// Should the process that started it end without its destructors (a crash, a kill), a
// watchdog process it left behind stops the server and removes the folder.
//
// In Tls mode it listens on 127.0.0.1 too, at a free port, as an office's server would: TLS
// only, with a certificate for "localhost" and 127.0.0.1 signed by a certificate authority made
// for this server alone (by openssl), and pg_hba.conf admits over TCP only one role, by
// scram-sha-256, whose password is drawn at random and kept in a password file that only its
// owner may read. The authority's certificate and the password file are named to libpq by the
// environment (PGSSLROOTCERT, PGPASSFILE) while the object lives, as a desktop's own are: a
// schema file never names them. The socket stays for the harness's own administration.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TPgServer {
public:
    // Fast is for tests (no syncs to disk); a benchmark measures the server as it ships.
    enum class TDurability { Fast, Full };
    enum class TNetwork { Socket, Tls };
    explicit TPgServer(TDurability Durability = TDurability::Fast, TNetwork Network = TNetwork::Socket);
    // The system account the server runs under.
    struct TAccount;
    ~TPgServer();
    TPgServer(const TPgServer&) = delete;
    TPgServer& operator=(const TPgServer&) = delete;

    // A libpq key-value connection string for a database of the server ("postgres" is there
    // from the start). In Tls mode: over TCP to "localhost", the certificate checked against
    // the server's authority (sslmode=verify-full), the password from the password file, both
    // named by the environment.
    std::string ConnInfo(const std::string& Database = "postgres") const;
    const std::string& Folder() const { return FFolder; }

    // Tls mode: the parts of ConnInfo, for tests that change one of them.
    int Port() const { return FPort; }
    const std::string& CaFile() const { return FCaFile; }
    const std::string& PassFile() const { return FPassFile; }
    static constexpr const char* OfficeRole = "zarn_office";
    // Tls mode: the group of the desktops' roles, which the network admits too.
    static constexpr const char* DesktopGroup = "zarn_desktops";
    // Tls mode: a new role of one person's desktop, named Stem and a number, with a random
    // password in the password file (as an administrator makes one: CREATE ROLE, \password);
    // answers its name. It may log in and do nothing else yet.
    std::string MakeDesktopRole(const std::string& Stem);
    // Tls mode: what the administrator does for a role that exists: a random password (psql's
    // \password) in the password file, and the desktops' group, which the network admits.
    void GivePassword(const std::string& Role);
    // Runs a statement as the server's superuser; answers the first value of its answer, if any.
    std::string Run(const std::string& Sql) const;
    // The certificate of another authority, made in Folder, which signed nothing of this server.
    std::string MakeOtherCa() const;

    // Stops the server: Fast ends its sessions cleanly, Immediate as a crash would.
    enum class TStopMode { Fast, Immediate };
    void Stop(TStopMode Mode = TStopMode::Fast);
    // A synchronous standby of Primary (a Socket server), on a socket of its own: a copy of it
    // made by pg_basebackup that follows it, started and named in the primary's
    // synchronous_standby_names, so that the primary answers a commit only once the standby holds it.
    static std::unique_ptr<TPgServer> SynchronousStandbyOf(TPgServer& Primary);
    // Makes a standby a primary.
    void Promote();
    void Start();
    bool Running() const { return FRunning; }
    // Makes a database owned by the test user; answers its connection string.
    std::string CreateDatabase(const std::string& Name);
    // Makes a new, empty namespace (a PostgreSQL schema) in the first database; answers a
    // connection string whose tables go there.
    std::string FreshTables();

private:
    TPgServer(TDurability Durability, TNetwork Network, TPgServer* Primary);
    void MakeCluster(const TAccount& Account);
    void MakeStandby(TPgServer& Primary);
    void MakeTls(const TAccount& Account);
    void MakeAuthority(const std::string& Stem, const std::string& Name) const;
    void MakeOfficeRole();
    void TakeDesktopEnvironment();
    void StartListening();
    void RunTool(const std::string& Tool, const std::vector<std::string>& Args) const;
    void RunProgram(const std::vector<std::string>& Argv) const;
    // The harness's own connection: the superuser over the socket.
    std::string AdminConnInfo(const std::string& Database = "postgres") const;

    std::string FBin, FFolder, FData, FLog;
    TDurability FDurability;
    TNetwork FNetwork;
    int FPort = 5432; // in Socket mode only the socket file's name
    std::string FCaFile, FPassFile, FTlsFolder;
    bool FRunning = false;
    int FWatchdogPipe = -1;
    int FNamespaces = 0;
    int FDesktopRoles = 0;
    pid_t FWatchdog = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> FOldEnvironment;
};

// One server for a whole test program, started on first use and stopped at its end.
TPgServer& SharedPgServer();
// The same in Tls mode.
TPgServer& SharedTlsPgServer();
