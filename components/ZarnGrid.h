// The grid: a scrolling container of cell panels, one title cell and one data cell per page
// row for every column. Its editing state and page are its bases (ZarnGridState, ZarnGridPage);
// it links them to the data source, whose events it turns into the page's steps, and owns the
// input controller that decides what the cells' mouse and keys mean.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "ZarnDataBinding.h"
#include "ZarnGridPage.h"

#include <memory>

class TGridInput;

// Sender (the menu item), MenuCaption.
using TGridPopUpMenuClickEvent = TEvent<TObject*, const String&>;

class TZarnFileDBGrid : public TGridPage, public TZarnDataLink {
public:
    explicit TZarnFileDBGrid(TComponent* AOwner);
    ~TZarnFileDBGrid() override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    void SetDataSource(TZarnFileDataSource* Value);
    TPopupMenu* PopUpMenu() const { return FPopUpMenu; }
    void SetPopUpMenu(TPopupMenu* Value);
    TGridPopUpMenuClickEvent OnGridPopUpMenuClick;

    void PopUpMenuItemClick(TObject* Sender);
    void ReleaseMenuItems(TPopupMenu* Menu);
    void BuildColumnsFromFields();
    TGridInput& Input() const { return *FInput; }

    // --- the data source's events: what each means for the grid
    const std::type_info& LinkClass() const override { return typeid(TZarnFileDBGrid); }
    void DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) override;
    void StateChanged(const IFileDataSetPtr& Engine) override { FollowState(Engine); }
    void ViewReset() override { ResetTop(); }
    void ShowTyped(const String& Field, const String& Value) override;
    void FlushTyping() override;
    void MoveAboutToHappen(TNavMove Move) override { PrepareForMove(Move); }
    void AnchorTopAtFirstRow() override;
    void FollowCell(int Col, int Row) override;

    // Adapts to the engine's new state.
    void FollowState(const IFileDataSetPtr& Engine);

protected:
    // A right click on the grid's bare surface opens PopUpMenu.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    // The wheel over the grid moves one record per notch.
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;

private:
    void RecordBarChange(TObject* Sender);

    TPopupMenu* FPopUpMenu = nullptr;
    std::unique_ptr<TGridInput> FInput;
    // What the wheel turned short of a notch (a touchpad's small steps add up).
    int FWheelRest = 0;
};
