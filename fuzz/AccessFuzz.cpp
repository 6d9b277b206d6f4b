// The access-file reader: any text is read or refused with a message naming the file and line;
// what it reads gives each listed user the rights of their kind and everyone else browsing only.
#include "Access.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const String file = fuzz::File("input.access");
    fuzz::WriteFile(file, {reinterpret_cast<const char*>(Data), Size});
    std::vector<TAccessEntry> entries;
    try {
        entries = LoadAccessEntries(file);
    } catch (const EEngineError& e) {
        fuzz::Require(String(e.what()).starts_with(file + ":"), "a refusal that does not name the file and line: " +
                                                                     String(e.what()));
        return 0;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const TAccessEntry& e = entries[i];
        fuzz::Require(!e.User.empty() && e.User[0] != '#', "a user with no name, or a comment read as one");
        for (size_t j = 0; j < i; ++j)
            fuzz::Require(entries[j].User != e.User, "a user listed twice");
        TUserRights r = RightsOf(entries, e.User);
        if (r.Kind == TUserKind::Designer)
            fuzz::Require(r.Insert && r.Edit && r.Delete && r.ReadOnlyFields.empty(), "a Designer without every right");
        for (const auto& f : r.ReadOnlyFields)
            fuzz::Require(!f.empty() && r.IsReadOnlyField(f), "a read-only field that is not read-only");
    }
    TUserRights stranger = RightsOf(entries, "\x01 nobody");
    fuzz::Require(stranger.Kind == TUserKind::Explorer && !stranger.Insert && !stranger.Edit && !stranger.Delete,
                  "an unlisted user with rights");
    return 0;
}
