// The record engine's life (TFileDataSet): opening and closing the table, its settings and the
// user's rights, and its state as callers read it. Entry points above FileDataSet.cpp. Part of
// TFileDataSet (FileDataSet.h).
#include "FileDataSetGuard.h"

#include "StorageFactory.h"

// ---------------------------------------------------------------------------------------------
// Life

HRESULT TFileDataSet::Open(Variant* Result) {
    return Run([&] {
        if (!IsOpen()) {
            TSchema schema = LoadSchema(FSchemaFileName);
            // A missing or malformed access file stops the opening before a storage file is made.
            if (!FAccessFile.empty()) LoadAccessEntries(FAccessFile);
            auto storage = OpenStorage(schema, TStorageMode::Use);
            FStorage = std::move(storage);
            try {
                ResolveRights();
                ReadView(std::nullopt, true);
            } catch (...) {
                FStorage.reset();
                FView.Clear();
                FCache.Forget();
                throw;
            }
            LoadCurrent();
            SetState(TEngineState::Browse);
            FOnStateChange();
        }
        if (Result) *Result = true;
    });
}

HRESULT TFileDataSet::Close() {
    return Run([&] {
        if (!IsOpen()) return;
        FStorage.reset();
        FLost = FUntold = FStateUntold = false;
        FInDoubt.reset();
        FView.Clear();
        FCache.Forget();
        FCurrent = TStoredRecord();
        FUnread = false;
        FBuffer.clear();
        FFilters.clear();
        FFiltered = false;
        SetState(TEngineState::InActive);
        FOnStateChange();
    });
}

HRESULT TFileDataSet::Active(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(IsOpen()); });
}

// ---------------------------------------------------------------------------------------------
// Settings and access

// Without an access file everyone designs; with one, a listed Designer keeps every right and
// everyone else may only browse until LoadAccessFile grants the Explorer's rights.
void TFileDataSet::ResolveRights() {
    if (FAccessFile.empty()) {
        FRights = TUserRights::Full();
        return;
    }
    FRights = TUserRights::BrowseOnly();
    if (!IsOpen()) return; // the file is read when the table opens
    if (RightsOf(LoadAccessEntries(FAccessFile), FAccessUser).Kind == TUserKind::Designer)
        FRights = TUserRights::Full();
}

HRESULT TFileDataSet::SetAccessUser(const Variant& User) {
    return Run([&] {
        FAccessUser = User.AsString();
        ResolveRights();
    });
}

HRESULT TFileDataSet::SetAccessFile(const Variant& FileName) {
    return Run([&] {
        FAccessFile = FileName.AsString();
        ResolveRights();
    });
}

HRESULT TFileDataSet::UserKind(Variant* Result) {
    return Answer(Result, [&] {
        if (FAccessFile.empty()) return Variant("Designer");
        return Variant(UserKindName(RightsOf(LoadAccessEntries(FAccessFile), FAccessUser).Kind));
    });
}

HRESULT TFileDataSet::LoadAccessFile(const Variant& FileName) {
    return Run([&] {
        String name = FileName.AsString();
        if (name.empty()) throw EEngineError("LoadAccessFile: no access file is named", E_INVALIDARG);
        TUserRights rights = RightsOf(LoadAccessEntries(name), FAccessUser);
        if (IsOpen())
            for (const auto& f : rights.ReadOnlyFields)
                if (Schema().FindField(f) < 0)
                    throw EEngineError(name + ": read-only field " + QuoteInput(f) + " of user " +
                                           QuoteInput(FAccessUser) + " is not a field of table " +
                                           QuoteInput(Schema().TableName),
                                       E_INVALIDARG);
        FRights = rights;
    });
}

HRESULT TFileDataSet::ReadOnly(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(FReadOnly); });
}

HRESULT TFileDataSet::SetReadOnly(const Variant& Value) {
    return Run([&] { FReadOnly = Value.AsBoolean(); });
}

// Reserved switches: kept for callers that set them, with no effect on this engine.
HRESULT TFileDataSet::SetEngineFlagA(const Variant& Value) {
    return Run([&] { FFlagA = Value.AsBoolean(); });
}

HRESULT TFileDataSet::SetEngineFlagB(const Variant& Value) {
    return Run([&] { FFlagB = Value.AsBoolean(); });
}

HRESULT TFileDataSet::State(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(EngineStateText(FState)); });
}
