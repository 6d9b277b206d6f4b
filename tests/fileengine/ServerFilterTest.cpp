// A filter that the server evaluates keeps exactly the records that the engine's own evaluation
// keeps: random filter lines over values chosen where the two could part (numbers in every
// written form, at the bounds of a filter's numbers, texts that only look like numbers, the
// largest whole numbers, slices past a text's end), on a private server.
#include "EngineTestSupport.h"
#include "PgStorage.h"

#include <map>
#include <random>

namespace {
String Repeat(const String& Text, size_t Count) {
    String r;
    for (size_t i = 0; i < Count; ++i)
        r += Text;
    return r;
}

// Texts on both sides of every rule a filter's comparison has.
const std::vector<String>& Texts() {
    static const std::vector<String> texts = [] {
        std::vector<String> t{"15",
                              "015",
                              "0015",
                              "+15",
                              "-15",
                              "-015",
                              "15.0",
                              "15.",
                              ".5",
                              "-.5",
                              "+.5",
                              "0",
                              "-0",
                              "00",
                              "-00",
                              "0.0",
                              "14.99999999999999999999",
                              "1e3",
                              "1E3",
                              "0x1F",
                              "inf",
                              "nan",
                              "",
                              "-",
                              "+",
                              ".",
                              "abc",
                              "ABC",
                              "台北市",
                              "台中",
                              "8.25",
                              "8.2500000000000001",
                              "8.9",
                              "10",
                              "9",
                              "9223372036854775807",
                              "-9223372036854775808",
                              "9007199254740993",
                              "12345678901234567",
                              "1505",
                              "150",
                              "10050",
                              "a\\b",
                              "\t15",
                              "Ω15"};
        for (size_t digits : {199u, 200u, 201u, 205u}) {
            t.push_back("1" + Repeat("0", digits - 1));
            t.push_back("-0" + Repeat("9", digits));
            // The first digit other than 0 at that place after the point.
            t.push_back("0." + Repeat("0", digits - 1) + "1");
            t.push_back("-." + Repeat("0", digits - 1) + "5");
        }
        t.push_back(Repeat("0", 210) + "15");
        t.push_back(Repeat("0", 210) + "." + Repeat("0", 210));
        return t;
    }();
    return texts;
}

const std::vector<String>& Wholes() {
    static const std::vector<String> wholes{"0",
                                            "1",
                                            "5",
                                            "15",
                                            "-15",
                                            "150",
                                            "1505",
                                            "1050",
                                            "-1",
                                            "-5",
                                            "",
                                            "9223372036854775807",
                                            "-9223372036854775808",
                                            "9007199254740993",
                                            "100000",
                                            "10050"};
    return wholes;
}

const std::vector<String>& Days() {
    static const std::vector<String> days{"1994-11-30", "2001-01-05 12:30:00", "", "0015-01-01",
                                          "2015-12-31"};
    return days;
}

struct TTable {
    TTempDir Dir;
    std::unique_ptr<TPgStorage> Storage;
    std::map<int64_t, std::vector<String>> Rows;
};

// A table of Count records whose fields take values from the lists above.
void Fill(TTable& T, std::mt19937& Random, int Count) {
    const String schema = T.Dir.File("odd.SFD");
    WriteFile(schema, "table odd\nserver " + FreshServerTables() +
                          "\nfield Id integer 10 key\nfield Whole integer 20\nfield Words text 500\n"
                          "field Amount number 500\nfield Day date 19\n");
    T.Storage = std::make_unique<TPgStorage>(LoadSchema(schema), TStorageMode::Use);
    auto pick = [&](const std::vector<String>& From) {
        return From[std::uniform_int_distribution<size_t>(0, From.size() - 1)(Random)];
    };
    for (int id = 1; id <= Count; ++id) {
        std::vector<String> values{IntToStr(id), pick(Wholes()), pick(Texts()), pick(Texts()), pick(Days())};
        // A number field holds numbers only; a text that is none leaves it empty.
        if (!CheckValue(T.Storage->Schema().Fields[3],
                        NormalizeValue(T.Storage->Schema().Fields[3], values[3]))
                 .empty())
            values[3].clear();
        ASSERT_EQ(CheckRecord(T.Storage->Schema(), values), "") << values[2] << " " << values[3];
        T.Rows[T.Storage->Insert(values)] = values;
    }
}

String RandomLine(std::mt19937& Random) {
    static const char* const fields[] = {"Id", "Whole", "Words", "Amount", "Day"};
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    static const int64_t starts[] = {1, 1, 1, 2, 3, 5, 199, 200, 201, 3000000000};
    static const int64_t lengths[] = {0, 0, 1, 1, 2, 3, 5, 20, 199, 200, 250, 3000000000};
    auto any = [&](size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(Random); };
    const int64_t start = starts[any(std::size(starts))];
    const int64_t end = start + lengths[any(std::size(lengths))];
    const std::vector<String>& values = any(3) == 0 ? Wholes() : Texts();
    return String("f,") + fields[any(std::size(fields))] + "," + IntToStr(start) + "," + IntToStr(end) + "," +
           ops[any(std::size(ops))] + "," + values[any(values.size())] + ",";
}

class PostgresServerFilter : public ::testing::TestWithParam<unsigned> {};

TEST_P(PostgresServerFilter, KeepsExactlyTheRecordsTheEnginesOwnEvaluationKeeps) {
    std::mt19937 random(GetParam());
    TTable table;
    Fill(table, random, 160);
    for (int round = 0; round < 250; ++round) {
        std::vector<TFilterCommand> commands;
        String lines;
        for (int n = 1 + static_cast<int>(random() % 2); n > 0; --n) {
            const String line = RandomLine(random);
            commands.push_back(*ParseFilterCommand(line, table.Storage->Schema()));
            lines += "[" + line.substr(0, 60) + (line.size() > 60 ? "…" : "") + "]";
        }
        const TFilterProgram program(commands);
        // The view's read under the filter, whole: the server's condition, and the engine's
        // evaluation of every record it scans.
        TIdSlice server, engine;
        table.Storage->ReadRowIdsAfter(nullptr, &program, 1000000, server);
        table.Storage->TStorage::ReadRowIdsAfter(nullptr, &program, 1000000, engine);
        const std::vector<int64_t>& onServer = server.Ids;
        const std::vector<int64_t>& inEngine = engine.Ids;
        if (onServer == inEngine) continue;
        std::vector<int64_t> differ;
        std::set_symmetric_difference(onServer.begin(), onServer.end(), inEngine.begin(), inEngine.end(),
                                      std::back_inserter(differ));
        const std::vector<String>& row = table.Rows[differ.empty() ? onServer.front() : differ.front()];
        ADD_FAILURE() << "seed " << GetParam() << ", round " << round << ": " << lines << " keeps "
                      << onServer.size() << " records on the server and " << inEngine.size()
                      << " in the engine; a record they part on: Whole " << QuoteInput(row[1]) << ", Words "
                      << QuoteInput(row[2]) << ", Amount " << QuoteInput(row[3]) << ", Day "
                      << QuoteInput(row[4]);
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PostgresServerFilter, ::testing::Values(11u, 12u, 13u));

} // namespace
