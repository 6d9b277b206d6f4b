/*
 * Reads a variant's value as text, integer or boolean, converting by the kind it holds, and
 * compares it with plain values through the same conversions. Empty reads as "", 0 or false, while
 * text that does not parse raises EVariantError from the As methods.
 */
#include "Variant.h"

namespace {
const char* KindName(Variant::Kind K) {
    switch (K) {
    case Variant::Kind::Empty: return "Empty";
    case Variant::Kind::String: return "String";
    case Variant::Kind::Integer: return "Integer";
    case Variant::Kind::Boolean: return "Boolean";
    }
    return "?";
}

[[noreturn]] void CastError(Variant::Kind From, const char* To) {
    throw EVariantError(String("Could not convert variant of type (") + KindName(From) + ") into type (" + To +
                        ")");
}
} // namespace

String Variant::AsString() const {
    switch (Type()) {
    case Kind::Empty: return String();
    case Kind::String: return std::get<String>(FValue);
    case Kind::Integer: return IntToStr(std::get<int64_t>(FValue));
    case Kind::Boolean: return std::get<bool>(FValue) ? "True" : "False";
    }
    return String();
}

int64_t Variant::AsInteger() const {
    switch (Type()) {
    case Kind::Empty: return 0;
    case Kind::Integer: return std::get<int64_t>(FValue);
    // True is -1 here, so a True variant equals the integer -1 and not 1.
    case Kind::Boolean: return std::get<bool>(FValue) ? -1 : 0;
    case Kind::String: {
        int64_t v = 0;
        if (!TryStrToInt(std::get<String>(FValue), v)) CastError(Type(), "Integer");
        return v;
    }
    }
    return 0;
}

bool Variant::AsBoolean() const {
    switch (Type()) {
    case Kind::Empty: return false;
    case Kind::Boolean: return std::get<bool>(FValue);
    case Kind::Integer: return std::get<int64_t>(FValue) != 0;
    case Kind::String: {
        const String& s = std::get<String>(FValue);
        // The words are tried in either case before numbers, so "true" and "5" give true, "0"
        // gives false and "yes" raises.
        if (SameText(s, "True")) return true;
        if (SameText(s, "False")) return false;
        int64_t v = 0;
        if (TryStrToInt(s, v)) return v != 0;
        CastError(Type(), "Boolean");
    }
    }
    return false;
}

bool Variant::operator==(const String& S) const {
    if (Type() == Kind::Empty) return S.empty();
    return AsString() == S;
}

bool Variant::operator==(int64_t V) const {
    // An engine answer that carries nothing is not a count of 0.
    if (Type() == Kind::Empty) return false;
    if (Type() == Kind::String) {
        // Parsed here rather than through AsInteger, so that text such as "abc" compares unequal
        // instead of raising.
        int64_t v = 0;
        return TryStrToInt(std::get<String>(FValue), v) && v == V;
    }
    return AsInteger() == V;
}

bool Variant::operator==(bool V) const {
    // Without this test Empty would equal false, as AsBoolean reads it so. Text that is neither a
    // boolean word nor a number still raises below.
    if (Type() == Kind::Empty) return false;
    return AsBoolean() == V;
}
