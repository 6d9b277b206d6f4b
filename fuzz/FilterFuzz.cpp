// Filter command lines: each line is parsed or refused; the engine takes exactly the lines the
// parser takes, and its filtered view of a small table is the records every taken line keeps.
#include "Filter.h"
#include "FuzzSupport.h"
#include "IFileDataSet.h"

#include <sstream>

namespace {

const char* const SchemaText = "table customer\n"
                               "storage customer.sqlite\n"
                               "field CustNo integer 10 key\n"
                               "field Company text 30\n"
                               "field TaxRate number 8\n"
                               "field LastInvoiceDate date 19\n";

struct TRow {
    int64_t CustNo;
    const char* Company;
    const char* TaxRate;
    const char* LastInvoiceDate;
};

// The rows cover blanks in every field but the key, a negative and a zero key, multi-byte text,
// and a Company made of a comma and comparison signs. Each key occurs once.
const TRow Rows[] = {
    {-5, "", "", ""},
    {0, "a", "0", "1999-12-31"},
    {15, "過濾客戶", "8.25", "2024-02-29 10:00:00"},
    {150, "Kauai Dive Shoppe", "8.5", "2024-03-01"},
    {1510, "kauai", "-1", ""},
    {2000000000, "Ω,=<>", "10", "2001-01-01"},
};

struct TTable {
    TSchema Schema;
    IFileDataSetPtr Engine;
    std::vector<std::vector<String>> Stored; // the values as the engine reads them, in key order

    TTable() {
        String file = fuzz::File("customer.SFD");
        fuzz::WriteFile(file, SchemaText);
        // The parser gets its schema from the same file the engine opens, so both judge a line by
        // the same fields.
        Schema = LoadSchema(file);
        CoInitialize();
        Engine = CoFileDataSet::Create();
        Engine.SetSchemaFileName(file);
        Engine.Open();
        for (const TRow& r : Rows) {
            Engine.Append();
            Engine.SetFieldValue("CustNo", Variant(r.CustNo));
            Engine.SetFieldValue("Company", r.Company);
            Engine.SetFieldValue("TaxRate", r.TaxRate);
            Engine.SetFieldValue("LastInvoiceDate", r.LastInvoiceDate);
            Engine.Post();
        }
        // Read back through the engine rather than copied from Rows, so later comparisons use the
        // engine's own form of each value.
        Stored = ViewValues();
        fuzz::Require(Stored.size() == std::size(Rows), "the table is not whole");
    }

    // Record numbers run from 1 to RecordCount. The walk moves the engine's cursor and leaves it
    // on the last record.
    std::vector<std::vector<String>> ViewValues() const {
        std::vector<std::vector<String>> r;
        int64_t n = Engine.RecordCount().AsInteger();
        for (int64_t i = 1; i <= n; ++i) {
            Engine.GotoRecord(Variant(i));
            std::vector<String> values;
            for (const auto& f : Schema.Fields)
                values.push_back(Engine.GetFieldValue(f.Name).AsString());
            r.push_back(values);
        }
        return r;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Built once and kept for all later inputs, so each input has to leave the engine unfiltered
    // and without commands.
    static TTable table;
    std::istringstream in(String(reinterpret_cast<const char*>(Data), Size));
    std::vector<TFilterCommand> commands;
    String line;
    while (std::getline(in, line)) {
        std::optional<TFilterCommand> parsed;
        bool refused = false;
        try {
            parsed = ParseFilterCommand(line, table.Schema);
        } catch (const EEngineError&) {
            refused = true;
        }
        Variant answer;
        HRESULT hr = table.Engine->AddFilterCommand(Variant(line), &answer);
        // Holds when both take the line or both refuse it; a refused line adds nothing to
        // commands.
        fuzz::Require(SUCCEEDED(hr) == !refused, "the engine and the parser disagree on " + QuoteInput(line));
        if (parsed) {
            fuzz::Require(parsed->Field >= 0 && static_cast<size_t>(parsed->Field) < table.Schema.Fields.size(),
                          "a parsed line names no field");
            // The span counts from 1 and includes its end, so 1 to 1 is the shortest.
            fuzz::Require(parsed->Start >= 1 && parsed->Start <= parsed->End, "a parsed line's span is empty");
            commands.push_back(*parsed);
        }
    }
    std::vector<std::vector<String>> expected;
    for (const auto& values : table.Stored) {
        // A record stays only if all commands match it. With no command taken, keep stays true and
        // the whole table is expected.
        bool keep = true;
        for (const auto& c : commands)
            keep = keep && c.Matches(values[c.Field]);
        if (keep) expected.push_back(values);
    }
    table.Engine.SetFiltered(true);
    fuzz::Require(table.ViewValues() == expected, "the filtered view is not the records every line keeps");
    // Undoes the filter for the next input, which shares this table, and checks that filtering
    // lost no record.
    table.Engine.SetFiltered(false);
    table.Engine.ClearFilterCommands();
    fuzz::Require(table.ViewValues() == table.Stored, "the view without a filter is not the whole table");
    return 0;
}
