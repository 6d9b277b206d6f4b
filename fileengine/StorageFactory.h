// The storage a schema names: its SQLite file, or its table on a PostgreSQL server. The one
// place that knows both storages.
#pragma once

#include "Storage.h"

#include <memory>

std::unique_ptr<TStorage> OpenStorage(const TSchema& Schema, TStorageMode Mode);
// OpenStorage in Use mode, for a bulk load: a table that is missing is made with the records
// Fill hands over where the storage can make it so (a server table: all in one transaction),
// and Filled tells whether it was; otherwise the records are the caller's to write.
std::unique_ptr<TStorage> OpenStorageFilled(const TSchema& Schema, const TRecordFeed& Fill, bool& Filled);
