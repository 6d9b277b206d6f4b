// fds: a command-line tool for engine tables.
#include "Csv.h"
#include "IFileDataSet.h"
#include "ProgressLine.h"
#include "ServerRights.h"
#include "StorageCheck.h"
#include "StorageFactory.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <unistd.h>

namespace {
// Exit codes: everything done; some rows refused or faults found; the command could not run.
constexpr int ExitOk = 0, ExitRefused = 1, ExitFailed = 2;

// The keys double as the list of known commands: main refuses a word that is not a key, and the
// empty key holds the general text. A new command needs its text here, an argument count in main
// and a branch there, since a known command without a branch of its own ends up in Check.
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
         "  copy FROM TO           adds every record of the table of schema FROM to that of schema TO\n"
         "  grant SCHEMA ACCESS    makes the server enforce the access file ACCESS on the server table\n"
         "\n"
         "fds COMMAND --help tells more about one command.\n"},
    {"info", "usage: fds info SCHEMA\n"
             "Shows the table name, the storage file or server, each field (name, type, size, key) and\n"
             "how many records the table holds. The table is created when it does not exist yet.\n"},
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
               "On a terminal a line on standard error shows the rows done, the rows per second and\n"
               "the time left.\n"
               "Exit code 0 when every row was imported, 1 when some were refused, 2 on errors.\n"},
    {"check", "usage: fds check SCHEMA\n"
              "Checks that the storage file (or server table) matches the schema, that SQLite finds the\n"
              "file intact (on a server: that it is the table the engine made, not one dropped and made\n"
              "again, that its triggers are the engine's and its sequences ahead of what the table\n"
              "holds) and that every record passes the schema's checks. Exit code 0 when the table is\n"
              "sound, 1 when faults were found, 2 when it cannot be read.\n"},
    {"copy", "usage: fds copy FROM TO\n"
             "Adds every record of the table of schema file FROM to the table of schema file TO, in key\n"
             "order: from a storage file to a server table, back, or between two of either kind. The\n"
             "two schemas must have the same fields. TO's table is created when it does not exist yet;\n"
             "a server table is then made with all the records in one transaction, its indexes and\n"
             "checks built over them afterwards, so that a copy that fails leaves no table behind.\n"
             "A record whose key TO already holds is refused and reported; the rest go on. A summary\n"
             "tells how many records were copied and refused.\n"
             "On a terminal a line on standard error shows the rows done, the rows per second and\n"
             "the time left.\n"
             "Exit code 0 when every record was copied, 1 when some were refused, 2 on errors.\n"},
    {"grant", "usage: fds grant SCHEMA ACCESS\n"
              "Makes the server itself enforce the access file ACCESS on the table of SCHEMA, a server\n"
              "table. Run it as the role that owns the table (the administrator; the table is made\n"
              "when it does not exist yet). Each user of the file is a role of the server; one that is\n"
              "no role yet is made a LOGIN role without a password (the running role needs\n"
              "CREATEROLE) and reported as \"made role NAME\": give it a password afterwards (psql's\n"
              "\\password NAME). Its kind and rights become its privileges: every user may browse,\n"
              "insert, edit (all fields but its read-only ones) and delete as its rights say, and\n"
              "nothing else (no role but the owner can write row ids or versions, set the sequences,\n"
              "change the triggers or _zarn_meta, truncate or drop the table). Every other role loses\n"
              "what it held on the table. Run it again after the file changed. Then prints what each\n"
              "user may do, as the server answers. Passwords are never asked for, shown, set or stored.\n"
              "Exit code 0 when done, 2 on errors.\n"},
};

// Hands Code back so that main can print and return in one statement: help that was asked for goes
// to standard output with 0, wrong use to standard error with 2. Command must be a key of Help,
// because at() throws for another and some of main's calls stand outside its try block.
int Usage(const std::string& Command, std::ostream& Out, int Code) {
    Out << Help.at(Command);
    return Code;
}

// Info, Count and Export read through the dataset opened here, while Import and Copy work on the
// storage itself. A failure leaves as an exception, which main turns into exit code 2.
IFileDataSetPtr OpenTable(const std::string& Schema) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(Schema);
    e.Open();
    return e;
}

// Where a schema keeps its table, as fds shows it.
std::string Where(const TSchema& S) {
    // Copy compares these texts, together with the table names, to recognise a copy of a table
    // onto itself. The prefix keeps a server from looking like a storage file of the same name.
    return S.Server.empty() ? S.StorageFile : "server " + S.Server;
}

// The schema is loaded here for the names and fields, and the table is opened beside it for the
// record count.
int Info(const std::string& SchemaFile) {
    TSchema s = LoadSchema(SchemaFile);
    IFileDataSetPtr e = OpenTable(SchemaFile);
    std::cout << "table    " << s.TableName << (s.Server.empty() ? "\nstorage  " : "\nserver   ")
              << (s.Server.empty() ? s.StorageFile : s.Server) << "\nrecords  " << e.RecordCount().AsString()
              << "\nfields\n";
    // Types line up from the 19th character after the indent: a name of 6 characters gets 12
    // blanks. A name of 18 or more still gets one, so that it never runs into its type.
    for (const auto& f : s.Fields)
        std::cout << "  " << f.Name << std::string(f.Name.size() < 18 ? 18 - f.Name.size() : 1, ' ')
                  << FieldTypeName(f.Type) << " " << f.Size << (f.Key ? " key" : "") << "\n";
    return ExitOk;
}

int Count(const std::string& SchemaFile, const std::vector<std::string>& Lines) {
    IFileDataSetPtr e = OpenTable(SchemaFile);
    // Without lines the filter is left untouched and the count is of the whole table. With lines,
    // they are all added before the filter is switched on, and RecordCount is asked last.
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
        // Opening for writing empties a file that is already there. The table is opened first, so
        // a schema that cannot be opened throws while an older export is still whole.
        file.open(OutFile, std::ios::binary);
        if (!file) throw Exception("cannot write \"" + OutFile + "\": " + std::strerror(errno));
    }
    // A reference to one of the two streams, so the code below is the same for both. When OutFile
    // is empty, file is never opened.
    std::ostream& out = OutFile.empty() ? std::cout : file;
    int64_t fields = e.FieldCount().AsInteger();
    std::vector<std::string> names;
    for (int64_t i = 0; i < fields; ++i)
        names.push_back(e.FieldName(Variant(i)).AsString());
    // The comma goes before each field but the first, which leaves none at the end of the line.
    // Names pass through CsvField too, as they may need quotes like any value.
    for (size_t i = 0; i < names.size(); ++i)
        out << (i ? "," : "") << CsvField(names[i]);
    out << "\n";
    // Records are numbered from 1, so the loop includes count itself. The count is taken once,
    // before the first move, and is also the number reported at the end.
    int64_t count = e.RecordCount().AsInteger();
    for (int64_t r = 1; r <= count; ++r) {
        e.GotoRecord(Variant(r));
        for (size_t i = 0; i < names.size(); ++i)
            out << (i ? "," : "") << CsvField(e.GetFieldValue(names[i]).AsString());
        out << "\n";
    }
    // Written text may still sit in the stream's buffer, where a full disk goes unnoticed.
    // Flushing first makes such a failure show in the test that follows.
    out.flush();
    if (!out) throw Exception("writing the CSV failed");
    // Told on standard error and only when a file was named: with the CSV on standard output
    // nothing else is printed there.
    if (!OutFile.empty()) std::cerr << "fds: exported " << count << " records to " << OutFile << "\n";
    return ExitOk;
}

// A quote that never ends takes every later row into one field, and where that row was meant
// to end cannot be known: such a file is refused whole before anything is imported. Other
// malformed rows are refused one by one as the import reaches them. Answers how many rows
// follow the header, for the progress line.
int64_t RefuseUnterminatedQuote(std::istream& In, const std::string& CsvFile) {
    TCsvReader scan(In);
    int line = 0;
    int64_t rows = 0;
    // The count goes up after a caught ECsvError as well, so malformed rows are part of the total.
    // Import's own loop counts them the same way, which lets the progress line reach its end.
    for (;; ++rows) {
        try {
            if (!scan.SkipRow(line)) break;
        } catch (const ECsvUnterminatedQuote& e) {
            throw Exception(CsvFile + ":" + std::to_string(e.Line()) +
                            ": the quoted field that starts here never ends, so every later row would be "
                            "part of it; nothing was imported");
        } catch (const ECsvError&) {
        }
    }
    // Reading to the end leaves the stream in a failed state, in which seekg does nothing. The
    // state must be cleared before the rewind, or Import would find no header.
    In.clear();
    In.seekg(0);
    // The header was counted as a row: 4 rows read mean 3 to import. An empty file gives 0 instead
    // of -1.
    return rows > 0 ? rows - 1 : 0;
}

int Import(const std::string& SchemaFile, const std::string& CsvFile) {
    std::ifstream in(CsvFile, std::ios::binary);
    if (!in) throw Exception("cannot read \"" + CsvFile + "\": " + std::strerror(errno));
    // Done before the storage is opened, so a file refused here has not touched the table. It
    // leaves the stream at its beginning for the reader below.
    const int64_t rows = RefuseUnterminatedQuote(in, CsvFile);
    auto opened = OpenStorage(LoadSchema(SchemaFile), TStorageMode::Use);
    TStorage& storage = *opened;
    const TSchema& s = storage.Schema();
    // A new reader after the rewind, because each counts lines from its own start. The line
    // numbers in the messages below depend on it.
    TCsvReader csv(in);
    std::vector<std::string> header, row;
    int line = 0;
    // Without a header no value can be matched to a field, so a fault here ends the command with
    // exit code 2 instead of counting as a refused row.
    try {
        if (!csv.ReadRow(header, line))
            throw Exception(CsvFile + ": the file is empty; a header row is needed");
    } catch (const ECsvError& e) {
        throw Exception(CsvFile + ":" + std::to_string(e.Line()) + ": " + e.Message());
    }
    // column maps a place in the CSV to a field index of the schema, while seen goes by field
    // index. With schema fields CustNo, Name and a header Name,CustNo, column becomes 1, 0.
    std::vector<int> column(header.size());
    std::vector<bool> seen(s.Fields.size(), false);
    for (size_t c = 0; c < header.size(); ++c) {
        column[c] = s.FindField(Trim(header[c]));
        // Must come before the look into seen, which a negative index would miss.
        if (column[c] < 0)
            throw Exception(CsvFile + ":1: unknown field " + QuoteInput(header[c]) + " in the header");
        if (seen[column[c]])
            throw Exception(CsvFile + ":1: field " + QuoteInput(header[c]) + " is named twice");
        seen[column[c]] = true;
    }
    // Other fields may be missing from the header. Their values are cleared for each row and never
    // filled, so they reach CheckRecord empty.
    if (!seen[s.KeyIndex]) throw Exception(CsvFile + ":1: the key field \"" + s.Key().Name + "\" is missing");

    // Rows go in batches, each one transaction; a refused row is only that row's statement. A
    // batch lasts a tenth of a second: each commit waits for the disk, and another program that
    // writes the same table waits no longer than that for its turn.
    constexpr std::chrono::milliseconds BatchTime{100};
    auto batchBegan = std::chrono::steady_clock::now();
    int64_t imported = 0, refused = 0;
    TProgressLine progress(std::cerr, TProgressLine::IsTerminal(STDERR_FILENO), rows);
    // One value per schema field, in schema order, used again for each row.
    std::vector<String> values(s.Fields.size());
    storage.Begin();
    // done counts passes, not imported rows: blank and refused rows move it too, since continue
    // still runs the increment. The end of the file leaves by break, straight to the last Commit.
    for (int64_t done = 0;; ++done) {
        progress.Update(done);
        std::string fault;
        try {
            if (!csv.ReadRow(row, line)) break;
        } catch (const ECsvError& e) {
            // A malformed row is refused like any other; the reader goes on at the next line.
            progress.Clear();
            std::cerr << CsvFile << ":" << e.Line() << ": refused: " << e.Message() << "\n";
            ++refused;
            continue;
        }
        // Such a line counts neither as imported nor as refused. The test comes before the
        // comparison with the header, which would otherwise report it as having too few values.
        if (row.size() == 1 && Trim(row[0]).empty()) continue; // a line of blanks
        // Clears what the row before left, so that a field the header does not name cannot keep an
        // old value.
        for (auto& v : values)
            v.clear();
        if (row.size() != header.size()) {
            fault = std::to_string(row.size()) + " values where the header names " +
                    std::to_string(header.size());
        } else {
            // Swapped, not copied: each text keeps its room for the row after.
            for (size_t c = 0; c < row.size(); ++c)
                values[column[c]].swap(row[c]);
            fault = CheckRecord(s, values);
        }
        // Only a row that passed the checks reaches the storage. An EEngineError becomes this
        // row's fault and the import goes on; another exception leaves for main and ends the
        // command, with the batches committed before it kept.
        if (fault.empty()) {
            try {
                storage.Insert(values);
            } catch (const EEngineError& e) {
                fault = e.what();
            }
        }
        // The progress line may stand on the same terminal, so it is taken away before the
        // message. The number is the line the row starts on, which matters when a quoted field
        // spans several lines.
        if (!fault.empty()) {
            progress.Clear();
            std::cerr << CsvFile << ":" << line << ": refused: " << fault << "\n";
            ++refused;
            continue;
        }
        ++imported;
        // The clock is read at every 256th imported row only. If 256 rows take 40 ms, the tests
        // come at 40, 80 and 120 ms, and the batch is committed at the third, with 768 rows.
        if (imported % 256 == 0 && std::chrono::steady_clock::now() - batchBegan >= BatchTime) {
            storage.Commit();
            storage.Begin();
            batchBegan = std::chrono::steady_clock::now();
        }
    }
    // Stores the rows since the last Commit in the loop; a transaction is open here in any case,
    // as each Commit there is followed by a Begin.
    storage.Commit();
    progress.Clear();
    std::cout << "imported " << imported << ", refused " << refused << "\n";
    return refused ? ExitRefused : ExitOk;
}

// There are two ways through: a table that OpenStorageFilled makes takes the records from fill
// while it is being made, and one it did not fill gets them in batches afterwards. Both read the
// source through scan, so the same checks apply, and both end in finish.
int Copy(const std::string& FromFile, const std::string& ToFile) {
    TSchema from = LoadSchema(FromFile), to = LoadSchema(ToFile);
    // The storage's name is not part of the description: two schemas of one shape agree.
    String differs = DescriptionMismatch(SchemaDescription(from), SchemaDescription(to));
    if (!differs.empty())
        throw Exception("the tables of \"" + FromFile + "\" and \"" + ToFile + "\" differ: " + differs);
    if (Where(from) == Where(to) && from.TableName == to.TableName)
        throw Exception("\"" + FromFile + "\" and \"" + ToFile + "\" name the same table");
    auto source = OpenStorage(from, TStorageMode::Check);
    // Asks for all fields in schema order, so that a scanned record can be indexed with KeyIndex
    // and handed to CheckRecord and the target as it is. This rests on the two descriptions having
    // been found equal above.
    std::vector<int> all;
    for (size_t i = 0; i < from.Fields.size(); ++i)
        all.push_back(static_cast<int>(i));
    // Read for their number alone, which is the total of the progress line.
    std::vector<int64_t> rowIds;
    source->ReadRowIds(rowIds);
    TProgressLine progress(std::cerr, TProgressLine::IsTerminal(STDERR_FILENO),
                           static_cast<int64_t>(rowIds.size()));
    int64_t copied = 0, refused = 0;
    auto refuse = [&](const String& Key, const String& Fault) {
        progress.Clear();
        std::cerr << "record with key " << QuoteInput(Key) << ": refused: " << Fault << "\n";
        ++refused;
    };
    // Each record of the source in key order, checked for the target; Each gets those that pass.
    auto scan = [&](const std::function<void(const String& Key, const String& Fault)>& Refused,
                    const std::function<void(std::vector<String> & Values, String & Key)>& Each) {
        std::vector<String> values;
        String key;
        source->Scan(all, [&](int64_t, const std::vector<std::string_view>& Values) {
            // Filled anew from the views for each record, so the receiver may move the texts away,
            // as the batch code below does.
            values.assign(Values.begin(), Values.end());
            // A copy of its own, since values may be moved from while the key is still needed to
            // name the record in a refusal.
            key = values[from.KeyIndex];
            String fault = CheckRecord(to, values);
            if (!fault.empty()) return Refused(key, fault);
            Each(values, key);
        });
    };
    // A table that is not there yet is made with the records in one go, all or none; the refusals
    // are told once it is known that they stand (should the server refuse the load, the records
    // go again below, and are refused there again).
    std::vector<std::pair<String, String>> early;
    int64_t loaded = 0;
    const TRecordFeed fill = [&](const std::function<void(const std::vector<String>&)>& Each) {
        // The feed starts its tallies afresh whenever it is called, so a repeated load neither
        // counts a record nor lists a refusal twice.
        early.clear();
        loaded = 0;
        scan([&](const String& Key, const String& Fault) { early.emplace_back(Key, Fault); },
             [&](std::vector<String>& Values, String&) {
                 // Records dealt with so far are those handed on plus those refused: 900 and 3
                 // show as 903.
                 progress.Update(loaded + static_cast<int64_t>(early.size()));
                 Each(Values);
                 ++loaded;
             });
    };
    bool filled = false;
    auto finish = [&] {
        progress.Clear();
        std::cout << "copied " << copied << ", refused " << refused << "\n";
        return refused ? ExitRefused : ExitOk;
    };
    // Sets filled when the records went in through the feed. If it stays false, what fill gathered
    // is not used: early is not printed and copied remains 0, and the scan below counts from the
    // start.
    auto target = OpenStorageFilled(to, fill, filled);
    if (filled) {
        for (const auto& [key, fault] : early)
            refuse(key, fault);
        copied = loaded;
        return finish();
    }
    // Into a table that was there: records go in batches, each one transaction, stored at once
    // where the storage can (a server's COPY); a batch it refuses goes again record by record,
    // and a refused record is only its own write.
    constexpr size_t BatchRecords = 5000;
    // The two run in parallel: keys[i] names the record in batch[i]. They must be filled and
    // cleared together, or a refusal would name the wrong record.
    std::vector<std::vector<String>> batch;
    std::vector<String> keys;
    auto store = [&] {
        // The closing call finds nothing when the records fill their batches exactly: 10000 make
        // two batches inside the scan, and no empty transaction follows.
        if (batch.empty()) return;
        target->Begin();
        // False means that the batch was not taken as a whole. The records then go singly inside
        // the same transaction, and the Commit below ends it either way.
        if (target->InsertAll(batch)) {
            copied += static_cast<int64_t>(batch.size());
        } else {
            for (size_t i = 0; i < batch.size(); ++i) {
                try {
                    target->Insert(batch[i]);
                    ++copied;
                } catch (const EEngineError& e) {
                    refuse(keys[i], e.what());
                }
            }
        }
        target->Commit();
        batch.clear();
        keys.clear();
    };
    scan(refuse, [&](std::vector<String>& Values, String& Key) {
        // Waiting records count as done: 5000 copied, 2 refused and 100 in the batch show as 5102.
        progress.Update(copied + refused + static_cast<int64_t>(batch.size()));
        batch.push_back(std::move(Values));
        keys.push_back(std::move(Key));
        if (batch.size() == BatchRecords) store();
    });
    // Stores the last batch, which has not reached its full size; without this call up to 4999
    // records would be lost.
    store();
    return finish();
}

// Roles just made are listed first, because they still need a password, and then the rights of
// each. There is no partial result: it returns 0 or throws.
int Grant(const std::string& SchemaFile, const std::string& AccessFile) {
    const auto shown = ApplyAccessFile(LoadSchema(SchemaFile), AccessFile);
    for (const auto& r : shown)
        if (r.Made)
            std::cout << "made role " << r.Role << " (LOGIN, no password yet: set one with \\password "
                      << r.Role << " in psql)\n";
    for (const auto& r : shown)
        std::cout << DescribeRights(r) << "\n";
    std::cout << "every other role: nothing\n";
    return ExitOk;
}

// Faults are this command's result, so they go to standard output and give exit code 1. A table
// that cannot be read at all comes as an exception, and main answers 2.
int Check(const std::string& SchemaFile) {
    TSchema schema = LoadSchema(SchemaFile);
    TStorageReport report = CheckStorage(schema);
    const auto& faults = report.Faults;
    int64_t records = report.Records;
    if (faults.empty()) {
        std::cout << Where(schema) << ": sound, " << records << " records\n";
        return ExitOk;
    }
    for (const auto& f : faults)
        std::cout << Where(schema) << ": " << f << "\n";
    std::cout << faults.size() << " fault" << (faults.size() == 1 ? "" : "s") << " found\n";
    return ExitRefused;
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("", std::cerr, ExitFailed);
    std::string cmd = args[0];
    if (cmd == "help" || cmd == "--help" || cmd == "-h") return Usage("", std::cout, ExitOk);
    // The empty word needs its own test, because it is a key of Help, the one for the general
    // text.
    if (!Help.count(cmd) || cmd.empty()) {
        std::cerr << "fds: unknown command \"" << cmd << "\"\n";
        return Usage("", std::cerr, ExitFailed);
    }
    // Looked for before the arguments are counted, so that "fds import --help" shows the help
    // although import needs two arguments.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return Usage(cmd, std::cout, ExitOk);
    size_t n = args.size() - 1;
    // n leaves out the command itself. The last branch covers info and check, which take just the
    // schema.
    bool fits = cmd == "count"                                       ? n >= 1
                : cmd == "export"                                    ? n == 1 || n == 2
                : cmd == "import" || cmd == "copy" || cmd == "grant" ? n == 2
                                                                     : n == 1;
    if (!fits) return Usage(cmd, std::cerr, ExitFailed);
    try {
        if (cmd == "info") return Info(args[1]);
        // The count test above guarantees a schema, so begin() + 2 is at most the end, and no
        // filter lines give an empty list.
        if (cmd == "count") return Count(args[1], {args.begin() + 2, args.end()});
        if (cmd == "export") return Export(args[1], n == 2 ? args[2] : "");
        if (cmd == "import") return Import(args[1], args[2]);
        if (cmd == "copy") return Copy(args[1], args[2]);
        if (cmd == "grant") return Grant(args[1], args[2]);
        // The one known command left is check.
        return Check(args[1]);
    } catch (const std::exception& e) {
        std::cerr << "fds: " << e.what() << "\n";
        return ExitFailed;
    }
}
