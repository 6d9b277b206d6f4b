// A private PostgreSQL server for tests and benchmarks: a cluster made by initdb in a new
// temporary folder, listening only on a Unix socket inside it, stopped and removed with the
// object. The server refuses to run as root, so under root its programs run as the
// "postgres" system user, who is given the folder.
//
// Should the process that started it end without its destructors (a crash, a kill), a
// watchdog process it left behind stops the server and removes the folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TPgServer {
public:
    // Fast is for tests (no syncs to disk); a benchmark measures the server as it ships.
    enum class TDurability { Fast, Full };
    explicit TPgServer(TDurability Durability = TDurability::Fast);
    // The system account the server runs under.
    struct TAccount;
    ~TPgServer();
    TPgServer(const TPgServer&) = delete;
    TPgServer& operator=(const TPgServer&) = delete;

    // A libpq key-value connection string for a database of the server ("postgres" is there
    // from the start).
    std::string ConnInfo(const std::string& Database = "postgres") const;
    const std::string& Folder() const { return FFolder; }

    // Stops the server: Fast ends its sessions cleanly, Immediate as a crash would.
    enum class TStopMode { Fast, Immediate };
    void Stop(TStopMode Mode = TStopMode::Fast);
    void Start();
    bool Running() const { return FRunning; }
    // Makes a database owned by the test user; answers its connection string.
    std::string CreateDatabase(const std::string& Name);
    // Makes a new, empty namespace (a PostgreSQL schema) in the first database; answers a
    // connection string whose tables go there.
    std::string FreshTables();

private:
    void MakeCluster(const TAccount& Account);
    void RunTool(const std::string& Tool, const std::vector<std::string>& Args) const;
    void Run(const std::string& Sql) const;

    std::string FBin, FFolder, FData, FLog;
    TDurability FDurability;
    bool FRunning = false;
    int FWatchdogPipe = -1;
    int FNamespaces = 0;
    pid_t FWatchdog = -1;
};

// One server for a whole test program, started on first use and stopped at its end.
TPgServer& SharedPgServer();
