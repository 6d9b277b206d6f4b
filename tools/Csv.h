// CSV as spreadsheets write it: commas between fields, double quotes around fields that hold
// commas, quotes or line breaks, a doubled quote for a quote.
#pragma once

#include <istream>
#include <string>
#include <vector>

class TCsvReader {
public:
    explicit TCsvReader(std::istream& In) : FIn(In) {}
    // Reads the next row; false at the end. LineNo is the line the row starts on.
    bool ReadRow(std::vector<std::string>& Fields, int& LineNo);

private:
    std::istream& FIn;
    int FLine = 0;
};

std::string CsvField(const std::string& Value);
