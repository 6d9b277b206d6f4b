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
        } else if (auto* grid = ExactlyA<TZarnFileDBGrid>(obj); grid && BlankOnInsert) {
            RefreshGridPage(grid);
        }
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

void TZarnFileDataSource::ForEachLinkedGrid(const std::function<void(TZarnFileDBGrid*)>& F) const {
    for (int i = 0; i < FLinkedControls->Count(); ++i)
        if (auto* grid = ExactlyA<TZarnFileDBGrid>(FLinkedControls->Objects(i))) F(grid);
}

namespace {
void HideIfVisible(TControl* C) {
    if (C->Visible()) C->Hide();
}
} // namespace

// The page is filled with the moves that raise no callback (GotoRecord, StepNext, StepPrior):
// this runs inside the engine's data-change callback.
void TZarnFileDataSource::RefreshGridPage(TZarnFileDBGrid* Grid) {
    const IFileDataSetPtr& engine = FDataSet->FEngine;
    if (!(engine.State() == "Insert")) {
        HideIfVisible(Grid->FCellButton);
        HideIfVisible(Grid->FCellEdit);
        HideIfVisible(Grid->FCellComboBox);
    }
    TGridColumns* columns = Grid->Columns();
    if (columns->Count() == 0) return;
    // A read-only grid keeps its page while a record is inserted.
    if (Grid->IsReadOnly() && engine.State() == "Insert") return;
    if (!(engine.Active() == true)) {
        Grid->SetRowCount(0);
        return;
    }
    const int64_t saved = engine.RecNo().AsInteger();

    const int64_t count = engine.RecordCount().AsInteger();
    if (count == 0) {
        if (engine.State() == "Browse") Grid->SetRowCount(0);
    } else if (count >= 10) {
        Grid->SetRowCount(10);
        if (engine.State() == "Insert")
            if (TGridCell* first = columns->GetCell(0, 0)) first->ActivateCell(false);
    } else if (count > 0 && engine.State() == "Browse" && Grid->GetRowCount() != count) {
        // The current cell's row is about to go: it moves to the top row first.
        if (Grid->FCurrentCell && Grid->FCurrentCell->Row() >= count) Grid->FCurrentCell = columns->GetCell(0, 0);
        Grid->SetRowCount(static_cast<int>(count));
    }

    const int rows = Grid->GetRowCount();
    int64_t start = 0;
    auto endPageHere = [&] {
        for (int i = 0; i < rows - 1; ++i) engine.StepPrior();
        start = engine.RecNo().AsInteger();
        Grid->FTopRecNo = static_cast<int>(start);
    };
    if (Grid->FTopRecNo >= 1) {
        engine.GotoRecord(Grid->FTopRecNo);
        start = Grid->FTopRecNo;
    } else if (Grid->FEdgeStepPending) {
        if (Grid->FSteppedPastBottom) {
            endPageHere();
            Grid->FSteppedPastBottom = false;
        }
        if (Grid->FSteppedPastTop) {
            start = engine.RecNo().AsInteger();
            Grid->FTopRecNo = static_cast<int>(start);
            Grid->FSteppedPastTop = false;
        }
        Grid->FEdgeStepPending = false;
    } else if (Grid->FRelocateCurrentCell) {
        if (Grid->FTopRecNo == -1) endPageHere();
    } else {
        endPageHere();
    }

    int firstRow = 0;
    if (engine.State() == "Insert") {
        Grid->ScrollToFirstColumn();
        firstRow = 1; // row 0 stays for the new record
        engine.GotoRecord(start);
    }
    for (int r = firstRow; r < rows; ++r) {
        for (int c = 0; c < columns->Count(); ++c) {
            TColumnItem* column = columns->GetColumn(c);
            TGridCell* cell = column->GetDataCell(r);
            if (!cell) continue;
            const String name = Trim(column->DataField());
            if (engine.Filtered() == false) {
                cell->FilteredRecordNo = -1;
                cell->RecordNo = static_cast<int>(engine.RecNo().AsInteger());
            } else {
                cell->RecordNo = -1;
                cell->FilteredRecordNo = static_cast<int>(engine.RecNo().AsInteger());
            }
            if (!name.empty()) cell->SetCellText(engine.GetFieldValue(name).AsString());
        }
        engine.StepNext();
    }
    if (engine.RecordCount().AsInteger() >= saved) engine.GotoRecord(saved);

    const int w = Grid->FindCurrentRecordRow();
    if (Grid->FRelocateCurrentCell && w >= 0) {
        const int old = Grid->FCurrentCell ? Grid->FCurrentCell->Row() : -1;
        Grid->FCurrentCell = columns->GetCell(0, w);
        if (old >= 0) Grid->InvalidateRow(old);
        Grid->InvalidateRow(w);
        Grid->FRelocateCurrentCell = false;
    }
}

void TZarnFileDataSource::UpdateGridsForState() {
    if (!FDataSet) return;
    const IFileDataSetPtr& engine = FDataSet->FEngine;
    ForEachLinkedGrid([&](TZarnFileDBGrid* g) {
        if (engine.State() == "Browse" && g->Columns()->Count() == 0) g->BuildColumnsFromFields();
        if (engine.State() == "Insert" && !g->IsReadOnly()) {
            g->AppendRow();
            g->ClearFirstRow();
            g->FEditRow = 0;
            if (TGridCell* first = g->Columns()->GetCell(0, 0)) first->ActivateCell(false);
            g->FTopRecNo = -1;
        }
        if (engine.State() == "Cancel") {
            g->FCellEdit->Hide();
            g->FCellEdit->SetParent(nullptr);
            g->FCellEdit->OnKeyPress = nullptr;
            g->FCellComboBox->OnChange = nullptr;
            g->FCellComboBox->OnKeyPress = nullptr;
            g->FCellComboBox->Hide();
            g->FCellComboBox->SetParent(nullptr);
            g->FCellButton->SetParent(nullptr);
            g->FCellButton->OnClick = nullptr;
            g->FCellButton->Hide();
            g->RemoveLastRow();
        }
    });
}

void TZarnFileDataSource::SyncOtherGrids(TZarnFileDBGrid* Grid, int Col, int Row) {
    ForEachLinkedGrid([&](TZarnFileDBGrid* g) {
        if (g == Grid) return;
        g->FCellEdit->Hide();
        g->FCellButton->Hide();
        g->FCellComboBox->Hide();
        const int r = g->FCurrentCell ? g->FCurrentCell->Row() : 0;
        if (r >= 1 && r <= 8) {
            g->FCurrentCell = g->Columns()->GetCell(Col, Row);
            g->InvalidateRow(r);
        } else {
            g->FTopRecNo = -1;
            g->MarkEdgeStep();
            if (r == 9) {
                g->FSteppedPastTop = false;
                g->FSteppedPastBottom = true;
                g->InvalidateRow(9);
            }
            if (r == 0) {
                g->FSteppedPastTop = true;
                g->FSteppedPastBottom = false;
                g->InvalidateRow(0);
            }
            g->FCurrentCell = g->Columns()->GetCell(Col, Row);
        }
        if (g->FCurrentCell) g->InvalidateRow(g->FCurrentCell->Row());
    });
}

void TZarnFileDataSource::PrepareGridsForFirst() {
    ForEachLinkedGrid([](TZarnFileDBGrid* g) { g->MarkNavigatorMove(true); });
}

void TZarnFileDataSource::PrepareGridsForLast() {
    ForEachLinkedGrid([](TZarnFileDBGrid* g) { g->MarkNavigatorMove(true); });
}

void TZarnFileDataSource::PrepareGridsForNext() {
    ForEachLinkedGrid([](TZarnFileDBGrid* g) {
        g->MarkNavigatorMove(!g->FCurrentCell || g->FCurrentCell->Row() == 9);
    });
}

void TZarnFileDataSource::PrepareGridsForPrior() {
    ForEachLinkedGrid([](TZarnFileDBGrid* g) {
        g->MarkNavigatorMove(!g->FCurrentCell || g->FCurrentCell->Row() == 0);
    });
}

void TZarnFileDataSource::ResetGridTops() {
    ForEachLinkedGrid([](TZarnFileDBGrid* g) { g->FTopRecNo = -1; });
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
