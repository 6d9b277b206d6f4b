// What the benchmarks share: the demo's data, the million-record table built once under the
// build folder, short ways to open it, and the engine's loops that the file and the server
// benchmarks both time.
#pragma once

#include "IFileDataSet.h"
#include "IFileDataSetLocate.h"
#include "SqliteStorage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace bench {
constexpr int64_t BigCount = 1000000;
inline const char* DemoFilter = "過濾客戶,CustNo,1,2,=,15,";
extern const fs::path CacheDir;

const std::vector<String>& FieldNames();
std::vector<String> SampleRecord(int64_t Key);
// A folder with the demo's schema; its storage file is "customer.sqlite" beside it.
String SchemaIn(const fs::path& Dir);
// The folder of the million-record table, built when missing.
fs::path BigTableDir();
String BigSchema();
IFileDataSetPtr OpenEngine(const String& Schema);
// A CSV file of ImportCount sample records with a header row, written once under CacheDir.
constexpr int64_t ImportCount = 100000;
fs::path ImportCsv();
// When the program was started as a posting child of a benchmark (WritersBench.cpp): does
// that child's work and answers true.
bool PostingChild(int argc, char** argv);
// OneThread: opened as the engine opens its file, for one thread (no locks taken inside SQLite),
// so that a floor beside the engine pays for no more than the same work.
sqlite3* OpenSqlite(const String& File, bool OneThread = false);
// Posting sample records, one Post (one transaction) each.
inline void PostRecords(benchmark::State& State, const IFileDataSetPtr& E) {
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    int64_t key = 0;
    for (auto _ : State) {
        auto values = SampleRecord(++key);
        E.Append();
        for (size_t i = 0; i < names.size(); ++i)
            E.SetFieldValue(names[i], values[i]);
        E.Post();
    }
    State.SetItemsProcessed(State.iterations());
}

// The demo's filter switched on over the whole table, and off again untimed.
inline void FilterRounds(benchmark::State& State, const IFileDataSetPtr& E) {
    for (auto _ : State) {
        E.AddFilterCommand(DemoFilter);
        E.SetFiltered(true);
        benchmark::DoNotOptimize(E.RecordCount());
        State.PauseTiming();
        State.counters["records"] = static_cast<double>(E.RecordCount().AsInteger());
        E.SetFiltered(false);
        E.ClearFilterCommands();
        State.ResumeTiming();
    }
}

// The engine reads its view lazily: read whole first, untimed, the moves below cost what they
// cost where the view is read (BM_ScaleReadOn measures a first visit).
inline void ReadWholeView(const IFileDataSetPtr& E) {
    E.Last();
    E.First();
}

// The engine's time per round beside the plain library's doing the same work, named as the
// counters show them (engine_us and sqlite_us, say), their ratio and its target; within_target
// is 1 when the ratio is at most the target.
inline void ReportRatio(benchmark::State& State, const char* EngineName, double Engine, const char* FloorName,
                        double Floor, double Target) {
    State.counters[EngineName] = Engine;
    State.counters[FloorName] = Floor;
    State.counters["ratio"] = Floor > 0 ? Engine / Floor : 0;
    State.counters["target"] = Target;
    State.counters["within_target"] = Floor > 0 && Engine / Floor <= Target ? 1 : 0;
}

// Grid pages: a jump to a random record, then ten records of thirteen fields each.
inline void ReadPages(benchmark::State& State, const IFileDataSetPtr& E) {
    ReadWholeView(E);
    std::vector<Variant> names(FieldNames().begin(), FieldNames().end());
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> at(1, BigCount);
    for (auto _ : State) {
        E.GotoRecord(Variant(at(random)));
        for (int row = 0; row < 10; ++row) {
            for (const auto& n : names)
                benchmark::DoNotOptimize(E.GetFieldValue(n));
            E.StepNext();
        }
    }
}

// Going to a key, a random one of the million each time; every one is there.
inline void LocateKeys(benchmark::State& State, const IFileDataSetPtr& E) {
    ReadWholeView(E);
    IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(E);
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> key(1, BigCount);
    for (auto _ : State)
        if (!locate.LocateKey(Variant(key(random)))) State.SkipWithError("a key of the table was not found");
}

// The middle record of the million, with the move's data change, as a scroll bar dragged there
// jumps (each jump reads the record afresh).
inline void GotoMiddle(benchmark::State& State, const IFileDataSetPtr& E) {
    for (auto _ : State)
        E.GotoRecordNotify(Variant(BigCount / 2));
}
} // namespace bench
