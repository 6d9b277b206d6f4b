#include "ZarnDataSet.h"

#include "EngineState.h"
#include "TypInfo.h"
#include "ZarnLiveRefresh.h"

namespace {
// COM is initialised before anything else of the data set is built (the engine is created
// on this thread); the result is not examined.
TComponent* InitComThenOwner(TComponent* AOwner) {
    CoInitialize(nullptr);
    return AOwner;
}

TCallTriggerTiming TimingOf(TTriggerMoment Moment) {
    switch (Moment) {
    case TTriggerMoment::BeforeInsert: return trgBeforeInsert;
    case TTriggerMoment::AfterInsert: return trgAfterInsert;
    case TTriggerMoment::BeforeEdit: return trgBeforeEdit;
    case TTriggerMoment::AfterEdit: return trgAfterEdit;
    case TTriggerMoment::BeforeDelete: return trgBeforeDelete;
    case TTriggerMoment::AfterDelete: return trgAfterDelete;
    case TTriggerMoment::BeforePost: return trgBeforePost;
    case TTriggerMoment::AfterPost: return trgAfterPost;
    }
    return trgDisabled;
}
} // namespace

TZarnFileDataSet::TZarnFileDataSet(TComponent* AOwner) : TComponent(InitComThenOwner(AOwner)) {
    FEngine = CoFileDataSet::Create();
    FFilterCommand = new TStringList();
    FEngine.SetOnDataChange(MethodOf<&TZarnFileDataSet::EngineDataChange>(this));
    FEngine.SetOnUpdateRecord(MethodOf<&TZarnFileDataSet::EngineUpdateRecord>(this));
    FEngine.SetOnStateChange(MethodOf<&TZarnFileDataSet::EngineStateChange>(this));
    FEngine.SetOnDataReset(MethodOf<&TZarnFileDataSet::EngineDataReset>(this));
    FDBMethods = new TDbMethods(this, ItemClassOf<TDbProcItem>());
    try {
        FEngine.SetEngineFlagA(false);
        FEngine.SetEngineFlagB(false);
    } catch (...) {
        delete FDBMethods;
        delete FFilterCommand;
        throw;
    }
    FLiveRefresh = std::make_unique<TZarnLiveRefresh>(this);
}

TZarnFileDataSet::~TZarnFileDataSet() {
    FLiveRefresh.reset();
    // Destroyed inside one of the engine's callbacks, the engine finishes that operation: it must
    // not call back into this object any more.
    if (FEngine) {
        FEngine.SetOnDataChange(nullptr);
        FEngine.SetOnUpdateRecord(nullptr);
        FEngine.SetOnStateChange(nullptr);
        FEngine.SetOnDataReset(nullptr);
        FEngine.AttachDataSet(nullptr);
    }
    // Releasing the only reference ends the engine; it is not closed first.
    FEngine.Reset();
    FFilterCommand->Clear();
    delete FFilterCommand;
    delete FDBMethods;
}

void TZarnFileDataSet::SetAccessFile(const String& Value) {
    FAccessFile = Value;
    FEngine.SetAccessFile(Value);
}

void TZarnFileDataSet::SetAccessUser(const String& Value) {
    FAccessUser = Value;
    FEngine.SetAccessUser(Value);
}

void TZarnFileDataSet::SetSchemaFileName(const String& Value) {
    // An open table is closed and the new one opened: the data set never shows one table under
    // another's name.
    const bool reopen = FActive && Value != FSchemaFileName;
    if (reopen) SetActive(false);
    FSchemaFileName = Value;
    FEngine.SetSchemaFileName(Value);
    if (reopen) SetActive(true);
}

void TZarnFileDataSet::SetDataReadOnly(bool Value) {
    // The engine takes the flag only while closed; a change while open is ignored.
    if (!FEngine || FActive) return;
    FDataReadOnly = Value;
    FEngine.SetReadOnly(Value);
}

void TZarnFileDataSet::SetFilterCommand(TStrings* Value) {
    FFilterCommand->BeginUpdate();
    try {
        FFilterCommand->Assign(Value);
    } catch (...) {
        FFilterCommand->EndUpdate();
        throw;
    }
    FFilterCommand->EndUpdate();
}

void TZarnFileDataSet::SetActive(bool Value) {
    FActivatePending = false;
    if (!FEngine) return;
    if (!Value) {
        FEngine.Close();
        FActive = false;
        if (FLinkedSource) {
            FLinkedSource->RefreshControls();
            FLinkedSource->ViewReset();
        }
        return;
    }
    if (ComponentState().Contains(csLoading)) {
        // Carried out when the form inserts its next component (see Notification).
        FActivatePending = true;
        return;
    }
    OpenSequence(TRecordCountStep::Immediate);
}

void TZarnFileDataSet::OpenSequence(TRecordCountStep Step) {
    FEngine.Open();
    FEngine.AttachDataSet(this);
    if (!(FEngine.Active() == true)) {
        FActive = false;
        return;
    }
    FActive = true;
    if (FFilterCommand->Count() > 0) {
        FEngine.SetFiltered(false);
        FEngine.ClearFilterCommands();
        for (int i = 0; i < FFilterCommand->Count(); ++i) FEngine.AddFilterCommand(FFilterCommand->Strings(i));
        FEngine.SetFiltered(true);
    }
    if (FEngine.UserKind() == "Explorer") FEngine.LoadAccessFile(FAccessFile);

    const bool hasRecords = FEngine.RecordCount().AsInteger() > 0;
    if (Step == TRecordCountStep::Immediate) {
        if (hasRecords) {
            if (FLinkedSource) FLinkedSource->RefreshControls();
        } else if (FLinkedSource) {
            FLinkedSource->RefreshNavigators();
            FLinkedSource->StateChanged();
        }
    } else if (hasRecords && FLinkedSource) {
        FLinkedSource->RefreshControls();
    }
}

void TZarnFileDataSet::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // A destroyed data source lets go of its data set itself (its own part is gone by the time
    // this notification arrives).
    if (Operation == opRemove || !ComponentState().Contains(csLoading) || !FActivatePending) return;
    if (!FEngine) return;
    // An engine that is already open is left alone; one that did not open is tried again at
    // the next insertion while loading.
    if (!(FEngine.Active() == false)) return;
    OpenSequence(TRecordCountStep::Pending);
}

void TZarnFileDataSet::DisableControls() { ++FControlsDisabled; }

void TZarnFileDataSet::EnableControls() {
    if (FControlsDisabled == 0 || --FControlsDisabled > 0 || !FControlsBehind) return;
    FControlsBehind = false;
    FEditingUnseen = false;
    if (!FLinkedSource) return;
    FLinkedSource->StateChanged();
    FLinkedSource->PrepareForMove(TNavMove::Post);
    FLinkedSource->RefreshControls();
    FLinkedSource->RefreshNavigators();
}

bool TZarnFileDataSet::LiveRefresh() const { return FLiveRefresh && FLiveRefresh->Enabled(); }

void TZarnFileDataSet::SetLiveRefresh(bool Value) {
    if (FLiveRefresh) FLiveRefresh->SetEnabled(Value);
}

bool TZarnFileDataSet::DrainPending() {
    const int64_t n = FEngine.PendingCount().AsInteger();
    for (int64_t i = 0; i < n; ++i) FEngine.ProcessPending();
    return n > 0;
}

void TZarnFileDataSet::EngineDataChange() {
    if (ControlsDisabled()) {
        FControlsBehind = true;
        return;
    }
    if (FLinkedSource) FLinkedSource->RefreshControls();
}

void TZarnFileDataSet::EngineStateChange() {
    if (ControlsDisabled()) {
        FControlsBehind = true;
        switch (StateOf(FEngine)) {
        case TEngineState::Insert:
        case TEngineState::Edit: FEditingUnseen = true; break;
        case TEngineState::Browse:
        case TEngineState::InActive: FEditingUnseen = false; break;
        case TEngineState::Cancel: break;
        }
        return;
    }
    if (FLinkedSource) {
        FLinkedSource->RefreshNavigators();
        FLinkedSource->StateChanged();
    }
}

void TZarnFileDataSet::EngineDataReset() {
    if (ControlsDisabled()) {
        FControlsBehind = true;
        return;
    }
    if (FLinkedSource) {
        FLinkedSource->ViewReset();
        if (FLiveRefresh) FLiveRefresh->ViewReset();
        // The view changed under the cursor (a filter, other programs' changes, a delete): the
        // bar's First/Last follow the new position even without a change of state.
        FLinkedSource->RefreshNavigators();
    }
}

void TZarnFileDataSet::EngineUpdateRecord() {
    if (!FLinkedSource || FEditingUnseen) return;
    // A new record takes every non-blank value shown; an edited one every changed non-key value,
    // blank ones included. The state is asked afresh for each pass.
    if (StateOf(FEngine) == TEngineState::Insert) FLinkedSource->WriteControlsToRecord(true);
    if (StateOf(FEngine) == TEngineState::Edit) FLinkedSource->WriteControlsToRecord(false);
}

bool TZarnFileDataSet::RunTriggers(TTriggerMoment Moment, const String& CallUser) {
    return FDBMethods->RunTriggers(TimingOf(Moment), CallUser);
}

// ---------------------------------------------------------------------------------------------
// Published properties, in the order a form stores and loads them.

namespace {
const bool registered = RegisterClass<TZarnFileDataSet, TComponent>()
                            .Property("AccessFile", &TZarnFileDataSet::AccessFile, &TZarnFileDataSet::SetAccessFile)
                            .Property("AccessUser", &TZarnFileDataSet::AccessUser, &TZarnFileDataSet::SetAccessUser)
                            .Property("SchemaFileName", &TZarnFileDataSet::SchemaFileName,
                                      &TZarnFileDataSet::SetSchemaFileName)
                            .Property("Active", &TZarnFileDataSet::Active, &TZarnFileDataSet::SetActive, false)
                            .Property("DataReadOnly", &TZarnFileDataSet::DataReadOnly,
                                      &TZarnFileDataSet::SetDataReadOnly)
                            .Property("FilterCommand", &TZarnFileDataSet::FilterCommand)
                            .Property("DBMethods", &TZarnFileDataSet::DBMethods)
                            .Property("LiveRefresh", &TZarnFileDataSet::LiveRefresh,
                                      &TZarnFileDataSet::SetLiveRefresh, true);
} // namespace
