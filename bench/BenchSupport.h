// What the engine's and the server's benchmarks share: the demo's customer fields, a sample
// record per key and the engine opened on a schema file.
#pragma once

#include "IFileDataSet.h"

#include <benchmark/benchmark.h>

#include <random>

#include <string>
#include <vector>

namespace bench {
constexpr int64_t BigCount = 1000000;
inline const char* DemoFilter = "過濾客戶,CustNo,1,2,=,15,";

inline const std::vector<String>& FieldNames() {
    static const std::vector<String> names{"CustNo",  "Company", "Addr1",          "Addr2", "City",
                                           "State",   "Zip",     "Country",        "Phone", "FAX",
                                           "TaxRate", "Contact", "LastInvoiceDate"};
    return names;
}

inline std::vector<String> SampleRecord(int64_t Key) {
    static const char* cities[] = {"Kapaa Kauai", "Freeport",      "Kato Paphos",
                                   "台北市",      "Christiansted", "Bogota"};
    String k = std::to_string(Key);
    return {k,
            "Company " + k,
            k + " Ocean Drive",
            "Suite " + std::to_string(Key % 300),
            cities[Key % 6],
            "HI",
            std::to_string(10000 + Key % 90000),
            "US",
            "808-555-" + std::to_string(1000 + Key % 9000),
            "808-555-0000",
            std::to_string(Key % 10) + ".25",
            "Contact " + std::to_string(Key % 977),
            "1994-11-30"};
}

inline IFileDataSetPtr OpenEngine(const String& Schema) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(Schema);
    e.Open();
    return e;
}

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

// Grid pages: a jump to a random record, then ten records of thirteen fields each.
inline void ReadPages(benchmark::State& State, const IFileDataSetPtr& E) {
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
} // namespace bench
