// How each filter command becomes SQL. A command compares the characters Start..End of a field
// with its value: as numbers when the value and that part are both numbers (FilterNumber), else
// as text, byte by byte. On the server:
// - the part is substr() of the column (which counts characters, as Utf8Slice does), a column
//   without a value being the empty text, and a whole-number column read as its text;
// - "is a number" is a pattern of ParseDecimal's forms with FilterNumber's bounds (a whole-number
//   column's parts need none: each is digits, with or without a minus, or no number at all);
// - numbers compare as double precision, as the engine compares them, and a part is converted
//   only where CASE has found it a number, so that no row's text can make the statement fail;
// - text compares under the "C" collation: by bytes, as the engine's std::string_view does.
// A whole-number column compared for (in)equality with a whole value lists the few texts a part
// can have that equal it, so that the server compares texts and converts nothing.
#include "PgFilter.h"

#include "Storage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {
const char* OperatorText(TCompareOp Op) {
    switch (Op) {
    case TCompareOp::Equal:
        return "=";
    case TCompareOp::NotEqual:
        return "<>";
    case TCompareOp::Less:
        return "<";
    case TCompareOp::Greater:
        return ">";
    case TCompareOp::LessEqual:
        return "<=";
    case TCompareOp::GreaterEqual:
        return ">=";
    }
    return "=";
}

// The longest text of a bigint ("-9223372036854775808").
constexpr size_t LongestWholeNumber = 20;
// Below this every whole number is a double exactly, and every double a distinct whole number.
constexpr double ExactWholes = 9007199254740992.0; // 2^53

// The texts of at most Longest characters that a part of a whole number's text (a minus only at
// its start, no leading zeros in the number itself) can be and that equal Value, a whole number:
// its digits after any count of zeros, with the minus of a negative one; zero as zeros, with or
// without a minus.
std::vector<String> WholeNumberTexts(double Value, size_t Longest) {
    std::vector<String> r;
    const int64_t whole = static_cast<int64_t>(Value);
    const String digits = whole == 0 ? String() : IntToStr(whole < 0 ? -whole : whole);
    for (String zeros = whole == 0 ? "0" : ""; zeros.size() + digits.size() + (whole < 0 ? 1 : 0) <= Longest;
         zeros += '0') {
        // Built by appending: GCC 12 falsely warns of an overlap for "-" + a temporary string.
        String text = zeros;
        text += digits;
        if (whole >= 0) r.push_back(text);
        if (whole <= 0 && text.size() + 1 <= Longest) r.push_back(text.insert(0, 1, '-'));
    }
    return r;
}

class TBuilder {
public:
    TBuilder(const TSchema& Columns, int First) : FColumns(Columns), FNext(First) {}

    String Command(const TFilterCommand& C) {
        const TFieldDef& field = FColumns.Fields[static_cast<size_t>(C.Field)];
        const bool whole = field.Type == TFieldType::Integer;
        // The part and its parameters, made where the statement names it.
        String part, text;
        auto makePart = [&] {
            constexpr size_t most = static_cast<size_t>(std::numeric_limits<int32_t>::max());
            part = "substr(" + QuoteIdent(field.Name) + (whole ? "::text" : "") + ", " +
                   Param(IntToStr(static_cast<int64_t>(std::min(C.Start, most)))) + "::int4, " +
                   Param(IntToStr(static_cast<int64_t>(std::min(C.End - C.Start + 1, most)))) + "::int4)";
            text = "coalesce(" + part + ", '')";
        };
        const String op = OperatorText(C.Op);
        // An empty part is no number and equals no value but the empty one.
        if (!C.ValueIsNumber) {
            makePart();
            if (C.Op == TCompareOp::Equal && !C.Value.empty())
                return part + " = " + Param(C.Value) + "::text";
            return text + " COLLATE \"C\" " + op + " " + Param(C.Value) + "::text";
        }
        const bool equality = C.Op == TCompareOp::Equal || C.Op == TCompareOp::NotEqual;
        if (whole && equality && std::abs(C.ValueNumber) < ExactWholes &&
            C.ValueNumber == std::trunc(C.ValueNumber)) {
            const std::vector<String> texts =
                WholeNumberTexts(C.ValueNumber, std::min(C.End - C.Start + 1, LongestWholeNumber));
            if (texts.empty()) return C.Op == TCompareOp::Equal ? "false" : "true";
            makePart();
            String list = "{";
            for (const auto& t : texts) {
                if (list.size() > 1) list += ',';
                list += t;
            }
            list += '}';
            if (C.Op == TCompareOp::Equal) return part + " = ANY(" + Param(list) + "::text[])";
            return text + " <> ALL(" + Param(list) + "::text[])";
        }
        makePart();
        const String isNumber =
            whole ? text + " NOT IN ('', '-')"
                  : "(" + text + " ~ '^[+-]?([0-9]+|[0-9]*[.][0-9]+)$' AND (octet_length(" + text +
                        ") <= " + IntToStr(static_cast<int64_t>(FilterNumberDigits)) + " OR " + text +
                        " !~ '^[+-]?0*([1-9][0-9]{" + IntToStr(static_cast<int64_t>(FilterNumberDigits)) +
                        "}|[.]0{" + IntToStr(static_cast<int64_t>(FilterNumberDigits)) + "}0*[1-9])'))";
        const String number = text + "::float8";
        char value[32];
        std::snprintf(value, sizeof value, "%.17g", C.ValueNumber);
        // A value that is a number equals no part that is not one.
        const String otherwise = C.Op == TCompareOp::Equal ? String("false")
                                 : C.Op == TCompareOp::NotEqual
                                     ? String("true")
                                     : text + " COLLATE \"C\" " + op + " " + Param(C.Value) + "::text";
        return "CASE WHEN " + isNumber + " THEN " + number + " " + op + " " + Param(value) +
               "::float8 ELSE " + otherwise + " END";
    }

    std::vector<String> Params;

private:
    String Param(const String& Value) {
        Params.push_back(Value);
        String mark = "$";
        mark += IntToStr(FNext++);
        return mark;
    }

    const TSchema& FColumns;
    int FNext;
};
} // namespace

TServerCondition ServerCondition(const TFilterProgram& Filter, const TSchema& Columns, int First) {
    TBuilder builder(Columns, First);
    String sql;
    for (const TFilterCommand* c : Filter.Commands())
        sql += (sql.empty() ? "(" : " AND (") + builder.Command(*c) + ")";
    return {sql.empty() ? String("true") : sql, std::move(builder.Params)};
}
