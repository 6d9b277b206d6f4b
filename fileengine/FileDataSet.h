// The record engine: one table of a schema file, a cursor over its records in key order
// (all of them, or those the filter keeps), an edit buffer, states and callbacks.
#pragma once

#include "Access.h"
#include "EngineState.h"
#include "Filter.h"
#include "IFileDataSet.h"
#include "IFileDataSetLocate.h"
#include "IFileDataSetWatch.h"
#include "RecordCache.h"
#include "Storage.h"
#include "View.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// One object, one reference count, answering IFileDataSet, IFileDataSetLocate and
// IFileDataSetWatch.
class TFileDataSet : public TInterfacedObject<IFileDataSet>,
                     public IFileDataSetLocate,
                     public IFileDataSetWatch {
public:
    TFileDataSet();

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
    uint32_t AddRef() override { return TInterfacedObject::AddRef(); }
    uint32_t Release() override { return TInterfacedObject::Release(); }

    HRESULT Open(Variant* Result) override;
    HRESULT Close() override;
    HRESULT Active(Variant* Result) override;
    void AttachDataSet(IFileDataSetTriggers* DataSet) override { FTriggers = DataSet; }

    void SetSchemaFileName(const String& Name) override { FSchemaFileName = Name; }
    HRESULT SetAccessUser(const Variant& User) override;
    HRESULT SetAccessFile(const Variant& FileName) override;
    HRESULT UserKind(Variant* Result) override;
    HRESULT LoadAccessFile(const Variant& FileName) override;
    HRESULT ReadOnly(Variant* Result) override;
    HRESULT SetReadOnly(const Variant& Value) override;
    HRESULT SetEngineFlagA(const Variant& Value) override;
    HRESULT SetEngineFlagB(const Variant& Value) override;

    void SetOnDataChange(const TEngineEvent& Handler) override { FOnDataChange = Handler; }
    void SetOnUpdateRecord(const TEngineEvent& Handler) override { FOnUpdateRecord = Handler; }
    void SetOnStateChange(const TEngineEvent& Handler) override { FOnStateChange = Handler; }
    void SetOnDataReset(const TEngineEvent& Handler) override { FOnDataReset = Handler; }

    HRESULT First() override;
    HRESULT Prior() override;
    HRESULT Next() override;
    HRESULT Last() override;
    HRESULT Bof(Variant* Result) override;
    HRESULT Eof(Variant* Result) override;
    HRESULT IsEmpty(Variant* Result) override;
    HRESULT RecordCount(Variant* Result) override;
    HRESULT RecNo(Variant* Result) override;
    HRESULT GotoRecord(const Variant& RecordNo) override;
    HRESULT GotoRecordNotify(const Variant& RecordNo) override;
    HRESULT StepNext() override;
    HRESULT StepPrior() override;

    HRESULT Append() override;
    HRESULT Edit() override;
    HRESULT Delete() override;
    HRESULT Post(Variant* Result) override;
    HRESULT Cancel() override;
    HRESULT State(Variant* Result) override;
    HRESULT IsRecordChanged(Variant* Result) override;
    HRESULT PendingCount(Variant* Result) override;
    HRESULT ProcessPending() override;
    // Waits until PendingCount reaches AtLeast, at most Timeout; answers whether it did. Not
    // part of the interface: for programs (and tests) that take changes in as they come.
    bool WaitForPending(std::chrono::milliseconds Timeout, int64_t AtLeast = 1);
    // The round trips to the server of the table open now (0 on a file); for tests and benchmarks.
    int64_t RoundTrips() const { return IsOpen() ? FStorage->RoundTrips() : 0; }
    // The engine's rules and its view's (View.h), checked between two operations: empty when
    // they hold, else the first one broken. The sanitizer build asserts them after every entry
    // point; tests ask after every step. Not part of the interface.
    String CheckInvariants() const;
    // The bytes the view holds; for benchmarks.
    size_t ViewBytes() const { return FView.HeldBytes(); }
    // The row ids the view reads at once: the first slice, and the first after it (each later
    // one twice the one before, up to 64 times this). For tests, whose tables are small.
    void SetSliceRows(size_t Rows) { FSliceRows = std::max<size_t>(1, Rows); }

    HRESULT FieldCount(Variant* Result) override;
    HRESULT FieldName(const Variant& Index, Variant* Result) override;
    HRESULT GetFieldValue(const Variant& Name, Variant* Result) override;
    HRESULT SetFieldValue(const Variant& Name, const Variant& Value) override;
    HRESULT IsKeyField(const Variant& Name, Variant* Result) override;
    HRESULT FieldSize(const Variant& Name, Variant* Result) override;

    HRESULT Filtered(Variant* Result) override;
    HRESULT SetFiltered(const Variant& Value) override;
    HRESULT ClearFilterCommands() override;
    HRESULT AddFilterCommand(const Variant& Line, Variant* Result) override;

    HRESULT LocateKey(const Variant& Key, Variant* Result) override;

    HRESULT ChangeSocket(Variant* Result) override;
    bool InOperation() const override { return FDepth > 0; }

private:
    // The steps between states (the table at the top of FileDataSet.cpp).
    static bool MayStep(TEngineState From, TEngineState To);
    void SetState(TEngineState To);

    template <class F> HRESULT Guard(F&& Body);
    String CheckOwnInvariants() const;
    void AssertInvariants() const;
    template <class F> HRESULT Run(F&& Body);
    template <class F> HRESULT Answer(Variant* Result, F&& Body);
    template <class F> HRESULT AnswerUnread(Variant* Result, F&& Body);

    bool IsOpen() const { return FStorage != nullptr; }
    bool IsEditing() const { return ::IsEditing(FState); }
    const TSchema& Schema() const { return FStorage->Schema(); }
    void RequireOpen(const char* Operation) const;
    int FieldIndex(const Variant& Name, const char* Operation) const;
    [[noreturn]] void Refuse(const String& What) const;
    void CheckWritable(const char* Operation) const;
    bool RunTrigger(TTriggerMoment Moment);
    [[noreturn]] void Conflict(const char* Operation, TRowState State) const;
    template <class F> void AfterStoring(const char* Operation, const char* Done, F&& Steps);
    void ResolveRights();

    // How the record under the cursor is read: alone; with its neighbours in the view where the
    // storage reads many records at once (a move that the controls follow by reading the page
    // around it); with the records after it in key order (a silent jump that a page read
    // follows, in a view that leaves no rows out).
    enum class TRead { Alone, Around, Ahead };
    void LoadCurrent(TRead How = TRead::Around);
    // An outermost action that failed midway (the cursor moved, the step that reads its record
    // failed) leaves the record read behind the cursor: it is read now, or, when the connection
    // broke meanwhile, by the next action.
    void ResettleRead() noexcept;
    void MoveTo(size_t Pos, TRead How = TRead::Around);
    // A silent step that the records held do not hand out leaves its record unread (FUnread):
    // read by the first call that needs it, and never when a jump comes first, as the step past
    // a page's last row that a page read ends with. ReadStepped reads it; UndoUnreadStep puts
    // the cursor back on the record it stepped from.
    void ReadStepped();
    void UndoUnreadStep() noexcept;
    const std::vector<int64_t>& NeighboursOf(size_t Pos, size_t Leaving = SIZE_MAX);
    void StepTo(size_t Pos);
    // Mark: the storage's mark, taken just before, when there is one.
    void RebuildView(std::optional<int64_t> Mark = std::nullopt,
                     std::optional<TStoredRecord> Ahead = std::nullopt);
    template <class F> void RebuildViewOrUndo(F&& Undo);
    bool PassesFilter(const std::vector<String>& Values) const;
    // The filter the view keeps to, made ready for the storage; none while no filter is on.
    bool ViewFiltered() const { return FFiltered && !FFilters.empty(); }
    std::optional<TFilterProgram> ViewFilter() const {
        return ViewFiltered() ? std::optional<TFilterProgram>(std::in_place, FFilters) : std::nullopt;
    }
    // The place in the view of the first record at or above Key (else the last one), read into
    // Out: by the storage's one look-up where the view agrees with its answer (the place found
    // by the chunks' keys), else by the view's own search. The view must be read whole or up to
    // the key, and not be empty.
    size_t SeekKeyByLookUp(const String& Key, TStoredRecord& Out);
    // Written: what the write found of the record's place (see TWritten).
    bool PlaceRecord(int64_t RowId, const std::vector<String>& Values, bool IsNew, bool KeyMoved,
                     const TWritten& Written);
    // First: the cursor starts on the first record (the storage may read the first ones with the view).
    void ReadView(std::optional<int64_t> Mark = std::nullopt, bool First = false);
    // ReadView, read on as far as the key KeyText in the same read, with the records around it
    // kept for the cursor's page, where the storage can; false when it cannot (nothing is read).
    bool ReadViewThrough(std::optional<int64_t> Mark, const String& KeyText);
    // A lost connection is made again by the next action that needs the storage: the table
    // opened again, the view read again, the cursor on its record (or its key's place). Tell:
    // the action may call the handlers, which hear of it at once; otherwise PendingCount
    // counts it until ProcessPending tells them. Answers whether it connected again.
    bool ConnectAgainIfLost(bool Tell);
    // After a post whose outcome was not known: the record as stored ends the edit; answers
    // whether it did.
    bool SettleInDoubt();
    void TellViewChanged();
    // Reading the view lazily (FileDataSet.cpp). ReadMore: the next slice; false when the
    // view is read whole. Have: reads on until the view holds Pos; whether it does. The others
    // read on until the view holds its records up to Key, all of them, or Pos's page (the rows
    // a server reads around a move, and the one after them).
    bool ReadMore();
    bool Have(size_t Pos);
    void ReadThrough(const TKey& Key);
    // The same for a key's text: in one read where the storage reads the rows up to a key and a
    // slice after them (Found, when given, gets the first record that read keeps at or after the
    // key, 0 when it tells none), else slice after slice.
    void ReadThrough(const String& KeyText, int64_t* Found = nullptr);
    void ReadAll();
    // ReadAll, where the storage can in one read that brings the view's last records with it
    // (kept for the cursor's page at the end).
    void ReadRest();
    void ReadNear(size_t Pos);
    // The number of records in the view: counted by the storage (once, while the rest is unread).
    size_t Count();
    // The place of RowId in the view, read up to its key (KeyText: its key as last read, when
    // known); none when the view does not hold it.
    std::optional<size_t> FindRow(int64_t RowId, const String* KeyText);
    // The key search through the whole view, read up to the key (see TView::Seek).
    size_t SeekKey(const String& KeyText, TStoredRecord& Out);
    // The record number No (1-based) as a place, read up to it; out of range raises.
    size_t RecordPlace(const Variant& No, const char* Operation);
    // Engine rule 5 restored after an outermost action: the record after the cursor's is held.
    void KeepAhead() noexcept;
    [[noreturn]] void UnknownPostOutcome(const ECommitUnknown& E, bool Inserting,
                                         const std::vector<String>& Values);
    void PostBuffer();
    template <class F> void NotifyMove(F&& Target);

    String FSchemaFileName;
    mutable size_t FNextField = 0; // where FieldIndex looks first
    std::unique_ptr<TStorage> FStorage;
    TEngineState FState = TEngineState::InActive;

    // The view: row ids in key order, the cursor's place among them, the versions written.
    TView FView;
    size_t FSliceRows = 1024, FNextSlice = 1024;
    TStoredRecord FCurrent; // the record under the cursor as last read
    // A silent step left the record under the cursor unread: FCurrent is still the one at
    // FSteppedFrom, beside the cursor, which the step's read goes on from.
    bool FUnread = false;
    size_t FSteppedFrom = 0;
    std::vector<int64_t> FAround; // the row ids read with it (kept for their room)
    // The records read near the cursor, handed out again to a page read (RecordCache.h).
    TRecordCache FCache;

    // The record being inserted or edited, and in Edit the stored record it started from.
    std::vector<String> FBuffer;
    TRowStamp FBufferStamp;
    bool FPosting = false;

    // The connection broke (found by an action, or by the storage when asked): the next action
    // that needs the storage connects again. Depth: entry points running, one inside another
    // while a handler runs; only the outermost connects again, so that a handler never sees
    // the view change under it.
    bool FLost = false;
    int FDepth = 0;
    // Connected again by an action that calls no handler: the view, and the state (Untold
    // State), changed without the controls hearing of it.
    bool FUntold = false, FStateUntold = false;
    // A post whose commit was not confirmed: what it sent, to find whether it is stored.
    struct TInDoubt {
        bool Inserting = false;
        std::vector<String> Values;
        TRowStamp Stamp;
    };
    std::optional<TInDoubt> FInDoubt;

    std::vector<TFilterCommand> FFilters;
    bool FFiltered = false;

    String FAccessUser, FAccessFile;
    TUserRights FRights = TUserRights::Full();
    bool FReadOnly = false;
    bool FFlagA = false, FFlagB = false;

    IFileDataSetTriggers* FTriggers = nullptr;
    TEngineEvent FOnDataChange, FOnUpdateRecord, FOnStateChange, FOnDataReset;
};
