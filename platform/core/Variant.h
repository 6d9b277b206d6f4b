// Variant: the value type that crosses the record engine's interface.
#pragma once

#include "SysUtils.h"

#include <variant>

class Variant {
public:
    enum class Kind { Empty, String, Integer, Boolean };

    Variant() = default;
    Variant(const char* S) : FValue(String(S)) {}
    Variant(const String& S) : FValue(S) {}
    Variant(String&& S) : FValue(std::move(S)) {}
    Variant(int V) : FValue(static_cast<int64_t>(V)) {}
    Variant(int64_t V) : FValue(V) {}
    Variant(bool V) : FValue(V) {}

    Kind Type() const { return static_cast<Kind>(FValue.index()); }
    bool IsEmpty() const { return Type() == Kind::Empty; }

    // The text of a String variant, read in place; null for the other kinds.
    const String* IfString() const { return std::get_if<String>(&FValue); }
    // Conversions; an impossible one raises EVariantError.
    String AsString() const;
    int64_t AsInteger() const;
    bool AsBoolean() const;

    // Comparisons the way the components compare engine answers: with a string, the
    // variant's text must match exactly; with an integer, the variant's number; with a
    // Boolean, its truth value. An empty variant equals only the empty string.
    bool operator==(const String& S) const;
    bool operator==(const char* S) const { return *this == String(S); }
    bool operator==(int64_t V) const;
    bool operator==(int V) const { return *this == static_cast<int64_t>(V); }
    bool operator==(bool V) const;
    bool operator==(const Variant& Other) const { return FValue == Other.FValue; }

private:
    std::variant<std::monostate, String, int64_t, bool> FValue;
};

// Delphi's VarToStr: the empty variant reads as the empty string.
inline String VarToStr(const Variant& V) { return V.AsString(); }
