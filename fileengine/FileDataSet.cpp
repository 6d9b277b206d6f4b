// The record engine (TFileDataSet): its states, its entry points' life, settings and rights,
// the cursor and editing. Other users' changes and reconnection are in FileDataSetPending.cpp;
// fields, the filter and the key search in FileDataSetFields.cpp; the entry-point guard in
// FileDataSetGuard.h.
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
#include "FileDataSetGuard.h"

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

// ---------------------------------------------------------------------------------------------
// Cursor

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

// ---------------------------------------------------------------------------------------------
// Editing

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
    const std::optional<TFilterProgram> filter = ViewFilter();
    const String& key = values[schema.KeyIndex];
    if (!FView.Complete() &&
        (!FView.Passed() || FStorage->KeyFromValue(FView.Boundary()) < FStorage->KeyFromValue(key))) {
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

HRESULT TFileDataSet::State(Variant* Result) {
    return AnswerUnread(Result, [&] { return Variant(EngineStateText(FState)); });
}
