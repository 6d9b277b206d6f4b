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

// Characters Start..End (1-based, inclusive) of a UTF-8 text, clipped to its length.
std::string_view Utf8Slice(std::string_view Text, size_t Start, size_t End);

// Filter lines made ready to test a whole table: each field they name is read once, and a
// record's values come in the order of Fields().
class TFilterProgram {
public:
    explicit TFilterProgram(const std::vector<TFilterCommand>& Commands);
    const std::vector<int>& Fields() const { return FFields; }
    bool Matches(const std::vector<std::string_view>& Values) const {
        for (const auto& [command, slot] : FSteps)
            if (!command->Matches(Values[slot])) return false;
        return true;
    }

private:
    std::vector<int> FFields;
    std::vector<std::pair<const TFilterCommand*, size_t>> FSteps;
};
