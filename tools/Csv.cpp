/*
 * Reads CSV rows from a stream and writes single values back in the same form. The reader walks
 * each line character by character with one flag for being inside quotes, and fetches further
 * lines while that flag is set. The writer adds quotes only around values that need them.
 */
#include "Csv.h"

namespace {
// Files written on Windows end their lines with a carriage return too.
void StripCarriageReturn(std::string& Line) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
}
} // namespace

bool TCsvReader::ReadRow(std::vector<std::string>& Fields, int& LineNo) {
    Fields.clear();
    std::string line;
    if (!std::getline(FIn, line)) return false;
    LineNo = ++FLine;
    StripCarriageReturn(line);
    if (FLine == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3); // byte order mark
    std::string field;
    bool quoted = false;
    for (size_t i = 0;; ++i) {
        if (i == line.size()) {
            if (!quoted) break;
            // A quoted field goes on over the line break.
            std::string more;
            if (!std::getline(FIn, more)) break;
            ++FLine;
            StripCarriageReturn(more);
            field += '\n';
            line = more;
            // The loop's ++i wraps this to 0, so the new line is read from its first character.
            i = static_cast<size_t>(-1);
            continue;
        }
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            Fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    Fields.push_back(field);
    return true;
}

std::string CsvField(const std::string& Value) {
    if (Value.find_first_of(",\"\r\n") == std::string::npos) return Value;
    std::string r = "\"";
    for (char c : Value) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}
