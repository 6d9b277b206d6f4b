// The storage a schema names: its SQLite file, or its table on a PostgreSQL server. The one
// place that knows both storages.
#pragma once

#include "Storage.h"

#include <memory>

std::unique_ptr<TStorage> OpenStorage(const TSchema& Schema, TStorageMode Mode);
