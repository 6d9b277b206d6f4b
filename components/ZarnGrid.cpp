#include "ZarnGrid.h"

#include "Dialogs.h"
#include "TypInfo.h"
#include "ZarnDataBinding.h"
#include "ZarnDataSet.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>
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
    if (!grid || !FColumn) return String();
    switch (FColumn->EditStyle()) {
    case CES_None:
    case CES_Ellipsis: return grid->FCellEdit->Text();
    case CES_PickList: return grid->FCellComboBox->Text();
    }
    return String();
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
    if (grid && grid->FCurrentCell && FRow < grid->GetRowCount() && grid->FCurrentCell->Row() == FRow)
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

void TGridCell::PlaceEdit() {
    TZarnFileDBGrid* grid = Grid();
    TEdit* edit = grid->FCellEdit;
    edit->SetImeName(FColumn->ImeName());
    edit->SetParent(this);
    edit->SetVisible(true);
    edit->OnKeyPress = MethodOf<&TGridCell::EditorKeyPress>(this);
    edit->OnKeyDown = MethodOf<&TGridCell::EditorKeyDown>(this);
    edit->SetFont(Font());
    edit->SetText(FCellText);
    edit->SetAlign(alClient);
    // A form that is not shown yet takes no focus.
    if (grid->Parent() && grid->Parent()->Visible() && edit->CanFocus()) edit->SetFocus();
}

void TGridCell::ActivateCell(bool Advancing) {
    if (FIsTitleCell) return;
    TZarnFileDBGrid* grid = Grid();
    if (!grid) return;
    grid->FEditRow = FRow;
    // The engine's callbacks and pending messages may rebuild the page and free this cell
    // (a refresh that removes rows): then nothing more is done with it.
    QPointer<QWidget> alive(Handle());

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

    TEdit* edit = grid->FCellEdit;
    TComboBox* combo = grid->FCellComboBox;
    TButton* button = grid->FCellButton;
    if (combo->Parent()) {
        combo->SetText(String());
        combo->SetItemIndex(-1);
    }
    edit->Hide();
    combo->Hide();
    button->Hide();
    Application->ProcessMessages();
    if (!alive) return;

    switch (FColumn->EditStyle()) {
    case CES_None: PlaceEdit(); break;
    case CES_PickList: {
        combo->SetImeName(FColumn->ImeName());
        combo->SetFont(Font());
        combo->SetParent(this);
        combo->SetAlign(alClient);
        combo->SetText(FCellText);
        combo->Items()->Clear();
        combo->OnKeyPress = MethodOf<&TGridCell::EditorKeyPress>(this);
        combo->OnKeyDown = MethodOf<&TGridCell::EditorKeyDown>(this);
        combo->OnChange = MethodOf<&TGridCell::PickListChange>(this);
        combo->SetVisible(true);
        if (FColumn->CellPickListInit.Assigned())
            FColumn->CellPickListInit(FColumn);
        else
            combo->Items()->AddStrings(FColumn->PickList());
        if (grid->Parent() && grid->Parent()->Visible() && combo->CanFocus()) combo->SetFocus();
        break;
    }
    case CES_Ellipsis:
        button->SetWidth(20);
        button->SetAlign(alRight);
        button->SetParent(this);
        button->SetVisible(true);
        button->OnClick = MethodOf<&TGridCell::EllipsisClick>(this);
        if (grid->Parent() && grid->Parent()->Visible() && button->CanFocus()) button->SetFocus();
        PlaceEdit();
        break;
    }
}

void TGridCell::EditorKeyDown(TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); }

void TGridCell::EditorKeyPress(TObject*, char32_t& Key) { KeyPress(Key); }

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
    if (TZarnFileDataSet* ds = DataSetOf(grid); ds && ds->FEngine.State() == "Browse") ds->FEngine.Edit();
    FCellText = EditorText();
    if (FColumn) FColumn->CellGetValue(FColumn, this);
}

// ---------------------------------------------------------------------------------------------
// Mouse

namespace {
// The save question's value for the current cell (empty when it is not modified). The editor's
// text counts only while the editor sits in that cell; an editor left in another cell of the
// row (after Enter or Home) hands its text to that cell instead, modified current cell or not,
// which the post then writes under that cell's own field.
String TakeEditorTextForSave(TZarnFileDBGrid* Grid, TGridCell* Cur) {
    TWinControl* host = Cur->Column() && Cur->Column()->EditStyle() == CES_PickList ? Grid->FCellComboBox->Parent()
                                                                                     : Grid->FCellEdit->Parent();
    if (host == Cur) return Cur->IsModify ? Cur->EditorText() : String();
    if (auto* other = dynamic_cast<TGridCell*>(host); other && other->IsModify) other->CommitEditorText();
    return Cur->IsModify ? Cur->CellText() : String();
}
} // namespace

void TGridCell::MouseDown(TMouseButton, TShiftState, int, int) {
    TZarnFileDBGrid* grid = Grid();
    if (!grid) return;
    const int prevRow = grid->FCurrentCell ? grid->FCurrentCell->Row() : -1;

    TZarnFileDataSet* ds = DataSetOf(grid);
    QPointer<QWidget> alive(Handle());
    if (ds && ds->Active()) {
        const Variant state = ds->FEngine.State();
        TGridCell* cur = grid->FCurrentCell;
        if ((state == "Edit" || state == "Insert") && cur && cur != this) {
            const String value = TakeEditorTextForSave(grid, cur);
            if (cur->IsModify) cur->FCellText = value;
            if (cur->Row() != FRow) {
                if (MessageDlg(SaveQuestion, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0) == mrYes) {
                    if (cur->IsModify) ds->FEngine.SetFieldValue(cur->Column()->DataField(), value);
                    ds->FEngine.Post();
                } else {
                    ds->FEngine.Cancel();
                }
            }
        }
    }
    // Cancelling removes the bottom row for a moment: a click on it ends with the answer.
    if (!alive) return;

    MoveCurrentTo(this);
    if (prevRow >= 0) grid->InvalidateRow(prevRow);
    grid->InvalidateRow(FRow);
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
        AnchorGridsAtTopRow(grid->DataSource());
        grid->DataSource()->RefreshNavigators();
    }
}

void TGridCell::MoveCurrentTo(TGridCell* Cell) {
    if (TZarnFileDBGrid* grid = Grid()) grid->FCurrentCell = Cell;
}

void TGridCell::DrainPending(TZarnFileDBGrid* Grid) {
    TZarnFileDataSet* ds = DataSetOf(Grid);
    if (!ds) return;
    const int64_t n = ds->FEngine.PendingCount().AsInteger();
    for (int64_t i = 0; i < n; ++i) ds->FEngine.ProcessPending();
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void TGridCell::AskSaveOnRowChange() {
    TZarnFileDBGrid* grid = Grid();
    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds || !(ds->FEngine.State() == "Edit")) return;
    String value;
    TGridCell* cur = grid->FCurrentCell;
    if (cur) value = TakeEditorTextForSave(grid, cur);
    if (cur && cur->IsModify) cur->FCellText = value;
    if (MessageDlg(SaveQuestion, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0) == mrYes) {
        if (cur && cur->IsModify) ds->FEngine.SetFieldValue(cur->Column()->DataField(), value);
        ds->FEngine.Post();
    } else {
        ds->FEngine.Cancel();
    }
}

void TGridCell::KeyDown(uint16_t& Key, TShiftState) {
    QPointer<QWidget> alive(Handle());
    Application->ProcessMessages();
    if (!alive) return;
    TZarnFileDBGrid* grid = Grid();
    if (!grid || !FColumn) return;
    if (grid->FCurrentCell) grid->InvalidateRow(grid->FCurrentCell->Row());
    TZarnFileDataSet* ds = DataSetOf(grid);
    // The save question can end in a cancel that frees and rebuilds the bottom row, this cell
    // among them: what follows works from the column and position taken here.
    TColumnItem* column = FColumn;
    const int col = FCol, row = FRow;

    auto stepTo = [&](int target) {
        AskSaveOnRowChange();
        const int old = grid->FCurrentCell ? grid->FCurrentCell->Row() : -1;
        TGridCell* cell = column->GetDataCell(target);
        grid->FCurrentCell = cell;
        grid->InvalidateRow(old);
        grid->InvalidateRow(target);
        if (cell) cell->ActivateCell(false);
        if (grid->DataSource()) grid->DataSource()->SyncOtherGrids(grid, col, target);
    };
    auto scrollPage = [&](int target, bool pastTop) {
        grid->DataSource()->SyncOtherGrids(grid, col, target);
        grid->FTopRecNo = -1;
        grid->MarkEdgeStep();
        grid->FSteppedPastTop = pastTop;
        grid->FSteppedPastBottom = !pastTop;
        if (pastTop)
            ds->FEngine.Prior();
        else
            ds->FEngine.Next();
        TGridCell* cell = column->GetDataCell(target);
        grid->FCurrentCell = cell;
        grid->InvalidateRow(target);
        if (cell) cell->ActivateCell(false);
    };
    auto closing = [&] {
        if (!DataSetOf(grid)) return;
        AnchorGridsAtTopRow(grid->DataSource());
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
        if (col >= 1) {
            if (TGridCell* left = grid->Columns()->GetCell(col - 1, row)) {
                // The editor takes the left cell's text: what was typed so far stays with its cell.
                if (ds && (ds->FEngine.State() == "Edit" || ds->FEngine.State() == "Insert")) grid->CommitOpenEditor();
                left->ActivateCell(false);
            }
        }
    }
}

void TGridCell::KeyPress(char32_t& Key) {
    if (FIsTitleCell) return;
    TZarnFileDBGrid* grid = Grid();
    if (!grid || !FColumn) return;
    if (Key == 13) {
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
                if (TGridCell* next = grid->Columns()->GetCell(tc, tr)) next->ActivateCell(false);
            } else {
                if (tr < rows)
                    grid->FOnRowAdvance(grid);
                else
                    grid->FOnPageWrap(grid);
                const int target = tr < rows ? tr : 0;
                const int old = grid->FCurrentCell ? grid->FCurrentCell->Row() : -1;
                if (old >= 0) grid->InvalidateRow(old);
                grid->FCurrentCell = own->GetDataCell(target);
                grid->InvalidateRow(target);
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
                }
                if (TGridCell* next = grid->Columns()->GetCell(tc, tr)) next->ActivateCell(true);
            } else if (tr == rows) {
                CommitEditorText();
                grid->FOnRowAdvance(grid);
                ds->FEngine.Post();
            }
        }
        return;
    }

    if (grid->IsReadOnly()) return;
    TZarnFileDataSet* ds = DataSetOf(grid);
    if (!ds) return;
    const IFileDataSetPtr& engine = ds->FEngine;
    if (!(engine.ReadOnly() == false)) return;
    IsModify = true;
    if (!(engine.State() == "Browse")) return;

    if (engine.IsRecordChanged() == false && !grid->RowDiffersFromRecord(FRow)) {
        engine.Edit();
        if (!IsBlankChar(Key)) {
            // A pick-list column shows the combo box, so the character goes where it is seen.
            if (FColumn->EditStyle() == CES_PickList) {
                grid->FCellComboBox->SetText(grid->FCellComboBox->Text() + CharToUtf8(Key));
            } else {
                TEdit* edit = grid->FCellEdit;
                edit->SetText(edit->Text() + CharToUtf8(Key));
                edit->SetSelStart(static_cast<int>(Utf8Length(edit->Text())));
            }
        }
        Key = 0;
        return;
    }
    IsModify = false;
    ShowMessage(ConflictMessage);
    if (engine.Filtered() == false) {
        if (grid->FCurrentCell) grid->FCurrentCell->ActivateCell(true);
    } else {
        engine.SetFiltered(false);
        engine.SetFiltered(true);
    }
    grid->FCellEdit->Hide();
    grid->FCellComboBox->Hide();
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
    if (grid && FCells->Count() > 0) grid->DetachEditors();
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
    int left = grid ? grid->FColumnsLeft : 1;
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

void TColumnItem::RemoveLastDataCell() {
    if (FCells->Count() == 0) return;
    const int last = FCells->Count() - 1;
    auto* cell = static_cast<TGridCell*>(FCells->Objects(last));
    if (TZarnFileDBGrid* grid = Grid()) {
        // One of the editors may sit in that cell: it stays with the grid.
        grid->DetachEditors();
        grid->ForgetCell(cell);
    }
    cell->SetColumn(nullptr);
    delete cell;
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
    FColumns = new TGridColumns(this, ItemClassOf<TColumnItem>());
    FColumns->FGrid = this;
    FColumnsLeft = 1;
    FCellEdit = new TEdit(nullptr);
    FCellEdit->SetImeName(String());
    FCellComboBox = new TComboBox(nullptr);
    FCellComboBox->SetImeName(String());
    FCellButton = new TButton(nullptr);
    FCellButton->SetCaption("...");
    FCellButton->Font()->SetName("MS Sans Serif");
    FCellButton->Font()->SetStyle(TFontStyles());
    FCellButton->Font()->SetSize(4);
    FEditRow = -1;
}

TZarnFileDBGrid::~TZarnFileDBGrid() {
    ReleaseMenuItems(FPopUpMenu);
    FCurrentCell = nullptr;
    delete FCellEdit;
    FCellEdit = nullptr;
    delete FCellComboBox;
    FCellComboBox = nullptr;
    delete FCellButton;
    FCellButton = nullptr;
    delete FColumns;
    FColumns = nullptr;
}

void TZarnFileDBGrid::Notification(TComponent* AComponent, TOperation Operation) {
    TScrollingWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FDataSource) FDataSource = nullptr;
    if (AComponent == FPopUpMenu) {
        FPopUpMenu = nullptr;
        if (FCellEdit) {
            FCellEdit->SetPopupMenu(nullptr);
            FCellComboBox->SetPopupMenu(nullptr);
            FCellButton->SetPopupMenu(nullptr);
        }
    }
    for (TControl* editor : {static_cast<TControl*>(FCellEdit), static_cast<TControl*>(FCellComboBox),
                             static_cast<TControl*>(FCellButton)}) {
        // A menu the grid has let go of can still be the editors' own: they never point at a freed one.
        if (editor && editor->PopupMenu() == AComponent) editor->SetPopupMenu(nullptr);
        if (editor && editor->Parent() == AComponent) {
            editor->Hide();
            editor->SetParent(nullptr);
        }
    }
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
    FCellEdit->SetPopupMenu(Value);
    FCellComboBox->SetPopupMenu(Value);
    FCellButton->SetPopupMenu(Value);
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
    for (int c = 0; c < FColumns->Count(); ++c) FColumns->GetColumn(c)->RemoveLastDataCell();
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

void TZarnFileDBGrid::MarkEdgeStep() {
    FEdgeStepPending = true;
    FRelocateCurrentCell = false;
}

void TZarnFileDBGrid::MarkNavigatorMove(bool ResetTop) {
    FEdgeStepPending = false;
    FRelocateCurrentCell = true;
    if (ResetTop && FDataSource) {
        TZarnFileDataSet* ds = FDataSource->DataSet();
        if (ds && !(ds->FEngine.State() == "Edit")) FTopRecNo = -1;
    }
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

void TZarnFileDBGrid::DetachEditors() {
    // The editors are already gone while the grid frees its columns.
    for (TControl* editor : {static_cast<TControl*>(FCellEdit), static_cast<TControl*>(FCellComboBox),
                             static_cast<TControl*>(FCellButton)})
        if (editor) editor->SetParent(nullptr);
}

void TZarnFileDBGrid::ForgetCell(const TGridCell* Cell) {
    if (FCurrentCell == Cell) FCurrentCell = nullptr;
}

void TZarnFileDBGrid::CommitOpenEditor() {
    for (TControl* editor : {static_cast<TControl*>(FCellEdit), static_cast<TControl*>(FCellComboBox)}) {
        auto* cell = editor && editor->Visible() ? dynamic_cast<TGridCell*>(editor->Parent()) : nullptr;
        // Only the editor that the cell's column uses holds that cell's typing.
        if (!cell || !cell->Column() || cell->Row() != FEditRow) continue;
        const bool usesCombo = cell->Column()->EditStyle() == CES_PickList;
        if (usesCombo == (editor == FCellComboBox)) cell->CommitEditorText();
    }
}

TGridCell* TZarnFileDBGrid::EditorCell() const {
    TControl* host = FCellComboBox->Visible() ? FCellComboBox->Parent() : FCellEdit->Parent();
    return dynamic_cast<TGridCell*>(host);
}

void PrepareGridsForPost(TZarnFileDataSource* DataSource) {
    if (DataSource) DataSource->ForEachLinkedGrid([](TZarnFileDBGrid* g) { g->MarkNavigatorMove(true); });
}

void AnchorGridsAtTopRow(TZarnFileDataSource* DataSource) {
    if (!DataSource) return;
    DataSource->ForEachLinkedGrid([](TZarnFileDBGrid* g) {
        if (TGridCell* cell = g->Columns()->GetCell(0, 0)) g->FTopRecNo = cell->RecordNo;
    });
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
