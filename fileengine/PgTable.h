// The server storage's table: whether the table on the server fits the schema, the making of a
// missing one, and the guards that keep a desktop's role to the engine's own writes. It works
// through the connection it is given and knows nothing of the storage above it.
#pragma once

#include "PgConnection.h"
#include "Storage.h"

#include <exception>
#include <functional>
#include <vector>

// What opening found of the table on its server.
struct TPgTableFacts {
    // The oid of the table opened: a table dropped and made again has another.
    String TableId;
    // The table across the servers of its system, and the server's timeline (0 on a standby).
    String SystemTable;
    int64_t Timeline = 0;
    // Rows are stored as sent: a write's answer need not carry the values.
    bool StoredAsSent = true;
    // The table's stamp trigger hands out row ids and versions.
    bool Stamped = false;
};

class TPgTable {
public:
    // Columns: the schema under the server's column names (ServerColumns); Place: what the
    // messages call the table.
    TPgTable(TPgConnection& Link, const TSchema& Schema, const TSchema& Columns, String Place);

    // Sends the rows of a table being made: into the bare table (its columns only; no index,
    // trigger or check yet), inside the making's transaction, their row ids and versions counted
    // up from the first ones given; answers how many it sent.
    using TLoad = std::function<int64_t(int64_t FirstRowId, int64_t FirstVersion)>;

    // A table of another shape is refused unchanged; a missing one is made (in Use mode) whole
    // or not at all. With Load, a missing table is made with the rows Load sends, all in one
    // transaction, its indexes and checks made over them after; should the server refuse them
    // (a key twice, a value its checks refuse), it is made empty instead.
    void FitOrMake(TStorageMode Mode, const TLoad* Load = nullptr);
    // Whether FitOrMake made the table with Load's rows.
    bool Loaded() const { return FLoaded; }
    const TPgTableFacts& Facts() const { return FFacts; }
    // The refusal of a mark's answer that finds another table under the name than the one
    // opened (dropped, or made again); none when it is the same.
    std::exception_ptr AnotherTable(pg_result* Mark) const;
    // The statements (for the table's owner) that add what a table made by an earlier version
    // lacks of the guards; none when it has them all. Missing, when given, gets what each part is.
    std::vector<String> GuardStatements(std::vector<String>* Missing = nullptr);
    std::vector<String> MissingGuards();

private:
    bool Fit(String& Why);
    void Make(const TLoad* Load);
    void LoadRows(const TLoad& Load, const String& Ids, const String& Versions);
    bool StoresAsSent(bool NoTriggerChangesRows) const;
    // The bodies of the engine's trigger functions, as it makes them.
    String NotifySource() const;
    String StampSource(const String& Namespace) const;

    TPgConnection& FLink;
    const TSchema& FSchema;
    const TSchema& FColumns;
    const String FPlace;
    TPgTableFacts FFacts;
    bool FLoaded = false;
};
