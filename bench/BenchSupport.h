// What the benchmarks share: the demo's data, the million-record table built once under the
// build folder, and short ways to open it.
#pragma once

#include "IFileDataSet.h"
#include "Storage.h"

#include <sqlite3.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace bench {
constexpr int64_t BigCount = 1000000;
extern const fs::path CacheDir;

const std::vector<String>& FieldNames();
std::vector<String> SampleRecord(int64_t Key);
// A folder with the demo's schema; its storage file is "customer.sqlite" beside it.
String SchemaIn(const fs::path& Dir);
// The folder of the million-record table, built when missing.
fs::path BigTableDir();
String BigSchema();
IFileDataSetPtr OpenEngine(const String& Schema);
sqlite3* OpenSqlite(const String& File);
} // namespace bench
