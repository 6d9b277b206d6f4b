// The grid: a scrolling container of cell panels, one title cell and one data cell per page
// row for every column. The grid owns the columns and the three in-place editors that the cells
// share; each column owns its cells; each cell paints itself and handles mouse and keys.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "ZarnDataBinding.h"

class QObject;

class TZarnFileDBGrid;
class TColumnItem;
class TGridCell;

enum TColumnEditStyle { CES_None, CES_PickList, CES_Ellipsis };
enum TTitleAlignType { TA_Left, TA_Center, TA_Right };
enum TColumnAlignType { CA_Left, CA_Center, CA_Right };

// Column, DataCell.
using TCellBtnPressedEvent = TEvent<TColumnItem*, TGridCell*>;
// Column.
using TCellPickListInitEvent = TEvent<TColumnItem*>;
// Sender (the menu item), MenuCaption.
using TGridPopUpMenuClickEvent = TEvent<TObject*, const String&>;

using TImeName = String;

// One panel of the matrix: a column title, or the text of one field of the record on its row.
class TGridCell : public TCustomPanel {
public:
    explicit TGridCell(TComponent* AOwner);

    TColumnItem* Column() const { return FColumn; }
    void SetColumn(TColumnItem* Value) { FColumn = Value; }
    bool IsTitleCell() const { return FIsTitleCell; }
    void SetIsTitleCell(bool Value);
    bool GetIsModify() const { return IsModify; }
    void SetIsModify(bool Value) { IsModify = Value; }
    int Col() const { return FCol; }
    void SetCol(int Value) { FCol = Value; }
    int Row() const { return FRow; }
    void SetRow(int Value) { FRow = Value; }
    const String& CellText() const { return FCellText; }

    // Stores the text shown, tells the column and repaints when it changed.
    void SetCellText(const String& Value);
    // Empties the cell and forgets its record; the modified mark stays.
    void ClearCell();
    // Makes this the edited cell: the engine moves to its record and the column's editor opens.
    void ActivateCell(bool Advancing);

    // Editor hooks: the in-place editors route their events to the cell that placed them.
    void EditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void EditorKeyPress(TObject* Sender, char32_t& Key);
    void EllipsisClick(TObject* Sender);
    void PickListChange(TObject* Sender);

    // Copies the in-place editor's text into this cell when the cell is modified and holds the
    // editor (an edit begins first when the engine browses).
    void CommitEditorText();
    // The text of the editor that this cell's column uses.
    String EditorText() const;

    // The user typed into the cell or changed its pick list.
    bool IsModify = false;
    // RecNo of the cell's row when filled without a filter, else -1.
    int RecordNo = -1;
    // RecNo within the filtered records when filled under a filter, else -1.
    int FilteredRecordNo = -1;

    // Cell input, public so that tests and the editors can drive it as the platform does.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char32_t& Key) override;

protected:
    void Paint() override;

private:
    friend class TGridEditor; // stores the typed text, a plain store like the save question's
    TZarnFileDBGrid* Grid() const;
    // What a click does: the save question when leaving the edited row, then this cell becomes
    // current and takes the editor.
    void Select();
    void AskSaveOnRowChange();
    // The save question's Yes and No (Cur: the grid's current cell, which may be none).
    void AnswerSaveQuestion(TZarnFileDBGrid* Grid, TGridCell* Cur);
    static void DrainPending(TZarnFileDBGrid* Grid);
    // Browsing, a key that activated this cell from another row than the current cell's (the keys
    // reached the grid on a cell that was not current) makes it current: the grid highlights
    // the record the cursor moved to.
    void BecomeCurrentIfRowDiffers();
    // FromEditor: the key came through the in-place editor, which then inserts the character.
    void HandleKeyPress(char32_t& Key, bool FromEditor);
    void PressEnter();
    // The cell shows the visible editor, and while a record is edited it is on the edited row.
    bool HoldsEditorForTyping() const;

    TColumnItem* FColumn = nullptr;
    bool FIsTitleCell = false;
    int FCol = 0;
    int FRow = 0;
    String FCellText;
};

// The grid's in-place editor: one edit box, one pick-list combo box and one "..." button, lent to
// one cell at a time. What it shows belongs to that cell alone: the cell's text while nothing is
// typed, the typed text once the cell is modified; leaving a modified cell hands the text to it.
class TGridEditor {
public:
    TGridEditor();
    ~TGridEditor();
    TGridEditor(const TGridEditor&) = delete;
    TGridEditor& operator=(const TGridEditor&) = delete;

    TEdit* Edit() const { return FEdit; }
    TComboBox* ComboBox() const { return FComboBox; }
    TButton* Button() const { return FButton; }
    // The cell the editor is lent to, or none.
    TGridCell* Cell() const { return FCell; }
    // Lent to Cell and showing its typing control.
    bool IsShownIn(const TGridCell* Cell) const;
    // The text of the control that Cell's column types into.
    String TextFor(const TGridCell* Cell) const;

    // Before the editor moves: a modified cell keeps its typing, the combo box forgets its text,
    // and all three controls are hidden.
    void Vacate();
    // Lends the editor to Cell as its column's edit style asks, showing the cell's text.
    void PlaceIn(TGridCell* Cell);
    // Hides the controls (the button too, when asked); the editor stays lent to its cell, which
    // takes the keyboard focus if the editor had it.
    void Hide(bool AndButton = true);
    // Takes the editor away from its cell: hidden, without parent and without handlers.
    void Detach();
    // A modified cell that holds the editor takes the editor's text (a plain store).
    void CommitToCell();
    // The cell's text changed while nothing was typed into it: the editor shows the new text.
    void FollowCellText();
    // Cell is going away: nothing of the editor stays inside it.
    void Forget(const TGridCell* Cell);

private:
    TEdit* FEdit = nullptr;
    TComboBox* FComboBox = nullptr;
    TButton* FButton = nullptr;
    TGridCell* FCell = nullptr;
};

class TColumnItem : public TCollectionItem {
public:
    explicit TColumnItem(TCollection* Collection);
    ~TColumnItem() override;

    void Assign(TPersistent* Source) override;
    // Reading the name also brings the cells in line with the stored width.
    String GetDisplayName() const override;
    void SetDisplayName(const String& Value) override { FDisplayName = Value; }
    String BuildDisplayName() const;

    int GetColumnLeft() const;
    int GetRowTop(int N) const;
    void AddDataCell();
    // The cell is freed once the event being handled is done: with the other cells of Batch
    // when one is given (a whole row goes at once), else on its own.
    void RemoveLastDataCell(QObject* Batch = nullptr);
    TGridCell* GetDataCell(int Row) const;
    int DataCellCount() const { return FCells->Count(); }
    void SetCellsWidth(int W);
    void ShiftFollowingColumns(int Delta);
    void GrowColumnWidth(int W);

    TGridCell* TitleCell() const { return FTitleCell; }
    TZarnFileDBGrid* Grid() const;

    // Published properties.
    const TImeName& ImeName() const { return FImeName; }
    void SetImeName(const TImeName& Value) { FImeName = Value; }
    int ColumnWidth() const { return FColumnWidth; }
    void SetColumnWidth(int Value);
    TColumnAlignType ColumnAlign() const { return FColumnAlign; }
    void SetColumnAlign(TColumnAlignType Value);
    TColor ColumnColor() const { return FColumnColor; }
    void SetColumnColor(TColor Value);
    bool UseColumnColor() const { return FUseColumnColor; }
    void SetUseColumnColor(bool Value);
    const String& Title() const { return FTitle; }
    void SetTitle(const String& Value);
    TTitleAlignType TitleAlign() const { return FTitleAlign; }
    void SetTitleAlign(TTitleAlignType Value);
    TColor TitleColor() const { return FTitleColor; }
    void SetTitleColor(TColor Value);
    TColumnEditStyle EditStyle() const { return FEditStyle; }
    void SetEditStyle(TColumnEditStyle Value) { FEditStyle = Value; }
    TStringList* PickList() const { return FPickList; }
    void SetPickList(TStrings* Value);
    const String& DataField() const { return FDataField; }
    void SetDataField(const String& Value) { FDataField = Value; }

    TCellBtnPressedEvent CellBtnPressed;
    TCellBtnPressedEvent CellComboBoxSelected;
    TCellBtnPressedEvent CellGetValue;
    TCellPickListInitEvent CellPickListInit;

private:
    void InvalidateDataCells();

    TGridCell* FTitleCell = nullptr;
    String FDataField;
    TColumnEditStyle FEditStyle = CES_None;
    TStringList* FCells = nullptr; // objects: the data cells, row 0 first; owned
    TStringList* FPickList = nullptr;
    String FDisplayName;
    String FTitle;
    TColor FTitleColor = TColor(0x00F7D9CC);
    TTitleAlignType FTitleAlign = TA_Left;
    TColor FColumnColor = TColor(0);
    bool FUseColumnColor = false;
    TColumnAlignType FColumnAlign = CA_Left;
    int FColumnWidth = 64;
    TImeName FImeName;
};

class TGridColumns : public TOwnedCollection {
public:
    TGridColumns(TZarnFileDBGrid* Grid, TCollectionItemClass ItemClass);
    // Columns are freed while the collection still knows its grid, so that each can detach
    // the grid's editors from its cells.
    ~TGridColumns() override;

    TColumnItem* AddColumn() { return static_cast<TColumnItem*>(Add()); }
    TColumnItem* GetColumn(int Index) const { return static_cast<TColumnItem*>(Items(Index)); }
    TGridCell* GetCell(int Col, int Row) const;

    TZarnFileDBGrid* FGrid = nullptr;
};

class TZarnFileDBGrid : public TScrollingWinControl, public TZarnDataLink {
public:
    explicit TZarnFileDBGrid(TComponent* AOwner);
    ~TZarnFileDBGrid() override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TZarnFileDataSource* Value);
    TGridColumns* Columns() const { return FColumns; }
    void SetColumns(TGridColumns* Value) { FColumns = Value; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }
    TColor RecordFocusColor() const { return FRecordFocusColor; }
    void SetRecordFocusColor(TColor Value) { FRecordFocusColor = Value; }
    TColor KeyFieldColor() const { return FKeyFieldColor; }
    void SetKeyFieldColor(TColor Value) { FKeyFieldColor = Value; }
    TPopupMenu* PopUpMenu() const { return FPopUpMenu; }
    void SetPopUpMenu(TPopupMenu* Value);
    TGridPopUpMenuClickEvent OnGridPopUpMenuClick;
    // Unpublished notifications of Enter: moving on to the next row, wrapping to the page top.
    TNotifyEvent FOnPageWrap;
    TNotifyEvent FOnRowAdvance;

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
    QObject* RetiredCells() const { return FRetiredCells; }
    int ColumnsLeft() const { return FColumnsLeft; }

    // --- the grid's editing state, read
    TGridCell* CurrentCell() const { return FCurrentCell; }
    int EditRow() const { return FEditRow; }
    int TopRecNo() const { return FTopRecNo; }
    bool EdgeStepPending() const { return FEdgeStepPending; }
    bool RelocatePending() const { return FRelocateCurrentCell; }
    bool SteppedPastTop() const { return FSteppedPastTop; }
    bool SteppedPastBottom() const { return FSteppedPastBottom; }
    TGridEditor& Editor() const { return *FEditor; }
    TEdit* CellEdit() const { return FEditor->Edit(); }
    TComboBox* CellComboBox() const { return FEditor->ComboBox(); }
    TButton* CellButton() const { return FEditor->Button(); }
    // The cell that holds the in-place editor, or none.
    TGridCell* EditorCell() const { return FEditor->Cell(); }

    // --- the grid's editing state, changed (see the rules at the top of ZarnGrid.cpp)
    // Cell (or none) becomes the current cell; the rows it leaves and enters repaint.
    void MoveCurrentCell(TGridCell* Cell);
    // Cell was made the edited one: outside an edit its row becomes the edit row.
    void NoteActivation(const TGridCell* Cell);
    // The current row left the page upwards (PastTop) or downwards: the next refresh puts the
    // current record on the top or the bottom row.
    void StepPastEdge(bool PastTop);
    // The next refresh places the page by the stepped-past flags.
    void MarkEdgeStep();
    // A navigator move follows: the current cell goes to the current record's row after the next
    // refresh, and with ResetTop (outside an edit) the page top is worked out again.
    void MarkNavigatorMove(bool ResetTop);
    // The page starts at record RecNo at every refresh until the top is reset.
    void KeepTopAt(int RecNo) { FTopRecNo = RecNo; }

    // --- the data source's calls
    const std::type_info& LinkClass() const override { return typeid(TZarnFileDBGrid); }
    void RefreshPage(const IFileDataSetPtr& Engine) override;
    void WriteToRecord(const IFileDataSetPtr& Engine, bool Inserting) override;
    void FollowState(const IFileDataSetPtr& Engine) override;
    void PrepareForMove(TNavMove Move) override;
    // The view changed (other programs' changes, a filter, a delete): the page is worked out
    // again, in Browse around the current record kept on the current cell's row.
    void ResetTop() override;
    void FollowViewWhileEditing(const IFileDataSetPtr& Engine) override;
    void AnchorTopAtFirstRow() override;
    void FollowCell(int Col, int Row) override;

protected:
    // A right click on the grid's bare surface opens PopUpMenu.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    // The engine entered "Edit": the edit row and the current cell go to the edited record's row.
    void BeginRecordEdit();
    // The record was stored or dropped: no cell stays modified and no row is edited.
    void EndRecordEdit();
    void ForgetMarks();
    // Rows FirstRow.. show the records from the engine's cursor on, each cell carrying its number.
    void FillRowsFromCursor(const IFileDataSetPtr& Engine, int FirstRow);

    TZarnFileDataSource* FDataSource = nullptr;
    TPopupMenu* FPopUpMenu = nullptr;
    TGridColumns* FColumns = nullptr;
    bool FIsReadOnly = false;
    TColor FKeyFieldColor = TColor(0x0078E7D9);
    TColor FRecordFocusColor = TColor(0x0092FAED);
    int FColumnsLeft = 1;

    // Editing state: see the rules at the top of ZarnGrid.cpp.
    TGridCell* FCurrentCell = nullptr;
    int FEditRow = -1;
    // Row 0 is the insert row of a record being inserted.
    bool FInsertRowShown = false;
    // Whether showing it added a row: a full page keeps its rows, the bottom one giving way.
    bool FInsertRowAdded = false;
    TGridEditor* FEditor = nullptr;
    QObject* FRetiredCells = nullptr;
    // Page placement.
    int FTopRecNo = 0;
    // The view changed (a data reset) since the page was last filled.
    bool FViewChanged = false;
    bool FSteppedPastTop = false;
    bool FSteppedPastBottom = false;
    bool FEdgeStepPending = false;
    bool FRelocateCurrentCell = false;
    int FRelocateCol = 0; // the column the relocated current cell takes
};
