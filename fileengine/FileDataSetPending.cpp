// The record engine with several users: other programs' changes taken in (the pending count,
// the view read again), the connection made again after it broke, and a post whose outcome was
// unknown settled once it is back. Part of TFileDataSet (FileDataSet.h).
#include "FileDataSetGuard.h"

#include "StorageFactory.h"

// ---------------------------------------------------------------------------------------------
// Several users

HRESULT TFileDataSet::IsRecordChanged(Variant* Result) {
    return Answer(Result, [&] {
        if (!IsOpen() || FView.Empty()) return Variant(false);
        ConnectAgainIfLost(false);
        if (FView.Empty()) return Variant(false);
        // It reads the record's stored state now: records read before are not handed out after
        // it, so that a step shows no older record than this answer has seen.
        FCache.Forget();
        return Variant(FStorage->StateOf(FStorage->StampOf(FCurrent)) != TRowState::AsRead);
    });
}

HRESULT TFileDataSet::PendingCount(Variant* Result) {
    return Answer(Result, [&] {
        if (!IsOpen()) return Variant(0);
        // A lost connection may have missed changes: ProcessPending connects again.
        if (FLost || FStorage->ConnectionLost()) return Variant(1);
        return Variant(std::max<int64_t>(FStorage->PendingChanges(), FUntold ? 1 : 0));
    });
}

HRESULT TFileDataSet::ChangeSocket(Variant* Result) {
    return Answer(Result, [&] { return Variant(IsOpen() && !FLost ? FStorage->NoticeSocket() : -1); });
}

bool TFileDataSet::WaitForPending(std::chrono::milliseconds Timeout, int64_t AtLeast) {
    if (!IsOpen()) return false;
    if (FLost || FStorage->ConnectionLost()) return AtLeast <= 1;
    return FStorage->WaitForChanges(Timeout, FUntold ? AtLeast - 1 : AtLeast);
}

// The view read again, as stored now: its first slice (the rest is read as it is needed).
void TFileDataSet::ReadView(std::optional<int64_t> Mark, bool First) {
    const std::optional<TFilterProgram> filter = ViewFilter();
    TIdSlice slice;
    int64_t version = 0;
    // Records read before the view was read again are not handed out after it.
    FCache.Forget();
    TRecordList first;
    if (!Mark)
        version = FStorage->MarkAndReadView(filter ? &*filter : nullptr, FSliceRows, slice,
                                            First ? &first : nullptr);
    else
        FStorage->ReadRowIdsAfter(nullptr, filter ? &*filter : nullptr, FSliceRows, slice);
    FView.Start(Mark ? *Mark : version);
    FView.Take(slice);
    FNextSlice = FSliceRows;
    FCache.Keep(first);
}

bool TFileDataSet::ReadViewThrough(std::optional<int64_t> Mark, const String& KeyText) {
    const std::optional<TFilterProgram> filter = ViewFilter();
    TIdSlice slice;
    TRecordList around;
    int64_t version = 0, found = 0;
    FCache.Forget();
    if (!FStorage->ReadViewThrough(Mark ? nullptr : &version, KeyText, filter ? &*filter : nullptr,
                                   FSliceRows, slice, found, around))
        return false;
    FView.Start(Mark ? *Mark : version);
    FView.Take(slice);
    FNextSlice = FSliceRows;
    FCache.Keep(around);
    return true;
}

// Reads the view again, keeping the cursor on its record when it is still there. Ahead: the
// record read with the mark taken before, when there is one: most often it stays.
void TFileDataSet::RebuildView(std::optional<int64_t> Mark, std::optional<TStoredRecord> Ahead) {
    const int64_t keep = FView.Current();
    const size_t oldPos = FView.Pos();
    // Its key as stored now (read with the mark), else as read last.
    const std::vector<String>& values = Ahead && Ahead->Version != 0 ? Ahead->Values : FCurrent.Values;
    const String keepKey =
        FCurrent.RowId == keep && !values.empty() ? values[static_cast<size_t>(Schema().KeyIndex)] : String();
    // The view up to the record's key, and the records around it, in one read where the storage can.
    if (keepKey.empty() || !ReadViewThrough(Mark, keepKey)) ReadView(Mark);
    const std::optional<size_t> at =
        keep ? FindRow(keep, keepKey.empty() ? nullptr : &keepKey) : std::nullopt;
    if (at) {
        FView.SetPos(*at);
    } else {
        Have(oldPos);
        FView.SetPos(FView.Empty() ? 0 : std::min(oldPos, FView.Size() - 1));
    }
    if (Ahead && at)
        FCurrent = std::move(*Ahead);
    else
        LoadCurrent();
}

// The controls hear of a view read again, and of a state changed when the view was read
// again by an action that could not tell them.
void TFileDataSet::TellViewChanged() {
    const bool state = std::exchange(FStateUntold, false);
    FUntold = false;
    if (state) FOnStateChange();
    FOnDataReset();
    FOnDataChange();
}

HRESULT TFileDataSet::ProcessPending() {
    return Run([&] {
        RequireOpen("ProcessPending");
        if (ConnectAgainIfLost(true)) return;
        // Notices that have not arrived yet come with the answer of the view's mark; the view
        // is read again only when there are any.
        int64_t arrived = FStorage->PendingChanges();
        FCache.Forget();
        std::optional<int64_t> mark;
        std::optional<TStoredRecord> ahead;
        if (arrived == 0 && !FView.Empty()) {
            ahead.emplace();
            ahead->RowId = FView.Current();
            mark = FStorage->MarkRead(&arrived, &*ahead);
        } else if (arrived == 0) {
            mark = FStorage->MarkRead(&arrived);
        }
        if (arrived > 0)
            RebuildView(mark, std::move(ahead));
        else if (!FUntold)
            return;
        TellViewChanged();
    });
}

bool TFileDataSet::ConnectAgainIfLost(bool Tell) {
    if (!FLost && !FStorage->ConnectionLost()) return false;
    FLost = true;
    if (FDepth > 1)
        throw EEngineError("The connection to the server of " + FStorage->Place() +
                           " is lost; the next action connects again");
    std::unique_ptr<TStorage> storage;
    try {
        storage = OpenStorage(Schema(), TStorageMode::Use);
    } catch (const EEngineError& e) {
        throw EEngineError("The connection to the server is lost and cannot be made again yet: " +
                               String(e.what()) + "; the next action tries again",
                           e.Code());
    }
    // Another table under the name (the one opened was dropped, or made again) holds none of
    // the records the view shows: it is no reconnection.
    if (storage->Identity() != FStorage->Identity())
        throw EEngineError("The connection to the server is made again, but " + storage->Place() +
                           " is not the table that was opened: it was dropped and made again since. Close it "
                           "and open it again");
    const int64_t keep = FView.Current();
    const String keepKey = FCurrent.Values.empty() ? String() : FCurrent.Values[Schema().KeyIndex];
    FStorage = std::move(storage);
    FLost = false;
    FCache.Forget();
    ReadView();
    // The record, or the one after its key's place when another program deleted it meanwhile.
    const std::optional<size_t> at =
        keep ? FindRow(keep, keepKey.empty() ? nullptr : &keepKey) : std::nullopt;
    TStoredRecord ignored;
    FView.SetPos(at ? *at : keep && Have(0) && !keepKey.empty() ? SeekKey(keepKey, ignored) : 0);
    LoadCurrent();
    const bool settled = SettleInDoubt();
    if (Tell) {
        FStateUntold = FStateUntold || settled;
        TellViewChanged();
    } else {
        FUntold = true;
        FStateUntold = FStateUntold || settled;
    }
    return true;
}

// The row the post was to write holds what it sent, at a version it did not read: the post was
// stored (another program storing exactly the same is the same to the user). Otherwise the
// buffer stays, to be posted again; a post refused then says why.
bool TFileDataSet::SettleInDoubt() {
    auto doubt = std::exchange(FInDoubt, std::nullopt);
    if (!doubt || !IsEditing()) return false;
    const int64_t row =
        doubt->Inserting ? FStorage->FindKey(doubt->Values[Schema().KeyIndex]) : doubt->Stamp.RowId;
    TStoredRecord stored;
    if (row == 0 || !FStorage->Load(row, stored) || stored.Values != doubt->Values ||
        (!doubt->Inserting && stored.Version == doubt->Stamp.Version))
        return false;
    SetState(TEngineState::Browse);
    FBuffer.clear();
    if (auto at = FindRow(row, &doubt->Values[Schema().KeyIndex])) {
        FView.SetPos(*at);
        FCurrent = std::move(stored);
    }
    return true;
}
