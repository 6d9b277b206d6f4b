#include "View.h"

#include <algorithm>
#include <unordered_set>

// ---------------------------------------------------------------------------------------------
// The runs of a chunk

namespace {
void PutNumber(uint64_t N, std::vector<uint8_t>& Out) {
    while (N >= 0x80) {
        Out.push_back(static_cast<uint8_t>(N | 0x80));
        N >>= 7;
    }
    Out.push_back(static_cast<uint8_t>(N));
}

uint64_t TakeNumber(const uint8_t*& At) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *At++;
        n |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return n;
    }
}

// Each run: its first id less the last id before it (zigzag, so that a step back is small too),
// then its length less one.
template <class F> void EachRun(const std::vector<uint8_t>& Runs, F&& Run) {
    const uint8_t* at = Runs.data();
    const uint8_t* end = at + Runs.size();
    int64_t last = 0;
    while (at < end) {
        const uint64_t z = TakeNumber(at);
        const int64_t step = static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
        const int64_t first = last + step;
        const uint64_t length = TakeNumber(at) + 1;
        if (!Run(first, length)) return;
        last = first + static_cast<int64_t>(length) - 1;
    }
}
} // namespace

void TView::Encode(const int64_t* Ids, size_t Count, std::vector<uint8_t>& Out) {
    Out.clear();
    int64_t last = 0;
    for (size_t i = 0; i < Count;) {
        size_t j = i + 1;
        while (j < Count && Ids[j] == Ids[j - 1] + 1)
            ++j;
        const int64_t step = Ids[i] - last;
        PutNumber((static_cast<uint64_t>(step) << 1) ^ static_cast<uint64_t>(step >> 63), Out);
        PutNumber(j - i - 1, Out);
        last = Ids[j - 1];
        i = j;
    }
    Out.shrink_to_fit();
}

void TView::Decode(const std::vector<uint8_t>& Runs, std::vector<int64_t>& Out) {
    Out.clear();
    EachRun(Runs, [&](int64_t First, uint64_t Length) {
        for (uint64_t i = 0; i < Length; ++i)
            Out.push_back(First + static_cast<int64_t>(i));
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// The counts

void TView::Rebuild() {
    const size_t n = FChunks.size();
    FTree.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        FTree[i] += FChunks[i - 1].Count;
        const size_t up = i + (i & (~i + 1));
        if (up <= n) FTree[up] += FTree[i];
    }
}

void TView::Add(size_t Chunk, int64_t Delta) {
    for (size_t i = Chunk + 1; i < FTree.size(); i += i & (~i + 1))
        FTree[i] = static_cast<uint32_t>(static_cast<int64_t>(FTree[i]) + Delta);
}

size_t TView::CountBefore(size_t Chunk) const {
    size_t sum = 0;
    for (size_t i = Chunk; i > 0; i -= i & (~i + 1))
        sum += FTree[i];
    return sum;
}

TView::TPlace TView::Locate(size_t Pos) const {
    if (FWarm != NoChunk && Pos >= FWarmStart && Pos - FWarmStart < FChunks[FWarm].Count)
        return {FWarm, Pos - FWarmStart};
    if (Pos >= FSize) return {FChunks.size() - 1, FChunks.back().Count};
    // The last chunk whose counts before it are at most Pos: down the tree, one step a level.
    size_t at = 0, rest = Pos, step = 1;
    while (step * 2 < FTree.size())
        step *= 2;
    for (; step > 0; step /= 2)
        if (at + step < FTree.size() && FTree[at + step] <= rest) {
            at += step;
            rest -= FTree[at];
        }
    return {at, rest};
}

void TView::Cool() const {
    if (FWarm != NoChunk && FWarmChanged) Encode(FWarmIds.data(), FWarmIds.size(), FChunks[FWarm].Runs);
    FWarmChanged = false;
}

void TView::Warm(size_t Chunk, size_t Start) const {
    if (FWarm == Chunk) return;
    Cool();
    Decode(FChunks[Chunk].Runs, FWarmIds);
    FWarm = Chunk;
    FWarmStart = Start;
}

// ---------------------------------------------------------------------------------------------
// The ids

int64_t TView::At(size_t Pos) const {
    const TPlace p = Locate(Pos);
    // A chunk of a few runs (rows stored in key order) is read where it lies; one of many runs
    // is held as plain ids for the steps that follow.
    if (p.Chunk != FWarm && FChunks[p.Chunk].Runs.size() <= FewRunBytes) {
        int64_t id = 0;
        size_t offset = p.Offset;
        EachRun(FChunks[p.Chunk].Runs, [&](int64_t First, uint64_t Length) {
            if (offset < Length) {
                id = First + static_cast<int64_t>(offset);
                return false;
            }
            offset -= static_cast<size_t>(Length);
            return true;
        });
        return id;
    }
    Warm(p.Chunk, Pos - p.Offset);
    return FWarmIds[p.Offset];
}

std::optional<size_t> TView::FindIn(size_t Chunk, size_t Start, int64_t RowId) const {
    if (Chunk == FWarm) {
        auto at = std::find(FWarmIds.begin(), FWarmIds.end(), RowId);
        if (at == FWarmIds.end()) return std::nullopt;
        return Start + static_cast<size_t>(at - FWarmIds.begin());
    }
    std::optional<size_t> found;
    size_t offset = 0;
    EachRun(FChunks[Chunk].Runs, [&](int64_t First, uint64_t Length) {
        if (RowId >= First && static_cast<uint64_t>(RowId - First) < Length) {
            found = Start + offset + static_cast<size_t>(RowId - First);
            return false;
        }
        offset += Length;
        return true;
    });
    return found;
}

std::optional<size_t> TView::Find(int64_t RowId) const {
    if (FWarm != NoChunk)
        if (auto at = FindIn(FWarm, FWarmStart, RowId)) return at;
    size_t start = 0;
    for (size_t c = 0; c < FChunks.size(); start += FChunks[c++].Count)
        if (c != FWarm)
            if (auto at = FindIn(c, start, RowId)) return at;
    return std::nullopt;
}

int64_t TView::FirstId(size_t Chunk) const {
    if (Chunk == FWarm) return FWarmIds.front();
    int64_t id = 0;
    EachRun(FChunks[Chunk].Runs, [&](int64_t First, uint64_t) {
        id = First;
        return false;
    });
    return id;
}

const TKey* TView::ChunkKey(size_t Chunk, TStorage* Storage) const {
    TChunk& c = FChunks[Chunk];
    if (c.First) return &c.First->Key;
    if (!Storage) return nullptr;
    const int64_t row = FirstId(Chunk);
    const std::optional<TRowKey> now = Storage->KeyOf(row);
    if (MovedElsewhere(row, now)) return nullptr;
    c.First = std::make_unique<TChunk::TFirstKey>(TChunk::TFirstKey{row, now->Key});
    FIdsChecked = false;
    return &c.First->Key;
}

std::optional<size_t> TView::FindByKey(int64_t RowId, const TKey& Key, TStorage* Storage) const {
    if (FChunks.empty()) return std::nullopt;
    // The last chunk whose first key is at most Key (the first chunk whatever its key): the row
    // holds its place, so it lies in that chunk or nowhere in the view.
    size_t lo = 0, hi = FChunks.size();
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        const TKey* first = ChunkKey(mid, Storage);
        if (!first) return Find(RowId);
        if (Key < *first)
            hi = mid;
        else
            lo = mid;
    }
    const size_t start = lo == FWarm ? FWarmStart : CountBefore(lo);
    return FindIn(lo, start, RowId);
}

void TView::Insert(size_t Pos, int64_t RowId) {
    FIdsChecked = false;
    if (FChunks.empty()) {
        FChunks.emplace_back();
        FChunks[0].Count = 0;
        Rebuild();
        FWarm = 0;
        FWarmStart = 0;
        FWarmIds.clear();
    }
    const TPlace p = Locate(Pos);
    Warm(p.Chunk, Pos - p.Offset);
    if (p.Offset == 0) FChunks[p.Chunk].First.reset();
    FWarmIds.insert(FWarmIds.begin() + static_cast<ptrdiff_t>(p.Offset), RowId);
    FWarmChanged = true;
    ++FChunks[p.Chunk].Count;
    ++FSize;
    Add(p.Chunk, 1);
    Rebalance(p.Chunk);
}

void TView::Erase(size_t Pos) {
    FIdsChecked = false;
    const TPlace p = Locate(Pos);
    Warm(p.Chunk, Pos - p.Offset);
    if (p.Offset == 0) FChunks[p.Chunk].First.reset();
    FWarmIds.erase(FWarmIds.begin() + static_cast<ptrdiff_t>(p.Offset));
    FWarmChanged = true;
    --FChunks[p.Chunk].Count;
    --FSize;
    Add(p.Chunk, -1);
    Rebalance(p.Chunk);
}

// Splitting and joining rewrite the chunk list and the tree: once in a quarter of a chunk's
// changes at most, so a change costs a few chunks' worth of work on the average.
void TView::Rebalance(size_t Chunk) {
    const size_t count = FChunks[Chunk].Count;
    if (count > MaxChunk) {
        Warm(Chunk, CountBefore(Chunk));
        const size_t half = count / 2;
        TChunk second;
        second.Count = static_cast<uint32_t>(count - half);
        Encode(FWarmIds.data() + half, count - half, second.Runs);
        FWarmIds.resize(half);
        FChunks[Chunk].Count = static_cast<uint32_t>(half);
        FChunks.insert(FChunks.begin() + static_cast<ptrdiff_t>(Chunk) + 1, std::move(second));
        Rebuild();
        return;
    }
    if (count == 0) {
        FChunks.erase(FChunks.begin() + static_cast<ptrdiff_t>(Chunk));
        FWarm = NoChunk;
        FWarmChanged = false;
        Rebuild();
        return;
    }
    if (count >= MaxChunk / 4) return;
    // The smaller neighbour takes it in, when both fit in three quarters of a chunk.
    const size_t before = Chunk > 0 ? FChunks[Chunk - 1].Count : SIZE_MAX;
    const size_t after = Chunk + 1 < FChunks.size() ? FChunks[Chunk + 1].Count : SIZE_MAX;
    const size_t other = std::min(before, after);
    if (other == SIZE_MAX || other + count > MaxChunk * 3 / 4) return;
    const size_t first = before <= after ? Chunk - 1 : Chunk;
    Cool();
    FWarm = NoChunk;
    std::vector<int64_t> ids, more;
    Decode(FChunks[first].Runs, ids);
    Decode(FChunks[first + 1].Runs, more);
    ids.insert(ids.end(), more.begin(), more.end());
    Encode(ids.data(), ids.size(), FChunks[first].Runs);
    FChunks[first].Count = static_cast<uint32_t>(ids.size());
    FChunks.erase(FChunks.begin() + static_cast<ptrdiff_t>(first) + 1);
    Rebuild();
}

void TView::Assign(const std::vector<int64_t>& Ids, int64_t Version) {
    Clear();
    FVersion = Version;
    Append(Ids);
}

// Chunks start three quarters full, with room for the records posted among them; the last one
// is filled up first.
void TView::Append(const std::vector<int64_t>& Ids) {
    if (Ids.empty()) return;
    FIdsChecked = false;
    Cool();
    FWarm = NoChunk;
    constexpr size_t fill = MaxChunk * 3 / 4;
    size_t i = 0;
    if (!FChunks.empty() && FChunks.back().Count < fill) {
        std::vector<int64_t> ids;
        Decode(FChunks.back().Runs, ids);
        i = std::min(fill - ids.size(), Ids.size());
        ids.insert(ids.end(), Ids.begin(), Ids.begin() + static_cast<ptrdiff_t>(i));
        Encode(ids.data(), ids.size(), FChunks.back().Runs);
        FChunks.back().Count = static_cast<uint32_t>(ids.size());
    }
    FChunks.reserve(FChunks.size() + (Ids.size() - i + fill - 1) / fill);
    for (; i < Ids.size(); i += fill) {
        TChunk c;
        c.Count = static_cast<uint32_t>(std::min(fill, Ids.size() - i));
        Encode(Ids.data() + i, c.Count, c.Runs);
        FChunks.push_back(std::move(c));
    }
    FSize += Ids.size();
    Rebuild();
}

void TView::Start(int64_t Version) {
    Clear();
    FVersion = Version;
    FComplete = false;
}

std::vector<int64_t> TView::HeldAmong(const std::vector<int64_t>& Sorted) const {
    std::vector<int64_t> held;
    for (size_t c = 0; c < FChunks.size(); ++c) {
        if (c == FWarm) {
            for (int64_t id : FWarmIds)
                if (std::binary_search(Sorted.begin(), Sorted.end(), id)) held.push_back(id);
            continue;
        }
        EachRun(FChunks[c].Runs, [&](int64_t First, uint64_t Length) {
            for (auto at = std::lower_bound(Sorted.begin(), Sorted.end(), First);
                 at != Sorted.end() && static_cast<uint64_t>(*at - First) < Length; ++at)
                held.push_back(*at);
            return true;
        });
    }
    std::sort(held.begin(), held.end());
    return held;
}

void TView::Take(const TIdSlice& Slice) {
    FIdsChecked = false;
    if (Slice.Passed) {
        FBoundary = Slice.LastKey;
        FPassed = true;
    }
    // Only a row written after the view's mark can have been read before at another key (a
    // storage that cannot tell versions marks INT64_MAX: then any row can).
    std::vector<int64_t> suspects;
    for (size_t i = 0; Slice.Versioned && i < Slice.Ids.size(); ++i)
        if (FVersion == INT64_MAX || Slice.Versions[i] > FVersion) suspects.push_back(Slice.Ids[i]);
    std::sort(suspects.begin(), suspects.end());
    const std::vector<int64_t> held = suspects.empty() ? suspects : HeldAmong(suspects);
    std::vector<int64_t> fresh;
    fresh.reserve(Slice.Ids.size());
    for (size_t i = 0; i < Slice.Ids.size(); ++i) {
        const int64_t id = Slice.Ids[i];
        if (!held.empty() && std::binary_search(held.begin(), held.end(), id)) continue;
        fresh.push_back(id);
        if (Slice.Versioned && Slice.Versions[i] > FVersion) FOwnWrites[id] = Slice.Versions[i];
    }
    Append(fresh);
    if (FUnread) *FUnread -= std::min(*FUnread, fresh.size());
    if (Slice.Ends) {
        FComplete = true;
        FUnread.reset();
    }
}

void TView::Clear() {
    FIdsChecked = false;
    std::vector<TChunk>().swap(FChunks);
    FTree.assign(1, 0);
    FSize = 0;
    FWarm = NoChunk;
    FWarmChanged = false;
    std::vector<int64_t>().swap(FWarmIds);
    FPos = 0;
    FVersion = 0;
    FOwnWrites.clear();
    FComplete = true;
    FPassed = false;
    FBoundary.clear();
    FUnread.reset();
}

void TView::Near(size_t Pos, size_t EachWay, size_t Leaving, std::vector<int64_t>& Out) const {
    Out.clear();
    for (size_t i = Pos - std::min(Pos, EachWay), to = std::min(FSize, Pos + EachWay + 1); i < to; ++i)
        if (i != Leaving) Out.push_back(At(i));
}

size_t TView::HeldBytes() const {
    size_t bytes = FChunks.capacity() * sizeof(TChunk) + FTree.capacity() * sizeof(uint32_t) +
                   FWarmIds.capacity() * sizeof(int64_t) + FOwnWrites.size() * 4 * sizeof(int64_t);
    for (const TChunk& c : FChunks)
        bytes += c.Runs.capacity() + (c.First ? sizeof(TChunk::TFirstKey) + c.First->Key.Text.capacity() : 0);
    return bytes;
}

bool TView::MovedElsewhere(int64_t RowId, const std::optional<TRowKey>& Now) const {
    if (!Now) return true;
    if (Now->Version <= FVersion) return false;
    auto own = FOwnWrites.find(RowId);
    return own == FOwnWrites.end() || own->second != Now->Version;
}

// ---------------------------------------------------------------------------------------------
// Placing a written record

TView::TPlaced TView::Place(TStorage& Storage, int64_t RowId, const String& Key, bool Passes, bool IsNew,
                            bool KeyMoved, const TWritten& Written) {
    std::optional<size_t> at;
    if (!IsNew) at = FSize > 0 && At(FPos) == RowId ? std::optional<size_t>(FPos) : Find(RowId);
    if (at && Passes && !KeyMoved) {
        FPos = *at;
        return TPlaced::Kept;
    }
    if (!at && !Passes) return TPlaced::Kept;
    if (at) {
        Erase(*at);
        // The cursor stays inside the view whatever follows, a view spoiled and read again too.
        if (FPos >= FSize) FPos = FSize == 0 ? 0 : FSize - 1;
    }

    auto place = [&](size_t At) {
        if (Passes) Insert(At, RowId);
        // A record the filter leaves out puts the cursor on the record that follows it.
        FPos = FSize == 0 ? 0 : std::min(At, FSize - 1);
        return TPlaced::Placed;
    };
    // The write found the record just before it in key order: none (it goes first), or a record
    // of the view that nobody else moved (it goes right after it: every record after that one
    // has a greater key). One the view does not hold (a filter leaves it out, or it is another
    // program's not taken in yet) leaves the search below to find the place.
    // The view's last record, which the write looked at too, gone or moved elsewhere spoils the
    // view as a search would find it.
    if (Written.BeforeKnown && FSize > 0 && Written.LastRow == Back()) {
        if (MovedElsewhere(Back(), Written.LastRowVersion == 0
                                       ? std::nullopt
                                       : std::optional<TRowKey>(TRowKey{TKey(), Written.LastRowVersion})))
            return TPlaced::Spoiled;
        if (Written.BeforeRow == 0) return place(0);
        if (!MovedElsewhere(Written.BeforeRow, TRowKey{TKey(), Written.BeforeVersion}))
            if (auto before = Find(Written.BeforeRow)) return place(*before + 1);
    }
    // Binary search by the keys in storage. A record that vanished or moved under us (another
    // program) spoils the order: its key is not where the view has it.
    const TKey key = Storage.KeyFromValue(Key);
    size_t lo = 0, hi = FSize;
    if (hi > 0) {
        // Keys usually grow: a record after the last one needs no search, nor a read when the
        // write found it after the row that is now last.
        if (Written.AfterLastRow && Written.LastRow == Back() &&
            !MovedElsewhere(Back(), TRowKey{TKey(), Written.LastRowVersion})) {
            lo = hi;
        } else {
            auto last = Storage.KeyOf(Back());
            if (MovedElsewhere(Back(), last)) return TPlaced::Spoiled;
            if (last->Key < key) lo = hi;
        }
    }
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        auto k = Storage.KeyOf(At(mid));
        if (MovedElsewhere(At(mid), k)) return TPlaced::Spoiled;
        if (k->Key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return place(lo);
}

// ---------------------------------------------------------------------------------------------
// The key search

// A search through the view's order, not through the table: rows are read by row id, a few
// spread over the part of the view still in question at each read (one on a local file, a
// binary search; on a server so many that a read of keys and one among the rows left end it).
size_t TView::Seek(TStorage& Storage, const String& KeyText, TStoredRecord& Out) {
    // Rows out of place may come first in key order; this many records are read with the keys.
    constexpr size_t FewAtOrAbove = 8;
    const size_t n = FSize;
    const TStorage::TSearchPlan plan = Storage.SearchPlan(n);
    const size_t perRead = std::max<size_t>(1, plan.Probes), atOnce = std::max<size_t>(1, plan.Rows);
    const TKey key = Storage.KeyFromValue(KeyText);
    // The answer lies in [lo, hi]: the rows before lo that hold their place have smaller keys,
    // and hi holds its place with a key at least the one looked for (n: no such row is known).
    size_t lo = 0, hi = n;
    // Rows another program deleted or wrote since the view was read: their keys say nothing of
    // their places (see MovedElsewhere), and no key read narrows the search by them.
    std::unordered_set<size_t> astray;
    auto holdsPlace = [&](size_t Pos, const std::optional<TRowKey>& Now) {
        return !MovedElsewhere(At(Pos), Now);
    };
    std::vector<size_t> places;
    std::vector<int64_t> ids;
    std::vector<std::optional<TRowKey>> keys;
    std::vector<TStoredRecord> records;
    for (;;) {
        const size_t last = std::min(hi, n - 1), from = std::min(lo, last);
        places.clear();
        ids.clear();
        // While more rows are in question than one read looks among, the keys of some narrow them.
        if (last - from + 1 > atOnce) {
            const size_t span = hi - from, count = std::min(perRead, span);
            for (size_t i = 0; i < count; ++i) {
                // The row nearest to an even spread that is not astray, after the last one taken.
                const size_t least = places.empty() ? from : places.back() + 1;
                if (least >= hi) break;
                const size_t p = std::max(from + span * (2 * i + 1) / (2 * count), least);
                std::optional<size_t> free;
                for (size_t d = 0; !free && (p + d < hi || p >= least + d); ++d) {
                    if (p + d < hi && !astray.count(p + d))
                        free = p + d;
                    else if (p >= least + d && !astray.count(p - d))
                        free = p - d;
                }
                if (!free) continue;
                places.push_back(*free);
                ids.push_back(At(*free));
            }
            if (!places.empty()) {
                Storage.KeysOf(ids, keys);
                size_t below = lo, atOrAbove = hi;
                for (size_t i = 0; i < places.size(); ++i) {
                    if (!holdsPlace(places[i], keys[i]))
                        astray.insert(places[i]);
                    else if (keys[i]->Key < key)
                        below = std::max(below, places[i] + 1);
                    else
                        atOrAbove = std::min(atOrAbove, places[i]);
                }
                // Rows written elsewhere between two reads may disagree: the first one at or
                // above the key decides.
                lo = std::min(below, atOrAbove);
                hi = atOrAbove;
                continue;
            }
            // Every row left to probe went astray: the rest is read at once.
        }
        // The rows in question: the keys of all of them, the records of the first few at or above
        // the key in key order, and the last record of the view when no row at or above the key
        // is known, for the cursor to stop on when none follows.
        for (size_t p = from; p <= last; ++p)
            ids.push_back(At(p));
        Storage.LoadFromKey(ids, KeyText, FewAtOrAbove, hi == n ? Back() : 0, keys, records);
        // A row written elsewhere keeps its place when its key still lies between those of the
        // nearest rows that hold theirs; the answer is the first row in place at or above the key.
        std::vector<const TKey*> nextHolding(ids.size(), nullptr);
        for (size_t i = ids.size() - 1; i > 0; --i)
            nextHolding[i - 1] = keys[i] && holdsPlace(from + i, keys[i]) ? &keys[i]->Key : nextHolding[i];
        const TKey* priorHolding = nullptr;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!keys[i]) continue;
            const TKey& k = keys[i]->Key;
            const bool holds = holdsPlace(from + i, keys[i]);
            const bool inPlace =
                holds || ((!priorHolding || *priorHolding < k) && (!nextHolding[i] || k < *nextHolding[i]));
            if (holds) priorHolding = &k;
            if (!inPlace || k < key) continue;
            const auto readEnd = records.end() - (hi == n ? 1 : 0);
            auto read = std::find_if(records.begin(), readEnd,
                                     [&](const TStoredRecord& R) { return R.RowId == ids[i]; });
            // Rows out of place came first in key order: the record is read by itself.
            if (read == readEnd)
                Storage.Load(ids[i], Out);
            else
                Out = std::move(*read);
            return from + i;
        }
        if (hi == n) {
            Out = std::move(records.back());
            return n - 1;
        }
        // Another program wrote hi since its key was read: the search goes on after it.
        astray.insert(hi);
        lo = hi + 1;
        hi = n;
    }
}

// ---------------------------------------------------------------------------------------------
// The rules

String TView::CheckReadPart() const {
    if (!FComplete && !FPassed && FSize != 0)
        return "view rule 7: ids are held before a slice passed a record";
    if (FComplete && FUnread) return "view rule 8: a complete view counts records unread";
    return String();
}

String TView::CheckChangedInvariants() const {
    if (!FIdsChecked) return CheckInvariants();
    if (String broken = CheckReadPart(); !broken.empty()) return broken;
    if (FTree.size() != FChunks.size() + 1 || CountBefore(FChunks.size()) != FSize)
        return "view rule 3: the counts add up to another size";
    if (FSize == 0 ? FPos != 0 : FPos >= FSize)
        return "view rule 5: the cursor stands at " + IntToStr(static_cast<int64_t>(FPos)) + " of " +
               IntToStr(static_cast<int64_t>(FSize));
    return String();
}

String TView::CheckInvariants() const {
    auto broken = [](int Rule, const String& What) { return "view rule " + IntToStr(Rule) + ": " + What; };
    if (FSize == 0 && !FChunks.empty()) return broken(1, "an empty view holds chunks");
    if (FTree.size() != FChunks.size() + 1)
        return broken(3, "the tree of counts has another number of chunks");
    std::unordered_set<int64_t> seen;
    std::vector<int64_t> ids;
    size_t total = 0;
    for (size_t c = 0; c < FChunks.size(); ++c) {
        const TChunk& chunk = FChunks[c];
        const String which = "chunk " + IntToStr(static_cast<int64_t>(c));
        if (chunk.Count == 0 || chunk.Count > MaxChunk)
            return broken(1, which + " holds " + IntToStr(chunk.Count));
        if (CountBefore(c) != total) return broken(3, "the counts before " + which + " do not add up");
        if (c == FWarm) {
            if (FWarmStart != total) return broken(3, "the warm chunk's first place is wrong");
            ids = FWarmIds;
            if (!FWarmChanged) {
                std::vector<int64_t> decoded;
                Decode(chunk.Runs, decoded);
                if (decoded != ids) return broken(2, "the warm " + which + " differs from its runs");
            }
        } else {
            Decode(chunk.Runs, ids);
        }
        if (ids.size() != chunk.Count)
            return broken(2, which + " holds " + IntToStr(static_cast<int64_t>(ids.size())) +
                                 " ids, counts " + IntToStr(chunk.Count));
        if (chunk.First && chunk.First->Row != ids.front())
            return broken(9, "the key of " + which + " is that of row " + IntToStr(chunk.First->Row) +
                                 ", its first row is " + IntToStr(ids.front()));
        for (int64_t id : ids)
            if (!seen.insert(id).second) return broken(4, "row " + IntToStr(id) + " appears twice");
        total += chunk.Count;
    }
    if (total != FSize) return broken(3, "the counts add up to another size");
    if (FSize == 0 ? FPos != 0 : FPos >= FSize)
        return broken(5, "the cursor stands at " + IntToStr(static_cast<int64_t>(FPos)) + " of " +
                             IntToStr(static_cast<int64_t>(FSize)));
    for (const auto& [row, version] : FOwnWrites)
        if (version <= FVersion)
            return broken(6, "the known place of row " + IntToStr(row) + " is not above the view");
    if (String readPart = CheckReadPart(); !readPart.empty()) return readPart;
    FIdsChecked = true;
    return String();
}

String TView::CheckKeys(TStorage& Storage) const {
    for (size_t c = 0; c < FChunks.size(); ++c) {
        const TChunk& chunk = FChunks[c];
        if (!chunk.First) continue;
        const std::optional<TRowKey> now = Storage.KeyOf(chunk.First->Row);
        if (MovedElsewhere(chunk.First->Row, now)) continue;
        if (now->Key < chunk.First->Key || chunk.First->Key < now->Key)
            return "view rule 9: the key known for chunk " + IntToStr(static_cast<int64_t>(c)) +
                   " is not the stored key of its row " + IntToStr(chunk.First->Row);
    }
    return String();
}
