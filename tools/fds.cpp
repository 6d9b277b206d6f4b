// fds: a command-line tool for engine tables.
#include "Csv.h"
#include "IFileDataSet.h"
#include "Storage.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

namespace {
// Exit codes: everything done; some rows refused or faults found; the command could not run.
constexpr int ExitOk = 0, ExitRefused = 1, ExitFailed = 2;

const std::map<std::string, std::string> Help = {
    {"", "usage: fds COMMAND SCHEMA [ARGUMENTS]\n"
         "\n"
         "Works on the table that the schema file SCHEMA describes.\n"
         "\n"
         "commands:\n"
         "  info SCHEMA            the table, its storage file, its fields and its record count\n"
         "  count SCHEMA [LINE..]  the number of records; with filter lines, of those every line keeps\n"
         "  export SCHEMA [FILE]   every record as CSV with a header row, to FILE or standard output\n"
         "  import SCHEMA FILE     adds the rows of a CSV file with a header row\n"
         "  check SCHEMA           checks the storage file against the schema\n"
         "\n"
         "fds COMMAND --help tells more about one command.\n"},
    {"info", "usage: fds info SCHEMA\n"
             "Shows the table name, the storage file, each field (name, type, size, key) and how many\n"
             "records the table holds. The storage file is created when it does not exist yet.\n"},
    {"count", "usage: fds count SCHEMA [LINE...]\n"
              "Prints the number of records. Each LINE is a filter command\n"
              "(description,field,start,end,comparison,value,), for example \"c,CustNo,1,2,=,15,\";\n"
              "with lines, only the records that every line keeps are counted.\n"},
    {"export", "usage: fds export SCHEMA [FILE]\n"
               "Writes every record in key order as CSV: a header row with the field names, then one\n"
               "row per record. Without FILE the CSV goes to standard output.\n"},
    {"import", "usage: fds import SCHEMA FILE\n"
               "Adds the rows of the CSV file FILE. Its first row names the fields (in any order; the\n"
               "key field must be there, missing fields stay empty). Each row passes the same checks\n"
               "as a Post; a refused row is reported with its line number and nothing of it is\n"
               "stored, and the rest go on. A summary tells how many rows were imported and refused.\n"
               "A quoted field that never ends refuses the whole file before anything is imported.\n"
               "Lines end at LF, CR LF or a lone CR.\n"
               "Exit code 0 when every row was imported, 1 when some were refused, 2 on errors.\n"},
    {"check", "usage: fds check SCHEMA\n"
              "Checks that the storage file matches the schema, that SQLite finds it intact and that\n"
              "every record passes the schema's checks. Exit code 0 when the file is sound, 1 when\n"
              "faults were found, 2 when it cannot be read.\n"},
};

int Usage(const std::string& Command, std::ostream& Out, int Code) {
    Out << Help.at(Command);
    return Code;
}

IFileDataSetPtr OpenTable(const std::string& Schema) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(Schema);
    e.Open();
    return e;
}

int Info(const std::string& SchemaFile) {
    TSchema s = LoadSchema(SchemaFile);
    IFileDataSetPtr e = OpenTable(SchemaFile);
    std::cout << "table    " << s.TableName << "\nstorage  " << s.StorageFile << "\nrecords  "
              << e.RecordCount().AsString() << "\nfields\n";
    for (const auto& f : s.Fields)
        std::cout << "  " << f.Name << std::string(f.Name.size() < 18 ? 18 - f.Name.size() : 1, ' ')
                  << FieldTypeName(f.Type) << " " << f.Size << (f.Key ? " key" : "") << "\n";
    return ExitOk;
}

int Count(const std::string& SchemaFile, const std::vector<std::string>& Lines) {
    IFileDataSetPtr e = OpenTable(SchemaFile);
    if (!Lines.empty()) {
        for (const auto& l : Lines)
            e.AddFilterCommand(l);
        e.SetFiltered(true);
    }
    std::cout << e.RecordCount().AsString() << "\n";
    return ExitOk;
}

int Export(const std::string& SchemaFile, const std::string& OutFile) {
    IFileDataSetPtr e = OpenTable(SchemaFile);
    std::ofstream file;
    if (!OutFile.empty()) {
        file.open(OutFile, std::ios::binary);
        if (!file) throw Exception("cannot write \"" + OutFile + "\": " + std::strerror(errno));
    }
    std::ostream& out = OutFile.empty() ? std::cout : file;
    int64_t fields = e.FieldCount().AsInteger();
    std::vector<std::string> names;
    for (int64_t i = 0; i < fields; ++i)
        names.push_back(e.FieldName(Variant(i)).AsString());
    for (size_t i = 0; i < names.size(); ++i)
        out << (i ? "," : "") << CsvField(names[i]);
    out << "\n";
    int64_t count = e.RecordCount().AsInteger();
    for (int64_t r = 1; r <= count; ++r) {
        e.GotoRecord(Variant(r));
        for (size_t i = 0; i < names.size(); ++i)
            out << (i ? "," : "") << CsvField(e.GetFieldValue(names[i]).AsString());
        out << "\n";
    }
    out.flush();
    if (!out) throw Exception("writing the CSV failed");
    if (!OutFile.empty()) std::cerr << "fds: exported " << count << " records to " << OutFile << "\n";
    return ExitOk;
}

// A quote that never ends takes every later row into one field, and where that row was meant
// to end cannot be known: such a file is refused whole before anything is imported. Other
// malformed rows are refused one by one as the import reaches them.
void RefuseUnterminatedQuote(std::istream& In, const std::string& CsvFile) {
    TCsvReader scan(In);
    std::vector<std::string> row;
    int line = 0;
    for (;;) {
        try {
            if (!scan.ReadRow(row, line)) break;
        } catch (const ECsvUnterminatedQuote& e) {
            throw Exception(CsvFile + ":" + std::to_string(e.Line()) +
                            ": the quoted field that starts here never ends, so every later row would be "
                            "part of it; nothing was imported");
        } catch (const ECsvError&) {
        }
    }
    In.clear();
    In.seekg(0);
}

int Import(const std::string& SchemaFile, const std::string& CsvFile) {
    std::ifstream in(CsvFile, std::ios::binary);
    if (!in) throw Exception("cannot read \"" + CsvFile + "\": " + std::strerror(errno));
    RefuseUnterminatedQuote(in, CsvFile);
    TStorage storage(LoadSchema(SchemaFile), TStorageMode::Use);
    const TSchema& s = storage.Schema();
    TCsvReader csv(in);
    std::vector<std::string> header, row;
    int line = 0;
    try {
        if (!csv.ReadRow(header, line))
            throw Exception(CsvFile + ": the file is empty; a header row is needed");
    } catch (const ECsvError& e) {
        throw Exception(CsvFile + ":" + std::to_string(e.Line()) + ": " + e.Message());
    }
    std::vector<int> column(header.size());
    std::vector<bool> seen(s.Fields.size(), false);
    for (size_t c = 0; c < header.size(); ++c) {
        column[c] = s.FindField(Trim(header[c]));
        if (column[c] < 0)
            throw Exception(CsvFile + ":1: unknown field " + QuoteInput(header[c]) + " in the header");
        if (seen[column[c]])
            throw Exception(CsvFile + ":1: field " + QuoteInput(header[c]) + " is named twice");
        seen[column[c]] = true;
    }
    if (!seen[s.KeyIndex]) throw Exception(CsvFile + ":1: the key field \"" + s.Key().Name + "\" is missing");

    // Rows go in batches, each one transaction; a refused row is only that row's statement.
    int64_t imported = 0, refused = 0, inBatch = 0;
    storage.Execute("BEGIN IMMEDIATE");
    for (;;) {
        std::string fault;
        try {
            if (!csv.ReadRow(row, line)) break;
        } catch (const ECsvError& e) {
            // A malformed row is refused like any other; the reader goes on at the next line.
            std::cerr << CsvFile << ":" << e.Line() << ": refused: " << e.Message() << "\n";
            ++refused;
            continue;
        }
        if (row.size() == 1 && Trim(row[0]).empty()) continue; // a line of blanks
        std::vector<String> values(s.Fields.size());
        if (row.size() != header.size()) {
            fault = std::to_string(row.size()) + " values where the header names " +
                    std::to_string(header.size());
        } else {
            for (size_t c = 0; c < row.size(); ++c)
                values[column[c]] = row[c];
            fault = CheckRecord(s, values);
        }
        if (fault.empty()) {
            try {
                storage.Insert(values);
            } catch (const EEngineError& e) {
                fault = e.what();
            }
        }
        if (!fault.empty()) {
            std::cerr << CsvFile << ":" << line << ": refused: " << fault << "\n";
            ++refused;
            continue;
        }
        ++imported;
        if (++inBatch == 1000) {
            storage.Execute("COMMIT");
            storage.Execute("BEGIN IMMEDIATE");
            inBatch = 0;
        }
    }
    storage.Execute("COMMIT");
    std::cout << "imported " << imported << ", refused " << refused << "\n";
    return refused ? ExitRefused : ExitOk;
}

int Check(const std::string& SchemaFile) {
    TSchema schema = LoadSchema(SchemaFile);
    TStorageReport report = CheckStorage(schema);
    const auto& faults = report.Faults;
    int64_t records = report.Records;
    if (faults.empty()) {
        std::cout << schema.StorageFile << ": sound, " << records << " records\n";
        return ExitOk;
    }
    for (const auto& f : faults)
        std::cout << schema.StorageFile << ": " << f << "\n";
    std::cout << faults.size() << " fault" << (faults.size() == 1 ? "" : "s") << " found\n";
    return ExitRefused;
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("", std::cerr, ExitFailed);
    std::string cmd = args[0];
    if (cmd == "help" || cmd == "--help" || cmd == "-h") return Usage("", std::cout, ExitOk);
    if (!Help.count(cmd) || cmd.empty()) {
        std::cerr << "fds: unknown command \"" << cmd << "\"\n";
        return Usage("", std::cerr, ExitFailed);
    }
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return Usage(cmd, std::cout, ExitOk);
    size_t n = args.size() - 1;
    bool fits = cmd == "count"    ? n >= 1
                : cmd == "export" ? n == 1 || n == 2
                : cmd == "import" ? n == 2
                                  : n == 1;
    if (!fits) return Usage(cmd, std::cerr, ExitFailed);
    try {
        if (cmd == "info") return Info(args[1]);
        if (cmd == "count") return Count(args[1], {args.begin() + 2, args.end()});
        if (cmd == "export") return Export(args[1], n == 2 ? args[2] : "");
        if (cmd == "import") return Import(args[1], args[2]);
        return Check(args[1]);
    } catch (const std::exception& e) {
        std::cerr << "fds: " << e.what() << "\n";
        return ExitFailed;
    }
}
