/*
 * Paints one cell, title or data, and hands everything else on: text, font and button events go to
 * its column through FLook, mouse and keys to the grid through FShared. Either pointer may be
 * null, and the calls through them are skipped then, so a cell without a column or grid still
 * stores and paints its text.
 */
#include "ZarnGridCell.h"

// =============================================================================================
// TGridCell

TGridCell::TGridCell(TComponent* AOwner) : TCustomPanel(AOwner) {
    SetWidth(64);
    SetHeight(26);
    SetTabStop(true);
}

void TGridCell::SetIsTitleCell(bool Value) {
    FIsTitleCell = Value;
    if (Value) {
        SetTabStop(false);
        OnEnter = nullptr;
        OnExit = nullptr;
    }
}

void TGridCell::SetCellText(const String& Value) {
    const bool changed = FCellText != Value;
    FCellText = Value;
    // The column hears of equal texts too, because it raises its CellGetValue for each set; the
    // flag lets it refit the width only after a real change.
    if (FLook) FLook->TextSet(this, changed);
    if (changed) Invalidate();
}

void TGridCell::ClearCell() {
    // The text is emptied without SetCellText, so the column is not told and its width stays.
    RecordNo = -1;
    FilteredRecordNo = -1;
    FCellText.clear();
    Invalidate();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TGridCell::Paint() {
    TCanvas* canvas = Canvas();
    canvas->SetFont(Font());
    if (FIsTitleCell) {
        const String title = FLook ? FLook->Title : String();
        TCustomPanel::Paint();
        if (Trim(title).empty()) return;
        const int w = canvas->TextWidth(title);
        const int h = canvas->TextHeight(title);
        const int y = Height() / 2 - h / 2;
        int x = 2;
        // FLook cannot be null here: without a look the title is empty and Paint has returned.
        switch (FLook->TitleAlign) {
        case TA_Left:
            x = 2;
            break;
        case TA_Center:
            x = Width() / 2 - w / 2;
            break;
        case TA_Right:
            x = Width() - w - 2;
            break;
        }
        canvas->Brush()->SetColor(Color());
        canvas->TextOut(x, y, title);
        return;
    }

    TColor brush = FLook && FLook->UseColumnColor ? FLook->ColumnColor : clWhite;
    // FRow counts from 0, so rows 1, 3, 5 take the stripe, even over a column colour. The current
    // row's colour, chosen next, wins over both.
    if ((FRow + 1) % 2 == 0) brush = TColor(0xE1F5DC);
    canvas->Pen()->SetColor(clSilver);
    if (FShared && FShared->Current && FShared->Current->Row() == FRow) brush = FShared->RecordFocusColor;
    canvas->Brush()->SetColor(brush);
    canvas->Rectangle(0, 0, Width(), Height());
    // Tested after the rectangle, so that an empty cell still gets its background and border.
    if (FCellText.empty()) return;
    const int h = canvas->TextHeight(FCellText);
    const int y = Height() / 2 - h / 2;
    int x = 2;
    // Only a centred or right-aligned text needs its width.
    switch (FLook ? FLook->ColumnAlign : CA_Left) {
    case CA_Left:
        x = 2;
        break;
    case CA_Center:
        x = Width() / 2 - canvas->TextWidth(FCellText) / 2;
        break;
    case CA_Right:
        x = Width() - canvas->TextWidth(FCellText) - 2;
        break;
    }
    canvas->TextOut(x, y, FCellText);
}

void TGridCell::ApplyFont() {
    TCustomPanel::ApplyFont();
    // The text takes another width in another font.
    if (FLook) FLook->FontSet(this);
}

// ---------------------------------------------------------------------------------------------
// Input: the grid's input controller decides what it means.

void TGridCell::ActivateCell(bool Advancing) {
    if (FShared) FShared->Activated(this, Advancing);
}

void TGridCell::MouseDown(TMouseButton, TShiftState, int, int) {
    if (FShared) FShared->Clicked(this);
}

void TGridCell::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (FShared) FShared->KeyWentDown(this, Key, Shift);
}

void TGridCell::KeyPress(char32_t& Key) {
    if (FShared) FShared->KeyPressed(this, Key, false);
}

void TGridCell::EditorKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    // Takes the same path as a key pressed in the cell itself; Key is a reference, so a change
    // made by the controller reaches the editor.
    KeyDown(Key, Shift);
}

void TGridCell::EditorKeyPress(TObject*, char32_t& Key) {
    if (FShared) FShared->KeyPressed(this, Key, true);
}

void TGridCell::EllipsisClick(TObject*) {
    if (FLook) FLook->ButtonPressed(this);
}

void TGridCell::PickListChange(TObject*) {
    if (FShared) FShared->PickListChanged(this);
}
