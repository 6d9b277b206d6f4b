#include "Schema.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {
// Runs of blanks and tabs count as one separator, and a blank line gives an empty list, which
// LoadSchema skips.
std::vector<String> Words(const String& Line) {
    std::vector<String> r;
    std::istringstream in(Line);
    String w;
    while (in >> w)
        r.push_back(w);
    return r;
}

// An empty range is refused, which is how a lone sign or a missing fraction fails in the parsers
// below.
bool IsDigits(const char* B, const char* E) {
    if (B == E) return false;
    for (const char* p = B; p != E; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The caller must have checked that both characters exist and are digits: "07" gives 0 * 10 + 7 =
// 7.
int TwoDigits(const String& S, size_t At) {
    return (S[At] - '0') * 10 + (S[At + 1] - '0');
}

// The length of the well-formed UTF-8 character at S[At] (shortest form, no surrogate, at most
// U+10FFFF) with its code in Code; 0 when the bytes there are not one.
size_t Utf8Char(std::string_view S, size_t At, char32_t& Code) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative and miss the
    // comparisons below.
    auto byte = [&](size_t I) { return static_cast<unsigned char>(S[I]); };
    unsigned char c = byte(At);
    size_t n = 0;
    // The smallest code that needs n bytes; anything below it was written longer than necessary.
    char32_t least = 0;
    if (c < 0x80) {
        Code = c;
        return 1;
    }
    // The lead byte gives the length and the top bits. 0xC0 and 0xC1 are left out because they
    // could only start overlong forms of ASCII. For C3 A9, Code starts as 3 and becomes (3 << 6) |
    // 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, Code = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0)
        n = 3, Code = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, Code = c & 0x07, least = 0x10000;
    else
        return 0;
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (At + n > S.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(At + i) & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (byte(At + i) & 0x3F);
    }
    // Catches what the byte patterns let through: E0 80 80 decodes to 0, below 0x800, and F4 90 80
    // 80 to 0x110000, above the last code point.
    if (Code < least || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return n;
}

// Changes a to z only, whatever the locale, so the bytes of other UTF-8 characters stay intact.
String AsciiUpper(String S) {
    for (char& c : S)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return S;
}
} // namespace

// The length test comes first because the loop indexes B by the length of A.
bool EqualsNoCase(const String& A, const String& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

// The first character must be a letter, not an underscore; that keeps schema names clear of the
// storage's own _version column and _zarn_meta table.
bool IsIdentifier(const String& S) {
    if (S.empty() || S.size() > 64) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!alpha(S[0])) return false;
    for (char c : S)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// The upper-cased name decides: after "Id", a field "ID" is refused before anything else changes.
// Both maps take Fields.size() before the push, which is the index the new field gets. A field put
// into Fields by any other way would not be found by FindField.
bool TSchema::AddField(const TFieldDef& Field) {
    if (!FIndex.emplace(AsciiUpper(Field.Name), static_cast<int>(Fields.size())).second) return false;
    FExact.emplace(Field.Name, static_cast<int>(Fields.size()));
    Fields.push_back(Field);
    // A later key field would replace an earlier one here; LoadSchema is what refuses a second
    // key.
    if (Field.Key) KeyIndex = static_cast<int>(Fields.size() - 1);
    return true;
}

// The exact spelling is tried first, which spares making an upper-cased copy. Both maps give the
// same answer, since no two fields differ only in case.
int TSchema::FindField(const String& Name) const {
    if (auto exact = FExact.find(Name); exact != FExact.end()) return exact->second;
    auto it = FIndex.find(AsciiUpper(Name));
    return it == FIndex.end() ? -1 : it->second;
}

const char* FieldTypeName(TFieldType Type) {
    switch (Type) {
    case TFieldType::Text:
        return "text";
    case TFieldType::Integer:
        return "integer";
    case TFieldType::Number:
        return "number";
    case TFieldType::Date:
        return "date";
    }
    return "?";
}

namespace {
namespace fs = std::filesystem;

// Compares whole path components, so /a/bc is not inside /a/b, and the folder itself does not
// count as inside. Both paths must be resolved beforehand, as ".." would be compared like any
// other name.
bool IsInside(const fs::path& Folder, const fs::path& Path) {
    auto [f, p] = std::mismatch(Folder.begin(), Folder.end(), Path.begin(), Path.end());
    return f == Folder.end() && p != Path.end();
}

// The storage file named on a schema line, as a real path inside the schema file's folder;
// Refuse explains why it is not one. An absolute name, "..", or a link leading out would let a
// schema file from elsewhere create or take over a file anywhere the program may write.
template <class F> String ContainedStorage(const String& SchemaFile, const String& Name, F Refuse) {
    // Refuse must throw: the code after each call goes on as if the check had passed.
    fs::path name(Name);
    String outside = "the storage file " + QuoteInput(Name) + " must lie inside the schema file's folder";
    // SQLite would open a name cut at a NUL, and no control character names a file anyone means.
    if (std::any_of(Name.begin(), Name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        Refuse("the storage name " + QuoteInput(Name) + " holds control characters");
    // Joining a folder with an absolute path drops the folder, so folder / name below would lose
    // its left side.
    if (name.has_root_name() || name.has_root_directory()) Refuse(outside + " (give it relative to it)");
    // Each ".." is refused, even in a name like "a/../b" that would end up inside.
    for (const auto& part : name)
        if (part == "..") Refuse(outside + " (\"..\" leads out of it)");
    // A name such as "data/" has no last component and would stand for a folder.
    if (!name.lexically_normal().has_filename())
        Refuse("the storage name " + QuoteInput(Name) + " names a folder, not a file");
    fs::path parent = fs::path(SchemaFile).parent_path();
    // The folder is resolved as well, or a schema reached through a link would have a folder that
    // never matches the resolved file.
    fs::path folder = fs::weakly_canonical(parent.empty() ? fs::current_path() : fs::absolute(parent));
    fs::path real = fs::weakly_canonical(folder / name);
    // weakly_canonical keeps a link whose target does not exist yet; creating the file would
    // follow it, so follow it here.
    for (int hops = 0; fs::is_symlink(fs::symlink_status(real)); ++hops) {
        if (hops == 40) Refuse("the storage file " + QuoteInput(Name) + " is a loop of symbolic links");
        // A relative link target counts from the folder the link is in; an absolute one replaces
        // that folder, and the IsInside test below judges where it led.
        real = fs::weakly_canonical(real.parent_path() / fs::read_symlink(real));
    }
    if (!IsInside(folder, real)) Refuse(outside + " (it leads to " + real.string() + ")");
    return real.string();
}
} // namespace

namespace {
// Settings that would move a secret, or the server's address, out of the line as written: a
// schema file may come from anyone, and the desktop's password (its password file, PGPASSWORD)
// must reach only the server the line names.
struct TForbiddenSetting {
    const char* Keyword;
    const char* Why;
};
constexpr TForbiddenSetting ForbiddenSettings[] = {
    {"hostaddr", "it sends the connection, and the password kept for the host named, to another address"},
    {"sslpassword", "a schema file holds no secret (the key's passphrase is asked for by libpq)"},
    {"passfile", "the password file is the desktop's own choice (~/.pgpass or PGPASSFILE)"},
    {"service", "a service file may hold any setting, a password or another address too"},
    {"sslrootcert",
     "the authority that proves the server's identity is the desktop's own (~/.postgresql/root.crt or "
     "PGSSLROOTCERT), not one the schema file chooses"},
};

// A host that is a socket on this machine: no password travels over a network to it.
bool IsLocalSocket(std::string_view Host) {
    return !Host.empty() && (Host[0] == '/' || Host[0] == '@');
}

String Setting(PQconninfoOption* Options, std::string_view Keyword) {
    for (PQconninfoOption* o = Options; o->keyword; ++o)
        if (Keyword == o->keyword && o->val) return o->val;
    return String();
}

String Environment(const char* Name) {
    const char* v = std::getenv(Name);
    return v ? v : "";
}
} // namespace

String ServerConnectionFault(const String& ConnInfo) {
    // libpq reads the string up to its first NUL: a line cut there would name another server
    // (or libpq's defaults) than the one written, and no control character belongs in it.
    if (std::any_of(ConnInfo.begin(), ConnInfo.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return "the server connection string holds control characters";
    // libpq's own reading of the string decides what it holds. Its complaint is not shown: it
    // may quote any part of the string, a password too. No fault shows a setting's value.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(ConnInfo.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return "the server connection string is neither a postgresql:// URI nor a list of key=value "
               "settings that libpq accepts";
    }
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> hold(options, PQconninfoFree);
    if (!Setting(options, "password").empty())
        return "the server connection string holds a password; a schema file never does (libpq's "
               "password file ~/.pgpass, PGPASSWORD or the server's own authentication supply it)";
    for (const auto& f : ForbiddenSettings)
        if (!Setting(options, f.Keyword).empty())
            return "the server connection string may not name \"" + String(f.Keyword) + "\": " + f.Why;
    // libpq would read a database name that is itself a connection string as one.
    const String db = Setting(options, "dbname");
    if (db.find('=') != String::npos || db.starts_with("postgres://") || db.starts_with("postgresql://"))
        return "the server connection string's \"dbname\" is itself a connection string";
    // Where the line names no host, the desktop's own PGHOST (or the local socket) decides.
    String hosts = Setting(options, "host");
    if (hosts.empty()) hosts = Environment("PGHOST");
    bool network = false;
    std::istringstream list(hosts);
    for (String host; std::getline(list, host, ',');)
        network = network || !IsLocalSocket(host);
    if (!network) return String();
    // Over a network a password goes only to a server that proves who it is: its certificate
    // checked against the desktop's authority and the host name, or SCRAM bound to the channel.
    String sslmode = Setting(options, "sslmode"), binding = Setting(options, "channel_binding");
    if (sslmode.empty()) sslmode = Environment("PGSSLMODE");
    if (binding.empty()) binding = Environment("PGCHANNELBINDING");
    if (sslmode != "verify-full" && binding != "require")
        return "the server connection string reaches a server over the network without proving its "
               "identity: its \"host\" needs \"sslmode=verify-full\" (or \"channel_binding=require\"), so "
               "that no password can go to another server";
    return String();
}

// A schema is returned only when all checks have passed; any fault leaves by exception, so callers
// never see a half-read one.
TSchema LoadSchema(const String& FileName) {
    if (FileName.empty()) throw EEngineError("No schema file name is set", E_INVALIDARG);
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EEngineError("Cannot read schema file \"" + FileName + "\": " + std::strerror(errno));

    TSchema s;
    s.FileName = FileName;
    String storage;
    int lineNo = 0, storageLine = 0, serverLine = 0;
    // Builds the exception and leaves the throw to the caller. It holds lineNo by reference, so
    // changing lineNo changes the line a later fault names.
    auto fault = [&](const String& Why) {
        return EEngineError(FileName + ":" + IntToStr(lineNo) + ": " + Why);
    };
    String line;
    while (std::getline(in, line)) {
        ++lineNo;
        // Left in place, the mark would become part of the first word and make its keyword
        // unknown.
        if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3); // a byte order mark
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto w = Words(line);
        // A # starts a comment only as the first character of the first word; "table x # note" is
        // refused for having too many words.
        if (w.empty() || w[0][0] == '#') continue;
        const String& kw = w[0];
        if (kw == "table" || kw == "storage") {
            if (w.size() != 2) throw fault(QuoteInput(kw) + " takes exactly one name");
            String& target = kw == "table" ? s.TableName : storage;
            if (!target.empty()) throw fault(QuoteInput(kw) + " is given twice");
            if (kw == "table" && !IsIdentifier(w[1]))
                throw fault("table name " + QuoteInput(w[1]) +
                            " must be a letter followed by letters, digits or _");
            // A name shorter than seven characters is compared whole and cannot match. The test
            // ignores case, so "SQLite_x" is refused too.
            if (kw == "table" && EqualsNoCase(w[1].substr(0, 7), "sqlite_"))
                throw fault("table name " + QuoteInput(w[1]) +
                            " is reserved: SQLite keeps names starting with sqlite_");
            // Kept for faults found after the loop, when lineNo has moved on.
            if (kw == "storage") storageLine = lineNo;
            target = w[1];
        } else if (kw == "server") {
            if (serverLine) throw fault("\"server\" is given twice");
            // Line numbers start at 1, so a nonzero serverLine also tells that a server line was
            // seen.
            serverLine = lineNo;
            // Taken from the raw line, not the words, so that blanks inside the connection string
            // survive. Only blanks can precede the keyword, so find hits the keyword itself.
            s.Server = Trim(line.substr(line.find(kw) + kw.size()));
            if (s.Server.empty())
                throw fault("\"server\" takes a connection string (a postgresql:// URI or key=value pairs)");
            String why = ServerConnectionFault(s.Server);
            if (!why.empty()) {
                s.Server.clear();
                throw fault(why);
            }
        } else if (kw == "field") {
            if (w.size() < 4 || w.size() > 5) throw fault("a field line reads: field NAME TYPE SIZE [key]");
            if (s.Fields.size() == MaxFields)
                throw fault("more than " + IntToStr(MaxFields) +
                            " fields (SQLite keeps 2000 columns, one of them the record's version)");
            TFieldDef f;
            f.Name = w[1];
            if (!IsIdentifier(f.Name))
                throw fault("field name " + QuoteInput(f.Name) +
                            " must be a letter followed by letters, digits or _");
            // FindField ignores case, so "Id" and "ID" collide here.
            if (s.FindField(f.Name) >= 0) throw fault("field \"" + f.Name + "\" is defined twice");
            if (w[2] == "text")
                f.Type = TFieldType::Text;
            else if (w[2] == "integer")
                f.Type = TFieldType::Integer;
            else if (w[2] == "number")
                f.Type = TFieldType::Number;
            else if (w[2] == "date")
                f.Type = TFieldType::Date;
            else
                throw fault("unknown field type " + QuoteInput(w[2]) +
                            " (text, integer, number or date expected)");
            int64_t size = 0;
            // ParseWholeNumber accepts a leading plus, so it is refused separately. The range test
            // has to precede the narrowing to int below.
            if (!ParseWholeNumber(w[3], size) || w[3][0] == '+' || size < 1 || size > 100000)
                throw fault("field size " + QuoteInput(w[3]) + " must be a whole number from 1 to 100000");
            f.Size = static_cast<int>(size);
            if (w.size() == 5) {
                if (w[4] != "key")
                    throw fault("unexpected " + QuoteInput(w[4]) +
                                " after the size (only \"key\" may follow)");
                if (s.KeyIndex >= 0)
                    throw fault("a second key field \"" + f.Name + "\" (a table has one key)");
                // Numbers keep the spelling they were typed in, so 8.5 and 8.50 would be two
                // different keys.
                if (f.Type == TFieldType::Number)
                    throw fault("key field \"" + f.Name + "\" must be of type text, integer or date");
                f.Key = true;
            }
            // The result can be ignored, as the name was looked up above; the call also sets
            // KeyIndex from f.Key.
            s.AddField(f);
        } else {
            throw fault("unknown keyword " + QuoteInput(kw) + " (table, storage, server or field expected)");
        }
    }
    ++lineNo; // faults about what is missing point past the last line
    if (s.TableName.empty()) throw fault("no \"table\" line");
    if (storage.empty() && !serverLine) throw fault("no \"storage\" line (or \"server\" line)");
    if (!storage.empty() && serverLine) {
        // Points at the later of the two lines, the one that made the conflict.
        lineNo = std::max(storageLine, serverLine);
        throw fault("a table is kept either in a storage file or on a server: give \"storage\" or "
                    "\"server\", not both");
    }
    if (s.Fields.empty()) throw fault("no \"field\" lines");
    if (s.KeyIndex < 0) throw fault("no key field (mark one field with \"key\")");

    // A table on a server has no storage file; StorageFile stays empty and no path is resolved.
    if (serverLine) return s;
    // Faults from here on concern the storage line again, not the end of the file.
    lineNo = storageLine;
    try {
        s.StorageFile = ContainedStorage(FileName, storage, [&](const String& Why) { throw fault(Why); });
    } catch (const fs::filesystem_error& e) {
        // A name the system cannot resolve (too long, a part that is no folder): the same refusal,
        // naming the line, as any other bad storage name.
        throw fault("the storage name " + QuoteInput(storage) + " cannot be resolved: " + e.code().message());
    }
    return s;
}

// Takes an optional sign and digits, nothing else. from_chars knows no leading plus, so it is
// skipped once IsDigits has proved that digits follow. A number beyond 64 bits, such as
// 9223372036854775808, is refused, not clipped.
bool ParseWholeNumber(std::string_view S, int64_t& Value) {
    const char* b = S.data();
    const char* e = b + S.size();
    const char* digits = b;
    if (digits != e && (*digits == '+' || *digits == '-')) ++digits;
    if (!IsDigits(digits, e)) return false;
    if (*b == '+') ++b;
    auto [ptr, ec] = std::from_chars(b, e, Value);
    return ec == std::errc() && ptr == e;
}

// The shape is checked by hand because from_chars would also take exponents, "inf" and "nan".
bool ParseDecimal(std::string_view S, double& Value) {
    const char* b = S.data();
    const char* e = b + S.size();
    const char* start = b;
    if (b != e && (*b == '+' || *b == '-')) ++b;
    const char* dot = std::find(b, e, '.');
    bool intPart = IsDigits(b, dot);
    bool fracPart = dot != e && IsDigits(dot + 1, e);
    // Without a point the whole must be digits; with one, digits must follow it and may precede
    // it. So "8", "8.25" and ".5" pass, while "5.", "." and "1.2.3" fail.
    if (dot == e ? !intPart : !(fracPart && (intPart || dot == b))) return false;
    if (*start == '+') ++start;
    auto [ptr, ec] = std::from_chars(start, e, Value);
    return ec == std::errc() && ptr == e;
}

bool IsValidDate(const String& S) {
    auto digitsAt = [&](size_t At, size_t N) { return IsDigits(S.data() + At, S.data() + At + N); };
    // Ten characters are a date, nineteen a date with time. Testing the length first keeps the
    // fixed positions below within the string.
    if (S.size() != 10 && S.size() != 19) return false;
    if (!digitsAt(0, 4) || S[4] != '-' || !digitsAt(5, 2) || S[7] != '-' || !digitsAt(8, 2)) return false;
    int year = std::stoi(S.substr(0, 4)), month = TwoDigits(S, 5), day = TwoDigits(S, 8);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be in range before it indexes days.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    // 2000 is a leap year and 1900 is not, so 2000-02-29 passes against 28 + 1 and 1900-02-29
    // fails against 28.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    if (S.size() == 10) return true;
    if (S[10] != ' ' || !digitsAt(11, 2) || S[13] != ':' || !digitsAt(14, 2) || S[16] != ':' ||
        !digitsAt(17, 2))
        return false;
    // 24:00:00 and a leap second written as :60 are both refused.
    return TwoDigits(S, 11) <= 23 && TwoDigits(S, 14) <= 59 && TwoDigits(S, 17) <= 59;
}

String TextFault(std::string_view Text) {
    for (size_t i = 0; i < Text.size();) {
        char32_t c = 0;
        size_t n = Utf8Char(Text, i, c);
        // Positions count bytes from 1, not characters: the NUL in "ab" followed by NUL is at byte
        // 3.
        auto at = [&] { return " (at byte " + IntToStr(static_cast<int64_t>(i + 1)) + ")"; };
        if (n == 0) return "the text is not valid UTF-8" + at();
        if (c == 0) return "the text holds a NUL character" + at();
        i += n;
    }
    return String();
}

// For reading only: a backslash in the input is not escaped, so the result cannot be turned back
// into the input.
String ShowInput(std::string_view Text) {
    constexpr size_t MaxShown = 80;
    String r;
    char escape[8];
    // shown counts characters of the input, or single broken bytes, not the length of the output;
    // an escape counts as one. The ellipsis appears only when an 81st follows.
    for (size_t i = 0, shown = 0; i < Text.size(); ++shown) {
        if (shown == MaxShown) return r + "…";
        char32_t c = 0;
        size_t n = Utf8Char(Text, i, c);
        if (n == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(Text[i]));
            r += escape;
            // Only the one bad byte is passed over, so a well-formed character right after it is
            // still shown.
            ++i;
            continue;
        }
        if (c == '\n')
            r += "\\n";
        else if (c == '\r')
            r += "\\r";
        else if (c == '\t')
            r += "\\t";
        else if (c < 0x20 || c == 0x7F)
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c)), r += escape;
        else if (c >= 0x80 && c < 0xA0) // the C1 controls, which terminals obey as well
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c)), r += escape;
        else
            r.append(Text.substr(i, n));
        i += n;
    }
    return r;
}

String QuoteInput(std::string_view Text) {
    // Built by appending: GCC 12 falsely warns of an overlap for "\"" + a temporary string.
    String quoted = "\"";
    quoted += ShowInput(Text);
    quoted += '"';
    return quoted;
}

String NormalizeValue(const TFieldDef& Field, const String& Value) {
    if (Field.Type == TFieldType::Text) return Value;
    String v = Trim(Value);
    // A whole number is stored as a number and read back in its plain form ("05" as "5"); filters
    // and comparisons see that form from the start.
    int64_t n = 0;
    // A value that does not parse falls through and is returned trimmed, for CheckValue to refuse
    // by name.
    if (Field.Type == TFieldType::Integer && ParseWholeNumber(v, n)) return IntToStr(n);
    return v;
}

// Size limits text fields only; the other types are tested for their form alone.
String CheckValue(const TFieldDef& Field, const String& Value) {
    if (Value.empty()) return Field.Key ? "the key field must have a value" : String();
    switch (Field.Type) {
    case TFieldType::Text: {
        // Counted in characters, not bytes, and a text of exactly Size characters fits.
        size_t n = Utf8Length(Value);
        if (n > static_cast<size_t>(Field.Size))
            return IntToStr(static_cast<int64_t>(n)) + " characters are too long (at most " +
                   IntToStr(Field.Size) + ")";
        return String();
    }
    case TFieldType::Integer: {
        int64_t v = 0;
        return ParseWholeNumber(Value, v) ? String() : QuoteInput(Value) + " is not a whole number";
    }
    case TFieldType::Number: {
        double v = 0;
        return ParseDecimal(Value, v) ? String()
                                      : QuoteInput(Value) + " is not a number (write it like 8.25)";
    }
    case TFieldType::Date:
        return IsValidDate(Value)
                   ? String()
                   : QuoteInput(Value) + " is not a date (YYYY-MM-DD, optionally followed by HH:MM:SS)";
    }
    return String();
}

// When the bytes are at fault Value stays as it was; when CheckValue refuses it, it has already
// been normalised.
String NormalizeAndCheck(const TFieldDef& Field, String& Value) {
    // Before blanks are dropped: a NUL at the end of a number is a fault, not a blank.
    String why = TextFault(Value);
    if (!why.empty()) return why;
    Value = NormalizeValue(Field, Value);
    return CheckValue(Field, Value);
}

// Values needs an entry for each field, in schema order. At a fault the earlier values are already
// normalised and the later ones untouched.
String CheckRecord(const TSchema& Schema, std::vector<String>& Values) {
    for (size_t i = 0; i < Schema.Fields.size(); ++i) {
        String why = NormalizeAndCheck(Schema.Fields[i], Values[i]);
        if (!why.empty()) return "field \"" + Schema.Fields[i].Name + "\": " + why;
    }
    return String();
}
