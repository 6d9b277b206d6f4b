// Schema files: the text that names a table, its fields and its storage file, and the
// checks every stored value passes.
#pragma once

#include "ComObj.h"
#include "SysUtils.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// A failure the engine reports through a result code, with a message a person can act on.
class EEngineError : public Exception {
public:
    explicit EEngineError(const String& Msg, HRESULT Code = E_FAIL) : Exception(Msg), FCode(Code) {}
    HRESULT Code() const { return FCode; }

private:
    HRESULT FCode;
};

enum class TFieldType { Text, Integer, Number, Date };

struct TFieldDef {
    String Name;
    TFieldType Type = TFieldType::Text;
    int Size = 0; // in characters
    bool Key = false;
};

struct TSchema {
    String FileName; // the schema file as it was named
    String TableName;
    String StorageFile; // inside the schema file's folder, with every link followed
    String Server;      // or a libpq connection string (URI or key=value list), never with a password
    std::vector<TFieldDef> Fields;
    int KeyIndex = -1;

    // Adds a field at the end; false (and nothing added) when its name is taken.
    bool AddField(const TFieldDef& Field);
    // Index of the field called Name (ASCII case ignored), -1 when there is none.
    int FindField(const String& Name) const;
    const TFieldDef& Key() const { return Fields[KeyIndex]; }

private:
    std::unordered_map<String, int> FIndex; // upper-cased name -> index, so lookups stay constant
    std::unordered_map<String, int> FExact; // the names as defined: callers mostly spell them so
};

// SQLite keeps at most 2000 columns; the storage adds the record's version to the fields.
constexpr size_t MaxFields = 1999;

// Why a server connection string cannot stand in a schema file (it does not parse, or it
// holds a password); empty when it can.
String ServerConnectionFault(const String& ConnInfo);

// Reads a schema file; a fault raises EEngineError naming the file and the line.
TSchema LoadSchema(const String& FileName);

const char* FieldTypeName(TFieldType Type);
bool IsIdentifier(const String& S);
bool EqualsNoCase(const String& A, const String& B);

// The form a value takes in storage: integer, number and date fields drop surrounding
// blanks, whole numbers take their plain form ("+05" is "5"); text is kept exactly as typed.
String NormalizeValue(const TFieldDef& Field, const String& Value);
// Why Value (already normalised) cannot be stored in Field; empty when it can. The empty
// value stands for "no value" and passes for every field but the key.
String CheckValue(const TFieldDef& Field, const String& Value);

// One field's value as a post stores it: Value normalised in place; the fault, empty when none.
String NormalizeAndCheck(const TFieldDef& Field, String& Value);
// Normalises every value of a record in place and answers the first fault, naming the
// field ("" when the record may be stored). Post and the import share it.
String CheckRecord(const TSchema& Schema, std::vector<String>& Values);

// Strict decimal forms shared by validation and filters.
bool ParseWholeNumber(std::string_view S, int64_t& Value);
bool ParseDecimal(std::string_view S, double& Value);
bool IsValidDate(const String& S);

// Why Text cannot be stored: bytes that are not UTF-8, or a NUL character; empty when it can.
String TextFault(std::string_view Text);
// Input as a message shows it: at most 80 characters, then "…", with control characters and
// bytes that are not UTF-8 as escapes (\n, \x1B), so that it can neither flood the message
// nor steer the terminal that shows it.
String ShowInput(std::string_view Text);
// ShowInput in double quotes.
String QuoteInput(std::string_view Text);
