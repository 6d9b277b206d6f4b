// Filter command lines: "description,field,start,end,comparison,value," evaluated in C++.
#pragma once

#include "Schema.h"

#include <optional>
#include <string_view>
#include <vector>

enum class TCompareOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

struct TFilterCommand {
    String Line;
    int Field = -1;
    size_t Start = 1, End = 1; // 1-based character positions, inclusive
    TCompareOp Op = TCompareOp::Equal;
    String Value;
    // The value is a number as FilterNumber reads one.
    bool ValueIsNumber = false;
    double ValueNumber = 0;
    // The value is a whole number of at most 15 digits: a part made of digits only compares
    // as the number it spells without being parsed as a decimal.
    bool ValueIsWhole = false;

    // Whether the field's stored text FieldText passes this command.
    bool Matches(std::string_view FieldText) const;
};

// Parses one line against Schema; a blank line gives nothing. A malformed line or an
// unknown field raises EEngineError quoting the line and naming the fault.
std::optional<TFilterCommand> ParseFilterCommand(const String& Line, const TSchema& Schema);

// A filter's number: a strict decimal (ParseDecimal's forms) whose size is from 1e-200 to below
// 1e200, or zero. A part or a value outside those bounds compares as text: every such number
// reads the same everywhere the filter is evaluated, without overflow or underflow.
bool FilterNumber(std::string_view Text, double& Out);
// The bounds, as digits: at most so many before the point, and a first digit other than 0 at
// most so far after it.
inline constexpr size_t FilterNumberDigits = 200;

// Characters Start..End (1-based, inclusive) of a UTF-8 text, clipped to its length.
std::string_view Utf8Slice(std::string_view Text, size_t Start, size_t End);

// Filter lines made ready to test a whole table: each field they name is read once, and a
// record's values come in the order of Fields().
class TFilterProgram {
public:
    explicit TFilterProgram(const std::vector<TFilterCommand>& Commands);
    const std::vector<int>& Fields() const { return FFields; }
    // The commands, in the order they were given.
    std::vector<const TFilterCommand*> Commands() const {
        std::vector<const TFilterCommand*> r;
        for (const auto& step : FSteps)
            r.push_back(step.first);
        return r;
    }
    bool Matches(const std::vector<std::string_view>& Values) const {
        for (const auto& [command, slot] : FSteps)
            if (!command->Matches(Values[slot])) return false;
        return true;
    }

private:
    std::vector<int> FFields;
    std::vector<std::pair<const TFilterCommand*, size_t>> FSteps;
};
