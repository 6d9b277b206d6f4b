// The grid on the form: it links its page and editing state (its bases) to the data source and
// hands the cells' input to its input controller.
#include "ZarnGrid.h"

#include "EngineState.h"
#include "TypInfo.h"
#include "ZarnDataBinding.h"
#include "ZarnDataSet.h"
#include "ZarnGridInput.h"

#include <QObject>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

// =============================================================================================
// TZarnFileDBGrid

TZarnFileDBGrid::TZarnFileDBGrid(TComponent* AOwner) : TGridPage(AOwner) {
    SetTabStop(false);
    SetColor(clSilver);
    SetBounds(Left(), Top(), 460, 310);
    FLink = this;
    FInput = std::make_unique<TGridInput>(this);
    FCellShared.Clicked = MethodOf<&TGridInput::Click>(FInput.get());
    FCellShared.Activated = MethodOf<&TGridInput::Activate>(FInput.get());
    FCellShared.KeyWentDown = MethodOf<&TGridInput::KeyDown>(FInput.get());
    FCellShared.KeyPressed = MethodOf<&TGridInput::KeyPress>(FInput.get());
    FCellShared.PickListChanged = MethodOf<&TGridInput::PickListChange>(FInput.get());
    FRecordBar->OnChange = MethodOf<&TZarnFileDBGrid::RecordBarChange>(this);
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
            for (int c = 0; c < FColumns->Count(); ++c)
                FColumns->GetColumn(c)->RemoveLastDataCell();
            while (FColumns->Count() > 0)
                FColumns->Delete(0);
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
    for (int i = 0; i < root->Count(); ++i)
        root->Items(i)->OnClick = MethodOf<&TZarnFileDBGrid::PopUpMenuItemClick>(this);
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

// ---------------------------------------------------------------------------------------------
// Editing state steps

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
    case TEngineState::InActive:
        EndRecordEdit();
        break;
    case TEngineState::Insert:
    case TEngineState::Cancel:
        break;
    }
}

void TZarnFileDBGrid::DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) {
    if (Change == TDataChange::WhileEditing)
        FollowViewWhileEditing(Engine);
    else
        RefreshPage(Engine);
}

void TZarnFileDBGrid::ShowTyped(const String& Field, const String& Value) {
    const TGridEvent event(this);
    ShowTypedValue(Field, Value);
}

void TZarnFileDBGrid::FlushTyping() {
    // Text typed into the open editor and not yet confirmed with Enter is the record's too.
    if (!FIsReadOnly && FEditRow >= 0) FlushEditor();
}

void TZarnFileDBGrid::AnchorTopAtFirstRow() {
    const TGridEvent event(this);
    // Under a filter the rows carry their numbers within the filtered view: the top is kept in
    // those, or the next refresh would move the page under a current cell that stays on its row.
    if (TGridCell* cell = FColumns->GetCell(0, 0)) KeepTopAt(cell->ShownRecordNo());
}

void TZarnFileDBGrid::FollowCell(int Col, int Row) {
    const TGridEvent event(this);
    FEditor->Hide();
    // While a record is edited the current cell stays on its row (the column follows): a click
    // there then leaves neither the record nor what was typed into it without the save question.
    if (FEditRow >= 0 && !FIsReadOnly && RecordBeingEdited()) {
        if (TGridCell* cell = FColumns->GetCell(Col, FEditRow)) MoveCurrentCell(cell);
        return;
    }
    const int r = FCurrentCell ? FCurrentCell->Row() : 0;
    if (r < 1 || r > PageRows - 2) {
        // The current cell is on an edge row: the other grid's move re-pages this one.
        ForgetTop();
        MarkEdgeStep(r == 0 ? TPageStart::EdgeStepUp : TPageStart::EdgeStepDown);
    }
    MoveCurrentCell(FColumns->GetCell(Col, Row));
    FFollowsOtherGrid = true;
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
        .Property("RecordFocusColor", &TZarnFileDBGrid::RecordFocusColor,
                  &TZarnFileDBGrid::SetRecordFocusColor)
        .Property("KeyFieldColor", &TZarnFileDBGrid::KeyFieldColor, &TZarnFileDBGrid::SetKeyFieldColor)
        .Property("PopUpMenu", &TZarnFileDBGrid::PopUpMenu, &TZarnFileDBGrid::SetPopUpMenu)
        .Property("OnGridPopUpMenuClick", &TZarnFileDBGrid::OnGridPopUpMenuClick);
} // namespace
