// Data binding: the data source that links one data set with its controls and refreshes them
// from the engine, and the field-bound edit and label.
#pragma once

#include "Classes.h"
#include "StdCtrls.h"

#include <functional>

class TZarnFileDataSet;
class TZarnFileDBEdit;
class TZarnFileDBText;
class TZarnFileDBNavigator;
class TZarnFileDBGrid;

// The string type of every DataField property of the family.
using TZarnFileDbControlFieldStr = String;

// Sender, OldValue, NewValue (by reference: the handler may replace what is written).
using TEditBeforeSetDataEvent = TEvent<TComponent*, const String&, String&>;
// Sender, FieldValue.
using TEditAfterSetDataEvent = TEvent<TComponent*, const String&>;
using TEditBeforeGetDataEvent = TEvent<TComponent*, const String&>;
using TEditAfterGetDataEvent = TEvent<TComponent*, const String&>;

class TZarnFileDataSource : public TComponent {
public:
    explicit TZarnFileDataSource(TComponent* AOwner);
    ~TZarnFileDataSource() override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TZarnFileDataSet* Value);

    void RegisterEdit(TZarnFileDBEdit* Control);
    void UnregisterEdit(TZarnFileDBEdit* Control);
    void RegisterText(TZarnFileDBText* Control);
    void UnregisterText(TZarnFileDBText* Control);
    void RegisterNavigator(TZarnFileDBNavigator* Control);
    void UnregisterNavigator(TZarnFileDBNavigator* Control);
    void RegisterGrid(TZarnFileDBGrid* Control);
    void UnregisterGrid(TZarnFileDBGrid* Control);

    // Reloads every linked edit, label and grid from the engine's current record.
    void RefreshControls();
    // Edits and labels only, without the insert blanking.
    void RefreshFieldControls();
    // Sets every linked navigator's buttons from the engine's state.
    void RefreshNavigators();

    // Grid steering.
    void UpdateGridsForState();
    void PrepareGridsForFirst();
    void PrepareGridsForLast();
    void PrepareGridsForNext();
    void PrepareGridsForPrior();
    void ResetGridTops();
    // The other grids follow Grid's new current cell (Col, Row).
    void SyncOtherGrids(TZarnFileDBGrid* Grid, int Col, int Row);

    // Calls F for each linked control of exact class TZarnFileDBGrid, in list order; the list
    // is read afresh at each step, so F may change it.
    void ForEachLinkedGrid(const std::function<void(TZarnFileDBGrid*)>& F) const;

    // One item per linked control: text = the control's Name at registration, object = the
    // control. Never owns the controls.
    TStringList* FLinkedControls = nullptr;

private:
    void RegisterControl(TComponent* Control);
    void UnregisterControl(TComponent* Control);
    void RefreshFields(bool BlankOnInsert);
    // Rebuilds one grid's page of up to ten records around the engine's current record.
    void RefreshGridPage(TZarnFileDBGrid* Grid);

    TZarnFileDataSet* FDataSet = nullptr;
};

class TZarnFileDBEdit : public TEdit {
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

protected:
    // The first typed key starts the engine's edit; Enter moves the focus on.
    void KeyPress(char32_t& Key) override;
    void FocusNextControl();

private:
    TZarnFileDataSource* FDataSource = nullptr;
    TZarnFileDbControlFieldStr FDataField;
    TEditBeforeSetDataEvent FOnBeforeSetData;
    TEditAfterSetDataEvent FOnAfterSetData;
    TEditBeforeGetDataEvent FOnBeforeGetData;
    TEditAfterGetDataEvent FOnAfterGetData;
};

class TZarnFileDBText : public TLabel {
public:
    explicit TZarnFileDBText(TComponent* AOwner);

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TZarnFileDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TZarnFileDataSource* Value);
    const TZarnFileDbControlFieldStr& DataField() const { return FDataField; }
    // Stores only; the caption follows at the next refresh.
    void SetDataField(const TZarnFileDbControlFieldStr& Value) { FDataField = Value; }

private:
    TZarnFileDataSource* FDataSource = nullptr;
    TZarnFileDbControlFieldStr FDataField;
};
