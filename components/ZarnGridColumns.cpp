/*
 * Builds each column's title and data cells and keeps their widths and positions in step. The
 * cells hold a pointer to the column's FLook and call back through it, upon which the column
 * refits widths and raises its own events. The title cell's width is the one the rest of the
 * geometry is derived from; FColumnWidth is only the stored wish. A cell that goes is first
 * reported through the host's CellGone, then freed or retired. Without a host, cells have no
 * parent and the calls to the grid are skipped.
 */
#include "ZarnGridColumns.h"

#include "Controls.h"

#include <QObject>

#include <algorithm>

namespace {

// The cells of a removed row leave the page at once but are freed only when the window system
// is done with the event being handled, which may be one of theirs.
class TRetiredCell : public QObject {
public:
    explicit TRetiredCell(TGridCell* Cell) : FCell(Cell) {}
    // The cell lives exactly as long as this wrapper, so the wrapper's parent or its deleteLater
    // decides when the cell is freed.
    ~TRetiredCell() override { delete FCell; }

private:
    TGridCell* FCell;
};

} // namespace

// =============================================================================================
// TColumnItem

TColumnItem::TColumnItem(TCollection* Collection) : TCollectionItem(Collection) {
    FImeName.clear();
    FColumnWidth = 64;
    FTitleColor = TColor(0x00F7D9CC);
    FLook.ColumnColor = TColor(0);
    // Bound before the first cell exists, since cells receive the address of FLook and may call
    // back as soon as they are set up.
    FLook.TextSet = MethodOf<&TColumnItem::CellTextSet>(this);
    FLook.FontSet = MethodOf<&TColumnItem::CellFontChanged>(this);
    FLook.ButtonPressed = MethodOf<&TColumnItem::CellButtonPressed>(this);
    FCells = new TStringList();
    FPickList = new TStringList();
    SetDisplayName(BuildDisplayName());
    FTitleCell = new TGridCell(nullptr);
    FTitleCell->SetColor(TColor(0x00F7D9CC));
    FTitleCell->SetColumn(this, &FLook);
    FTitleCell->SetCol(Index());
    FTitleCell->SetRow(0);
    FTitleCell->SetIsTitleCell(true);
    FTitleCell->SetTop(1);
    FTitleCell->SetLeft(GetColumnLeft());
    if (const TColumnsHost* host = Host()) {
        FTitleCell->SetShared(host->Cells);
        FTitleCell->SetParent(host->Parent);
    }
}

TColumnItem::~TColumnItem() {
    const TColumnsHost* host = Host();
    // Reported before the delete, while the cell is still whole, so that editors inside it and
    // pointers to it can be let go.
    if (host) host->CellGone(FTitleCell);
    delete FTitleCell;
    FTitleCell = nullptr;
    FPickList->Clear();
    delete FPickList;
    for (int i = 0; i < FCells->Count(); ++i) {
        auto* cell = static_cast<TGridCell*>(FCells->Objects(i));
        if (host) host->CellGone(cell);
        delete cell;
        FCells->PutObject(i, nullptr);
    }
    delete FCells;
    FCells = nullptr;
    // The columns to the right close the gap.
    if (host) host->Relayout(this);
}

const TColumnsHost* TColumnItem::Host() const {
    // Looked up on each call: a collection of another class, or one built without a host, gives
    // null.
    auto* columns = dynamic_cast<TGridColumns*>(Collection());
    return columns ? columns->Host() : nullptr;
}

void TColumnItem::CellTextSet(TGridCell* Cell, bool Changed) {
    CellGetValue(this, Cell);
    if (Changed && !Cell->IsTitleCell()) FitDataCell(Cell);
}

void TColumnItem::CellFontChanged(TGridCell* Cell) {
    if (Cell->IsTitleCell())
        FitTitleCell();
    else
        FitDataCell(Cell);
}

void TColumnItem::CellButtonPressed(TGridCell* Cell) {
    CellBtnPressed(this, Cell);
}

void TColumnItem::Assign(TPersistent* Source) {
    if (auto* src = dynamic_cast<TColumnItem*>(Source)) {
        FLook.Title = src->FLook.Title;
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
    if (Trim(FLook.Title).empty()) return "NewGrigColumn";
    return "[ " + FLook.Title + " ]";
}

int TColumnItem::GetColumnLeft() const {
    const TColumnsHost* host = Host();
    int left = host ? host->ColumnsLeft : 1;
    if (!Collection()) return left;
    // Sums actual title widths, not stored ones: with ColumnsLeft 1 and widths 64 and 100 to its
    // left, the third column starts at 165.
    for (int i = 0; i < Index(); ++i)
        left += static_cast<TColumnItem*>(Collection()->Items(i))->FTitleCell->Width();
    return left;
}

int TColumnItem::GetRowTop(int N) const {
    int top = FTitleCell->Top() + FTitleCell->Height();
    // N counts from 1, so N - 1 cell heights are added below the title: with the title at top 1
    // and all heights 26, row 3 starts at 27 + 52 = 79.
    for (int i = 0; i <= N - 2 && i < FCells->Count(); ++i)
        top += GetDataCell(i)->Height();
    return top;
}

void TColumnItem::AddDataCell() {
    const int k = FCells->Count();
    auto* cell = new TGridCell(nullptr);
    cell->SetColumn(this, &FLook);
    cell->SetCol(Index());
    cell->SetRow(k);
    // With k cells present, GetRowTop(k + 1) adds up all of their heights, which puts the new cell
    // right below the last one.
    cell->SetBounds(FTitleCell->Left(), GetRowTop(k + 1), FTitleCell->Width(), FTitleCell->Height());
    if (const TColumnsHost* host = Host()) {
        cell->SetShared(host->Cells);
        cell->SetParent(host->Parent);
    }
    FCells->AddObject(String(), cell);
}

void TColumnItem::RemoveLastDataCell(QObject* Batch) {
    if (FCells->Count() == 0) return;
    const int last = FCells->Count() - 1;
    auto* cell = static_cast<TGridCell*>(FCells->Objects(last));
    // One of the editors may sit in that cell: it stays with the grid.
    const TColumnsHost* host = Host();
    if (host) host->CellGone(cell);
    // Cuts the link to the column, which may be destroyed before the retired cell is; a late font
    // or text change then finds no look to call.
    cell->SetColumn(nullptr, nullptr);
    if (host) {
        cell->Hide();
        cell->SetParent(nullptr);
        // Freed with the grid at the latest, when no event loop runs.
        auto* retired = new TRetiredCell(cell);
        // In a batch the wrapper goes when the batch object does; otherwise it is scheduled on its
        // own, with RetiredCells as the owner that frees it if that never happens.
        retired->setParent(Batch ? Batch : host->RetiredCells);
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
    for (int i = 0; i < FCells->Count(); ++i)
        GetDataCell(i)->SetWidth(W);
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

void TColumnItem::FitTitleCell() {
    const int w = FTitleCell->Canvas()->TextWidth(FLook.Title);
    // A title that just fills its cell is widened as well: 64 in a cell of 64 gives 76. The data
    // cells are refitted afterwards because they follow the title's width.
    if (w >= FTitleCell->Width()) FTitleCell->SetWidth(w + 12);
    for (int i = 0; i < FCells->Count(); ++i)
        FitDataCell(GetDataCell(i));
}

void TColumnItem::FitDataCell(TGridCell* Cell) {
    const int w = Cell->Canvas()->TextWidth(Cell->CellText());
    const int t = FTitleCell->Width();
    // A text that fits resets its cell to the title's width; one wider than the title but not than
    // its own cell changes nothing.
    if (w <= t) {
        Cell->SetWidth(t);
    } else if (w > Cell->Width()) {
        // The shift is measured from the title's old width, on which the later columns' positions
        // rest: a text of 90 under a title of 64 moves them by 31 and makes the column 95 wide.
        ShiftFollowingColumns(w + 5 - t);
        FTitleCell->SetWidth(w + 5);
        SetCellsWidth(w + 5);
    }
}

void TColumnItem::GrowColumnWidth(int W) {
    // Changes the stored width only; the cells take it at the next SetColumnWidth. With 64 stored,
    // 120 gives 120, 30 leaves 64 and 9000 is cut to 6000.
    FColumnWidth = std::min(std::max(FColumnWidth, W), 6000);
}

void TColumnItem::InvalidateDataCells() {
    for (int i = 0; i < FCells->Count(); ++i)
        GetDataCell(i)->Invalidate();
}

void TColumnItem::SetColumnWidth(int Value) {
    FColumnWidth = Value;
    FTitleCell->SetWidth(Value);
    SetCellsWidth(Value);
    if (const TColumnsHost* host = Host()) host->Relayout(nullptr);
    // Fitting comes last and may exceed Value: a width of 40 under a title measuring 50 leaves the
    // title cell at 62, while ColumnWidth() still returns 40.
    FitTitleCell();
}

void TColumnItem::SetColumnAlign(TColumnAlignType Value) {
    FLook.ColumnAlign = Value;
    InvalidateDataCells();
}

void TColumnItem::SetColumnColor(TColor Value) {
    FLook.ColumnColor = Value;
    InvalidateDataCells();
}

void TColumnItem::SetUseColumnColor(bool Value) {
    FLook.UseColumnColor = Value;
    InvalidateDataCells();
}

void TColumnItem::SetTitle(const String& Value) {
    // Stored first, because both the display name and the fitting read it.
    FLook.Title = Value;
    SetDisplayName(BuildDisplayName());
    FitTitleCell();
    FTitleCell->Invalidate();
}

void TColumnItem::SetTitleAlign(TTitleAlignType Value) {
    FLook.TitleAlign = Value;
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

TGridColumns::TGridColumns(TPersistent* Owner, const TColumnsHost* Host, TCollectionItemClass ItemClass)
    : TOwnedCollection(Owner, std::move(ItemClass)), FHost(Host) {}

TGridColumns::~TGridColumns() {
    // Emptied here and not left to the base class: once this destructor has finished, the cast in
    // TColumnItem::Host fails and the columns could no longer report their cells.
    while (Count() > 0)
        Delete(Count() - 1);
}

TGridCell* TGridColumns::GetCell(int Col, int Row) const {
    if (Col < 0 || Col >= Count()) return nullptr;
    return GetColumn(Col)->GetDataCell(Row);
}
