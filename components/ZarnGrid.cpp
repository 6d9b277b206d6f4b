#include "ZarnGrid.h"

// How the grid keeps its editing state. Only the grid's named steps change it (the current
// cell, the edit row, the editor, the page plan), and these rules hold between any two events.
// CheckInvariants checks them: alone, those the grid can see without asking the engine (1's
// numbering, 2's placing, a read-only grid's edit row), which the sanitizer build asserts at the
// end of every data-link call and every input handler; given the engine, all of them (the
// randomized model test asks after every step):
//
//  1. Each page row shows the record whose number its cells carry (RecordNo, or
//     FilteredRecordNo under a filter): every cell of a row carries the same number, and the
//     numbered rows carry consecutive numbers. The insert row carries none.
//  2. The editor is lent to at most one cell, a data cell of this grid's page. Its text belongs
//     to that cell: the cell's own text while the cell is not modified (a refresh that changes
//     the cell's text changes the editor's too), the typed text once it is. When the editor
//     leaves a modified cell, the cell keeps the typed text.
//  3. A key acts on the cell that holds the editor; a key that reaches another cell first
//     selects that cell, as a click would.
//  4. While the engine is in "Edit" or "Insert", the edit row of a grid that is not read-only is
//     the row of the record being edited (row 0 for a new record; -1 when the page does not
//     show it), and the current cell and the editor's cell are on it: leaving that row asks the
//     save question first. A read-only grid has no edit row.
//  5. Only cells of the edit row are modified, and only while their record is being edited:
//     the marks end when the record is stored or dropped, and a page refill while browsing
//     starts with none. A post writes a cell's text into that cell's own field only. (A
//     read-only grid writes nothing; a pick-list choice still marks its cell.)
//  6. While browsing, the current cell's row shows the cursor's record, once the page has been
//     filled around it: a page built again under it (a view change, a navigator move) puts the
//     current cell on the record's row. A grid whose current cell follows another grid's (two
//     grids on one data source) takes that cell's row, which shows the same record when both
//     pages start at the same record.
//
// Where the next page starts, and the steps that set it, are in the table at the top of
// ZarnGridPage.cpp.

#include "EngineState.h"
#include "TypInfo.h"
#include "ZarnDataBinding.h"
#include "ZarnDataSet.h"
#include "ZarnGridInput.h"

#include <QObject>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <exception>
#include <vector>

// =============================================================================================
// TZarnFileDBGrid

TZarnFileDBGrid::TZarnFileDBGrid(TComponent* AOwner) : TScrollingWinControl(AOwner) {
    SetTabStop(false);
    SetColor(clSilver);
    SetBounds(Left(), Top(), 460, 310);
    FInput = std::make_unique<TGridInput>(this);
    FCellShared.Click = MethodOf<&TGridInput::Click>(FInput.get());
    FCellShared.Activate = MethodOf<&TGridInput::Activate>(FInput.get());
    FCellShared.KeyDown = MethodOf<&TGridInput::KeyDown>(FInput.get());
    FCellShared.KeyPress = MethodOf<&TGridInput::KeyPress>(FInput.get());
    FCellShared.PickListChange = MethodOf<&TGridInput::PickListChange>(FInput.get());
    FColumnsHost.Parent = this;
    FColumnsHost.RetiredCells = new QObject(Handle());
    FColumnsHost.ColumnsLeft = 1;
    FColumnsHost.Cells = &FCellShared;
    FColumnsHost.CellGone = MethodOf<&TZarnFileDBGrid::ForgetCell>(this);
    FColumnsHost.Relayout = MethodOf<&TZarnFileDBGrid::LayoutColumns>(this);
    FColumns = new TGridColumns(this, &FColumnsHost, ItemClassOf<TColumnItem>());
    FEditor = new TGridEditor();
    FEditRow = -1;
    FRecordBar = new TScrollBar(this, sbVertical);
    FRecordBar->SetPageSize(PageRows);
    ShowPlace(0, 0);
    FRecordBar->OnChange = MethodOf<&TZarnFileDBGrid::RecordBarChange>(this);
    SetEdgeBar(FRecordBar);
}

void TZarnFileDBGrid::ShowPlace(int64_t RecNo, int64_t Count) {
    const int64_t count = Count >= 0 ? Count : FRecordBar->Max();
    const int max = static_cast<int>(std::clamp<int64_t>(count, 1, std::numeric_limits<int>::max()));
    FRecordBar->SetParams(static_cast<int>(std::clamp<int64_t>(RecNo, 1, max)), 1, max);
    FRecordBar->SetEnabled(count > 1);
}

void TZarnFileDBGrid::RecordBarChange(TObject*) {
    const TGridEvent event(this);
    FInput->ScrollBarMoved(FRecordBar->Position());
}

bool TZarnFileDBGrid::DoMouseWheel(TShiftState, int WheelDelta, TPoint) {
    const TGridEvent event(this);
    FWheelRest += WheelDelta;
    const int notches = FWheelRest / 120;
    FWheelRest -= notches * 120;
    if (notches != 0) FInput->Wheel(notches);
    return true;
}

TZarnFileDBGrid::~TZarnFileDBGrid() {
    ReleaseMenuItems(FPopUpMenu);
    FCurrentCell = nullptr;
    FCellShared.Current = nullptr;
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
    // An edge step asked for before the columns were built has no page to step from.
    if (FPlan.Start == TPageStart::EdgeStepUp || FPlan.Start == TPageStart::EdgeStepDown)
        FPlan.Start = TPageStart::EndAtCursor;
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
            column->FitTitleCell();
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
    auto* batch = new QObject(FColumnsHost.RetiredCells);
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
    TZarnFileDataSet* ds = DataSet();
    if (!ds) return -1;
    for (int r = 0; r < GetRowCount(); ++r) {
        if (ds->FEngine.RecNo() == FColumns->GetCell(0, r)->ShownRecordNo()) return r;
    }
    return -1;
}

bool TZarnFileDBGrid::RowDiffersFromRecord(int Row) const {
    if (Row < 0 || Row >= PageRows || Row >= GetRowCount()) return false;
    TZarnFileDataSet* ds = DataSet();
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
    int left = FColumnsHost.ColumnsLeft;
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        if (column == Skip) continue;
        column->TitleCell()->SetLeft(left);
        for (int r = 0; r < column->DataCellCount(); ++r) column->GetDataCell(r)->SetLeft(left);
        left += column->TitleCell()->Width();
    }
}

void TZarnFileDBGrid::ForgetCell(const TGridCell* Cell) {
    if (FCurrentCell == Cell) {
        FCurrentCell = nullptr;
        FCellShared.Current = nullptr;
    }
    // The editors are already gone while the grid frees its columns.
    if (FEditor) FEditor->Forget(Cell);
}

// ---------------------------------------------------------------------------------------------
// Editing state steps


TZarnFileDataSet* TZarnFileDBGrid::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

bool TZarnFileDBGrid::RecordBeingEdited() const {
    const TZarnFileDataSet* ds = DataSet();
    return ds && IsEditing(StateOf(ds->FEngine));
}

void TZarnFileDBGrid::MoveCurrentCell(TGridCell* Cell) {
    const int old = FCurrentCell ? FCurrentCell->Row() : -1;
    FCurrentCell = Cell;
    FCellShared.Current = Cell;
    FFollowsOtherGrid = false;
    if (old >= 0) InvalidateRow(old);
    if (Cell && Cell->Row() != old) InvalidateRow(Cell->Row());
}

void TZarnFileDBGrid::NoteActivation(const TGridCell* Cell) {
    // During an edit the edit row stays the edited record's row, whichever cell the editor visits;
    // a read-only grid edits no row.
    if (!RecordBeingEdited() && !FIsReadOnly) FEditRow = Cell->Row();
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
    if (FInsertRowShown) FPlan.RelocateCol = 0;
    FInsertRowShown = false;
    FInsertRowAdded = false;
}

// ---------------------------------------------------------------------------------------------
// The data source's calls

void TZarnFileDBGrid::FollowState(const IFileDataSetPtr& Engine) {
    const TGridEvent event(this);
    if (StateOf(Engine) == TEngineState::Browse && FColumns->Count() == 0) BuildColumnsFromFields();
    if (StateOf(Engine) == TEngineState::Insert && !FIsReadOnly) {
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
        ForgetTop();
    }
    if (StateOf(Engine) == TEngineState::Cancel) {
        FEditor->Detach();
        // Only an insert added a row; cancelling an edit keeps the page (and the cell whose key
        // may be running this cancel).
        if (FInsertRowShown && FInsertRowAdded) RemoveLastRow();
    }
    switch (StateOf(Engine)) {
    case TEngineState::Edit:
        if (!FIsReadOnly) BeginRecordEdit();
        break;
    case TEngineState::Browse:
    case TEngineState::InActive: EndRecordEdit(); break;
    case TEngineState::Insert:
    case TEngineState::Cancel: break;
    }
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

// ---------------------------------------------------------------------------------------------
// The rules, checked

String TZarnFileDBGrid::CheckInvariants(const IFileDataSetPtr* Engine) const {
    const int rows = GetRowCount();
    auto isDataCell = [&](const TGridCell* Cell) {
        return Cell && !Cell->IsTitleCell() && Cell->Parent() == this && FColumns->GetCell(Cell->Col(), Cell->Row()) == Cell;
    };
    // Rule 1: one number per row, consecutive over the numbered rows.
    int previous = -1, previousRow = -1;
    for (int r = 0; r < rows; ++r) {
        const TGridCell* first = FColumns->GetCell(0, r);
        for (int c = 1; c < FColumns->Count(); ++c)
            if (const TGridCell* cell = FColumns->GetCell(c, r);
                cell && (cell->RecordNo != first->RecordNo || cell->FilteredRecordNo != first->FilteredRecordNo))
                return "rule 1: the cells of row " + IntToStr(r) + " carry different records";
        const int n = first->ShownRecordNo();
        if (n < 0) continue;
        if (previousRow >= 0 && n != previous + (r - previousRow))
            return "rule 1: row " + IntToStr(r) + " shows record " + IntToStr(n) + " after record " +
                   IntToStr(previous) + " on row " + IntToStr(previousRow);
        previous = n;
        previousRow = r;
    }
    // Rule 2: the editor is lent to a data cell of this page; the current cell is one of the
    // page's cells or a title.
    if (TGridCell* cell = FEditor->Cell(); cell && !isDataCell(cell)) return "rule 2: the editor is lent to a cell not on the page";
    if (FCurrentCell && !isDataCell(FCurrentCell) && !(FCurrentCell->IsTitleCell() && FCurrentCell->Parent() == this))
        return "the current cell is not a cell of the grid";
    if (FIsReadOnly && FEditRow != -1) return "rule 4: a read-only grid has edit row " + IntToStr(FEditRow);
    if (!Engine || !(Engine->Active() == true)) return String();

    // With the engine: rules 4 and 5, rule 2's text and rule 6. (Which values each record holds
    // is for the model test to say: other programs change them before this program takes it in.)
    const TEngineState state = StateOf(*Engine);
    if (IsEditing(state) && FEditRow >= 0) {
        if (FCurrentCell && FCurrentCell->Row() != FEditRow)
            return "rule 4: the current cell is on row " + IntToStr(FCurrentCell->Row()) + ", the edit row is " + IntToStr(FEditRow);
        if (const TGridCell* cell = FEditor->Cell(); cell && FEditor->IsShownIn(cell) && cell->Row() != FEditRow)
            return "rule 4: the editor is on row " + IntToStr(cell->Row()) + ", the edit row is " + IntToStr(FEditRow);
    }
    if (!FIsReadOnly)
        for (int c = 0; c < FColumns->Count(); ++c)
            for (int r = 0; r < rows; ++r)
                if (const TGridCell* cell = FColumns->GetCell(c, r); cell && cell->IsModify) {
                    if (!IsEditing(state)) return "rule 5: a cell of row " + IntToStr(r) + " is marked while no record is edited";
                    if (r != FEditRow) return "rule 5: a cell of row " + IntToStr(r) + " is marked, the edit row is " + IntToStr(FEditRow);
                }
    if (const TGridCell* cell = FEditor->Cell(); cell && FEditor->IsShownIn(cell) && !cell->IsModify &&
                                                  FEditor->TextFor(cell) != cell->CellText())
        return "rule 2: the editor shows \"" + FEditor->TextFor(cell) + "\" for a cell that shows \"" + cell->CellText() + "\"";
    if (!IsBrowsing(state)) return String();
    const int64_t recNo = Engine->RecNo().AsInteger();
    if (isDataCell(FCurrentCell) && FPlan.RelocateCol < 0 && !FFollowsOtherGrid && FCurrentCell->ShownRecordNo() != recNo)
        return "rule 6: the current row " + IntToStr(FCurrentCell->Row()) + " shows record " +
               IntToStr(FCurrentCell->ShownRecordNo()) + ", the cursor is on record " + IntToStr(recNo);
    return String();
}

void TZarnFileDBGrid::AssertInvariants() const {
#ifdef ZARN_CHECK_INVARIANTS
    const String broken = CheckInvariants();
    if (broken.empty()) return;
    std::fprintf(stderr, "grid %s: %s\n", Name().c_str(), broken.c_str());
    std::abort();
#endif
}

TGridEvent::TGridEvent(TZarnFileDBGrid* Grid) : FGrid(Grid), FExceptions(std::uncaught_exceptions()) {
    ++FGrid->FEventDepth;
}

TGridEvent::~TGridEvent() {
    // A handler that ends in an exception stopped where it stood: the rules are checked after
    // the next event that ends normally.
    if (--FGrid->FEventDepth == 0 && std::uncaught_exceptions() == FExceptions) FGrid->AssertInvariants();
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
