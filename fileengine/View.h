// The view: the row ids of the records the cursor runs over, in key order (all of the table's,
// or those the filter keeps), the cursor's place among them, where a written record goes, and
// the search for a key. Its cost does not grow with the table: a record number is found by the
// counts of the chunks, a record placed or taken out rewrites one chunk, and the ids are held
// compressed (rows stored in key order, the usual case, take a few bytes per thousand).
// It is read lazily: opening reads a first slice of the ids in key order, and the engine reads
// the slices after it as its answers need them (TIdSlice, Take).
//
// How it is held, and the rules CheckInvariants checks (the sanitizer build after every engine
// operation, the randomized tests after every step):
//  1. The ids are held in chunks of 1 to MaxChunk ids each, in view order; no chunk is empty,
//     and the view has no chunk when it is empty.
//  2. A chunk holds its ids as runs of consecutive row ids (its first id and its length, each a
//     variable-length number; the first of a run relative to the last id of the run before),
//     and its count is the number of ids its runs hold. One chunk at a time, the one last used,
//     is also held as plain ids ("warm"): after a change those are the chunk's ids and its runs
//     are written again when another chunk is warmed.
//  3. The tree of counts (a Fenwick tree over the chunks) answers, for every chunk, the sum of
//     the counts before it; Size() is the sum of all counts. The warm chunk's first place is
//     that sum.
//  4. No row id appears twice.
//  5. The cursor: Pos() < Size(), or 0 when the view is empty.
//  6. The versions: Version() is the highest version the storage had handed out when the first
//     slice was read; the known places are versions above it at which the view placed a row:
//     the versions this program gave rows since, and those of rows a later slice read where
//     they stood. A row of the view whose version is above Version() and is not at its known
//     place's version was written elsewhere, and its key may no longer be where the view has it
//     (MovedElsewhere).
//  7. The read part: the ids held are the view's first records in key order, every one up to
//     the key Boundary() (the last record a slice passed); the records after it are unread.
//     Complete(): nothing is unread. Before any slice passed a record the view holds no id;
//     the engine places a written record only at or before the boundary (it reads up to the
//     record's key first), and a slice takes no id the view holds already.
//  8. Unread(), when known, is the number of unread records as last counted less the ids read
//     since (at least 0); it is 0 when the view is complete.
//  9. The chunks' keys: a chunk may know the key of its first record, learned from the storage
//     by a key search while that row held its place (rule 6), and kept with the row id it is the
//     key of, which is the chunk's first id. The key is dropped when the chunk's first record
//     changes (a record placed before it or taken out, the view read again); a split leaves it
//     to the first half and a join to the chunk that comes first. A row holding its place has
//     the key it had when it was placed, so a known key is the key the view's order was made by,
//     whatever other programs wrote since: the keys of the chunks grow with them (the
//     randomized tests compare each known key with the stored one, CheckKeys).
#pragma once

#include "Storage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class TView {
public:
    // Ids per chunk at most; a full chunk splits in two, and a chunk under a quarter of this
    // joins its neighbour when both fit in three quarters.
    static constexpr size_t MaxChunk = 1024;

    TView() = default;
    TView(const TView&) = delete;
    TView& operator=(const TView&) = delete;

    // The ids ---------------------------------------------------------------------------------
    size_t Size() const { return FSize; }
    bool Empty() const { return FSize == 0; }
    // The id at Pos (< Size()).
    int64_t At(size_t Pos) const;
    int64_t Back() const { return At(FSize - 1); }
    // Where RowId stands; looks at the warm chunk first, then at the runs of every chunk.
    std::optional<size_t> Find(int64_t RowId) const;
    // Where RowId stands, a row holding its place with the key Key: in the chunk the chunks' keys
    // give (rule 9), by a binary search over them and one look in that chunk. A key not known
    // yet is read from Storage (not null: it reads a row alone as quickly as many); without it,
    // or where a chunk's first row no longer holds its place, every chunk is looked in (Find).
    std::optional<size_t> FindByKey(int64_t RowId, const TKey& Key, TStorage* Storage) const;
    void Insert(size_t Pos, int64_t RowId);
    void Erase(size_t Pos);
    // The ids as read at the storage's mark Version, all of them; the own writes are forgotten
    // and the cursor goes to the first record.
    void Assign(const std::vector<int64_t>& Ids, int64_t Version);

    // Lazy reading ----------------------------------------------------------------------------
    // An empty view read at the mark Version, all of it unread, the cursor at 0.
    void Start(int64_t Version);
    // The next slice, read after Boundary() (from the first record before any): its ids join at
    // the end, but those the view holds already (rows another program moved past the
    // boundary since); its rows written after Version() are at their known places.
    void Take(const TIdSlice& Slice);
    bool Complete() const { return FComplete; }
    // Whether a slice passed a record yet, and the key's text of the last one it passed.
    bool Passed() const { return FPassed; }
    const String& Boundary() const { return FBoundary; }
    std::optional<size_t> Unread() const { return FComplete ? std::optional<size_t>(0) : FUnread; }
    // A complete view has nothing unread to count.
    void SetUnread(size_t Count) {
        if (!FComplete) FUnread = Count;
    }
    void Clear();
    // The ids from Pos - EachWay to Pos + EachWay (as far as the view goes), without the one
    // at Leaving.
    void Near(size_t Pos, size_t EachWay, size_t Leaving, std::vector<int64_t>& Out) const;
    // The bytes held for the view (chunks, counts, the warm chunk, the own writes).
    size_t HeldBytes() const;

    // The cursor ------------------------------------------------------------------------------
    size_t Pos() const { return FPos; }
    void SetPos(size_t Pos) { FPos = Pos; }
    // The row under the cursor; 0 when the view is empty.
    int64_t Current() const { return FSize == 0 ? 0 : At(FPos); }

    // Versions --------------------------------------------------------------------------------
    int64_t Version() const { return FVersion; }
    // A version at or below the view's needs no note: the row was read with it.
    void NoteOwnWrite(int64_t RowId, int64_t Version) {
        if (Version > FVersion) FOwnWrites[RowId] = Version;
    }
    // Whether the row may have moved since the view was read (rule 6); Now: its key and
    // version as stored now (none: it is gone).
    bool MovedElsewhere(int64_t RowId, const std::optional<TRowKey>& Now) const;

    // Placing a written record ----------------------------------------------------------------
    enum class TPlaced {
        Kept,    // the record stays where it was; the cursor is on it
        Placed,  // it went in at its key's place (or left the view); the cursor is there
        Spoiled, // another program moved a row the search met: the view must be read again
    };
    // Puts the stored record RowId (key Key) at its key's place, or takes it out when the filter
    // no longer keeps it (Passes false); IsNew: it was not in the view; KeyMoved: its key
    // changed; Written: what the write found of its place.
    TPlaced Place(TStorage& Storage, int64_t RowId, const String& Key, bool Passes, bool IsNew, bool KeyMoved,
                  const TWritten& Written);

    // The key search --------------------------------------------------------------------------
    // The place of the first record of the view whose key is at least KeyText (else the last
    // one), found by the view's key order; Out gets it as read. The view must not be empty.
    size_t Seek(TStorage& Storage, const String& KeyText, TStoredRecord& Out);

    // The rules at the top; empty when they hold, else the first one broken.
    String CheckInvariants() const;
    // The same, reading the ids only when they changed since they were last checked (the cursor
    // and the counts every time): cheap enough to run after every engine operation.
    String CheckChangedInvariants() const;
    // Rule 9 against the storage: each known key is the stored key of its row, where that row
    // holds its place.
    String CheckKeys(TStorage& Storage) const;

private:
    struct TChunk {
        std::vector<uint8_t> Runs;
        uint32_t Count = 0;
        // The key of the first record, when known, with that record's row id (rule 9); held
        // apart, so that a chunk whose key is not known costs a pointer.
        struct TFirstKey {
            int64_t Row = 0;
            TKey Key;
        };
        std::unique_ptr<TFirstKey> First;
    };
    struct TPlace {
        size_t Chunk = 0, Offset = 0;
    };
    static constexpr size_t NoChunk = SIZE_MAX;
    // A chunk whose runs take no more bytes than this is read without decoding it.
    static constexpr size_t FewRunBytes = 48;

    static void Encode(const int64_t* Ids, size_t Count, std::vector<uint8_t>& Out);
    static void Decode(const std::vector<uint8_t>& Runs, std::vector<int64_t>& Out);
    // The chunk and the offset in it of Pos; Pos == Size() is the end of the last chunk.
    TPlace Locate(size_t Pos) const;
    // The first id of a chunk, and where RowId stands in it (Start: its first place).
    int64_t FirstId(size_t Chunk) const;
    std::optional<size_t> FindIn(size_t Chunk, size_t Start, int64_t RowId) const;
    // The key of a chunk's first record, learned from Storage when not known (rule 9); null when
    // it is not known and cannot be learned.
    const TKey* ChunkKey(size_t Chunk, TStorage* Storage) const;
    // Makes Chunk the warm one (rule 2); Start: its first place.
    void Warm(size_t Chunk, size_t Start) const;
    // Writes the warm chunk's runs again when its ids changed.
    void Cool() const;
    void Rebuild();
    void Add(size_t Chunk, int64_t Delta);
    size_t CountBefore(size_t Chunk) const;
    // A chunk grown past MaxChunk, or shrunk under a quarter of it, after a change.
    void Rebalance(size_t Chunk);
    // Adds Ids at the end.
    void Append(const std::vector<int64_t>& Ids);
    String CheckReadPart() const;
    // Of the ids Sorted (ascending), those the view holds, ascending.
    std::vector<int64_t> HeldAmong(const std::vector<int64_t>& Sorted) const;

    mutable std::vector<TChunk> FChunks;
    std::vector<uint32_t> FTree = std::vector<uint32_t>(1, 0); // 1-based Fenwick tree of the chunks' counts
    size_t FSize = 0;
    mutable size_t FWarm = NoChunk, FWarmStart = 0;
    mutable std::vector<int64_t> FWarmIds;
    mutable bool FWarmChanged = false;
    size_t FPos = 0;
    int64_t FVersion = 0;
    std::unordered_map<int64_t, int64_t> FOwnWrites; // the known places (rule 6)
    mutable bool FIdsChecked = false;
    bool FComplete = true, FPassed = false;
    String FBoundary;
    std::optional<size_t> FUnread;
};
