/*
 * Turns a filter line into a typed command and tests stored field text against it.
 * ParseFilterCommand resolves the field and fixes once whether the value is a number; Matches then
 * cuts the character range out of a record's text and compares it as a number when both sides are
 * numbers, otherwise as text. TFilterProgram gathers the commands' fields so that commands on the
 * same field share one value slot.
 */
#include "Filter.h"

#include <algorithm>
#include <vector>

namespace {
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Out is written only on success, and a signed number such as "+3" is refused.
bool ParsePosition(const String& S, size_t& Out) {
    int64_t v = 0;
    if (!ParseWholeNumber(S, v) || S[0] == '+' || S[0] == '-' || v < 1) return false;
    Out = static_cast<size_t>(v);
    return true;
}

template <class T> bool Compare(TCompareOp Op, const T& A, const T& B) {
    switch (Op) {
    case TCompareOp::Equal:
        return A == B;
    case TCompareOp::NotEqual:
        return A != B;
    case TCompareOp::Less:
        return A < B;
    case TCompareOp::Greater:
        return A > B;
    case TCompareOp::LessEqual:
        return A <= B;
    case TCompareOp::GreaterEqual:
        return A >= B;
    }
    return false;
}
} // namespace

// Positions count characters, not bytes: in "aéb" (four bytes) Start 2 and End 2 set begin to 1
// and stop at the "b", pos 3, giving the two bytes of "é". An End past the text lets pos run to
// its size. The view points into Text.
std::string_view Utf8Slice(std::string_view Text, size_t Start, size_t End) {
    size_t pos = 0, chars = 0, begin = Text.size();
    // Walk to the first byte of character Start, then to the byte after character End.
    for (; pos < Text.size(); ++pos) {
        if (IsContinuation(static_cast<unsigned char>(Text[pos]))) continue;
        ++chars;
        if (chars == Start) begin = pos;
        if (chars == End + 1) break;
    }
    if (begin >= Text.size()) return {};
    return Text.substr(begin, pos - begin);
}

std::optional<TFilterCommand> ParseFilterCommand(const String& Line, const TSchema& Schema) {
    if (Trim(Line).empty()) return std::nullopt;
    auto fault = [&](const String& Why) {
        return EEngineError("Filter command " + QuoteInput(Line) + ": " + Why, E_INVALIDARG);
    };
    std::vector<String> parts;
    size_t from = 0;
    for (size_t comma; (comma = Line.find(',', from)) != String::npos; from = comma + 1)
        parts.push_back(Line.substr(from, comma - from));
    // The last comma must be there, so "d,NAME,1,3,=,abc," gives six parts and a blank rest. A
    // value cannot contain a comma, as it would make a seventh part.
    if (!Trim(Line.substr(from)).empty() || parts.size() != 6)
        throw fault(
            "six fields each followed by a comma are expected (description,field,start,end,comparison,"
            "value,), found " +
            IntToStr(static_cast<int64_t>(parts.size())) + " comma" + (parts.size() == 1 ? "" : "s") +
            (Trim(Line.substr(from)).empty() ? "" : " and text after the last one"));
    TFilterCommand c;
    c.Line = Line;
    String field = Trim(parts[1]);
    if (field.empty()) throw fault("the field name is missing");
    c.Field = Schema.FindField(field);
    if (c.Field < 0) throw fault("unknown field " + QuoteInput(field));
    String start = Trim(parts[2]), end = Trim(parts[3]);
    if (!ParsePosition(start, c.Start))
        throw fault("the start " + QuoteInput(start) + " must be a whole number from 1");
    if (!ParsePosition(end, c.End))
        throw fault("the end " + QuoteInput(end) + " must be a whole number from 1");
    if (c.End < c.Start) throw fault("the end " + end + " comes before the start " + start);
    String op = Trim(parts[4]);
    if (op == "=")
        c.Op = TCompareOp::Equal;
    else if (op == "<>")
        c.Op = TCompareOp::NotEqual;
    else if (op == "<")
        c.Op = TCompareOp::Less;
    else if (op == ">")
        c.Op = TCompareOp::Greater;
    else if (op == "<=")
        c.Op = TCompareOp::LessEqual;
    else if (op == ">=")
        c.Op = TCompareOp::GreaterEqual;
    else
        throw fault("unknown comparison " + QuoteInput(op) + " (=, <>, <, >, <= or >= expected)");
    c.Value = Trim(parts[5]);
    c.ValueIsNumber = FilterNumber(c.Value, c.ValueNumber);
    // The range is tested before the cast, because converting a double that int64_t cannot hold is
    // undefined.
    c.ValueIsWhole = c.ValueIsNumber && c.ValueNumber > -1e15 && c.ValueNumber < 1e15 &&
                     c.ValueNumber == static_cast<double>(static_cast<int64_t>(c.ValueNumber));
    return c;
}

bool FilterNumber(std::string_view Text, double& Out) {
    // Within the bounds when the text is short; else counted: the digits before the point after
    // leading zeros, and the zeros after the point before the first other digit.
    if (Text.size() > FilterNumberDigits) {
        size_t at = Text[0] == '+' || Text[0] == '-' ? 1 : 0;
        while (at < Text.size() && Text[at] == '0')
            ++at;
        const size_t whole = std::min(Text.find('.', at), Text.size());
        if (whole - at > FilterNumberDigits) return false;
        // No digit other than 0 stands before the point. With 199 zeros after it, first - whole is
        // 200 and the text passes; with 200 zeros it is 201 and fails. Zeros alone find no first
        // digit and pass.
        if (at == whole && whole < Text.size()) {
            const size_t first = Text.find_first_not_of('0', whole + 1);
            if (first != std::string_view::npos && first - whole > FilterNumberDigits) return false;
        }
    }
    return ParseDecimal(Text, Out);
}

namespace {
// The number a text of one to 15 ASCII digits spells; false for any other text.
bool SmallWholeNumber(std::string_view Text, int64_t& Out) {
    if (Text.empty() || Text.size() > 15) return false;
    int64_t n = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        // Fifteen digits neither overflow int64_t nor lose precision when Matches converts the
        // result to double.
        n = n * 10 + (c - '0');
    }
    Out = n;
    return true;
}
} // namespace

// With the value 10 and Less, the part "9" passes as a number, though as text it sorts after "10".
// A part that is no number falls through to a bytewise text comparison.
bool TFilterCommand::Matches(std::string_view FieldText) const {
    std::string_view part = Utf8Slice(FieldText, Start, End);
    if (int64_t whole = 0; ValueIsWhole && SmallWholeNumber(part, whole))
        return Compare(Op, static_cast<double>(whole), ValueNumber);
    if (ValueIsNumber) {
        double n = 0;
        if (FilterNumber(part, n)) return Compare(Op, n, ValueNumber);
    }
    return Compare(Op, part, std::string_view(Value));
}

// The steps keep pointers into Commands, so that vector must outlive the program and not
// reallocate. Fields 4, 2, 4 give FFields {4, 2} and slots 0, 1, 0.
TFilterProgram::TFilterProgram(const std::vector<TFilterCommand>& Commands) {
    for (const auto& c : Commands) {
        auto at = std::find(FFields.begin(), FFields.end(), c.Field);
        // Taking the iterator insert returns matters: growth may invalidate the old one.
        if (at == FFields.end()) at = FFields.insert(FFields.end(), c.Field);
        FSteps.emplace_back(&c, static_cast<size_t>(at - FFields.begin()));
    }
}
