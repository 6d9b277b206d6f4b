#include "ZarnGridCell.h"

#include "ZarnGrid.h"
#include "ZarnGridInput.h"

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

TZarnFileDBGrid* TGridCell::Grid() const { return FColumn ? FColumn->Grid() : nullptr; }

void TGridCell::SetCellText(const String& Value) {
    const bool changed = FCellText != Value;
    FCellText = Value;
    if (FColumn) FColumn->CellGetValue(FColumn, this);
    if (!changed) return;
    if (FColumn && !FIsTitleCell) FColumn->FitDataCell(this);
    Invalidate();
}

void TGridCell::ClearCell() {
    RecordNo = -1;
    FilteredRecordNo = -1;
    FCellText.clear();
    Invalidate();
}

String TGridCell::EditorText() const {
    TZarnFileDBGrid* grid = Grid();
    return grid ? grid->Editor().TextFor(this) : String();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TGridCell::Paint() {
    TCanvas* canvas = Canvas();
    canvas->SetFont(Font());
    if (FIsTitleCell) {
        const String title = FColumn ? FColumn->Title() : String();
        TCustomPanel::Paint();
        if (Trim(title).empty()) return;
        const int w = canvas->TextWidth(title);
        const int h = canvas->TextHeight(title);
        const int y = Height() / 2 - h / 2;
        int x = 2;
        switch (FColumn->TitleAlign()) {
        case TA_Left: x = 2; break;
        case TA_Center: x = Width() / 2 - w / 2; break;
        case TA_Right: x = Width() - w - 2; break;
        }
        canvas->Brush()->SetColor(Color());
        canvas->TextOut(x, y, title);
        return;
    }

    TColor brush = FColumn && FColumn->UseColumnColor() ? FColumn->ColumnColor() : clWhite;
    if ((FRow + 1) % 2 == 0) brush = TColor(0xE1F5DC);
    canvas->Pen()->SetColor(clSilver);
    TZarnFileDBGrid* grid = Grid();
    if (grid && grid->CurrentCell() && FRow < grid->GetRowCount() && grid->CurrentCell()->Row() == FRow)
        brush = grid->RecordFocusColor();
    canvas->Brush()->SetColor(brush);
    canvas->Rectangle(0, 0, Width(), Height());
    if (FCellText.empty()) return;
    const int h = canvas->TextHeight(FCellText);
    const int y = Height() / 2 - h / 2;
    int x = 2;
    // Only a centred or right-aligned text needs its width.
    switch (FColumn ? FColumn->ColumnAlign() : CA_Left) {
    case CA_Left: x = 2; break;
    case CA_Center: x = Width() / 2 - canvas->TextWidth(FCellText) / 2; break;
    case CA_Right: x = Width() - canvas->TextWidth(FCellText) - 2; break;
    }
    canvas->TextOut(x, y, FCellText);
}

void TGridCell::ApplyFont() {
    TCustomPanel::ApplyFont();
    // The text takes another width in another font.
    if (!FColumn) return;
    if (FIsTitleCell)
        FColumn->FitTitleCell();
    else
        FColumn->FitDataCell(this);
}

// ---------------------------------------------------------------------------------------------
// Input: the grid's input controller decides what it means.

void TGridCell::ActivateCell(bool Advancing) {
    if (TZarnFileDBGrid* grid = Grid()) grid->Input().Activate(this, Advancing);
}

void TGridCell::MouseDown(TMouseButton, TShiftState, int, int) {
    if (TZarnFileDBGrid* grid = Grid()) {
        const TGridEvent event(grid);
        grid->Input().Click(this);
    }
}

void TGridCell::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (TZarnFileDBGrid* grid = Grid()) {
        const TGridEvent event(grid);
        grid->Input().KeyDown(this, Key, Shift);
    }
}

void TGridCell::KeyPress(char32_t& Key) {
    if (TZarnFileDBGrid* grid = Grid()) {
        const TGridEvent event(grid);
        grid->Input().KeyPress(this, Key, false);
    }
}

void TGridCell::EditorKeyDown(TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); }

void TGridCell::EditorKeyPress(TObject*, char32_t& Key) {
    if (TZarnFileDBGrid* grid = Grid()) {
        const TGridEvent event(grid);
        grid->Input().KeyPress(this, Key, true);
    }
}

void TGridCell::EllipsisClick(TObject*) {
    if (FColumn) FColumn->CellBtnPressed(FColumn, this);
}

void TGridCell::PickListChange(TObject*) {
    if (TZarnFileDBGrid* grid = Grid()) {
        const TGridEvent event(grid);
        grid->Input().PickListChange(this);
    }
}
