/*
 * Turns load events into log lines and back, and checks a finished load against the table it left.
 * FormatEvent and ParseEvent share one tab-separated layout and one table of kind names.
 * RefusalKind sorts a failed event by the wording of its message, and EffectOf derives from that
 * whether a write surely, possibly or never reached the table. CheckLoad builds on both: it
 * indexes the writes by key and by value, then holds the stored rows, the page reads and the
 * acknowledged writes against them. Order between events is judged by their start and end times
 * alone.
 */
#include "LoadCheck.h"

#include <array>
#include <regex>
#include <set>
#include <sstream>

namespace {
using TKind = TLoadEvent::TKind;
// Both directions use this table, KindName to write and ParseEvent to read. A kind left out of it
// is written as "?", and such a line is rejected when read back. The array size is spelled out and
// has to grow with a new entry.
constexpr std::array<std::pair<TKind, const char*>, 7> Kinds{{{TKind::Insert, "insert"},
                                                              {TKind::Edit, "edit"},
                                                              {TKind::Delete, "delete"},
                                                              {TKind::Move, "move"},
                                                              {TKind::Page, "page"},
                                                              {TKind::Filter, "filter"},
                                                              {TKind::Pending, "pending"}}};

// Tabs and line ends inside a message would break the log's lines.
std::string Flat(std::string S) {
    for (char& c : S)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return S;
}

std::string Describe(const TLoadEvent& E) {
    std::ostringstream s;
    s << KindName(E.Kind) << " of key " << E.Key << " by process " << E.Process;
    if (!E.Value.empty()) s << " (value " << E.Value << ")";
    return s.str();
}

// Whether A surely came before B: A was over before B began.
bool Before(const TLoadEvent& A, const TLoadEvent& B) {
    // Strict on purpose: events that overlap or touch are unordered, so Before is false both ways.
    // With A at 100 to 200, a B starting at 201 comes after it, one starting at 200 does not.
    return A.End < B.Start;
}
} // namespace

const char* KindName(TKind Kind) {
    for (const auto& [k, name] : Kinds)
        if (k == Kind) return name;
    return "?";
}

// Writes eight columns in the order ParseEvent reads them. Only the message is flattened; key and
// value go in as they are, so they must hold no tab or line end.
std::string FormatEvent(const TLoadEvent& E) {
    std::ostringstream s;
    s << KindName(E.Kind) << '\t' << (E.Failed ? "refused" : "ok") << '\t' << E.Process << '\t' << E.Key
      << '\t' << E.Value << '\t' << E.Start << '\t' << E.End << '\t' << Flat(E.Message);
    return s.str();
}

std::optional<TLoadEvent> ParseEvent(const std::string& Line) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(Line);
    while (std::getline(in, field, '\t'))
        f.push_back(field);
    // getline yields no field after a trailing tab, so a line written with an empty message comes
    // back as seven fields. An empty value in the middle still counts as a field.
    if (f.size() == 7) f.emplace_back(); // an empty message at the end
    if (f.size() != 8) return std::nullopt;
    TLoadEvent e;
    bool known = false;
    for (const auto& [k, name] : Kinds)
        if (f[0] == name) {
            e.Kind = k;
            known = true;
        }
    if (!known || (f[1] != "ok" && f[1] != "refused")) return std::nullopt;
    // stoi and stoll throw on text that is no number or is out of range; the whole line is then
    // rejected rather than half filled.
    try {
        e.Failed = f[1] == "refused";
        e.Process = std::stoi(f[2]);
        e.Key = f[3];
        e.Value = f[4];
        e.Start = std::stoll(f[5]);
        e.End = std::stoll(f[6]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    e.Message = f[7];
    return e;
}

// Returns an empty string for wording it does not know, which CheckLoad reports as a fault. The
// texts returned here are compared literally in EffectOf, so both must change together.
std::string RefusalKind(const TLoadEvent& E) {
    static const std::regex taken(
        R"(^Post refused: field "CustNo": the key (\S+) is already used by another record$)");
    static const std::regex changed(R"(^(Post refused|Edit|Delete): another user changed this record\b)");
    static const std::regex deleted(R"(^(Post refused|Edit|Delete): another user deleted this record\b)");
    static const std::regex busy(R"((^|: )The table is busy: another program holds it too long \()");
    static const std::regex unknown(
        R"(^(Post|Delete): whether the record is (stored|deleted) is unknown, because )");
    static const std::regex stored(
        R"(^(Post|Delete): the record is (stored|deleted), but what follows it failed: )");
    static const std::regex lost(
        R"((^|: )The connection to the server of server table "[^"]*" .* is lost \()");
    static const std::regex away(
        R"(^The connection to the server is lost and cannot be made again yet: Cannot connect to the server of )"
        R"(server table "[^"]*" )");
    std::smatch m;
    if (std::regex_match(E.Message, m, taken))
        return E.Kind == TKind::Insert && m[1] == E.Key ? "key taken" : "";
    if (std::regex_search(E.Message, changed)) return "changed by another";
    if (std::regex_search(E.Message, deleted)) return "deleted by another";
    // The two outcome patterns come before busy and lost because their messages can end in such a
    // cause. "Post: the record is stored, but what follows it failed: The table is busy: ..."
    // would otherwise count as busy, and EffectOf would say nothing was stored.
    if (std::regex_search(E.Message, unknown)) return E.IsWrite() ? "outcome unknown" : "";
    if (std::regex_search(E.Message, stored)) return E.IsWrite() ? "stored, then failed" : "";
    if (std::regex_search(E.Message, busy)) return "busy";
    if (std::regex_search(E.Message, lost)) return "connection lost";
    if (std::regex_search(E.Message, away)) return "server away";
    return "";
}

// Each record reads "key=value" and is closed by a semicolon: "12=ab;13=;" gives 12 with "ab" and
// 13 with an empty value. The split is at the first equals sign, and text after the last semicolon
// is ignored.
std::vector<std::pair<std::string, std::string>> ShownRecords(const TLoadEvent& Page) {
    std::vector<std::pair<std::string, std::string>> shown;
    if (Page.Kind != TKind::Page || Page.Failed) return shown;
    size_t from = 0;
    for (size_t end; (end = Page.Value.find(';', from)) != std::string::npos; from = end + 1) {
        const std::string record = Page.Value.substr(from, end - from);
        const size_t eq = record.find('=');
        if (eq != std::string::npos) shown.emplace_back(record.substr(0, eq), record.substr(eq + 1));
    }
    return shown;
}

TWriteEffect EffectOf(const TLoadEvent& E) {
    if (!E.IsWrite()) return TWriteEffect::None;
    if (!E.Failed) return TWriteEffect::Done;
    std::string kind = RefusalKind(E);
    if (kind == "stored, then failed") return TWriteEffect::Done;
    // Maybe works one way: such a write can explain a value found in the table, but its absence is
    // never held against the table.
    if (kind == "outcome unknown" || kind == "connection lost") return TWriteEffect::Maybe;
    return TWriteEffect::None;
}

// Returns one sentence per fault, and an empty list when none was found. Events may come in any
// order, but times of different processes are compared directly, so they must be on one clock. The
// maps hold pointers into Events, which must not change meanwhile.
std::vector<std::string> CheckLoad(const std::vector<TLoadEvent>& Events,
                                   const std::vector<TStoredRow>& Table) {
    std::vector<std::string> faults;
    for (const auto& e : Events)
        if (e.Failed && RefusalKind(e).empty())
            faults.push_back(Describe(e) + " was refused in words not the engine's: " + e.Message);

    // The writes that may have left something, per key; every write's value, to find it by.
    std::map<std::string, std::vector<const TLoadEvent*>> byKey;
    std::map<std::string, const TLoadEvent*> byValue;
    for (const auto& e : Events) {
        if (!e.IsWrite()) continue;
        // Deletes are kept out of byValue, as they store no value. For a repeated value the first
        // write stays the one found.
        if (e.Kind != TKind::Delete && !byValue.emplace(e.Value, &e).second)
            faults.push_back("the value " + e.Value + " was written twice: the log is not the load's");
        if (EffectOf(e) != TWriteEffect::None) byKey[e.Key].push_back(&e);
    }

    // The table: each key once, each value once, each value a write of that key that may have
    // stored it.
    std::map<std::string, const TLoadEvent*> final;
    std::set<std::string> valuesSeen;
    for (const auto& row : Table) {
        if (final.count(row.Key)) {
            faults.push_back("key " + row.Key + " is stored twice");
            continue;
        }
        if (!valuesSeen.insert(row.Company).second)
            faults.push_back("the value " + row.Company + " is stored in two records");
        if (row.Company != row.Contact) {
            faults.push_back("record " + row.Key + " holds parts of two writes (" + row.Company + ", " +
                             row.Contact + ")");
            final[row.Key] = nullptr;
            continue;
        }
        auto w = byValue.find(row.Company);
        if (w == byValue.end()) {
            faults.push_back("record " + row.Key + " holds " + row.Company + ", which nobody wrote");
            final[row.Key] = nullptr;
        } else if (w->second->Key != row.Key) {
            faults.push_back("record " + row.Key + " holds " + row.Company + ", written to key " +
                             w->second->Key);
            final[row.Key] = nullptr;
        } else if (EffectOf(*w->second) == TWriteEffect::None) {
            faults.push_back("record " + row.Key +
                             " holds the value of a refused write: " + Describe(*w->second));
            final[row.Key] = w->second;
        } else {
            final[row.Key] = w->second;
        }
    }

    // A page read shows each record as a write of it left it: a value nobody wrote to that key is
    // a fault, and so is a value that a write acknowledged before the read began had surely
    // replaced (it came after the shown value's write) or deleted: a stale read.
    for (const auto& page : Events) {
        for (const auto& [key, value] : ShownRecords(page)) {
            if (value.empty()) continue; // a record deleted elsewhere reads as empty
            auto w = byValue.find(value);
            if (w == byValue.end() || w->second->Key != key) {
                faults.push_back("a page read by process " + std::to_string(page.Process) + " showed " +
                                 value + " for key " + key + ", which no write of that key stored");
                continue;
            }
            auto writes = byKey.find(key);
            if (writes == byKey.end()) continue;
            for (const TLoadEvent* later : writes->second) {
                if (EffectOf(*later) != TWriteEffect::Done || later == w->second) continue;
                // Example: the shown value was written by 100, a later write ran from 200 to 300
                // and the page read began at 5300. That is stale by 5000 / 1000 = 5 us. Had the
                // later write begun at 90, the order would be open and nothing is reported.
                if (Before(*later, page) && Before(*w->second, *later))
                    faults.push_back("stale read: a page read by process " + std::to_string(page.Process) +
                                     " showed " + value + " for key " + key + ", though " + Describe(*later) +
                                     " was acknowledged " + std::to_string((page.Start - later->End) / 1000) +
                                     " us before the read began");
            }
        }
    }

    // A stored value names the last write of its record: whatever was acknowledged surely after
    // that write would have replaced or removed it. A record that is gone was deleted after each
    // of its acknowledged writes, as far as the times tell.
    for (const auto& [key, writes] : byKey) {
        auto stored = final.find(key);
        if (stored != final.end() && !stored->second) continue; // faulted above
        const TLoadEvent* last = stored == final.end() ? nullptr : stored->second;
        for (const TLoadEvent* e : writes) {
            if (EffectOf(*e) != TWriteEffect::Done || e == last) continue;
            if (last) {
                if (Before(*last, *e))
                    faults.push_back("record " + key + " holds " + last->Value + ", though " + Describe(*e) +
                                     " was acknowledged after that write");
                continue;
            }
            if (e->Kind == TKind::Delete) continue;
            bool deleted = false;
            // Deletes with an unknown outcome count here too, and so do overlapping ones: a delete
            // from 150 to 250 explains the loss of an insert from 100 to 200, one that ended at 90
            // does not.
            for (const TLoadEvent* d : writes)
                if (d->Kind == TKind::Delete && !Before(*d, *e)) deleted = true;
            if (!deleted)
                faults.push_back(Describe(*e) +
                                 " was acknowledged, but the record is gone and no delete came after it");
        }
    }
    return faults;
}
