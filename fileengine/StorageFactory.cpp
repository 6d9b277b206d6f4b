/*
 * A schema with a Server gets the PostgreSQL storage; an empty Server means SQLite.
 */
#include "StorageFactory.h"

#include "PgStorage.h"
#include "SqliteStorage.h"

std::unique_ptr<TStorage> OpenStorage(const TSchema& Schema, TStorageMode Mode) {
    if (!Schema.Server.empty()) return std::make_unique<TPgStorage>(Schema, Mode);
    return std::make_unique<TSqliteStorage>(Schema, Mode);
}
