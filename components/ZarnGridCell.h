// One panel of the grid's matrix: a column title, or the text of one field of the record on its
// row. A cell keeps what it shows and paints it; the mouse and keys that reach it go on to the
// grid's input controller.
#pragma once

#include "ExtCtrls.h"

class TColumnItem;
class TGridCell;

enum TTitleAlignType { TA_Left, TA_Center, TA_Right };
enum TColumnAlignType { CA_Left, CA_Center, CA_Right };

// What the cells of one column take from it, kept by the column: the look they paint with, and
// the column's answers to a cell whose text was set, whose font changed or whose ellipsis button
// was pressed.
struct TCellLook {
    String Title;
    TTitleAlignType TitleAlign = TA_Left;
    TColumnAlignType ColumnAlign = CA_Left;
    TColor ColumnColor = clWhite;
    bool UseColumnColor = false;
    // The flag tells whether the text differs from the one before.
    TEvent<TGridCell*, bool> TextSet;
    TEvent<TGridCell*> FontSet;
    TEvent<TGridCell*> ButtonPressed;
};

// What the cells of one grid share, filled in by the grid: the row it highlights, and where the
// cells' mouse and keys go (the grid's input controller).
struct TCellShared {
    // The grid's current cell: its row is painted in RecordFocusColor.
    const TGridCell* Current = nullptr;
    TColor RecordFocusColor = TColor(0x0092FAED);
    TEvent<TGridCell*> Clicked;
    // The cell becomes the edited one (Advancing: moved to by Enter).
    TEvent<TGridCell*, bool> Activated;
    TEvent<TGridCell*, uint16_t&, TShiftState> KeyWentDown;
    // A character; the flag tells whether it came through the in-place editor.
    TEvent<TGridCell*, char32_t&, bool> KeyPressed;
    TEvent<TGridCell*> PickListChanged;
};

class TGridCell : public TCustomPanel {
public:
    explicit TGridCell(TComponent* AOwner);

    // The column the cell belongs to, and the look it takes from it (none for a cell that left
    // its column).
    TColumnItem* Column() const { return FColumn; }
    void SetColumn(TColumnItem* Value, const TCellLook* Look) {
        FColumn = Value;
        FLook = Look;
    }
    const TCellShared* Shared() const { return FShared; }
    void SetShared(const TCellShared* Value) { FShared = Value; }
    bool IsTitleCell() const { return FIsTitleCell; }
    void SetIsTitleCell(bool Value);
    bool GetIsModify() const { return IsModify; }
    void SetIsModify(bool Value) { IsModify = Value; }
    int Col() const { return FCol; }
    void SetCol(int Value) { FCol = Value; }
    int Row() const { return FRow; }
    void SetRow(int Value) { FRow = Value; }
    const String& CellText() const { return FCellText; }
    // The number of the record the cell shows: RecordNo, or FilteredRecordNo under a filter; -1
    // for none.
    int ShownRecordNo() const { return RecordNo != -1 ? RecordNo : FilteredRecordNo; }

    // Stores the text shown, tells the column and repaints when it changed.
    void SetCellText(const String& Value);
    // Empties the cell and forgets its record; the modified mark stays.
    void ClearCell();
    // Makes this the edited cell: the engine moves to its record and the column's editor opens.
    void ActivateCell(bool Advancing);

    // Editor hooks: the in-place editors route their events to the cell that placed them.
    void EditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void EditorKeyPress(TObject* Sender, char32_t& Key);
    void EllipsisClick(TObject* Sender);
    void PickListChange(TObject* Sender);

    // The user typed into the cell or changed its pick list.
    bool IsModify = false;
    // RecNo of the cell's row when filled without a filter, else -1.
    int RecordNo = -1;
    // RecNo within the filtered records when filled under a filter, else -1.
    int FilteredRecordNo = -1;

    // Cell input, as the platform delivers it; the grid's input controller decides.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char32_t& Key) override;

protected:
    void Paint() override;
    void ApplyFont() override;

private:
    friend class TGridEditor; // stores the typed text: the editor's one commit into its cell

    TColumnItem* FColumn = nullptr;
    const TCellLook* FLook = nullptr;
    const TCellShared* FShared = nullptr;
    bool FIsTitleCell = false;
    int FCol = 0;
    int FRow = 0;
    String FCellText;
};
