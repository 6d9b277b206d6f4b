/*
 * Gives each benchmark a table of its own and a plain connection to it. ServerSchema writes a copy
 * of the demo's schema that points at fresh tables, and Connect reads the connection string back
 * from that file. The table itself appears only when the engine opens the schema, which must
 * happen before CopyRecords. Failed connections and commands throw std::runtime_error.
 */
#include "ServerSupport.h"

#include "Schema.h"

#include <fstream>
#include <stdexcept>

namespace bench {
const char* const ServerColumns =
    "\"CustNo\", \"Company\", \"Addr1\", \"Addr2\", \"City\", \"State\", \"Zip\", \"Country\", "
    "\"Phone\", \"FAX\", \"TaxRate\", \"Contact\", \"LastInvoiceDate\"";

TFolder::TFolder() {
    std::string pattern = (fs::temp_directory_path() / "zarn-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in pattern, so Path is taken afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
}

TFolder::~TFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(Path, ec);
}

String ServerSchema(TPgServer& Server, const TFolder& Folder) {
    std::ifstream in(fs::path(ZARN_EXAMPLES_DIR) / "customer.SFD", std::ios::binary);
    String text((std::istreambuf_iterator<char>(in)), {});
    const String line = "storage customer.sqlite";
    // Without this exact line in the demo's schema, find gives npos and replace throws
    // std::out_of_range.
    text.replace(text.find(line), line.size(), "server " + Server.FreshTables());
    fs::path schema = Folder.Path / "customer.SFD";
    std::ofstream(schema, std::ios::binary) << text;
    return schema.string();
}

String ServerLine(const String& Schema) {
    return LoadSchema(Schema).Server;
}

TConn Connect(const String& Schema) {
    TConn c(PQconnectdb(ServerLine(Schema).c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
    return c;
}

void Exec(PGconn* C, const char* Sql) {
    PGresult* r = PQexec(C, Sql);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(C));
}

void CopyRecords(const String& Schema, int64_t Count, int64_t KeyStep) {
    TConn c = Connect(Schema);
    PGresult* copy = PQexec(
        c.get(), (String("COPY customer (_rowid, ") + ServerColumns + ", _version) FROM STDIN").c_str());
    bool copying = PQresultStatus(copy) == PGRES_COPY_IN;
    PQclear(copy);
    if (!copying) throw std::runtime_error(PQerrorMessage(c.get()));
    String batch;
    for (int64_t id = 1; id <= Count; ++id) {
        batch += std::to_string(id);
        for (const auto& v : SampleRecord(id * KeyStep))
            batch.append("\t").append(v);
        batch.append("\t").append(std::to_string(id)).append("\n");
        // Sends about 1 MiB at a time; the second condition flushes the remainder.
        if (batch.size() > (1 << 20) || id == Count) {
            PQputCopyData(c.get(), batch.data(), static_cast<int>(batch.size()));
            batch.clear();
        }
    }
    PQputCopyEnd(c.get(), nullptr);
    // Results must be read until null before the connection takes another command.
    while (PGresult* r = PQgetResult(c.get())) {
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(c.get()));
    }
    String next = std::to_string(Count);
    // COPY supplied the ids and versions itself, so the sequences are moved up: after 10,000
    // records the next value is 10,001.
    Exec(
        c.get(),
        ("SELECT setval('customer__ids', " + next + "), setval('customer__versions', " + next + ")").c_str());
    Exec(c.get(), "VACUUM ANALYZE customer");
}
} // namespace bench
