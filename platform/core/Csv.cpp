#include "Csv.h"

// Whether C ends a line; the LF of a CR LF is taken with its CR.
bool TCsvReader::LineEnd(int C) {
    if (C == '\r' && FIn.peek() == '\n') FIn.get();
    return C == '\r' || C == '\n';
}

void TCsvReader::Fail(int Line, const String& Fault) {
    // Skip the rest of the line, so that the next row starts clean.
    int c;
    while ((c = FIn.get()) != EOF && !LineEnd(c)) {
    }
    if (c != EOF) ++FLine;
    throw ECsvError(Line, Fault);
}

bool TCsvReader::ReadRow(std::vector<String>& Fields, int& LineNo) {
    if (!FStarted) {
        FStarted = true;
        if (FIn.peek() == 0xEF) {
            char bom[3] = {};
            FIn.read(bom, 3);
            if (String(bom, 3) != "\xEF\xBB\xBF") {
                FIn.clear();
                FIn.seekg(0);
            }
        }
    }
    for (;;) {
        Fields.clear();
        LineNo = FLine;
        String field;
        bool quoted = false;   // the field began with a quote
        bool inQuotes = false; // inside that quote
        bool any = false;      // the row has content
        int c;
        for (;;) {
            c = FIn.get();
            if (c == EOF) break;
            if (inQuotes) {
                if (c == '"') {
                    if (FIn.peek() == '"') {
                        FIn.get();
                        field += '"';
                    } else {
                        inQuotes = false;
                    }
                } else {
                    // Kept as it is, CR LF included; it counts as one line.
                    if (c == '\n' || (c == '\r' && FIn.peek() != '\n')) ++FLine;
                    field += static_cast<char>(c);
                }
                continue;
            }
            if (LineEnd(c)) {
                c = '\n';
                break;
            }
            if (c == '"') {
                if (!field.empty()) Fail(LineNo, "a quote inside an unquoted field");
                quoted = inQuotes = any = true;
            } else if (c == ',') {
                any = true;
                Fields.push_back(field);
                field.clear();
                quoted = false;
            } else {
                if (quoted) Fail(LineNo, "text after a closing quote");
                any = true;
                field += static_cast<char>(c);
            }
        }
        if (inQuotes) throw ECsvUnterminatedQuote(LineNo, "unterminated quote");
        if (c == '\n') ++FLine;
        if (any) {
            Fields.push_back(field);
            return true;
        }
        if (c == EOF) return false; // only blank lines were left
    }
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
