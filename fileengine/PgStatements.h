// The server storage's statement text: the statements prepared on connecting, a write's
// RETURNING list, the update of just the fields that changed, the mark read with the view, the
// key look-up. Text only: nothing here sends anything.
#pragma once

#include "PgConnection.h"
#include "PgTable.h"
#include "Storage.h"

#include <vector>

class TPgStatements {
public:
    // Columns: the schema under the server's column names, which Text names; Table: what opening
    // found of the table (read when a statement is made, so after the table was fitted).
    TPgStatements(const TSchema& Schema, const TSchema& Columns, const TStatementText& Text,
                  const TPgTableFacts& Table);

    // Every statement to prepare on connecting, and the LISTEN for the table's notices, to be
    // sent together in one round trip; Writable adds the insert and the delete.
    std::vector<TPgConnection::TStep> Preparations(bool Writable) const;
    // The update of the fields Changed: their values the parameters 1..k, the stamp k+1..k+3, the
    // row to compare with k+4.
    String Update(const std::vector<size_t>& Changed) const;
    // The statement of the view's mark: the highest version handed out, and the oid of the table
    // that has the name now.
    String Mark() const;
    // The statement of LookUpKey: the first record at or above the key of parameter 1 (column 0
    // is 0), the one before it (1), both among the rows Condition keeps ("" for all), and the
    // record of parameter 2 (2); row id, fields and version.
    String LookUpKey(const String& Condition) const;
    // The reads of records near one another (TRecordRead), with their LIMIT written in: a LIMIT
    // that is a parameter has the server plan the statement anew at every run (a generic plan
    // cannot tell it is small), which costs more than the read itself.
    //  - FromRow: the record of parameter 1 and those after its key, in key order;
    //  - AfterKey, BeforeKey: the records after (before, the nearest first) the key of parameter 1;
    //  - RowRun: those of the row ids from parameter 1 to parameter 2, by row id.
    // Row id, fields and version each; Limit records at most.
    String Run(TRecordRead::TKind Kind, int64_t Limit) const;
    // Row id, fields and version of the records Condition keeps ("" for all): the EachWay before
    // the key of parameter 1 and the EachWay + 1 from it on (Around); the last EachWay + 1 in key
    // order, the last first (Last).
    String Around(const String& Condition) const;
    String Last(const String& Condition) const;

private:
    String Returning(int Last) const;

    const TSchema& FSchema;
    const TSchema& FColumns;
    const TStatementText& FText;
    const TPgTableFacts& FTable;
};
