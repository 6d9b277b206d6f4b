#include "ZarnGrid.h"

#include "ZarnDataBinding.h"
#include "ZarnDataSet.h"

#include <typeinfo>

// ---------------------------------------------------------------------------------------------
// TGridCell

TGridCell::TGridCell(TComponent* AOwner, TColumnItem* Column, int Row)
    : TCustomControl(AOwner), FColumn(Column), FRow(Row) {}

void TGridCell::SetCellText(const String& Value) {
    if (FCellText == Value) return;
    FCellText = Value;
    Invalidate();
}

void TGridCell::Paint() {
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(TRect{0, 0, Width(), Height()});
    canvas->TextOut(2, 2, FCellText);
}

// ---------------------------------------------------------------------------------------------
// TColumnItem, TGridColumns

TColumnItem::TColumnItem(TCollection* Collection) : TCollectionItem(Collection) {}

TColumnItem::~TColumnItem() {
    while (!FDataCells.empty()) RemoveLastDataCell();
}

TZarnFileDBGrid* TColumnItem::Grid() const {
    auto* columns = dynamic_cast<TGridColumns*>(Collection());
    return columns ? columns->FGrid : nullptr;
}

TGridCell* TColumnItem::GetDataCell(int Row) const {
    if (Row < 0 || Row >= DataCellCount()) return nullptr;
    return FDataCells[static_cast<size_t>(Row)];
}

void TColumnItem::AddDataCell() {
    auto* cell = new TGridCell(nullptr, this, DataCellCount());
    if (TZarnFileDBGrid* grid = Grid()) cell->SetParent(grid);
    FDataCells.push_back(cell);
}

void TColumnItem::RemoveLastDataCell() {
    if (FDataCells.empty()) return;
    TGridCell* cell = FDataCells.back();
    FDataCells.pop_back();
    // The current cell never refers to a removed cell.
    if (TZarnFileDBGrid* grid = Grid(); grid && grid->FCurrentCell == cell) grid->FCurrentCell = nullptr;
    delete cell;
}

TGridColumns::TGridColumns(TZarnFileDBGrid* Grid) : TOwnedCollection(Grid, ItemClassOf<TColumnItem>()), FGrid(Grid) {}

// ---------------------------------------------------------------------------------------------
// TZarnFileDBGrid

TZarnFileDBGrid::TZarnFileDBGrid(TComponent* AOwner) : TScrollingWinControl(AOwner) {
    FColumns = new TGridColumns(this);
}

TZarnFileDBGrid::~TZarnFileDBGrid() {
    FCurrentCell = nullptr;
    delete FColumns;
}

int TZarnFileDBGrid::GetRowCount() const {
    return FColumns->Count() == 0 ? 0 : FColumns->Items(0)->DataCellCount();
}

void TZarnFileDBGrid::AppendRow() {
    for (int c = 0; c < FColumns->Count(); ++c) FColumns->Items(c)->AddDataCell();
}

void TZarnFileDBGrid::RemoveLastRow() {
    for (int c = 0; c < FColumns->Count(); ++c) FColumns->Items(c)->RemoveLastDataCell();
}

void TZarnFileDBGrid::MarkNavigatorMove(bool ResetTop) {
    FRelocateCurrentCell = true;
    FEdgeStepPending = false;
    if (ResetTop && FDataSource && FDataSource->DataSet() && !(FDataSource->DataSet()->FEngine.State() == "Edit"))
        FTopRecNo = -1;
}

void PrepareGridsForPost(TZarnFileDataSource* DataSource) {
    if (!DataSource) return;
    TStringList* controls = DataSource->FLinkedControls;
    for (int i = 0; i < controls->Count(); ++i) {
        TObject* obj = controls->Objects(i);
        if (obj && typeid(*obj) == typeid(TZarnFileDBGrid)) static_cast<TZarnFileDBGrid*>(obj)->MarkNavigatorMove(true);
    }
}
