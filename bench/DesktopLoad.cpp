// Many desktops on one table at once. zarn_load fills a table, starts N processes, each with its
// own engine on it, which for a set time do what users do, at random but within bounds: jumps
// and page reads, Edit + Post of random records (most on the same few), Append of new keys
// (some taken by another), Delete, a filter on and off, taking in other desktops' changes. Each
// logs every acknowledged write and every refusal with its message. Then it reads the table and
// proves from it and the logs what LoadCheck.h names, and prints the figures.
//
//   zarn_load [--storage file|server] [--processes N] [--seconds S] [--seed X] [--durable]
//             [--restart] [--clerk]
//
// The server is a private one this program starts, reached over TCP with TLS and a password
// as an office's would be; --durable makes it sync to disk as a server ships (the file always
// does). --restart crashes the server once every desktop is under way and starts it again: the
// desktops go on by themselves, and each goes on past the set time until a write of its own got
// through after the server came back. --clerk: the desktops log in as one clerk's role, which
// an access file applied as fds grant applies it allows to browse, insert, edit and delete,
// while that clerk keeps trying, through plain libpq with the same connection line and
// password, every write beyond what the engine does (the sequences, row ids and versions, the
// triggers, the schema record, truncating, dropping); each must be refused by the server.
// Exit status 0 only when every check holds.
#include "IFileDataSet.h"
#include "LoadCheck.h"
#include "PgServer.h"
#include "Schema.h"
#include "ServerRights.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace {
// The keys new records take lie among those the table starts with, so that some are taken.
constexpr int64_t KeySpace = 1200;
constexpr int64_t FirstKeysStep = 4;
// Most edits go to these first records of the view: many desktops on the same few.
constexpr int64_t HotRecords = 5;
constexpr int PageRows = 10;
// With --restart: the actions each desktop has done when it tells that it is under way, and how
// long past the set time it may go on to see a write of its own through once the server is back.
constexpr int ActionsUnderWay = 20;
constexpr int64_t LongestPastTime = 60'000'000'000;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct TOptions {
    std::string Storage = "file";
    int Processes = 8;
    double Seconds = 3;
    uint64_t Seed = 1;
    bool Durable = false;
    bool Restart = false;
    bool Clerk = false;
    // A desktop's own: which one, its table, its log, when to stop.
    int Worker = 0;
    std::string Schema, Log;
    int64_t Until = 0;
    int UnderWay = -1; // where it tells that it is under way (a pipe), -1 for nowhere
};

[[noreturn]] void Usage(const std::string& Why) {
    std::cerr << "zarn_load: " << Why
              << "\nusage: zarn_load [--storage file|server] [--processes N] [--seconds S] [--seed X] "
                 "[--durable] [--restart] [--clerk]\n";
    std::exit(2);
}

TOptions ReadOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--storage")
                o.Storage = value();
            else if (a == "--processes")
                o.Processes = std::stoi(value());
            else if (a == "--seconds")
                o.Seconds = std::stod(value());
            else if (a == "--seed")
                o.Seed = std::stoull(value());
            else if (a == "--durable")
                o.Durable = true;
            else if (a == "--restart")
                o.Restart = true;
            else if (a == "--clerk")
                o.Clerk = true;
            else if (a == "--under-way")
                o.UnderWay = std::stoi(value());
            else if (a == "--worker")
                o.Worker = std::stoi(value());
            else if (a == "--schema")
                o.Schema = value();
            else if (a == "--log")
                o.Log = value();
            else if (a == "--until")
                o.Until = std::stoll(value());
            else
                Usage("unknown option " + a);
        } catch (const std::logic_error&) {
            Usage("a number is expected after " + a);
        }
    }
    if (o.Storage != "file" && o.Storage != "server") Usage("--storage is file or server");
    if (o.Processes < 1 || o.Processes > 30) Usage("--processes is 1 to 30");
    if (o.Seconds <= 0 || o.Seconds > 3600) Usage("--seconds is more than 0, at most 3600");
    if (o.Restart && o.Storage != "server") Usage("--restart is for --storage server");
    if (o.Clerk && (o.Storage != "server" || o.Restart))
        Usage("--clerk is for --storage server, without --restart");
    return o;
}

IFileDataSetPtr Open(const std::string& Schema) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(Schema);
    e.Open();
    return e;
}

// ---------------------------------------------------------------------------------------------
// A desktop

class TDesktop {
public:
    TDesktop(const TOptions& O)
        : FEngine(Open(O.Schema)), FRandom(O.Seed * 1000 + O.Worker), FId(O.Worker), FUnderWay(O.UnderWay) {
        FLog = std::fopen(O.Log.c_str(), "w");
        if (!FLog) throw std::runtime_error("cannot write " + O.Log);
    }
    ~TDesktop() { std::fclose(FLog); }
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

    void Run(int64_t Until) {
        // How often each action comes, out of 100.
        const std::array<std::pair<int, void (TDesktop::*)()>, 6> mix{{{30, &TDesktop::Page},
                                                                       {25, &TDesktop::EditRecord},
                                                                       {16, &TDesktop::AppendRecord},
                                                                       {8, &TDesktop::DeleteRecord},
                                                                       {6, &TDesktop::Filter},
                                                                       {15, &TDesktop::Pending}}};
        // A desktop that lost the server goes on until a write of its own got through again.
        for (int done = 1; Now() < Until || (FAway && Now() < Until + LongestPastTime); ++done) {
            if (done == ActionsUnderWay && FUnderWay >= 0) {
                const char under = 'u';
                if (write(FUnderWay, &under, 1) != 1)
                    throw std::runtime_error("cannot tell that it is under way");
                close(std::exchange(FUnderWay, -1));
            }
            int pick = Uniform(0, 99);
            for (const auto& [weight, action] : mix) {
                if (pick < weight) {
                    (this->*action)();
                    break;
                }
                pick -= weight;
            }
        }
        std::fflush(FLog);
    }

private:
    int64_t Uniform(int64_t From, int64_t To) {
        return std::uniform_int_distribution<int64_t>(From, To)(FRandom);
    }
    int64_t Count() { return FEngine.RecordCount().AsInteger(); }
    std::string NewValue() { return "p" + std::to_string(FId) + "-" + std::to_string(++FWrites); }

    // Runs one action and logs it; a refusal leaves the engine browsing again.
    // Shown: what a read showed, logged as its value once the action is over.
    template <class F>
    void Act(TLoadEvent::TKind Kind, std::string Key, std::string Value, F&& Body,
             const std::string* Shown = nullptr) {
        TLoadEvent e;
        e.Kind = Kind;
        e.Process = FId;
        e.Key = std::move(Key);
        e.Value = std::move(Value);
        e.Start = Now();
        try {
            Body();
        } catch (const std::exception& ex) {
            e.Failed = true;
            e.Message = ex.what();
        }
        e.End = Now();
        if (Shown) e.Value = *Shown;
        const std::string refusal = e.Failed ? RefusalKind(e) : "";
        if (refusal == "connection lost" || refusal == "server away" || refusal == "outcome unknown")
            FAway = true;
        else if (!e.Failed && e.IsWrite())
            FAway = false;
        if (e.Failed && FEngine.State().AsString() != "Browse") FEngine.Cancel();
        std::fputs((FormatEvent(e) + "\n").c_str(), FLog);
    }

    // A jump to a record and the page the grid shows from it; the log keeps what it showed
    // (see ShownRecords), for the check to find a page that showed a replaced value.
    void Page() {
        std::string shown;
        Act(
            TLoadEvent::TKind::Page, "", "",
            [&] {
                int64_t n = Count();
                if (n == 0) return;
                FEngine.GotoRecord(Variant(Uniform(1, n)));
                for (int i = 0; i < PageRows; ++i) {
                    const std::string key = FEngine.GetFieldValue("CustNo").AsString();
                    const std::string company = FEngine.GetFieldValue("Company").AsString();
                    if (!key.empty()) shown += key + "=" + company + ";";
                    FEngine.StepNext();
                }
            },
            &shown);
    }

    // A move to a record, most often one of the first few; answers its key, "" when the view is
    // empty or the move failed.
    std::string GoSomewhere(bool Hot) {
        std::string key;
        Act(TLoadEvent::TKind::Move, "", "", [&] {
            int64_t n = Count();
            if (n == 0) return;
            FEngine.GotoRecord(Variant(Hot ? Uniform(1, std::min(n, HotRecords)) : Uniform(1, n)));
            key = FEngine.GetFieldValue("CustNo").AsString();
        });
        return key;
    }

    void EditRecord() {
        std::string key = GoSomewhere(Uniform(0, 9) < 7);
        if (key.empty()) return;
        std::string value = NewValue();
        Act(TLoadEvent::TKind::Edit, key, value, [&] {
            FEngine.Edit();
            FEngine.SetFieldValue("Company", value);
            FEngine.SetFieldValue("Contact", value);
            FEngine.Post();
        });
    }

    void AppendRecord() {
        int64_t key = Uniform(1, KeySpace);
        std::string value = NewValue();
        Act(TLoadEvent::TKind::Insert, std::to_string(key), value, [&] {
            FEngine.Append();
            FEngine.SetFieldValue("CustNo", Variant(key));
            FEngine.SetFieldValue("Company", value);
            FEngine.SetFieldValue("Contact", value);
            FEngine.Post();
        });
    }

    void DeleteRecord() {
        std::string key = GoSomewhere(Uniform(0, 9) < 3);
        if (key.empty()) return;
        Act(TLoadEvent::TKind::Delete, key, "", [&] { FEngine.Delete(); });
    }

    // The records whose key begins with a digit, a look at them, and the whole table again.
    void Filter() {
        Act(TLoadEvent::TKind::Filter, "", "", [&] {
            FEngine.AddFilterCommand("load,CustNo,1,1,=," + std::to_string(Uniform(1, 9)) + ",");
            FEngine.SetFiltered(true);
            for (int64_t i = 1; i <= std::min<int64_t>(Count(), 3); ++i) {
                FEngine.GotoRecord(Variant(i));
                FEngine.GetFieldValue("Company");
            }
            FEngine.SetFiltered(false);
            FEngine.ClearFilterCommands();
        });
    }

    void Pending() {
        Act(TLoadEvent::TKind::Pending, "", "", [&] {
            for (int64_t n = FEngine.PendingCount().AsInteger(); n > 0; --n)
                FEngine.ProcessPending();
        });
    }

    IFileDataSetPtr FEngine;
    std::mt19937_64 FRandom;
    int FId;
    int64_t FWrites = 0;
    FILE* FLog = nullptr;
    int FUnderWay;
    bool FAway = false;
};

// ---------------------------------------------------------------------------------------------
// The run

struct TFolder {
    fs::path Path;
    TFolder() {
        std::string pattern = (fs::temp_directory_path() / "zarn-load-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    ~TFolder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

std::string SchemaText(const std::string& StorageLine) {
    std::ifstream in(fs::path(ZARN_EXAMPLES_DIR) / "customer.SFD", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string line = "storage customer.sqlite";
    text.replace(text.find(line), line.size(), StorageLine);
    return text;
}

// The table as it starts: every FirstKeysStep-th key, written by "process 0".
void Fill(const std::string& Schema, const std::string& Log) {
    IFileDataSetPtr e = Open(Schema);
    std::ofstream out(Log);
    for (int64_t key = FirstKeysStep; key <= KeySpace; key += FirstKeysStep) {
        TLoadEvent ev;
        ev.Kind = TLoadEvent::TKind::Insert;
        ev.Key = std::to_string(key);
        ev.Value = "first-" + ev.Key;
        ev.Start = Now();
        e.Append();
        e.SetFieldValue("CustNo", Variant(key));
        e.SetFieldValue("Company", ev.Value);
        e.SetFieldValue("Contact", ev.Value);
        e.Post();
        ev.End = Now();
        out << FormatEvent(ev) << "\n";
    }
}

std::vector<TStoredRow> ReadTable(const std::string& Schema) {
    IFileDataSetPtr e = Open(Schema);
    std::vector<TStoredRow> rows;
    for (int64_t i = 1, n = e.RecordCount().AsInteger(); i <= n; ++i) {
        e.GotoRecord(Variant(i));
        rows.push_back({e.GetFieldValue("CustNo").AsString(), e.GetFieldValue("Company").AsString(),
                        e.GetFieldValue("Contact").AsString()});
    }
    return rows;
}

pid_t Spawn(const std::vector<std::string>& Args) {
    std::vector<char*> argv;
    for (const auto& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + Args[0]);
    return pid;
}

double Percentile(std::vector<double>& Values, double P) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    size_t at = static_cast<size_t>(P * static_cast<double>(Values.size() - 1) + 0.5);
    return Values[std::min(at, Values.size() - 1)];
}

void Report(const TOptions& O, const std::vector<TLoadEvent>& Events, size_t Records) {
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, int64_t> refusals;
    int64_t writes = 0, first = INT64_MAX, last = 0;
    for (const auto& e : Events) {
        if (e.Process == 0) continue; // the filling
        first = std::min(first, e.Start);
        last = std::max(last, e.End);
        std::string kind = KindName(e.Kind);
        if (e.Failed) {
            ++refusals[kind + ": " + RefusalKind(e)];
            kind += " refused";
        } else if (e.IsWrite()) {
            ++writes;
        }
        times[kind].push_back(static_cast<double>(e.End - e.Start) / 1e6);
    }
    std::printf("zarn_load: %d desktops on a %s for %.0f s%s, %zu records at the end\n", O.Processes,
                O.Storage == "file" ? "storage file" : "server table over TLS", O.Seconds,
                O.Restart ? ", the server crashed and started again once" : "", Records);
    double span = last > first ? static_cast<double>(last - first) / 1e9 : O.Seconds;
    std::printf("  acknowledged writes: %lld, %.1f per second\n", static_cast<long long>(writes),
                static_cast<double>(writes) / span);
    std::printf("  %-18s %8s %10s %10s\n", "action", "count", "median ms", "p99 ms");
    for (auto& [kind, t] : times) {
        size_t n = t.size();
        double median = Percentile(t, 0.5), p99 = Percentile(t, 0.99);
        std::printf("  %-18s %8zu %10.2f %10.2f\n", kind.c_str(), n, median, p99);
    }
    std::printf("  refusals by kind:\n");
    for (const auto& [kind, n] : refusals)
        std::printf("    %-38s %8lld\n", kind.c_str(), static_cast<long long>(n));
}

// What the clerk tries beyond the engine's writes, and what the server must answer each:
// insufficient privilege, or a value the field's check refuses.
struct TTampering {
    std::string Sql;
    std::vector<std::string> Refusals;
};

std::vector<TTampering> Tamperings() {
    const std::vector<std::string> denied{"42501"};
    return {{"SELECT setval('customer__versions', 1)", denied},
            {"SELECT setval('customer__ids', 1)", denied},
            {"SELECT nextval('customer__versions')", denied},
            {"ALTER SEQUENCE customer__ids RESTART", denied},
            {"UPDATE customer SET _version = 1 WHERE \"CustNo\" = " + std::to_string(FirstKeysStep), denied},
            {"UPDATE customer SET _rowid = _rowid + 1000000 WHERE \"CustNo\" = " +
                 std::to_string(2 * FirstKeysStep),
             denied},
            {"INSERT INTO customer (_rowid, \"CustNo\") VALUES (1, " + std::to_string(KeySpace + 1) + ")",
             denied},
            {"INSERT INTO customer (\"CustNo\", \"Company\") VALUES (" + std::to_string(KeySpace + 2) +
                 ", '" + std::string(500, 'x') + "')",
             {"23514", "22001"}},
            {"ALTER TABLE customer DISABLE TRIGGER customer__notify", denied},
            {"ALTER TABLE customer DISABLE TRIGGER customer__stamp", denied},
            {"CREATE OR REPLACE FUNCTION customer__notify() RETURNS trigger LANGUAGE plpgsql AS "
             "$$BEGIN RETURN NULL; END$$",
             denied},
            {"TRUNCATE customer", denied},
            {"DROP TABLE customer", denied},
            {"UPDATE _zarn_meta SET schema = ''", denied},
            {"DELETE FROM _zarn_meta", denied}};
}

// Tries every tampering over and over until Until; answers a fault for each one the server did
// not refuse as it should, and counts the refused ones.
std::vector<std::string> Tamper(const std::string& Line, int64_t Until, int64_t& Refused) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(Line.c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        return {std::string("the clerk cannot connect with plain libpq: ") + PQerrorMessage(c.get())};
    std::vector<std::string> faults;
    const auto tamperings = Tamperings();
    // A refusal comes before any lock: a wait would be a fault of its own.
    PQclear(PQexec(c.get(), "SET statement_timeout = '5s'"));
    while (Now() < Until && faults.empty()) {
        for (const auto& t : tamperings) {
            std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), t.Sql.c_str()), PQclear);
            const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
            if (state && std::find(t.Refusals.begin(), t.Refusals.end(), state) != t.Refusals.end())
                ++Refused;
            else
                faults.push_back("the clerk's " + t.Sql.substr(0, 60) + " was not refused as it should be (" +
                                 (state ? state : "carried out") + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return faults;
}

// The clerk's role, what the access file lets it do applied to the table, its password, and
// the schema file of its desktops; answers the clerk's connection line.
std::string MakeClerk(TPgServer& Server, const std::string& Storage, const fs::path& Folder,
                      const std::string& Schema, std::string& ClerkSchema) {
    const std::string clerk = "clerk_" + std::to_string(getpid()),
                      access = (Folder / "office.access").string();
    std::ofstream(access) << clerk << " Explorer insert edit delete\n";
    // The role is made as fds grant makes it, without a password; the administrator gives one.
    const auto shown = ApplyAccessFile(LoadSchema(Schema), access);
    if (shown.size() != 1 || !shown[0].Made) throw std::runtime_error("fds grant made no clerk's role");
    Server.GivePassword(clerk);
    std::string line = Storage.substr(std::string("server ").size());
    const std::string user = std::string("user=") + TPgServer::OfficeRole;
    line.replace(line.find(user), user.size(), "user=" + clerk);
    ClerkSchema = (Folder / "clerk.SFD").string();
    std::ofstream(ClerkSchema, std::ios::binary) << SchemaText("server " + line);
    return line;
}

int RunLoad(const TOptions& O, const char* Self) {
    TFolder folder;
    std::unique_ptr<TPgServer> server;
    std::string storage = "storage customer.sqlite";
    if (O.Storage == "server") {
        server = std::make_unique<TPgServer>(O.Durable ? TPgServer::TDurability::Full
                                                       : TPgServer::TDurability::Fast,
                                             TPgServer::TNetwork::Tls);
        storage = "server " + server->FreshTables();
    }
    std::string schema = (folder.Path / "customer.SFD").string();
    std::ofstream(schema, std::ios::binary) << SchemaText(storage);
    std::vector<std::string> logs{(folder.Path / "fill.log").string()};
    Fill(schema, logs[0]);
    std::string desktopSchema = schema, clerkLine;
    if (O.Clerk) clerkLine = MakeClerk(*server, storage, folder.Path, schema, desktopSchema);

    // The desktops start together and stop at one time, whenever each began.
    int64_t until = Now() + static_cast<int64_t>(O.Seconds * 1e9) + 2'000'000'000;
    // Each desktop tells through a pipe when it is under way; the restart waits for them all (a
    // desktop that ended closes its end too).
    int underWay[2] = {-1, -1};
    if (O.Restart && pipe2(underWay, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    std::vector<pid_t> desktops;
    for (int id = 1; id <= O.Processes; ++id) {
        logs.push_back((folder.Path / ("desktop-" + std::to_string(id) + ".log")).string());
        std::vector<std::string> args{
            Self,        "--worker", std::to_string(id),    "--schema", desktopSchema,         "--log",
            logs.back(), "--until",  std::to_string(until), "--seed",   std::to_string(O.Seed)};
        if (O.Restart) {
            // The child's own copy of the writing end, the only one not closed at its start.
            const int end = fcntl(underWay[1], F_DUPFD, 3);
            args.insert(args.end(), {"--under-way", std::to_string(end)});
            desktops.push_back(Spawn(args));
            close(end);
        } else {
            desktops.push_back(Spawn(args));
        }
    }
    if (O.Restart) {
        close(underWay[1]);
        char told[64];
        for (int n = 0, got;
             n < O.Processes && (got = static_cast<int>(read(underWay[0], told, sizeof told))) > 0;)
            n += got;
        close(underWay[0]);
        server->Stop(TPgServer::TStopMode::Immediate);
        server->Start();
    }
    std::vector<std::string> faults;
    int64_t tampered = 0;
    if (O.Clerk) faults = Tamper(clerkLine, until, tampered);
    for (size_t i = 0; i < desktops.size(); ++i) {
        int status = 0;
        waitpid(desktops[i], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            faults.push_back("desktop " + std::to_string(i + 1) + " ended badly (status " +
                             std::to_string(status) + ")");
    }

    std::vector<TLoadEvent> events;
    for (const auto& log : logs) {
        std::ifstream in(log);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            auto e = ParseEvent(line);
            if (e)
                events.push_back(*e);
            else
                faults.push_back(log + ":" + std::to_string(n) + ": not a log line");
        }
    }
    std::vector<TStoredRow> table = ReadTable(schema);
    auto found = CheckLoad(events, table);
    faults.insert(faults.end(), found.begin(), found.end());
    Report(O, events, table.size());
    if (O.Clerk)
        std::printf("  the desktops logged in as a clerk; its tamperings the server refused: %lld\n",
                    static_cast<long long>(tampered));
    if (faults.empty()) {
        std::printf(
            "zarn_load: checked %zu events against %zu records: every acknowledged write accounted for, "
            "no value nobody wrote, no record lost or doubled, no stale read, every refusal in the engine's "
            "words\n",
            events.size(), table.size());
        return 0;
    }
    std::printf("zarn_load: %zu faults\n", faults.size());
    for (size_t i = 0; i < faults.size() && i < 50; ++i)
        std::printf("  %s\n", faults[i].c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    TOptions o = ReadOptions(argc, argv);
    try {
        if (o.Worker > 0) {
            TDesktop(o).Run(o.Until);
            return 0;
        }
        return RunLoad(o, "/proc/self/exe");
    } catch (const std::exception& e) {
        std::cerr << "zarn_load: " << e.what() << "\n";
        return 2;
    }
}
