// What `fds check` reports of a table's storage.
#pragma once

#include "Schema.h"

#include <vector>

// What a check of Schema's storage found: the storage against the schema, the storage's own
// integrity check and every record against the schema's checks. Reads only.
struct TStorageReport {
    std::vector<String> Faults; // empty when the storage is sound
    int64_t Records = 0;        // the records read
};
TStorageReport CheckStorage(const TSchema& Schema);
