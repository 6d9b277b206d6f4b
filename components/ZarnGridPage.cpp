// The grid's page: which records its rows show, and where the next page starts.
//
// Where the next page starts (the page plan, TPagePlan), and the steps that set it:
//
//   plan            set by                                        the next refresh
//   --------------  --------------------------------------------  -------------------------------
//   Unplaced        a new grid                                    ends the page at the cursor
//   KeepTop(n)      every refresh (the top it placed); a click    starts at record n
//                   or key anchoring the page at its first row
//   EndAtCursor     a view change; a navigator move that leaves   ends the page at the cursor
//                   the page (First, Last, Post; Next on the
//                   bottom row, Prior on the top row); an insert
//   StartAtCursor   a navigator move inside a page never placed   starts at the cursor; the plan
//                                                                 goes back to Unplaced
//   EdgeStepUp      Up on the top row; another grid's move        starts at the cursor
//                   while the current cell is on the top row
//   EdgeStepDown    Down on the bottom row; likewise, on the      ends the page at the cursor
//                   bottom row
//   FollowCursor    a jump (the scroll bar, Page Up/Down, a key   keeps the top while the page
//                   looked up), in every grid on the source       shows the cursor's record;
//                                                                 else puts it on the current
//                                                                 cell's row
//
// Every placement is then held inside the view: a page never runs past the last record. After
// the fill the plan keeps the top that was placed (KeepTop), except after StartAtCursor.
// Alongside, a relocation (a navigator move, a view change while browsing, the end of an
// insert) moves the current cell to the cursor's row once that row is on the page; an edge step
// drops it; a jump keeps the current cell's column. A view change also marks a page being edited
// to be numbered again.

#include "ZarnGridPage.h"
#include "EngineState.h"
#include "ZarnDataSet.h"

#include <algorithm>
#include <optional>
#include <vector>

// ---------------------------------------------------------------------------------------------
// The plan's steps

void TGridPage::StepPastEdge(bool PastTop) {
    MarkEdgeStep(PastTop ? TPageStart::EdgeStepUp : TPageStart::EdgeStepDown);
}

void TGridPage::MarkEdgeStep(TPageStart Edge) {
    FPlan.Start = Edge;
    FPlan.RelocateCol = -1;
}

void TGridPage::ForgetTop() {
    switch (FPlan.Start) {
    case TPageStart::Unplaced:
    case TPageStart::KeepTop:
    case TPageStart::StartAtCursor:
    case TPageStart::FollowCursor:
        FPlan.Start = TPageStart::EndAtCursor;
        break;
    case TPageStart::EndAtCursor:
    case TPageStart::EdgeStepUp:
    case TPageStart::EdgeStepDown:
        break;
    }
}

void TGridPage::MarkJump() {
    // The top the rows show now: kept, or read from the first row of a page placed otherwise.
    int top = FPlan.TopRecNo();
    if (top < 1)
        if (const TGridCell* first = FColumns->GetCell(0, 0)) top = first->ShownRecordNo();
    const int row = FCurrentCell && !FCurrentCell->IsTitleCell() ? FCurrentCell->Row() : 0;
    FPlan.Start = TPageStart::FollowCursor;
    FPlan.Top = top;
    FPlan.Row = row;
    FPlan.RelocateCol = FCurrentCell ? FCurrentCell->Col() : 0;
}

void TGridPage::KeepTopAt(int RecNo) {
    if (RecNo < 1) return ForgetTop();
    FPlan.Start = TPageStart::KeepTop;
    FPlan.Top = RecNo;
}

void TGridPage::MarkNavigatorMove(bool ResetTop) {
    FPlan.RelocateCol = 0;
    switch (FPlan.Start) {
    // The move answers where the page goes: an edge step asked for before it is void.
    case TPageStart::EdgeStepUp:
    case TPageStart::EdgeStepDown:
        FPlan.Start = TPageStart::EndAtCursor;
        break;
    // A jump that did not move (the cursor stood where asked): the page it kept stays.
    case TPageStart::FollowCursor:
        FPlan.Start = FPlan.Top >= 1 ? TPageStart::KeepTop : TPageStart::EndAtCursor;
        break;
    case TPageStart::Unplaced:
        FPlan.Start = TPageStart::StartAtCursor;
        break;
    case TPageStart::KeepTop:
    case TPageStart::EndAtCursor:
    case TPageStart::StartAtCursor:
        break;
    }
    if (ResetTop && FDataSource) {
        TZarnFileDataSet* ds = FDataSource->DataSet();
        if (ds && StateOf(ds->FEngine) != TEngineState::Edit) FPlan.Start = TPageStart::EndAtCursor;
    }
}

// ---------------------------------------------------------------------------------------------
// The page refresh

// The page is filled with the moves that raise no callback (GotoRecord, StepNext, StepPrior):
// this runs inside the engine's data-change callback.
void TGridPage::FillRowsFromCursor(const IFileDataSetPtr& Engine, int FirstRow) {
    const int rows = GetRowCount();
    if (FirstRow >= rows) return;
    // Asked once per fill, and the record number once per row: the moves used here change
    // neither the filter nor, within a row, the record.
    const bool filtered = !(Engine.Filtered() == false);
    for (int r = FirstRow; r < rows; ++r) {
        const int recNo = static_cast<int>(Engine.RecNo().AsInteger());
        for (int c = 0; c < FColumns->Count(); ++c) {
            TColumnItem* column = FColumns->GetColumn(c);
            TGridCell* cell = column->GetDataCell(r);
            if (!cell) continue;
            const String name = Trim(column->DataField());
            cell->RecordNo = filtered ? -1 : recNo;
            cell->FilteredRecordNo = filtered ? recNo : -1;
            if (!name.empty()) cell->SetCellText(Engine.GetFieldValue(name).AsString());
        }
        Engine.StepNext();
    }
}

void TGridPage::RefreshPage(const IFileDataSetPtr& Engine) {
    const TGridEvent event(this);
    FPlan.ViewChanged = false;
    // The state is asked once: nothing the refresh does changes it.
    const TEngineState state = StateOf(Engine);
    if (state != TEngineState::Insert) FEditor->Hide();
    if (FColumns->Count() == 0) return;
    // A read-only grid keeps its page while a record is inserted.
    if (FIsReadOnly && state == TEngineState::Insert) return;
    if (!(Engine.Active() == true)) {
        SetRowCount(0);
        ShowPlace(0, 0);
        // The next table opened may have other fields.
        FFieldSizes.clear();
        return;
    }
    // Browsing, no cell is being typed into: a mark left over would reach another record.
    if (state == TEngineState::Browse) ForgetMarks();
    const int64_t saved = Engine.RecNo().AsInteger();

    const int64_t count = Engine.RecordCount().AsInteger();
    ShowPlace(saved, count);
    if (count < PageRows && state == TEngineState::Insert) {
        // The insert row and one row per record: other programs' changes taken in while the record
        // is inserted change the count, and a page longer than the view would show its last record
        // twice. Only bottom rows come and go; the insert row keeps what was typed into it.
        while (GetRowCount() < count + 1)
            AppendRow();
        while (GetRowCount() > count + 1)
            RemoveLastRow();
    } else if (count == 0) {
        if (state == TEngineState::Browse) SetRowCount(0);
    } else if (count >= PageRows) {
        SetRowCount(PageRows);
        // The new record's first cell takes the editor, unless it holds it already.
        if (state == TEngineState::Insert)
            if (TGridCell* first = FColumns->GetCell(0, 0); first && !FEditor->IsShownIn(first))
                first->ActivateCell(false);
    } else if (state == TEngineState::Browse && GetRowCount() != count) {
        // The current cell's row is about to go: it moves to the top row first.
        if (FCurrentCell && FCurrentCell->Row() >= count) MoveCurrentCell(FColumns->GetCell(0, 0));
        SetRowCount(static_cast<int>(count));
    }

    // Where the page starts (see the plan's table at the top of this file).
    const int rows = GetRowCount();
    int64_t start = 0;
    switch (FPlan.Start) {
    case TPageStart::KeepTop:
        Engine.GotoRecord(FPlan.Top);
        start = FPlan.Top;
        break;
    case TPageStart::StartAtCursor:
    case TPageStart::EdgeStepUp:
        start = Engine.RecNo().AsInteger();
        break;
    case TPageStart::FollowCursor:
        if (FPlan.Top >= 1 && saved >= FPlan.Top && saved < FPlan.Top + rows)
            start = FPlan.Top;
        else
            start = std::max<int64_t>(1, saved - std::clamp(FPlan.Row, 0, std::max(0, rows - 1)));
        Engine.GotoRecord(static_cast<int>(start));
        break;
    case TPageStart::Unplaced:
    case TPageStart::EndAtCursor:
    case TPageStart::EdgeStepDown:
        for (int i = 0; i < rows - 1; ++i)
            Engine.StepPrior();
        start = Engine.RecNo().AsInteger();
        break;
    }

    const bool inserting = state == TEngineState::Insert;
    // A page never runs past the last record (a top kept from a larger view, a step past the top
    // near the end, a page started at the cursor): it would repeat the last record on its bottom
    // rows.
    const int64_t fill = rows - (inserting ? 1 : 0);
    if (count > 0 && fill > 0 && start > count - fill + 1) {
        start = std::max<int64_t>(1, count - fill + 1);
        Engine.GotoRecord(static_cast<int>(start));
    }
    if (FPlan.Start == TPageStart::StartAtCursor || start < 1) {
        FPlan.Start = TPageStart::Unplaced;
    } else {
        FPlan.Start = TPageStart::KeepTop;
        FPlan.Top = static_cast<int>(start);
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
    if (FPlan.RelocateCol >= 0 && w >= 0) {
        TGridCell* cell = FColumns->GetCell(FPlan.RelocateCol, w);
        MoveCurrentCell(cell ? cell : FColumns->GetCell(0, w));
        // Keys held by another cell of the grid (one whose editor was hidden) go on to the row
        // the grid highlights.
        TWinControl* active = TopLevel()->ActiveControl();
        if (FCurrentCell && active && active->Focused() && ContainsControl(active) &&
            !FCurrentCell->ContainsControl(active) && FCurrentCell->CanFocus())
            FCurrentCell->SetFocus();
        FPlan.RelocateCol = -1;
    }
    // The cell that takes the typing (or else the current record's row) is seen whole, however
    // small the grid.
    if (TGridCell* typing = FEditor->Cell(); typing && FEditor->IsShownIn(typing))
        ScrollInView(typing);
    else if (FCurrentCell && !FCurrentCell->IsTitleCell())
        ScrollInView(FCurrentCell);
}
// The view changed while a record is edited: the rows would otherwise keep numbers of the old
// view, and a cell would then move the cursor to, or store into, another record than it shows.
// The page is filled again with consecutive records of the new view, the edited record kept on
// its row when the view leaves room for that; otherwise the edit row (its typed text and marks,
// the current cell and the editor) moves to the row that now shows the record. A record that left
// the view (another program deleted it, a filter leaves it out) is shown on no row: what was typed
// into its cells stays in the record buffer, for its post.
void TGridPage::FollowViewWhileEditing(const IFileDataSetPtr& Engine) {
    const TGridEvent event(this);
    if (!FPlan.ViewChanged || FColumns->Count() == 0) return;
    FPlan.ViewChanged = false;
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
    ShowPlace(recNo, count);
    // The cursor stays on the edited record while the view holds it; the key cells of the edit
    // row, while they show the stored key, tell whether it does. A grid that shows no key asks
    // the row's other cells not typed into: a record that differs there is either another one
    // or was changed elsewhere, and its post would be refused either way.
    // Whether the row's cells of one kind (key or not) that were not typed into agree with the
    // cursor's record; nothing when the row has none of that kind.
    // A cell is judged by what it showed when the editing began (the record as stored), for it
    // may show typing since: its own (a key cell typed into) or a bound control's on the same
    // field, which the record's stored values take only at the post.
    auto agree = [&](bool Keys) -> std::optional<bool> {
        std::optional<bool> all;
        for (int c = 0; c < static_cast<int>(kept.size()); ++c) {
            const String name = Trim(FColumns->GetColumn(c)->DataField());
            if (name.empty() || (Engine.IsKeyField(name) == true) != Keys) continue;
            if (kept[c].Modified && !Keys) continue;
            const bool known = c < static_cast<int>(FEditRowShown.size());
            if (kept[c].Modified && !known) continue;
            const String& shown = known ? FEditRowShown[c] : kept[c].Text;
            if (Engine.GetFieldValue(name).AsString() != shown) return false;
            all = true;
        }
        return all;
    };
    bool stillShown = count > 0;
    if (stillShown && !kept.empty()) {
        const std::optional<bool> keys = agree(true);
        stillShown = keys ? *keys : agree(false).value_or(true);
    }
    // The typing of a record no longer shown stays in the record buffer for its post.
    if (!stillShown) kept.clear();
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
    // What the other controls typed into the record shows on its row too.
    ShowRecordBuffer();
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

void TGridPage::PrepareForMove(TNavMove Move) {
    const TGridEvent event(this);
    switch (Move) {
    case TNavMove::First:
    case TNavMove::Last:
    case TNavMove::Post:
        MarkNavigatorMove(true);
        break;
    case TNavMove::Next:
        MarkNavigatorMove(!FCurrentCell || FCurrentCell->Row() == PageRows - 1);
        break;
    case TNavMove::Prior:
        MarkNavigatorMove(!FCurrentCell || FCurrentCell->Row() == 0);
        break;
    case TNavMove::Jump:
        MarkJump();
        break;
    }
}

void TGridPage::ResetTop() {
    const TGridEvent event(this);
    ForgetTop();
    FPlan.ViewChanged = true;
    // Browsing, the page ends at the current record and the highlighted row follows it: a key
    // typed there goes to the cursor's record, which is the one highlighted.
    TZarnFileDataSet* ds = FDataSource ? FDataSource->DataSet() : nullptr;
    if (!ds || !ds->Active() || !FCurrentCell || FCurrentCell->IsTitleCell()) return;
    const IFileDataSetPtr& engine = ds->FEngine;
    if (!IsBrowsing(StateOf(engine)) || engine.IsEmpty() == true) return;
    FPlan.Start = TPageStart::EndAtCursor;
    FPlan.RelocateCol = FCurrentCell->Col();
}
