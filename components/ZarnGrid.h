// The grid: a scrolling container of cell panels, one title cell and one data cell per page
// row for every column. This header holds the grid's page-state fields, its column collection
// and the row routines that the data set and the data source rely on; painting, mouse,
// keyboard and in-place editing live with the cells.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "Forms.h"

#include <vector>

class TZarnFileDataSource;
class TZarnFileDBGrid;
class TColumnItem;

// One cell of the matrix: the text it shows and the record it shows it for.
class TGridCell : public TCustomControl {
public:
    TGridCell(TComponent* AOwner, TColumnItem* Column, int Row);

    TColumnItem* Column() const { return FColumn; }
    int Row() const { return FRow; }
    const String& CellText() const { return FCellText; }
    // Stores the text shown and repaints the cell when it changed.
    void SetCellText(const String& Value);

    // The cell's text was changed by the user since the row was filled.
    bool IsModify = false;
    // RecNo of the cell's row when filled without a filter, else -1.
    int RecordNo = -1;
    // RecNo within the filtered records when filled under a filter, else -1.
    int FilteredRecordNo = -1;

protected:
    void Paint() override;

private:
    TColumnItem* FColumn;
    int FRow;
    String FCellText;
};

class TColumnItem : public TCollectionItem {
public:
    explicit TColumnItem(TCollection* Collection);
    ~TColumnItem() override;

    const String& DataField() const { return FDataField; }
    void SetDataField(const String& Value) { FDataField = Value; }
    // The column's data cell in page row Row, or null when it has none.
    TGridCell* GetDataCell(int Row) const;
    int DataCellCount() const { return static_cast<int>(FDataCells.size()); }
    void AddDataCell();
    void RemoveLastDataCell();

    TZarnFileDBGrid* Grid() const;

private:
    String FDataField;
    std::vector<TGridCell*> FDataCells; // owned
};

class TGridColumns : public TOwnedCollection {
public:
    TGridColumns(TZarnFileDBGrid* Grid);
    TColumnItem* Items(int Index) const { return static_cast<TColumnItem*>(TCollection::Items(Index)); }
    TColumnItem* Add() { return static_cast<TColumnItem*>(TCollection::Add()); }
    TZarnFileDBGrid* FGrid;
};

class TZarnFileDBGrid : public TScrollingWinControl {
public:
    explicit TZarnFileDBGrid(TComponent* AOwner);
    ~TZarnFileDBGrid() override;

    TGridColumns* Columns() const { return FColumns; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }

    // Number of data rows: the data cells of the first column.
    int GetRowCount() const;
    void AppendRow();
    void RemoveLastRow();
    // Relocate the current cell after the next page refresh; ResetTop (outside "Edit") lets
    // the refresh work the page's top out again.
    void MarkNavigatorMove(bool ResetTop);

    TGridCell* FCurrentCell = nullptr;
    bool FSteppedPastTop = false;
    bool FSteppedPastBottom = false;
    int FEditRow = -1;
    int FTopRecNo = 0;
    bool FEdgeStepPending = false;
    bool FRelocateCurrentCell = false;
    TZarnFileDataSource* FDataSource = nullptr;

private:
    TGridColumns* FColumns = nullptr;
    bool FIsReadOnly = false;
};

// Before the navigator posts: every grid of the data source relocates its current cell and
// works its top out again.
void PrepareGridsForPost(TZarnFileDataSource* DataSource);
