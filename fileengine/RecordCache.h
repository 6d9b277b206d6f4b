// The records the engine read near its cursor, kept by the engine above its storage: the walk of
// a page read (runs of records in key order, handed out in turn) and the window (records by row
// id, read around a move or with a write). The storage only reads records into plain results
// (TStorage::ReadRecords and the answers of its writes); what may be handed out again, and for
// how long, is decided here alone.
//
// Its rules:
//  1. An action is an outermost engine call (BeginAction). A jump (Jump, Around) hands out no
//     record that an earlier action read, so that a read that begins after another program's
//     change was acknowledged shows that change.
//  2. A step (Step) goes on with the walk of the jump or step before it, in the same direction
//     from the record handed out last, and with the window, each for at most Lifetime after
//     it was read: the steps of one page read follow each other far quicker. Any other action
//     of the engine that may call handlers (a move, an edit, taking in changes) forgets them
//     first (Forget), so that only the steps and answers of one page read share what it read.
//  3. Nothing read before one of the engine's own writes, readings of the view or readings of
//     a record's stored state (IsRecordChanged) is handed out after it (Forget).
//  4. The walk hands out each record it read at most once, in the order read, passing over
//     those the view leaves out; a walk that has handed nothing out holds nothing.
// CheckInvariants checks what of them a state shows.
#pragma once

#include "Storage.h"

#include <chrono>
#include <vector>

class TRecordCache {
public:
    // How long records read may be handed out to the steps of a page read.
    static constexpr std::chrono::milliseconds Lifetime{50};
    // How many records a step's read brings past the one it starts from: a page, and a few that a
    // filter may leave out. A jump reads the rows it is given, the page it begins.
    static constexpr int64_t RunRows = 16;

    // An outermost engine call begins (rule 1).
    void BeginAction() { ++FAction; }
    // Nothing read so far is handed out again (rule 3).
    void Forget();

    // The record Rows[0] into Out, read with those after it in key order, for the silent steps
    // of a page read to take (a view that leaves no rows out). Rows: the view's rows from it on,
    // as many as a page shows; when they are consecutive row ids they are read by their ids.
    // A jump back to the record the walk handed out last, into Out, which holds it still, reads
    // nothing. False when the row is gone (Out then reads as missing).
    bool Jump(TStorage& Storage, const std::vector<int64_t>& Rows, TStoredRecord& Out);
    // The record RowId into Out, the neighbour of From (after it or, Backward, before it) in the
    // view: from the walk when it goes on from From, else by one read that brings the next few
    // in key order; loaded alone when the storage reads no runs. From and Out may be the same.
    void Step(TStorage& Storage, const TStoredRecord& From, int64_t RowId, bool Backward, TStoredRecord& Out);
    // The same step when what the cache holds hands the record out (the window, or the walk going
    // on from From); false, with nothing changed, when the step would read.
    bool StepHeld(const TStoredRecord& From, int64_t RowId, bool Backward, TStoredRecord& Out);
    // The record RowId into Out, read with its neighbours where the storage reads many records
    // as quickly as one (a server): the page that a grid reads after a move then asks nothing
    // more. Near: the view's rows near it (RowId among them); null for a view of every row, whose
    // neighbours are those in key order. False when the row is gone.
    bool Around(TStorage& Storage, int64_t RowId, const std::vector<int64_t>* Near, TStoredRecord& Out);
    // Records the storage read with another answer (a write's, a delete's, the view's) become the
    // window, as read by the action under way; Records gets the window's old room.
    void Keep(TRecordList& Records);

    // Empty when the rules hold, else the first one broken.
    String CheckInvariants() const;

private:
    // The walk: the records of its last read, the next one to hand out, the record handed out
    // last (0: no walk), whether the read found all it asked for (the table may go on past it).
    struct TWalk {
        TRecordList Records;
        size_t Next = 0;
        int64_t At = 0;
        bool Full = false, Backward = false;
        std::chrono::nanoseconds Read{0};
        int64_t Action = -1;
        bool GoesOnFrom(int64_t From, bool Backward) const;
        bool StandsOn(int64_t RowId) const;
        // Hands out RowId from the records not handed out yet, passing over those before it.
        // Out's old texts take the record's place, so that both keep their room.
        bool Take(int64_t RowId, TStoredRecord& Out);
        void End();
    };
    struct TWindow {
        TRecordList Records;
        std::chrono::nanoseconds Read{0};
        int64_t Action = -1;
        // Copies the record RowId into Out while the window holds it.
        bool Take(int64_t RowId, TStoredRecord& Out) const;
    };

    // One read of the walk; false when the storage reads no runs.
    bool ReadWalk(TStorage& Storage, const TRecordRead& What, bool Backward);
    // A jump ends what earlier actions read (rule 1).
    void ForgetEarlierActions();

    TWalk FWalk;
    TWindow FWindow;
    TRecordRead FRead;
    int64_t FAction = 0;
};
