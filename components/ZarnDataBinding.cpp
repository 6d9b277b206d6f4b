#include "ZarnDataBinding.h"

#include "TypInfo.h"
#include "ZarnDataSet.h"
#include "ZarnGrid.h"
#include "ZarnNavigator.h"

#include <typeinfo>

namespace {
bool IsBlank(const String& S) { return Trim(S).empty(); }

template <class T>
T* ExactlyA(TObject* Obj) {
    return Obj && typeid(*Obj) == typeid(T) ? static_cast<T*>(Obj) : nullptr;
}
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

void TZarnFileDataSource::RegisterEdit(TZarnFileDBEdit* Control) { RegisterControl(Control); }
void TZarnFileDataSource::UnregisterEdit(TZarnFileDBEdit* Control) { UnregisterControl(Control); }
void TZarnFileDataSource::RegisterText(TZarnFileDBText* Control) { RegisterControl(Control); }
void TZarnFileDataSource::UnregisterText(TZarnFileDBText* Control) { UnregisterControl(Control); }
void TZarnFileDataSource::RegisterNavigator(TZarnFileDBNavigator* Control) { RegisterControl(Control); }
void TZarnFileDataSource::UnregisterNavigator(TZarnFileDBNavigator* Control) { UnregisterControl(Control); }
void TZarnFileDataSource::RegisterGrid(TZarnFileDBGrid* Control) { RegisterControl(Control); }
void TZarnFileDataSource::UnregisterGrid(TZarnFileDBGrid* Control) { UnregisterControl(Control); }

void TZarnFileDataSource::RefreshControls() { RefreshFields(true); }

void TZarnFileDataSource::RefreshFieldControls() { RefreshFields(false); }

void TZarnFileDataSource::RefreshFields(bool BlankOnInsert) {
    if (!FDataSet) return;
    const IFileDataSetPtr& engine = FDataSet->FEngine;
    // Values being typed are never overwritten by a refresh.
    if (engine.State() == "Edit") return;

    // State and Active are asked afresh for every control: a handler may change them.
    const int n = FLinkedControls->Count();
    for (int i = 0; i < n; ++i) {
        TObject* obj = FLinkedControls->Objects(i);
        if (auto* edit = ExactlyA<TZarnFileDBEdit>(obj)) {
            if (BlankOnInsert && engine.State() == "Insert") {
                edit->SetText(String());
            } else if (engine.Active() == true) {
                if (IsBlank(edit->DataField())) continue;
                const String v = engine.GetFieldValue(edit->DataField()).AsString();
                edit->OnBeforeGetData()(edit, v);
                edit->SetText(v);
                edit->OnAfterGetData()(edit, v);
            } else {
                edit->SetText(String());
            }
        } else if (auto* label = ExactlyA<TZarnFileDBText>(obj)) {
            if (BlankOnInsert && engine.State() == "Insert") {
                label->SetCaption(String());
            } else if (engine.Active() == true) {
                if (!IsBlank(label->DataField()))
                    label->SetCaption(engine.GetFieldValue(label->DataField()).AsString());
            } else {
                // A closed engine: the label shows its own name.
                label->SetCaption(label->Name());
            }
        }
        // Grids are skipped until the grid control brings its page refresh.
    }
}

void TZarnFileDataSource::RefreshNavigators() {
    if (!FDataSet) return;
    const IFileDataSetPtr& engine = FDataSet->FEngine;
    for (int i = 0; i < FLinkedControls->Count(); ++i) {
        auto* nav = ExactlyA<TZarnFileDBNavigator>(FLinkedControls->Objects(i));
        if (!nav) continue;
        if (engine.State() == "InActive")
            nav->SetBtnsEnabled(false, false, false, false, false, false, false, false, false, false);
        if (engine.State() == "Browse") {
            if (engine.ReadOnly() == true)
                nav->SetBtnsEnabled(true, true, true, true, false, false, false, true, false, false);
            else if (engine.Bof() == true)
                nav->SetBtnsEnabled(false, true, true, true, true, true, true, true, false, false);
            else if (engine.Eof() == true)
                nav->SetBtnsEnabled(true, true, true, false, true, true, true, true, false, false);
            else
                nav->SetBtnsEnabled(true, true, true, true, true, true, true, true, false, false);
        }
        if (engine.State() == "Insert")
            nav->SetBtnsEnabled(false, false, false, false, false, false, false, false, true, true);
        if (engine.State() == "Edit")
            nav->SetBtnsEnabled(false, false, false, false, false, false, false, false, true, true);
    }
}

void TZarnFileDataSource::UpdateGridsForState() {
    // Not yet: the insert row, the cancel clean-up and the column build come with the grid
    // control; until then a state change only refreshes the navigators.
}

namespace {
template <class Fn>
void ForEachGrid(TStringList* Controls, Fn&& F) {
    for (int i = 0; i < Controls->Count(); ++i)
        if (auto* grid = ExactlyA<TZarnFileDBGrid>(Controls->Objects(i))) F(grid);
}
} // namespace

void TZarnFileDataSource::PrepareGridsForFirst() {
    ForEachGrid(FLinkedControls, [](TZarnFileDBGrid* g) { g->MarkNavigatorMove(true); });
}

void TZarnFileDataSource::PrepareGridsForLast() {
    ForEachGrid(FLinkedControls, [](TZarnFileDBGrid* g) { g->MarkNavigatorMove(true); });
}

void TZarnFileDataSource::PrepareGridsForNext() {
    ForEachGrid(FLinkedControls, [](TZarnFileDBGrid* g) {
        g->MarkNavigatorMove(!g->FCurrentCell || g->FCurrentCell->Row() == 9);
    });
}

void TZarnFileDataSource::PrepareGridsForPrior() {
    ForEachGrid(FLinkedControls, [](TZarnFileDBGrid* g) {
        g->MarkNavigatorMove(!g->FCurrentCell || g->FCurrentCell->Row() == 0);
    });
}

void TZarnFileDataSource::ResetGridTops() {
    ForEachGrid(FLinkedControls, [](TZarnFileDBGrid* g) { g->FTopRecNo = -1; });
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

void TZarnFileDBEdit::KeyPress(char32_t& Key) {
    TEdit::KeyPress(Key);
    if (Key == 13) {
        FocusNextControl();
        return;
    }
    // An edit bound to no field has nothing to edit in the record.
    if (!FDataSource || !FDataSource->DataSet() || IsBlank(FDataField)) return;
    const IFileDataSetPtr& engine = FDataSource->DataSet()->FEngine;
    if (engine.Active() == true && engine.State() == "Browse" && engine.IsKeyField(FDataField) == false)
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
