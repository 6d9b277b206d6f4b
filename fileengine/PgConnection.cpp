// The server storage's connection: connecting (and refusing a former primary started again),
// the ways a statement is sent (alone, prepared, or in a pipeline of several in one round
// trip), all through one exchange that counts its round trip (RoundTrip), the server's answers
// and SQLSTATEs turned into the engine's exceptions, and the transaction's begin, commit and
// rollback: TPgConnection (PgConnection.h), which knows no storage above it.
//
// The transaction's states (TTransactionState) and the steps between them; any other is a fault:
//
//   from                  to            by
//   Idle                  BeginPending  Begin
//   Idle                  Open          a BEGIN sent by itself (a tool's Execute)
//   BeginPending          Open          the transaction's first statement, sent with its BEGIN
//   BeginPending          Failed        ... which failed
//   BeginPending          Idle          Commit or Rollback of a transaction that sent nothing
//   Open                  Failed        a statement that failed inside the transaction
//   Failed                Open          the rollback to the savepoint before a refused write
//   Open, Failed          Idle          Commit (a failed transaction's rolls back), Rollback, the
//                                       first write refused (then Begin again), a lost connection
//
// The connection's rules, between two operations of the engine (CheckInvariants):
// The connection is down once libpq says so or an exchange on it was cut off before the server's
// last answer (the engine then connects again).
//  1. While the connection is up, the state is the server's: Idle and BeginPending while the
//     server is in no transaction, Open while it is in one, Failed while it is in a failed one.
//  2. While the connection is up, no exchange is under way: no pipeline, no answer unread.
//  3. Every exchange went through RoundTrip, one at a time, each counted once, and every change
//     of state was a step of the table above.
#include "PgConnection.h"

#include "PgNames.h"
#include "StepTable.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

using namespace PgNames;

TPgConnection::TPgConnection(String Line, String Place) : FLine(std::move(Line)), FPlace(std::move(Place)) {}

TPgConnection::~TPgConnection() {
    PQfinish(FConn);
}

void TPgConnection::TResultDeleter::operator()(pg_result* R) const {
    PQclear(R);
}

bool TPgConnection::Up() const {
    return FConn && PQstatus(FConn) == CONNECTION_OK && !FCutOff;
}

namespace {
using TState = TPgConnection::TTransactionState;
constexpr TStateStep<TState> TransactionSteps[] = {
    {TState::Idle, TState::BeginPending}, {TState::Idle, TState::Open},
    {TState::BeginPending, TState::Open}, {TState::BeginPending, TState::Failed},
    {TState::BeginPending, TState::Idle}, {TState::Open, TState::Failed},
    {TState::Failed, TState::Open},       {TState::Open, TState::Idle},
    {TState::Failed, TState::Idle},
};

} // namespace

const char* TPgConnection::TransactionStateText(TTransactionState S) {
    switch (S) {
    case TState::Idle:
        return "Idle";
    case TState::BeginPending:
        return "BeginPending";
    case TState::Open:
        return "Open";
    case TState::Failed:
        return "Failed";
    }
    return "?";
}

void TPgConnection::StepTo(TTransactionState To) {
    if (To == FTransaction) return;
    if (!MayStep(TransactionSteps, FTransaction, To))
        throw EEngineError(String("The server connection's transaction cannot go from ") +
                           TransactionStateText(FTransaction) + " to " + TransactionStateText(To));
    FTransaction = To;
}

void TPgConnection::FollowServer() noexcept {
    TTransactionState now = FTransaction;
    if (!Up()) {
        now = TTransactionState::Idle; // the server ended the transaction with the connection
    } else {
        switch (PQtransactionStatus(FConn)) {
        case PQTRANS_IDLE:
            // A BEGIN still to be sent is no transaction on the server yet.
            if (now != TTransactionState::BeginPending) now = TTransactionState::Idle;
            break;
        case PQTRANS_INTRANS:
            now = TTransactionState::Open;
            break;
        case PQTRANS_INERROR:
            now = TTransactionState::Failed;
            break;
        default:
            // The exchange ended before the server's last answer came: the connection broke
            // meanwhile (libpq may see its end only later) and takes no more statements.
            FCutOff = true;
            now = TTransactionState::Idle;
            break;
        }
    }
    if (now == FTransaction) return;
    if (!MayStep(TransactionSteps, FTransaction, now) && FBroken.empty())
        FBroken = String("connection rule 3: the transaction went from ") +
                  TransactionStateText(FTransaction) + " to " + TransactionStateText(now) +
                  ", a step the table does not have";
    FTransaction = now;
}

String TPgConnection::CheckInvariants() const {
    if (!FBroken.empty()) return FBroken;
    if (FExchanging != 0) return "connection rule 2: an exchange is under way between operations";
    if (!FConn || PQstatus(FConn) != CONNECTION_OK || FCutOff) return String();
    const PGTransactionStatusType server = PQtransactionStatus(FConn);
    const bool agrees = FTransaction == TTransactionState::Open     ? server == PQTRANS_INTRANS
                        : FTransaction == TTransactionState::Failed ? server == PQTRANS_INERROR
                                                                    : server == PQTRANS_IDLE;
    if (!agrees)
        return String("connection rule 1: the transaction is ") + TransactionStateText(FTransaction) +
               " where the server's status is " + IntToStr(static_cast<int64_t>(server));
    if (PQpipelineStatus(FConn) != PQ_PIPELINE_OFF || PQisBusy(FConn))
        return "connection rule 2: an exchange is under way between operations";
    return String();
}

namespace {
// Ten times the server's own default.
constexpr int64_t ParallelSetupCost = 10000;

// The server's options for a connection of the line: limits on waiting for a lock and on a
// statement, as a file waits at most TLockWait::TooLong for its lock; workers started only for
// a statement that reads much (a slice of the view, read in key order under a filter, stops
// early, and the workers' start and the merge of their rows cost it many times what they
// save); then the line's own options, which may set any of them otherwise (the last setting of
// one wins).
String ConnectionOptions(const String& Line) {
    String own;
    if (PQconninfoOption* options = PQconninfoParse(Line.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (std::strcmp(o->keyword, "options") == 0 && o->val) own = o->val;
        PQconninfoFree(options);
    }
    return "-c lock_timeout=" + IntToStr(TPgConnection::DefaultLockTimeout.count()) +
           " -c statement_timeout=" + IntToStr(TPgConnection::DefaultStatementTimeout.count()) +
           " -c parallel_setup_cost=" + IntToStr(ParallelSetupCost) + (own.empty() ? String() : " " + own);
}
} // namespace

void TPgConnection::Connect() {
    // The connection line, the limits on waits, and UTF-8 asked for as the connection starts (no
    // statement of their own). Settings after the line replace the line's own.
    const String options = ConnectionOptions(FLine);
    const char* keywords[] = {"dbname", "options", "client_encoding", nullptr};
    const char* values[] = {FLine.c_str(), options.c_str(), "UTF8", nullptr};
    FConn = PQconnectdbParams(keywords, values, 1);
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
        String msg = FConn ? Trimmed(PQerrorMessage(FConn)) : String("out of memory");
        PQfinish(FConn);
        FConn = nullptr;
        throw EEngineError("Cannot connect to the server of " + FPlace + ": " + msg);
    }
    // The server's notices ("already exists, skipping") are no concern of the program's user.
    PQsetNoticeProcessor(
        FConn, [](void*, const char*) {}, nullptr);
    const char* encoding = PQparameterStatus(FConn, "client_encoding");
    if (!encoding || std::strcmp(encoding, "UTF8") != 0) {
        PQfinish(FConn);
        FConn = nullptr;
        throw EEngineError("The server of " + FPlace + " cannot speak UTF-8");
    }
}

namespace {
// Whether a server takes writes, and its timeline.
const String WritableAndTimeline = String("SELECT NOT pg_is_in_recovery(), ") + TimelineSql;

std::vector<String> Split(const String& List) {
    std::vector<String> r;
    size_t at = 0;
    for (size_t comma; (comma = List.find(',', at)) != String::npos; at = comma + 1)
        r.push_back(List.substr(at, comma - at));
    r.push_back(List.substr(at));
    return r;
}
} // namespace

// With several hosts in the line (a primary and its standbys), libpq takes the first writable
// one. A former primary started again after its standby was promoted is writable too: posts
// there would be lost to the others. The other hosts are asked for their timelines, and a
// server that another writable one has overtaken is refused.
void TPgConnection::RefuseAFormerPrimary() {
    String hosts, ports;
    if (PQconninfoOption* options = PQconninfoParse(FLine.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (std::strcmp(o->keyword, "host") == 0 && o->val) hosts = o->val;
            if (std::strcmp(o->keyword, "port") == 0 && o->val) ports = o->val;
        }
        PQconninfoFree(options);
    }
    const std::vector<String> host = Split(hosts), port = Split(ports);
    if (host.size() < 2) return;
    auto timeline = [](pg_conn* C) -> int64_t {
        pg_result* r = PQexec(C, WritableAndTimeline.c_str());
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        const int64_t line = ok && PQgetvalue(r, 0, 0)[0] == 't' ? ToInt(PQgetvalue(r, 0, 1)) : -1;
        PQclear(r);
        return line;
    };
    const int64_t own = RoundTrip([&] { return timeline(FConn); });
    const char* connected = PQhost(FConn);
    for (size_t i = 0; i < host.size(); ++i) {
        if (connected && host[i] == connected && (port.size() < 2 || port[i] == PQport(FConn))) continue;
        const String p = port.size() == host.size() ? port[i] : port.empty() ? String() : port[0];
        const char* keywords[] = {"dbname",          "host", "port", "target_session_attrs",
                                  "client_encoding", nullptr};
        const char* values[] = {FLine.c_str(), host[i].c_str(), p.empty() ? nullptr : p.c_str(),
                                "any",         "UTF8",          nullptr};
        std::unique_ptr<pg_conn, decltype(&PQfinish)> other(PQconnectdbParams(keywords, values, 1), PQfinish);
        if (PQstatus(other.get()) != CONNECTION_OK) continue; // a host that is down takes no posts
        const int64_t theirs = timeline(other.get());
        if (own >= 0 && theirs > own)
            throw EEngineError("Cannot connect to the server of " + FPlace + ": the server " +
                               QuoteInput(connected ? connected : "") + " is a former primary (timeline " +
                               IntToStr(own) + "); " + QuoteInput(host[i]) +
                               " was promoted after it (timeline " + IntToStr(theirs) +
                               "). Stop the former primary and make it a standby of the new one");
    }
}

namespace {
// The highest timeline on which this process has found each table writable, by the table's
// system (a standby copied from a primary shares its system identifier), database, namespace
// and name. Kept while the process runs.
std::mutex SeenLock;
std::map<String, int64_t>& SeenTimelines() {
    static std::map<String, int64_t> seen;
    return seen;
}
} // namespace

// A writable server on an earlier timeline of the table's system than one this process has
// already worked on is a former primary started again, whatever the line names: a line of that
// server alone, or a reconnection that found the new primary down. Its posts would be lost to
// the new primary's desktops; it is refused for writing.
void TPgConnection::RefuseAnOlderTimeline(const String& Table, int64_t Timeline, bool Writing) {
    if (Timeline <= 0) return; // a standby takes no writes
    std::lock_guard<std::mutex> hold(SeenLock);
    int64_t& seen = SeenTimelines()[Table];
    if (Writing && seen > Timeline) {
        const char* host = PQhost(FConn);
        throw EEngineError("Cannot connect to the server of " + FPlace + ": the server " +
                           QuoteInput(host ? host : "") + " is a former primary (timeline " +
                           IntToStr(Timeline) +
                           "): this program has already worked on the table on timeline " + IntToStr(seen) +
                           " of the same system, after a promotion. Stop the former primary and make it a "
                           "standby of the new one");
    }
    seen = std::max(seen, Timeline);
}

// ---------------------------------------------------------------------------------------------
// Statements

TPgConnection::TResult TPgConnection::Checked(pg_result* R, bool Committing) {
    TResult r(R);
    ExecStatusType status = R ? PQresultStatus(R) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return r;
    const char* primary = R ? PQresultErrorField(R, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    String msg = Trimmed(primary ? primary : PQerrorMessage(FConn));
    const char* state = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
    // Every error the server reports carries its code. Without one the connection failed (libpq
    // may see a failed send only at its next read), as with the server's own codes for a
    // connection it ends: the statement's outcome is not known.
    const bool lost = PQstatus(FConn) == CONNECTION_BAD || !state || std::strncmp(state, "08", 2) == 0 ||
                      std::strncmp(state, "57P", 3) == 0;
    if (lost) {
        if (Committing)
            throw ECommitUnknown("the connection to the server broke before it confirmed the commit (" + msg +
                                 ")");
        throw EConnectionLost("The connection to the server of " + FPlace + " is lost (" + msg + ")");
    }
    if (std::strcmp(state, "23505") == 0) throw EUniqueViolation(msg);
    // A lock not granted in time (55P03) and a statement cut off at its limit (57014) are the
    // file's busy case.
    if (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0 ||
        std::strcmp(state, "55P03") == 0 || std::strcmp(state, "57014") == 0)
        throw EEngineError("The table is busy: another program holds it too long (" + msg + ")");
    throw EEngineError("Server error: " + msg);
}

TPgConnection::TResult TPgConnection::Query(const String& Sql, const std::vector<const char*>& Params) {
    SendBegin();
    return Checked(RoundTrip([&] {
        return Params.empty() ? PQexec(FConn, Sql.c_str())
                              : PQexecParams(FConn, Sql.c_str(), static_cast<int>(Params.size()), nullptr,
                                             Params.data(), nullptr, nullptr, 0);
    }));
}

// A write outside a transaction commits by itself: a connection lost before the answer leaves
// its outcome unknown.
TPgConnection::TResult TPgConnection::Prepared(const char* Name, const std::vector<const char*>& Params,
                                               bool Write) {
    // A statement never sent on a connection already lost has a known outcome.
    bool commits = Write && !InTransaction() && PQstatus(FConn) == CONNECTION_OK;
    return ExecPrepared(Name, Params, commits);
}

// A transaction's first statement goes with its BEGIN in one pipeline: one round trip for both.
TPgConnection::TResult TPgConnection::ExecPrepared(const char* Name, const std::vector<const char*>& Params,
                                                   bool Committing) {
    if (FTransaction != TTransactionState::BeginPending)
        return Checked(RoundTrip([&] {
                           return PQexecPrepared(FConn, Name, static_cast<int>(Params.size()), Params.data(),
                                                 nullptr, nullptr, 0);
                       }),
                       Committing);
    auto results = Pipeline({TStep::Query("BEGIN"), TStep::RunOf(Name, Params)});
    Checked(results[0].release());
    return Checked(results[1].release(), Committing);
}

// Several statements sent together and answered in order, in one round trip (one after another
// where the connection cannot pipeline). A failed statement leaves those after it unanswered: the
// caller checks each answer in turn.
std::vector<TPgConnection::TResult> TPgConnection::Pipeline(const std::vector<TStep>& Steps) {
    std::vector<TResult> results(Steps.size());
    if (PQenterPipelineMode(FConn) != 1) {
        for (size_t i = 0; i < Steps.size(); ++i) {
            const TStep& s = Steps[i];
            const int n = static_cast<int>(s.Params.size());
            results[i].reset(RoundTrip([&] {
                return s.Kind == TStep::Prepare
                           ? PQprepare(FConn, s.Name, s.Sql.c_str(), s.ParamCount, nullptr)
                       : s.Kind == TStep::RunPrepared
                           ? PQexecPrepared(FConn, s.Name, n, s.Params.data(), nullptr, nullptr, 0)
                           : PQexecParams(FConn, s.Sql.c_str(), n, nullptr, s.Params.data(), nullptr, nullptr,
                                          0);
            }));
            ExecStatusType status = results[i] ? PQresultStatus(results[i].get()) : PGRES_FATAL_ERROR;
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) break;
        }
        return results;
    }
    RoundTrip([&] {
        bool sent = true;
        for (const TStep& s : Steps) {
            const int n = static_cast<int>(s.Params.size());
            sent = sent && (s.Kind == TStep::Prepare
                                ? PQsendPrepare(FConn, s.Name, s.Sql.c_str(), s.ParamCount, nullptr)
                            : s.Kind == TStep::RunPrepared
                                ? PQsendQueryPrepared(FConn, s.Name, n, s.Params.data(), nullptr, nullptr, 0)
                                : PQsendQueryParams(FConn, s.Sql.c_str(), n, nullptr, s.Params.data(),
                                                    nullptr, nullptr, 0)) == 1;
        }
        sent = sent && PQpipelineSync(FConn) == 1;
        // Each statement's result, then the end of the pipeline; a broken connection ends early.
        if (sent) {
            for (auto& r : results) {
                r.reset(PQgetResult(FConn));
                if (!r) break;
                while (pg_result* more = PQgetResult(FConn))
                    PQclear(more);
            }
            bool synced = false;
            TResult failure;
            while (pg_result* r = PQgetResult(FConn)) {
                const ExecStatusType status = PQresultStatus(r);
                if (status == PGRES_PIPELINE_SYNC) {
                    PQclear(r);
                    synced = true;
                    break;
                }
                if (!failure && status == PGRES_FATAL_ERROR)
                    failure.reset(r);
                else
                    PQclear(r);
            }
            // The pipeline's end (outside a transaction, its commit) did not come back done: the last
            // answer carries why, so that a caller who checks each in turn hears of it.
            TResult& last = results.back();
            const bool lastDone = last && (PQresultStatus(last.get()) == PGRES_COMMAND_OK ||
                                           PQresultStatus(last.get()) == PGRES_TUPLES_OK);
            if (!synced && lastDone) last = std::move(failure);
        }
        PQexitPipelineMode(FConn);
        return 0;
    });
    return results;
}

void TPgConnection::SendBegin() {
    if (FTransaction != TTransactionState::BeginPending) return;
    Checked(RoundTrip([&] { return PQexec(FConn, "BEGIN"); }));
}

bool TPgConnection::InTransaction() const {
    return FTransaction != TTransactionState::Idle;
}

void TPgConnection::Begin() {
    // Inside a transaction BEGIN only draws the server's warning, as it always did.
    if (InTransaction())
        Query("BEGIN");
    else
        StepTo(TTransactionState::BeginPending);
}

void TPgConnection::Commit() {
    // A transaction that sent nothing has nothing to commit.
    if (FTransaction == TTransactionState::BeginPending) return StepTo(TTransactionState::Idle);
    TResult r = Checked(RoundTrip([&] { return PQexec(FConn, "COMMIT"); }), true);
    // A transaction that failed earlier ends in a rollback, which COMMIT reports quietly.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
        throw EEngineError("the server rolled the transaction back");
}

void TPgConnection::Rollback() {
    if (FTransaction == TTransactionState::BeginPending) StepTo(TTransactionState::Idle);
    if (InTransaction()) Query("ROLLBACK");
}
