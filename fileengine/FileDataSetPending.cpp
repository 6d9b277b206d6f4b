// The record engine with several users (TFileDataSet): whether the record read changed, the
// pending count and the socket that tells of changes, and other programs' changes taken in (the
// view read again). Entry points above FileDataSet.cpp, which reads the view again and makes a
// lost connection again. Part of TFileDataSet (FileDataSet.h).
#include "FileDataSetGuard.h"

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
