// The server storage's table: whether the table on the server fits the schema, and the making
// of a missing one (its sequences, its notice trigger, the guards that keep a desktop's role to
// the engine's own writes, its record in _zarn_meta): TPgTable.
#include "PgTable.h"

#include "PgNames.h"

#include <libpq-fe.h>

#include <random>

using namespace PgNames;

using TResult = TPgConnection::TResult;
using TStep = TPgConnection::TStep;

TPgTable::TPgTable(TPgConnection& Link, const TSchema& Schema, const TSchema& Columns, String Place)
    : FLink(Link), FSchema(Schema), FColumns(Columns), FPlace(std::move(Place)) {}

namespace {
// The identity stamp of a table the engine made: drawn at random as it makes the table, kept in
// its record in _zarn_meta and as the table's comment. A table dropped and made again (by
// whoever) lacks the stamp its record names; a dump restored keeps both.
String NewStamp() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    String r;
    for (int i = 0; i < 32; ++i)
        r += digits[random() % 16];
    return r;
}

String StampComment(const String& Stamp) {
    return "zarn table " + Stamp;
}

// The stamp in a record m of _zarn_meta, empty where it has none (a record made by an earlier
// version has no column for it).
constexpr const char* StampOfRecord = "coalesce(to_jsonb(m)->>'made', '')";

// A table its record names was there and is gone: a new empty one would pass for it.
constexpr const char* DroppedTable =
    "its record in _zarn_meta is there, but the table itself is missing: it was dropped. Restore it, or "
    "delete its record from _zarn_meta to have it made anew, empty";
} // namespace

void TPgTable::FitOrMake(TStorageMode Mode, const TLoad* Load) {
    String why;
    bool present = Fit(why);
    FLink.RefuseAnOlderTimeline(FFacts.SystemTable, FFacts.Timeline, Mode == TStorageMode::Use);
    if (!present && why.empty() && Mode == TStorageMode::Use) {
        FLoaded = false;
        if (Load) {
            try {
                Make(Load);
                FLoaded = true;
            } catch (const EConnectionLost&) {
                throw;
            } catch (const ECommitUnknown&) {
                throw;
            } catch (const EEngineError&) {
                // Rolled back whole: made again empty, the rows are left to the caller.
            }
        }
        if (!FLoaded) Make(nullptr);
        present = Fit(why);
    }
    if (!present && why.empty()) why = "it holds no table yet (the first opening makes it)";
    if (!why.empty())
        throw EEngineError(FPlace + " does not match schema \"" + FSchema.FileName + "\": " + why);
}

// ---------------------------------------------------------------------------------------------
// The table

// Whether the table is there; Why says how it differs from the schema (empty when it fits).
// Only reads, all in one round trip; it also finds whether rows are stored as sent.
bool TPgTable::Fit(String& Why) {
    Why.clear();
    const String t = QuoteIdent(FSchema.TableName), ids = Named(FSchema, "__ids"),
                 versions = Named(FSchema, "__versions"), trigger = FSchema.TableName + "__notify",
                 stamp = FSchema.TableName + "__stamp";
    const char* table = t.c_str();
    // The record of the schema is asked for last: where there is no _zarn_meta, asking fails.
    std::vector<TStep> steps{
        TStep::Query("SELECT to_regclass($1) IS NOT NULL, to_regclass('_zarn_meta') IS NOT NULL, "
                     "to_regclass($1)::oid, coalesce(obj_description(to_regclass($1), 'pg_class'), '')",
                     {table}),
        TStep::Query("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                     "to_regclass($1) AND "
                     "attnum > 0 AND NOT attisdropped ORDER BY attnum",
                     {table}),
        TStep::Query(
            "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
            "i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique AND i.indnkeyatts = 1 AND "
            "a.attname = $2",
            {table, FColumns.Key().Name.c_str()}),
        TStep::Query(
            "SELECT (SELECT count(*) FROM pg_class WHERE oid IN (to_regclass($1), to_regclass($2)) AND "
            "relkind = "
            "'S') = 2, EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($3) AND tgname = $4), "
            "EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($3) AND tgname = $5)",
            {ids.c_str(), versions.c_str(), table, trigger.c_str(), stamp.c_str()}),
        // A trigger of the table's own that may change a row before it is stored (see StoresAsSent);
        // the engine's stamp trigger sets only the row id and the version.
        TStep::Query("SELECT NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($1) AND NOT "
                     "tgisinternal AND "
                     "(tgtype & 3) = 3 AND (tgtype & 20) <> 0 AND tgname <> $2)",
                     {table, stamp.c_str()}),
        // The engine's triggers as they are, whose they are, and where the row ids stand: what
        // another program may have changed (a missing table answers nothing here).
        TStep::Query(
            "SELECT t.tgname, t.tgenabled, t.tgtype, p.prosrc, p.prosecdef, coalesce(array_to_string("
            "p.proconfig, ';'), '') FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.tgrelid = "
            "to_regclass($1) AND t.tgname IN ($2, $3)",
            {table, trigger.c_str(), stamp.c_str()}),
        TStep::Query("SELECT (SELECT count(DISTINCT relowner) FROM pg_class WHERE oid IN (to_regclass($1), "
                     "to_regclass($2), "
                     "to_regclass($3), to_regclass('_zarn_meta'))) <= 1, (SELECT quote_ident(n.nspname) FROM "
                     "pg_class c JOIN "
                     "pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass($1)), CASE WHEN "
                     "to_regclass($1) IS "
                     "NOT NULL AND to_regclass($2) IS NOT NULL AND has_sequence_privilege($2, 'SELECT') AND "
                     "has_column_privilege($1, '_rowid', 'SELECT') THEN "
                     "coalesce(pg_sequence_last_value(to_regclass($2)), 0) "
                     ">= coalesce((xpath('/row/m/text()', query_to_xml('SELECT max(_rowid) AS m FROM ' || "
                     "$1, false, true, "
                     "'')))[1]::text::bigint, 0) ELSE true END",
                     {table, ids.c_str(), versions.c_str()}),
        TStep::Query(String("SELECT schema, ") + StampOfRecord + " FROM _zarn_meta m WHERE table_name = $1",
                     {FSchema.TableName.c_str()}),
    };
    // The server's system, and its timeline where it takes writes (see RefuseAnOlderTimeline);
    // last, as a server that lets no one ask (a role without the right) is compared with none.
    // Not inside the making's transaction, which a refusal would end.
    if (!FLink.InTransaction())
        steps.push_back(TStep::Query(
            String("SELECT system_identifier || ' ' || current_database() || ' ' || coalesce((SELECT "
                   "quote_ident(n.nspname) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                   "c.relnamespace WHERE c.oid = to_regclass($1)), quote_ident(current_schema())) "
                   "|| '.' || $1, ") +
                TimelineSql + " FROM pg_control_system()",
            {table}));
    auto answers = FLink.Pipeline(steps);
    TResult there = FLink.Checked(answers[0].release()), cols = FLink.Checked(answers[1].release()),
            key = FLink.Checked(answers[2].release()), parts = FLink.Checked(answers[3].release()),
            noTrigger = FLink.Checked(answers[4].release()), triggers = FLink.Checked(answers[5].release()),
            held = FLink.Checked(answers[6].release());
    const bool systemKnown =
        answers.size() > 8 && answers[8] && PQresultStatus(answers[8].get()) == PGRES_TUPLES_OK;
    FFacts.SystemTable = systemKnown ? PQgetvalue(answers[8].get(), 0, 0) : "";
    FFacts.Timeline = systemKnown ? ToInt(PQgetvalue(answers[8].get(), 0, 1)) : 0;
    FFacts.TableId = PQgetvalue(there.get(), 0, 2);
    FFacts.StoredAsSent = StoresAsSent(String(PQgetvalue(noTrigger.get(), 0, 0)) == "t");
    FFacts.Stamped = String(PQgetvalue(parts.get(), 0, 2)) == "t";
    std::optional<String> made;
    String recorded;
    if (String(PQgetvalue(there.get(), 0, 1)) == "t") {
        TResult m = FLink.Checked(answers[7].release());
        if (PQntuples(m.get()) == 1) {
            made = String(PQgetvalue(m.get(), 0, 0));
            recorded = PQgetvalue(m.get(), 0, 1);
        }
    }
    if (String(PQgetvalue(there.get(), 0, 0)) != "t") {
        if (made) Why = DroppedTable;
        return false;
    }
    if (!made) {
        Why = "it is not a table of this engine (the server holds no record of the schema it was made for)";
        return true;
    }
    Why = DescriptionMismatch(*made, SchemaDescription(FSchema));
    if (!Why.empty()) return true;
    // Whatever else of it looks right, a table made again holds neither the rows nor the history
    // the desktops and the sequences knew. A record without a stamp (of an earlier version) is
    // taken as it is; fds check reports it.
    if (!recorded.empty() && PQgetvalue(there.get(), 0, 3) != StampComment(recorded)) {
        Why = "it is not the table the engine made (it was dropped and made again: it lacks the identity "
              "stamp its record in _zarn_meta names)";
        return true;
    }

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
            Why =
                notify
                    ? "the trigger that announces its changes is disabled or not the engine's (the desktops "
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

// Whether a record is stored exactly as sent, the values in the form the engine keeps them: so
// on a database in UTF-8 (or taking bytes as they come), unless a trigger of the table's own
// may change a row before it is inserted or updated (whether enabled or not, as that may
// change; the engine's own trigger runs after). Looked at when the table is opened.
bool TPgTable::StoresAsSent(bool NoTriggerChangesRows) const {
    const char* encoding = PQparameterStatus(FLink.Handle(), "server_encoding");
    if (!encoding || (std::strcmp(encoding, "UTF8") != 0 && std::strcmp(encoding, "SQL_ASCII") != 0))
        return false;
    return NoTriggerChangesRows;
}

std::exception_ptr TPgTable::AnotherTable(pg_result* Mark) const {
    if (FFacts.TableId.empty() || PQnfields(Mark) < 2 || FFacts.TableId == PQgetvalue(Mark, 0, 1))
        return nullptr;
    return std::make_exception_ptr(
        EEngineError("The " + FPlace +
                     " is not the table that was opened: it was dropped, or dropped and made again, since. "
                     "Close it and open it again"));
}

String TPgTable::NotifySource() const {
    return "BEGIN PERFORM pg_notify('" + Channel(FSchema) + "', ''); RETURN NULL; END";
}

String TPgTable::StampSource(const String& Namespace) const {
    return "BEGIN IF TG_OP = 'INSERT' THEN NEW._rowid := nextval('" + Namespace + "." +
           Named(FSchema, "__ids") +
           "'::regclass); ELSE NEW._rowid := OLD._rowid; END IF; NEW._version := nextval('" + Namespace +
           "." + Named(FSchema, "__versions") + "'::regclass); RETURN NEW; END";
}

// What keeps a desktop's role to the engine's own writes, whatever it sends (see PgStorage.h):
// the stamp trigger, which alone hands out row ids and versions, and a check of each field's
// values as the engine checks them. Missing parts only; the table's owner runs them.
std::vector<String> TPgTable::MissingGuards() {
    std::vector<String> missing;
    GuardStatements(&missing);
    return missing;
}

std::vector<String> TPgTable::GuardStatements(std::vector<String>* Missing) {
    const TSchema& s = FSchema;
    const String t = QuoteIdent(s.TableName);
    auto found =
        FLink.Query("SELECT quote_ident(n.nspname), EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = "
                    "c.oid AND tgname = $2), "
                    "ARRAY(SELECT conname FROM pg_constraint WHERE conrelid = c.oid), EXISTS (SELECT 1 "
                    "FROM pg_trigger WHERE "
                    "tgrelid = c.oid AND tgname = $3) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                    "c.relnamespace WHERE c.oid "
                    "= to_regclass($1)",
                    {t.c_str(), (s.TableName + "__stamp").c_str(), (s.TableName + "__truncate").c_str()});
    const String ns = PQgetvalue(found.get(), 0, 0), constraints = PQgetvalue(found.get(), 0, 2);
    std::vector<String> r;
    // A table made by an earlier version has no identity stamp yet: it gets one (a table whose
    // record has a stamp that it lacks is refused before this, see Fit).
    auto record = FLink.Query(
        String("SELECT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = '_zarn_meta'::regclass AND "
               "attname = 'made' AND NOT attisdropped), coalesce((SELECT ") +
            StampOfRecord + " FROM _zarn_meta m WHERE table_name = $1), '')",
        {s.TableName.c_str()});
    if (String(PQgetvalue(record.get(), 0, 1)).empty()) {
        if (Missing) Missing->push_back("its identity stamp is missing");
        const String stamp = NewStamp();
        if (String(PQgetvalue(record.get(), 0, 0)) != "t")
            r.push_back("ALTER TABLE _zarn_meta ADD COLUMN made text");
        r.push_back("UPDATE _zarn_meta SET made = " + QuoteLiteral(stamp) +
                    " WHERE table_name = " + QuoteLiteral(s.TableName));
        r.push_back("COMMENT ON TABLE " + t + " IS " + QuoteLiteral(StampComment(stamp)));
    }
    if (String(PQgetvalue(found.get(), 0, 1)) != "t") {
        if (Missing) Missing->push_back("the trigger that hands out its row ids and versions is missing");
        // SECURITY DEFINER: the sequences are the owner's; a fixed search_path, so that no
        // object of the caller's can stand in for one the function names.
        const String function = ns + "." + Named(s, "__stamp");
        r.push_back(
            "CREATE OR REPLACE FUNCTION " + function +
            "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS "
            "$$" +
            StampSource(ns) + "$$");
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
    // The checks that are missing go in one statement: it reads the rows there once for all.
    String checks;
    for (size_t i = 0; i < s.Fields.size(); ++i) {
        const TFieldDef& f = s.Fields[i];
        const String c = QuoteIdent(FColumns.Fields[i].Name),
                     name = "zarn_fits_" + IntToStr(static_cast<int64_t>(i));
        String check;
        if (f.Type == TFieldType::Text)
            check = "char_length(" + c + ") <= " + IntToStr(f.Size);
        else if (f.Type == TFieldType::Number)
            check = c + " ~ '^[+-]?([0-9]+|[0-9]*\\.[0-9]+)$'";
        else if (f.Type == TFieldType::Date)
            check =
                c + " IS NULL OR (" + c +
                " ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}( ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])?$' AND left(" +
                c + ", 10)::date IS NOT NULL)";
        if (!check.empty() && constraints.find(name + ",") == String::npos &&
            constraints.find(name + "}") == String::npos) {
            checks +=
                String(checks.empty() ? "" : ", ") + "ADD CONSTRAINT " + name + " CHECK (" + check + ")";
            if (Missing) Missing->push_back("the check of field \"" + f.Name + "\" is missing");
        }
    }
    if (!checks.empty()) r.push_back("ALTER TABLE " + t + " " + checks);
    return r;
}

// The table, its sequences, its trigger and its record in _zarn_meta, in one transaction: a
// server has all of them or none. Another program may have made the table meanwhile; then
// it is only looked at. The table is made bare, then (with Load) filled, then given its
// indexes, triggers and checks: over rows already there each is built in one pass.
void TPgTable::Make(const TLoad* Load) {
    const TSchema& s = FSchema;
    String t = QuoteIdent(s.TableName);
    FLink.Query("BEGIN");
    try {
        FLink.Query(CreationLock);
        FLink.Query(
            "CREATE TABLE IF NOT EXISTS _zarn_meta (table_name text PRIMARY KEY, schema text NOT NULL, made "
            "text)");
        auto there = FLink.Query("SELECT to_regclass($1) IS NOT NULL, EXISTS (SELECT 1 FROM _zarn_meta WHERE "
                                 "table_name = $2), EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = "
                                 "'_zarn_meta'::regclass AND attname = 'made' AND NOT attisdropped)",
                                 {t.c_str(), s.TableName.c_str()});
        if (String(PQgetvalue(there.get(), 0, 0)) != "t") {
            // Found again under the lock: another program may have dropped it meanwhile.
            if (String(PQgetvalue(there.get(), 0, 1)) == "t") throw EEngineError(DroppedTable);
            if (String(PQgetvalue(there.get(), 0, 2)) != "t")
                FLink.Query("ALTER TABLE _zarn_meta ADD COLUMN made text");
            // Sequences left by a dropped table go on from where they were: nothing is handed out twice.
            // A name taken by another kind of relation (a table "kol__ids" beside "kol") would
            // leave the table without them.
            const String ids = Named(s, "__ids"), versions = Named(s, "__versions");
            for (const String& name : {ids, versions}) {
                auto kind =
                    FLink.Query("SELECT relkind FROM pg_class WHERE oid = to_regclass($1)", {name.c_str()});
                if (PQntuples(kind.get()) == 1 && String(PQgetvalue(kind.get(), 0, 0)) != "S")
                    throw EEngineError("the name " + name + " that its " +
                                       (name == ids ? "row id" : "version") +
                                       " sequence needs is taken by another table, view or index");
                FLink.Query("CREATE SEQUENCE IF NOT EXISTS " + name);
            }
            String sql = "CREATE TABLE " + t + " (_rowid bigint NOT NULL, ";
            for (const auto& f : FColumns.Fields) {
                sql += QuoteIdent(f.Name) + " " + PgType(f);
                // Text keys in byte order, as the SQLite file keeps them.
                if (f.Key) sql += String(f.Type == TFieldType::Integer ? "" : " COLLATE \"C\"") + " NOT NULL";
                sql += ", ";
            }
            FLink.Query(sql + "_version bigint NOT NULL)");
            if (Load) LoadRows(*Load, ids, versions);
            // The key's index carries the row ids too: the view's row ids in key order, and a
            // filter on the key, are read from the index alone.
            FLink.Query("ALTER TABLE " + t + " ADD PRIMARY KEY (_rowid), ADD UNIQUE (" +
                        QuoteIdent(FColumns.Key().Name) + ") INCLUDE (_rowid)");
            // One notice per committed transaction that changed rows (the server merges equal
            // notices of one transaction).
            FLink.Query("CREATE OR REPLACE FUNCTION " + Named(s, "__notify") +
                        "() RETURNS trigger LANGUAGE plpgsql AS $$" + NotifySource() + "$$");
            FLink.Query("CREATE TRIGGER " + Named(s, "__notify") + " AFTER INSERT OR UPDATE OR DELETE ON " +
                        t + " FOR EACH ROW EXECUTE FUNCTION " + Named(s, "__notify") + "()");
            const String description = SchemaDescription(s), stamp = NewStamp();
            FLink.Query("INSERT INTO _zarn_meta (table_name, schema, made) VALUES ($1, $2, $3)",
                        {s.TableName.c_str(), description.c_str(), stamp.c_str()});
            FLink.Query("COMMENT ON TABLE " + t + " IS " + QuoteLiteral(StampComment(stamp)));
            for (const auto& sql : GuardStatements())
                FLink.Query(sql);
            // Desktops still open on a table of this name that was dropped hear of the new one.
            FLink.Query("SELECT pg_notify($1, '')", {Channel(s).c_str()});
            // Whole or not at all: what was made must fit the schema before it is committed.
            String why;
            Fit(why);
            if (!why.empty()) throw EEngineError("the table made does not fit the schema: " + why);
        } else if (Load) {
            // Another program made it meanwhile: its rows are not this one's to fill in.
            throw EEngineError("the table was made meanwhile by another program");
        }
        // A commit whose answer is lost may have made the table with its rows.
        if (Load)
            FLink.Commit();
        else
            FLink.Query("COMMIT");
    } catch (const EEngineError& e) {
        if (PQstatus(FLink.Handle()) == CONNECTION_OK) {
            try {
                FLink.Rollback();
            } catch (const EEngineError&) {
                // the refusal is the one to report
            }
        }
        if (dynamic_cast<const EConnectionLost*>(&e) || dynamic_cast<const ECommitUnknown*>(&e)) throw;
        throw EEngineError("Cannot make " + FPlace + ": " + e.what());
    }
}

// The rows take the row ids and versions after those the sequences handed out last, and the
// sequences go on after them: no table holds these rows yet (the table is made in this
// transaction, under the lock of every making), so nothing else takes from the sequences
// meanwhile. A setval is not undone by a rollback: a failed load leaves only a gap.
void TPgTable::LoadRows(const TLoad& Load, const String& Ids, const String& Versions) {
    // However many rows: the load and the building over them may last longer than a
    // desktop's statement would.
    FLink.Query("SET LOCAL statement_timeout = 0");
    auto last = FLink.Query(
        "SELECT (SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM " + Ids +
        "), (SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM " + Versions + ")");
    const int64_t ids = ToInt(PQgetvalue(last.get(), 0, 0)), versions = ToInt(PQgetvalue(last.get(), 0, 1));
    const int64_t sent = Load(ids + 1, versions + 1);
    if (sent == 0) return;
    const String lastId = IntToStr(ids + sent), lastVersion = IntToStr(versions + sent);
    FLink.Query("SELECT setval($1, $2), setval($3, $4)",
                {Ids.c_str(), lastId.c_str(), Versions.c_str(), lastVersion.c_str()});
}
