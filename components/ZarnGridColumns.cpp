#include "ZarnGridColumns.h"

#include "ZarnGrid.h"

#include <QObject>

#include <algorithm>

namespace {

// The cells of a removed row leave the page at once but are freed only when the window system
// is done with the event being handled, which may be one of theirs.
class TRetiredCell : public QObject {
public:
    explicit TRetiredCell(TGridCell* Cell) : FCell(Cell) {}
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
    return columns ? columns->Grid() : nullptr;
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

void TColumnItem::FitTitleCell() {
    const int w = FTitleCell->Canvas()->TextWidth(FTitle);
    if (w >= FTitleCell->Width()) FTitleCell->SetWidth(w + 12);
    for (int i = 0; i < FCells->Count(); ++i) FitDataCell(GetDataCell(i));
}

void TColumnItem::FitDataCell(TGridCell* Cell) {
    const int w = Cell->Canvas()->TextWidth(Cell->CellText());
    const int t = FTitleCell->Width();
    if (w <= t) {
        Cell->SetWidth(t);
    } else if (w > Cell->Width()) {
        ShiftFollowingColumns(w + 5 - t);
        FTitleCell->SetWidth(w + 5);
        SetCellsWidth(w + 5);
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
    FitTitleCell();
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
    FitTitleCell();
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
    : TOwnedCollection(Grid, std::move(ItemClass)), FGrid(Grid) {}

TGridColumns::~TGridColumns() {
    while (Count() > 0) Delete(Count() - 1);
}

TGridCell* TGridColumns::GetCell(int Col, int Row) const {
    if (Col < 0 || Col >= Count()) return nullptr;
    return GetColumn(Col)->GetDataCell(Row);
}

