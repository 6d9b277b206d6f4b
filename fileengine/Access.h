// Access files: who may do what with a table. They guard the program's use of the table,
// not the file itself, and hold no secrets: only user names, kinds and rights.
#pragma once

#include "Schema.h"

#include <vector>

enum class TUserKind { Designer, Explorer };

struct TUserRights {
    TUserKind Kind = TUserKind::Explorer;
    bool Insert = false, Edit = false, Delete = false;
    std::vector<String> ReadOnlyFields;

    static TUserRights Full() { return {TUserKind::Designer, true, true, true, {}}; }
    static TUserRights BrowseOnly() { return {}; }
    bool IsReadOnlyField(const String& Name) const;
};

struct TAccessEntry {
    String User;
    TUserRights Rights;
};

// Reads an access file; a fault raises EEngineError naming the file and the line.
std::vector<TAccessEntry> LoadAccessEntries(const String& FileName);
// The rights of User in Entries: listed users get theirs, everyone else may only browse.
TUserRights RightsOf(const std::vector<TAccessEntry>& Entries, const String& User);
const char* UserKindName(TUserKind Kind);
