#include "ZarnGrid.h"

// How the grid keeps its editing state. Only the grid's named transitions change it (the
// current cell, the edit row, the editor, the page placement), and these rules hold between
// any two events:
//
//  1. Each page row shows the record whose number its cells carry (RecordNo, or
//     FilteredRecordNo under a filter); the insert row carries none.
//  2. The editor is lent to at most one cell. Its text belongs to that cell: the cell's own
//     text while the cell is not modified (a refresh that changes the cell's text changes the
//     editor's too), the typed text once it is. When the editor leaves a modified cell, the
//     cell keeps the typed text.
//  3. A key acts on the cell that holds the editor; a key that reaches another cell first
//     selects that cell, as a click would.
//  4. While the engine is in "Edit" or "Insert", the edit row is the row of the record being
//     edited (row 0 for a new record; -1 when the page does not show it), and the current
//     cell and the editor's cell are on it: leaving that row asks the save question first.
//  5. Only cells of the edit row are modified, and only while their record is being edited:
//     the marks end when the record is stored or dropped, and a page refill while browsing
//     starts with none. A post writes a cell's text into that cell's own field only.
//  6. While browsing, the current cell's row shows the cursor's record: a page built again
//     under it (a view change) keeps that record on the current cell's row where it can, and
//     the current cell and the keys follow the record.

#include "Dialogs.h"
#include "TypInfo.h"
#include "ZarnDataBinding.h"
#include "ZarnDataSet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>
#include <typeinfo>

namespace {

const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";
// Line feed before carriage return, as the message has always been shown.
const char* const ConflictMessage = "要修改的這筆資料已經被其他使用者修改過了!!\n\r準備更新目前最新資料!!";

constexpr int PageRows = 10;

TZarnFileDataSet* DataSetOf(const TZarnFileDBGrid* Grid) {
    return Grid && Grid->DataSource() ? Grid->DataSource()->DataSet() : nullptr;
}

String CharToUtf8(char32_t Ch) { return QString::fromStdU32String(std::u32string(1, Ch)).toStdString(); }

bool IsBlankChar(char32_t Ch) { return Ch <= 32 || Ch == 127; }

// A typed character joins the text of the editor the column uses, the caret after it. A
// pick-list column shows the combo box, so the character goes where it is seen.
void AppendToEditor(TZarnFileDBGrid* Grid, const TColumnItem* Column, char32_t Ch) {
    if (Column->EditStyle() == CES_PickList) {
        Grid->CellComboBox()->SetText(Grid->CellComboBox()->Text() + CharToUtf8(Ch));
        return;
    }
    TEdit* edit = Grid->CellEdit();
    edit->SetText(edit->Text() + CharToUtf8(Ch));
    edit->SetSelStart(static_cast<int>(Utf8Length(edit->Text())));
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

// The cells of a removed row leave the page at once but are freed only when the window system
// is done with the event being handled, which may be one of theirs.
class TRetiredCell : public QObject {
public:
    explicit TRetiredCell(TGridCell* Cell) : FCell(Cell) {}
    ~TRetiredCell() override { delete FCell; }

private:
    TGridCell* FCell;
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
            if (window) QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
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

// Work waiting in the event loop runs, but neither painting nor the user's next keys and
// clicks: typed fast, a key would otherwise be handled inside the one before it and land
// before it in the text ("1690" stored as "6190").
void ProcessMessagesWithoutPainting() {
    const TPaintingHeld held;
    Application->ProcessMessagesExceptInput();
}

} // namespace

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
    if (changed) Invalidate();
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
        const int w = canvas->TextWidth(title);
        if (w >= Width()) SetWidth(w + 12);
        TCustomPanel::Paint();
        if (Trim(title).empty()) return;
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

    // The column widens itself to the widest text it has shown.
    const int w = canvas->TextWidth(FCellText);
    if (FColumn) {
        const int t = FColumn->TitleCell()->Width();
        if (w <= t) {
            SetWidth(t);
        } else if (w > Width()) {
            SetWidth(w + 5);
            FColumn->ShiftFollowingColumns(w + 5 - t);
            FColumn->TitleCell()->SetWidth(w + 5);
            FColumn->SetCellsWidth(w + 5);
        }
    }
    canvas->Rectangle(0, 0, Width(), Height());
    if (FCellText.empty()) return;
    const int h = canvas->TextHeight(FCellText);
    const int y = Height() / 2 - h / 2;
    int x = 2;
    switch (FColumn ? FColumn->ColumnAlign() : CA_Left) {
    case CA_Left: x = 2; break;
    case CA_Center: x = Width() / 2 - w / 2; break;
    case CA_Right: x = Width() - w - 2; break;
    }
    canvas->TextOut(x, y, FCellText);
}

// ---------------------------------------------------------------------------------------------
// Activation and the editor hooks

void TGridCell::ActivateCell(bool Advancing) {
    if (FIsTitleCell) return;
    TZarnFileDBGrid* grid = Grid();
    if (!grid) return;
    grid->NoteActivation(this);
    // The engine's callbacks and pending messages may rebuild the page and free this cell
    // (a refresh that removes rows): then nothing more is done with it.
    const TCellLife alive(this);

    if (TZarnFileDataSet* ds = DataSetOf(grid); ds && ds->FEngine.Active() == true) {
        const int n = RecordNo >= 0 ? RecordNo : FilteredRecordNo;
        if (n >= 0) {
            if (Advancing) {
                ds->FEngine.GotoRecordNotify(n);
            } else {
                ds->FEngine.GotoRecord(n);
                grid->DataSource()->RefreshFieldControls();
            }
        }
    }
    if (!alive || grid->ComponentState().Contains(csDesigning)) return;

    grid->Editor().Vacate();
    ProcessMessagesWithoutPainting();
    if (!alive) return;
    grid->Editor().PlaceIn(this);
}

void TGridCell::EditorKeyDown(TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); }

void TGridCell::EditorKeyPress(TObject*, char32_t& Key) { HandleKeyPress(Key, true); }

void TGridCell::EllipsisClick(TObject*) {
    if (FColumn) FColumn->CellBtnPressed(FColumn, this);
}

void TGridCell::PickListChange(TObject*) {
    IsModify = true;
    CommitEditorText();
    if (FColumn) FColumn->CellComboBoxSelected(FColumn, this);
}

void TGridCell::CommitEditorText() {
    if (!IsModify) return;
    TZarnFileDBGrid* grid = Grid();
    // The editor's text is this cell's only while the editor is lent to it.
    if (!grid || grid->EditorCell() != this) return;
    if (TZarnFileDataSet* ds = DataSetOf(grid); ds && ds->FEngine.State() == "Browse") ds->FEngine.Edit();
    grid->Editor().CommitToCell();
}

bool TGridCell::HoldsEditorForTyping() const {
    TZarnFileDBGrid* grid = Grid();
    if (!grid || !grid->Editor().IsShownIn(this)) return false;
    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds) return true;
    const Variant state = ds->FEngine.State();
    return !(state == "Edit" || state == "Insert") || grid->EditRow() == FRow;
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TGridCell::MouseDown(TMouseButton, TShiftState, int, int) { Select(); }

void TGridCell::AnswerSaveQuestion(TZarnFileDBGrid* Grid, TGridCell* Cur) {
    const IFileDataSetPtr& engine = DataSetOf(Grid)->FEngine;
    if (MessageDlg(SaveQuestion, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0) == mrYes) {
        // The current cell's own field, and only when it belongs to the record being stored.
        if (Cur && Cur->IsModify && Cur->Row() == Grid->EditRow() && !Trim(Cur->Column()->DataField()).empty())
            engine.SetFieldValue(Cur->Column()->DataField(), Cur->CellText());
        const TCellLife alive(Cur);
        try {
            engine.Post();
        } catch (...) {
            // The record was not stored: the user stays on its row, with the editor in the
            // current cell, whichever control the key or click came from.
            if (Cur && alive && Cur->Row() == Grid->EditRow() && !Grid->Editor().IsShownIn(Cur))
                Grid->Editor().PlaceIn(Cur);
            throw;
        }
    } else {
        engine.Cancel();
    }
}

void TGridCell::Select() {
    TZarnFileDBGrid* grid = Grid();
    if (!grid) return;
    const int prevRow = grid->CurrentCell() ? grid->CurrentCell()->Row() : -1;

    TZarnFileDataSet* ds = DataSetOf(grid);
    const TCellLife alive(this);
    if (ds && ds->Active()) {
        const Variant state = ds->FEngine.State();
        if (state == "Edit" || state == "Insert") {
            TGridCell* cur = grid->CurrentCell();
            // What was typed stays with the cell that holds the editor.
            grid->Editor().CommitToCell();
            // Leaving the row of the record being edited (or a record the page does not show).
            if (cur != this && FRow != grid->EditRow()) AnswerSaveQuestion(grid, cur);
        }
    }
    // Cancelling removes the bottom row for a moment: a click on it ends with the answer.
    if (!alive) return;

    grid->MoveCurrentCell(this);
    if (prevRow >= 0) grid->InvalidateRow(prevRow);
    if (grid->DataSource()) grid->DataSource()->SyncOtherGrids(grid, FCol, FRow);
    ActivateCell(false);
    // Work that ran while the editor was placed may have freed this cell.
    if (!alive) return;

    ds = DataSetOf(grid);
    if (ds && ds->Active()) {
        const IFileDataSetPtr& engine = ds->FEngine;
        const bool filtered = engine.Filtered() == true;
        if (!filtered && RecordNo >= 0) {
            engine.GotoRecord(RecordNo);
            grid->DataSource()->RefreshFieldControls();
        } else if (filtered && FilteredRecordNo > 0) {
            engine.GotoRecord(FilteredRecordNo);
            grid->DataSource()->RefreshFieldControls();
        }
        DrainPending(grid);
    }
    if (grid->DataSource()) {
        grid->DataSource()->AnchorGridsAtTopRow();
        grid->DataSource()->RefreshNavigators();
    }
}

void TGridCell::DrainPending(TZarnFileDBGrid* Grid) {
    TZarnFileDataSet* ds = DataSetOf(Grid);
    if (!ds) return;
    if (!ds->DrainPending()) return;
    // The page was built again around the current record, and the editor hidden: browsing, it
    // goes back into the current cell, which now shows that record.
    TGridCell* cur = Grid->CurrentCell();
    if (ds->FEngine.State() == "Browse" && cur && !cur->IsTitleCell() && !Grid->Editor().IsShownIn(cur))
        cur->ActivateCell(false);
}

void TGridCell::BecomeCurrentIfRowDiffers() {
    TZarnFileDBGrid* grid = Grid();
    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds || !(ds->FEngine.State() == "Browse") || FIsTitleCell) return;
    TGridCell* cur = grid->CurrentCell();
    if (cur && !cur->IsTitleCell() && cur->Row() == FRow) return;
    grid->MoveCurrentCell(this);
    if (grid->DataSource()) grid->DataSource()->SyncOtherGrids(grid, FCol, FRow);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void TGridCell::AskSaveOnRowChange() {
    TZarnFileDBGrid* grid = Grid();
    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds || !(ds->FEngine.State() == "Edit")) return;
    grid->Editor().CommitToCell();
    AnswerSaveQuestion(grid, grid->CurrentCell());
}

void TGridCell::KeyDown(uint16_t& Key, TShiftState) {
    const TCellLife alive(this);
    ProcessMessagesWithoutPainting();
    if (!alive) return;
    TZarnFileDBGrid* grid = Grid();
    if (!grid || !FColumn) return;
    if (grid->CurrentCell()) grid->InvalidateRow(grid->CurrentCell()->Row());
    TZarnFileDataSet* ds = DataSetOf(grid);
    // The save question can end in a cancel that frees and rebuilds the bottom row, this cell
    // among them: what follows works from the column and position taken here.
    TColumnItem* column = FColumn;
    const int col = FCol, row = FRow;

    auto stepTo = [&](int target) {
        AskSaveOnRowChange();
        TGridCell* cell = column->GetDataCell(target);
        grid->MoveCurrentCell(cell);
        if (cell) cell->ActivateCell(false);
        if (grid->DataSource()) grid->DataSource()->SyncOtherGrids(grid, col, target);
    };
    auto scrollPage = [&](int target, bool pastTop) {
        grid->DataSource()->SyncOtherGrids(grid, col, target);
        grid->StepPastEdge(pastTop);
        if (pastTop)
            ds->FEngine.Prior();
        else
            ds->FEngine.Next();
        TGridCell* cell = column->GetDataCell(target);
        grid->MoveCurrentCell(cell);
        if (cell) cell->ActivateCell(false);
    };
    auto closing = [&] {
        if (!DataSetOf(grid)) return;
        grid->DataSource()->AnchorGridsAtTopRow();
        DrainPending(grid);
        grid->DataSource()->RefreshNavigators();
    };

    if (Key == VK_UP) {
        if (ds && ds->FEngine.State() == "Insert") return;
        if (row >= 1)
            stepTo(row - 1);
        else if (ds)
            scrollPage(0, true);
        closing();
    } else if (Key == VK_DOWN) {
        if (ds && ds->FEngine.State() == "Insert") return;
        if (row + 1 <= column->DataCellCount() - 1)
            stepTo(row + 1);
        else if (ds)
            scrollPage(row, false);
        closing();
    } else if (Key == VK_HOME) {
        // While a record is edited the editor moves only within the edited row.
        if (ds) {
            const Variant state = ds->FEngine.State();
            if ((state == "Edit" || state == "Insert") && row != grid->EditRow()) return;
        }
        if (col >= 1)
            if (TGridCell* left = grid->Columns()->GetCell(col - 1, row)) {
                const TCellLife leftAlive(left);
                left->ActivateCell(false);
                if (leftAlive) left->BecomeCurrentIfRowDiffers();
            }
    }
}

void TGridCell::KeyPress(char32_t& Key) { HandleKeyPress(Key, false); }

void TGridCell::PressEnter() {
    TZarnFileDBGrid* grid = Grid();
    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds) return;
    const int count = grid->Columns()->Count();
    int tc = FCol + 1, tr = FRow;
    const bool newRow = FColumn->Index() == count - 1;
    if (newRow) {
        tc = 0;
        tr = FRow + 1;
    }
    const int rows = FColumn->DataCellCount();
    TColumnItem* own = FColumn;
    if (ds->FEngine.State() == "Browse") {
        if (tr < rows && !newRow) {
            if (TGridCell* next = grid->Columns()->GetCell(tc, tr)) {
                const TCellLife nextAlive(next);
                next->ActivateCell(false);
                if (nextAlive) next->BecomeCurrentIfRowDiffers();
            }
        } else {
            if (tr < rows)
                grid->FOnRowAdvance(grid);
            else
                grid->FOnPageWrap(grid);
            const int target = tr < rows ? tr : 0;
            grid->MoveCurrentCell(own->GetDataCell(target));
            if (TGridCell* first = grid->Columns()->GetCell(0, target)) first->ActivateCell(true);
        }
    }
    ds = DataSetOf(grid);
    if (!ds) return;
    const Variant state = ds->FEngine.State();
    if (state == "Insert" || state == "Edit") {
        if (tr < rows) {
            CommitEditorText();
            if (newRow) {
                grid->FOnRowAdvance(grid);
                ds->FEngine.Post();
                // The stored row is left: the next row is the current one.
                grid->MoveCurrentCell(own->GetDataCell(tr));
            }
            if (TGridCell* next = grid->Columns()->GetCell(tc, tr)) next->ActivateCell(true);
        } else if (tr == rows) {
            CommitEditorText();
            grid->FOnRowAdvance(grid);
            ds->FEngine.Post();
        }
    }
}

void TGridCell::HandleKeyPress(char32_t& Key, bool FromEditor) {
    if (FIsTitleCell) return;
    TZarnFileDBGrid* grid = Grid();
    if (!grid || !FColumn) return;
    const TCellLife alive(this);
    const bool typing = Key != 13;
    if (typing) {
        if (grid->IsReadOnly()) return;
        TZarnFileDataSet* ds = DataSetOf(grid);
        if (!ds || !(ds->FEngine.ReadOnly() == false)) return;
    }
    // A key that reaches a cell without the editor (the editor was hidden or sits elsewhere)
    // first makes this cell the selected one, as a click would: the key then works on this
    // cell's own text, never on what the editor held for another cell.
    if (TZarnFileDataSet* ds = DataSetOf(grid); ds && !HoldsEditorForTyping()) {
        const Variant state = ds->FEngine.State();
        if (typing || state == "Edit" || state == "Insert") {
            const String shown = FCellText;
            const int shownRecord = RecordNo, shownFiltered = FilteredRecordNo;
            Select();
            if (!alive) return;
            // Selecting can take other programs' changes in and build the page again. While a
            // record is edited its row follows it, so a cell still in the edit row shows it;
            // browsing, the current cell follows the record the cell showed. When the key's cell
            // no longer shows what it was aimed at, the user sees the new page before going on.
            ds = DataSetOf(grid);
            if (!ds) return;
            const Variant now = ds->FEngine.State();
            const bool moved = now == "Edit" || now == "Insert"
                                   ? FRow != grid->EditRow()
                                   : grid->CurrentCell() != this || RecordNo != shownRecord ||
                                         FilteredRecordNo != shownFiltered;
            if (moved || (typing && FCellText != shown)) {
                Key = 0;
                return;
            }
            // A refresh hides the editor.
            if (!grid->Editor().IsShownIn(this)) {
                ActivateCell(false);
                if (!alive) return;
            }
        }
    }
    if (!typing) {
        PressEnter();
        return;
    }

    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds) return;
    const IFileDataSetPtr& engine = ds->FEngine;
    IsModify = true;
    if (!(engine.State() == "Browse")) {
        // The character goes on to the editor as typed; a key that came to the cell itself is
        // put there by hand.
        if (!FromEditor && grid->Editor().IsShownIn(this) && !IsBlankChar(Key)) {
            AppendToEditor(grid, FColumn, Key);
            Key = 0;
        }
        return;
    }

    if (engine.IsRecordChanged() == false && !grid->RowDiffersFromRecord(FRow)) {
        engine.Edit();
        // Typed into the editor, the key that begins the edit is typed like every later one:
        // where the editor's caret is, a space and Backspace included. A key that came to the
        // cell itself is put at the end of the editor's text by hand.
        if (!alive) return;
        if (FromEditor && grid->Editor().IsShownIn(this)) return;
        if (!IsBlankChar(Key)) AppendToEditor(grid, FColumn, Key);
        Key = 0;
        return;
    }
    IsModify = false;
    // The refused key types nothing: the editor keeps showing the cell's text.
    Key = 0;
    ShowMessage(ConflictMessage);
    if (engine.Filtered() == false) {
        if (grid->CurrentCell()) grid->CurrentCell()->ActivateCell(true);
    } else {
        engine.SetFiltered(false);
        engine.SetFiltered(true);
    }
    grid->Editor().Hide(false);
}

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
bool UsesComboBox(const TGridCell* Cell) { return Cell->Column() && Cell->Column()->EditStyle() == CES_PickList; }
} // namespace

bool TGridEditor::IsShownIn(const TGridCell* Cell) const {
    if (!Cell || FCell != Cell) return false;
    TWinControl* control = UsesComboBox(Cell) ? static_cast<TWinControl*>(FComboBox) : FEdit;
    return control->Parent() == Cell && control->Visible();
}

String TGridEditor::TextFor(const TGridCell* Cell) const {
    if (!Cell || !Cell->Column()) return String();
    return UsesComboBox(Cell) ? FComboBox->Text() : FEdit->Text();
}

void TGridEditor::CommitToCell() {
    if (!FCell || !FCell->IsModify) return;
    FCell->FCellText = TextFor(FCell);
    if (TColumnItem* column = FCell->Column()) column->CellGetValue(column, FCell);
}

void TGridEditor::Vacate() {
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
    TZarnFileDBGrid* grid = Cell->Grid();
    TColumnItem* column = Cell->Column();
    // A form that is not shown yet takes no focus.
    const bool focusable = grid->Parent() && grid->Parent()->Visible();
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
        if (column->CellPickListInit.Assigned())
            column->CellPickListInit(column);
        else
            FComboBox->Items()->AddStrings(column->PickList());
        if (focusable && FComboBox->CanFocus()) FComboBox->SetFocus();
        break;
    case CES_Ellipsis:
        FCell = Cell;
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
    const bool hadFocus = FEdit->Focused() || FComboBox->Focused() || FButton->Focused();
    if (AndButton && FButton->Visible()) FButton->Hide();
    if (FEdit->Visible()) FEdit->Hide();
    if (FComboBox->Visible()) FComboBox->Hide();
    // The keys keep going to the cell whose editor was hidden, not to whichever control the
    // window system picks next.
    if (hadFocus && FCell && FCell->CanFocus()) FCell->SetFocus();
}

void TGridEditor::Detach() {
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
    if (!FCell || FCell->IsModify) return;
    if (UsesComboBox(FCell)) {
        if (FComboBox->Text() != FCell->CellText()) FComboBox->SetText(FCell->CellText());
    } else if (FEdit->Text() != FCell->CellText()) {
        FEdit->SetText(FCell->CellText());
    }
}

void TGridEditor::Forget(const TGridCell* Cell) {
    // A parent frees its children: none of the three stays inside a cell that goes.
    for (TControl* control : {static_cast<TControl*>(FEdit), static_cast<TControl*>(FComboBox),
                              static_cast<TControl*>(FButton)})
        if (control->Parent() == Cell) {
            control->Hide();
            control->SetParent(nullptr);
        }
    if (FCell == Cell) FCell = nullptr;
}

// =============================================================================================
// TColumnItem

TColumnItem::TColumnItem(TCollection* Collection) : TCollectionItem(Collection) {
    FImeName.clear();
    FColumnWidth = 64;
    FTitleColor = TColor(0x00F7D9CC);
    FCells = new TStringList();
    FPickList = new TStringList();
    SetDisplayName(BuildDisplayName());
    FTitleCell = new TGridCell(nullptr);
    FTitleCell->SetColor(TColor(0x00F7D9CC));
    FTitleCell->SetColumn(this);
    FTitleCell->SetCol(Index());
    FTitleCell->SetRow(0);
    FTitleCell->SetIsTitleCell(true);
    FTitleCell->SetTop(1);
    FTitleCell->SetLeft(GetColumnLeft());
    if (TZarnFileDBGrid* grid = Grid()) FTitleCell->SetParent(grid);
}

TColumnItem::~TColumnItem() {
    TZarnFileDBGrid* grid = Grid();
    if (grid) grid->ForgetCell(FTitleCell);
    delete FTitleCell;
    FTitleCell = nullptr;
    FPickList->Clear();
    delete FPickList;
    for (int i = 0; i < FCells->Count(); ++i) {
        auto* cell = static_cast<TGridCell*>(FCells->Objects(i));
        if (grid) grid->ForgetCell(cell);
        delete cell;
        FCells->PutObject(i, nullptr);
    }
    delete FCells;
    FCells = nullptr;
    // The columns to the right close the gap.
    if (grid) grid->LayoutColumns(this);
}

TZarnFileDBGrid* TColumnItem::Grid() const {
    auto* columns = dynamic_cast<TGridColumns*>(Collection());
    return columns ? columns->FGrid : nullptr;
}

void TColumnItem::Assign(TPersistent* Source) {
    if (auto* src = dynamic_cast<TColumnItem*>(Source)) {
        FTitle = src->FTitle;
        FEditStyle = src->FEditStyle;
        return;
    }
    TCollectionItem::Assign(Source);
}

String TColumnItem::GetDisplayName() const {
    // Reading the name (as the collection editor does) applies the stored width again.
    const_cast<TColumnItem*>(this)->SetColumnWidth(FColumnWidth);
    return FDisplayName;
}

String TColumnItem::BuildDisplayName() const {
    if (Trim(FTitle).empty()) return "NewGrigColumn";
    return "[ " + FTitle + " ]";
}

int TColumnItem::GetColumnLeft() const {
    TZarnFileDBGrid* grid = Grid();
    int left = grid ? grid->ColumnsLeft() : 1;
    if (!Collection()) return left;
    for (int i = 0; i < Index(); ++i) left += static_cast<TColumnItem*>(Collection()->Items(i))->FTitleCell->Width();
    return left;
}

int TColumnItem::GetRowTop(int N) const {
    int top = FTitleCell->Top() + FTitleCell->Height();
    for (int i = 0; i <= N - 2 && i < FCells->Count(); ++i) top += GetDataCell(i)->Height();
    return top;
}

void TColumnItem::AddDataCell() {
    const int k = FCells->Count();
    auto* cell = new TGridCell(nullptr);
    cell->SetColumn(this);
    cell->SetCol(Index());
    cell->SetRow(k);
    cell->SetBounds(FTitleCell->Left(), GetRowTop(k + 1), FTitleCell->Width(), FTitleCell->Height());
    if (TZarnFileDBGrid* grid = Grid()) cell->SetParent(grid);
    FCells->AddObject(String(), cell);
}

void TColumnItem::RemoveLastDataCell(QObject* Batch) {
    if (FCells->Count() == 0) return;
    const int last = FCells->Count() - 1;
    auto* cell = static_cast<TGridCell*>(FCells->Objects(last));
    // One of the editors may sit in that cell: it stays with the grid.
    TZarnFileDBGrid* grid = Grid();
    if (grid) grid->ForgetCell(cell);
    cell->SetColumn(nullptr);
    if (grid) {
        cell->Hide();
        cell->SetParent(nullptr);
        // Freed with the grid at the latest, when no event loop runs.
        auto* retired = new TRetiredCell(cell);
        retired->setParent(Batch ? Batch : grid->RetiredCells());
        if (!Batch) retired->deleteLater();
    } else {
        delete cell;
    }
    FCells->PutObject(last, nullptr);
    FCells->Delete(last);
}

TGridCell* TColumnItem::GetDataCell(int Row) const {
    if (Row < 0 || Row >= FCells->Count()) return nullptr;
    return static_cast<TGridCell*>(FCells->Objects(Row));
}

void TColumnItem::SetCellsWidth(int W) {
    for (int i = 0; i < FCells->Count(); ++i) GetDataCell(i)->SetWidth(W);
}

void TColumnItem::ShiftFollowingColumns(int Delta) {
    TCollection* columns = Collection();
    if (!columns) return;
    for (int c = Index() + 1; c < columns->Count(); ++c) {
        auto* column = static_cast<TColumnItem*>(columns->Items(c));
        column->FTitleCell->SetLeft(column->FTitleCell->Left() + Delta);
        for (int r = 0; r < column->FCells->Count(); ++r) {
            TGridCell* cell = column->GetDataCell(r);
            cell->SetLeft(cell->Left() + Delta);
        }
    }
}

void TColumnItem::GrowColumnWidth(int W) { FColumnWidth = std::min(std::max(FColumnWidth, W), 6000); }

void TColumnItem::InvalidateDataCells() {
    for (int i = 0; i < FCells->Count(); ++i) GetDataCell(i)->Invalidate();
}

void TColumnItem::SetColumnWidth(int Value) {
    FColumnWidth = Value;
    FTitleCell->SetWidth(Value);
    SetCellsWidth(Value);
    if (TZarnFileDBGrid* grid = Grid()) grid->LayoutColumns();
}

void TColumnItem::SetColumnAlign(TColumnAlignType Value) {
    FColumnAlign = Value;
    InvalidateDataCells();
}

void TColumnItem::SetColumnColor(TColor Value) {
    FColumnColor = Value;
    InvalidateDataCells();
}

void TColumnItem::SetUseColumnColor(bool Value) {
    FUseColumnColor = Value;
    InvalidateDataCells();
}

void TColumnItem::SetTitle(const String& Value) {
    FTitle = Value;
    SetDisplayName(BuildDisplayName());
    FTitleCell->Invalidate();
}

void TColumnItem::SetTitleAlign(TTitleAlignType Value) {
    FTitleAlign = Value;
    FTitleCell->Invalidate();
}

void TColumnItem::SetTitleColor(TColor Value) {
    FTitleColor = Value;
    FTitleCell->SetColor(Value);
}

void TColumnItem::SetPickList(TStrings* Value) {
    FPickList->BeginUpdate();
    FPickList->Assign(Value);
    FPickList->EndUpdate();
}

// =============================================================================================
// TGridColumns

TGridColumns::TGridColumns(TZarnFileDBGrid* Grid, TCollectionItemClass ItemClass)
    : TOwnedCollection(Grid, std::move(ItemClass)) {}

TGridColumns::~TGridColumns() {
    while (Count() > 0) Delete(Count() - 1);
}

TGridCell* TGridColumns::GetCell(int Col, int Row) const {
    if (Col < 0 || Col >= Count()) return nullptr;
    return GetColumn(Col)->GetDataCell(Row);
}

// =============================================================================================
// TZarnFileDBGrid

TZarnFileDBGrid::TZarnFileDBGrid(TComponent* AOwner) : TScrollingWinControl(AOwner) {
    SetTabStop(false);
    SetColor(clSilver);
    SetBounds(Left(), Top(), 460, 310);
    FRetiredCells = new QObject(Handle());
    FColumns = new TGridColumns(this, ItemClassOf<TColumnItem>());
    FColumns->FGrid = this;
    FColumnsLeft = 1;
    FEditor = new TGridEditor();
    FEditRow = -1;
}

TZarnFileDBGrid::~TZarnFileDBGrid() {
    ReleaseMenuItems(FPopUpMenu);
    FCurrentCell = nullptr;
    delete FEditor;
    FEditor = nullptr;
    delete FColumns;
    FColumns = nullptr;
}

void TZarnFileDBGrid::Notification(TComponent* AComponent, TOperation Operation) {
    TScrollingWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FDataSource) FDataSource = nullptr;
    if (AComponent == FPopUpMenu) FPopUpMenu = nullptr;
    if (!FEditor) return;
    for (TControl* editor : {static_cast<TControl*>(CellEdit()), static_cast<TControl*>(CellComboBox()),
                             static_cast<TControl*>(CellButton())})
        // A menu the grid has let go of can still be the editors' own: they never point at a freed one.
        if (editor->PopupMenu() == AComponent) editor->SetPopupMenu(nullptr);
    if (auto* cell = dynamic_cast<TGridCell*>(AComponent)) FEditor->Forget(cell);
}

void TZarnFileDBGrid::SetDataSource(TZarnFileDataSource* Value) {
    if (Value == FDataSource) return;
    if (FDataSource) {
        FDataSource->UnregisterGrid(this);
        if (ComponentState().Contains(csDesigning)) {
            for (int c = 0; c < FColumns->Count(); ++c) FColumns->GetColumn(c)->RemoveLastDataCell();
            while (FColumns->Count() > 0) FColumns->Delete(0);
        }
    }
    FDataSource = Value;
    if (Value) {
        FreeNotification(Value);
        BuildColumnsFromFields();
    }
}

// The menu's items no longer call this grid (it lets go of the menu or goes away).
void TZarnFileDBGrid::ReleaseMenuItems(TPopupMenu* Menu) {
    if (!Menu) return;
    TMenuItem* root = Menu->Items();
    for (int i = 0; i < root->Count(); ++i)
        if (root->Items(i)->OnClick.Data() == this) root->Items(i)->OnClick = nullptr;
}

void TZarnFileDBGrid::SetPopUpMenu(TPopupMenu* Value) {
    if (FPopUpMenu != Value) ReleaseMenuItems(FPopUpMenu);
    FPopUpMenu = Value;
    if (!Value) return;
    FreeNotification(Value);
    TMenuItem* root = Value->Items();
    for (int i = 0; i < root->Count(); ++i) root->Items(i)->OnClick = MethodOf<&TZarnFileDBGrid::PopUpMenuItemClick>(this);
    CellEdit()->SetPopupMenu(Value);
    CellComboBox()->SetPopupMenu(Value);
    CellButton()->SetPopupMenu(Value);
}

void TZarnFileDBGrid::PopUpMenuItemClick(TObject* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (item) OnGridPopUpMenuClick(Sender, item->Caption());
}

void TZarnFileDBGrid::MouseDown(TMouseButton Button, TShiftState, int X, int Y) {
    if (Button != mbRight || !FPopUpMenu) return;
    const TPoint p = ClientToScreen(TPoint{X, Y});
    FPopUpMenu->Popup(p.X, p.Y);
}

void TZarnFileDBGrid::BuildColumnsFromFields() {
    if (!FDataSource) return;
    FSteppedPastTop = false;
    FSteppedPastBottom = false;
    FDataSource->RegisterGrid(this);
    TZarnFileDataSet* ds = FDataSource->DataSet();
    if (!ds || !ds->FEngine.Get()) return;
    const IFileDataSetPtr& engine = ds->FEngine;

    bool wasActive = false, openedHere = false;
    if (engine.Active() == false) {
        if (!ds->AccessFile().empty() && !ds->AccessUser().empty()) {
            // Only to learn the fields: a table that cannot be opened simply gives no columns.
            try {
                ds->SetActive(true);
                openedHere = true;
            } catch (const std::exception&) {
            }
        }
    } else {
        wasActive = true;
    }
    if (!(engine.Active() == true)) return;

    if (FColumns->Count() == 0) {
        const int64_t fields = engine.FieldCount().AsInteger();
        for (int64_t i = 0; i < fields; ++i) {
            const String name = engine.FieldName(static_cast<int>(i)).AsString();
            TColumnItem* column = FColumns->AddColumn();
            if (engine.IsKeyField(name) == true) {
                column->SetColumnColor(FKeyFieldColor);
                column->SetUseColumnColor(true);
            }
            if (Trim(column->Title()).empty()) column->SetTitle(name);
            column->SetDataField(name);
            const int64_t size = engine.FieldSize(column->DataField()).AsInteger();
            TGridCell* title = column->TitleCell();
            const int tw = title->Canvas()->TextWidth(column->Title());
            const int aw = title->Canvas()->TextWidth("A");
            title->SetWidth(size * aw < tw ? tw + 8 : static_cast<int>(size * aw));
            column->GrowColumnWidth(title->Width());
        }
    }
    if (wasActive) SetRowCount(PageRows);
    if (openedHere)
        ds->SetActive(false);
    else if (wasActive)
        FDataSource->RefreshControls();
}

int TZarnFileDBGrid::GetRowCount() const {
    return FColumns->Count() == 0 ? 0 : FColumns->GetColumn(0)->DataCellCount();
}

void TZarnFileDBGrid::SetRowCount(int N) {
    const int current = GetRowCount();
    if (current == N) return;
    if (current > N)
        for (int i = 0; i < current - N; ++i) RemoveLastRow();
    else
        for (int i = 0; i < N - current; ++i) AppendRow();
    for (int c = 0; c < FColumns->Count(); ++c)
        for (int r = 0; r < N; ++r)
            if (TGridCell* cell = FColumns->GetCell(c, r)) cell->ClearCell();
}

void TZarnFileDBGrid::AppendRow() {
    for (int c = 0; c < FColumns->Count(); ++c) FColumns->GetColumn(c)->AddDataCell();
}

void TZarnFileDBGrid::RemoveLastRow() {
    if (GetRowCount() < 1) return;
    // One deferred deletion for the row's cells: a long series of rows removed inside one event
    // (a program adding records) leaves few events waiting for the loop.
    auto* batch = new QObject(FRetiredCells);
    for (int c = 0; c < FColumns->Count(); ++c) FColumns->GetColumn(c)->RemoveLastDataCell(batch);
    batch->deleteLater();
}

void TZarnFileDBGrid::ClearFirstRow() {
    for (int c = 0; c < FColumns->Count(); ++c)
        if (TGridCell* cell = FColumns->GetCell(c, 0)) cell->ClearCell();
}

void TZarnFileDBGrid::InvalidateRow(int Row) {
    if (Row < 0 || Row >= GetRowCount()) return;
    for (int c = 0; c < FColumns->Count(); ++c)
        if (TGridCell* cell = FColumns->GetCell(c, Row)) cell->Invalidate();
}

int TZarnFileDBGrid::FindCurrentRecordRow() const {
    TZarnFileDataSet* ds = DataSetOf(this);
    if (!ds) return -1;
    for (int r = 0; r < GetRowCount(); ++r) {
        TGridCell* cell = FColumns->GetCell(0, r);
        const int n = cell->RecordNo != -1 ? cell->RecordNo : cell->FilteredRecordNo;
        if (ds->FEngine.RecNo() == n) return r;
    }
    return -1;
}

bool TZarnFileDBGrid::RowDiffersFromRecord(int Row) const {
    if (Row < 0 || Row > 9 || Row >= GetRowCount()) return false;
    TZarnFileDataSet* ds = DataSetOf(this);
    if (!ds || !(ds->FEngine.Active() == true)) return false;
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        if (column->DataField().empty()) continue;
        TGridCell* cell = column->GetDataCell(Row);
        if (cell && ds->FEngine.GetFieldValue(column->DataField()).AsString() != cell->CellText()) return true;
    }
    return false;
}

void TZarnFileDBGrid::ScrollToFirstColumn() {
    TGridCell* first = FColumns->GetCell(0, 0);
    if (!first) return;
    ScrollInView(first);
    while (first->Left() < 1) ScrollBy(1, 0);
}

void TZarnFileDBGrid::LayoutColumns(const TColumnItem* Skip) {
    int left = FColumnsLeft;
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        if (column == Skip) continue;
        column->TitleCell()->SetLeft(left);
        for (int r = 0; r < column->DataCellCount(); ++r) column->GetDataCell(r)->SetLeft(left);
        left += column->TitleCell()->Width();
    }
}

void TZarnFileDBGrid::ForgetCell(const TGridCell* Cell) {
    if (FCurrentCell == Cell) FCurrentCell = nullptr;
    // The editors are already gone while the grid frees its columns.
    if (FEditor) FEditor->Forget(Cell);
}

// ---------------------------------------------------------------------------------------------
// Editing state transitions

namespace {
bool IsEditing(const TZarnFileDataSet* DataSet) {
    if (!DataSet) return false;
    const Variant state = DataSet->FEngine.State();
    return state == "Edit" || state == "Insert";
}
} // namespace

void TZarnFileDBGrid::MoveCurrentCell(TGridCell* Cell) {
    const int old = FCurrentCell ? FCurrentCell->Row() : -1;
    FCurrentCell = Cell;
    if (old >= 0) InvalidateRow(old);
    if (Cell && Cell->Row() != old) InvalidateRow(Cell->Row());
}

void TZarnFileDBGrid::NoteActivation(const TGridCell* Cell) {
    // During an edit the edit row stays the edited record's row, whichever cell the editor visits.
    if (!IsEditing(DataSetOf(this))) FEditRow = Cell->Row();
}

void TZarnFileDBGrid::StepPastEdge(bool PastTop) {
    FTopRecNo = -1;
    MarkEdgeStep();
    FSteppedPastTop = PastTop;
    FSteppedPastBottom = !PastTop;
}

void TZarnFileDBGrid::MarkEdgeStep() {
    FEdgeStepPending = true;
    FRelocateCurrentCell = false;
}

void TZarnFileDBGrid::MarkNavigatorMove(bool ResetTop) {
    FEdgeStepPending = false;
    FRelocateCurrentCell = true;
    FRelocateCol = 0;
    if (ResetTop && FDataSource) {
        TZarnFileDataSet* ds = FDataSource->DataSet();
        if (ds && !(ds->FEngine.State() == "Edit")) FTopRecNo = -1;
    }
}

void TZarnFileDBGrid::ForgetMarks() {
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        for (int r = 0; r < column->DataCellCount(); ++r) column->GetDataCell(r)->IsModify = false;
    }
}

void TZarnFileDBGrid::BeginRecordEdit() {
    FEditRow = FindCurrentRecordRow();
    // The editor's text belongs to its own row: it does not follow into the edited one.
    if (FEditor->Cell() && FEditor->Cell()->Row() != FEditRow) {
        FEditor->CommitToCell();
        FEditor->Detach();
    }
    if (FEditRow >= 0 && (!FCurrentCell || FCurrentCell->Row() != FEditRow)) {
        const int col = FCurrentCell && !FCurrentCell->IsTitleCell() ? FCurrentCell->Col() : 0;
        TGridCell* cell = FColumns->GetCell(col, FEditRow);
        MoveCurrentCell(cell ? cell : FColumns->GetCell(0, FEditRow));
    }
}

void TZarnFileDBGrid::EndRecordEdit() {
    ForgetMarks();
    FEditRow = -1;
    // The insert row goes: after the next refresh the current cell is on the current record's
    // row, not on whatever record now fills row 0.
    if (FInsertRowShown) {
        FRelocateCurrentCell = true;
        FRelocateCol = 0;
    }
    FInsertRowShown = false;
    FInsertRowAdded = false;
}

// ---------------------------------------------------------------------------------------------
// The data source's calls

void TZarnFileDBGrid::FollowState(const IFileDataSetPtr& Engine) {
    if (Engine.State() == "Browse" && FColumns->Count() == 0) BuildColumnsFromFields();
    if (Engine.State() == "Insert" && !FIsReadOnly) {
        // A page short of its rows grows by the new record's; a full one shows one record less,
        // as the refresh that follows fills it.
        FInsertRowAdded = GetRowCount() < PageRows;
        if (FInsertRowAdded) AppendRow();
        ClearFirstRow();
        ForgetMarks();
        FEditRow = 0;
        FInsertRowShown = true;
        // The new record's row is the current one: a click inside it asks nothing.
        if (TGridCell* first = FColumns->GetCell(0, 0)) {
            MoveCurrentCell(first);
            first->ActivateCell(false);
        }
        FTopRecNo = -1;
    }
    if (Engine.State() == "Cancel") {
        FEditor->Detach();
        // Only an insert added a row; cancelling an edit keeps the page (and the cell whose key
        // may be running this cancel).
        if (FInsertRowShown && FInsertRowAdded) RemoveLastRow();
    }
    const Variant state = Engine.State();
    if (state == "Edit" && !FIsReadOnly) BeginRecordEdit();
    if (state == "Browse" || state == "InActive") EndRecordEdit();
}

// The page is filled with the moves that raise no callback (GotoRecord, StepNext, StepPrior):
// this runs inside the engine's data-change callback.
void TZarnFileDBGrid::FillRowsFromCursor(const IFileDataSetPtr& Engine, int FirstRow) {
    const int rows = GetRowCount();
    for (int r = FirstRow; r < rows; ++r) {
        for (int c = 0; c < FColumns->Count(); ++c) {
            TColumnItem* column = FColumns->GetColumn(c);
            TGridCell* cell = column->GetDataCell(r);
            if (!cell) continue;
            const String name = Trim(column->DataField());
            if (Engine.Filtered() == false) {
                cell->FilteredRecordNo = -1;
                cell->RecordNo = static_cast<int>(Engine.RecNo().AsInteger());
            } else {
                cell->RecordNo = -1;
                cell->FilteredRecordNo = static_cast<int>(Engine.RecNo().AsInteger());
            }
            if (!name.empty()) cell->SetCellText(Engine.GetFieldValue(name).AsString());
        }
        Engine.StepNext();
    }
}

void TZarnFileDBGrid::RefreshPage(const IFileDataSetPtr& Engine) {
    FViewChanged = false;
    if (!(Engine.State() == "Insert")) FEditor->Hide();
    if (FColumns->Count() == 0) return;
    // A read-only grid keeps its page while a record is inserted.
    if (FIsReadOnly && Engine.State() == "Insert") return;
    if (!(Engine.Active() == true)) {
        SetRowCount(0);
        return;
    }
    // Browsing, no cell is being typed into: a mark left over would reach another record.
    if (Engine.State() == "Browse") ForgetMarks();
    const int64_t saved = Engine.RecNo().AsInteger();

    const int64_t count = Engine.RecordCount().AsInteger();
    if (count == 0) {
        if (Engine.State() == "Browse") SetRowCount(0);
    } else if (count >= PageRows) {
        SetRowCount(PageRows);
        // The new record's first cell takes the editor, unless it holds it already.
        if (Engine.State() == "Insert")
            if (TGridCell* first = FColumns->GetCell(0, 0); first && !FEditor->IsShownIn(first))
                first->ActivateCell(false);
    } else if (Engine.State() == "Browse" && GetRowCount() != count) {
        // The current cell's row is about to go: it moves to the top row first.
        if (FCurrentCell && FCurrentCell->Row() >= count) FCurrentCell = FColumns->GetCell(0, 0);
        SetRowCount(static_cast<int>(count));
    }

    const int rows = GetRowCount();
    int64_t start = 0;
    auto endPageHere = [&] {
        for (int i = 0; i < rows - 1; ++i) Engine.StepPrior();
        start = Engine.RecNo().AsInteger();
        FTopRecNo = static_cast<int>(start);
    };
    if (FTopRecNo >= 1) {
        Engine.GotoRecord(FTopRecNo);
        start = FTopRecNo;
        // The kept top answers where the page goes: an edge step asked for before it was kept
        // (an arrow at the first or last record, which moved nothing) is void.
        FEdgeStepPending = FSteppedPastTop = FSteppedPastBottom = false;
    } else if (FEdgeStepPending) {
        if (FSteppedPastBottom) {
            endPageHere();
            FSteppedPastBottom = false;
        }
        if (FSteppedPastTop) {
            start = Engine.RecNo().AsInteger();
            FTopRecNo = static_cast<int>(start);
            FSteppedPastTop = false;
        }
        FEdgeStepPending = false;
    } else if (FRelocateCurrentCell) {
        if (FTopRecNo == -1) endPageHere();
    } else {
        endPageHere();
    }

    const bool inserting = Engine.State() == "Insert";
    // A page never runs past the last record (a top kept from a larger view, a step past the top
    // near the end): it would repeat the last record on its bottom rows.
    const int64_t fill = rows - (inserting ? 1 : 0);
    if (count > 0 && fill > 0 && start > count - fill + 1) {
        start = std::max<int64_t>(1, count - fill + 1);
        Engine.GotoRecord(static_cast<int>(start));
        if (FTopRecNo >= 1) FTopRecNo = static_cast<int>(start);
    }

    int firstRow = 0;
    if (inserting) {
        ScrollToFirstColumn();
        firstRow = 1; // row 0 stays for the new record
        Engine.GotoRecord(start);
    }
    FillRowsFromCursor(Engine, firstRow);
    if (Engine.RecordCount().AsInteger() >= saved) Engine.GotoRecord(saved);
    FEditor->FollowCellText();

    // While a record is inserted the current cell stays on its row; the move waits for the end.
    const int w = inserting ? -1 : FindCurrentRecordRow();
    if (FRelocateCurrentCell && w >= 0) {
        TGridCell* cell = FColumns->GetCell(FRelocateCol, w);
        MoveCurrentCell(cell ? cell : FColumns->GetCell(0, w));
        // Keys held by another cell of the grid (one whose editor was hidden) go on to the row
        // the grid highlights.
        TWinControl* active = TopLevel()->ActiveControl();
        if (FCurrentCell && active && active->Focused() && ContainsControl(active) &&
            !FCurrentCell->ContainsControl(active) && FCurrentCell->CanFocus())
            FCurrentCell->SetFocus();
        FRelocateCurrentCell = false;
    }
}

// The view changed while a record is edited: the rows would otherwise keep numbers of the old
// view, and a cell would then move the cursor to, or store into, another record than it shows.
// The page is filled again with consecutive records of the new view, the edited record kept on
// its row when the view leaves room for that; otherwise the edit row (its typed text and marks,
// the current cell and the editor) moves to the row that now shows the record. A record that left
// the view (another program deleted it, a filter leaves it out) is shown on no row: what was typed
// into its cells goes into the record being edited at once, for its post.
void TZarnFileDBGrid::FollowViewWhileEditing(const IFileDataSetPtr& Engine) {
    if (!FViewChanged || FColumns->Count() == 0) return;
    FViewChanged = false;
    if (!(Engine.Active() == true)) return;

    struct TKeptCell {
        bool Modified = false;
        String Text;
    };
    std::vector<TKeptCell> kept;
    const int oldRow = FEditRow;
    int editorCol = -1, currentCol = -1;
    if (oldRow >= 0 && oldRow < GetRowCount()) {
        FEditor->CommitToCell();
        for (int c = 0; c < FColumns->Count(); ++c) {
            const TGridCell* cell = FColumns->GetCell(c, oldRow);
            kept.push_back(cell ? TKeptCell{cell->IsModify, cell->CellText()} : TKeptCell{});
        }
        if (FEditor->Cell() && FEditor->Cell()->Row() == oldRow) editorCol = FEditor->Cell()->Col();
        if (FCurrentCell && FCurrentCell->Row() == oldRow) currentCol = FCurrentCell->Col();
    }
    const int64_t count = Engine.RecordCount().AsInteger();
    const int64_t recNo = Engine.RecNo().AsInteger();
    // The cursor stays on the edited record while the view holds it; the key cells of the edit
    // row, while they show the stored key, tell whether it does. A grid that shows no key asks
    // the row's other cells not typed into: a record that differs there is either another one
    // or was changed elsewhere, and its post would be refused either way.
    // Whether the row's cells of one kind (key or not) that were not typed into agree with the
    // cursor's record; nothing when the row has none of that kind.
    auto agree = [&](bool Keys) -> std::optional<bool> {
        std::optional<bool> all;
        for (int c = 0; c < static_cast<int>(kept.size()); ++c) {
            const String name = Trim(FColumns->GetColumn(c)->DataField());
            if (name.empty() || kept[c].Modified || (Engine.IsKeyField(name) == true) != Keys) continue;
            if (Engine.GetFieldValue(name).AsString() != kept[c].Text) return false;
            all = true;
        }
        return all;
    };
    bool stillShown = count > 0;
    if (stillShown && !kept.empty()) {
        const std::optional<bool> keys = agree(true);
        stillShown = keys ? *keys : agree(false).value_or(true);
    }
    if (!stillShown) {
        WriteToRecord(Engine, false);
        kept.clear();
    }
    ForgetMarks();

    const int rows = static_cast<int>(std::min<int64_t>(count, PageRows));
    if (GetRowCount() != rows) {
        // Rows that go take the cells the editor and the current cell were on, if any.
        if (editorCol >= 0 || (FEditor->Cell() && FEditor->Cell()->Row() >= rows)) FEditor->Detach();
        if (FCurrentCell && FCurrentCell->Row() >= rows) MoveCurrentCell(nullptr);
        SetRowCount(rows);
    }
    if (rows > 0) {
        const int64_t wanted = oldRow >= 0 ? recNo - oldRow : recNo;
        const int64_t top = std::clamp<int64_t>(wanted, 1, std::max<int64_t>(1, count - rows + 1));
        Engine.GotoRecord(static_cast<int>(top));
        FillRowsFromCursor(Engine, 0);
        Engine.GotoRecord(static_cast<int>(recNo));
    }

    FEditRow = oldRow >= 0 && stillShown ? FindCurrentRecordRow() : -1;
    // A cell that is not modified shows the record's text, and so does the editor it holds.
    const auto followText = [this] { FEditor->FollowCellText(); };
    if (FEditRow < 0) {
        // The current cell and the editor leave the row of a record no longer shown.
        if (currentCol >= 0) MoveCurrentCell(nullptr);
        if (editorCol >= 0) FEditor->Detach();
        return followText();
    }
    for (int c = 0; c < FColumns->Count() && c < static_cast<int>(kept.size()); ++c) {
        TGridCell* cell = FColumns->GetCell(c, FEditRow);
        if (!cell || !kept[c].Modified) continue;
        cell->SetCellText(kept[c].Text);
        cell->IsModify = true;
    }
    if (currentCol >= 0) MoveCurrentCell(FColumns->GetCell(currentCol, FEditRow));
    if (editorCol >= 0) {
        TGridCell* cell = FColumns->GetCell(editorCol, FEditRow);
        if (FEditor->Cell() != cell) {
            FEditor->Detach();
            if (cell) FEditor->PlaceIn(cell);
        }
    }
    followText();
}

void TZarnFileDBGrid::WriteToRecord(const IFileDataSetPtr& Engine, bool Inserting) {
    if (FIsReadOnly || FEditRow < 0) return;
    // Text typed into the open editor and not yet confirmed with Enter is the record's too.
    FEditor->CommitToCell();
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        TGridCell* cell = column->GetDataCell(FEditRow);
        // A new record takes every non-blank value shown; an edited one every changed non-key
        // value, blank ones included.
        if (!cell || (!Inserting && !cell->IsModify)) continue;
        const String value = cell->CellText();
        const String name = column->DataField();
        if (Trim(name).empty()) continue;
        if (Inserting ? Trim(value).empty() : Engine.IsKeyField(name) == true) continue;
        Engine.SetFieldValue(name, value);
    }
    // The edit row and the marks stay until the record is stored or dropped: a refused post
    // keeps what was typed for the next try.
}

void TZarnFileDBGrid::PrepareForMove(TNavMove Move) {
    switch (Move) {
    case TNavMove::First:
    case TNavMove::Last:
    case TNavMove::Post: MarkNavigatorMove(true); break;
    case TNavMove::Next: MarkNavigatorMove(!FCurrentCell || FCurrentCell->Row() == 9); break;
    case TNavMove::Prior: MarkNavigatorMove(!FCurrentCell || FCurrentCell->Row() == 0); break;
    }
}

void TZarnFileDBGrid::ResetTop() {
    FTopRecNo = -1;
    FViewChanged = true;
    // Browsing, the highlighted row must go on showing the current record: otherwise the page
    // would end at that record while the current cell stayed on a row that now shows another, and
    // a key typed there would go to the cursor's record, not to the one highlighted.
    TZarnFileDataSet* ds = FDataSource ? FDataSource->DataSet() : nullptr;
    if (!ds || !ds->Active() || !FCurrentCell || FCurrentCell->IsTitleCell()) return;
    const IFileDataSetPtr& engine = ds->FEngine;
    if (!(engine.State() == "Browse") || engine.IsEmpty() == true) return;
    const int64_t recNo = engine.RecNo().AsInteger();
    if (recNo < 1) return;
    FTopRecNo = static_cast<int>(std::max<int64_t>(1, recNo - FCurrentCell->Row()));
    FEdgeStepPending = FSteppedPastTop = FSteppedPastBottom = false;
    FRelocateCurrentCell = true;
    FRelocateCol = FCurrentCell->Col();
}

void TZarnFileDBGrid::AnchorTopAtFirstRow() {
    // Under a filter the rows carry their numbers within the filtered view: the top is kept in
    // those, or the next refresh would move the page under a current cell that stays on its row.
    if (TGridCell* cell = FColumns->GetCell(0, 0))
        FTopRecNo = cell->RecordNo >= 0 ? cell->RecordNo : cell->FilteredRecordNo;
}

void TZarnFileDBGrid::FollowCell(int Col, int Row) {
    FEditor->Hide();
    const int r = FCurrentCell ? FCurrentCell->Row() : 0;
    if (r >= 1 && r <= 8) {
        FCurrentCell = FColumns->GetCell(Col, Row);
        InvalidateRow(r);
    } else {
        FTopRecNo = -1;
        MarkEdgeStep();
        if (r == 9) {
            FSteppedPastTop = false;
            FSteppedPastBottom = true;
            InvalidateRow(9);
        }
        if (r == 0) {
            FSteppedPastTop = true;
            FSteppedPastBottom = false;
            InvalidateRow(0);
        }
        FCurrentCell = FColumns->GetCell(Col, Row);
    }
    if (FCurrentCell) InvalidateRow(FCurrentCell->Row());
}

// =============================================================================================
// Published properties, as a form stores them.

namespace {
const bool registered =
    RegisterEnum<TColumnEditStyle>({"CES_None", "CES_PickList", "CES_Ellipsis"}) &&
    RegisterEnum<TTitleAlignType>({"TA_Left", "TA_Center", "TA_Right"}) &&
    RegisterEnum<TColumnAlignType>({"CA_Left", "CA_Center", "CA_Right"}) &&
    RegisterClass<TGridCell, TCustomPanel>()
        .Property("IsTitleCell", &TGridCell::IsTitleCell, &TGridCell::SetIsTitleCell)
        .Property("IsModify", &TGridCell::GetIsModify, &TGridCell::SetIsModify)
        .Property("Col", &TGridCell::Col, &TGridCell::SetCol)
        .Property("Row", &TGridCell::Row, &TGridCell::SetRow) &&
    RegisterClass<TColumnItem, TCollectionItem>()
        .Property("ImeName", &TColumnItem::ImeName, &TColumnItem::SetImeName)
        .Property("ColumnWidth", &TColumnItem::ColumnWidth, &TColumnItem::SetColumnWidth)
        .Property("ColumnAlign", &TColumnItem::ColumnAlign, &TColumnItem::SetColumnAlign)
        .Property("ColumnColor", &TColumnItem::ColumnColor, &TColumnItem::SetColumnColor)
        .Property("UseColumnColor", &TColumnItem::UseColumnColor, &TColumnItem::SetUseColumnColor)
        .Property("Title", &TColumnItem::Title, &TColumnItem::SetTitle)
        .Property("TitleAlign", &TColumnItem::TitleAlign, &TColumnItem::SetTitleAlign)
        .Property("TitleColor", &TColumnItem::TitleColor, &TColumnItem::SetTitleColor)
        .Property("EditStyle", &TColumnItem::EditStyle, &TColumnItem::SetEditStyle)
        .Property("PickList", &TColumnItem::PickList)
        .Property("DataField", &TColumnItem::DataField, &TColumnItem::SetDataField)
        .Property("CellBtnPressed", &TColumnItem::CellBtnPressed)
        .Property("CellComboBoxSelected", &TColumnItem::CellComboBoxSelected)
        .Property("CellGetValue", &TColumnItem::CellGetValue)
        .Property("CellPickListInit", &TColumnItem::CellPickListInit) &&
    RegisterClass<TZarnFileDBGrid, TScrollingWinControl>()
        .Property("Align", &TZarnFileDBGrid::Align, &TZarnFileDBGrid::SetAlign, alNone)
        .Property("Font", &TZarnFileDBGrid::Font)
        .Stored([](TZarnFileDBGrid* G) { return !G->ParentFont(); })
        .Property("Color", &TZarnFileDBGrid::Color, &TZarnFileDBGrid::SetColor, clWindow)
        .Property("TabStop", &TZarnFileDBGrid::TabStop, &TZarnFileDBGrid::SetTabStop, false)
        .Property("TabOrder", &TZarnFileDBGrid::TabOrder, &TZarnFileDBGrid::SetTabOrder, -1)
        .Property("DataSource", &TZarnFileDBGrid::DataSource, &TZarnFileDBGrid::SetDataSource)
        .Property("Columns", &TZarnFileDBGrid::Columns)
        .Property("IsReadOnly", &TZarnFileDBGrid::IsReadOnly, &TZarnFileDBGrid::SetIsReadOnly)
        .Property("RecordFocusColor", &TZarnFileDBGrid::RecordFocusColor, &TZarnFileDBGrid::SetRecordFocusColor)
        .Property("KeyFieldColor", &TZarnFileDBGrid::KeyFieldColor, &TZarnFileDBGrid::SetKeyFieldColor)
        .Property("PopUpMenu", &TZarnFileDBGrid::PopUpMenu, &TZarnFileDBGrid::SetPopUpMenu)
        .Property("OnGridPopUpMenuClick", &TZarnFileDBGrid::OnGridPopUpMenuClick);
} // namespace
