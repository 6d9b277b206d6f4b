#include "ZarnDataBinding.h"

#include "EngineState.h"
#include "TypInfo.h"

namespace {
bool IsBlank(const String& S) { return Trim(S).empty(); }
} // namespace

// =============================================================================================
// TZarnFileDataSource

TZarnFileDataSource::TZarnFileDataSource(TComponent* AOwner) : TComponent(AOwner) {
    FLinkedControls = new TStringList();
}

// The data source, its data set and its controls are linked by free notifications, so that
// none of them is ever reached after it is destroyed, whoever owns them: a destroyed control
// leaves the list, a destroyed data source is forgotten by its data set and controls, a
// destroyed data set by its data source.

TZarnFileDataSource::~TZarnFileDataSource() {
    // The data set no longer calls a source that is going away.
    if (FDataSet && FDataSet->FLinkedSource == this) FDataSet->FLinkedSource = nullptr;
    for (int i = 0; i < FLinkedControls->Count(); ++i) FLinkedControls->PutObject(i, nullptr);
    delete FLinkedControls;
    FLinkedControls = nullptr;
}

void TZarnFileDataSource::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FDataSet) FDataSet = nullptr;
    if (FLinkedControls && AComponent->ComponentState().Contains(csDestroying)) {
        int index = FLinkedControls->IndexOfObject(AComponent);
        if (index >= 0) FLinkedControls->Delete(index);
    }
}

void TZarnFileDataSource::SetDataSet(TZarnFileDataSet* Value) {
    // Only our own link is cleared: a data set since linked to another source keeps it.
    if (FDataSet && FDataSet->FLinkedSource == this) FDataSet->FLinkedSource = nullptr;
    FDataSet = Value;
    if (Value) {
        FreeNotification(Value);
        Value->FLinkedSource = this;
        if (Value->Active()) RefreshControls();
    }
}

void TZarnFileDataSource::RegisterControl(TComponent* Control) {
    if (!Control) return;
    if (FLinkedControls->IndexOfObject(Control) < 0) {
        FreeNotification(Control);
        FLinkedControls->AddObject(Control->Name(), Control);
    }
}

void TZarnFileDataSource::UnregisterControl(TComponent* Control) {
    if (!Control) return;
    // A control that is not in the list raises the list's index error.
    int index = FLinkedControls->IndexOfObject(Control);
    FLinkedControls->PutObject(index, nullptr);
    FLinkedControls->Delete(index);
}

template <class F>
void TZarnFileDataSource::ForEachLink(F&& Call) const {
    for (int i = 0; i < FLinkedControls->Count(); ++i) {
        TObject* obj = FLinkedControls->Objects(i);
        auto* link = dynamic_cast<TZarnDataLink*>(obj);
        if (link && typeid(*obj) == link->LinkClass()) Call(link);
    }
}

void TZarnFileDataSource::RefreshControls() {
    if (!FDataSet) return;
    const IFileDataSetPtr& engine = FDataSet->FEngine;
    // Values being typed are never overwritten by a refresh; a grid whose view changed under the
    // edit (another program's changes taken in, a filter) still numbers its page afresh.
    if (StateOf(engine) == TEngineState::Edit) {
        ForEachLink([&](TZarnDataLink* link) { link->DataChanged(engine, TDataChange::WhileEditing); });
        return;
    }
    // State and Active are asked afresh for every control: a handler may change them.
    ForEachLink([&](TZarnDataLink* link) {
        link->DataChanged(engine, TypingANewRecord() ? TDataChange::KeepTyped : TDataChange::Show);
    });
    // The new record has been shown blank once; from now on the edits hold what is typed.
    if (StateOf(engine) == TEngineState::Insert) FInsertShown = true;
}

bool TZarnFileDataSource::TypingANewRecord() const {
    return FInsertShown && StateOf(FDataSet->FEngine) == TEngineState::Insert;
}

void TZarnFileDataSource::RefreshFieldControls() {
    if (!FDataSet) return;
    const IFileDataSetPtr& engine = FDataSet->FEngine;
    if (StateOf(engine) == TEngineState::Edit || TypingANewRecord()) return;
    ForEachLink([&](TZarnDataLink* link) { link->RecordMoved(engine); });
}

void TZarnFileDataSource::RefreshNavigators() {
    if (!FDataSet) return;
    ForEachLink([&](TZarnDataLink* link) { link->RefreshButtons(FDataSet->FEngine); });
}

void TZarnFileDataSource::WriteControlsToRecord(bool Inserting) {
    if (!FDataSet) return;
    // The number of controls is taken once: a handler that links another one does not extend
    // this pass.
    const int n = FLinkedControls->Count();
    for (int i = 0; i < n && i < FLinkedControls->Count(); ++i) {
        TObject* obj = FLinkedControls->Objects(i);
        auto* link = dynamic_cast<TZarnDataLink*>(obj);
        if (link && typeid(*obj) == link->LinkClass()) link->WriteToRecord(FDataSet->FEngine, Inserting);
    }
}

void TZarnFileDataSource::StateChanged() {
    if (!FDataSet) return;
    // Every state change ends the record shown blank: a new insert begins blank again even when
    // the end of the one before was never reported (a post whose step after the commit failed).
    FInsertShown = false;
    ForEachLink([&](TZarnDataLink* link) { link->StateChanged(FDataSet->FEngine); });
}

void TZarnFileDataSource::SyncOtherGrids(const TZarnDataLink* Grid, int Col, int Row) {
    ForEachLink([&](TZarnDataLink* link) {
        if (link != Grid) link->FollowCell(Col, Row);
    });
}

void TZarnFileDataSource::PrepareForMove(TNavMove Move) {
    ForEachLink([Move](TZarnDataLink* link) { link->MoveAboutToHappen(Move); });
}

void TZarnFileDataSource::ViewReset() {
    ForEachLink([](TZarnDataLink* link) { link->ViewReset(); });
}

void TZarnFileDataSource::AnchorGridsAtTopRow() {
    ForEachLink([](TZarnDataLink* link) { link->AnchorTopAtFirstRow(); });
}

// =============================================================================================
// TZarnFileDBEdit

TZarnFileDBEdit::TZarnFileDBEdit(TComponent* AOwner) : TEdit(AOwner) {
    SetText(String());
    SetImeName(String());
}

void TZarnFileDBEdit::Notification(TComponent* AComponent, TOperation Operation) {
    TEdit::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSource) FDataSource = nullptr;
}

void TZarnFileDBEdit::SetDataSource(TZarnFileDataSource* Value) {
    if (FDataSource) FDataSource->UnregisterEdit(this);
    FDataSource = Value;
    if (FDataSource) {
        FreeNotification(FDataSource);
        FDataSource->RegisterEdit(this);
    }
}

void TZarnFileDBEdit::SetDataField(const TZarnFileDbControlFieldStr& Value) {
    FDataField = Value;
    if (IsBlank(FDataField) || !FDataSource || !FDataSource->DataSet()) return;
    TZarnFileDataSet* dataSet = FDataSource->DataSet();
    if (dataSet->Active()) SetText(dataSet->FEngine.GetFieldValue(FDataField).AsString());
}

void TZarnFileDBEdit::DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) {
    if (Change == TDataChange::Show) LoadField(Engine, true);
}

void TZarnFileDBEdit::LoadField(const IFileDataSetPtr& Engine, bool BlankOnInsert) {
    if (BlankOnInsert && StateOf(Engine) == TEngineState::Insert) {
        SetText(String());
    } else if (Engine.Active() == true) {
        if (IsBlank(FDataField)) return;
        const String v = Engine.GetFieldValue(FDataField).AsString();
        FOnBeforeGetData(this, v);
        SetText(v);
        FOnAfterGetData(this, v);
    } else {
        SetText(String());
    }
}

void TZarnFileDBEdit::WriteToRecord(const IFileDataSetPtr& Engine, bool Inserting) {
    const String name = FDataField;
    String value = Text();
    if (IsBlank(name)) return;
    // A new record takes every non-blank value; an edited one every non-key value, blank ones
    // included. Key fields are never written while editing, and their edits fire no events.
    if (Inserting ? IsBlank(value) : Engine.IsKeyField(name) == true) return;
    const String oldValue = Inserting ? String() : Engine.GetFieldValue(name).AsString();
    FOnBeforeSetData(this, oldValue, value);
    Engine.SetFieldValue(name, value);
    FOnAfterSetData(this, value);
}

void TZarnFileDBEdit::KeyPress(char32_t& Key) {
    TEdit::KeyPress(Key);
    if (Key == 13) {
        FocusNextControl();
        return;
    }
    // An edit bound to no field has nothing to edit in the record.
    if (!FDataSource || !FDataSource->DataSet() || IsBlank(FDataField)) return;
    const IFileDataSetPtr& engine = FDataSource->DataSet()->FEngine;
    if (engine.Active() == true && StateOf(engine) == TEngineState::Browse && engine.IsKeyField(FDataField) == false)
        engine.Edit();
}

void TZarnFileDBEdit::FocusNextControl() {
    if (!Parent()) return;
    std::vector<TWinControl*> list;
    Parent()->GetTabOrderList(list);
    if (list.empty()) return;
    const int idx = TabOrder();
    const int last = static_cast<int>(list.size()) - 1;
    if (idx == last) {
        list.front()->SetFocus();
        return;
    }
    for (int i = idx + 1; i <= last; ++i) {
        if (i >= 0 && list[i]->CanFocus()) {
            list[i]->SetFocus();
            return;
        }
    }
}

// =============================================================================================
// TZarnFileDBText

TZarnFileDBText::TZarnFileDBText(TComponent* AOwner) : TLabel(AOwner) {}

void TZarnFileDBText::DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) {
    if (Change == TDataChange::Show) LoadField(Engine, true);
}

void TZarnFileDBText::LoadField(const IFileDataSetPtr& Engine, bool BlankOnInsert) {
    if (BlankOnInsert && StateOf(Engine) == TEngineState::Insert) {
        SetCaption(String());
    } else if (Engine.Active() == true) {
        if (!IsBlank(FDataField)) SetCaption(Engine.GetFieldValue(FDataField).AsString());
    } else {
        // A closed engine: the label shows its own name.
        SetCaption(Name());
    }
}

void TZarnFileDBText::Notification(TComponent* AComponent, TOperation Operation) {
    TLabel::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSource) FDataSource = nullptr;
}

void TZarnFileDBText::SetDataSource(TZarnFileDataSource* Value) {
    if (FDataSource) FDataSource->UnregisterText(this);
    FDataSource = Value;
    if (FDataSource) {
        FreeNotification(FDataSource);
        FDataSource->RegisterText(this);
    }
}

// =============================================================================================
// Published properties, as a form stores them.

namespace {
using TSource = TZarnFileDataSource;
using TDBEdit = TZarnFileDBEdit;
using TDBText = TZarnFileDBText;

const bool registered =
    RegisterClass<TSource, TComponent>().Property("DataSet", &TSource::DataSet, &TSource::SetDataSet) &&
    RegisterClass<TDBEdit, TEdit>()
        .Property("DataSource", &TDBEdit::DataSource, &TDBEdit::SetDataSource)
        .Property("DataField", &TDBEdit::DataField, &TDBEdit::SetDataField)
        .Property("OnBeforeSetData", &TDBEdit::OnBeforeSetData, &TDBEdit::SetOnBeforeSetData)
        .Property("OnAfterSetData", &TDBEdit::OnAfterSetData, &TDBEdit::SetOnAfterSetData)
        .Property("OnBeforeGetData", &TDBEdit::OnBeforeGetData, &TDBEdit::SetOnBeforeGetData)
        .Property("OnAfterGetData", &TDBEdit::OnAfterGetData, &TDBEdit::SetOnAfterGetData) &&
    RegisterClass<TDBText, TLabel>()
        .Property("DataSource", &TDBText::DataSource, &TDBText::SetDataSource)
        .Property("DataField", &TDBText::DataField, &TDBText::SetDataField);
} // namespace
