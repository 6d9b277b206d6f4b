// The grid's input controller: what a click, a key or a pick-list change on a cell means for
// the grid and the engine. The cells only forward their events here, so that the order in which
// input is handled (the save question before leaving the edited row, the engine's move, the
// editor's placing) is decided in one place.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "IFileDataSet.h"

#include <functional>

class TGridPage;
class TGridCell;
enum class TNavMove;
class TGridEditor;

class TGridInput {
public:
    explicit TGridInput(TGridPage* Grid) : FGrid(Grid) {}
    TGridInput(const TGridInput&) = delete;
    TGridInput& operator=(const TGridInput&) = delete;

    // A click: the save question when leaving the edited row, then Cell becomes current and
    // takes the editor.
    void Click(TGridCell* Cell);
    // Cell becomes the edited one: the engine moves to its record and the column's editor opens.
    void Activate(TGridCell* Cell, bool Advancing);
    // Up, Down and Home.
    void KeyDown(TGridCell* Cell, uint16_t& Key, TShiftState Shift);
    // A character or Enter; FromEditor: it came through the in-place editor, which then inserts
    // the character itself.
    void KeyPress(TGridCell* Cell, char32_t& Key, bool FromEditor);
    // A pick-list choice is typed text: it begins the edit and goes into the cell.
    void PickListChange(TGridCell* Cell);
    // The wheel turned by Notches (positive: towards the first record): one record per notch, as
    // Prior and Next move.
    void Wheel(int Notches);
    // The user moved the record bar to record RecNo of the view.
    void ScrollBarMoved(int RecNo);

private:
    // A move through the view that leaves the current row: while a record is edited or inserted
    // the save question comes first, and browsing, other programs' changes that arrived are
    // taken in before it. Move says how the grids place their pages; Act moves the engine. The
    // current cell keeps its column.
    void Navigate(TNavMove Move, const std::function<void(const IFileDataSetPtr&)>& Act);
    // Page Up/Down, Ctrl+Home/End and Ctrl+G; whether Key was one of them.
    bool NavigationKey(uint16_t Key, TShiftState Shift);
    // Asks for a key value and moves to its record, or to the one after it, telling the user so.
    // With an engine that cannot look keys up, nothing happens.
    void GoToKey();
    void PressEnter(TGridCell* Cell);
    // Ctrl+C: the cell's text (the editor's selection) goes to the clipboard.
    void CopyCell(const TGridCell* Cell, char32_t& Key);
    // Escape: the record's typing is dropped, as Cancel does.
    void DropTyping(char32_t& Key);
    // Tab and Shift+Tab: the editor moves one cell right or left within the row; whether it did.
    bool TabToCell(TGridCell* Cell, bool Back);
    // The focus goes to the form's control after (or before) the grid.
    void LeaveGrid(bool Back);
    void AskSaveOnRowChange();
    // The save question's Yes and No (Cur: the grid's current cell, which may be none).
    void AnswerSaveQuestion(TGridCell* Cur);
    // Other programs' changes that arrived are taken in after a move; browsing, the editor goes
    // back into the current cell of the page built again.
    void DrainPending();
    // Browsing, a key that activated Cell from another row than the current cell's (the keys
    // reached the grid on a cell that was not current) makes it current: the grid highlights
    // the record the cursor moved to.
    void BecomeCurrentIfRowDiffers(TGridCell* Cell);
    // Cell shows the visible editor, and while a record is edited it is on the edited row.
    bool HoldsEditorForTyping(const TGridCell* Cell) const;
    // Cell's typed text goes into the cell, beginning the edit when the engine browses.
    void CommitTyping(TGridCell* Cell);
    // The work waiting in the event loop runs, but neither painting nor the user's next keys and
    // clicks: the one place where input lets other work in.
    static void LetPendingWorkRun();
    // The grid's editor, which the input places, fills and hides.
    TGridEditor& Editor() const;

    TGridPage* const FGrid;
};
