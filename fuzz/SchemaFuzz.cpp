// The schema-file reader: any text is read or refused with a message naming the file and line;
// what it reads keeps the promises the engine builds on.
#include "FuzzSupport.h"
#include "Schema.h"

#include <algorithm>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const String file = fuzz::File("input.SFD");
    fuzz::WriteFile(file, {reinterpret_cast<const char*>(Data), Size});
    TSchema s;
    try {
        s = LoadSchema(file);
    } catch (const EEngineError& e) {
        fuzz::Require(String(e.what()).find(file) != String::npos, "a refusal that does not name the file: " +
                                                                       String(e.what()));
        return 0;
    }
    fuzz::Require(!s.TableName.empty() && IsIdentifier(s.TableName), "a table name that is no identifier");
    fuzz::Require(!s.Fields.empty() && s.Fields.size() <= MaxFields, "a field count out of range");
    fuzz::Require(s.KeyIndex >= 0 && static_cast<size_t>(s.KeyIndex) < s.Fields.size(), "no key field");
    fuzz::Require(s.StorageFile.empty() != s.Server.empty(), "not exactly one of a storage file and a server");
    fuzz::Require(std::none_of(s.Server.begin(), s.Server.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
                  "a server line with control characters");
    std::set<String> names;
    for (size_t i = 0; i < s.Fields.size(); ++i) {
        const TFieldDef& f = s.Fields[i];
        fuzz::Require(IsIdentifier(f.Name), "a field name that is no identifier");
        fuzz::Require(f.Size > 0, "a field size that is not positive");
        fuzz::Require(f.Key == (static_cast<int>(i) == s.KeyIndex), "a key flag off the key field");
        fuzz::Require(s.FindField(f.Name) == static_cast<int>(i), "a field its name does not find");
        fuzz::Require(names.insert(UpperCase(f.Name)).second, "a field name taken twice");
        // Every field refuses or passes any value without harm; the key refuses the empty one.
        fuzz::Require(!CheckValue(f, "").empty() == f.Key, "the empty value's check");
    }
    return 0;
}
