#include "Csv.h"

void TCsvReader::Fail(int Line, const String& Fault) {
    // Skip the rest of the line, so that the next row starts clean.
    int c;
    while ((c = FIn.get()) != EOF && c != '\n') {
    }
    if (c == '\n') ++FLine;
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
                    if (c == '\n') ++FLine;
                    field += static_cast<char>(c);
                }
                continue;
            }
            if (c == '\n') break;
            if (c == '\r') continue;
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
        if (inQuotes) throw ECsvError(LineNo, "unterminated quote");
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
