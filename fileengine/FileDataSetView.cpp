// The record engine's view read lazily: the slices of row ids after the part read, read as the
// cursor, a count, a key search or a written record need them. Part of TFileDataSet
// (FileDataSet.h).
//
// What each answer costs while the rest of the view is unread:
//  - a move, the record number, Bof and Eof: the part read, and the next slice when the cursor
//    (or its page) nears its end;
//  - RecordCount: one count of the records after the part read (the storage's own count without
//    a filter; with one, the rest read), kept until the view is read again;
//  - Last, and GotoRecord, a key search or a written record far on: the slices up to there.
#include "FileDataSetGuard.h"

namespace {
// The slices grow, so that reading a long view takes few reads; this many first slices at most.
constexpr size_t GrowthLimit = 64;
} // namespace

bool TFileDataSet::ReadMore() {
    if (FView.Complete()) return false;
    const std::optional<TFilterProgram> filter = ViewFilter();
    TIdSlice slice;
    FStorage->ReadRowIdsAfter(FView.Passed() ? &FView.Boundary() : nullptr, filter ? &*filter : nullptr,
                              FNextSlice, slice);
    FView.Take(slice);
    FNextSlice = std::min(FNextSlice * 2, FSliceRows * GrowthLimit);
    return true;
}

bool TFileDataSet::Have(size_t Pos) {
    while (Pos >= FView.Size())
        if (!ReadMore()) return false;
    return true;
}

void TFileDataSet::ReadThrough(const TKey& Key) {
    while (!FView.Complete() && (!FView.Passed() || FStorage->KeyFromValue(FView.Boundary()) < Key))
        ReadMore();
}

void TFileDataSet::ReadThrough(const String& KeyText, int64_t* Found) {
    if (Found) *Found = 0;
    const TKey key = FStorage->KeyFromValue(KeyText);
    if (!FView.Complete() && (!FView.Passed() || FStorage->KeyFromValue(FView.Boundary()) < key)) {
        const std::optional<TFilterProgram> filter = ViewFilter();
        TIdSlice slice;
        int64_t found = 0;
        if (FStorage->ReadRowIdsThrough(FView.Passed() ? &FView.Boundary() : nullptr, KeyText,
                                        filter ? &*filter : nullptr, FNextSlice, slice, found)) {
            FView.Take(slice);
            if (Found) *Found = found;
        }
    }
    ReadThrough(key);
}

void TFileDataSet::ReadAll() {
    while (ReadMore()) {
    }
}

void TFileDataSet::ReadRest() {
    if (FView.Complete()) return;
    const std::optional<TFilterProgram> filter = ViewFilter();
    TIdSlice slice;
    TRecordList last;
    if (FStorage->ReadRest(FView.Passed() ? &FView.Boundary() : nullptr, filter ? &*filter : nullptr, slice,
                           last)) {
        FView.Take(slice);
        // Read by this action: the page at the end is handed out from them.
        FCache.Keep(last);
    }
    ReadAll();
}

void TFileDataSet::ReadNear(size_t Pos) {
    Have(Pos + TRecordRead::EachWay + 1);
}

size_t TFileDataSet::Count() {
    if (auto unread = FView.Unread()) return FView.Size() + *unread;
    const std::optional<TFilterProgram> filter = ViewFilter();
    const size_t unread =
        FStorage->CountAfter(FView.Passed() ? &FView.Boundary() : nullptr, filter ? &*filter : nullptr);
    FView.SetUnread(unread);
    return FView.Size() + unread;
}

std::optional<size_t> TFileDataSet::FindRow(int64_t RowId, const String* KeyText) {
    if (!FView.Complete()) {
        if (KeyText) ReadThrough(*KeyText);
        if (auto at = FView.Find(RowId)) return at;
        if (FView.Complete()) return std::nullopt;
        // Not at the key it had: at its key now, when it is still there.
        auto now = FStorage->KeyOf(RowId);
        if (!now) return std::nullopt;
        ReadThrough(now->Key);
    }
    return FView.Find(RowId);
}

size_t TFileDataSet::SeekKey(const String& KeyText, TStoredRecord& Out) {
    const TKey key = FStorage->KeyFromValue(KeyText);
    // Past the part read, where the storage reads up to the key in one read: the first record
    // at or after the key is known by that read (unless another program moved it before the
    // part read, which the view then holds elsewhere).
    const size_t before = FView.Size();
    int64_t found = 0;
    ReadThrough(KeyText, &found);
    if (found != 0)
        if (auto at = FView.Find(found); at && *at >= before) {
            FStorage->Load(found, Out);
            return *at;
        }
    const size_t held = FView.Size();
    size_t pos = SeekKeyByLookUp(KeyText, Out);
    const bool below =
        Out.Version != 0 && FStorage->KeyFromValue(Out.Values[static_cast<size_t>(Schema().KeyIndex)]) < key;
    // No record held has the key or a greater one: the first one after the part read has (its
    // key is past the boundary, which is past the key).
    if (below && Have(held)) {
        pos = held;
        FStorage->Load(FView.At(pos), Out);
    }
    return pos;
}

namespace {
// Record numbers run from 1 to the count; an empty view has only 0.
[[noreturn]] void OutOfRange(int64_t No, size_t Count, const char* Operation) {
    throw EEngineError(String(Operation) + ": record number " + IntToStr(No) + " is out of range (" +
                           (Count == 0 ? String("the view is empty, only 0 is valid")
                                       : "1 to " + IntToStr(static_cast<int64_t>(Count))) +
                           ")",
                       E_INVALIDARG);
}
} // namespace

size_t TFileDataSet::RecordPlace(const Variant& No, const char* Operation) {
    const int64_t n = No.AsInteger();
    if (n >= 1 && Have(static_cast<size_t>(n - 1))) return static_cast<size_t>(n - 1);
    if (n == 0 && !Have(0)) return 0;
    OutOfRange(n, Count(), Operation);
}

void TFileDataSet::KeepAhead() noexcept {
    if (!IsOpen() || FLost || FView.Complete()) return;
    try {
        Have(FView.Pos() + 1);
    } catch (const EConnectionLost&) {
        FLost = true;
    } catch (...) {
        // Read by the next action that needs it.
    }
}
