// The CSV reader and writer that the source table and the fds tool share.
#include "Csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using Rows = std::vector<std::pair<int, std::vector<String>>>;

// Every row with the line it starts on; a malformed row shows as its line and "!" + fault.
Rows ReadAll(const String& Text) {
    std::istringstream in(Text);
    TCsvReader csv(in);
    Rows rows;
    std::vector<String> fields;
    int line = 0;
    for (;;) {
        try {
            // ReadRow fills fields and line, and returns false at the end of the input. Both
            // variables are reused on each pass, so every stored row needs its own copy of fields.
            if (!csv.ReadRow(fields, line)) break;
            rows.emplace_back(line, fields);
        } catch (const ECsvError& e) {
            // The loop carries on after a fault, so ReadRow must have moved past the malformed row
            // before it throws, or this would never end. The line is taken from the exception
            // because a failed read need not have set the local variable.
            rows.emplace_back(e.Line(), std::vector<String>{"!" + e.Message()});
        }
    }
    return rows;
}

struct TCsvCase {
    // Becomes the suffix of the test name, so it must be unique and hold just letters, digits or
    // underscores.
    const char* Name;
    String Text;
    Rows Expected;
};

class CsvRead : public ::testing::TestWithParam<TCsvCase> {};

TEST_P(CsvRead, ReadsRowsWithTheirLines) { EXPECT_EQ(ReadAll(GetParam().Text), GetParam().Expected); }

// A pass that keeps no texts finds the same rows, on the same lines, with the same refusals.
TEST_P(CsvRead, SkippingRowsFindsTheSameRowsAndRefusals) {
    std::istringstream in(GetParam().Text);
    TCsvReader csv(in);
    std::vector<std::pair<int, String>> found, expected;
    int line = 0;
    for (;;) {
        try {
            if (!csv.SkipRow(line)) break;
            found.emplace_back(line, "");
        } catch (const ECsvError& e) {
            found.emplace_back(e.Line(), "!" + e.Message());
        }
    }
    for (const auto& [at, fields] : GetParam().Expected)
        expected.emplace_back(at, fields.size() == 1 && fields[0].rfind("!", 0) == 0 ? fields[0] : String());
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRead,
    ::testing::Values(
        TCsvCase{"Plain", "a,b\n1,2\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        TCsvCase{"WindowsLinesAndByteOrderMark", "\xEF\xBB\xBF" "a,b\r\n1,\r\n", {{1, {"a", "b"}}, {2, {"1", ""}}}},
        TCsvCase{"NoLastLineBreak", "a\n高雄", {{1, {"a"}}, {2, {"高雄"}}}},
        TCsvCase{"QuotedCommaQuoteAndLineBreak",
                 "\"No. 5, Zhongshan Rd.\",\"say \"\"hi\"\"\",\"two\nlines\"\nx,y,z\n",
                 {{1, {"No. 5, Zhongshan Rd.", "say \"hi\"", "two\nlines"}}, {3, {"x", "y", "z"}}}},
        TCsvCase{"BlankLinesAreSkipped", "a\n\n\r\nb\n\n", {{1, {"a"}}, {4, {"b"}}}},
        TCsvCase{"AQuotedEmptyFieldIsARow", "\"\"\n", {{1, {""}}}},
        TCsvCase{"MalformedRowsAreReportedAndReadingGoesOn",
                 "a\"b,c\n\"x\"y\nok\n",
                 {{1, {"!a quote inside an unquoted field"}}, {2, {"!text after a closing quote"}}, {3, {"ok"}}}},
        TCsvCase{"UnterminatedQuote", "a\n\"open,\nstill\n", {{1, {"a"}}, {2, {"!unterminated quote"}}}},
        // A lone carriage return ends a line, as in old Mac files: it never joins two values.
        TCsvCase{"LoneCarriageReturnsEndLines", "a,b\rc,d\r\ne\rf", {{1, {"a", "b"}}, {2, {"c", "d"}}, {3, {"e"}}, {4, {"f"}}}},
        TCsvCase{"LoneCarriageReturnInQuotesIsKeptAndCounted", "\"x\ry\",1\rz\n", {{1, {"x\ry", "1"}}, {3, {"z"}}}},
        TCsvCase{"MalformedRowEndsAtALoneCarriageReturn", "a\"b\rok\n", {{1, {"!a quote inside an unquoted field"}}, {2, {"ok"}}}},
        // Each row has its own fields, however many the row before had and however long they were.
        TCsvCase{"RowsOfEveryLengthInTurn", "a long first field,b,c,d\nx\n,\nlonger than the one before it,y\n",
                 {{1, {"a long first field", "b", "c", "d"}}, {2, {"x"}}, {3, {"", ""}}, {4, {"longer than the one before it", "y"}}}}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST(CsvWrite, FieldsAreQuotedOnlyWhenTheyNeedItAndReadBack) {
    const std::vector<String> values = {"plain", "a,b", "say \"hi\"", "two\nlines", "", "台北"};
    String line;
    for (size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + CsvField(values[i]);
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(ReadAll(line + "\n"), (Rows{{1, values}}));
}

} // namespace
