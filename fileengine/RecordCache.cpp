/*
 * Serves single records from two batches read ahead: a walk, read in one direction and handed out
 * forwards, and a window, searched by row id. Jump, Step and Around look at what is held first,
 * then read a new batch, and turn to Storage.Load for the one record when the batch is refused. A
 * held batch serves only while Fresh, and carries the FAction that read it.
 */
#include "RecordCache.h"

#include <ctime>
#include <utility>

namespace {
// The time to a few milliseconds, enough for the records' lifetime: every step asks for it, and
// this clock costs far less than a precise one.
std::chrono::nanoseconds CoarseNow() {
    timespec now{};
    // Monotonic, so setting the system's date neither ages the held records nor keeps them longer.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool Fresh(std::chrono::nanoseconds Read) {
    return CoarseNow() - Read <= TRecordCache::Lifetime;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The walk and the window

bool TRecordCache::TWalk::GoesOnFrom(int64_t From, bool Backward_) const {
    // At is 0 while the walk stands nowhere. The direction must match, as the records lie in the
    // order they were read.
    return At != 0 && At == From && Backward == Backward_ && Fresh(Read);
}

bool TRecordCache::TWalk::StandsOn(int64_t RowId) const {
    return At != 0 && At == RowId && Fresh(Read);
}

// Searches only forwards from Next, and rows passed over are given up: with rows 5, 6, 7 held and
// Next 0, taking 7 sets Next to 3, and 6 can no longer be had. A miss changes nothing.
bool TRecordCache::TWalk::Take(int64_t RowId, TStoredRecord& Out) {
    for (size_t i = Next; i < Records.Size(); ++i) {
        if (Records[i].RowId != RowId) continue;
        // The slot is left with what Out held before, so slots below Next are no longer records of
        // the walk.
        std::swap(Out, Records[i]);
        Next = i + 1;
        At = RowId;
        return true;
    }
    return false;
}

void TRecordCache::TWalk::End() {
    Records.Clear();
    Next = 0;
    At = 0;
}

// Copies where the walk swaps: the window stays whole and can give the same row again.
bool TRecordCache::TWindow::Take(int64_t RowId, TStoredRecord& Out) const {
    if (Records.Empty() || !Fresh(Read)) return false;
    for (size_t i = 0; i < Records.Size(); ++i) {
        const TStoredRecord& r = Records[i];
        if (r.RowId != RowId) continue;
        Out.RowId = r.RowId;
        Out.Version = r.Version;
        Out.Values.resize(r.Values.size());
        for (size_t v = 0; v < r.Values.size(); ++v)
            Out.Values[v].assign(r.Values[v]);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reading

void TRecordCache::Forget() {
    FWalk.End();
    FWindow.Records.Clear();
}

// Step and StepHeld do not call this, so a batch of an earlier action can go on serving them until
// its Lifetime is over.
void TRecordCache::ForgetEarlierActions() {
    if (FWindow.Action != FAction) FWindow.Records.Clear();
    if (FWalk.Action != FAction) FWalk.End();
}

// Leaves At alone: the caller must Take a record or End the walk next, or At would still name a
// row of the walk before.
bool TRecordCache::ReadWalk(TStorage& Storage, const TRecordRead& What, bool Backward) {
    FWalk.Next = 0;
    FWalk.Backward = Backward;
    try {
        if (!Storage.ReadRecords(What, FWalk.Records)) {
            FWalk.End();
            return false;
        }
    } catch (...) {
        FWalk.End();
        throw;
    }
    // These two kinds bring the named row besides the Limit: for 5 rows Jump sets Limit 4, and a
    // full answer is 5 records.
    const bool withFirst =
        What.Kind == TRecordRead::TKind::FromRow || What.Kind == TRecordRead::TKind::RowRun;
    const int64_t asked = What.Limit + (withFirst ? 1 : 0);
    FWalk.Full = static_cast<int64_t>(FWalk.Records.Size()) == asked;
    FWalk.Read = CoarseNow();
    FWalk.Action = FAction;
    return true;
}

bool TRecordCache::StepHeld(const TStoredRecord& From, int64_t RowId, bool Backward, TStoredRecord& Out) {
    return FWindow.Take(RowId, Out) || (FWalk.GoesOnFrom(From.RowId, Backward) && FWalk.Take(RowId, Out));
}

// Rows must not be empty: its first is the row wanted, the others are read along for the steps to
// come.
bool TRecordCache::Jump(TStorage& Storage, const std::vector<int64_t>& Rows, TStoredRecord& Out) {
    const int64_t RowId = Rows.front();
    ForgetEarlierActions();
    if (FWindow.Take(RowId, Out)) return true;
    // The walk swapped this record out to the caller and no longer has it, so Out itself is the
    // copy to go on with.
    if (Out.RowId == RowId && Out.Version != 0 && FWalk.StandsOn(RowId)) return true;
    FWalk.End();
    FWindow.Records.Clear();
    // Rows 7, 8, 9 make a run with Limit 2; 7, 9 do not, nor does a single row, and these are read
    // by FromRow.
    bool consecutive = Rows.size() > 1;
    for (size_t i = 1; consecutive && i < Rows.size(); ++i)
        consecutive = Rows[i] == RowId + static_cast<int64_t>(i);
    FRead.RowId = RowId;
    bool read = false;
    if (consecutive) {
        FRead.Kind = TRecordRead::TKind::RowRun;
        FRead.Limit = static_cast<int64_t>(Rows.size()) - 1;
        read = ReadWalk(Storage, FRead, false);
    }
    if (!read) {
        FRead.Kind = TRecordRead::TKind::FromRow;
        FRead.Limit = static_cast<int64_t>(Rows.size()) - 1;
        read = ReadWalk(Storage, FRead, false);
    }
    if (!read) return Storage.Load(RowId, Out);
    if (FWalk.Take(RowId, Out)) return true;
    // A row that is gone has no key to read from: it reads as missing, the way Load reads it.
    FWalk.End();
    Storage.Missing(RowId, Out);
    return false;
}

void TRecordCache::Step(TStorage& Storage, const TStoredRecord& From, int64_t RowId, bool Backward,
                        TStoredRecord& Out) {
    if (FWindow.Take(RowId, Out)) return;
    const size_t key = static_cast<size_t>(Storage.Schema().KeyIndex);
    const TStoredRecord* after = &From;
    if (FWalk.GoesOnFrom(From.RowId, Backward)) {
        if (FWalk.Take(RowId, Out)) return;
        // The walk reads on from the last record read, when it found all it asked for (else it
        // reached the end of the table): the one under the cursor when it was handed out last,
        // else one passed over (and so still whole).
        if (FWalk.Next < FWalk.Records.Size()) after = &FWalk.Records[FWalk.Records.Size() - 1];
        // Fewer records than asked for means nothing lies beyond them, so another read on would be
        // wasted.
        if (!FWalk.Full) after = nullptr;
    } else {
        FWalk.End();
        FWindow.Records.Clear();
        // A record that was not there when read has no place to walk from.
        if (From.Version == 0 || From.Values.empty()) after = nullptr;
    }
    if (after) {
        FRead.Kind = Backward ? TRecordRead::TKind::BeforeKey : TRecordRead::TKind::AfterKey;
        FRead.Key = after->Values[key];
        FRead.Limit = RunRows;
        if (ReadWalk(Storage, FRead, Backward) && FWalk.Take(RowId, Out)) return;
    }
    // Also reached when the new batch lacks RowId. The cursor then stands on a row outside the
    // walk, which therefore cannot go on.
    FWalk.End();
    Storage.Load(RowId, Out);
}

// With Near the window gets the rows it lists, without it the neighbours of RowId, up to EachWay.
bool TRecordCache::Around(TStorage& Storage, int64_t RowId, const std::vector<int64_t>* Near,
                          TStoredRecord& Out) {
    ForgetEarlierActions();
    if (FWindow.Take(RowId, Out)) return true;
    FWalk.End();
    FRead.Kind = Near ? TRecordRead::TKind::Rows : TRecordRead::TKind::AroundRow;
    FRead.RowId = RowId;
    FRead.RowIds = Near;
    FRead.Limit = TRecordRead::EachWay;
    bool read = false;
    try {
        read = Storage.ReadRecords(FRead, FWindow.Records);
    } catch (...) {
        FWindow.Records.Clear();
        throw;
    }
    // The list belongs to the caller, while FRead outlives this call.
    FRead.RowIds = nullptr;
    if (!read) {
        FWindow.Records.Clear();
        return Storage.Load(RowId, Out);
    }
    FWindow.Read = CoarseNow();
    FWindow.Action = FAction;
    if (FWindow.Take(RowId, Out)) return true;
    // A row that is gone reads as missing, the way Load reads it.
    Storage.Missing(RowId, Out);
    return false;
}

// Their lifetime counts from this call, so they should be newly read. The caller's list gets the
// window's former records in exchange.
void TRecordCache::Keep(TRecordList& Records) {
    FWalk.End();
    FWindow.Records.Swap(Records);
    FWindow.Read = CoarseNow();
    FWindow.Action = FAction;
}

// Answers the first rule found broken, or an empty string when all hold. Next may equal the size:
// the walk is then used up, yet still stands on its last record.
String TRecordCache::CheckInvariants() const {
    if (FWalk.Next > FWalk.Records.Size())
        return "record cache rule 4: the walk handed out more records than it read";
    if (FWalk.Records.Empty() && FWalk.At != 0)
        return "record cache rule 4: a walk that holds no records stands on row " + IntToStr(FWalk.At);
    if (FWalk.Next > 0 && FWalk.At == 0)
        return "record cache rule 4: a walk handed out a record but stands on none";
    if (!FWalk.Records.Empty() && FWalk.Action > FAction)
        return "record cache rule 1: the walk was read by an action not begun yet";
    if (!FWindow.Records.Empty() && FWindow.Action > FAction)
        return "record cache rule 1: the window was read by an action not begun yet";
    return String();
}
