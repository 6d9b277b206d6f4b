// The CSV reader: any bytes are read row by row or refused row by row, it always reaches the
// end, and every row it reads is read back the same from the form CsvField writes.
#include "Csv.h"
#include "FuzzSupport.h"

#include <sstream>

namespace {

// Reads every row; refused rows are skipped as the import skips them.
std::vector<std::vector<String>> ReadAll(const String& Text, size_t Bound) {
    std::istringstream in(Text);
    TCsvReader csv(in);
    std::vector<std::vector<String>> rows;
    std::vector<String> row;
    int line = 0, lastLine = 0;
    for (size_t step = 0;; ++step) {
        fuzz::Require(step <= Bound, "the reader does not reach the end");
        try {
            if (!csv.ReadRow(row, line)) break;
            rows.push_back(row);
        } catch (const ECsvError& e) {
            line = e.Line();
        }
        fuzz::Require(line > lastLine || step == 0, "a row that does not start after the one before");
        lastLine = line;
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    String text(reinterpret_cast<const char*>(Data), Size);
    auto rows = ReadAll(text, Size + 1);
    // A header row first, so that a first field that starts with a byte order mark is not read as one.
    String written = "h\n";
    for (const auto& row : rows) {
        fuzz::Require(!row.empty(), "an empty row");
        for (size_t i = 0; i < row.size(); ++i)
            written += (i ? "," : "") + CsvField(row[i]);
        written += "\n";
    }
    auto again = ReadAll(written, written.size() + 1);
    fuzz::Require(!again.empty() && again.front() == std::vector<String>{"h"}, "the header row is lost");
    again.erase(again.begin());
    // A row of one empty field writes a blank line, which the reader skips.
    std::vector<std::vector<String>> expected;
    for (const auto& row : rows)
        if (!(row.size() == 1 && row[0].empty())) expected.push_back(row);
    fuzz::Require(again == expected, "rows read back differ from the rows written");
    return 0;
}
