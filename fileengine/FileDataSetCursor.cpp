// The record engine's cursor (TFileDataSet): the moves that notify, the silent steps and jumps a
// page read makes, the answers about the cursor's place and the record numbers. Entry points
// above FileDataSet.cpp. Part of TFileDataSet (FileDataSet.h).
#include "FileDataSetGuard.h"

// Moves that notify: in Insert, and in Edit when the move leaves the edited record, the
// buffer is posted first; a refused post stops the move.
template <class F> void TFileDataSet::NotifyMove(F&& Target) {
    RequireOpen("Move");
    ConnectAgainIfLost(true);
    bool post = FState == TEngineState::Insert;
    if (FState == TEngineState::Edit && Have(0)) post = FView.At(Target()) != FBufferStamp.RowId;
    if (post) {
        PostBuffer();
        if (IsEditing()) return;
        RequireOpen("Move");
    }
    if (Have(0)) MoveTo(Target());
    FOnDataChange();
}

HRESULT TFileDataSet::First() {
    return Run([&] { NotifyMove([] { return size_t(0); }); });
}

HRESULT TFileDataSet::Prior() {
    return Run([&] { NotifyMove([&] { return FView.Pos() > 0 ? FView.Pos() - 1 : 0; }); });
}

HRESULT TFileDataSet::Next() {
    return Run([&] { NotifyMove([&] { return Have(FView.Pos() + 1) ? FView.Pos() + 1 : FView.Pos(); }); });
}

HRESULT TFileDataSet::Last() {
    return Run([&] {
        NotifyMove([&] {
            ReadRest();
            return FView.Size() - 1;
        });
    });
}

HRESULT TFileDataSet::Bof(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(FView.Empty() || FView.Pos() == 0); });
}

HRESULT TFileDataSet::Eof(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(!Have(FView.Pos() + 1)); });
}

HRESULT TFileDataSet::IsEmpty(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(!Have(0)); });
}

HRESULT TFileDataSet::RecordCount(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(static_cast<int64_t>(IsOpen() ? Count() : 0)); });
}

HRESULT TFileDataSet::RecNo(Variant* Result) {
    return AnswerUnread(
        Result, [&] { return Variant(FView.Empty() ? int64_t(0) : static_cast<int64_t>(FView.Pos() + 1)); });
}

HRESULT TFileDataSet::GotoRecord(const Variant& RecordNo) {
    return Guard([&] {
        RequireOpen("GotoRecord");
        // The numbers the caller can have had: up to the count, or, while it was not asked, up
        // to the records read.
        const size_t known = FView.Size() + FView.Unread().value_or(0);
        // A number the caller took from the view before it was read again goes to the nearest
        // record of the view now, as a number of a view that another program changed would.
        if (ConnectAgainIfLost(false) && RecordNo.AsInteger() >= 1 &&
            static_cast<uint64_t>(RecordNo.AsInteger()) <= known &&
            !Have(static_cast<size_t>(RecordNo.AsInteger() - 1)))
            return FView.Empty() ? void() : MoveTo(FView.Size() - 1, TRead::Alone);
        size_t pos = RecordPlace(RecordNo, "GotoRecord");
        // A silent jump usually begins a page, read on with silent steps. The records after it
        // in the table are the next ones of the view unless a filter leaves rows out.
        if (!FView.Empty()) MoveTo(pos, !ViewFiltered() ? TRead::Ahead : TRead::Around);
    });
}

HRESULT TFileDataSet::GotoRecordNotify(const Variant& RecordNo) {
    return Run([&] {
        RequireOpen("GotoRecordNotify");
        ConnectAgainIfLost(true);
        RecordPlace(RecordNo, "GotoRecordNotify");
        // Posting may add a record before the target; the number is checked again after it.
        NotifyMove([&] { return RecordPlace(RecordNo, "GotoRecordNotify"); });
    });
}

// The silent steps read pages: each continues the storage's walk from the record under the
// cursor when it can. Like GotoRecord, they call no handler.
void TFileDataSet::StepTo(size_t Pos) {
    // The slice after a page's last record is read before the step, so that the walk goes on.
    Have(Pos + 1);
    ReadStepped();
    const size_t from = FView.Pos();
    if (!FCache.StepHeld(FCurrent, FView.At(Pos), Pos < from, FCurrent)) {
        FUnread = true;
        FSteppedFrom = from;
    }
    FView.SetPos(Pos);
}

HRESULT TFileDataSet::StepNext() {
    return Guard([&] {
        RequireOpen("StepNext");
        ConnectAgainIfLost(false);
        if (Have(FView.Pos() + 1)) StepTo(FView.Pos() + 1);
    });
}

HRESULT TFileDataSet::StepPrior() {
    return Guard([&] {
        RequireOpen("StepPrior");
        ConnectAgainIfLost(false);
        if (!FView.Empty() && FView.Pos() > 0) StepTo(FView.Pos() - 1);
    });
}
