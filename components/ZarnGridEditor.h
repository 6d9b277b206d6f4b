// The grid's in-place editor.
#pragma once

#include "StdCtrls.h"

#include <functional>

class TGridCell;
class TColumnItem;

// The grid's in-place editor: one edit box, one pick-list combo box and one "..." button, lent to
// one cell at a time. What it shows belongs to that cell alone: the cell's text while nothing is
// typed, the typed text once the cell is modified; leaving a modified cell hands the text to it.
class TGridEditor {
public:
    TGridEditor();
    ~TGridEditor();
    TGridEditor(const TGridEditor&) = delete;
    TGridEditor& operator=(const TGridEditor&) = delete;

    TEdit* Edit() const { return FEdit; }
    TComboBox* ComboBox() const { return FComboBox; }
    TButton* Button() const { return FButton; }
    // The cell the editor is lent to, or none.
    TGridCell* Cell() const { return FCell; }
    // Lent to Cell and showing its typing control.
    bool IsShownIn(const TGridCell* Cell) const;
    // The text of the control that Cell's column types into.
    String TextFor(const TGridCell* Cell) const;

    // Before the editor moves: a modified cell keeps its typing, the combo box forgets its text,
    // and all three controls are hidden.
    void Vacate();
    // Lends the editor to Cell as its column's edit style asks, showing the cell's text.
    void PlaceIn(TGridCell* Cell);
    // Hides the controls (the button too, when asked); the editor stays lent to its cell, which
    // takes the keyboard focus if the editor had it.
    void Hide(bool AndButton = true);
    // Takes the editor away from its cell: hidden, without parent and without handlers.
    void Detach();
    // A modified cell that holds the editor takes the editor's text (a plain store).
    void CommitToCell();
    // The cell's text changed while nothing was typed into it: the editor shows the new text.
    void FollowCellText();
    // Cell is going away: nothing of the editor stays inside it.
    void Forget(const TGridCell* Cell);
    // The control the cell's column types into shows Text (another control's typing of the
    // same field).
    void ShowText(const String& Text);
    // A modified cell took the editor's text (after its column's CellGetValue).
    TEvent<TGridCell*> Committed;
    // The number of characters a column's field holds (0: no limit): wherever the editor is
    // placed, it takes no more.
    std::function<int(const TColumnItem*)> FieldSize;

private:
    TEdit* FEdit = nullptr;
    TComboBox* FComboBox = nullptr;
    TButton* FButton = nullptr;
    TGridCell* FCell = nullptr;
};
