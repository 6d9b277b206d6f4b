/*
 * Both functions choose the storage class by one test: an empty Server means SQLite.
 */
#include "StorageFactory.h"

#include "PgStorage.h"
#include "SqliteStorage.h"

std::unique_ptr<TStorage> OpenStorage(const TSchema& Schema, TStorageMode Mode) {
    if (!Schema.Server.empty()) return std::make_unique<TPgStorage>(Schema, Mode);
    return std::make_unique<TSqliteStorage>(Schema, Mode);
}

std::unique_ptr<TStorage> OpenStorageFilled(const TSchema& Schema, const TRecordFeed& Fill, bool& Filled) {
    // Set first, so the SQLite path, which ignores Fill, and a throwing constructor both leave it
    // false.
    Filled = false;
    if (Schema.Server.empty()) return OpenStorage(Schema, TStorageMode::Use);
    auto storage = std::make_unique<TPgStorage>(Schema, TStorageMode::Use, &Fill);
    Filled = storage->Filled();
    return storage;
}
