#include "ZarnDataBinding.h"

#include "EngineState.h"
#include "TypInfo.h"

namespace {
bool IsBlank(const String& S) {
    return Trim(S).empty();
}

// Characters that change an edit box's text: printable ones, Backspace, and the paste and cut
// of Ctrl+V and Ctrl+X. Ctrl+C, Escape, Tab and the other control characters change nothing.
bool ChangesText(char32_t Ch) {
    return Ch >= 32 ? Ch != 127 : Ch == 8 || Ch == 22 || Ch == 24;
}

// Sets a flag for as long as it lives.
class TFlagSet {
public:
    explicit TFlagSet(bool& Flag) : FFlag(Flag), FWas(Flag) { FFlag = true; }
    ~TFlagSet() { FFlag = FWas; }
    TFlagSet(const TFlagSet&) = delete;
    TFlagSet& operator=(const TFlagSet&) = delete;

private:
    bool& FFlag;
    bool FWas;
};
} // namespace

// =============================================================================================
// TRecordBuffer

void TRecordBuffer::Put(const String& Field, const String& Value) {
    for (auto& [name, value] : FValues)
        if (SameText(name, Field)) {
            value = Value;
            return;
        }
    FValues.emplace_back(Field, Value);
}

const String* TRecordBuffer::Find(const String& Field) const {
    for (const auto& [name, value] : FValues)
        if (SameText(name, Field)) return &value;
    return nullptr;
}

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
    for (int i = 0; i < FLinkedControls->Count(); ++i)
        FLinkedControls->PutObject(i, nullptr);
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
    FBuffer.Clear();
    FEditingKnown = TEditingKnown::Unknown;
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

bool TZarnFileDataSource::TakesPart(const TZarnDataLink* Link) {
    return Link && typeid(*Link) == Link->LinkClass();
}

template <class F> void TZarnFileDataSource::ForEachLink(F&& Call) const {
    for (int i = 0; i < FLinkedControls->Count(); ++i) {
        auto* link = dynamic_cast<TZarnDataLink*>(FLinkedControls->Objects(i));
        if (TakesPart(link)) Call(link);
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
    const IFileDataSetPtr engine = FDataSet->FEngine;
    ForEachLink([](TZarnDataLink* link) { link->FlushTyping(); });
    // Each typed field once, with the value last typed into any control: a control that shows a
    // field nobody typed into writes nothing (it would put back what it showed over the typing
    // of another control, or over another program's change). A new record takes the non-blank
    // values; an edited one every typed value, blank ones included. Taken as a copy: a handler may
    // type.
    const auto typed = FBuffer.Values();
    for (auto [name, value] : typed) {
        if (IsBlank(name) || (Inserting && IsBlank(value))) continue;
        const String oldValue = Inserting ? String() : engine.GetFieldValue(name).AsString();
        ForEachLink([&](TZarnDataLink* link) { link->BeforeFieldWrite(name, oldValue, value); });
        engine.SetFieldValue(name, value);
        ForEachLink([&](TZarnDataLink* link) { link->AfterFieldWrite(name, value); });
    }
}

void TZarnFileDataSource::FieldTyped(const TZarnDataLink* From, const String& Field, const String& Value) {
    if (!FDataSet || FShowingTyped || IsBlank(Field)) return;
    if (From && !TakesPart(From)) return;
    // Whether a record is being edited is asked once between two changes of state.
    if (FEditingKnown == TEditingKnown::Unknown)
        FEditingKnown =
            IsEditing(StateOf(FDataSet->FEngine)) ? TEditingKnown::Editing : TEditingKnown::NotEditing;
    if (FEditingKnown != TEditingKnown::Editing) return;
    if (const String* was = FBuffer.Find(Field); was && *was == Value) return;
    FBuffer.Put(Field, Value);
    const TFlagSet showing(FShowingTyped);
    ForEachLink([&](TZarnDataLink* link) {
        if (link != From) link->ShowTyped(Field, Value);
    });
}

void TZarnFileDataSource::StateChanged() {
    if (!FDataSet) return;
    // Every state change ends the record shown blank: a new insert begins blank again even when
    // the end of the one before was never reported (a post whose step after the commit failed).
    FInsertShown = false;
    // An editing begins or ends: nothing typed belongs to it yet, or any more.
    FBuffer.Clear();
    FEditingKnown = TEditingKnown::Unknown;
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
    const TFlagSet showing(FShowing);
    if (dataSet->Active()) SetText(dataSet->FEngine.GetFieldValue(FDataField).AsString());
}

void TZarnFileDBEdit::DataChanged(const IFileDataSetPtr& Engine, TDataChange Change) {
    if (Change == TDataChange::Show) LoadField(Engine, true);
}

void TZarnFileDBEdit::LoadField(const IFileDataSetPtr& Engine, bool BlankOnInsert) {
    const TFlagSet showing(FShowing);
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

void TZarnFileDBEdit::ShowTyped(const String& Field, const String& Value) {
    if (IsBlank(FDataField) || !SameText(FDataField, Field) || Text() == Value) return;
    const TFlagSet showing(FShowing);
    SetText(Value);
}

void TZarnFileDBEdit::BeforeFieldWrite(const String& Field, const String& OldValue, String& Value) {
    if (!IsBlank(FDataField) && SameText(FDataField, Field)) FOnBeforeSetData(this, OldValue, Value);
}

void TZarnFileDBEdit::AfterFieldWrite(const String& Field, const String& Value) {
    if (!IsBlank(FDataField) && SameText(FDataField, Field)) FOnAfterSetData(this, Value);
}

void TZarnFileDBEdit::Change() {
    TEdit::Change();
    if (FShowing || !FDataSource || IsBlank(FDataField)) return;
    FDataSource->FieldTyped(this, FDataField, Text());
}

void TZarnFileDBEdit::KeyPress(char32_t& Key) {
    TEdit::KeyPress(Key);
    if (Key == 13) {
        FocusNextControl();
        return;
    }
    // An edit bound to no field has nothing to edit in the record.
    if (!FDataSource || !FDataSource->DataSet() || IsBlank(FDataField)) return;
    const IFileDataSetPtr engine = FDataSource->DataSet()->FEngine;
    if (Key == 27) {
        // Escape drops the typing of the record, as Cancel does; browsing, it does nothing.
        Key = 0;
        if (engine.Active() == true && IsEditing(StateOf(engine))) engine.Cancel();
        return;
    }
    if (ChangesText(Key)) BeginEditForTyping();
}

void TZarnFileDBEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
    TEdit::KeyDown(Key, Shift);
    // Delete removes a character as Backspace does: the record's edit begins first.
    if (Key == VK_DELETE && !ReadOnly()) BeginEditForTyping();
}

void TZarnFileDBEdit::BeginEditForTyping() {
    if (!FDataSource || !FDataSource->DataSet() || IsBlank(FDataField)) return;
    const IFileDataSetPtr engine = FDataSource->DataSet()->FEngine;
    if (engine.Active() == true && StateOf(engine) == TEngineState::Browse &&
        engine.IsKeyField(FDataField) == false)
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
