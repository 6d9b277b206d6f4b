/*
 * Parses a text file of users into access entries and finds one user's rights among them. Each
 * line holds a user name, a kind and, for an Explorer, any rights, split at whitespace. Nothing is
 * kept between calls, so each load reads the file afresh.
 */
#include "Access.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

bool TUserRights::IsReadOnlyField(const String& Name) const {
    for (const auto& f : ReadOnlyFields)
        if (EqualsNoCase(f, Name)) return true;
    return false;
}

const char* UserKindName(TUserKind Kind) {
    return Kind == TUserKind::Designer ? "Designer" : "Explorer";
}

std::vector<TAccessEntry> LoadAccessEntries(const String& FileName) {
    std::ifstream in(FileName);
    if (!in) throw EEngineError("Cannot read access file \"" + FileName + "\": " + std::strerror(errno));
    std::vector<TAccessEntry> r;
    String line;
    int lineNo = 0;
    // Holds lineNo by reference, so the message names the line being read; it only builds the
    // error, the caller throws it.
    auto fault = [&](const String& Why) {
        return EEngineError(FileName + ":" + IntToStr(lineNo) + ": " + Why);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream words(line);
        String user, kind, right;
        // Skipped lines are still counted, which keeps reported line numbers true to the file.
        if (!(words >> user) || user[0] == '#') continue;
        if (!(words >> kind)) throw fault("user " + QuoteInput(user) + " has no kind (Designer or Explorer)");
        for (const auto& e : r)
            if (e.User == user) throw fault("user " + QuoteInput(user) + " is listed twice");
        TAccessEntry e;
        e.User = user;
        if (EqualsNoCase(kind, "Designer"))
            e.Rights = TUserRights::Full();
        else if (EqualsNoCase(kind, "Explorer"))
            e.Rights.Kind = TUserKind::Explorer;
        else
            throw fault("unknown kind " + QuoteInput(kind) + " (Designer or Explorer expected)");
        // An Explorer starts with no rights, and each word adds one.
        while (words >> right) {
            if (e.Rights.Kind == TUserKind::Designer)
                throw fault("a Designer has every right; " + QuoteInput(right) + " is for Explorers only");
            if (EqualsNoCase(right, "insert"))
                e.Rights.Insert = true;
            else if (EqualsNoCase(right, "edit"))
                e.Rights.Edit = true;
            else if (EqualsNoCase(right, "delete"))
                e.Rights.Delete = true;
            else if (right.size() > 9 && EqualsNoCase(right.substr(0, 9), "readonly=")) {
                // "readonly=Title,,Author" yields Title and Author; a space after a comma would
                // end the word. Names are not checked against a schema here.
                std::istringstream fields(right.substr(9));
                String f;
                while (std::getline(fields, f, ','))
                    if (!f.empty()) e.Rights.ReadOnlyFields.push_back(f);
            } else
                throw fault("unknown right " + QuoteInput(right) +
                            " (insert, edit, delete or readonly=FIELD,... expected)");
        }
        r.push_back(e);
    }
    return r;
}

TUserRights RightsOf(const std::vector<TAccessEntry>& Entries, const String& User) {
    // User names match by exact case, unlike kinds, rights and field names: "ann" does not get the
    // rights of "Ann".
    for (const auto& e : Entries)
        if (e.User == User) return e.Rights;
    return TUserRights::BrowseOnly();
}
