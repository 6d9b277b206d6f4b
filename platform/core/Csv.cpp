#include "Csv.h"

#include <utility>

// Whether C ends a line; the LF of a CR LF is taken with its CR.
bool TCsvReader::LineEnd(int C) {
    if (C == '\r' && FBuf.sgetc() == '\n') FBuf.sbumpc();
    return C == '\r' || C == '\n';
}

void TCsvReader::Fail(int Line, const String& Fault) {
    // Skip the rest of the line, so that the next row starts clean.
    int c;
    while ((c = FBuf.sbumpc()) != EOF && !LineEnd(c)) {
    }
    if (c != EOF) ++FLine;
    throw ECsvError(Line, Fault);
}

// Keep: the fields' texts go into Fields (else the row is only read through, and Fields is
// untouched).
template <bool Keep> bool TCsvReader::Read(std::vector<String>& Fields, int& LineNo) {
    if (!FStarted) {
        FStarted = true;
        if (FBuf.sgetc() == 0xEF) {
            char bom[3] = {};
            FIn.read(bom, 3);
            if (String(bom, 3) != "\xEF\xBB\xBF") {
                FIn.clear();
                FIn.seekg(0);
            }
        }
    }
    for (;;) {
        // The row's fields go into Fields' first places, whose texts keep their room from the
        // row before: a long file is read without a new string per field.
        size_t count = 0;
        bool content = false; // the field holds a character (as field.empty() tells when kept)
        auto put = [&](String& Field) {
            content = false;
            if constexpr (!Keep) return;
            if (count < Fields.size())
                Fields[count].swap(Field);
            else
                Fields.push_back(std::move(Field));
            ++count;
            Field.clear();
        };
        LineNo = FLine;
        String field;
        bool quoted = false;   // the field began with a quote
        bool inQuotes = false; // inside that quote
        bool any = false;      // the row has content
        int c;
        for (;;) {
            c = FBuf.sbumpc();
            if (c == EOF) break;
            if (inQuotes) {
                if (c == '"') {
                    if (FBuf.sgetc() == '"') {
                        FBuf.sbumpc();
                        content = true;
                        if constexpr (Keep) field += '"';
                    } else {
                        inQuotes = false;
                    }
                } else {
                    // Kept as it is, CR LF included; it counts as one line.
                    if (c == '\n' || (c == '\r' && FBuf.sgetc() != '\n')) ++FLine;
                    content = true;
                    if constexpr (Keep) field += static_cast<char>(c);
                }
                continue;
            }
            if (LineEnd(c)) {
                c = '\n';
                break;
            }
            if (c == '"') {
                if (content) Fail(LineNo, "a quote inside an unquoted field");
                quoted = inQuotes = any = true;
            } else if (c == ',') {
                any = true;
                put(field);
                quoted = false;
            } else {
                if (quoted) Fail(LineNo, "text after a closing quote");
                any = content = true;
                if constexpr (Keep) field += static_cast<char>(c);
            }
        }
        if (inQuotes) throw ECsvUnterminatedQuote(LineNo, "unterminated quote");
        if (c == '\n') ++FLine;
        if (any) {
            put(field);
            if constexpr (Keep) Fields.resize(count);
            return true;
        }
        if (c == EOF) { // only blank lines were left
            if constexpr (Keep) Fields.clear();
            return false;
        }
    }
}

bool TCsvReader::ReadRow(std::vector<String>& Fields, int& LineNo) {
    return Read<true>(Fields, LineNo);
}

bool TCsvReader::SkipRow(int& LineNo) {
    std::vector<String> none;
    return Read<false>(none, LineNo);
}

String CsvField(const String& Value) {
    if (Value.find_first_of(",\"\r\n") == String::npos) return Value;
    String r = "\"";
    for (char c : Value) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}
