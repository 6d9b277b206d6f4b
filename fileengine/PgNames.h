// The small helpers the units of TPgStorage share: the limits on names, the lock that serialises
// the making of tables, a table's companion names and notice channel, the server's numbers and
// messages as text. Included by the Pg units' .cpp files only.
#pragma once

#include "Storage.h"

#include <charconv>
#include <cstring>

namespace PgNames {
// Names the storage adds to a table's own stay within PostgreSQL's 63 bytes.
inline constexpr size_t MaxTableName = 50;
// PostgreSQL's names hold at most 63 bytes.
inline constexpr size_t MaxColumnName = 63;
// Serialises the making of tables (and of _zarn_meta) among the engine's connections.
inline constexpr const char* CreationLock = "SELECT pg_advisory_xact_lock(hashtext('zarn: making a table'))";

// A server's WAL timeline, which every promotion moves on (0 on a standby, which takes no
// writes): a writable server of an earlier timeline than another of its system is a former
// primary started again.
inline constexpr const char* TimelineSql =
    "CASE WHEN pg_is_in_recovery() THEN 0 ELSE ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, "
    "8))::bit(32)::bigint END";

// A string constant of a statement (standard_conforming_strings, the server's default since 9.1).
inline String QuoteLiteral(const String& Text) {
    String r = "'";
    for (char c : Text)
        r += c == '\'' ? String("''") : String(1, c);
    return r + "'";
}

inline const char* PgType(const TFieldDef& F) {
    return F.Type == TFieldType::Integer ? "bigint" : "text";
}

inline int64_t ToInt(const char* Text) {
    int64_t v = 0;
    std::from_chars(Text, Text + std::strlen(Text), v);
    return v;
}

inline String Named(const TSchema& S, const char* Suffix) {
    return QuoteIdent(S.TableName + Suffix);
}

// The notice channel of a table; its name holds only letters, digits and _.
inline String Channel(const TSchema& S) {
    return "zarn_" + S.TableName;
}

inline String Trimmed(String Message) {
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' '))
        Message.pop_back();
    return Message;
}
} // namespace PgNames
