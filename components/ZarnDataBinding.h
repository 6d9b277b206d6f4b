// Data binding: the data source that links one data set with its controls and refreshes them
// from the engine, and the field-bound edit and label.
#pragma once

#include "Classes.h"
#include "StdCtrls.h"
#include "ZarnDataSet.h"

#include <typeinfo>
#include <utility>
#include <vector>

// The string type of every DataField property of the family.
using TZarnFileDbControlFieldStr = String;

// Sender, OldValue, NewValue (by reference: the handler may replace what is written).
using TEditBeforeSetDataEvent = TEvent<TComponent*, const String&, String&>;
// Sender, FieldValue.
using TEditAfterSetDataEvent = TEvent<TComponent*, const String&>;
using TEditBeforeGetDataEvent = TEvent<TComponent*, const String&>;
using TEditAfterGetDataEvent = TEvent<TComponent*, const String&>;

// What a data change asks of a control: show the current record (edits and labels blank while
// a new record begins); keep what the edits hold while a new record is typed into them; or, while
// a record is edited, overwrite nothing being typed (a grid whose view changed numbers its page
// again).
enum class TDataChange { Show, KeepTyped, WhileEditing };

// The values typed into the record being edited, one per field (names compared as the engine
// does, without regard to case), in the order first typed.
class TRecordBuffer {
public:
    void Put(const String& Field, const String& Value);
    const String* Find(const String& Field) const;
    void Clear() { FValues.clear(); }
    bool Empty() const { return FValues.empty(); }
    const std::vector<std::pair<String, String>>& Values() const { return FValues; }

private:
    std::vector<std::pair<String, String>> FValues;
};

// What the data source tells a linked control: the engine's events, and the moves the other
// controls made. Each control decides what an event means for it (an edit has no page, a
// navigator no field) and writes its own value into the record: nobody else reads its fields.
class TZarnDataLink {
public:
    virtual ~TZarnDataLink() = default;
    // The class the control was written as: an instance of a class derived from it stays
    // registered but takes no part.
    virtual const std::type_info& LinkClass() const = 0;
    // The engine's data changed.
    virtual void DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) {
        (void)Engine, (void)Change;
    }
    // The cursor moved without a data change (a grid's own move): fields show the current record.
    virtual void RecordMoved(const IFileDataSetPtr& Engine) { (void)Engine; }
    // The engine's state changed.
    virtual void StateChanged(const IFileDataSetPtr& Engine) { (void)Engine; }
    // The view changed under the cursor (other programs' changes, a filter, a delete).
    virtual void ViewReset() {}
    // Another control typed Value into Field of the record being edited: a control on that field
    // shows it.
    virtual void ShowTyped(const String& Field, const String& Value) { (void)Field, (void)Value; }
    // Inside Post, before the record buffer is written: typing not yet handed to the buffer (an
    // open editor's text) goes there now.
    virtual void FlushTyping() {}
    // Inside Post, around the write of one field of the record buffer: a control on that field
    // may replace the value (OldValue: the field's value before the edit, empty for a new record),
    // and hears of the value written.
    virtual void BeforeFieldWrite(const String& Field, const String& OldValue, String& Value) {
        (void)Field, (void)OldValue, (void)Value;
    }
    virtual void AfterFieldWrite(const String& Field, const String& Value) { (void)Field, (void)Value; }
    // A move (or a post) is about to happen.
    virtual void MoveAboutToHappen(TNavMove Move) { (void)Move; }
    // The buttons follow the engine's state.
    virtual void RefreshButtons(const IFileDataSetPtr& Engine) { (void)Engine; }
    // A grid of the data source anchored its page at its first row after a move of its own:
    // every grid keeps the record of its first row as its top.
    virtual void AnchorTopAtFirstRow() {}
    // Another grid of the data source moved its current cell to (Col, Row).
    virtual void FollowCell(int Col, int Row) { (void)Col, (void)Row; }
};

class TZarnFileDataSource : public TComponent, public TZarnDataSetClient {
public:
    explicit TZarnFileDataSource(TComponent* AOwner);
    ~TZarnFileDataSource() override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TZarnFileDataSet* Value);

    // Each control registers itself through the call named for its kind.
    void RegisterEdit(TComponent* Control) { RegisterControl(Control); }
    void UnregisterEdit(TComponent* Control) { UnregisterControl(Control); }
    void RegisterText(TComponent* Control) { RegisterControl(Control); }
    void UnregisterText(TComponent* Control) { UnregisterControl(Control); }
    void RegisterNavigator(TComponent* Control) { RegisterControl(Control); }
    void UnregisterNavigator(TComponent* Control) { UnregisterControl(Control); }
    void RegisterGrid(TComponent* Control) { RegisterControl(Control); }
    void UnregisterGrid(TComponent* Control) { UnregisterControl(Control); }

    // Reloads every linked edit, label and grid from the engine's current record.
    void RefreshControls() override;
    // Edits and labels only, without the insert blanking.
    void RefreshFieldControls();
    // Sets every linked navigator's buttons from the engine's state.
    void RefreshNavigators() override;
    // Inside Post: the record buffer goes into the record, each typed field once.
    void WriteControlsToRecord(bool Inserting) override;
    // A control typed Value into Field of the record being edited or inserted: it goes into the
    // record buffer, and every other control on that field shows it. Outside an edit (a key
    // field's edit while browsing) nothing is kept.
    void FieldTyped(const TZarnDataLink* From, const String& Field, const String& Value);
    // The value typed into Field of the record being edited, or none.
    const String* TypedValue(const String& Field) const { return FBuffer.Find(Field); }

    // The engine's state changed: every linked control follows it.
    void StateChanged() override;
    // The view changed: every linked grid works its page out again at its next refresh.
    void ViewReset() override;
    // A navigator move (or a post) is about to happen: every linked grid prepares its page.
    void PrepareForMove(TNavMove Move) override;
    // Every grid keeps the record of its first row as its top.
    void AnchorGridsAtTopRow();
    // The other grids follow Grid's new current cell (Col, Row).
    void SyncOtherGrids(const TZarnDataLink* Grid, int Col, int Row);

    // One item per linked control: text = the control's Name at registration, object = the
    // control. Never owns the controls.
    const TStringList* LinkedControls() const { return FLinkedControls; }

private:
    void RegisterControl(TComponent* Control);
    void UnregisterControl(TComponent* Control);
    // Calls F for every linked control whose class is exactly the one it was written as, in
    // list order; the list is read afresh at each step, so F may change it.
    template <class F> void ForEachLink(F&& Call) const;
    // Whether the control takes part: its class is exactly the one it was written as.
    static bool TakesPart(const TZarnDataLink* Link);
    // A new record is being typed into the edits: a refresh (a filter switched, other programs'
    // changes processed) leaves what they hold in place.
    bool TypingANewRecord() const;

    TZarnFileDataSet* FDataSet = nullptr;
    TStringList* FLinkedControls = nullptr;
    // The values typed into the record being edited or inserted, one per field, whichever
    // control they were typed into; emptied when the editing begins and ends.
    TRecordBuffer FBuffer;
    bool FShowingTyped = false;
    // Whether the engine was editing a record when a control typed last, since the last change
    // of state.
    enum class TEditingKnown { Unknown, Editing, NotEditing } FEditingKnown = TEditingKnown::Unknown;
    // The record being inserted has been shown blank.
    bool FInsertShown = false;
};

class TZarnFileDBEdit : public TEdit, public TZarnDataLink {
public:
    explicit TZarnFileDBEdit(TComponent* AOwner);

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TZarnFileDataSource* Value);
    const TZarnFileDbControlFieldStr& DataField() const { return FDataField; }
    void SetDataField(const TZarnFileDbControlFieldStr& Value);

    const TEditBeforeSetDataEvent& OnBeforeSetData() const { return FOnBeforeSetData; }
    void SetOnBeforeSetData(const TEditBeforeSetDataEvent& Value) { FOnBeforeSetData = Value; }
    const TEditAfterSetDataEvent& OnAfterSetData() const { return FOnAfterSetData; }
    void SetOnAfterSetData(const TEditAfterSetDataEvent& Value) { FOnAfterSetData = Value; }
    const TEditBeforeGetDataEvent& OnBeforeGetData() const { return FOnBeforeGetData; }
    void SetOnBeforeGetData(const TEditBeforeGetDataEvent& Value) { FOnBeforeGetData = Value; }
    const TEditAfterGetDataEvent& OnAfterGetData() const { return FOnAfterGetData; }
    void SetOnAfterGetData(const TEditAfterGetDataEvent& Value) { FOnAfterGetData = Value; }

    const std::type_info& LinkClass() const override { return typeid(TZarnFileDBEdit); }
    void DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) override;
    void RecordMoved(const IFileDataSetPtr& Engine) override { LoadField(Engine, false); }
    void ShowTyped(const String& Field, const String& Value) override;
    void BeforeFieldWrite(const String& Field, const String& OldValue, String& Value) override;
    void AfterFieldWrite(const String& Field, const String& Value) override;
    // Shows the current record's field (blank while inserting, when asked).
    void LoadField(const IFileDataSetPtr& Engine, bool BlankOnInsert);

protected:
    // The first key that changes the text starts the engine's edit; Enter moves the focus on;
    // Escape drops the record's typing.
    void KeyPress(char32_t& Key) override;
    // Delete changes the text as a typed key does.
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    // Whatever changed the text (the user, the program), but for the data source showing a
    // record or another control's typing, is typed into the record buffer.
    void Change() override;
    void FocusNextControl();
    // A key that changes the text: browsing, the record's edit begins (never on a key field,
    // whose edit only finds a record to add).
    void BeginEditForTyping();

private:
    TZarnFileDataSource* FDataSource = nullptr;
    TZarnFileDbControlFieldStr FDataField;
    TEditBeforeSetDataEvent FOnBeforeSetData;
    TEditAfterSetDataEvent FOnAfterSetData;
    TEditBeforeGetDataEvent FOnBeforeGetData;
    TEditAfterGetDataEvent FOnAfterGetData;
    // The text is being set from the record or from the record buffer.
    bool FShowing = false;
};

class TZarnFileDBText : public TLabel, public TZarnDataLink {
public:
    explicit TZarnFileDBText(TComponent* AOwner);

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TZarnFileDataSource* Value);
    const TZarnFileDbControlFieldStr& DataField() const { return FDataField; }
    // Stores only; the caption follows at the next refresh.
    void SetDataField(const TZarnFileDbControlFieldStr& Value) { FDataField = Value; }

    const std::type_info& LinkClass() const override { return typeid(TZarnFileDBText); }
    void DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) override;
    void RecordMoved(const IFileDataSetPtr& Engine) override { LoadField(Engine, false); }
    // Shows the current record's field (blank while inserting, when asked).
    void LoadField(const IFileDataSetPtr& Engine, bool BlankOnInsert);

private:
    TZarnFileDataSource* FDataSource = nullptr;
    TZarnFileDbControlFieldStr FDataField;
};
