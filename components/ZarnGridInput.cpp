#include "ZarnGridInput.h"

#include "Clipbrd.h"
#include "Dialogs.h"
#include "EngineState.h"
#include "IFileDataSetLocate.h"
#include "ZarnDataSet.h"
#include "ZarnGridPage.h"
#include "ZarnTexts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr char32_t GoToKeyChar = 7; // Ctrl+G

String CharToUtf8(char32_t Ch) {
    return QString::fromStdU32String(std::u32string(1, Ch)).toStdString();
}

bool IsBlankChar(char32_t Ch) {
    return Ch <= 32 || Ch == 127;
}

// What a character asks of a cell. Enter moves on; text keys (printable characters, Backspace,
// Ctrl+V's paste and Ctrl+X's cut) change the text and so begin an edit; Ctrl+C copies; Escape
// drops the record's typing; every other control character changes nothing.
enum class TCharKind { Enter, Text, Copy, Escape, Other };

TCharKind KindOf(char32_t Ch) {
    switch (Ch) {
    case 13:
        return TCharKind::Enter;
    case 3:
        return TCharKind::Copy;
    case 27:
        return TCharKind::Escape;
    case 8:
    case 22:
    case 24:
        return TCharKind::Text;
    default:
        return Ch >= 32 && Ch != 127 ? TCharKind::Text : TCharKind::Other;
    }
}
constexpr char32_t PasteChar = 22, CutChar = 24, SelectAllChar = 1;

// A typed character joins the text of the editor the column uses, the caret after it. A
// pick-list column shows the combo box, so the character goes where it is seen.
void AppendToEditor(TGridPage* Grid, const TColumnItem* Column, const String& Text) {
    if (Text.empty()) return;
    if (Column->EditStyle() == CES_PickList) {
        // A program's setting of the list's text is no change of its own: the cell takes it as
        // the list's typing does.
        Grid->CellComboBox()->SetText(Grid->CellComboBox()->Text() + Text);
        Grid->FlushEditor();
        return;
    }
    TEdit* edit = Grid->CellEdit();
    // The editor takes no more than its field holds, as when the user types.
    String text = edit->Text() + Text;
    if (edit->MaxLength() > 0 && Utf8Length(text) > static_cast<size_t>(edit->MaxLength()))
        text = edit->Text();
    edit->SetText(text);
    edit->SetSelStart(static_cast<int>(Utf8Length(edit->Text())));
}

// What a key that came to the cell itself types into the editor: its character, or for Ctrl+V
// the clipboard's first line.
String TextOfKey(char32_t Ch) {
    if (Ch == PasteChar) {
        String text = Clipboard()->AsText();
        return text.substr(0, text.find_first_of("\r\n"));
    }
    return IsBlankChar(Ch) ? String() : CharToUtf8(Ch);
}

// Whether a cell is still part of its grid: the page refresh and a cancel can take a row away
// while one of its cells is handling the key or click that led there.
class TCellLife {
public:
    explicit TCellLife(const TGridCell* Cell) : FWidget(Cell ? Cell->Handle() : nullptr), FCell(Cell) {}
    explicit operator bool() const { return FWidget && FCell->Column(); }

private:
    QPointer<QWidget> FWidget;
    const TGridCell* FCell;
};

// Lets the messages waiting for the loop through, as the grid must in the middle of its work,
// except painting: a window's repaint waits for the loop itself, or for a moment after the last
// one let through. A long series of engine operations driven by a program (each placing the
// editor) then paints the form every so often with what it shows by then, instead of once per
// record; no message is dropped and nothing the grid does runs in another order.
class TPaintingHeld : public QObject {
public:
    TPaintingHeld() {
        if (Depth++ == 0) QCoreApplication::instance()->installEventFilter(this);
    }
    ~TPaintingHeld() override {
        if (--Depth != 0) return;
        QCoreApplication::instance()->removeEventFilter(this);
        for (const QPointer<QObject>& window : Held())
            if (window)
                QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        Held().clear();
    }
    TPaintingHeld(const TPaintingHeld&) = delete;
    TPaintingHeld& operator=(const TPaintingHeld&) = delete;

    bool eventFilter(QObject* Receiver, QEvent* Event) override {
        if (Event->type() != QEvent::UpdateRequest || !Receiver->isWidgetType()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - LastLetThrough() >= PaintInterval) {
            LastLetThrough() = now;
            return false;
        }
        auto& held = Held();
        if (std::find(held.begin(), held.end(), Receiver) == held.end()) held.emplace_back(Receiver);
        return true;
    }

private:
    static constexpr std::chrono::milliseconds PaintInterval{200};
    static inline int Depth = 0;
    static std::vector<QPointer<QObject>>& Held() {
        static std::vector<QPointer<QObject>> held;
        return held;
    }
    static std::chrono::steady_clock::time_point& LastLetThrough() {
        static std::chrono::steady_clock::time_point last;
        return last;
    }
};

} // namespace

TGridEditor& TGridInput::Editor() const {
    return *FGrid->FEditor;
}

// Typed fast, a key would otherwise be handled inside the one before it and land before it in
// the text ("1690" stored as "6190").
void TGridInput::LetPendingWorkRun() {
    const TPaintingHeld held;
    Application->ProcessMessagesExceptInput();
}

// ---------------------------------------------------------------------------------------------
// Activation

void TGridInput::Activate(TGridCell* Cell, bool Advancing) {
    const TGridEvent event(FGrid);
    if (Cell->IsTitleCell()) return;
    TGridPage* grid = FGrid;
    grid->NoteActivation(Cell);
    // The engine's callbacks and pending messages may rebuild the page and free this cell
    // (a refresh that removes rows): then nothing more is done with it.
    const TCellLife alive(Cell);

    if (TZarnFileDataSet* ds = grid->DataSet(); ds && ds->FEngine.Active() == true) {
        const int n = Cell->ShownRecordNo();
        if (n >= 0) {
            grid->ShowPlace(n);
            if (Advancing) {
                ds->FEngine.GotoRecordNotify(n);
            } else {
                ds->FEngine.GotoRecord(n);
                grid->DataSource()->RefreshFieldControls();
            }
        }
    }
    if (!alive || grid->ComponentState().Contains(csDesigning)) return;

    Editor().Vacate();
    LetPendingWorkRun();
    if (!alive) return;
    Editor().PlaceIn(Cell);
    // The cell that takes the typing is seen whole, however small the grid.
    grid->ScrollInView(Cell);
}

void TGridInput::PickListChange(TGridCell* Cell) {
    const TGridEvent event(FGrid);
    Cell->IsModify = true;
    CommitTyping(Cell);
    if (TColumnItem* column = Cell->Column()) column->CellComboBoxSelected(column, Cell);
}

void TGridInput::CommitTyping(TGridCell* Cell) {
    // The editor's text is this cell's only while the editor is lent to it.
    if (!Cell->IsModify || FGrid->EditorCell() != Cell) return;
    if (TZarnFileDataSet* ds = FGrid->DataSet(); ds && IsBrowsing(StateOf(ds->FEngine))) ds->FEngine.Edit();
    Editor().CommitToCell();
}

bool TGridInput::HoldsEditorForTyping(const TGridCell* Cell) const {
    if (!FGrid->Editor().IsShownIn(Cell)) return false;
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (!ds) return true;
    return !IsEditing(StateOf(ds->FEngine)) || FGrid->EditRow() == Cell->Row();
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TGridInput::AnswerSaveQuestion(TGridCell* Cur) {
    const IFileDataSetPtr& engine = FGrid->DataSet()->FEngine;
    if (MessageDlg(ZarnTexts::SaveQuestion, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0) == mrYes) {
        // The post writes the record buffer, the open editor's typing included.
        const TCellLife alive(Cur);
        try {
            engine.Post();
        } catch (...) {
            // The record was not stored: the user stays on its row, with the editor in the
            // current cell, whichever control the key or click came from.
            if (Cur && alive && Cur->Row() == FGrid->EditRow() && !FGrid->Editor().IsShownIn(Cur))
                Editor().PlaceIn(Cur);
            throw;
        }
    } else {
        engine.Cancel();
    }
}

void TGridInput::Click(TGridCell* Cell) {
    const TGridEvent event(FGrid);
    TGridPage* grid = FGrid;
    const int prevRow = grid->CurrentCell() ? grid->CurrentCell()->Row() : -1;

    TZarnFileDataSet* ds = grid->DataSet();
    const TCellLife alive(Cell);
    if (ds && ds->Active() && IsEditing(StateOf(ds->FEngine))) {
        TGridCell* cur = grid->CurrentCell();
        // Leaving the row of the record being edited (or a record the page does not show).
        if (cur != Cell && Cell->Row() != grid->EditRow()) AnswerSaveQuestion(cur);
    }
    // Cancelling removes the bottom row for a moment: a click on it ends with the answer.
    if (!alive) return;

    const int col = Cell->Col(), row = Cell->Row();
    grid->MoveCurrentCell(Cell);
    if (prevRow >= 0) grid->InvalidateRow(prevRow);
    if (grid->DataSource()) grid->DataSource()->SyncOtherGrids(grid->Link(), col, row);
    Activate(Cell, false);
    // Work that ran while the editor was placed may have freed this cell.
    if (!alive) return;

    ds = grid->DataSet();
    if (ds && ds->Active()) {
        const IFileDataSetPtr& engine = ds->FEngine;
        const bool filtered = engine.Filtered() == true;
        const int target = !filtered && Cell->RecordNo >= 0         ? Cell->RecordNo
                           : filtered && Cell->FilteredRecordNo > 0 ? Cell->FilteredRecordNo
                                                                    : -1;
        // The cell's record once more, in case the work let in while the editor was placed moved
        // the cursor; the activation's move normally left it there, and a click then moves once.
        if (target >= 0 && engine.RecNo().AsInteger() != target) {
            engine.GotoRecord(target);
            grid->DataSource()->RefreshFieldControls();
        }
        DrainPending();
    }
    if (grid->DataSource()) {
        grid->DataSource()->AnchorGridsAtTopRow();
        grid->DataSource()->RefreshNavigators();
    }
}

void TGridInput::DrainPending() {
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (!ds) return;
    if (!ds->DrainPending()) return;
    // The page was built again around the current record, and the editor hidden: browsing, it
    // goes back into the current cell, which now shows that record.
    TGridCell* cur = FGrid->CurrentCell();
    if (IsBrowsing(StateOf(ds->FEngine)) && cur && !cur->IsTitleCell() && !FGrid->Editor().IsShownIn(cur))
        Activate(cur, false);
}

void TGridInput::BecomeCurrentIfRowDiffers(TGridCell* Cell) {
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (!ds || !IsBrowsing(StateOf(ds->FEngine)) || Cell->IsTitleCell()) return;
    TGridCell* cur = FGrid->CurrentCell();
    if (cur && !cur->IsTitleCell() && cur->Row() == Cell->Row()) return;
    const int col = Cell->Col(), row = Cell->Row();
    FGrid->MoveCurrentCell(Cell);
    if (FGrid->DataSource()) FGrid->DataSource()->SyncOtherGrids(FGrid->Link(), col, row);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void TGridInput::AskSaveOnRowChange() {
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (!ds || StateOf(ds->FEngine) != TEngineState::Edit) return;
    AnswerSaveQuestion(FGrid->CurrentCell());
}

void TGridInput::KeyDown(TGridCell* Cell, uint16_t& Key, TShiftState Shift) {
    const TGridEvent event(FGrid);
    const TCellLife alive(Cell);
    LetPendingWorkRun();
    if (!alive) return;
    TGridPage* grid = FGrid;
    if (!Cell->Column()) return;
    if (grid->CurrentCell()) grid->InvalidateRow(grid->CurrentCell()->Row());
    TZarnFileDataSet* ds = grid->DataSet();
    // The save question can end in a cancel that frees and rebuilds the bottom row, this cell
    // among them: what follows works from the column and position taken here.
    TColumnItem* column = Cell->Column();
    const int col = Cell->Col(), row = Cell->Row();

    auto stepTo = [&](int target) {
        AskSaveOnRowChange();
        TGridCell* cell = column->GetDataCell(target);
        grid->MoveCurrentCell(cell);
        if (cell) Activate(cell, false);
        if (grid->DataSource()) grid->DataSource()->SyncOtherGrids(grid->Link(), col, target);
    };
    auto scrollPage = [&](int target, bool pastTop) {
        // A record being edited is stored first, and the page then moves as it does while
        // browsing (one step of the engine's own would store it and use the page's step up).
        if (StateOf(ds->FEngine) == TEngineState::Edit) {
            // At the view's first or last record there is nowhere to go: the editing goes on.
            const int64_t at = ds->FEngine.RecNo().AsInteger();
            if (pastTop ? at <= 1 : at >= ds->FEngine.RecordCount().AsInteger()) return;
            ds->FEngine.Post();
            ds = grid->DataSet();
            if (!ds || !IsBrowsing(StateOf(ds->FEngine))) return;
        }
        grid->DataSource()->SyncOtherGrids(grid->Link(), col, target);
        grid->StepPastEdge(pastTop);
        if (pastTop)
            ds->FEngine.Prior();
        else
            ds->FEngine.Next();
        TGridCell* cell = column->GetDataCell(target);
        grid->MoveCurrentCell(cell);
        if (cell) Activate(cell, false);
    };
    auto closing = [&] {
        if (!grid->DataSet()) return;
        grid->DataSource()->AnchorGridsAtTopRow();
        DrainPending();
        grid->DataSource()->RefreshNavigators();
    };

    // Alt+Down opens a pick list: the list handles it.
    const bool arrow = (Key == VK_UP || Key == VK_DOWN) && !Shift.Contains(ssAlt);
    if (arrow) {
        // The arrows move between records only: the editor under them (a pick list would choose
        // its next line) does nothing more with them.
        const bool up = Key == VK_UP;
        Key = 0;
        if (ds && StateOf(ds->FEngine) == TEngineState::Insert) return;
        if (up && row >= 1)
            stepTo(row - 1);
        else if (!up && row + 1 <= column->DataCellCount() - 1)
            stepTo(row + 1);
        else if (ds)
            scrollPage(up ? 0 : row, up);
        closing();
    } else if (Key == VK_TAB) {
        if (TabToCell(Cell, Shift.Contains(ssShift))) Key = 0;
    } else if (Key == VK_DELETE && Shift.Empty()) {
        // Delete changes the text as a typed key does: the same checks, the edit begun first.
        char32_t asTyped = 127;
        KeyPress(Cell, asTyped, true);
        if (asTyped == 0) Key = 0;
    } else if (NavigationKey(Key, Shift)) {
        // The edit box or the list under the keys does nothing more with them.
        Key = 0;
    } else if (Key == VK_HOME) {
        // While a record is edited the editor moves only within the edited row.
        if (ds && IsEditing(StateOf(ds->FEngine)) && row != grid->EditRow()) return;
        if (col >= 1)
            if (TGridCell* left = grid->Columns()->GetCell(col - 1, row)) {
                const TCellLife leftAlive(left);
                Activate(left, false);
                if (leftAlive) BecomeCurrentIfRowDiffers(left);
            }
    }
}

bool TGridInput::TabToCell(TGridCell* Cell, bool Back) {
    const int col = Cell->Col() + (Back ? -1 : 1), row = Cell->Row();
    // Past the row's first or last cell the focus leaves the grid for the form's next (or
    // previous) control, as Tab does on a form: never into another of the grid's cells.
    if (Cell->IsTitleCell() || col < 0 || col >= FGrid->Columns()->Count()) {
        LeaveGrid(Back);
        return true;
    }
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (ds && IsEditing(StateOf(ds->FEngine)) && row != FGrid->EditRow()) return true;
    TGridCell* next = FGrid->Columns()->GetCell(col, row);
    if (!next) return false;
    const TCellLife alive(next);
    Activate(next, false);
    if (alive && (!FGrid->CurrentCell() || FGrid->CurrentCell()->Row() == row)) FGrid->MoveCurrentCell(next);
    if (alive) BecomeCurrentIfRowDiffers(next);
    return true;
}

void TGridInput::PressEnter(TGridCell* Cell) {
    TGridPage* grid = FGrid;
    TZarnFileDataSet* ds = grid->DataSet();
    if (!ds) return;
    const int count = grid->Columns()->Count();
    int tc = Cell->Col() + 1, tr = Cell->Row();
    TColumnItem* own = Cell->Column();
    const bool newRow = own->Index() == count - 1;
    if (newRow) {
        tc = 0;
        tr = Cell->Row() + 1;
    }
    const int rows = own->DataCellCount();
    if (IsBrowsing(StateOf(ds->FEngine))) {
        if (tr < rows && !newRow) {
            if (TGridCell* next = grid->Columns()->GetCell(tc, tr)) {
                const TCellLife nextAlive(next);
                Activate(next, false);
                if (nextAlive) BecomeCurrentIfRowDiffers(next);
            }
        } else {
            if (tr < rows)
                grid->RowAdvanced();
            else
                grid->PageWrapped();
            const int target = tr < rows ? tr : 0;
            grid->MoveCurrentCell(own->GetDataCell(target));
            if (TGridCell* first = grid->Columns()->GetCell(0, target)) Activate(first, true);
        }
    }
    ds = grid->DataSet();
    if (!ds) return;
    if (IsEditing(StateOf(ds->FEngine))) {
        if (tr < rows) {
            CommitTyping(Cell);
            if (newRow) {
                grid->RowAdvanced();
                ds->FEngine.Post();
                // The stored row is left: the next row is the current one.
                grid->MoveCurrentCell(own->GetDataCell(tr));
            }
            if (TGridCell* next = grid->Columns()->GetCell(tc, tr)) Activate(next, true);
        } else if (tr == rows) {
            CommitTyping(Cell);
            grid->RowAdvanced();
            ds->FEngine.Post();
        }
    }
}

void TGridInput::KeyPress(TGridCell* Cell, char32_t& Key, bool FromEditor) {
    const TGridEvent event(FGrid);
    if (Cell->IsTitleCell() || !Cell->Column()) return;
    // The character Ctrl+G types belongs to going to a key: it types nothing.
    if (Key == GoToKeyChar) {
        Key = 0;
        return;
    }
    TGridPage* grid = FGrid;
    const TCharKind kind = KindOf(Key);
    switch (kind) {
    case TCharKind::Copy:
        return CopyCell(Cell, Key);
    case TCharKind::Escape:
        return DropTyping(Key);
    case TCharKind::Other:
        // Neither typing nor a command: it begins no edit. The editor selects its text on
        // Ctrl+A; its own undo (Ctrl+Z, Ctrl+Y) would bring back another cell's text.
        if (Key != SelectAllChar) Key = 0;
        return;
    case TCharKind::Enter:
    case TCharKind::Text:
        break;
    }
    // Ctrl+X from a cell without the editor has nothing to cut: it copies.
    if (Key == CutChar && !(FromEditor && grid->Editor().IsShownIn(Cell))) return CopyCell(Cell, Key);
    const TCellLife alive(Cell);
    const bool typing = kind == TCharKind::Text;
    if (typing) {
        if (grid->IsReadOnly()) return;
        TZarnFileDataSet* ds = grid->DataSet();
        if (!ds || !(ds->FEngine.ReadOnly() == false)) return;
    }
    // A key that reaches a cell without the editor (the editor was hidden or sits elsewhere)
    // first makes this cell the selected one, as a click would: the key then works on this
    // cell's own text, never on what the editor held for another cell.
    if (TZarnFileDataSet* ds = grid->DataSet(); ds && !HoldsEditorForTyping(Cell)) {
        if (typing || IsEditing(StateOf(ds->FEngine))) {
            const String shown = Cell->CellText();
            const int shownRecord = Cell->RecordNo, shownFiltered = Cell->FilteredRecordNo;
            Click(Cell);
            if (!alive) return;
            // Selecting can take other programs' changes in and build the page again. While a
            // record is edited its row follows it, so a cell still in the edit row shows it;
            // browsing, the current cell follows the record the cell showed. When the key's cell
            // no longer shows what it was aimed at, the user sees the new page before going on.
            ds = grid->DataSet();
            if (!ds) return;
            const bool moved = IsEditing(StateOf(ds->FEngine))
                                   ? Cell->Row() != grid->EditRow()
                                   : grid->CurrentCell() != Cell || Cell->RecordNo != shownRecord ||
                                         Cell->FilteredRecordNo != shownFiltered;
            if (moved || (typing && Cell->CellText() != shown)) {
                Key = 0;
                return;
            }
            // A refresh hides the editor.
            if (!grid->Editor().IsShownIn(Cell)) {
                Activate(Cell, false);
                if (!alive) return;
            }
        }
    }
    if (!typing) {
        PressEnter(Cell);
        return;
    }

    TZarnFileDataSet* ds = grid->DataSet();
    if (!ds) return;
    const IFileDataSetPtr& engine = ds->FEngine;
    Cell->IsModify = true;
    if (!IsBrowsing(StateOf(engine))) {
        // The character goes on to the editor as typed; a key that came to the cell itself is
        // put there by hand.
        if (!FromEditor && grid->Editor().IsShownIn(Cell)) {
            AppendToEditor(grid, Cell->Column(), TextOfKey(Key));
            if (!IsBlankChar(Key) || Key == PasteChar) Key = 0;
        }
        return;
    }

    if (engine.IsRecordChanged() == false && !grid->RowDiffersFromRecord(Cell->Row())) {
        engine.Edit();
        // Typed into the editor, the key that begins the edit is typed like every later one:
        // where the editor's caret is, a space, Backspace and a paste included. A key that came
        // to the cell itself is put at the end of the editor's text by hand.
        if (!alive) return;
        if (FromEditor && grid->Editor().IsShownIn(Cell)) return;
        AppendToEditor(grid, Cell->Column(), TextOfKey(Key));
        Key = 0;
        return;
    }
    Cell->IsModify = false;
    // The refused key types nothing: the editor keeps showing the cell's text.
    Key = 0;
    ShowMessage(ZarnTexts::ConflictMessage);
    if (engine.Filtered() == false) {
        if (grid->CurrentCell()) Activate(grid->CurrentCell(), true);
    } else {
        engine.SetFiltered(false);
        engine.SetFiltered(true);
    }
    Editor().Hide(false);
}

void TGridInput::CopyCell(const TGridCell* Cell, char32_t& Key) {
    // The editor's selection while the editor is shown in the cell (all of its text when nothing
    // is selected), the cell's text otherwise. Copying changes nothing, so it begins no edit.
    Key = 0;
    String text = Cell->CellText();
    if (FGrid->Editor().IsShownIn(Cell)) {
        text = FGrid->Editor().TextFor(Cell);
        if (Cell->Column()->EditStyle() != CES_PickList && FGrid->CellEdit()->SelLength() > 0)
            text = FGrid->CellEdit()->SelText();
    }
    Clipboard()->SetAsText(text);
}

void TGridInput::DropTyping(char32_t& Key) {
    // Escape drops the typing of the record, as Cancel does, asking nothing; browsing it does
    // nothing.
    Key = 0;
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (ds && ds->FEngine.Active() == true && IsEditing(StateOf(ds->FEngine))) ds->FEngine.Cancel();
}

void TGridInput::LeaveGrid(bool Back) {
    TWinControl* top = FGrid->TopLevel();
    std::vector<TWinControl*> list;
    top->GetTabOrderList(list);
    // The grid's place in the order: its own entry, or its first and last controls.
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
        if (list[i] == FGrid || FGrid->ContainsControl(list[i])) {
            if (first < 0) first = i;
            last = i;
        }
    const int n = static_cast<int>(list.size());
    if (first < 0 || n == 0) return;
    for (int step = 1; step <= n; ++step) {
        const int i = Back ? ((first - step) % n + n) % n : (last + step) % n;
        TWinControl* c = list[static_cast<size_t>(i)];
        if (c == FGrid || FGrid->ContainsControl(c)) continue;
        if (c->TabStop() && c->CanFocus()) {
            c->SetFocus();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Moving through the view: the wheel, the record bar, the page keys, a key looked up

void TGridInput::Navigate(TNavMove Move, const std::function<void(const IFileDataSetPtr&)>& Act) {
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (!ds || !(ds->FEngine.Active() == true)) return;
    if (IsEditing(StateOf(ds->FEngine))) AnswerSaveQuestion(FGrid->CurrentCell());
    ds = FGrid->DataSet();
    if (!ds || !IsBrowsing(StateOf(ds->FEngine))) return;
    const IFileDataSetPtr engine = ds->FEngine;
    ds->DrainPending();
    const TGridCell* cur = FGrid->CurrentCell();
    const int col = cur && cur->Col() >= 0 ? cur->Col() : 0;
    FGrid->DataSource()->PrepareForMove(Move);
    FGrid->FPlan.RelocateCol = col;
    Act(engine);
    if (FGrid->DataSource()) FGrid->DataSource()->RefreshNavigators();
}

void TGridInput::Wheel(int Notches) {
    const TGridEvent event(FGrid);
    for (int i = 0; i < std::abs(Notches); ++i)
        Navigate(Notches > 0 ? TNavMove::Prior : TNavMove::Next, [Notches](const IFileDataSetPtr& e) {
            if (Notches > 0)
                e.Prior();
            else
                e.Next();
        });
}

void TGridInput::ScrollBarMoved(int RecNo) {
    const TGridEvent event(FGrid);
    try {
        Navigate(TNavMove::Jump, [RecNo](const IFileDataSetPtr& e) {
            const int64_t count = e.RecordCount().AsInteger();
            if (count > 0 && e.RecNo().AsInteger() != RecNo)
                e.GotoRecordNotify(std::clamp<int64_t>(RecNo, 1, count));
        });
    } catch (...) {
        // The bar goes back to the record the cursor stayed on (a post refused, a lost table).
        if (TZarnFileDataSet* ds = FGrid->DataSet(); ds && ds->FEngine.Active() == true)
            FGrid->ShowPlace(ds->FEngine.RecNo().AsInteger(), ds->FEngine.RecordCount().AsInteger());
        throw;
    }
}

bool TGridInput::NavigationKey(uint16_t Key, TShiftState Shift) {
    const bool ctrl = Shift.Contains(ssCtrl);
    const auto page = [this](int Delta) {
        Navigate(TNavMove::Jump, [Delta](const IFileDataSetPtr& e) {
            const int64_t count = e.RecordCount().AsInteger();
            if (count == 0) return;
            const int64_t at = e.RecNo().AsInteger();
            const int64_t to = std::clamp<int64_t>(at + Delta, 1, count);
            if (to != at) e.GotoRecordNotify(static_cast<int>(to));
        });
    };
    if (Key == VK_NEXT && !ctrl) {
        page(TGridPage::PageRows);
    } else if (Key == VK_PRIOR && !ctrl) {
        page(-TGridPage::PageRows);
    } else if (Key == VK_HOME && ctrl) {
        Navigate(TNavMove::First, [](const IFileDataSetPtr& e) { e.First(); });
    } else if (Key == VK_END && ctrl) {
        Navigate(TNavMove::Last, [](const IFileDataSetPtr& e) { e.Last(); });
    } else if (Key == 'G' && ctrl) {
        GoToKey();
    } else {
        return false;
    }
    return true;
}

void TGridInput::GoToKey() {
    TZarnFileDataSet* ds = FGrid->DataSet();
    if (!ds || !(ds->FEngine.Active() == true)) return;
    const IFileDataSetPtr engine = ds->FEngine;
    const IFileDataSetLocatePtr locate = IFileDataSetLocatePtr::From(engine);
    if (!locate) return;
    String keyField;
    for (int64_t i = 0, n = engine.FieldCount().AsInteger(); i < n && keyField.empty(); ++i) {
        const String name = engine.FieldName(static_cast<int>(i)).AsString();
        if (engine.IsKeyField(name) == true) keyField = name;
    }
    if (keyField.empty()) return;
    String wanted;
    if (!InputQuery(ZarnTexts::GoToKeyCaption, ZarnTexts::GoToKeyPrompt(keyField), wanted)) return;
    if (engine.RecordCount().AsInteger() == 0) {
        ShowMessage(ZarnTexts::NoRecordsToGoTo);
        return;
    }
    bool found = true;
    Navigate(TNavMove::Jump, [&](const IFileDataSetPtr&) { found = locate.LocateKey(wanted); });
    if (!found && FGrid->DataSet())
        ShowMessage(ZarnTexts::KeyNotFound(keyField, Trim(wanted),
                                           FGrid->DataSet()->FEngine.GetFieldValue(keyField).AsString()));
}
