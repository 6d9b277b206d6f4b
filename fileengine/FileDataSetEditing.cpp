// The record engine's editing (TFileDataSet): Append, Edit, Post, Cancel and Delete, the checks
// they make (rights, read-only, other users' changes, the triggers) and the written record put
// in its place in the view. Entry points above FileDataSet.cpp. Part of TFileDataSet
// (FileDataSet.h).
#include "FileDataSetGuard.h"

#include <algorithm>

void TFileDataSet::CheckWritable(const char* Operation) const {
    if (FReadOnly)
        throw EEngineError(String(Operation) + " refused: table " + QuoteInput(Schema().TableName) +
                               " is read-only",
                           E_ACCESSDENIED);
}

bool TFileDataSet::RunTrigger(TTriggerMoment Moment) {
    return FTriggers && FTriggers->RunTriggers(Moment, FAccessUser);
}

// Another user changed or deleted the record the cursor read: acting on it would overwrite or
// remove what that user stored, so the user sees it first.
void TFileDataSet::Conflict(const char* Operation, TRowState State) const {
    throw EEngineError(String(Operation) +
                       (State == TRowState::Gone
                            ? ": another user deleted this record; it leaves the view when "
                              "pending changes are processed"
                            : ": another user changed this record; process the pending "
                              "changes to see the new values, then try again"));
}

// Runs what follows a stored change: reading it back, the handlers, the after-triggers. A
// failure there cannot undo the change, so its message says the change is kept; a retry of
// the operation would otherwise store it twice or fail on its own key.
template <class F> void TFileDataSet::AfterStoring(const char* Operation, const char* Done, F&& Steps) {
    try {
        Steps();
    } catch (const EConnectionLost& e) {
        FLost = true;
        throw EEngineError(String(Operation) + ": " + Done + ", but what follows it failed: " + e.what() +
                           "; the next action connects again");
    } catch (const std::exception& e) {
        throw EEngineError(String(Operation) + ": " + Done + ", but what follows it failed: " + e.what());
    }
}

HRESULT TFileDataSet::Append() {
    return Run([&] {
        RequireOpen("Append");
        if (IsEditing()) {
            ConnectAgainIfLost(true);
            PostBuffer();
            if (IsEditing()) return;
        }
        CheckWritable("Append");
        if (!FRights.Insert) Refuse("insert records");
        if (RunTrigger(TTriggerMoment::BeforeInsert)) return;
        RequireOpen("Append");
        FBuffer.assign(Schema().Fields.size(), String());
        FBufferStamp = TRowStamp();
        FInDoubt.reset();
        SetState(TEngineState::Insert);
        FOnStateChange();
        FOnDataChange();
        RunTrigger(TTriggerMoment::AfterInsert);
    });
}

HRESULT TFileDataSet::Edit() {
    return Run([&] {
        RequireOpen("Edit");
        ConnectAgainIfLost(true);
        if (IsEditing()) return;
        CheckWritable("Edit");
        if (!FRights.Edit) Refuse("edit records");
        if (FView.Empty()) throw EEngineError("Edit: there is no record to edit");
        if (RunTrigger(TTriggerMoment::BeforeEdit)) return;
        RequireOpen("Edit");
        ReadStepped(); // a trigger may have stepped
        if (FView.Empty()) throw EEngineError("Edit: there is no record to edit");
        TRowStamp read = FStorage->StampOf(FCurrent);
        TRowState stored = FStorage->StateOf(read);
        if (stored != TRowState::AsRead) Conflict("Edit", stored);
        FBuffer = FCurrent.Values;
        FBufferStamp = read;
        FInDoubt.reset();
        SetState(TEngineState::Edit);
        FOnStateChange();
        RunTrigger(TTriggerMoment::AfterEdit);
    });
}

HRESULT TFileDataSet::Delete() {
    return Run([&] {
        RequireOpen("Delete");
        ConnectAgainIfLost(true);
        if (FState == TEngineState::Insert) {
            OleCheck(Cancel());
            return;
        }
        CheckWritable("Delete");
        if (!FRights.Delete) Refuse("delete records");
        if (FView.Empty()) throw EEngineError("Delete: there is no record to delete");
        if (RunTrigger(TTriggerMoment::BeforeDelete)) return;
        RequireOpen("Delete");
        ReadStepped(); // a trigger may have stepped
        if (FView.Empty()) throw EEngineError("Delete: there is no record to delete");
        TRowState deleted = TRowState::AsRead;
        // The records around the one the cursor goes to are read with the delete where the
        // storage can: its neighbours in the view as it will be, for the page the controls read
        // after it.
        const size_t pos = FView.Pos();
        // The page after it is read before the delete, so that the view still holds a record
        // after the cursor's once it is gone.
        ReadNear(pos + 1);
        const size_t nextPos = pos + 1 < FView.Size() ? pos + 1 : pos > 0 ? pos - 1 : pos;
        TRecordList along;
        bool alongRead = false;
        FCache.Forget();
        try {
            deleted = FStorage->DeleteThenLoad(
                FStorage->StampOf(FCurrent),
                nextPos != pos ? NeighboursOf(nextPos, pos) : std::vector<int64_t>(), along, alongRead);
        } catch (const ECommitUnknown& e) {
            FLost = true;
            throw EEngineError("Delete: whether the record is deleted is unknown, because " +
                                   String(e.what()) +
                                   "; the next action connects again and reads the table afresh",
                               e.Code());
        }
        if (deleted != TRowState::AsRead) Conflict("Delete", deleted);
        bool wasEditing = IsEditing();
        FBuffer.clear();
        if (wasEditing) SetState(TEngineState::Browse);
        FView.Erase(pos);
        if (pos >= FView.Size() && pos > 0) FView.SetPos(pos - 1);
        if (alongRead) FCache.Keep(along);
        AfterStoring("Delete", "the record is deleted", [&] {
            LoadCurrent();
            if (wasEditing) FOnStateChange();
            FOnDataReset();
            FOnDataChange();
            RunTrigger(TTriggerMoment::AfterDelete);
        });
    });
}

bool TFileDataSet::PassesFilter(const std::vector<String>& Values) const {
    if (!FFiltered) return true;
    return std::all_of(FFilters.begin(), FFilters.end(),
                       [&](const TFilterCommand& c) { return c.Matches(Values[c.Field]); });
}

// Puts a stored record into the view at its key's place, or takes it out when the filter no
// longer keeps it, and moves the cursor there; a view that another program spoiled meanwhile is
// read again. Answers whether positions in the view changed.
bool TFileDataSet::PlaceRecord(int64_t RowId, const std::vector<String>& Values, bool IsNew, bool KeyMoved,
                               const TWritten& Written) {
    const String& key = Values[Schema().KeyIndex];
    // A record past the part of the view read: the view is read up to it (a new one then holds
    // its place, read with the slices).
    if (!FView.Complete() &&
        (!FView.Passed() || FStorage->KeyFromValue(FView.Boundary()) < FStorage->KeyFromValue(key))) {
        // A new record was not among the records counted unread.
        if (IsNew && PassesFilter(Values))
            if (auto unread = FView.Unread()) FView.SetUnread(*unread + 1);
        if (Written.ReadOnRead) FView.Take(Written.ReadOnSlice);
        ReadThrough(key);
        if (IsNew)
            if (auto at = FView.Find(RowId)) {
                FView.SetPos(*at);
                return true;
            }
    }
    switch (FView.Place(*FStorage, RowId, key, PassesFilter(Values), IsNew, KeyMoved, Written)) {
    case TView::TPlaced::Kept:
        return false;
    case TView::TPlaced::Placed:
        return true;
    case TView::TPlaced::Spoiled:
        break;
    }
    RebuildView();
    if (auto at = FindRow(RowId, &key)) MoveTo(*at);
    return true;
}

// The buffer stays: the next action connects again and looks whether the record is stored.
void TFileDataSet::UnknownPostOutcome(const ECommitUnknown& E, bool Inserting,
                                      const std::vector<String>& Values) {
    FLost = true;
    FInDoubt = TInDoubt{Inserting, Values, FBufferStamp};
    throw EEngineError("Post: whether the record is stored is unknown, because " + String(E.what()) +
                           "; the next action connects again and shows the record as it is stored (or, "
                           "when it is not, keeps it to be posted again)",
                       E.Code());
}

void TFileDataSet::PostBuffer() {
    if (!IsEditing()) return;
    CheckWritable("Post");
    if (!(FState == TEngineState::Insert ? FRights.Insert : FRights.Edit))
        Refuse(FState == TEngineState::Insert ? "insert records" : "edit records");
    if (FPosting) throw EEngineError("Post: already posting (called from inside the update-record handler)");
    {
        FPosting = true;
        struct TReset {
            bool& Flag;
            ~TReset() { Flag = false; }
        } reset{FPosting};
        FOnUpdateRecord();
    }
    if (!IsEditing()) return; // a handler cancelled or closed
    if (RunTrigger(TTriggerMoment::BeforePost) || !IsEditing()) return;
    // A handler or a trigger may have stepped: the view's upkeep below keeps the cursor's record.
    ReadStepped();

    const TSchema& schema = Schema();
    std::vector<String> values = FBuffer;
    String fault = CheckRecord(schema, values);
    if (!fault.empty()) throw EEngineError("Post refused: " + fault);
    bool inserting = FState == TEngineState::Insert;
    int64_t rowId = FBufferStamp.RowId;
    bool keyMoved = inserting;
    TRowState written = TRowState::AsRead;
    TWritten stored;
    // The row the record would follow at the end of the view: the last one but itself.
    if (!FView.Empty()) {
        stored.LastRow = FView.Back();
        if (stored.LastRow == rowId && !inserting)
            stored.LastRow = FView.Size() > 1 ? FView.At(FView.Size() - 2) : 0;
    }
    // A key past the part of the view read: the view is read on through it with the write, where
    // the storage can.
    // (The filter, compiled only then, lives as long as the write.)
    std::optional<TFilterProgram> filter;
    const String& key = values[schema.KeyIndex];
    if (!FView.Complete() &&
        (!FView.Passed() || FStorage->KeyFromValue(FView.Boundary()) < FStorage->KeyFromValue(key))) {
        filter = ViewFilter();
        stored.ReadOn = true;
        stored.ReadOnAfter = FView.Passed() ? &FView.Boundary() : nullptr;
        stored.ReadOnFilter = filter ? &*filter : nullptr;
        stored.ReadOnLimit = FNextSlice;
    }
    // The page around the record is shown by the handlers the post calls (a grid's refresh):
    // without them the write need not read it.
    stored.AroundAsked = FOnDataChange || FOnStateChange;
    // The write goes in a transaction of its own, or (where that is quicker) commits by itself.
    // Nothing read before the write is handed out after it.
    FCache.Forget();
    std::optional<TTransaction> transaction;
    if (!FStorage->WritesCommitAlone()) transaction.emplace(*FStorage);
    try {
        if (inserting)
            rowId = FStorage->Insert(values, stored);
        else
            written = FStorage->Update(FBufferStamp, values, stored);
    } catch (const ECommitUnknown& e) {
        UnknownPostOutcome(e, inserting, values);
    } catch (const EConnectionLost& e) {
        throw EConnectionLost("Post failed, the record is not stored: " + String(e.what()), e.Code());
    } catch (const EEngineError& e) {
        throw EEngineError("Post refused: " + String(e.what()), e.Code());
    }
    if (!inserting) {
        switch (written) {
        case TRowState::AsRead:
            break;
        case TRowState::Changed:
            throw EEngineError("Post refused: another user changed this record after you started editing it; "
                               "cancel and edit it again to see the new values");
        case TRowState::Gone:
            throw EEngineError("Post refused: another user deleted this record after you started editing it");
        }
        TKey before = FStorage->KeyFromValue(FBufferStamp.Key),
             after = FStorage->KeyFromValue(values[schema.KeyIndex]);
        keyMoved = before < after || after < before;
    }
    try {
        if (transaction) transaction->Commit();
    } catch (const ECommitUnknown& e) {
        UnknownPostOutcome(e, inserting, values);
    } catch (const EEngineError& e) {
        throw EEngineError("Post failed, the record is not stored: " + String(e.what()), e.Code());
    }
    // Only a committed record enters the view; from here on the record is stored. The records
    // the write read with it are those the page around it shows.
    SetState(TEngineState::Browse);
    FBuffer.clear();
    FCache.Keep(stored.Around);
    AfterStoring("Post", "the record is stored", [&] {
        bool reset = false;
        {
            // The search for the record's place reads many rows: under one lock.
            TReads reads(*FStorage);
            reset = PlaceRecord(rowId, values, inserting, keyMoved, stored);
            // The write's answer is the record fresh from storage when the storage gave it.
            if (stored.Record.Version != 0 && FView.Current() == rowId) {
                FCurrent = std::move(stored.Record);
                FUnread = false;
            } else
                LoadCurrent();
        }
        // The record's place in the view is this program's doing, by the key it stored.
        if (FView.Current() == rowId && FCurrent.Version != 0) FView.NoteOwnWrite(rowId, FCurrent.Version);
        FOnStateChange();
        if (reset) FOnDataReset();
        FOnDataChange();
        // After-post triggers see the stored record, counted.
        RunTrigger(TTriggerMoment::AfterPost);
    });
}

HRESULT TFileDataSet::Post(Variant* Result) {
    return Run([&] {
        RequireOpen("Post");
        ConnectAgainIfLost(true);
        PostBuffer();
        if (Result) *Result = true;
    });
}

HRESULT TFileDataSet::Cancel() {
    return Run([&] {
        if (!IsEditing()) return;
        FInDoubt.reset(); // the user gave the record up: nothing is looked for
        SetState(TEngineState::Cancel);
        FOnStateChange();
        // A handler that closed the table ended the cancel with it.
        if (FState != TEngineState::Cancel) return;
        FBuffer.clear();
        SetState(TEngineState::Browse);
        FOnStateChange();
        FOnDataChange();
    });
}
