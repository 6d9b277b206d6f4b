// The grid's columns: each column owns its title cell and its data cells (row 0 first), keeps
// the published look of its cells and raises the column's cell events.
#pragma once

#include "Classes.h"
#include "Graphics.h"

class QObject;
class TZarnFileDBGrid;
class TColumnItem;
class TGridCell;

enum TColumnEditStyle { CES_None, CES_PickList, CES_Ellipsis };
enum TTitleAlignType { TA_Left, TA_Center, TA_Right };
enum TColumnAlignType { CA_Left, CA_Center, CA_Right };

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
    TZarnFileDBGrid* Grid() const;

    // Published properties.
    const TImeName& ImeName() const { return FImeName; }
    void SetImeName(const TImeName& Value) { FImeName = Value; }
    int ColumnWidth() const { return FColumnWidth; }
    void SetColumnWidth(int Value);
    TColumnAlignType ColumnAlign() const { return FColumnAlign; }
    void SetColumnAlign(TColumnAlignType Value);
    TColor ColumnColor() const { return FColumnColor; }
    void SetColumnColor(TColor Value);
    bool UseColumnColor() const { return FUseColumnColor; }
    void SetUseColumnColor(bool Value);
    const String& Title() const { return FTitle; }
    void SetTitle(const String& Value);
    TTitleAlignType TitleAlign() const { return FTitleAlign; }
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

    TGridCell* FTitleCell = nullptr;
    String FDataField;
    TColumnEditStyle FEditStyle = CES_None;
    TStringList* FCells = nullptr; // objects: the data cells, row 0 first; owned
    TStringList* FPickList = nullptr;
    String FDisplayName;
    String FTitle;
    TColor FTitleColor = TColor(0x00F7D9CC);
    TTitleAlignType FTitleAlign = TA_Left;
    TColor FColumnColor = TColor(0);
    bool FUseColumnColor = false;
    TColumnAlignType FColumnAlign = CA_Left;
    int FColumnWidth = 64;
    TImeName FImeName;
};

class TGridColumns : public TOwnedCollection {
public:
    TGridColumns(TZarnFileDBGrid* Grid, TCollectionItemClass ItemClass);
    // Columns are freed while the collection still knows its grid, so that each can detach
    // the grid's editors from its cells.
    ~TGridColumns() override;

    TColumnItem* AddColumn() { return static_cast<TColumnItem*>(Add()); }
    TColumnItem* GetColumn(int Index) const { return static_cast<TColumnItem*>(Items(Index)); }
    TGridCell* GetCell(int Col, int Row) const;
    TZarnFileDBGrid* Grid() const { return FGrid; }

private:
    TZarnFileDBGrid* const FGrid;
};
