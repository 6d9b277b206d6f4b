// The grid: a scrolling container of cell panels, one title cell and one data cell per page
// row for every column. The grid owns the columns, the three in-place editors that the cells
// share and the input controller that decides what the cells' mouse and keys mean; it keeps
// the page (which records the rows show) and the editing state. The rules that hold between
// any two events, and the steps that change the page, are written at the top of ZarnGrid.cpp.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "ZarnDataBinding.h"
#include "ZarnGridCell.h"
#include "ZarnGridColumns.h"
#include "ZarnGridEditor.h"
#include "ZarnGridPage.h"

#include <memory>

class QObject;
class TGridInput;
class TZarnFileDBGrid;

// One event the grid handles (a data-link call, an input handler): at the end of the outermost
// one, the sanitizer build checks the rules at the top of ZarnGrid.cpp.
class TGridEvent {
public:
    explicit TGridEvent(TZarnFileDBGrid* Grid);
    ~TGridEvent();
    TGridEvent(const TGridEvent&) = delete;
    TGridEvent& operator=(const TGridEvent&) = delete;

private:
    TZarnFileDBGrid* FGrid;
    int FExceptions;
};

// Sender (the menu item), MenuCaption.
using TGridPopUpMenuClickEvent = TEvent<TObject*, const String&>;

class TZarnFileDBGrid : public TScrollingWinControl, public TZarnDataLink {
public:
    // The rows of a full page.
    static constexpr int PageRows = 10;

    explicit TZarnFileDBGrid(TComponent* AOwner);
    ~TZarnFileDBGrid() override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TZarnFileDataSource* Value);
    // The data set behind the data source, or none.
    TZarnFileDataSet* DataSet() const;
    TGridColumns* Columns() const { return FColumns; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }
    TColor RecordFocusColor() const { return FCellShared.RecordFocusColor; }
    void SetRecordFocusColor(TColor Value) { FCellShared.RecordFocusColor = Value; }
    TColor KeyFieldColor() const { return FKeyFieldColor; }
    void SetKeyFieldColor(TColor Value) { FKeyFieldColor = Value; }
    TPopupMenu* PopUpMenu() const { return FPopUpMenu; }
    void SetPopUpMenu(TPopupMenu* Value);
    TGridPopUpMenuClickEvent OnGridPopUpMenuClick;
    // Unpublished hooks for the application, raised by Enter: moving on to the next row,
    // wrapping to the page top.
    void SetOnRowAdvance(const TNotifyEvent& Value) { FOnRowAdvance = Value; }
    void SetOnPageWrap(const TNotifyEvent& Value) { FOnPageWrap = Value; }
    void RowAdvanced() { FOnRowAdvance(this); }
    void PageWrapped() { FOnPageWrap(this); }

    void PopUpMenuItemClick(TObject* Sender);
    void ReleaseMenuItems(TPopupMenu* Menu);
    void BuildColumnsFromFields();
    int GetRowCount() const;
    void SetRowCount(int N);
    void AppendRow();
    void RemoveLastRow();
    void ClearFirstRow();
    void InvalidateRow(int Row);
    int FindCurrentRecordRow() const;
    bool RowDiffersFromRecord(int Row) const;
    void ScrollToFirstColumn();
    // Puts every column and its cells at their place from the title widths; Skip (a column
    // being destroyed) takes no room.
    void LayoutColumns(const TColumnItem* Skip = nullptr);
    // A cell is going away: neither the current cell nor the editor refers to it.
    void ForgetCell(const TGridCell* Cell);
    // Holds the removed cells until they are freed: they are no children of the grid's own
    // widget, so a long series of removed rows does not slow every later move and paint.
    QObject* RetiredCells() const { return FColumnsHost.RetiredCells; }
    int ColumnsLeft() const { return FColumnsHost.ColumnsLeft; }

    // --- the grid's editing state, read
    TGridCell* CurrentCell() const { return FCurrentCell; }
    int EditRow() const { return FEditRow; }
    const TPagePlan& PagePlan() const { return FPlan; }
    int TopRecNo() const { return FPlan.TopRecNo(); }
    const TGridEditor& Editor() const { return *FEditor; }
    TEdit* CellEdit() const { return FEditor->Edit(); }
    TComboBox* CellComboBox() const { return FEditor->ComboBox(); }
    TButton* CellButton() const { return FEditor->Button(); }
    // The cell that holds the in-place editor, or none.
    TGridCell* EditorCell() const { return FEditor->Cell(); }
    TGridInput& Input() const { return *FInput; }
    // The bar beside the page that shows the current record's place in the view (its position is
    // RecNo, its range 1 to RecordCount); the user moves through the view with it.
    TScrollBar* RecordBar() const { return FRecordBar; }

    // --- the grid's editing state, changed (see the rules at the top of ZarnGrid.cpp)
    // Cell (or none) becomes the current cell; the rows it leaves and enters repaint.
    void MoveCurrentCell(TGridCell* Cell);
    // Cell was made the edited one: outside an edit its row becomes the edit row.
    void NoteActivation(const TGridCell* Cell);
    // The current row left the page upwards (PastTop) or downwards: the next refresh puts the
    // current record on the top or the bottom row.
    void StepPastEdge(bool PastTop);
    // A navigator move follows: the current cell goes to the current record's row after the next
    // refresh, and with ResetTop (outside an edit) the page top is worked out again.
    void MarkNavigatorMove(bool ResetTop);
    // The page starts at record RecNo at every refresh until the top is worked out again.
    void KeepTopAt(int RecNo);

    // Checks the rules at the top of ZarnGrid.cpp that the grid can see without asking the
    // engine; with an engine, also those that need it (which record each row shows, the current
    // row while browsing). Returns the first rule broken, in words, or an empty string.
    String CheckInvariants(const IFileDataSetPtr* Engine = nullptr) const;

    // --- the data source's events: what each means for the grid
    const std::type_info& LinkClass() const override { return typeid(TZarnFileDBGrid); }
    void DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) override;
    void StateChanged(const IFileDataSetPtr& Engine) override { FollowState(Engine); }
    void ViewReset() override { ResetTop(); }
    void WriteToRecord(const IFileDataSetPtr& Engine, bool Inserting) override;
    void MoveAboutToHappen(TNavMove Move) override { PrepareForMove(Move); }
    void AnchorTopAtFirstRow() override;
    void FollowCell(int Col, int Row) override;

    // Rebuilds the page around the engine's current record.
    void RefreshPage(const IFileDataSetPtr& Engine);
    // A record is being edited; when the view changed since the last refresh, the page is
    // numbered again from it.
    void FollowViewWhileEditing(const IFileDataSetPtr& Engine);
    // Adapts to the engine's new state.
    void FollowState(const IFileDataSetPtr& Engine);
    // A navigator move (or a post) follows: where the next page goes.
    void PrepareForMove(TNavMove Move);
    // The view changed (other programs' changes, a filter, a delete): the page is worked out
    // again, ending at the current record, which the current cell follows.
    void ResetTop();

    // The record bar shows record RecNo of Count (none for an inactive or empty view); with
    // Count < 0 the count it shows stays.
    void ShowPlace(int64_t RecNo, int64_t Count = -1);

protected:
    // A right click on the grid's bare surface opens PopUpMenu.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    // The wheel over the grid moves one record per notch.
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;

private:
    friend class TGridInput; // places and hides the editor as the user's input asks
    friend class TGridEvent;

    // The engine entered "Edit": the edit row and the current cell go to the edited record's row.
    void BeginRecordEdit();
    // The record was stored or dropped: no cell stays modified and no row is edited.
    void EndRecordEdit();
    void ForgetMarks();
    // Rows FirstRow.. show the records from the engine's cursor on, each cell carrying its number.
    void FillRowsFromCursor(const IFileDataSetPtr& Engine, int FirstRow);
    // The page top is to be worked out at the next refresh (an edge step pending stays).
    void ForgetTop();
    // The next refresh places the page by an edge step; no relocation follows it.
    void MarkEdgeStep(TPageStart Edge);
    // A jump follows: the next refresh keeps the page while it shows the cursor's record, and
    // otherwise moves it under the current cell, which keeps its row and column.
    void MarkJump();
    // A record is being edited or inserted (the engine is asked).
    bool RecordBeingEdited() const;
    // In the sanitizer build, a broken rule stops the program with its name.
    void AssertInvariants() const;
    void RecordBarChange(TObject* Sender);

    TZarnFileDataSource* FDataSource = nullptr;
    TPopupMenu* FPopUpMenu = nullptr;
    TGridColumns* FColumns = nullptr;
    bool FIsReadOnly = false;
    TColor FKeyFieldColor = TColor(0x0078E7D9);
    // What the cells share (the highlighted row, where their input goes) and what the columns
    // need of the grid.
    TCellShared FCellShared;
    TColumnsHost FColumnsHost;
    TNotifyEvent FOnPageWrap;
    TNotifyEvent FOnRowAdvance;

    // Editing state: see the rules at the top of ZarnGrid.cpp.
    TGridCell* FCurrentCell = nullptr;
    int FEditRow = -1;
    // Row 0 is the insert row of a record being inserted.
    bool FInsertRowShown = false;
    // Whether showing it added a row: a full page keeps its rows, the bottom one giving way.
    bool FInsertRowAdded = false;
    // The current cell was put where another grid's current cell is, not by this grid's page.
    bool FFollowsOtherGrid = false;
    TGridEditor* FEditor = nullptr;
    std::unique_ptr<TGridInput> FInput;
    TPagePlan FPlan;
    TScrollBar* FRecordBar = nullptr;
    // What the wheel turned short of a notch (a touchpad's small steps add up).
    int FWheelRest = 0;
    // Events being handled, nested.
    int FEventDepth = 0;
};
