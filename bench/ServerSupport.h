// What the server benchmarks share: a folder of their own, a schema file for the demo's table in
// a new namespace of a private server, plain libpq on that table, and the quick way to fill it.
#pragma once

#include "BenchSupport.h"
#include "PgServer.h"

#include <libpq-fe.h>

#include <memory>

namespace bench {
// The table's columns in the order of the schema, quoted.
extern const char* const ServerColumns;

struct TFolder {
    fs::path Path;
    TFolder();
    ~TFolder();
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
};

// A schema file in Folder for the demo's customer table in a new namespace of Server.
String ServerSchema(TPgServer& Server, const TFolder& Folder);
// The connection string of a schema file's server line.
String ServerLine(const String& Schema);

using TConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
TConn Connect(const String& Schema);
void Exec(PGconn* C, const char* Sql);

// Fills the table of Schema, made by the engine and empty, with Count sample records whose keys
// are KeyStep, 2 KeyStep, 3 KeyStep ...; by COPY, then analysed.
void CopyRecords(const String& Schema, int64_t Count, int64_t KeyStep);
} // namespace bench
