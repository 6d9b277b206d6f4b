/*
 * Moves one text field, one combo box and one button from cell to cell, so that the grid edits
 * through a single set of controls. PlaceIn puts them into a cell, remembered in FCell, and routes
 * their events to it; CommitToCell writes typed text back, and Vacate commits and hides them
 * before the next cell is taken. The controls are deleted here, yet a parent also frees its
 * children, so Forget has to run before a cell that may hold them is destroyed.
 */
#include "ZarnGridEditor.h"

#include "ZarnGridCell.h"
#include "ZarnGridColumns.h"

// =============================================================================================
// TGridEditor

TGridEditor::TGridEditor() {
    FEdit = new TEdit(nullptr);
    FEdit->SetImeName(String());
    FComboBox = new TComboBox(nullptr);
    FComboBox->SetImeName(String());
    FButton = new TButton(nullptr);
    FButton->SetCaption("...");
    FButton->Font()->SetName("MS Sans Serif");
    FButton->Font()->SetStyle(TFontStyles());
    FButton->Font()->SetSize(4);
}

TGridEditor::~TGridEditor() {
    FCell = nullptr;
    delete FEdit;
    delete FComboBox;
    delete FButton;
}

namespace {
bool UsesComboBox(const TGridCell* Cell) {
    return Cell->Column() && Cell->Column()->EditStyle() == CES_PickList;
}
} // namespace

bool TGridEditor::IsShownIn(const TGridCell* Cell) const {
    if (!Cell || FCell != Cell) return false;
    TWinControl* control = UsesComboBox(Cell) ? static_cast<TWinControl*>(FComboBox) : FEdit;
    // FCell alone is not enough, since Hide leaves it set while the controls are invisible.
    return control->Parent() == Cell && control->Visible();
}

String TGridEditor::TextFor(const TGridCell* Cell) const {
    if (!Cell || !Cell->Column()) return String();
    // Reads the shared control, so the answer belongs to Cell only while Cell is the edited one.
    return UsesComboBox(Cell) ? FComboBox->Text() : FEdit->Text();
}

void TGridEditor::CommitToCell() {
    // Without the modified mark the cell's own text stands and no event is raised. The mark is not
    // cleared here.
    if (!FCell || !FCell->IsModify) return;
    const bool changed = FCell->FCellText != TextFor(FCell);
    // Written straight into the field, past SetCellText, so the column's event and the refit are
    // done below instead.
    FCell->FCellText = TextFor(FCell);
    // Keeps naming the committed cell should a handler change FCell.
    TGridCell* cell = FCell;
    if (TColumnItem* column = cell->Column()) {
        column->CellGetValue(column, cell);
        if (changed) column->FitDataCell(cell);
    }
    Committed(cell);
}

void TGridEditor::ShowText(const String& Text) {
    if (!FCell) return;
    if (UsesComboBox(FCell)) {
        if (FComboBox->Text() != Text) FComboBox->SetText(Text);
    } else if (FEdit->Text() != Text) {
        FEdit->SetText(Text);
    }
}

void TGridEditor::Vacate() {
    // Must come first: it needs FCell and the control's text, both of which are cleared below.
    CommitToCell();
    if (FComboBox->Parent()) {
        FComboBox->SetText(String());
        FComboBox->SetItemIndex(-1);
    }
    FEdit->Hide();
    FComboBox->Hide();
    FButton->Hide();
    FCell = nullptr;
}

void TGridEditor::PlaceIn(TGridCell* Cell) {
    const TWinControl* grid = Cell->Parent();
    TColumnItem* column = Cell->Column();
    // Cell must have a column. Nothing is committed here, so text still pending in another cell
    // has to be committed beforehand or it is overwritten. A size of 0 means no length limit.
    const int size = FieldSize ? FieldSize(column) : 0;
    FEdit->SetMaxLength(size);
    FComboBox->SetMaxLength(size);
    // A form that is not shown yet takes no focus.
    const bool focusable = grid && grid->Parent() && grid->Parent()->Visible();
    auto placeEdit = [&] {
        FEdit->SetImeName(column->ImeName());
        FEdit->SetParent(Cell);
        FEdit->SetVisible(true);
        FEdit->OnKeyPress = MethodOf<&TGridCell::EditorKeyPress>(Cell);
        FEdit->OnKeyDown = MethodOf<&TGridCell::EditorKeyDown>(Cell);
        FEdit->SetFont(Cell->Font());
        FEdit->SetText(Cell->CellText());
        FEdit->SetAlign(alClient);
        if (focusable && FEdit->CanFocus()) FEdit->SetFocus();
    };
    switch (column->EditStyle()) {
    case CES_None:
        FCell = Cell;
        placeEdit();
        break;
    case CES_PickList:
        // Set before the control is filled, so that handlers running meanwhile already find the
        // new cell.
        FCell = Cell;
        FComboBox->SetImeName(column->ImeName());
        FComboBox->SetFont(Cell->Font());
        FComboBox->SetParent(Cell);
        FComboBox->SetAlign(alClient);
        FComboBox->SetText(Cell->CellText());
        FComboBox->Items()->Clear();
        FComboBox->OnKeyPress = MethodOf<&TGridCell::EditorKeyPress>(Cell);
        FComboBox->OnKeyDown = MethodOf<&TGridCell::EditorKeyDown>(Cell);
        FComboBox->OnChange = MethodOf<&TGridCell::PickListChange>(Cell);
        FComboBox->SetVisible(true);
        // An assigned handler replaces the column's pick list: the items were just cleared, and
        // the list holds only what the handler adds.
        if (column->CellPickListInit.Assigned())
            column->CellPickListInit(column);
        else
            FComboBox->Items()->AddStrings(column->PickList());
        if (focusable && FComboBox->CanFocus()) FComboBox->SetFocus();
        break;
    case CES_Ellipsis:
        FCell = Cell;
        // The button takes 20 pixels on the right and the text field the rest, about 44 of a 64
        // wide cell. The field is placed last and so ends up with the focus; the button keeps it
        // only if the field cannot take it.
        FButton->SetWidth(20);
        FButton->SetAlign(alRight);
        FButton->SetParent(Cell);
        FButton->SetVisible(true);
        FButton->OnClick = MethodOf<&TGridCell::EllipsisClick>(Cell);
        if (focusable && FButton->CanFocus()) FButton->SetFocus();
        placeEdit();
        break;
    }
}

void TGridEditor::Hide(bool AndButton) {
    // Read before hiding, because a hidden control loses the focus. FCell stays set and nothing is
    // committed.
    const bool hadFocus = FEdit->Focused() || FComboBox->Focused() || FButton->Focused();
    if (AndButton && FButton->Visible()) FButton->Hide();
    if (FEdit->Visible()) FEdit->Hide();
    if (FComboBox->Visible()) FComboBox->Hide();
    // The keys keep going to the cell whose editor was hidden, not to whichever control the
    // window system picks next.
    if (hadFocus && FCell && FCell->CanFocus()) FCell->SetFocus();
}

void TGridEditor::Detach() {
    // Takes the controls out of their cell without committing, so text not yet written back does
    // not reach it.
    FEdit->Hide();
    FEdit->SetParent(nullptr);
    FEdit->OnKeyPress = nullptr;
    FComboBox->OnChange = nullptr;
    FComboBox->OnKeyPress = nullptr;
    FComboBox->Hide();
    FComboBox->SetParent(nullptr);
    FButton->SetParent(nullptr);
    FButton->OnClick = nullptr;
    FButton->Hide();
    FCell = nullptr;
}

void TGridEditor::FollowCellText() {
    // A modified cell is skipped, so that new record text does not overwrite what the user is
    // typing.
    if (!FCell || FCell->IsModify) return;
    if (UsesComboBox(FCell)) {
        if (FComboBox->Text() != FCell->CellText()) FComboBox->SetText(FCell->CellText());
    } else if (FEdit->Text() != FCell->CellText()) {
        FEdit->SetText(FCell->CellText());
    }
}

void TGridEditor::Forget(const TGridCell* Cell) {
    // A parent frees its children: none of the three stays inside a cell that goes.
    for (TControl* control :
         {static_cast<TControl*>(FEdit), static_cast<TControl*>(FComboBox), static_cast<TControl*>(FButton)})
        if (control->Parent() == Cell) {
            control->Hide();
            control->SetParent(nullptr);
        }
    // Compared apart from the parents above: after Vacate the controls still sit in the old cell
    // although FCell is already null.
    if (FCell == Cell) FCell = nullptr;
}
