// CSV as spreadsheets write it: commas between fields, double quotes around fields that hold
// commas, quotes or line breaks, a doubled quote for a quote; a header row names the fields.
#pragma once

#include "SysUtils.h"

#include <istream>
#include <vector>

// A row that is not well-formed CSV; Line is the line the row starts on.
class ECsvError : public EConvertError {
public:
    ECsvError(int Line, const String& Fault) : EConvertError(Fault), FLine(Line) {}
    int Line() const { return FLine; }

private:
    int FLine;
};

// A quoted field that runs to the end of the input: where its row was meant to end cannot be
// known, so a reader of the whole file may refuse it whole.
class ECsvUnterminatedQuote : public ECsvError {
public:
    using ECsvError::ECsvError;
};

class TCsvReader {
public:
    explicit TCsvReader(std::istream& In) : FIn(In), FBuf(*In.rdbuf()) {}
    // Reads the next row into Fields; false at the end. LineNo is the line the row starts on.
    // A line ends at LF, CR LF or a lone CR. Blank lines are skipped, a byte order mark at the
    // start too. A malformed row raises ECsvError; reading goes on at the next line.
    bool ReadRow(std::vector<String>& Fields, int& LineNo);
    // Reads the next row as ReadRow does, with the same refusals, keeping none of its texts: for
    // a pass that only counts rows or looks for a quote that never ends.
    bool SkipRow(int& LineNo);

private:
    template <bool Keep> bool Read(std::vector<String>& Fields, int& LineNo);
    [[noreturn]] void Fail(int Line, const String& Fault);
    bool LineEnd(int C);
    std::istream& FIn;
    // The characters are taken from the stream's buffer itself: a row is read a buffer at a
    // time, not a checked call of the stream per character.
    std::streambuf& FBuf;
    int FLine = 1;
    bool FStarted = false;
};

// One field as CSV writes it: quoted only when it needs to be.
String CsvField(const String& Value);
