// The server storage's connection to its server, through libpq: connecting (and refusing a
// former primary started again), the one send path that counts round trips (RoundTrip), a
// statement alone, prepared or in a pipeline, the server's answers and SQLSTATEs as the engine's
// exceptions, and the transaction's state with the steps between them (rules and table at the
// top of PgConnection.cpp). It knows no table: the storage above it says what to send.
#pragma once

#include "Storage.h"

#include <chrono>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

class TPgConnection {
public:
    // Every statement waits at most so long for a lock, and runs at most so long, unless the
    // line's options (options='-c lock_timeout=2s') say otherwise; either refusal is the table's
    // busy case. A statement's limit is longer than a lock's: reading a large table is one.
    static constexpr std::chrono::milliseconds DefaultLockTimeout{5000}, DefaultStatementTimeout{60000};

    // Line: the connection line; Place: what the messages call the table worked on.
    TPgConnection(String Line, String Place);
    ~TPgConnection();
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // Connects (in UTF-8, with the limits on waits); then, with several hosts in the line, refuses
    // a writable one that another has overtaken.
    void Connect();
    void RefuseAFormerPrimary();
    // Table names the table across the servers of its system.
    void RefuseAnOlderTimeline(const String& Table, int64_t Timeline, bool Writing);

    // libpq's connection, for what goes on it inside RoundTrip (a COPY, notices, the socket).
    pg_conn* Handle() const { return FConn; }
    // libpq has the connection, and no exchange on it was cut off before the server's last answer.
    bool Up() const;
    bool CutOff() const { return FCutOff; }

    struct TResultDeleter {
        void operator()(pg_result* R) const;
    };
    using TResult = std::unique_ptr<pg_result, TResultDeleter>;

    // The one way anything reaches the server on this connection: Send makes one exchange (a
    // statement, a pipeline, a COPY to its end), counted as Trips round trips (a COPY from here
    // waits for the server twice: its start, then its end); after it the transaction's state
    // follows what the server reported (FollowServer).
    template <class F> auto RoundTrip(F&& Send, int Trips = 1) {
        struct TExchange {
            TPgConnection& Link;
            TExchange(TPgConnection& L, int Trips) : Link(L) {
                if (Link.FExchanging++ != 0) Link.FBroken = "connection rule 3: an exchange inside another";
                Link.FRoundTrips += Trips;
            }
            ~TExchange() {
                --Link.FExchanging;
                Link.FollowServer();
            }
        } exchange(*this, Trips);
        return Send();
    }
    // The round trips so far (the connection's own start not counted).
    int64_t RoundTrips() const { return FRoundTrips; }

    // A statement of a pipeline: a query, the preparation of a named statement, or a run of one.
    struct TStep {
        enum TKind { Run, Prepare, RunPrepared } Kind;
        const char* Name; // of the prepared statement
        String Sql;
        std::vector<const char*> Params; // nullptr stands for NULL
        int ParamCount = 0;              // of a statement to prepare
        static TStep Query(String Sql, std::vector<const char*> Params = {}) {
            return {Run, nullptr, std::move(Sql), std::move(Params), 0};
        }
        static TStep Prepared(const char* Name, String Sql, int ParamCount) {
            return {Prepare, Name, std::move(Sql), {}, ParamCount};
        }
        static TStep RunOf(const char* Name, std::vector<const char*> Params) {
            return {RunPrepared, Name, String(), std::move(Params), 0};
        }
    };
    // Parameters: nullptr stands for NULL.
    TResult Query(const String& Sql, const std::vector<const char*>& Params = {});
    // A write outside a transaction commits by itself: a connection lost before the answer leaves
    // its outcome unknown.
    TResult Prepared(const char* Name, const std::vector<const char*>& Params, bool Write = false);
    // A transaction's first statement goes with its BEGIN in one pipeline: one round trip for both.
    TResult ExecPrepared(const char* Name, const std::vector<const char*>& Params, bool Committing);
    std::vector<TResult> Pipeline(const std::vector<TStep>& Steps);
    // An answer as the engine's exception where it is an error; Committing: the statement would
    // have committed, so that a connection lost before its answer leaves the outcome unknown.
    TResult Checked(pg_result* R, bool Committing = false);
    // The BEGIN of a transaction asked for, sent by itself where it cannot go with a statement.
    void SendBegin();

    // The transaction on the connection, as this side knows it.
    enum class TTransactionState {
        Idle,         // none: each statement commits by itself
        BeginPending, // Begin was asked; its BEGIN goes with the transaction's first statement
        Open,         // BEGIN was sent and the server is in the transaction
        Failed,       // a statement failed inside it: the server takes nothing more but a rollback
    };
    TTransactionState TransactionState() const { return FTransaction; }
    static const char* TransactionStateText(TTransactionState State);
    bool InTransaction() const;
    // A step of this side's own (Begin asked, a transaction that sent nothing ended); one the
    // table does not allow raises an error.
    void StepTo(TTransactionState To);
    void Begin();
    void Commit();
    void Rollback();
    // The connection's rules, between two operations; empty when they hold.
    String CheckInvariants() const;

private:
    // The state after an exchange, as the server reports it; a step the table does not allow is
    // kept as a broken rule (CheckInvariants reports it).
    void FollowServer() noexcept;

    const String FLine, FPlace;
    pg_conn* FConn = nullptr;
    TTransactionState FTransaction = TTransactionState::Idle;
    int64_t FRoundTrips = 0;
    // Exchanges under way (RoundTrip): one at most.
    int FExchanging = 0;
    // An exchange ended before the server's last answer: the connection takes no more.
    bool FCutOff = false;
    // The first rule the connection found broken while it worked; empty while none.
    String FBroken;
};
