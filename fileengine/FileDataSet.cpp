// The record engine's inner workings (TFileDataSet): construction, its states and rules, the
// record under the cursor read (and read again after a silent step or a failure), the view read
// lazily and read again, and the connection made again after it broke. The entry points stand
// above it: FileDataSetLife.cpp (open, close, settings and rights), FileDataSetCursor.cpp (moves
// and record numbers), FileDataSetEditing.cpp (append, edit, post, cancel, delete),
// FileDataSetFields.cpp (fields, the filter, going to a key) and FileDataSetPending.cpp (other
// users' changes); each runs through the guard in FileDataSetGuard.h, which this unit leaves
// out, so that nothing here calls up into them.
//
// The record engine's states (TEngineState, the one enum of the whole engine) and the steps
// between them; SetState refuses any other step:
//
//   from                   to        by
//   InActive               Browse    Open
//   Browse, Insert, Edit,  InActive  Close (also from a handler while a cancel runs)
//   Cancel
//   Browse                 Insert    Append (a record being typed is posted first)
//   Browse                 Edit      Edit
//   Insert, Edit           Browse    Post stored the record; Delete; a post whose outcome was
//                                    unknown found stored when the connection came back
//   Insert, Edit           Cancel    Cancel, while the state-change handler runs
//   Cancel                 Browse    Cancel, after it
#include "FileDataSet.h"

#include "StepTable.h"
#include "StorageFactory.h"

#include <iterator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

TFileDataSet::TFileDataSet() : TInterfacedObject<IFileDataSet>(IID_IFileDataSet) {}

namespace {
constexpr TStateStep<TEngineState> Steps[] = {
    {TEngineState::InActive, TEngineState::Browse}, {TEngineState::Browse, TEngineState::InActive},
    {TEngineState::Insert, TEngineState::InActive}, {TEngineState::Edit, TEngineState::InActive},
    {TEngineState::Cancel, TEngineState::InActive}, {TEngineState::Browse, TEngineState::Insert},
    {TEngineState::Browse, TEngineState::Edit},     {TEngineState::Insert, TEngineState::Browse},
    {TEngineState::Edit, TEngineState::Browse},     {TEngineState::Insert, TEngineState::Cancel},
    {TEngineState::Edit, TEngineState::Cancel},     {TEngineState::Cancel, TEngineState::Browse},
};
} // namespace

bool TFileDataSet::MayStep(TEngineState From, TEngineState To) {
    return ::MayStep(Steps, From, To);
}

void TFileDataSet::SetState(TEngineState To) {
    if (!MayStep(FState, To))
        throw EEngineError(String("The engine cannot go from ") + EngineStateText(FState) + " to " +
                           EngineStateText(To));
    FState = To;
}

HRESULT TFileDataSet::QueryInterface(const TGUID& IID, void** Obj) {
    if (Obj && IID == IID_IFileDataSetLocate) {
        *Obj = static_cast<IFileDataSetLocate*>(this);
        AddRef();
        return S_OK;
    }
    if (Obj && IID == IID_IFileDataSetWatch) {
        *Obj = static_cast<IFileDataSetWatch*>(this);
        AddRef();
        return S_OK;
    }
    return TInterfacedObject::QueryInterface(IID, Obj);
}

// The engine's rules, between two operations (a handler runs inside one, so only the outermost
// entry point checks):
//  1. The state is "InActive" exactly while no table is open; the view is then empty.
//  2. The buffer holds a value per field in "Insert" and "Edit", and nothing otherwise.
//  3. The record read is the one under the cursor while the view holds records, unless the
//     connection broke before it could be read (the next action connects again and reads it),
//     or a silent step left it unread: the record read is then the one beside the cursor that
//     the step left.
//  4. The view's own rules (View.h), and the record cache's (RecordCache.h).
//  5. While the view is not read whole, it holds a record after the cursor's (so that Eof, an
//     empty view and the next record are answered from the part read), unless the connection
//     broke before it could be read.
//  6. The storage's own rules (a server's connection: PgConnection.cpp).
String TFileDataSet::CheckOwnInvariants() const {
    if ((FState == TEngineState::InActive) != !IsOpen())
        return "engine rule 1: the state does not say whether a table is open";
    if (!IsOpen() && !FView.Empty()) return "engine rule 1: a closed table keeps a view";
    if (IsEditing() ? FBuffer.size() != Schema().Fields.size() : !FBuffer.empty())
        return "engine rule 2: the buffer does not fit the state";
    if (FUnread && !FLost &&
        (FView.Empty() || FSteppedFrom >= FView.Size() || FCurrent.RowId != FView.At(FSteppedFrom) ||
         (FSteppedFrom + 1 != FView.Pos() && FView.Pos() + 1 != FSteppedFrom)))
        return "engine rule 3: the record read is row " + IntToStr(FCurrent.RowId) +
               ", which is not the one a step left beside the cursor";
    if (!FView.Empty() && !FLost && !FUnread && FCurrent.RowId != FView.Current())
        return "engine rule 3: the record read is row " + IntToStr(FCurrent.RowId) +
               ", the cursor stands on row " + IntToStr(FView.Current());
    if (!FView.Complete() && !FLost && FView.Pos() + 1 >= FView.Size())
        return "engine rule 5: the view holds no record after the cursor's, and is not read whole";
    return String();
}

String TFileDataSet::CheckInvariants() const {
    String broken = CheckOwnInvariants();
    if (broken.empty()) broken = FCache.CheckInvariants();
    if (broken.empty()) broken = FView.CheckInvariants();
    if (broken.empty() && FStorage && !FLost) broken = FView.CheckKeys(*FStorage);
    if (broken.empty() && FStorage) broken = FStorage->CheckInvariants();
    return broken;
}

void TFileDataSet::AssertInvariants() const {
#ifdef ZARN_CHECK_INVARIANTS
    if (FDepth != 1) return;
    String broken = CheckOwnInvariants();
    if (broken.empty()) broken = FCache.CheckInvariants();
    if (broken.empty()) broken = FView.CheckChangedInvariants();
    if (broken.empty() && FStorage) broken = FStorage->CheckInvariants();
    if (broken.empty()) return;
    std::fprintf(stderr, "record engine: %s\n", broken.c_str());
    std::abort();
#endif
}

void TFileDataSet::RequireOpen(const char* Operation) const {
    if (!IsOpen())
        throw EEngineError(String(Operation) + ": the table is not open" +
                               (FSchemaFileName.empty() ? String() : " (schema \"" + FSchemaFileName + "\")"),
                           E_FAIL);
}

int TFileDataSet::FieldIndex(const Variant& Name, const char* Operation) const {
    RequireOpen(Operation);
    String converted;
    const String* text = Name.IfString();
    if (!text) text = &(converted = Name.AsString());
    const String& name = *text;
    // Fields are mostly asked for in turn (the columns of a grid's row, a form's edits): the
    // one after the field asked for last is tried first.
    const auto& fields = Schema().Fields;
    int i = FNextField < fields.size() && fields[FNextField].Name == name ? static_cast<int>(FNextField)
                                                                          : Schema().FindField(name);
    if (i >= 0) FNextField = static_cast<size_t>(i) + 1 < fields.size() ? static_cast<size_t>(i) + 1 : 0;
    if (i < 0) {
        String known;
        for (const auto& f : Schema().Fields)
            known += (known.empty() ? "" : ", ") + f.Name;
        throw EEngineError(String(Operation) + ": unknown field " + QuoteInput(name) + " (table " +
                               QuoteInput(Schema().TableName) + " has " + known + ")",
                           E_INVALIDARG);
    }
    return i;
}

void TFileDataSet::Refuse(const String& What) const {
    throw EEngineError("User " + QuoteInput(FAccessUser) + " may not " + What +
                           (IsOpen() ? " in table " + QuoteInput(Schema().TableName) : String()),
                       E_ACCESSDENIED);
}

// ---------------------------------------------------------------------------------------------
// The record under the cursor

// The row ids of the view near Pos, Pos among them: a page's rows before and after it, without
// the row Leaving (one that is about to go).
const std::vector<int64_t>& TFileDataSet::NeighboursOf(size_t Pos, size_t Leaving) {
    FView.Near(Pos, TRecordRead::EachWay + (Leaving == SIZE_MAX ? 0 : 1), Leaving, FAround);
    return FAround;
}

void TFileDataSet::ResettleRead() noexcept {
    if (FDepth != 1 || !IsOpen() || FView.Empty() || FLost || FUnread || FCurrent.RowId == FView.Current())
        return;
    try {
        LoadCurrent(TRead::Alone);
    } catch (const EConnectionLost&) {
        FLost = true;
    } catch (...) {
        // Read by the next action that moves; the failure already reported stands.
    }
}

void TFileDataSet::LoadCurrent(TRead How) {
    FUnread = false;
    if (IsOpen() && !FView.Complete()) ReadNear(FView.Pos());
    if (!IsOpen() || FView.Empty()) {
        FCurrent = TStoredRecord();
        return;
    }
    // A record another connection deleted reads as empty; IsRecordChanged reports it.
    switch (How) {
    case TRead::Alone:
        FStorage->Load(FView.Current(), FCurrent);
        break;
    case TRead::Ahead:
        // The rows a page from it shows (the step past its last row reads only when its record
        // is asked for), by their ids where the storage reads consecutive ones so.
        FAround.clear();
        for (size_t p = FView.Pos(), to = std::min(FView.Size(), p + TRecordRead::EachWay); p < to; ++p)
            FAround.push_back(FView.At(p));
        FCache.Jump(*FStorage, FAround, FCurrent);
        break;
    case TRead::Around:
        // A view of every row has the table's key order: its neighbours are read by the key.
        FCache.Around(*FStorage, FView.Current(), !ViewFiltered() ? nullptr : &NeighboursOf(FView.Pos()),
                      FCurrent);
        break;
    }
}

// A read that fails (a lost server connection) leaves the cursor where it was.
void TFileDataSet::MoveTo(size_t Pos, TRead How) {
    const size_t from = FView.Pos();
    FView.SetPos(Pos);
    try {
        LoadCurrent(How);
    } catch (...) {
        FView.SetPos(from);
        throw;
    }
}

void TFileDataSet::ReadStepped() {
    if (!FUnread) return;
    try {
        FCache.Step(*FStorage, FCurrent, FView.Current(), FView.Pos() < FSteppedFrom, FCurrent);
    } catch (...) {
        UndoUnreadStep();
        throw;
    }
    FUnread = false;
}

void TFileDataSet::UndoUnreadStep() noexcept {
    if (!FUnread) return;
    FUnread = false;
    FView.SetPos(FSteppedFrom);
}

// ---------------------------------------------------------------------------------------------
// The view read lazily: the slices of row ids after the part read, read as the cursor, a count,
// a key search or a written record need them.
//
// What each answer costs while the rest of the view is unread:
//  - a move, the record number, Bof and Eof: the part read, and the next slice when the cursor
//    (or its page) nears its end;
//  - RecordCount: one count of the records after the part read (the storage's own count without
//    a filter; with one, the rest read), kept until the view is read again;
//  - Last, and GotoRecord, a key search or a written record far on: the slices up to there.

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

// The storage's answer stands when the view agrees with it: the record found is in the view and
// holds its place there (nobody else wrote it since the view was read); then every record of the
// view before it that holds its place has a smaller key, and one written elsewhere with a key at
// or above the one looked for would be the storage's answer, or come after the record found in
// key order (out of place: a search passes over it). A filter may have left such a record out of
// the storage's answer, so with a filter on, the row before the record found must hold its place
// with a key below the one looked for too (the storage's record before it, else asked for). With
// none found, the view's last row must hold its place with a key below. Otherwise the view
// searches itself.
size_t TFileDataSet::SeekKeyByLookUp(const String& Key, TStoredRecord& Out) {
    const std::optional<TFilterProgram> filter = ViewFilter();
    TStorage::TKeyLookUp look;
    look.AskBefore = filter.has_value();
    if (FStorage->LookUpKey(Key, filter ? &*filter : nullptr, FView.Back(), look)) {
        const size_t k = static_cast<size_t>(Schema().KeyIndex);
        const TKey key = FStorage->KeyFromValue(Key);
        auto holds = [&](const TStoredRecord& R, const TKey& RKey) {
            return R.Version != 0 && !FView.MovedElsewhere(R.RowId, TRowKey{RKey, R.Version});
        };
        if (!look.Found) {
            const TKey last = FStorage->KeyFromValue(look.Last.Values[k]);
            if (FView.Complete() && holds(look.Last, last) && last < key) {
                Out = std::move(look.Last);
                return FView.Size() - 1;
            }
        } else if (const TKey at = FStorage->KeyFromValue(look.At.Values[k]);
                   holds(look.At, at) &&
                   (FView.Complete() || !(FStorage->KeyFromValue(FView.Boundary()) < at))) {
            // A local file reads a chunk's key alone as quickly as in company: the chunks' keys
            // are learned as the search meets them; a server's view looks in every chunk.
            TStorage* learn = FStorage->SearchPlan(FView.Size()).Probes <= 1 ? FStorage.get() : nullptr;
            if (const std::optional<size_t> place = FView.FindByKey(look.At.RowId, at, learn)) {
                bool first = !filter || *place == 0;
                if (!first) {
                    const int64_t before = FView.At(*place - 1);
                    std::vector<std::optional<TRowKey>> keys{TRowKey{TKey(), look.BeforeVersion}};
                    if (before != look.BeforeRow) FStorage->KeysOf({before}, keys);
                    first = keys[0] && (before == look.BeforeRow || keys[0]->Key < key) &&
                            !FView.MovedElsewhere(before, keys[0]);
                }
                if (first) {
                    Out = std::move(look.At);
                    return *place;
                }
            }
        }
    }
    return FView.Seek(*FStorage, Key, Out);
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

// ---------------------------------------------------------------------------------------------
// The view read again, and the connection made again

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
