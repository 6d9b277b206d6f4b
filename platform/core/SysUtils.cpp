/*
 * Converts and compares text byte by byte without consulting a locale. The integer parsers trim
 * first, and StrToInt only adds the exception to TryStrToInt's answer.
 */
#include "SysUtils.h"

#include <cctype>
#include <charconv>

String IntToStr(int64_t Value) { return std::to_string(Value); }

bool TryStrToInt(const String& S, int64_t& Value) {
    String t = Trim(S);
    if (t.empty()) return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (*first == '+') ++first;
    if (first != last && *first == '-' && first != t.data()) return false; // "+-5" is no number
    // from_chars takes a minus but no plus, hence the skip above. "12x" stops at the x and returns
    // false, yet Value already holds 12.
    auto [ptr, ec] = std::from_chars(first, last, Value);
    return ec == std::errc() && ptr == last;
}

int64_t StrToInt(const String& S) {
    int64_t v = 0;
    if (!TryStrToInt(S, v)) throw EConvertError("'" + S + "' is not a valid integer value");
    return v;
}

String Trim(const String& S) {
    size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
    return S.substr(b, e - b);
}

String UpperCase(const String& S) {
    String r = S;
    // Only ASCII letters change, so UTF-8 sequences stay intact and SameText tells "é" from "É".
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool SameText(const String& A, const String& B) { return UpperCase(A) == UpperCase(B); }

size_t Utf8Length(const String& S) {
    size_t n = 0;
    // Continuation bytes (10xxxxxx) are not counted: "é", C3 A9, gives 1.
    for (unsigned char c : S)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
