#include "PgStorage.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

namespace {
// Names the storage adds to a table's own stay within PostgreSQL's 63 bytes.
constexpr size_t MaxTableName = 50;
// PostgreSQL's names hold at most 63 bytes.
constexpr size_t MaxColumnName = 63;
// Serialises the making of tables (and of _zarn_meta) among the engine's connections.
constexpr const char* CreationLock = "SELECT pg_advisory_xact_lock(hashtext('zarn: making a table'))";

const char* PgType(const TFieldDef& F) {
    return F.Type == TFieldType::Integer ? "bigint" : "text";
}

int64_t ToInt(const char* Text) {
    int64_t v = 0;
    std::from_chars(Text, Text + std::strlen(Text), v);
    return v;
}

String Named(const TSchema& S, const char* Suffix) {
    return QuoteIdent(S.TableName + Suffix);
}

// The notice channel of a table; its name holds only letters, digits and _.
String Channel(const TSchema& S) {
    return "zarn_" + S.TableName;
}

String Trimmed(String Message) {
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' '))
        Message.pop_back();
    return Message;
}
} // namespace

void TPgStorage::TResultDeleter::operator()(pg_result* R) const {
    PQclear(R);
}

TSchema ServerColumns(const TSchema& Schema) {
    static const char* const system[] = {"tableoid", "xmin", "cmin", "xmax", "cmax", "ctid"};
    TSchema s = Schema;
    for (auto& f : s.Fields)
        if (std::find(std::begin(system), std::end(system), f.Name) != std::end(system)) f.Name = "_" + f.Name;
    return s;
}

TPgStorage::TPgStorage(const TSchema& Schema, TStorageMode Mode) : TStorage(Schema), FColumns(ServerColumns(Schema)) {
    if (FSchema.TableName.size() > MaxTableName)
        throw EEngineError("Table name " + QuoteInput(FSchema.TableName) + " of schema \"" +
                           FSchema.FileName + "\" is too long for a server table (at most " +
                           IntToStr(static_cast<int64_t>(MaxTableName)) + " characters)");
    // PostgreSQL would cut a longer name to 63 bytes, and the table made would not fit the schema.
    for (const auto& f : FColumns.Fields)
        if (f.Name.size() > MaxColumnName)
            throw EEngineError("Field name " + QuoteInput(f.Name) + " of schema \"" + FSchema.FileName +
                               "\" is too long for a server table (at most " +
                               IntToStr(static_cast<int64_t>(MaxColumnName)) + " characters)");
    Connect();
    try {
        RefuseAFormerPrimary();
        FitOrMake(Mode);
        PrepareStatements();
    } catch (...) {
        PQfinish(FConn);
        FConn = nullptr;
        throw;
    }
}

namespace {
// The server's options for a connection of the line: limits on waiting for a lock and on a
// statement, as a file waits at most TLockWait::TooLong for its lock, then the line's own
// options, which may set either limit otherwise (the last setting of one wins).
String ConnectionOptions(const String& Line) {
    String own;
    if (PQconninfoOption* options = PQconninfoParse(Line.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (std::strcmp(o->keyword, "options") == 0 && o->val) own = o->val;
        PQconninfoFree(options);
    }
    return "-c lock_timeout=" + IntToStr(TPgStorage::DefaultLockTimeout.count()) +
           " -c statement_timeout=" + IntToStr(TPgStorage::DefaultStatementTimeout.count()) +
           (own.empty() ? String() : " " + own);
}
} // namespace

void TPgStorage::Connect() {
    // The connection line, the limits on waits, and UTF-8 asked for as the connection starts (no
    // statement of their own). Settings after the line replace the line's own.
    const String options = ConnectionOptions(FSchema.Server);
    const char* keywords[] = {"dbname", "options", "client_encoding", nullptr};
    const char* values[] = {FSchema.Server.c_str(), options.c_str(), "UTF8", nullptr};
    FConn = PQconnectdbParams(keywords, values, 1);
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
        String msg = FConn ? Trimmed(PQerrorMessage(FConn)) : String("out of memory");
        PQfinish(FConn);
        FConn = nullptr;
        throw EEngineError("Cannot connect to the server of " + Place() + ": " + msg);
    }
    // The server's notices ("already exists, skipping") are no concern of the program's user.
    PQsetNoticeProcessor(
        FConn, [](void*, const char*) {}, nullptr);
    const char* encoding = PQparameterStatus(FConn, "client_encoding");
    if (!encoding || std::strcmp(encoding, "UTF8") != 0) {
        PQfinish(FConn);
        FConn = nullptr;
        throw EEngineError("The server of " + Place() + " cannot speak UTF-8");
    }
}

namespace {
// A server's WAL timeline, which every promotion moves on, and whether it takes writes: a
// writable server of an earlier timeline than another is a former primary started again.
constexpr const char* TimelineSql =
    "SELECT NOT pg_is_in_recovery(), CASE WHEN pg_is_in_recovery() THEN 0 ELSE ('x' || "
    "substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint END";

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
void TPgStorage::RefuseAFormerPrimary() {
    String hosts, ports;
    if (PQconninfoOption* options = PQconninfoParse(FSchema.Server.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (std::strcmp(o->keyword, "host") == 0 && o->val) hosts = o->val;
            if (std::strcmp(o->keyword, "port") == 0 && o->val) ports = o->val;
        }
        PQconninfoFree(options);
    }
    const std::vector<String> host = Split(hosts), port = Split(ports);
    if (host.size() < 2) return;
    auto timeline = [](pg_conn* C) -> int64_t {
        pg_result* r = PQexec(C, TimelineSql);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        const int64_t line = ok && PQgetvalue(r, 0, 0)[0] == 't' ? ToInt(PQgetvalue(r, 0, 1)) : -1;
        PQclear(r);
        return line;
    };
    ++FRoundTrips;
    const int64_t own = timeline(FConn);
    const char* connected = PQhost(FConn);
    for (size_t i = 0; i < host.size(); ++i) {
        if (connected && host[i] == connected && (port.size() < 2 || port[i] == PQport(FConn))) continue;
        const String p = port.size() == host.size() ? port[i] : port.empty() ? String() : port[0];
        const char* keywords[] = {"dbname", "host", "port", "target_session_attrs", "client_encoding", nullptr};
        const char* values[] = {FSchema.Server.c_str(), host[i].c_str(), p.empty() ? nullptr : p.c_str(), "any",
                                "UTF8", nullptr};
        std::unique_ptr<pg_conn, decltype(&PQfinish)> other(PQconnectdbParams(keywords, values, 1), PQfinish);
        if (PQstatus(other.get()) != CONNECTION_OK) continue; // a host that is down takes no posts
        const int64_t theirs = timeline(other.get());
        if (own >= 0 && theirs > own)
            throw EEngineError("Cannot connect to the server of " + Place() + ": the server " +
                               QuoteInput(connected ? connected : "") + " is a former primary (timeline " +
                               IntToStr(own) + "); " + QuoteInput(host[i]) + " was promoted after it (timeline " +
                               IntToStr(theirs) + "). Stop the former primary and make it a standby of the new one");
    }
}

void TPgStorage::FitOrMake(TStorageMode Mode) {
    String why;
    bool present = Fit(why);
    if (!present && Mode == TStorageMode::Use) {
        MakeTable();
        present = Fit(why);
    }
    if (!present) why = "it holds no table yet (the first opening makes it)";
    if (!why.empty()) throw EEngineError(Place() + " does not match schema \"" + FSchema.FileName + "\": " + why);
    FWritable = Mode == TStorageMode::Use;
}

void TPgStorage::PrepareStatements() {
    const TStatementText& text = FText;
    const String& t = text.Table();
    const String& key = text.Key();
    int n = static_cast<int>(FSchema.Fields.size());
    // Every statement is prepared, and the notices asked for, in one round trip.
    std::vector<TStep> steps{
        TStep::Prepared("load", text.Load(), 1),
        TStep::Prepared("stamp", text.Stamp(), 1),
        TStep::Prepared("run_from", text.RunFrom(IntToStr(TReadAhead::Rows + 1)), 1),
        TStep::Prepared("run_after", text.RunBeyond(false, IntToStr(TReadAhead::Rows)), 1),
        TStep::Prepared("run_before", text.RunBeyond(true, IntToStr(TReadAhead::Rows)), 1),
        // The records before a key and those from it on, in key order, for the page around it.
        TStep::Prepared("around_key", text.Around(TRowWindow::EachWay), 1),
        TStep::Prepared("around_row", text.AroundRow(TRowWindow::EachWay), 1),
        TStep::Prepared("load_rows",
                        "SELECT _rowid, " + text.Fields() + "_version FROM " + t + " WHERE _rowid = ANY($1::bigint[])",
                        1),
        TStep::Prepared(
            "keys_of", "SELECT _rowid, _version, " + key + " FROM " + t + " WHERE _rowid = ANY($1::bigint[])",
            1),
        // Column 0 tells the records at or above the key (0) from the last one asked for (1).
        TStep::Prepared("load_from_key",
                        "(SELECT 0, _rowid, " + text.Fields() + "_version FROM " + t +
                            " WHERE _rowid = ANY($1::bigint[]) AND " + key + " >= $2 ORDER BY " + key +
                            " LIMIT $3) UNION ALL (SELECT 1, _rowid, " + text.Fields() + "_version FROM " +
                            t + " WHERE _rowid = $4)",
                        4),
        TStep::Query("LISTEN " + QuoteIdent(Channel(FSchema))),
    };
    auto prepareAll = [&] {
        for (auto& answer : Pipeline(steps))
            Checked(answer.release());
    };
    if (!FWritable) return prepareAll();
    // Values take the parameters 1..n, then the row to compare with. On a table whose stamp
    // trigger hands out row ids and versions the insert names only the fields (a desktop's role
    // may write no other column).
    String fields = text.Fields(), marks = text.Marks(1);
    if (FStamped) {
        fields.resize(fields.size() - 2);
        marks.resize(marks.size() - 2);
    } else {
        fields += "_rowid, _version";
        marks += "nextval('" + Named(FSchema, "__ids") + "'), nextval('" + Named(FSchema, "__versions") + "')";
    }
    steps.push_back(TStep::Prepared(
        "insert", "INSERT INTO " + t + " (" + fields + ") VALUES (" + marks + ")" + Returning(n + 1), n + 1));
    steps.push_back(TStep::Prepared("delete", text.Delete(), 3));
    prepareAll();
}

// A write answers with its row id, whether its key comes after the key of the row given as
// parameter Last (one lookup by row id, whatever the plan) and its version, with the values as
// stored where they may differ from those sent (see StoresAsSent), and with the row id and
// version of the record before it in key order (one step back in the key's index), by which
// the program places it in its view without a search.
String TPgStorage::Returning(int Last) const {
    const String& t = FText.Table();
    const String& key = FText.Key();
    String last = " FROM " + t + " p WHERE p._rowid = " + FText.Param(Last) + "), ";
    String before = " FROM " + t + " p WHERE p." + key + " < " + t + "." + key + " AND p._rowid <> " + t +
                    "._rowid ORDER BY p." + key + " DESC LIMIT 1)";
    return " RETURNING _rowid, (SELECT p." + key + " < " + t + "." + key + last + "(SELECT p._version" + last +
           (FStoredAsSent ? String() : FText.Fields()) + "_version, (SELECT p._rowid" + before +
           ", (SELECT p._version" + before;
}

// The update of the fields Changed (their values the parameters 1..k, the stamp k+1..k+3, the
// row to compare with k+4): its name, prepared by Prepare (set when it is not prepared yet).
// Writing only what changed lets a role without the right to change a field edit the others.
const char* TPgStorage::UpdateOf(const std::vector<size_t>& Changed, std::optional<TStep>& Prepare) {
    auto [it, made] = FUpdates.try_emplace(Changed, "update_" + IntToStr(static_cast<int64_t>(FUpdates.size())));
    if (!made) return it->second.c_str();
    String sets;
    int param = 1;
    for (size_t i : Changed)
        sets += QuoteIdent(FColumns.Fields[i].Name) + " = " + FText.Param(param++) + ", ";
    if (FStamped)
        sets.resize(sets.size() - 2);
    else
        sets += "_version = nextval('" + Named(FSchema, "__versions") + "')";
    const int k = static_cast<int>(Changed.size());
    Prepare = TStep::Prepared(it->second.c_str(),
                              "UPDATE " + FText.Table() + " SET " + sets + FText.StampCondition(k + 1) + Returning(k + 4),
                              k + 4);
    return it->second.c_str();
}

TPgStorage::~TPgStorage() {
    PQfinish(FConn);
}

String TPgStorage::Place() const {
    return "server table \"" + FSchema.TableName + "\" (" + FSchema.Server + ")";
}

// ---------------------------------------------------------------------------------------------
// Statements

TPgStorage::TResult TPgStorage::Checked(pg_result* R, bool Committing) {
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
        throw EConnectionLost("The connection to the server of " + Place() + " is lost (" + msg + ")");
    }
    if (std::strcmp(state, "23505") == 0) throw EUniqueViolation(msg);
    // A lock not granted in time (55P03) and a statement cut off at its limit (57014) are the
    // file's busy case.
    if (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0 || std::strcmp(state, "55P03") == 0 ||
        std::strcmp(state, "57014") == 0)
        throw EEngineError("The table is busy: another program holds it too long (" + msg + ")");
    throw EEngineError("Server error: " + msg);
}

TPgStorage::TResult TPgStorage::Query(const String& Sql, const std::vector<const char*>& Params) {
    EndWalk();
    SendBegin();
    ++FRoundTrips;
    if (Params.empty()) return Checked(PQexec(FConn, Sql.c_str()));
    return Checked(PQexecParams(FConn, Sql.c_str(), static_cast<int>(Params.size()), nullptr, Params.data(),
                                nullptr, nullptr, 0));
}

// A write outside a transaction commits by itself: a connection lost before the answer leaves
// its outcome unknown.
TPgStorage::TResult TPgStorage::Prepared(const char* Name, const std::vector<const char*>& Params,
                                         bool Write) {
    // A statement never sent on a connection already lost has a known outcome.
    bool commits = Write && !InTransaction() && PQstatus(FConn) == CONNECTION_OK;
    EndWalk();
    return ExecPrepared(Name, Params, commits);
}

// A transaction's first statement goes with its BEGIN in one pipeline: one round trip for both.
TPgStorage::TResult TPgStorage::ExecPrepared(const char* Name, const std::vector<const char*>& Params,
                                             bool Committing) {
    if (!FBeginPending) {
        ++FRoundTrips;
        return Checked(
            PQexecPrepared(FConn, Name, static_cast<int>(Params.size()), Params.data(), nullptr, nullptr, 0),
            Committing);
    }
    FBeginPending = false;
    auto results = Pipeline({TStep::Query("BEGIN"), TStep::RunOf(Name, Params)});
    Checked(results[0].release());
    return Checked(results[1].release(), Committing);
}

// Several statements sent together and answered in order, in one round trip (one after another
// where the connection cannot pipeline). A failed statement leaves those after it unanswered: the
// caller checks each answer in turn.
std::vector<TPgStorage::TResult> TPgStorage::Pipeline(const std::vector<TStep>& Steps) {
    std::vector<TResult> results(Steps.size());
    if (PQenterPipelineMode(FConn) != 1) {
        for (size_t i = 0; i < Steps.size(); ++i) {
            ++FRoundTrips;
            const TStep& s = Steps[i];
            const int n = static_cast<int>(s.Params.size());
            results[i].reset(s.Kind == TStep::Prepare ? PQprepare(FConn, s.Name, s.Sql.c_str(), s.ParamCount, nullptr)
                             : s.Kind == TStep::RunPrepared
                                 ? PQexecPrepared(FConn, s.Name, n, s.Params.data(), nullptr, nullptr, 0)
                                 : PQexecParams(FConn, s.Sql.c_str(), n, nullptr, s.Params.data(), nullptr, nullptr, 0));
            ExecStatusType status = results[i] ? PQresultStatus(results[i].get()) : PGRES_FATAL_ERROR;
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) break;
        }
        return results;
    }
    ++FRoundTrips;
    bool sent = true;
    for (const TStep& s : Steps) {
        const int n = static_cast<int>(s.Params.size());
        sent = sent && (s.Kind == TStep::Prepare ? PQsendPrepare(FConn, s.Name, s.Sql.c_str(), s.ParamCount, nullptr)
                        : s.Kind == TStep::RunPrepared
                            ? PQsendQueryPrepared(FConn, s.Name, n, s.Params.data(), nullptr, nullptr, 0)
                            : PQsendQueryParams(FConn, s.Sql.c_str(), n, nullptr, s.Params.data(), nullptr, nullptr,
                                                0)) == 1;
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
    return results;
}

void TPgStorage::SendBegin() {
    if (!FBeginPending) return;
    FBeginPending = false;
    ++FRoundTrips;
    Checked(PQexec(FConn, "BEGIN"));
}

void TPgStorage::Execute(const String& Sql) {
    Query(Sql);
}

std::vector<std::vector<String>> TPgStorage::Rows(const String& Sql, const std::vector<const char*>& Params) {
    TResult r = Query(Sql, Params);
    std::vector<std::vector<String>> rows(static_cast<size_t>(PQntuples(r.get())));
    for (int i = 0; i < PQntuples(r.get()); ++i)
        for (int c = 0; c < PQnfields(r.get()); ++c)
            rows[static_cast<size_t>(i)].emplace_back(PQgetvalue(r.get(), i, c));
    return rows;
}

bool TPgStorage::InTransaction() const {
    if (FBeginPending) return true;
    PGTransactionStatusType s = PQtransactionStatus(FConn);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

// ---------------------------------------------------------------------------------------------
// The table

// Whether the table is there; Why says how it differs from the schema (empty when it fits).
// Only reads, all in one round trip; it also finds whether rows are stored as sent.
bool TPgStorage::Fit(String& Why) {
    Why.clear();
    const String t = QuoteIdent(FSchema.TableName), ids = Named(FSchema, "__ids"),
                 versions = Named(FSchema, "__versions"), trigger = FSchema.TableName + "__notify",
                 stamp = FSchema.TableName + "__stamp";
    const char* table = t.c_str();
    // The record of the schema is asked for last: where there is no _zarn_meta, asking fails.
    auto answers = Pipeline({
        TStep::Query("SELECT to_regclass($1) IS NOT NULL, to_regclass('_zarn_meta') IS NOT NULL", {table}),
        TStep::Query(
         "SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = to_regclass($1) AND "
         "attnum > 0 AND NOT attisdropped ORDER BY attnum",
         {table}),
        TStep::Query(
         "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
         "i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique AND i.indnkeyatts = 1 AND a.attname = $2",
         {table, FColumns.Key().Name.c_str()}),
        TStep::Query(
         "SELECT (SELECT count(*) FROM pg_class WHERE oid IN (to_regclass($1), to_regclass($2)) AND relkind = "
         "'S') = 2, EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($3) AND tgname = $4), "
         "EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($3) AND tgname = $5)",
         {ids.c_str(), versions.c_str(), table, trigger.c_str(), stamp.c_str()}),
        // A trigger of the table's own that may change a row before it is stored (see StoresAsSent);
        // the engine's stamp trigger sets only the row id and the version.
        TStep::Query(
         "SELECT NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($1) AND NOT tgisinternal AND "
         "(tgtype & 3) = 3 AND (tgtype & 20) <> 0 AND tgname <> $2)",
         {table, stamp.c_str()}),
        // The engine's triggers as they are, whose they are, and where the row ids stand: what
        // another program may have changed (a missing table answers nothing here).
        TStep::Query("SELECT t.tgname, t.tgenabled, t.tgtype, p.prosrc, p.prosecdef, coalesce(array_to_string("
                     "p.proconfig, ';'), '') FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.tgrelid = "
                     "to_regclass($1) AND t.tgname IN ($2, $3)",
                     {table, trigger.c_str(), stamp.c_str()}),
        TStep::Query(
         "SELECT (SELECT count(DISTINCT relowner) FROM pg_class WHERE oid IN (to_regclass($1), to_regclass($2), "
         "to_regclass($3), to_regclass('_zarn_meta'))) <= 1, (SELECT quote_ident(n.nspname) FROM pg_class c JOIN "
         "pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass($1)), CASE WHEN to_regclass($1) IS "
         "NOT NULL AND to_regclass($2) IS NOT NULL AND has_sequence_privilege($2, 'SELECT') AND "
         "has_column_privilege($1, '_rowid', 'SELECT') THEN coalesce(pg_sequence_last_value(to_regclass($2)), 0) "
         ">= coalesce((xpath('/row/m/text()', query_to_xml('SELECT max(_rowid) AS m FROM ' || $1, false, true, "
         "'')))[1]::text::bigint, 0) ELSE true END",
         {table, ids.c_str(), versions.c_str()}),
        TStep::Query("SELECT schema FROM _zarn_meta WHERE table_name = $1", {FSchema.TableName.c_str()}),
    });
    TResult there = Checked(answers[0].release()), cols = Checked(answers[1].release()),
            key = Checked(answers[2].release()), parts = Checked(answers[3].release()),
            noTrigger = Checked(answers[4].release()), triggers = Checked(answers[5].release()),
            held = Checked(answers[6].release());
    FStoredAsSent = StoresAsSent(String(PQgetvalue(noTrigger.get(), 0, 0)) == "t");
    FStamped = String(PQgetvalue(parts.get(), 0, 2)) == "t";
    if (String(PQgetvalue(there.get(), 0, 0)) != "t") return false;
    std::optional<String> made;
    if (String(PQgetvalue(there.get(), 0, 1)) == "t") {
        TResult m = Checked(answers[7].release());
        if (PQntuples(m.get()) == 1) made = String(PQgetvalue(m.get(), 0, 0));
    }
    if (!made) {
        Why = "it is not a table of this engine (the server holds no record of the schema it was made for)";
        return true;
    }
    Why = DescriptionMismatch(*made, SchemaDescription(FSchema));
    if (!Why.empty()) return true;

    TColumns have, want{{"_rowid", "bigint"}};
    for (int i = 0; i < PQntuples(cols.get()); ++i)
        have.emplace_back(PQgetvalue(cols.get(), i, 0), PQgetvalue(cols.get(), i, 1));
    for (const auto& f : FColumns.Fields)
        want.emplace_back(f.Name, PgType(f));
    want.emplace_back("_version", "bigint");
    Why = ColumnMismatch(have, want);
    if (!Why.empty()) return true;

    if (String(PQgetvalue(key.get(), 0, 0)) == "0") {
        Why = "its key \"" + FSchema.Key().Name + "\" is not kept unique";
        return true;
    }
    if (String(PQgetvalue(parts.get(), 0, 0)) != "t")
        Why = "the sequences that hand out its row ids and versions are missing (or their names are taken by "
              "relations that are no sequences)";
    else if (String(PQgetvalue(parts.get(), 0, 1)) != "t")
        Why = "the trigger that announces its changes is missing";
    if (!Why.empty()) return true;

    // The triggers must be the engine's, enabled, as it made them: a desktop would otherwise not
    // hear of others' changes, or hand out row ids and versions twice.
    const String ns = PQgetvalue(held.get(), 0, 1);
    for (int i = 0; i < PQntuples(triggers.get()); ++i) {
        auto col = [&](int C) { return String(PQgetvalue(triggers.get(), i, C)); };
        const bool notify = col(0) == trigger;
        const bool sound = col(1) == "O" && col(2) == (notify ? "29" : "23") &&
                           col(3) == (notify ? NotifySource() : StampSource(ns)) &&
                           (notify || (col(4) == "t" && col(5) == "search_path=pg_catalog, pg_temp"));
        if (!sound)
            Why = notify ? "the trigger that announces its changes is disabled or not the engine's (the desktops "
                           "would not hear of each other's changes)"
                         : "the trigger that hands out its row ids and versions is disabled or not the engine's";
    }
    if (!Why.empty()) return true;
    if (String(PQgetvalue(held.get(), 0, 0)) != "t")
        Why = "its table, sequences and _zarn_meta belong to different roles (was the table made again by "
              "another?)";
    else if (String(PQgetvalue(held.get(), 0, 2)) != "t")
        Why = "its row id sequence is behind the largest row id: ids would be handed out twice";
    return true;
}

String TPgStorage::NotifySource() const {
    return "BEGIN PERFORM pg_notify('" + Channel(FSchema) + "', ''); RETURN NULL; END";
}

String TPgStorage::StampSource(const String& Namespace) const {
    return "BEGIN IF TG_OP = 'INSERT' THEN NEW._rowid := nextval('" + Namespace + "." + Named(FSchema, "__ids") +
           "'::regclass); ELSE NEW._rowid := OLD._rowid; END IF; NEW._version := nextval('" + Namespace + "." +
           Named(FSchema, "__versions") + "'::regclass); RETURN NEW; END";
}

// What keeps a desktop's role to the engine's own writes, whatever it sends (see PgStorage.h):
// the stamp trigger, which alone hands out row ids and versions, and a check of each field's
// values as the engine checks them. Missing parts only; the table's owner runs them.
std::vector<String> TPgStorage::MissingGuards() {
    std::vector<String> missing;
    GuardStatements(&missing);
    return missing;
}

std::vector<String> TPgStorage::GuardStatements(std::vector<String>* Missing) {
    const TSchema& s = FSchema;
    const String t = QuoteIdent(s.TableName);
    auto found = Query(
        "SELECT quote_ident(n.nspname), EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = c.oid AND tgname = $2), "
        "ARRAY(SELECT conname FROM pg_constraint WHERE conrelid = c.oid), EXISTS (SELECT 1 FROM pg_trigger WHERE "
        "tgrelid = c.oid AND tgname = $3) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid "
        "= to_regclass($1)",
        {t.c_str(), (s.TableName + "__stamp").c_str(), (s.TableName + "__truncate").c_str()});
    const String ns = PQgetvalue(found.get(), 0, 0), constraints = PQgetvalue(found.get(), 0, 2);
    std::vector<String> r;
    if (String(PQgetvalue(found.get(), 0, 1)) != "t") {
        if (Missing) Missing->push_back("the trigger that hands out its row ids and versions is missing");
        // SECURITY DEFINER: the sequences are the owner's; a fixed search_path, so that no
        // object of the caller's can stand in for one the function names.
        const String function = ns + "." + Named(s, "__stamp");
        r.push_back("CREATE OR REPLACE FUNCTION " + function +
                    "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS "
                    "$$" + StampSource(ns) + "$$");
        r.push_back("REVOKE ALL ON FUNCTION " + function + "() FROM PUBLIC");
        r.push_back("CREATE TRIGGER " + Named(s, "__stamp") + " BEFORE INSERT OR UPDATE ON " + t +
                    " FOR EACH ROW EXECUTE FUNCTION " + function + "()");
    }
    // A truncation announces itself as well: no row trigger fires for it.
    if (String(PQgetvalue(found.get(), 0, 3)) != "t") {
        if (Missing) Missing->push_back("the trigger that announces its truncation is missing");
        r.push_back("CREATE TRIGGER " + Named(s, "__truncate") + " AFTER TRUNCATE ON " + t +
                    " FOR EACH STATEMENT EXECUTE FUNCTION " + Named(s, "__notify") + "()");
    }
    for (size_t i = 0; i < s.Fields.size(); ++i) {
        const TFieldDef& f = s.Fields[i];
        const String c = QuoteIdent(FColumns.Fields[i].Name), name = "zarn_fits_" + IntToStr(static_cast<int64_t>(i));
        String check;
        if (f.Type == TFieldType::Text)
            check = "char_length(" + c + ") <= " + IntToStr(f.Size);
        else if (f.Type == TFieldType::Number)
            check = c + " ~ '^[+-]?([0-9]+|[0-9]*\\.[0-9]+)$'";
        else if (f.Type == TFieldType::Date)
            check = c + " IS NULL OR (" + c +
                    " ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}( ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])?$' AND left(" + c +
                    ", 10)::date IS NOT NULL)";
        if (!check.empty() && constraints.find(name + ",") == String::npos && constraints.find(name + "}") == String::npos)
        {
            r.push_back("ALTER TABLE " + t + " ADD CONSTRAINT " + name + " CHECK (" + check + ")");
            if (Missing) Missing->push_back("the check of field \"" + f.Name + "\" is missing");
        }
    }
    return r;
}

// The table, its sequences, its trigger and its record in _zarn_meta, in one transaction: a
// server has all of them or none. Another program may have made the table meanwhile; then
// it is only looked at.
void TPgStorage::MakeTable() {
    const TSchema& s = FSchema;
    String t = QuoteIdent(s.TableName);
    Query("BEGIN");
    try {
        Query(CreationLock);
        Query("CREATE TABLE IF NOT EXISTS _zarn_meta (table_name text PRIMARY KEY, schema text NOT NULL)");
        auto there = Query("SELECT to_regclass($1) IS NOT NULL", {t.c_str()});
        if (String(PQgetvalue(there.get(), 0, 0)) != "t") {
            // Sequences left by a dropped table go on from where they were: nothing is handed out twice.
            // A name taken by another kind of relation (a table "kol__ids" beside "kol") would
            // leave the table without them.
            for (const char* suffix : {"__ids", "__versions"}) {
                const String name = Named(s, suffix);
                auto kind = Query("SELECT relkind FROM pg_class WHERE oid = to_regclass($1)", {name.c_str()});
                if (PQntuples(kind.get()) == 1 && String(PQgetvalue(kind.get(), 0, 0)) != "S")
                    throw EEngineError("the name " + name + " that its " +
                                       (String(suffix) == "__ids" ? "row id" : "version") +
                                       " sequence needs is taken by another table, view or index");
                Query("CREATE SEQUENCE IF NOT EXISTS " + name);
            }
            String sql = "CREATE TABLE " + t + " (_rowid bigint PRIMARY KEY, ";
            for (const auto& f : FColumns.Fields) {
                sql += QuoteIdent(f.Name) + " " + PgType(f);
                // Text keys in byte order, as the SQLite file keeps them.
                if (f.Key) sql += String(f.Type == TFieldType::Integer ? "" : " COLLATE \"C\"") + " NOT NULL";
                sql += ", ";
            }
            // The key's index carries the row ids too: the view's row ids in key order, and a
            // filter on the key, are read from the index alone.
            Query(sql + "_version bigint NOT NULL, UNIQUE (" + QuoteIdent(FColumns.Key().Name) + ") INCLUDE (_rowid))");
            // One notice per committed transaction that changed rows (the server merges equal
            // notices of one transaction).
            Query("CREATE OR REPLACE FUNCTION " + Named(s, "__notify") +
                  "() RETURNS trigger LANGUAGE plpgsql AS $$" + NotifySource() + "$$");
            Query("CREATE TRIGGER " + Named(s, "__notify") + " AFTER INSERT OR UPDATE OR DELETE ON " + t +
                  " FOR EACH ROW EXECUTE FUNCTION " + Named(s, "__notify") + "()");
            for (const auto& sql : GuardStatements())
                Query(sql);
            String description = SchemaDescription(s);
            Query("DELETE FROM _zarn_meta WHERE table_name = $1", {s.TableName.c_str()});
            Query("INSERT INTO _zarn_meta (table_name, schema) VALUES ($1, $2)",
                  {s.TableName.c_str(), description.c_str()});
            // Whole or not at all: what was made must fit the schema before it is committed.
            String why;
            Fit(why);
            if (!why.empty()) throw EEngineError("the table made does not fit the schema: " + why);
        }
        Query("COMMIT");
    } catch (const EEngineError& e) {
        Rollback();
        throw EEngineError("Cannot make " + Place() + ": " + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

// The row ids come as one COPY stream too, never all in memory at once but the ids themselves.
void TPgStorage::ReadRowIds(std::vector<int64_t>& Out) {
    std::vector<int64_t> ids;
    Scan({}, [&](int64_t RowId, const std::vector<std::string_view>&) { ids.push_back(RowId); });
    Out.swap(ids);
}

std::string_view CopyFieldText(std::string_view Field, String& Room) {
    if (Field == "\\N") return {};
    if (Field.find('\\') == std::string_view::npos) return Field;
    Room.clear();
    for (size_t k = 0; k < Field.size(); ++k) {
        char c = Field[k];
        if (c == '\\' && k + 1 < Field.size()) {
            switch (c = Field[++k]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            default:
                break;
            }
        }
        Room.push_back(c);
    }
    return Room;
}

// One COPY of the fields asked for: a single stream of text rows, read without a cursor's
// round trips, each row parsed in place.
void TPgStorage::Scan(const std::vector<int>& Fields,
                      const std::function<void(int64_t, const std::vector<std::string_view>&)>& Each) {
    String sql = "COPY (" + FText.Scan(Fields) + ") TO STDOUT";
    EndWalk();
    SendBegin();
    ++FRoundTrips;
    TResult started;
    if (FMarkWithScan) {
        // The mark first, in the same query; a mark refused leaves the COPY unsent (no rows).
        const String first = FFirstWithScan ? "; " + FText.First(TReadAhead::Rows + 1) : String();
        if (PQsendQuery(FConn, (MarkSql() + "; " + sql + first).c_str()) != 1) Checked(nullptr);
        TResult mark(PQgetResult(FConn));
        if (mark && PQresultStatus(mark.get()) == PGRES_TUPLES_OK) {
            FScanMark = ToInt(PQgetvalue(mark.get(), 0, 0));
            started.reset(PQgetResult(FConn));
        } else {
            while (pg_result* more = PQgetResult(FConn))
                PQclear(more);
            const char* state = mark ? PQresultErrorField(mark.get(), PG_DIAG_SQLSTATE) : nullptr;
            if (state && std::strcmp(state, "42501") == 0) return;
            Checked(mark.release());
        }
    } else {
        started.reset(PQexec(FConn, sql.c_str()));
    }
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_OUT) {
        // What a query of two statements has left (nothing after PQexec).
        while (pg_result* more = PQgetResult(FConn))
            PQclear(more);
        Checked(started.release());
    }
    started.reset();

    std::vector<std::string_view> values(Fields.size());
    std::vector<String> unescaped(Fields.size());
    std::exception_ptr failure;
    char* line = nullptr;
    int length;
    // The rows are read to the end even after Each failed: the connection must leave COPY.
    while ((length = PQgetCopyData(FConn, &line, 0)) > 0) {
        std::unique_ptr<char, void (*)(void*)> hold(line, PQfreemem);
        if (failure) continue;
        try {
            const char* p = line;
            const char* stop = line + length - (line[length - 1] == '\n' ? 1 : 0);
            auto next = [&] {
                const char* tab =
                    static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(stop - p)));
                const char* e = tab ? tab : stop;
                std::string_view field(p, static_cast<size_t>(e - p));
                p = tab ? tab + 1 : stop;
                return field;
            };
            std::string_view id = next();
            int64_t rowId = 0;
            std::from_chars(id.data(), id.data() + id.size(), rowId);
            for (size_t i = 0; i < Fields.size(); ++i)
                values[i] = CopyFieldText(next(), unescaped[i]);
            Each(rowId, values);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    TResult finished(PQgetResult(FConn));
    TResult first(FMarkWithScan && FFirstWithScan ? PQgetResult(FConn) : nullptr);
    while (pg_result* more = PQgetResult(FConn))
        PQclear(more);
    if (failure) std::rethrow_exception(failure);
    Checked(finished.release());
    if (first && PQresultStatus(first.get()) == PGRES_TUPLES_OK) {
        FillWindow(first.get());
    }
}

// The notices that came before are covered by the view; those that come with its answer stay
// pending (their commits may have come after the COPY's snapshot).
int64_t TPgStorage::MarkAndReadView(const TFilterProgram* Filter, std::vector<int64_t>& Out, bool First) {
    if (FBeginPending || PQstatus(FConn) != CONNECTION_OK) return TStorage::MarkAndReadView(Filter, Out);
    TakeNotices();
    FPending = 0;
    FMarkWithScan = true;
    // The first records in key order are the view's first ones unless a filter leaves rows out.
    FFirstWithScan = First && !Filter;
    FScanMark.reset();
    struct TReset {
        bool &Flag, &First;
        ~TReset() { Flag = First = false; }
    } reset{FMarkWithScan, FFirstWithScan};
    if (Filter)
        ScanKept(*Filter, Out);
    else
        ReadRowIds(Out);
    FMarkWithScan = FFirstWithScan = false;
    // A user who may not read the version sequence: MarkRead answers for such a user.
    if (!FScanMark) return TStorage::MarkAndReadView(Filter, Out);
    return *FScanMark;
}

String TPgStorage::MarkSql() const {
    return "SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM " +
           Named(FSchema, "__versions");
}

void TPgStorage::ReadRecord(pg_result* R, int Row, int FirstCol, TStoredRecord& Out) const {
    size_t n = FSchema.Fields.size();
    Out.Values.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int col = FirstCol + static_cast<int>(i);
        Out.Values[i].assign(PQgetvalue(R, Row, col), static_cast<size_t>(PQgetlength(R, Row, col)));
    }
    Out.Version = ToInt(PQgetvalue(R, Row, FirstCol + static_cast<int>(n)));
    Remember(Out);
}

// The records read lately, by row id: an update compares with them to write only what changed.
// A few thousand are kept; the cursor's record is among the last read.
void TPgStorage::Remember(const TStoredRecord& Record) const {
    if (FSeen.size() >= 4096) FSeen.clear();
    FSeen[Record.RowId] = Record;
}

// The record of Stamp as it was read: from those read lately, else from the server; false
// when the row no longer holds it.
bool TPgStorage::RecordAsRead(const TRowStamp& Stamp, TStoredRecord& Out) {
    auto it = FSeen.find(Stamp.RowId);
    if (it != FSeen.end() && it->second.Version == Stamp.Version) {
        Out = it->second;
        return true;
    }
    return Load(Stamp.RowId, Out) && Out.Version == Stamp.Version &&
           Out.Values[static_cast<size_t>(FSchema.KeyIndex)] == Stamp.Key;
}

bool TPgStorage::Load(int64_t RowId, TStoredRecord& Out) {
    String id = IntToStr(RowId);
    TResult r = Prepared("load", {id.c_str()});
    if (PQntuples(r.get()) == 0) {
        Missing(RowId, Out);
        return false;
    }
    Out.RowId = RowId;
    ReadRecord(r.get(), 0, 0, Out);
    return true;
}

namespace {
// Row ids as one array parameter.
String IdArray(const std::vector<int64_t>& RowIds) {
    String ids = "{";
    for (int64_t id : RowIds) {
        if (ids.size() > 1) ids += ',';
        ids += IntToStr(id);
    }
    return ids + "}";
}
} // namespace

// The rows of an answer (row id, fields and version), each into a record that Into adds.
template <class TInto> void TPgStorage::AddRecords(pg_result* R, TInto& Into) const {
    for (int row = 0, rows = PQntuples(R); row < rows; ++row) {
        TStoredRecord& record = Into.Add();
        record.RowId = ToInt(PQgetvalue(R, row, 0));
        ReadRecord(R, row, 1, record);
    }
}

// An answer of row id, fields and version becomes the window the loads take from.
void TPgStorage::FillWindow(pg_result* R) {
    Window().Begin();
    AddRecords(R, Window());
    Window().Done();
}

void TPgStorage::ReadRun(const char* Statement, const char* Param, TReadAhead& Into) {
    AddRecords(ExecPrepared(Statement, {Param}, false).get(), Into);
}

bool TPgStorage::ReadRunFrom(int64_t RowId, TReadAhead& Into) {
    ReadRun("run_from", IntToStr(RowId).c_str(), Into);
    return true;
}

bool TPgStorage::ReadRunBeyond(const String& Key, bool Backward, TReadAhead& Into) {
    ReadRun(Backward ? "run_before" : "run_after", Key.c_str(), Into);
    return true;
}

bool TPgStorage::ReadRecords(const std::vector<int64_t>& RowIds, TRowWindow& Into) {
    const String ids = IdArray(RowIds);
    AddRecords(ExecPrepared("load_rows", {ids.c_str()}, false).get(), Into);
    return true;
}

bool TPgStorage::ReadAroundRow(int64_t RowId, TRowWindow& Into) {
    AddRecords(ExecPrepared("around_row", {IntToStr(RowId).c_str()}, false).get(), Into);
    return true;
}

TRowState TPgStorage::StateOf(const TRowStamp& Stamp) {
    String id = IntToStr(Stamp.RowId);
    TResult r = Prepared("stamp", {id.c_str()});
    if (PQntuples(r.get()) != 1) return TRowState::Gone;
    return ToInt(PQgetvalue(r.get(), 0, 0)) == Stamp.Version && PQgetvalue(r.get(), 0, 1) == Stamp.Key
               ? TRowState::AsRead
               : TRowState::Changed;
}

std::optional<TRowKey> TPgStorage::KeyOf(int64_t RowId) {
    String id = IntToStr(RowId);
    TResult r = Prepared("stamp", {id.c_str()});
    if (PQntuples(r.get()) != 1) return std::nullopt;
    return TRowKey{KeyFromValue(PQgetvalue(r.get(), 0, 1)), ToInt(PQgetvalue(r.get(), 0, 0))};
}

// The answer comes in no particular order: its rows find their places by row id.
void TPgStorage::ReadKeys(pg_result* R, const std::vector<int64_t>& RowIds,
                          std::vector<std::optional<TRowKey>>& Keys) const {
    std::vector<std::pair<int64_t, size_t>> places;
    places.reserve(RowIds.size());
    for (size_t i = 0; i < RowIds.size(); ++i)
        places.emplace_back(RowIds[i], i);
    std::sort(places.begin(), places.end());
    Keys.assign(RowIds.size(), std::nullopt);
    for (int row = 0, rows = PQntuples(R); row < rows; ++row) {
        auto [from, to] = std::equal_range(places.begin(), places.end(),
                                           std::pair<int64_t, size_t>(ToInt(PQgetvalue(R, row, 0)), 0),
                                           [](const auto& A, const auto& B) { return A.first < B.first; });
        for (auto it = from; it != to; ++it)
            Keys[it->second] = TRowKey{KeyFromValue(PQgetvalue(R, row, 2)), ToInt(PQgetvalue(R, row, 1))};
    }
}

void TPgStorage::KeysOf(const std::vector<int64_t>& RowIds, std::vector<std::optional<TRowKey>>& Out) {
    const String ids = IdArray(RowIds);
    TResult r = Prepared("keys_of", {ids.c_str()});
    ReadKeys(r.get(), RowIds, Out);
}

// Both statements go in one pipeline: one round trip.
void TPgStorage::LoadFromKey(const std::vector<int64_t>& RowIds, const String& Key, size_t Limit,
                             int64_t Last, std::vector<std::optional<TRowKey>>& Keys,
                             std::vector<TStoredRecord>& Out) {
    const String ids = IdArray(RowIds), limit = IntToStr(static_cast<int64_t>(Limit)), last = IntToStr(Last);
    EndWalk();
    SendBegin();
    auto answers =
        Pipeline({TStep::RunOf("keys_of", {ids.c_str()}),
                  TStep::RunOf("load_from_key", {ids.c_str(), Key.c_str(), limit.c_str(), last.c_str()})});
    TResult keys = Checked(answers[0].release()), records = Checked(answers[1].release());
    ReadKeys(keys.get(), RowIds, Keys);
    const size_t k = static_cast<size_t>(FSchema.KeyIndex);
    std::vector<std::pair<TKey, TStoredRecord>> found;
    TStoredRecord lastRecord;
    Missing(Last, lastRecord);
    for (int row = 0, rows = PQntuples(records.get()); row < rows; ++row) {
        TStoredRecord& r =
            PQgetvalue(records.get(), row, 0)[0] == '1' ? lastRecord : found.emplace_back().second;
        r.RowId = ToInt(PQgetvalue(records.get(), row, 1));
        ReadRecord(records.get(), row, 2, r);
    }
    // In key order as this program compares keys, whatever order the answer came in.
    for (auto& f : found)
        f.first = KeyFromValue(f.second.Values[k]);
    std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    Out.clear();
    for (auto& f : found)
        Out.push_back(std::move(f.second));
    if (Last != 0) Out.push_back(std::move(lastRecord));
}

TStorage::TSearchPlan TPgStorage::SearchPlan(size_t ViewRows) const {
    // The rows looked among at last go to the server as their row ids only, and cost it less
    // than the keys read first (neighbours in key order are mostly near neighbours in the
    // table): a few more of them, and fewer keys.
    const size_t rows = 2 * static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(ViewRows)))) + 1;
    return {ViewRows / rows + 2, rows};
}

// ---------------------------------------------------------------------------------------------
// Writing

std::vector<const char*> TPgStorage::ValueParams(const std::vector<String>& Values) const {
    std::vector<const char*> r;
    for (const auto& v : Values)
        r.push_back(v.empty() ? nullptr : v.c_str());
    return r;
}

// A refused write undoes only itself: the first of a transaction by beginning the (empty)
// transaction again, a later one by its savepoint.
template <class F> auto TPgStorage::Guarded(F&& Write) {
    if (!FWritable) throw EEngineError(Place() + " is open for reading only");
    if (!InTransaction()) return Write();
    bool first = FWritesInTransaction == 0;
    if (!first) Query("SAVEPOINT zarn_write");
    try {
        auto r = Write();
        if (!first) Query("RELEASE SAVEPOINT zarn_write");
        ++FWritesInTransaction;
        return r;
    } catch (const EEngineError&) {
        if (PQstatus(FConn) == CONNECTION_OK) {
            try {
                if (first) {
                    Query("ROLLBACK");
                    FBeginPending = true;
                } else {
                    Query("ROLLBACK TO SAVEPOINT zarn_write");
                }
            } catch (const EEngineError&) {
                // the refusal is the one to report
            }
        }
        throw;
    }
}

// The row of an insert's or an update's answer: the record as stored (Values, or the values
// the answer carries), and whether its key comes after the last row's.
void TPgStorage::ReadWritten(pg_result* R, const std::vector<String>& Values, TWritten& Out) const {
    Out.Record.RowId = ToInt(PQgetvalue(R, 0, 0));
    Out.AfterLastRow = !PQgetisnull(R, 0, 1) && PQgetvalue(R, 0, 1)[0] == 't';
    Out.LastRowVersion = PQgetisnull(R, 0, 2) ? 0 : ToInt(PQgetvalue(R, 0, 2));
    if (FStoredAsSent) {
        Out.Record.Values = Values;
        Out.Record.Version = ToInt(PQgetvalue(R, 0, 3));
        Remember(Out.Record);
    } else {
        ReadRecord(R, 0, 3, Out.Record);
    }
    const int before = 4 + (FStoredAsSent ? 0 : static_cast<int>(FSchema.Fields.size()));
    Out.BeforeKnown = true;
    Out.BeforeRow = PQgetisnull(R, 0, before) ? 0 : ToInt(PQgetvalue(R, 0, before));
    Out.BeforeVersion = PQgetisnull(R, 0, before + 1) ? 0 : ToInt(PQgetvalue(R, 0, before + 1));
}

// Whether a record is stored exactly as sent, the values in the form the engine keeps them: so
// on a database in UTF-8 (or taking bytes as they come), unless a trigger of the table's own
// may change a row before it is inserted or updated (whether enabled or not, as that may
// change; the engine's own trigger runs after). Looked at when the table is opened.
bool TPgStorage::StoresAsSent(bool NoTriggerChangesRows) const {
    const char* encoding = PQparameterStatus(FConn, "server_encoding");
    if (!encoding || (std::strcmp(encoding, "UTF8") != 0 && std::strcmp(encoding, "SQL_ASCII") != 0)) return false;
    return NoTriggerChangesRows;
}

// Both statements run in the pipeline's one transaction, committed at its end: a failed read
// undoes the write, and the outcome of both is unknown when the connection breaks. Inside a
// transaction the write goes alone (its records may still change before the commit).
TPgStorage::TResult TPgStorage::WriteThenReadAround(const char* Statement, const std::vector<const char*>& Params,
                                                    const String& Key, const std::optional<TStep>& Prepare) {
    if (!FWritable || InTransaction() || PQstatus(FConn) != CONNECTION_OK) {
        if (Prepare) Checked(Pipeline({*Prepare})[0].release());
        return Guarded([&] { return Prepared(Statement, Params, true); });
    }
    EndWalk();
    std::vector<TStep> steps;
    if (Prepare) steps.push_back(*Prepare);
    steps.push_back(TStep::RunOf(Statement, Params));
    steps.push_back(TStep::RunOf("around_key", {Key.c_str()}));
    auto answers = Pipeline(steps);
    if (Prepare) Checked(answers[0].release());
    TResult written = Checked(answers[answers.size() - 2].release(), true);
    TResult around = Checked(answers.back().release(), true);
    FillWindow(around.get());
    return written;
}

int64_t TPgStorage::Insert(const std::vector<String>& Values, TWritten& Out) {
    const String last = IntToStr(Out.LastRow);
    Out.ClearAnswer();
    auto params = ValueParams(Values);
    params.push_back(last.c_str());
    try {
        TResult r = WriteThenReadAround("insert", params, Values[static_cast<size_t>(FSchema.KeyIndex)]);
        ReadWritten(r.get(), Values, Out);
        return Out.Record.RowId;
    } catch (const EUniqueViolation&) {
        throw EEngineError(DuplicateKeyMessage(Values));
    }
}

TRowState TPgStorage::Written(pg_result* R, const TRowStamp& Stamp) {
    if (ToInt(PQcmdTuples(R)) == 1) return TRowState::AsRead;
    TRowState now = StateOf(Stamp);
    return now == TRowState::AsRead ? TRowState::Changed : now;
}

TRowState TPgStorage::Update(const TRowStamp& Stamp, const std::vector<String>& Values, TWritten& Out) {
    const String last = IntToStr(Out.LastRow);
    Out.ClearAnswer();
    // The fields that differ from the record as the cursor read it; none changed writes the key
    // as it is (the row's version still moves on, as every post's does).
    TStoredRecord read;
    if (!RecordAsRead(Stamp, read)) {
        const TRowState now = StateOf(Stamp);
        return now == TRowState::AsRead ? TRowState::Changed : now;
    }
    std::vector<size_t> changed;
    for (size_t i = 0; i < Values.size(); ++i)
        if (Values[i] != read.Values[i]) changed.push_back(i);
    if (changed.empty()) changed.push_back(static_cast<size_t>(FSchema.KeyIndex));
    std::optional<TStep> prepare;
    const char* statement = UpdateOf(changed, prepare);
    std::vector<const char*> params;
    for (size_t i : changed)
        params.push_back(Values[i].empty() ? nullptr : Values[i].c_str());
    String id = IntToStr(Stamp.RowId), version = IntToStr(Stamp.Version);
    params.insert(params.end(), {id.c_str(), version.c_str(), Stamp.Key.c_str(), last.c_str()});
    try {
        TResult r = WriteThenReadAround(statement, params, Values[static_cast<size_t>(FSchema.KeyIndex)], prepare);
        TRowState state = Written(r.get(), Stamp);
        if (state == TRowState::AsRead) ReadWritten(r.get(), Values, Out);
        return state;
    } catch (const EUniqueViolation&) {
        throw EEngineError(DuplicateKeyMessage(Values));
    }
}

TRowState TPgStorage::Delete(const TRowStamp& Stamp) {
    String id = IntToStr(Stamp.RowId), version = IntToStr(Stamp.Version);
    TResult r = Guarded([&] {
        return Prepared("delete", {id.c_str(), version.c_str(), Stamp.Key.c_str()}, true);
    });
    return Written(r.get(), Stamp);
}

// Both statements run in the pipeline's one transaction, committed at its end: a failed read
// undoes the delete, and the outcome of both is unknown when the connection breaks.
TRowState TPgStorage::DeleteThenLoad(const TRowStamp& Stamp, int64_t Next, const std::vector<int64_t>& Around,
                                     TStoredRecord& Out, bool& Read) {
    Read = false;
    if (Next == 0 || !FWritable || InTransaction() || PQstatus(FConn) != CONNECTION_OK) return Delete(Stamp);
    EndWalk();
    String id = IntToStr(Stamp.RowId), version = IntToStr(Stamp.Version), ids = IdArray(Around);
    auto answers = Pipeline({TStep::RunOf("delete", {id.c_str(), version.c_str(), Stamp.Key.c_str()}),
                             TStep::RunOf("load_rows", {ids.c_str()})});
    TResult deleted = Checked(answers[0].release(), true);
    TResult loaded = Checked(answers[1].release(), true);
    TRowState state = Written(deleted.get(), Stamp);
    if (state != TRowState::AsRead) return state;
    FillWindow(loaded.get());
    if (!Window().Take(Next, Out)) Missing(Next, Out);
    Read = true;
    return state;
}

void TPgStorage::Begin() {
    FWritesInTransaction = 0;
    EndWalk();
    // Inside a transaction BEGIN only draws the server's warning, as it always did.
    if (InTransaction())
        Query("BEGIN");
    else
        FBeginPending = true;
}

void TPgStorage::Commit() {
    FWritesInTransaction = 0;
    // A transaction that sent nothing has nothing to commit.
    if (FBeginPending) {
        FBeginPending = false;
        return;
    }
    ++FRoundTrips;
    TResult r = Checked(PQexec(FConn, "COMMIT"), true);
    FWritesInTransaction = 0;
    // A transaction that failed earlier ends in a rollback, which COMMIT reports quietly.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
        throw EEngineError("the server rolled the transaction back");
}

void TPgStorage::Rollback() {
    FWritesInTransaction = 0;
    FBeginPending = false;
    if (InTransaction()) Query("ROLLBACK");
}

// ---------------------------------------------------------------------------------------------
// Several users

void TPgStorage::TakeNotices() {
    PQconsumeInput(FConn);
    int self = PQbackendPID(FConn);
    while (PGnotify* n = PQnotifies(FConn)) {
        if (n->be_pid != self) ++FPending;
        PQfreemem(n);
    }
}

// A statement is a round trip: the server sends the notices waiting for this connection before
// it answers. A version taken from the sequence but not committed yet counts as handed out.
// A user who may read the table but not its version sequence reads it as before the versions
// were looked at: every row of the view counts as written before it. The record read ahead
// goes with the mark in one pipeline (unless a transaction's BEGIN is still to be sent).
int64_t TPgStorage::MarkRead(int64_t* Arrived, TStoredRecord* Ahead) {
    EndWalk();
    const String sql = MarkSql();
    TResult r, ahead;
    const String id = Ahead ? IntToStr(Ahead->RowId) : String();
    if (Ahead && !FBeginPending && PQstatus(FConn) == CONNECTION_OK) {
        auto answers = Pipeline({TStep::Query(sql), TStep::RunOf("load", {id.c_str()})});
        r = std::move(answers[0]);
        ahead = std::move(answers[1]);
    } else {
        SendBegin();
        ++FRoundTrips;
        r.reset(PQexec(FConn, sql.c_str()));
    }
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    const bool mayNotRead = state && std::strcmp(state, "42501") == 0 && !InTransaction();
    if (!mayNotRead) r = Checked(r.release());
    TakeNotices();
    if (Arrived) *Arrived = FPending;
    FPending = 0;
    const int64_t mark = mayNotRead ? INT64_MAX : ToInt(PQgetvalue(r.get(), 0, 0));
    if (Ahead) {
        // Not read with the mark (a mark refused ends the pipeline there): read by itself.
        if (!ahead || PQresultStatus(ahead.get()) != PGRES_TUPLES_OK)
            Load(Ahead->RowId, *Ahead);
        else if (PQntuples(ahead.get()) == 0)
            Missing(Ahead->RowId, *Ahead);
        else
            ReadRecord(ahead.get(), 0, 0, *Ahead);
    }
    return mark;
}

// The server's end of a connection that it closed (a restart, a shutdown) has arrived as the
// socket's end: reading what is there tells, without a statement. libpq reads one piece at a time (the
// server's farewell comes before the end), so the socket itself is asked whether its other end is closed.
bool TPgStorage::ConnectionLost() {
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) return true;
    PQconsumeInput(FConn);
    pollfd socket{PQsocket(FConn), POLLRDHUP, 0};
    const bool ended =
        poll(&socket, 1, 0) == 1 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
    return ended || PQstatus(FConn) != CONNECTION_OK;
}

int64_t TPgStorage::PendingChanges() {
    if (PQstatus(FConn) == CONNECTION_OK) TakeNotices();
    return FPending;
}

int TPgStorage::NoticeSocket() { return FConn && PQstatus(FConn) == CONNECTION_OK ? PQsocket(FConn) : -1; }

bool TPgStorage::WaitForChanges(std::chrono::milliseconds Timeout, int64_t AtLeast) {
    const auto until = std::chrono::steady_clock::now() + Timeout;
    while (PendingChanges() < AtLeast && PQstatus(FConn) == CONNECTION_OK) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd socket{PQsocket(FConn), POLLIN, 0};
        if (poll(&socket, 1, static_cast<int>(left.count())) == 0) break;
    }
    return FPending >= AtLeast;
}

std::vector<String> TPgStorage::IntegrityProblems() {
    std::vector<String> r;
    String t = QuoteIdent(FSchema.TableName);
    auto behind =
        Query("SELECT (SELECT last_value FROM " + Named(FSchema, "__ids") +
              ") < coalesce((SELECT max(_rowid) FROM " + t + "), 0), (SELECT last_value FROM " +
              Named(FSchema, "__versions") + ") < coalesce((SELECT max(_version) FROM " + t + "), 0)");
    if (String(PQgetvalue(behind.get(), 0, 0)) == "t")
        r.push_back("its row id sequence is behind the largest row id: ids would be handed out twice");
    if (String(PQgetvalue(behind.get(), 0, 1)) == "t")
        r.push_back("its version sequence is behind the largest version: versions would be handed out twice");
    for (const auto& missing : MissingGuards())
        r.push_back(missing + " (fds grant adds it)");
    return r;
}
