/*
 * Turns the users of an access file into PostgreSQL roles with matching privileges, then reports
 * what the server really allows them. ApplyAccessFile checks the file, the table's ownership and
 * the right to make roles before it begins its transaction, so a refusal there leaves roles and
 * privileges as they were. Inside the transaction it makes the roles that are missing, revokes old
 * privileges and grants new ones, in that order. After the commit RightsOn asks the server about
 * each user, and DescribeRights turns one such answer into a line of text.
 */
#include "ServerRights.h"

#include "PgStorage.h"

#include <algorithm>

namespace {
// Role names go into statements quoted: only characters that need no escape.
bool IsRoleName(const String& Name) {
    // PostgreSQL by default cuts identifiers to 63 bytes, so two longer names could end up as one
    // role.
    if (Name.empty() || Name.size() > 63) return false;
    return std::all_of(Name.begin(), Name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-' || c == '@';
    });
}

String Joined(const std::vector<String>& Names) {
    String r;
    for (const auto& n : Names)
        r += (r.empty() ? "" : ", ") + n;
    return r;
}

// The server writes a boolean as the text t or f; anything but t counts as no.
bool Yes(const String& Answer) {
    return Answer == "t";
}

// What the server lets Role do with the table, asked of the server itself.
TRoleRights RightsOn(TPgStorage& Storage, const TSchema& Schema, const TSchema& Columns, const String& Role) {
    // The quotes matter even for parameters: has_table_privilege and to_regclass parse their text
    // as an identifier and would fold an unquoted TaxCodes to taxcodes. The role and the column
    // names are compared literally, so those are passed without quotes.
    const String t = QuoteIdent(Schema.TableName), ids = QuoteIdent(Schema.TableName + "__ids"),
                 versions = QuoteIdent(Schema.TableName + "__versions");
    const char* role = Role.c_str();
    // Without a FROM the query yields exactly one row. A list such as 'INSERT, UPDATE' answers yes
    // when the role holds any one of them. Inserting is asked by column, because it is granted by
    // column and the table-wide question would then answer no.
    auto row = Storage.Rows(
        "SELECT has_table_privilege($1, $2, 'SELECT'), has_any_column_privilege($1, $2, 'INSERT'), "
        "has_table_privilege($1, $2, 'DELETE'), has_table_privilege($1, $2, 'TRUNCATE'), "
        "has_table_privilege($1, $2, 'TRIGGER'), has_column_privilege($1, $2, '_rowid', 'INSERT, UPDATE'), "
        "has_column_privilege($1, $2, '_version', 'INSERT, UPDATE'), has_sequence_privilege($1, $3, 'USAGE, "
        "UPDATE'), "
        "has_sequence_privilege($1, $4, 'USAGE, UPDATE'), has_table_privilege($1, '_zarn_meta', 'INSERT, "
        "UPDATE, "
        "DELETE, TRUNCATE'), pg_has_role($1, (SELECT relowner FROM pg_class WHERE oid = to_regclass($2)), "
        "'USAGE')",
        {role, t.c_str(), ids.c_str(), versions.c_str()})[0];
    TRoleRights r;
    r.Role = Role;
    r.Browse = Yes(row[0]);
    r.Insert = Yes(row[1]);
    r.Delete = Yes(row[2]);
    // The order must match the query: beyond[0] explains row[3] and beyond[7] explains row[10]. A
    // new text needs its column at the same place in the SELECT.
    const char* beyond[] = {"truncate the table", "make triggers on the table", "write row ids",
                            "write versions",     "set the row id sequence",    "set the version sequence",
                            "change _zarn_meta",  "act as the table's owner"};
    for (size_t i = 0; i < std::size(beyond); ++i)
        if (Yes(row[3 + i])) r.Beyond.push_back(beyond[i]);
    // Fields and columns are paired by index: the server is asked by its column name, the answer
    // is filed under the schema's field name.
    for (size_t i = 0; i < Schema.Fields.size(); ++i) {
        auto may = Storage.Rows("SELECT has_column_privilege($1, $2, $3, 'UPDATE')",
                                {role, t.c_str(), Columns.Fields[i].Name.c_str()});
        (Yes(may[0][0]) ? r.Editable : r.ReadOnly).push_back(Schema.Fields[i].Name);
    }
    return r;
}
} // namespace

// A role that may only browse gives "ann: browse; no insert, edit, delete". Editing counts as
// allowed when at least one field can be changed, and the others are then named in brackets.
String DescribeRights(const TRoleRights& R) {
    std::vector<String> may;
    if (R.Browse) may.push_back("browse");
    if (R.Insert) may.push_back("insert");
    if (!R.Editable.empty())
        may.push_back(R.ReadOnly.empty() ? String("edit") : "edit (not " + Joined(R.ReadOnly) + ")");
    if (R.Delete) may.push_back("delete");
    String line = R.Role + ": " + (may.empty() ? String("nothing") : Joined(may));
    std::vector<String> not_;
    if (!R.Insert) not_.push_back("insert");
    if (R.Editable.empty()) not_.push_back("edit");
    if (!R.Delete) not_.push_back("delete");
    if (!not_.empty()) line += "; no " + Joined(not_);
    if (!R.Beyond.empty()) line += "; BEYOND THE ENGINE: " + Joined(R.Beyond);
    return line;
}

std::vector<TRoleRights> ApplyAccessFile(const TSchema& Schema, const String& AccessFile) {
    if (Schema.Server.empty())
        throw EEngineError("\"" + Schema.FileName +
                           "\" keeps its table in a file: the server's rights are for a "
                           "table on a server");
    const std::vector<TAccessEntry> entries = LoadAccessEntries(AccessFile);
    for (const auto& e : entries) {
        if (!IsRoleName(e.User))
            throw EEngineError(
                AccessFile + ": user " + QuoteInput(e.User) +
                " cannot be a role of the server (letters, digits and _ . - @ only, at most 63)");
        // A misspelt name would match nothing when the grants are built, and the field it was
        // meant for would stay editable without a word.
        for (const auto& f : e.Rights.ReadOnlyFields)
            if (Schema.FindField(f) < 0)
                throw EEngineError(AccessFile + ": read-only field " + QuoteInput(f) + " of user " +
                                   QuoteInput(e.User) + " is not a field of table " +
                                   QuoteInput(Schema.TableName));
    }
    // Opening makes the table when it is missing: its maker owns it.
    TPgStorage storage(Schema, TStorageMode::Use);
    const TSchema columns = ServerColumns(Schema);
    const String t = QuoteIdent(Schema.TableName), ids = QuoteIdent(Schema.TableName + "__ids"),
                 versions = QuoteIdent(Schema.TableName + "__versions");
    // Only an owner can grant and revoke freely, and both the table and _zarn_meta are changed
    // below. USAGE asks whether the owner's privileges work without SET ROLE. Each relation is
    // pinned to one oid, so one row comes back.
    auto owner = storage.Rows("SELECT pg_has_role(c.relowner, 'USAGE') AND pg_has_role(m.relowner, 'USAGE'), "
                              "quote_ident(n.nspname), "
                              "pg_get_userbyid(c.relowner) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                              "c.relnamespace, pg_class m "
                              "WHERE c.oid = to_regclass($1) AND m.oid = to_regclass('_zarn_meta')",
                              {t.c_str()})[0];
    if (!Yes(owner[0]))
        throw EEngineError("the table " + QuoteInput(Schema.TableName) + " is owned by the role " +
                           QuoteInput(owner[2]) +
                           ": run fds grant as that role (the schema's user, or PGUSER)");
    // Already quoted by quote_ident, so it goes into the GRANT as it stands.
    const String ns = owner[1];
    // A user listed twice is kept once, since a second CREATE ROLE would fail and undo the whole
    // transaction.
    std::vector<String> missing;
    for (const auto& e : entries)
        if (storage.Rows("SELECT count(*) FROM pg_roles WHERE rolname = $1", {e.User.c_str()})[0][0] != "1" &&
            std::find(missing.begin(), missing.end(), e.User) == missing.end())
            missing.push_back(e.User);
    // Asked only when a role must be made, so a later run with all roles present needs no
    // CREATEROLE. A superuser may make roles even without that attribute.
    if (!missing.empty() &&
        !Yes(storage.Rows(
            "SELECT rolcreaterole OR rolsuper FROM pg_roles WHERE rolname = current_user")[0][0]))
        throw EEngineError(AccessFile + ": user " + QuoteInput(missing.front()) +
                           " is no role of the server, and this role may not make roles: give it "
                           "CREATEROLE, or make the role first (CREATE ROLE " +
                           missing.front() + " LOGIN)");

    // PostgreSQL makes roles and changes privileges transactionally: other sessions never see the
    // moment between the revokes and the grants, when users would have no access.
    storage.Execute("BEGIN");
    try {
        for (const auto& sql : storage.GuardStatements())
            storage.Execute(sql);
        // Without a password: the administrator gives each person theirs (psql's \password).
        for (const auto& role : missing)
            storage.Execute("CREATE ROLE " + QuoteIdent(role) + " LOGIN");
        // Every privilege on the table and its sequences goes, from every role but the owner
        // (column privileges with the table's); on _zarn_meta, which the tables of the namespace
        // share, every one but reading.
        for (const auto& object : {t, ids, versions}) {
            // PUBLIC is no row of pg_roles, so the query below cannot find it.
            storage.Execute("REVOKE ALL ON " + object + " FROM PUBLIC");
            // Roles holding only column privileges appear in attacl and not in relacl, hence the
            // two halves. Roles the file no longer names are found here too and lose their access.
            for (const auto& g : storage.Rows("SELECT DISTINCT quote_ident(r.rolname) FROM pg_class c, "
                                              "aclexplode(c.relacl) a JOIN pg_roles r "
                                              "ON r.oid = a.grantee WHERE c.oid = to_regclass($1) AND "
                                              "a.grantee <> c.relowner UNION SELECT "
                                              "quote_ident(r.rolname) FROM pg_attribute t, "
                                              "aclexplode(t.attacl) a JOIN pg_roles r ON r.oid = "
                                              "a.grantee WHERE t.attrelid = to_regclass($1)",
                                              {object.c_str()}))
                storage.Execute("REVOKE ALL ON " + object + " FROM " + g[0]);
        }
        // From PUBLIC even reading goes; the file's users get it back by name below.
        storage.Execute("REVOKE ALL ON _zarn_meta FROM PUBLIC");
        for (const auto& g :
             storage.Rows("SELECT DISTINCT quote_ident(r.rolname) FROM pg_class c, "
                          "aclexplode(c.relacl) a JOIN pg_roles r ON r.oid = a.grantee WHERE c.oid = "
                          "to_regclass('_zarn_meta') AND a.grantee <> c.relowner"))
            storage.Execute(
                "REVOKE INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER ON _zarn_meta FROM " + g[0]);

        // Inserting covers every field, read-only ones included: read-only restricts changes to
        // stored records. A table-wide INSERT would also take in _rowid and _version.
        String all;
        for (const auto& f : columns.Fields)
            all += (all.empty() ? "" : ", ") + QuoteIdent(f.Name);
        for (const auto& e : entries) {
            const String role = QuoteIdent(e.User);
            // Reading the table, its record and the version sequence (the view's mark) is every
            // user's; row ids and versions are the stamp trigger's alone.
            storage.Execute("GRANT USAGE ON SCHEMA " + ns + " TO " + role);
            storage.Execute("GRANT SELECT ON " + t + ", _zarn_meta, " + versions + " TO " + role);
            const TUserRights& r = e.Rights;
            if (r.Insert) storage.Execute("GRANT INSERT (" + all + ") ON " + t + " TO " + role);
            String editable;
            for (size_t i = 0; i < Schema.Fields.size(); ++i)
                if (!r.IsReadOnlyField(Schema.Fields[i].Name))
                    editable += (editable.empty() ? "" : ", ") + QuoteIdent(columns.Fields[i].Name);
            // With every field read-only the list is empty, and "UPDATE ()" would be a syntax
            // error that fails the whole run.
            if (r.Edit && !editable.empty())
                storage.Execute("GRANT UPDATE (" + editable + ") ON " + t + " TO " + role);
            if (r.Delete) storage.Execute("GRANT DELETE ON " + t + " TO " + role);
        }
        storage.Execute("COMMIT");
    } catch (...) {
        try {
            storage.Execute("ROLLBACK");
        } catch (const EEngineError&) {
            // the failure is the one to report
        }
        // The inner handler has ended, so this rethrows the first failure, not that of the
        // ROLLBACK.
        throw;
    }
    std::vector<TRoleRights> shown;
    for (const auto& e : entries) {
        // The answer can exceed the grants above, for instance when the role is a superuser or
        // inherits from another role.
        shown.push_back(RightsOn(storage, Schema, columns, e.User));
        // By now the role exists either way, so only the list taken before the transaction tells
        // which were new.
        shown.back().Made = std::find(missing.begin(), missing.end(), e.User) != missing.end();
    }
    return shown;
}
