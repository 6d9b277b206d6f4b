#include "ZarnGridState.h"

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
#include "ZarnDataSet.h"

#include <QObject>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

TGridState::TGridState(TComponent* AOwner) : TScrollingWinControl(AOwner) {
    FColumnsHost.Parent = this;
    FColumnsHost.RetiredCells = new QObject(Handle());
    FColumnsHost.ColumnsLeft = 1;
    FColumnsHost.Cells = &FCellShared;
    FColumnsHost.CellGone = MethodOf<&TGridState::ForgetCell>(this);
    FColumnsHost.Relayout = MethodOf<&TGridState::LayoutColumns>(this);
    FColumns = new TGridColumns(this, &FColumnsHost, ItemClassOf<TColumnItem>());
    FEditor = new TGridEditor();
    FEditor->Committed = MethodOf<&TGridState::EditorCommitted>(this);
    FEditor->FieldSize = [this](const TColumnItem* Column) { return FieldSizeOf(Column); };
    FEditor->Edit()->OnChange = MethodOf<&TGridState::EditorTextChanged>(this);
    FEditRow = -1;
    FRecordBar = new TScrollBar(this, sbVertical);
    FRecordBar->SetPageSize(PageRows);
    ShowPlace(0, 0);
    SetEdgeBar(FRecordBar);
}

TGridState::~TGridState() {
    FCurrentCell = nullptr;
    FCellShared.Current = nullptr;
    delete FEditor;
    FEditor = nullptr;
    delete FColumns;
    FColumns = nullptr;
}

void TGridState::ShowPlace(int64_t RecNo, int64_t Count) {
    const int64_t count = Count >= 0 ? Count : FRecordBar->Max();
    const int max = static_cast<int>(std::clamp<int64_t>(count, 1, std::numeric_limits<int>::max()));
    FRecordBar->SetParams(static_cast<int>(std::clamp<int64_t>(RecNo, 1, max)), 1, max);
    FRecordBar->SetEnabled(count > 1);
}

int TGridState::GetRowCount() const {
    return FColumns->Count() == 0 ? 0 : FColumns->GetColumn(0)->DataCellCount();
}

void TGridState::SetRowCount(int N) {
    const int current = GetRowCount();
    if (current == N) return;
    if (current > N)
        for (int i = 0; i < current - N; ++i)
            RemoveLastRow();
    else
        for (int i = 0; i < N - current; ++i)
            AppendRow();
    for (int c = 0; c < FColumns->Count(); ++c)
        for (int r = 0; r < N; ++r)
            if (TGridCell* cell = FColumns->GetCell(c, r)) cell->ClearCell();
}

void TGridState::AppendRow() {
    for (int c = 0; c < FColumns->Count(); ++c)
        FColumns->GetColumn(c)->AddDataCell();
}

void TGridState::RemoveLastRow() {
    if (GetRowCount() < 1) return;
    // One deferred deletion for the row's cells: a long series of rows removed inside one event
    // (a program adding records) leaves few events waiting for the loop.
    auto* batch = new QObject(FColumnsHost.RetiredCells);
    for (int c = 0; c < FColumns->Count(); ++c)
        FColumns->GetColumn(c)->RemoveLastDataCell(batch);
    batch->deleteLater();
}

void TGridState::ClearFirstRow() {
    for (int c = 0; c < FColumns->Count(); ++c)
        if (TGridCell* cell = FColumns->GetCell(c, 0)) cell->ClearCell();
}

void TGridState::InvalidateRow(int Row) {
    if (Row < 0 || Row >= GetRowCount()) return;
    for (int c = 0; c < FColumns->Count(); ++c)
        if (TGridCell* cell = FColumns->GetCell(c, Row)) cell->Invalidate();
}

int TGridState::FindCurrentRecordRow() const {
    TZarnFileDataSet* ds = DataSet();
    if (!ds || GetRowCount() == 0) return -1;
    const int64_t recNo = ds->FEngine.RecNo().AsInteger();
    for (int r = 0; r < GetRowCount(); ++r)
        if (recNo == FColumns->GetCell(0, r)->ShownRecordNo()) return r;
    return -1;
}

bool TGridState::RowDiffersFromRecord(int Row) const {
    if (Row < 0 || Row >= PageRows || Row >= GetRowCount()) return false;
    TZarnFileDataSet* ds = DataSet();
    if (!ds || !(ds->FEngine.Active() == true)) return false;
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        if (column->DataField().empty()) continue;
        TGridCell* cell = column->GetDataCell(Row);
        if (cell && ds->FEngine.GetFieldValue(column->DataField()).AsString() != cell->CellText())
            return true;
    }
    return false;
}

void TGridState::ScrollToFirstColumn() {
    TGridCell* first = FColumns->GetCell(0, 0);
    if (!first) return;
    ScrollInView(first);
    while (first->Left() < 1)
        ScrollBy(1, 0);
}

void TGridState::LayoutColumns(const TColumnItem* Skip) {
    int left = FColumnsHost.ColumnsLeft;
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        if (column == Skip) continue;
        column->TitleCell()->SetLeft(left);
        for (int r = 0; r < column->DataCellCount(); ++r)
            column->GetDataCell(r)->SetLeft(left);
        left += column->TitleCell()->Width();
    }
}

void TGridState::ForgetCell(const TGridCell* Cell) {
    if (FCurrentCell == Cell) {
        FCurrentCell = nullptr;
        FCellShared.Current = nullptr;
    }
    // The editors are already gone while the grid frees its columns.
    if (FEditor) FEditor->Forget(Cell);
}

TZarnFileDataSet* TGridState::DataSet() const {
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

bool TGridState::RecordBeingEdited() const {
    const TZarnFileDataSet* ds = DataSet();
    return ds && IsEditing(StateOf(ds->FEngine));
}

void TGridState::MoveCurrentCell(TGridCell* Cell) {
    const int old = FCurrentCell ? FCurrentCell->Row() : -1;
    FCurrentCell = Cell;
    FCellShared.Current = Cell;
    FFollowsOtherGrid = false;
    if (old >= 0) InvalidateRow(old);
    if (Cell && Cell->Row() != old) InvalidateRow(Cell->Row());
}

void TGridState::NoteActivation(const TGridCell* Cell) {
    // During an edit the edit row stays the edited record's row, whichever cell the editor visits;
    // a read-only grid edits no row.
    if (!RecordBeingEdited() && !FIsReadOnly) FEditRow = Cell->Row();
}

void TGridState::ForgetMarks() {
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        for (int r = 0; r < column->DataCellCount(); ++r)
            column->GetDataCell(r)->IsModify = false;
    }
}

void TGridState::BeginRecordEdit() {
    FEditRow = FindCurrentRecordRow();
    FEditRowShown.clear();
    for (int c = 0; FEditRow >= 0 && c < FColumns->Count(); ++c)
        if (const TGridCell* cell = FColumns->GetCell(c, FEditRow)) FEditRowShown.push_back(cell->CellText());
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

void TGridState::EndRecordEdit() {
    ForgetMarks();
    FEditRow = -1;
    FEditRowShown.clear();
    // The insert row goes: after the next refresh the current cell is on the current record's
    // row, not on whatever record now fills row 0. So does a current cell that the view took
    // away while the record was edited (a filter switched, other programs' changes): the
    // highlighted row is the cursor's record again.
    if (FInsertRowShown)
        FPlan.RelocateCol = 0;
    else if (!FCurrentCell && FPlan.RelocateCol < 0)
        FPlan.RelocateCol = 0;
    FInsertRowShown = false;
    FInsertRowAdded = false;
}

void TGridState::TypedIntoCell(const TGridCell* Cell, const String& Value) {
    if (!FDataSource || FIsReadOnly || FEditRow < 0 || !Cell || Cell->Row() != FEditRow || !Cell->IsModify)
        return;
    // The data source keeps the value only while a record is edited (it knows, without asking
    // the engine at every key).
    const TColumnItem* column = Cell->Column();
    if (!column || Trim(column->DataField()).empty()) return;
    FDataSource->FieldTyped(FLink, column->DataField(), Value);
}

void TGridState::EditorTextChanged(TObject*) {
    // Typing, not the editor being placed or following its cell: the cell is marked modified
    // before a key's character goes in.
    TGridCell* cell = FEditor->Cell();
    if (cell && cell->IsModify && FEditor->IsShownIn(cell)) TypedIntoCell(cell, FEditor->TextFor(cell));
}

void TGridState::ShowTypedValue(const String& Field, const String& Value) {
    if (FIsReadOnly || FEditRow < 0 || FEditRow >= GetRowCount()) return;
    for (int c = 0; c < FColumns->Count(); ++c) {
        TColumnItem* column = FColumns->GetColumn(c);
        if (Trim(column->DataField()).empty() || !SameText(column->DataField(), Field)) continue;
        TGridCell* cell = column->GetDataCell(FEditRow);
        if (!cell) continue;
        cell->SetCellText(Value);
        if (FEditor->Cell() == cell) FEditor->ShowText(Value);
    }
}

int TGridState::FieldSizeOf(const TColumnItem* Column) {
    const TZarnFileDataSet* ds = DataSet();
    if (!Column || Trim(Column->DataField()).empty() || !ds || !(ds->FEngine.Active() == true)) return 0;
    const String field = UpperCase(Column->DataField());
    auto known = FFieldSizes.find(field);
    if (known == FFieldSizes.end()) {
        const int64_t size = ds->FEngine.FieldSize(Column->DataField()).AsInteger();
        known = FFieldSizes.emplace(field, static_cast<int>(std::clamp<int64_t>(size, 0, 1 << 20))).first;
    }
    return known->second;
}

void TGridState::ShowRecordBuffer() {
    if (!FDataSource || FIsReadOnly || FEditRow < 0) return;
    for (int c = 0; c < FColumns->Count(); ++c) {
        const String field = FColumns->GetColumn(c)->DataField();
        if (const String* typed = Trim(field).empty() ? nullptr : FDataSource->TypedValue(field))
            ShowTypedValue(field, *typed);
    }
}

String TGridState::CheckInvariants(const IFileDataSetPtr* Engine) const {
    const int rows = GetRowCount();
    auto isDataCell = [&](const TGridCell* Cell) {
        return Cell && !Cell->IsTitleCell() && Cell->Parent() == this &&
               FColumns->GetCell(Cell->Col(), Cell->Row()) == Cell;
    };
    // Rule 1: one number per row, consecutive over the numbered rows.
    int previous = -1, previousRow = -1;
    for (int r = 0; r < rows; ++r) {
        const TGridCell* first = FColumns->GetCell(0, r);
        for (int c = 1; c < FColumns->Count(); ++c)
            if (const TGridCell* cell = FColumns->GetCell(c, r);
                cell &&
                (cell->RecordNo != first->RecordNo || cell->FilteredRecordNo != first->FilteredRecordNo))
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
    if (TGridCell* cell = FEditor->Cell(); cell && !isDataCell(cell))
        return "rule 2: the editor is lent to a cell not on the page";
    if (FCurrentCell && !isDataCell(FCurrentCell) &&
        !(FCurrentCell->IsTitleCell() && FCurrentCell->Parent() == this))
        return "the current cell is not a cell of the grid";
    if (FIsReadOnly && FEditRow != -1) return "rule 4: a read-only grid has edit row " + IntToStr(FEditRow);
    if (!Engine || !(Engine->Active() == true)) return String();

    // With the engine: rules 4 and 5, rule 2's text and rule 6. (Which values each record holds
    // is for the model test to say: other programs change them before this program takes it in.)
    const TEngineState state = StateOf(*Engine);
    if (IsEditing(state) && FEditRow >= 0) {
        if (FCurrentCell && FCurrentCell->Row() != FEditRow)
            return "rule 4: the current cell is on row " + IntToStr(FCurrentCell->Row()) +
                   ", the edit row is " + IntToStr(FEditRow);
        if (const TGridCell* cell = FEditor->Cell();
            cell && FEditor->IsShownIn(cell) && cell->Row() != FEditRow)
            return "rule 4: the editor is on row " + IntToStr(cell->Row()) + ", the edit row is " +
                   IntToStr(FEditRow);
    }
    if (!FIsReadOnly)
        for (int c = 0; c < FColumns->Count(); ++c)
            for (int r = 0; r < rows; ++r)
                if (const TGridCell* cell = FColumns->GetCell(c, r); cell && cell->IsModify) {
                    if (!IsEditing(state))
                        return "rule 5: a cell of row " + IntToStr(r) +
                               " is marked while no record is edited";
                    if (r != FEditRow)
                        return "rule 5: a cell of row " + IntToStr(r) + " is marked, the edit row is " +
                               IntToStr(FEditRow);
                }
    if (const TGridCell* cell = FEditor->Cell();
        cell && FEditor->IsShownIn(cell) && !cell->IsModify && FEditor->TextFor(cell) != cell->CellText())
        return "rule 2: the editor shows \"" + FEditor->TextFor(cell) + "\" for a cell that shows \"" +
               cell->CellText() + "\"";
    if (!IsBrowsing(state)) return String();
    const int64_t recNo = Engine->RecNo().AsInteger();
    if (isDataCell(FCurrentCell) && FPlan.RelocateCol < 0 && !FFollowsOtherGrid &&
        FCurrentCell->ShownRecordNo() != recNo)
        return "rule 6: the current row " + IntToStr(FCurrentCell->Row()) + " shows record " +
               IntToStr(FCurrentCell->ShownRecordNo()) + ", the cursor is on record " + IntToStr(recNo);
    return String();
}

void TGridState::AssertInvariants() const {
#ifdef ZARN_CHECK_INVARIANTS
    const String broken = CheckInvariants();
    if (broken.empty()) return;
    std::fprintf(stderr, "grid %s: %s\n", Name().c_str(), broken.c_str());
    std::abort();
#endif
}

TGridEvent::TGridEvent(TGridState* Grid) : FGrid(Grid), FExceptions(std::uncaught_exceptions()) {
    ++FGrid->FEventDepth;
}

TGridEvent::~TGridEvent() {
    // A handler that ends in an exception stopped where it stood: the rules are checked after
    // the next event that ends normally.
    if (--FGrid->FEventDepth == 0 && std::uncaught_exceptions() == FExceptions) FGrid->AssertInvariants();
}
