// The grid's columns: each column owns its title cell and its data cells (row 0 first), keeps
// the published look of its cells and raises the column's cell events.
#pragma once

#include "Classes.h"
#include "Graphics.h"
#include "ZarnGridCell.h"

class QObject;
class TColumnItem;
class TGridCell;
class TWinControl;
struct TCellShared;

// What the columns need of the grid they stand in, filled in by the grid before its first
// column: where their cells go and what the cells share, and the grid's answers to a cell going
// away and to columns that moved.
struct TColumnsHost {
    // The control the cells stand in.
    TWinControl* Parent = nullptr;
    // Holds the cells of removed rows until they are freed.
    QObject* RetiredCells = nullptr;
    // Where the first column starts.
    int ColumnsLeft = 1;
    const TCellShared* Cells = nullptr;
    // A cell is going away: nothing may keep pointing at it.
    TEvent<const TGridCell*> CellGone;
    // The columns moved or changed width; the column given (being destroyed) takes no room.
    TEvent<const TColumnItem*> Relayout;
};

enum TColumnEditStyle { CES_None, CES_PickList, CES_Ellipsis };

// Column, DataCell.
using TCellBtnPressedEvent = TEvent<TColumnItem*, TGridCell*>;
// Column.
using TCellPickListInitEvent = TEvent<TColumnItem*>;

using TImeName = String;

class TColumnItem : public TCollectionItem {
public:
    explicit TColumnItem(TCollection* Collection);
    ~TColumnItem() override;

    void Assign(TPersistent* Source) override;
    // Reading the name also brings the cells in line with the stored width.
    String GetDisplayName() const override;
    void SetDisplayName(const String& Value) override { FDisplayName = Value; }
    String BuildDisplayName() const;

    int GetColumnLeft() const;
    int GetRowTop(int N) const;
    void AddDataCell();
    // The cell is freed once the event being handled is done: with the other cells of Batch
    // when one is given (a whole row goes at once), else on its own.
    void RemoveLastDataCell(QObject* Batch = nullptr);
    TGridCell* GetDataCell(int Row) const;
    int DataCellCount() const { return FCells->Count(); }
    void SetCellsWidth(int W);
    void ShiftFollowingColumns(int Delta);
    void GrowColumnWidth(int W);

    // Geometry, whenever a text, a width or a font changes: the title cell widens itself alone to
    // a title as wide as it; a data cell takes the title's width, and one whose text is wider
    // widens the whole column (its title and every cell), shifting the later columns.
    void FitTitleCell();
    void FitDataCell(TGridCell* Cell);

    TGridCell* TitleCell() const { return FTitleCell; }
    // The grid's side of the columns, or none for a column outside a grid's columns.
    const TColumnsHost* Host() const;

    // Published properties.
    const TImeName& ImeName() const { return FImeName; }
    void SetImeName(const TImeName& Value) { FImeName = Value; }
    int ColumnWidth() const { return FColumnWidth; }
    void SetColumnWidth(int Value);
    TColumnAlignType ColumnAlign() const { return FLook.ColumnAlign; }
    void SetColumnAlign(TColumnAlignType Value);
    TColor ColumnColor() const { return FLook.ColumnColor; }
    void SetColumnColor(TColor Value);
    bool UseColumnColor() const { return FLook.UseColumnColor; }
    void SetUseColumnColor(bool Value);
    const String& Title() const { return FLook.Title; }
    void SetTitle(const String& Value);
    TTitleAlignType TitleAlign() const { return FLook.TitleAlign; }
    void SetTitleAlign(TTitleAlignType Value);
    TColor TitleColor() const { return FTitleColor; }
    void SetTitleColor(TColor Value);
    TColumnEditStyle EditStyle() const { return FEditStyle; }
    void SetEditStyle(TColumnEditStyle Value) { FEditStyle = Value; }
    TStringList* PickList() const { return FPickList; }
    void SetPickList(TStrings* Value);
    const String& DataField() const { return FDataField; }
    void SetDataField(const String& Value) { FDataField = Value; }

    TCellBtnPressedEvent CellBtnPressed;
    TCellBtnPressedEvent CellComboBoxSelected;
    TCellBtnPressedEvent CellGetValue;
    TCellPickListInitEvent CellPickListInit;

private:
    void InvalidateDataCells();
    // The cells' calls to their column.
    void CellTextSet(TGridCell* Cell, bool Changed);
    void CellFontChanged(TGridCell* Cell);
    void CellButtonPressed(TGridCell* Cell);

    TGridCell* FTitleCell = nullptr;
    String FDataField;
    TColumnEditStyle FEditStyle = CES_None;
    TStringList* FCells = nullptr; // objects: the data cells, row 0 first; owned
    TStringList* FPickList = nullptr;
    String FDisplayName;
    TColor FTitleColor = TColor(0x00F7D9CC);
    // The title, the alignments and the column colour, as the cells paint them.
    TCellLook FLook;
    int FColumnWidth = 64;
    TImeName FImeName;
};

class TGridColumns : public TOwnedCollection {
public:
    // Owner: the grid (the columns' owner as the stored form sees it); Host: its side of them.
    TGridColumns(TPersistent* Owner, const TColumnsHost* Host, TCollectionItemClass ItemClass);
    // Columns are freed while the collection still knows its grid, so that each can detach
    // the grid's editors from its cells.
    ~TGridColumns() override;

    TColumnItem* AddColumn() { return static_cast<TColumnItem*>(Add()); }
    TColumnItem* GetColumn(int Index) const { return static_cast<TColumnItem*>(Items(Index)); }
    TGridCell* GetCell(int Col, int Row) const;
    const TColumnsHost* Host() const { return FHost; }

private:
    const TColumnsHost* const FHost;
};
