// The file storage's scans: the view's slices of row ids, its counts and the scans of fields, on
// the storage's connection, with the filter tested inside SQLite's row loop by a function of the
// engine. It knows the file's table and statements, never the storage above it: where it cannot
// answer (a filter over more fields than a function takes) it says so, and the storage answers
// in its own way.
#pragma once

#include "SqliteStatement.h"
#include "Storage.h"

#include <functional>
#include <optional>
#include <vector>

class TSqliteScan {
public:
    // Db: a connection on which AddKeepsFunction ran; Text: the table's statement text. Both
    // outlive the scan.
    TSqliteScan(sqlite3* Db, const TSchema& Schema, const TStatementText& Text);

    // The filter's function, on a connection just opened. Only statements of this connection may
    // call it, never a view or a trigger in the file.
    static void AddKeepsFunction(sqlite3* Db);

    // Every row id in key order.
    void ReadRowIds(std::vector<int64_t>& Out);
    // The rows after the key After (from the first without one), at most Limit, in key order:
    // each row's id, version, key and the values of Fields.
    void ScanAfter(const String* After, const std::vector<int>& Fields, size_t Limit,
                   const std::function<void(int64_t, int64_t, std::string_view,
                                            const std::vector<std::string_view>&)>& Each);
    // Every row's id and the values of Fields, in no set order.
    void Scan(const std::vector<int>& Fields,
              const std::function<void(int64_t RowId, const std::vector<std::string_view>& Values)>& Each);
    // The rows after After that Filter keeps (every one without a filter): without a filter the
    // file counts its rows itself (it keeps the count of each page), less those up to the key.
    // Nothing when the filter names more fields than a function takes.
    std::optional<size_t> CountAfter(const String* After, const TFilterProgram* Filter);
    // A slice of the rows after After that Filter keeps, with their versions; false as above.
    bool ReadKeptAfter(const String* After, const TFilterProgram& Filter, size_t Limit, TIdSlice& Out);
    // A slice of the row ids after After from the key's index alone, without versions (for a
    // file that no other connection wrote since the view's mark), with the last row's key.
    void ReadIdsAfter(const String* After, size_t Limit, TIdSlice& Out);

private:
    // The filter as a statement's condition: the engine's function over the fields it names, the
    // compiled lines its parameter Param; none when it names more fields than a function takes.
    std::optional<String> KeepsCondition(const TFilterProgram& Filter, int Param) const;
    void BindKey(TStatement& S, int At, const String& Key) const;

    sqlite3* FDb;
    const TSchema& FSchema;
    const TStatementText& FText;
    TStatement FKeyOfRow;
};
