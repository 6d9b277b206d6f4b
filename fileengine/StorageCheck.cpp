/*
 * Takes the storage's own integrity faults first, then scans every field of each record and counts
 * it. An EEngineError at any point becomes one more fault, so what was gathered before it is still
 * reported.
 */
#include "StorageCheck.h"

#include "StorageFactory.h"

TStorageReport CheckStorage(const TSchema& Schema) {
    TStorageReport r;
    try {
        auto storage = OpenStorage(Schema, TStorageMode::Check);
        r.Faults = storage->IntegrityProblems();
        std::vector<int> all;
        for (size_t i = 0; i < Schema.Fields.size(); ++i)
            all.push_back(static_cast<int>(i));
        storage->Scan(all, [&](int64_t, const std::vector<std::string_view>& Values) {
            ++r.Records;
            std::vector<String> values(Values.begin(), Values.end());
            // Copied before CheckRecord gets the values, so a fault quotes the key as scanned.
            String stored = values[Schema.KeyIndex];
            String fault = CheckRecord(Schema, values);
            if (!fault.empty()) r.Faults.push_back("record with key " + QuoteInput(stored) + ": " + fault);
        });
    } catch (const EEngineError& e) {
        r.Faults.push_back(e.what());
    }
    return r;
}
