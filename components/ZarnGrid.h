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

class TZarnFileDataSource;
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

    // Copies the in-place editor's text into a modified cell.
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
    TZarnFileDBGrid* Grid() const;
    void AskSaveOnRowChange();
    static void DrainPending(TZarnFileDBGrid* Grid);
    void MoveCurrentTo(TGridCell* Cell);
    void PlaceEdit();

    TColumnItem* FColumn = nullptr;
    bool FIsTitleCell = false;
    int FCol = 0;
    int FRow = 0;
    String FCellText;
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
    void RemoveLastDataCell();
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

class TZarnFileDBGrid : public TScrollingWinControl {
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
    void MarkEdgeStep();
    void MarkNavigatorMove(bool ResetTop);
    // Puts every column and its cells at their place from the title widths; Skip (a column
    // being destroyed) takes no room.
    void LayoutColumns(const TColumnItem* Skip = nullptr);
    // Takes the three in-place editors out of whatever cell holds them.
    void DetachEditors();
    // A cell is going away: the current cell never refers to it.
    void ForgetCell(const TGridCell* Cell);
    // Text typed into the open editor and not yet confirmed with Enter goes into its cell of the
    // edited row, so that a post from anywhere (the bar, a move) does not drop it.
    void CommitOpenEditor();

    // What the grid shows of its editing state.
    TGridCell* CurrentCell() const { return FCurrentCell; }
    int EditRow() const { return FEditRow; }
    int TopRecNo() const { return FTopRecNo; }
    TEdit* CellEdit() const { return FCellEdit; }
    TComboBox* CellComboBox() const { return FCellComboBox; }
    TButton* CellButton() const { return FCellButton; }
    // The cell that holds the in-place editor, or none.
    TGridCell* EditorCell() const;

    TGridCell* FCurrentCell = nullptr;
    bool FSteppedPastTop = false;
    bool FSteppedPastBottom = false;
    int FEditRow = -1;
    int FColumnsLeft = 1;
    TEdit* FCellEdit = nullptr;
    TComboBox* FCellComboBox = nullptr;
    TButton* FCellButton = nullptr;
    TNotifyEvent FOnPageWrap;
    TNotifyEvent FOnRowAdvance;
    int FTopRecNo = 0;
    bool FEdgeStepPending = false;
    bool FRelocateCurrentCell = false;

protected:
    // A right click on the grid's bare surface opens PopUpMenu.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    TZarnFileDataSource* FDataSource = nullptr;
    TPopupMenu* FPopUpMenu = nullptr;
    TGridColumns* FColumns = nullptr;
    bool FIsReadOnly = false;
    TColor FKeyFieldColor = TColor(0x0078E7D9);
    TColor FRecordFocusColor = TColor(0x0092FAED);
};

// Before the navigator posts: every grid of the data source relocates its current cell and
// works its top out again.
void PrepareGridsForPost(TZarnFileDataSource* DataSource);
// Every grid of the data source keeps the record of its first row as its top.
void AnchorGridsAtTopRow(TZarnFileDataSource* DataSource);
