// The desktop-database table: a read-only source of rows, from a SQLite file (its one table)
// or a CSV file (header row first), found through a database alias.
#pragma once

#include "Classes.h"

#include <memory>
#include <optional>

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// Makes Name (case-insensitive) an alias for Directory. Aliases come from the program only.
void RegisterAlias(const String& Name, const String& Directory);
void UnregisterAlias(const String& Name);
// The directory of an alias; raises EDatabaseError for an unknown one.
String AliasDirectory(const String& Name);

class TTable;

class TField {
public:
    String FieldName() const { return FName; }
    int Index() const { return FIndex; }
    // The value in the current row; a missing (NULL) value reads as the empty string.
    String AsString() const;
    int64_t AsInteger() const;
    bool IsNull() const;

private:
    friend class TTable;
    TField(const TTable* Table, String Name, int Index) : FTable(Table), FName(std::move(Name)), FIndex(Index) {}
    const TTable* FTable;
    String FName;
    int FIndex;
};

class TTable : public TComponent {
public:
    explicit TTable(TComponent* AOwner);
    ~TTable() override;

    String DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const String& Value);
    // A file in the alias's directory: NAME.db (SQLite) or NAME.csv.
    String TableName() const { return FTableName; }
    void SetTableName(const String& Value);

    bool Active() const { return FActive; }
    // Opening reads every row; set while a description is read, it opens once loading ends.
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    bool Bof() const { return FActive && FRecNo == 0; }
    // True on an empty table and after Next from the last row.
    bool Eof() const { return !FActive || FEof; }
    void First();
    void Next();
    int RecordCount() const;

    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TField* Fields(int Index) const;
    TField* FindField(const String& Name) const;
    // Raises EDatabaseError naming the field and the table when there is no such field.
    TField* FieldByName(const String& Name) const;

    void Loaded() override;

private:
    friend class TField;
    using TRow = std::vector<std::optional<String>>;
    void CheckInactive() const;
    void CheckActive() const;
    void DoOpen();
    const std::optional<String>& Value(int Field) const;

    String FDatabaseName;
    String FTableName;
    bool FActive = false;
    bool FStreamedActive = false;
    std::vector<std::unique_ptr<TField>> FFields;
    std::vector<TRow> FRows;
    size_t FRecNo = 0;
    bool FEof = true;
};
