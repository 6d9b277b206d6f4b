// The grid's editing state: the columns and their cells, which rows there are, the current
// cell, the edit row, the in-place editor, the page plan and the record bar, with the steps that
// change them and the rules that hold between any two events (written at the top of
// ZarnGridState.cpp). The page refresh builds on it (ZarnGridPage), the input controller drives
// it (ZarnGridInput), and the grid on the form (ZarnGrid) links it to its data source.
#pragma once

#include "Forms.h"
#include "StdCtrls.h"
#include "ZarnDataBinding.h"
#include "ZarnGridCell.h"
#include "ZarnGridColumns.h"
#include "ZarnGridEditor.h"
#include "ZarnGridPlan.h"

#include <map>
#include <vector>

class QObject;
class TGridState;

// One event the grid handles (a data-link call, an input handler): at the end of the outermost
// one, the sanitizer build checks the rules at the top of ZarnGridState.cpp.
class TGridEvent {
public:
    explicit TGridEvent(TGridState* Grid);
    ~TGridEvent();
    TGridEvent(const TGridEvent&) = delete;
    TGridEvent& operator=(const TGridEvent&) = delete;

private:
    TGridState* FGrid;
    int FExceptions;
};

class TGridState : public TScrollingWinControl {
public:
    // The rows of a full page.
    static constexpr int PageRows = 10;

    explicit TGridState(TComponent* AOwner);
    ~TGridState() override;

    TZarnFileDataSource* DataSource() const { return FDataSource; }
    // The data set behind the data source, or none.
    TZarnFileDataSet* DataSet() const;
    // What the grid is to its data source: the other grids are told apart from it by this.
    const TZarnDataLink* Link() const { return FLink; }
    TGridColumns* Columns() const { return FColumns; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }
    TColor RecordFocusColor() const { return FCellShared.RecordFocusColor; }
    void SetRecordFocusColor(TColor Value) { FCellShared.RecordFocusColor = Value; }
    TColor KeyFieldColor() const { return FKeyFieldColor; }
    void SetKeyFieldColor(TColor Value) { FKeyFieldColor = Value; }
    // Unpublished hooks for the application, raised by Enter: moving on to the next row,
    // wrapping to the page top.
    void SetOnRowAdvance(const TNotifyEvent& Value) { FOnRowAdvance = Value; }
    void SetOnPageWrap(const TNotifyEvent& Value) { FOnPageWrap = Value; }
    void RowAdvanced() { FOnRowAdvance(this); }
    void PageWrapped() { FOnPageWrap(this); }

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
    // The bar beside the page that shows the current record's place in the view (its position is
    // RecNo, its range 1 to RecordCount); the user moves through the view with it.
    TScrollBar* RecordBar() const { return FRecordBar; }

    // --- the grid's editing state, changed (see the rules at the top of ZarnGridState.cpp)
    // Cell (or none) becomes the current cell; the rows it leaves and enters repaint.
    void MoveCurrentCell(TGridCell* Cell);
    // Cell was made the edited one: outside an edit its row becomes the edit row.
    void NoteActivation(const TGridCell* Cell);
    // The record bar shows record RecNo of Count (none for an inactive or empty view); with
    // Count < 0 the count it shows stays.
    void ShowPlace(int64_t RecNo, int64_t Count = -1);

    // The open editor's typing goes into its cell and the record buffer now.
    void FlushEditor() { FEditor->CommitToCell(); }

    // Checks the rules at the top of ZarnGridState.cpp that the grid can see without asking the
    // engine; with an engine, also those that need it (which record each row shows, the current
    // row while browsing). Returns the first rule broken, in words, or an empty string.
    String CheckInvariants(const IFileDataSetPtr* Engine = nullptr) const;

protected:
    // The engine entered "Edit": the edit row and the current cell go to the edited record's row.
    void BeginRecordEdit();
    // The record was stored or dropped: no cell stays modified and no row is edited.
    void EndRecordEdit();
    void ForgetMarks();
    // Typing into the grid goes into the data source's record buffer, which every control on the
    // data source shows; the grid's own cells show what other controls typed.
    // Value was typed into Cell (a cell of the edit row of a grid that is not read-only).
    void TypedIntoCell(const TGridCell* Cell, const String& Value);
    // Another control typed Value into Field: the edit row's cells of that field show it.
    void ShowTypedValue(const String& Field, const String& Value);
    // The edit row shows every value of the record buffer (after its cells were filled again).
    void ShowRecordBuffer();
    // The number of characters Column's field holds (0: no limit, or no engine to ask); asked of
    // the engine once per field while it is open.
    int FieldSizeOf(const TColumnItem* Column);

    // A record is being edited or inserted (the engine is asked).
    bool RecordBeingEdited() const;
    // In the sanitizer build, a broken rule stops the program with its name.
    void AssertInvariants() const;

    TZarnFileDataSource* FDataSource = nullptr;
    const TZarnDataLink* FLink = nullptr;
    TGridColumns* FColumns = nullptr;
    bool FIsReadOnly = false;
    TColor FKeyFieldColor = TColor(0x0078E7D9);
    // What the cells share (the highlighted row, where their input goes) and what the columns
    // need of the grid.
    TCellShared FCellShared;
    TColumnsHost FColumnsHost;
    TNotifyEvent FOnPageWrap;
    TNotifyEvent FOnRowAdvance;

    // Editing state: see the rules at the top of ZarnGridState.cpp.
    TGridCell* FCurrentCell = nullptr;
    int FEditRow = -1;
    // Row 0 is the insert row of a record being inserted.
    bool FInsertRowShown = false;
    // Whether showing it added a row: a full page keeps its rows, the bottom one giving way.
    bool FInsertRowAdded = false;
    // What the edit row showed when the editing began, cell by cell: the record's own values,
    // which tell the record apart after its key cell was typed into.
    std::vector<String> FEditRowShown;
    // The current cell was put where another grid's current cell is, not by this grid's page.
    bool FFollowsOtherGrid = false;
    TGridEditor* FEditor = nullptr;
    TPagePlan FPlan;
    TScrollBar* FRecordBar = nullptr;
    // The field sizes the engine gave, by field name; forgotten when the engine closes.
    std::map<String, int> FFieldSizes;

private:
    void EditorTextChanged(TObject* Sender);
    void EditorCommitted(TGridCell* Cell) { TypedIntoCell(Cell, Cell->CellText()); }

    friend class TGridInput; // places and hides the editor as the user's input asks
    friend class TGridEvent;
    // Events being handled, nested.
    int FEventDepth = 0;
};
