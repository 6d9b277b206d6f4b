// Strings, exceptions and small conversions shared by every layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Text is UTF-8 throughout; the UI layer converts at the Qt boundary.
using String = std::string;

// Base of every exception the platform and the components raise.
class Exception : public std::runtime_error {
public:
    explicit Exception(const String& Msg) : std::runtime_error(Msg) {}
    String Message() const { return what(); }
};

// Conversion failures, including the cannot-assign error of TPersistent.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A variant that cannot be read as the type asked for.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

// Index out of range in a list, string list or collection.
class EListError : public Exception {
public:
    using Exception::Exception;
};
class EStringListError : public EListError {
public:
    using EListError::EListError;
};

// Misuse of the component model (duplicate names, bad owner).
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// Reading or writing a property that does not exist or has the wrong type.
class EPropertyError : public Exception {
public:
    using Exception::Exception;
};

String IntToStr(int64_t Value);
// Parses a whole decimal integer (surrounding blanks allowed); raises EConvertError otherwise.
int64_t StrToInt(const String& S);
bool TryStrToInt(const String& S, int64_t& Value);
// Blank here means space and control characters, as the components trim.
String Trim(const String& S);
String UpperCase(const String& S);
bool SameText(const String& A, const String& B);
// Number of characters (code points) in a UTF-8 string.
size_t Utf8Length(const String& S);
