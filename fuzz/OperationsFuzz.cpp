// The engine's operations in any order, checked after every step against a model of the table:
// the stored records, the view (keys in order, the filter), the cursor (RecNo, Bof, Eof, the
// current record's values), the state and the buffer, and the changes a second connection made
// that wait to be processed. An operation the engine refuses must be one the model refuses, and
// it changes nothing.
//
// Input: a byte per operation, followed by the bytes of its arguments.
#include "Filter.h"
#include "FuzzSupport.h"
#include "IFileDataSet.h"
#include "StorageFactory.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

const char* const SchemaText = "table t\n"
                               "storage ops.sqlite\n"
                               "field Id integer 4 key\n"
                               "field Name text 3\n"
                               "field Amt number 6\n";
constexpr size_t FieldCount = 3, KeyField = 0;

// Values worth typing: canonical numbers, numbers in other spellings, blanks, too long, not a
// number, not UTF-8, a NUL.
const std::vector<String> FieldNames = {"Id", "Name", "Amt", "name", "Nope"};
// Indexed by field number in the schema's order. An unknown field name borrows the text choices at
// index 1.
const std::vector<std::vector<String>> Values = {
    {"1", "2", "3", "5", "8", "13", "21", "0", "-4", "05", " 7 ", "", "x", "99999999999999999999", "+9"},
    {"", "a", "b", "ab", "abc", "abcd", "é", "過濾客", "\xFF", String("a\0b", 3), " a"},
    {"", "1", "2.5", "x", " 3 ", "-0.5", "1e3", "10"},
};
// ParseFilterCommand decides which of these the model takes. Some name a field the schema lacks or
// a span that ends before it starts, so refusals are exercised too.
const std::vector<String> FilterLines = {
    "a,Id,1,1,=,1,", "b,Name,1,1,<>,a,", "c,Amt,1,3,>=,2,", "d,Id,1,2,<,10,", "e,Name,1,3,=,,",
    "f,Id,1,1,=,0,", "bad",          "g,Nope,1,1,=,1,",  "",               "h,Id,2,1,=,1,",
    "i,Amt,1,1,<>,,"};

enum class TState { Browse, Insert, Edit };
const char* StateName(TState S) {
    return S == TState::Browse ? "Browse" : S == TState::Insert ? "Insert" : "Edit";
}

// Key is the number that Values[KeyField] spells, so the two must change together. Version comes
// from NextVersion, which grows with each write to any record, so no two writes share one.
struct TRecord {
    int64_t Key = 0;
    std::vector<String> Values; // as stored and read back
    int64_t Version = 0;
};

// What a record looked like when it was read. StateOf compares it with the table to tell whether
// someone wrote or deleted the record since. Row 0 means no record.
struct TStamp {
    int64_t Row = 0, Version = 0;
    String Key;
};

enum class TRow { AsRead, Changed, Gone };

// What the engine must show. Row ids are the model's own; only their identity matters.
struct TModel {
    TSchema Schema;
    std::map<int64_t, TRecord> Table;
    // Both start at 1, which leaves 0 free to mean no row and no version.
    int64_t NextRow = 1, NextVersion = 1;
    // Row ids in the key order of the last reading. Another connection's deletes do not touch it,
    // so an id here may be missing from Table and has to be looked up with find.
    std::vector<int64_t> View;
    size_t Pos = 0;
    // A copy taken when the cursor came to the record. It does not follow later writes by the
    // other connection, and that difference is what IsRecordChanged is checked against.
    int64_t CurRow = 0, CurVersion = 0;
    std::vector<String> CurValues; // empty when the view is empty
    TState State = TState::Browse;
    std::vector<String> Buffer;
    // Taken by Edit from the current record and used by PostBuffer to refuse a record changed
    // since. Append resets it to row 0.
    TStamp BufferStamp;
    std::vector<TFilterCommand> Filters;
    bool Filtered = false;
    bool Pending = false;
    // The highest version when the view was read, and this program's writes since (row to version).
    int64_t ViewVersion = 0;
    std::map<int64_t, int64_t> OwnWrites;

    bool Editing() const { return State != TState::Browse; }

    // The form a checked value takes in storage: whole numbers as SQLite gives them back.
    static std::vector<String> Stored(const std::vector<String>& Checked) {
        std::vector<String> r = Checked;
        int64_t n = 0;
        // A key that parses to 5 is stored as "5" however it was spelled. The other fields keep
        // the text that CheckRecord left.
        if (!r[KeyField].empty() && ParseWholeNumber(r[KeyField], n)) r[KeyField] = std::to_string(n);
        return r;
    }
    std::optional<int64_t> KeyOf(int64_t Row) const {
        auto it = Table.find(Row);
        if (it == Table.end()) return std::nullopt;
        return it->second.Key;
    }
    std::optional<int64_t> RowWithKey(int64_t Key) const {
        // Table is ordered by row id, not by key, so this looks at each record in turn. At most
        // one can match, because every way of adding or rekeying a record checks here first.
        for (const auto& [row, r] : Table)
            if (r.Key == Key) return row;
        return std::nullopt;
    }
    bool Passes(const std::vector<String>& V) const {
        // Commands can be collected while filtering is off and then hide nothing. An empty list
        // passes every record.
        if (!Filtered) return true;
        return std::all_of(Filters.begin(), Filters.end(), [&](const TFilterCommand& c) { return c.Matches(V[c.Field]); });
    }
    std::vector<int64_t> RowsInKeyOrder() const {
        std::vector<int64_t> r;
        for (const auto& [row, rec] : Table)
            r.push_back(row);
        std::sort(r.begin(), r.end(), [&](int64_t a, int64_t b) { return Table.at(a).Key < Table.at(b).Key; });
        return r;
    }

    // Takes a fresh copy of the record at Pos, which must be inside the view unless the view is
    // empty. A deleted row keeps its id but gets version 0 and blank fields, so empty CurValues
    // always means an empty view.
    void LoadCurrent() {
        if (View.empty()) {
            CurRow = CurVersion = 0;
            CurValues.clear();
            return;
        }
        CurRow = View[Pos];
        auto it = Table.find(CurRow);
        CurVersion = it == Table.end() ? 0 : it->second.Version;
        CurValues = it == Table.end() ? std::vector<String>(FieldCount) : it->second.Values;
    }
    TStamp CurrentStamp() const { return {CurRow, CurVersion, CurValues.empty() ? String() : CurValues[KeyField]}; }
    TRow StateOf(const TStamp& S) const {
        auto it = Table.find(S.Row);
        // Row 0 is never in the table, so the stamp of an empty view also counts as Gone.
        if (it == Table.end()) return TRow::Gone;
        return it->second.Version == S.Version && it->second.Values[KeyField] == S.Key ? TRow::AsRead : TRow::Changed;
    }

    // Reads the view again from the table and keeps the cursor on its row. If that row is no
    // longer shown, the cursor keeps its position, limited to the last record: position 4 in a
    // view that shrinks to 3 records becomes 2.
    void RebuildView() {
        int64_t keep = Pos < View.size() ? View[Pos] : 0;
        size_t oldPos = Pos;
        Pending = false;
        // Every record written so far now counts as seen, so OwnWrites can start empty.
        ViewVersion = NextVersion - 1;
        OwnWrites.clear();
        View.clear();
        for (int64_t row : RowsInKeyOrder())
            if (!Filtered || Filters.empty() || Passes(Table.at(row).Values)) View.push_back(row);
        auto at = std::find(View.begin(), View.end(), keep);
        if (keep && at != View.end())
            Pos = static_cast<size_t>(at - View.begin());
        else
            Pos = View.empty() ? 0 : std::min(oldPos, View.size() - 1);
        LoadCurrent();
    }

    // A row another connection wrote since the view was read (or deleted): its key may not be where
    // the view has it.
    bool MovedElsewhere(int64_t Row) const {
        auto it = Table.find(Row);
        if (it == Table.end()) return true;
        if (it->second.Version <= ViewVersion) return false;
        auto own = OwnWrites.find(Row);
        // With ViewVersion 4, this program's write of version 5 is recorded in OwnWrites and the
        // row counts as in place. If the other connection then writes version 6, the recorded 5 no
        // longer matches and the row counts as moved.
        return own == OwnWrites.end() || own->second != it->second.Version;
    }

    // A stored record takes its place in the view by the keys that storage holds now; a row
    // moved elsewhere has the view read again.
    void PlaceRecord(int64_t Row, bool IsNew, bool KeyMoved) {
        const std::vector<String>& values = Table.at(Row).Values;
        bool passes = Passes(values);
        // A new row cannot be in the view yet. Otherwise the cursor's row is tried first, and the
        // whole view is searched only if that fails.
        auto it = IsNew ? View.end()
                  : !View.empty() && Pos < View.size() && View[Pos] == Row
                      ? View.begin() + static_cast<ptrdiff_t>(Pos)
                      : std::find(View.begin(), View.end(), Row);
        bool inView = it != View.end();
        // With the key unchanged and the filter still passed, the record's place is still right
        // and only the cursor needs setting.
        if (inView && passes && !KeyMoved) {
            Pos = static_cast<size_t>(it - View.begin());
            return;
        }
        if (!inView && !passes) return;
        // Removed before the search, so that the search does not meet the record at its old place.
        if (inView) View.erase(it);
        int64_t key = Table.at(Row).Key;
        // RebuildView also clears Pending, so a post that ends up here processes the other
        // connection's changes as well. The cursor then goes to the posted record if the filter
        // shows it.
        auto readAgain = [&] {
            RebuildView();
            auto at = std::find(View.begin(), View.end(), Row);
            if (at != View.end()) {
                Pos = static_cast<size_t>(at - View.begin());
                LoadCurrent();
            }
        };
        size_t lo = 0, hi = View.size();
        if (hi > 0) {
            // The last record is tried first, so a key above all others goes to the end without a
            // search.
            if (MovedElsewhere(View.back())) return readAgain();
            if (*KeyOf(View.back()) < key) lo = hi;
        }
        // Finds the first record whose key is not below the new one. For keys 1, 3, 5, 8 and new
        // key 4 it tries 5, then 3, and inserts at index 2. Only the rows it tries are tested for
        // having moved, so another order of tries would read the view again in different cases.
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (MovedElsewhere(View[mid])) return readAgain();
            auto k = KeyOf(View[mid]);
            if (*k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (passes) View.insert(View.begin() + static_cast<ptrdiff_t>(lo), Row);
        // A record the filter now hides leaves the cursor on the one that follows its key, or on
        // the last.
        Pos = View.empty() ? 0 : std::min(lo, View.size() - 1);
    }

    // Post's work; false when refused (nothing changed then).
    bool PostBuffer() {
        // With nothing being edited there is nothing to post, which counts as success.
        if (!Editing()) return true;
        // CheckRecord works on a copy, so a refused post leaves the buffer as typed.
        std::vector<String> checked = Buffer;
        if (!CheckRecord(Schema, checked).empty()) return false;
        std::vector<String> stored = Stored(checked);
        int64_t key = 0;
        ParseWholeNumber(stored[KeyField], key);
        auto holder = RowWithKey(key);
        bool inserting = State == TState::Insert;
        int64_t row = BufferStamp.Row;
        bool keyMoved = inserting;
        if (inserting) {
            // A key already in use refuses the insert before a row id or version is used up.
            if (holder) return false;
            row = NextRow++;
            Table[row] = {key, stored, NextVersion++};
        } else {
            // The record must still be as it was when Edit took its stamp; a write or delete by
            // the other connection since then refuses the post. Afterwards the key may be held
            // only by this same row.
            if (StateOf(BufferStamp) != TRow::AsRead) return false;
            if (holder && *holder != row) return false;
            int64_t before = 0;
            ParseWholeNumber(BufferStamp.Key, before);
            // Compared as numbers, so a key that is only spelled differently does not move the
            // record.
            keyMoved = before != key;
            Table[row] = {key, stored, NextVersion++};
        }
        State = TState::Browse;
        Buffer.clear();
        PlaceRecord(row, inserting, keyMoved);
        LoadCurrent();
        // Recorded after PlaceRecord, because reading the view again there empties OwnWrites. A
        // record the filter hides is not at the cursor and gets no entry.
        if (!View.empty() && View[Pos] == row && CurVersion != 0) OwnWrites[row] = CurVersion;
        return true;
    }

    // First, Prior, Next, Last and GotoRecordNotify: a move that leaves the record being
    // inserted or edited posts it first. Target may refuse (nullopt) after a post.
    template <class F> bool NotifyMove(F Target) {
        // An insert is posted whatever the target. An edit is posted only if the target is another
        // record than the one being edited, so Next on the last record leaves the edit open.
        bool post = State == TState::Insert;
        if (State == TState::Edit && !View.empty()) {
            auto t = Target();
            if (!t) return false;
            post = View[*t] != BufferStamp.Row;
        }
        if (post && !PostBuffer()) return false;
        if (!View.empty()) {
            // Asked again because the post may have moved the cursor or resized the view. With
            // keys 1, 2, 3, 5, 8, changing 2 to 6 puts the cursor at index 3, so Next goes to 8
            // and not to 3.
            auto t = Target();
            if (!t) return false;
            Pos = *t;
            LoadCurrent();
        }
        return true;
    }

    bool RecordNoFits(int64_t N) const {
        // An empty view takes only 0. Testing N >= 1 first keeps a negative number from becoming a
        // huge unsigned one.
        return View.empty() ? N == 0 : N >= 1 && static_cast<uint64_t>(N) <= View.size();
    }
};

// Compares what the engine shows with the model; Whole also walks the view.
void Compare(const IFileDataSetPtr& E, TModel& M, TStorage& Other, const String& Step) {
    auto require = [&](bool Holds, const String& What) { fuzz::Require(Holds, "after " + Step + ": " + What); };
    require(E.State() == StateName(M.State), "state " + E.State().AsString() + ", model " + StateName(M.State));
    int64_t count = E.RecordCount().AsInteger();
    require(count == static_cast<int64_t>(M.View.size()),
            "record count " + std::to_string(count) + ", model " + std::to_string(M.View.size()));
    int64_t recNo = E.RecNo().AsInteger();
    require(recNo == (M.View.empty() ? 0 : static_cast<int64_t>(M.Pos + 1)),
            "RecNo " + std::to_string(recNo) + ", model " + std::to_string(M.Pos + 1));
    require(E.Bof().AsBoolean() == (M.View.empty() || M.Pos == 0), "Bof");
    require(E.Eof().AsBoolean() == (M.View.empty() || M.Pos + 1 == M.View.size()), "Eof");
    require(E.IsEmpty().AsBoolean() == M.View.empty(), "IsEmpty");
    require(E.Filtered().AsBoolean() == M.Filtered, "Filtered");
    // The model keeps only a flag, so just the difference between none and some is compared.
    require((E.PendingCount().AsInteger() != 0) == M.Pending, "PendingCount");
    require(E.IsRecordChanged().AsBoolean() ==
                (!M.View.empty() && M.StateOf(M.CurrentStamp()) != TRow::AsRead),
            "IsRecordChanged");
    for (size_t f = 0; f < FieldCount; ++f) {
        String shown = E.GetFieldValue(M.Schema.Fields[f].Name).AsString();
        // Compared with the current record in every state, so a value typed but not yet posted
        // must not show here.
        String model = M.CurValues.empty() ? String() : M.CurValues[f];
        require(shown == model, "field " + M.Schema.Fields[f].Name + " shows " + QuoteInput(shown) + ", model " +
                                    QuoteInput(model));
    }
    // What storage holds, through the second connection.
    std::vector<std::vector<String>> stored, model;
    Other.Scan({0, 1, 2}, [&](int64_t, const std::vector<std::string_view>& V) {
        stored.push_back({String(V[0]), String(V[1]), String(V[2])});
    });
    for (int64_t row : M.RowsInKeyOrder())
        model.push_back(M.Table.at(row).Values);
    // Scan has to deliver the records in key order, since they are compared in sequence.
    require(stored == model, "the stored records differ from the model's");

    // Walking the view reads each record afresh, which would refresh a current record that
    // another connection changed or deleted since the cursor came: walk only when that cannot
    // matter.
    if (M.View.empty() || M.StateOf(M.CurrentStamp()) == TRow::AsRead) {
        for (size_t i = 0; i < M.View.size(); ++i) {
            // This moves the engine's cursor but not the model's, so it is put back after the
            // walk. GotoRecord posts nothing, so an open edit survives the walk.
            E.GotoRecord(Variant(static_cast<int64_t>(i + 1)));
            auto it = M.Table.find(M.View[i]);
            std::vector<String> want = it == M.Table.end() ? std::vector<String>(FieldCount) : it->second.Values;
            for (size_t f = 0; f < FieldCount; ++f)
                require(E.GetFieldValue(M.Schema.Fields[f].Name).AsString() == want[f],
                        "record " + std::to_string(i + 1) + " of the view differs from the model's");
        }
        if (!M.View.empty()) E.GotoRecord(Variant(static_cast<int64_t>(M.Pos + 1)));
    }
}

int64_t RecordNumber(FuzzedDataProvider& In) {
    // Five of the eight choices give a small number from -2 to 12, near the ends of a typical
    // view. The rest try the extremes or any 64-bit value.
    switch (In.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return std::numeric_limits<int64_t>::max();
    case 1:
        return std::numeric_limits<int64_t>::min();
    case 2:
        return In.ConsumeIntegral<int64_t>();
    default:
        return In.ConsumeIntegralInRange<int64_t>(-2, 12);
    }
}

struct TSetup {
    String SchemaFile = fuzz::File("ops.SFD");
    TSchema Schema;
    TSetup() {
        fuzz::WriteFile(SchemaFile, SchemaText);
        Schema = LoadSchema(SchemaFile);
        CoInitialize();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const TSetup setup;
    // The model starts empty, so the storage and its companion files from the previous input have
    // to go before the engine opens.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(setup.Schema.StorageFile + suffix);
    FuzzedDataProvider in(Data, Size);

    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(setup.SchemaFile);
    e.Open();
    // This second connection has two jobs: it shows Compare what is really stored, and it plays
    // the other program in operations 18 to 20.
    const auto opened = OpenStorage(setup.Schema, TStorageMode::Use);
    TStorage& other = *opened;
    TModel m;
    m.Schema = setup.Schema;
    m.LoadCurrent();
    Compare(e, m, other, "Open");

    // Calls through the plain interface return an HRESULT, which is compared with the model's
    // answer after each step.
    IFileDataSet* raw = e.Get();
    static const bool trace = std::getenv("ZARN_FUZZ_TRACE") != nullptr; // each step to standard error
    for (int step = 0; step < 300 && in.remaining_bytes() > 0; ++step) {
        int op = in.ConsumeIntegralInRange<int>(0, 20);
        String what;
        // These defaults count as done on both sides, which is what the steps of the second
        // connection rely on.
        bool expected = true;
        HRESULT hr = S_OK;
        switch (op) {
        case 0:
            what = "First";
            expected = m.NotifyMove([] { return std::optional<size_t>(0); });
            hr = raw->First();
            break;
        case 1:
            what = "Prior";
            expected = m.NotifyMove([&] { return std::optional<size_t>(m.Pos > 0 ? m.Pos - 1 : 0); });
            hr = raw->Prior();
            break;
        case 2:
            what = "Next";
            expected = m.NotifyMove([&] { return std::optional<size_t>(m.Pos + 1 < m.View.size() ? m.Pos + 1 : m.Pos); });
            hr = raw->Next();
            break;
        case 3:
            what = "Last";
            // On an empty view size() - 1 would wrap around, but NotifyMove asks for the target
            // only when the view has records.
            expected = m.NotifyMove([&] { return std::optional<size_t>(m.View.size() - 1); });
            hr = raw->Last();
            break;
        case 4: {
            int64_t n = RecordNumber(in);
            what = "GotoRecord(" + std::to_string(n) + ")";
            expected = m.RecordNoFits(n);
            // Unlike GotoRecordNotify, this moves without posting and leaves the state and buffer
            // alone.
            if (expected && !m.View.empty()) {
                m.Pos = static_cast<size_t>(n - 1);
                m.LoadCurrent();
            }
            hr = raw->GotoRecord(Variant(n));
            break;
        }
        case 5: {
            int64_t n = RecordNumber(in);
            what = "GotoRecordNotify(" + std::to_string(n) + ")";
            // A number that does not fit is refused before anything is posted. It is tested again
            // after the post, which can shrink the view: if posting record 1 of 3 hides it, record
            // 3 no longer exists and the move is refused although the post stands.
            expected = m.RecordNoFits(n) && m.NotifyMove([&]() -> std::optional<size_t> {
                if (!m.RecordNoFits(n)) return std::nullopt;
                return m.View.empty() ? 0 : static_cast<size_t>(n - 1);
            });
            hr = raw->GotoRecordNotify(Variant(n));
            break;
        }
        case 6:
            what = "StepNext";
            // At the last record this does nothing and still succeeds; it posts nothing either.
            if (m.Pos + 1 < m.View.size()) {
                ++m.Pos;
                m.LoadCurrent();
            }
            hr = raw->StepNext();
            break;
        case 7:
            what = "StepPrior";
            if (!m.View.empty() && m.Pos > 0) {
                --m.Pos;
                m.LoadCurrent();
            }
            hr = raw->StepPrior();
            break;
        case 8:
            what = "Append";
            // An open insert or edit is posted first. If that is refused, the old buffer and state
            // stay.
            expected = m.PostBuffer();
            if (expected) {
                m.Buffer.assign(FieldCount, String());
                m.BufferStamp = TStamp();
                m.State = TState::Insert;
            }
            hr = raw->Append();
            break;
        case 9:
            what = "Edit";
            // Edit during an edit or insert succeeds and keeps the buffer. Otherwise the record
            // must be unchanged since the cursor came to it.
            if (!m.Editing()) {
                expected = !m.View.empty() && m.StateOf(m.CurrentStamp()) == TRow::AsRead;
                if (expected) {
                    m.Buffer = m.CurValues;
                    m.BufferStamp = m.CurrentStamp();
                    m.State = TState::Edit;
                }
            }
            hr = raw->Edit();
            break;
        case 10: {
            const String& name = FieldNames[in.ConsumeIntegralInRange<size_t>(0, FieldNames.size() - 1)];
            int field = m.Schema.FindField(name);
            const auto& choices = Values[field < 0 ? 1 : static_cast<size_t>(field)];
            String value = choices[in.ConsumeIntegralInRange<size_t>(0, choices.size() - 1)];
            what = "SetFieldValue(" + name + ", " + QuoteInput(value) + ")";
            expected = field >= 0 && m.Editing() && TextFault(value).empty();
            if (expected) m.Buffer[static_cast<size_t>(field)] = value;
            hr = raw->SetFieldValue(Variant(name), Variant(value));
            break;
        }
        case 11: {
            what = "Post";
            expected = m.PostBuffer();
            Variant r;
            hr = raw->Post(&r);
            break;
        }
        case 12:
            what = "Cancel";
            if (m.Editing()) {
                m.State = TState::Browse;
                m.Buffer.clear();
            }
            hr = raw->Cancel();
            break;
        case 13:
            what = "Delete";
            // During an insert only the buffer is dropped and no stored record is touched.
            if (m.State == TState::Insert) {
                m.State = TState::Browse;
                m.Buffer.clear();
            } else {
                expected = !m.View.empty() && m.StateOf(m.CurrentStamp()) == TRow::AsRead;
                if (expected) {
                    m.Table.erase(m.CurRow);
                    m.Buffer.clear();
                    m.State = TState::Browse;
                    m.View.erase(m.View.begin() + static_cast<ptrdiff_t>(m.Pos));
                    // The next record moves up into the same position; only after deleting the
                    // last one does the cursor step back, as from 2 to 1.
                    if (m.Pos >= m.View.size() && m.Pos > 0) --m.Pos;
                    m.LoadCurrent();
                }
            }
            hr = raw->Delete();
            break;
        case 14: {
            const String& line = FilterLines[in.ConsumeIntegralInRange<size_t>(0, FilterLines.size() - 1)];
            what = "AddFilterCommand(" + QuoteInput(line) + ")";
            std::optional<TFilterCommand> c;
            try {
                c = ParseFilterCommand(line, m.Schema);
            } catch (const EEngineError&) {
                expected = false;
            }
            if (c) {
                m.Filters.push_back(*c);
                // With filtering off the command only waits in the list, and the view stays as it
                // is.
                if (m.Filtered) m.RebuildView();
            }
            Variant r;
            hr = raw->AddFilterCommand(Variant(line), &r);
            break;
        }
        case 15:
            what = "ClearFilterCommands";
            // RebuildView would also clear Pending, so it must not run when there is nothing to
            // clear. The same holds for setting Filtered to the value it already has.
            if (!m.Filters.empty()) {
                m.Filters.clear();
                if (m.Filtered) m.RebuildView();
            }
            hr = raw->ClearFilterCommands();
            break;
        case 16: {
            bool on = in.ConsumeBool();
            what = on ? "SetFiltered(True)" : "SetFiltered(False)";
            if (on != m.Filtered) {
                m.Filtered = on;
                m.RebuildView();
            }
            hr = raw->SetFiltered(Variant(on));
            break;
        }
        case 17:
            what = "ProcessPending";
            if (m.Pending) m.RebuildView();
            hr = raw->ProcessPending();
            break;
        case 18: {
            // Another connection adds a record.
            int64_t key = in.ConsumeIntegralInRange<int64_t>(-2, 25);
            String name = in.ConsumeBool() ? "zz" : "";
            what = "another connection adds " + std::to_string(key);
            // The step is already named, so it is still compared although nothing was added.
            if (m.RowWithKey(key)) break;
            other.Insert({std::to_string(key), name, ""});
            m.Table[m.NextRow++] = {key, {std::to_string(key), name, ""}, m.NextVersion++};
            // Only the table and this flag change. The view keeps its old rows until something
            // reads it again.
            m.Pending = true;
            break;
        }
        case 19: {
            // Another connection changes the Nth record in key order, its key too at times.
            auto rows = m.RowsInKeyOrder();
            size_t n = in.ConsumeIntegral<uint8_t>();
            bool newKey = in.ConsumeBool();
            int64_t key = in.ConsumeIntegralInRange<int64_t>(-2, 25);
            // The argument bytes are read before this test. Leaving here with no step name makes
            // the loop skip the comparison.
            if (rows.empty()) break;
            int64_t row = rows[n % rows.size()];
            TRecord& r = m.Table.at(row);
            if (newKey && m.RowWithKey(key)) break;
            std::vector<String> values = r.Values;
            if (newKey) values[KeyField] = std::to_string(key);
            // Switches between 7 and 8, so the update changes the record even when its key stays.
            values[2] = values[2] == "7" ? "8" : "7";
            what = "another connection changes " + r.Values[KeyField] + " to " + values[KeyField];
            std::vector<int64_t> ids;
            other.ReadRowIds(ids);
            TStoredRecord stored;
            other.Load(ids[n % rows.size()], stored);
            // The ids are taken by position in key order, so this confirms that storage and model
            // mean the same record before it is changed.
            fuzz::Require(stored.Values == r.Values, what + ": the second connection reads another record");
            fuzz::Require(other.Update(other.StampOf(stored), values) == TRowState::AsRead, what + ": refused");
            r.Values = values;
            // Key has to follow the new Values, as the searches and the sort use Key alone.
            r.Key = newKey ? key : r.Key;
            r.Version = m.NextVersion++;
            m.Pending = true;
            break;
        }
        case 20: {
            // Another connection deletes the Nth record in key order.
            auto rows = m.RowsInKeyOrder();
            size_t n = in.ConsumeIntegral<uint8_t>();
            if (rows.empty()) break;
            int64_t row = rows[n % rows.size()];
            what = "another connection deletes " + m.Table.at(row).Values[KeyField];
            std::vector<int64_t> ids;
            other.ReadRowIds(ids);
            TStoredRecord stored;
            other.Load(ids[n % rows.size()], stored);
            fuzz::Require(other.Delete(other.StampOf(stored)) == TRowState::AsRead, what + ": refused");
            m.Table.erase(row);
            // The deleted row stays in the view, where it reads as blank fields until the view is
            // read again.
            m.Pending = true;
            break;
        }
        }
        if (what.empty()) continue;
        what = "step " + std::to_string(step) + ", " + what;
        String error = FAILED(hr) ? TakeErrorInfo() : String();
        if (trace) std::fprintf(stderr, "%s: %s\n", what.c_str(), FAILED(hr) ? error.c_str() : "done");
        // A disagreement either way stops the run, whether the engine did what the model refuses
        // or refused what it does.
        if (SUCCEEDED(hr) != expected) {
            String message = "after " + what + ": the engine " + (SUCCEEDED(hr) ? "did it" : "refused it") +
                             ", the model " + (expected ? "does it" : "refuses it");
            if (FAILED(hr)) message += " (" + error + ")";
            fuzz::Fail(message);
        }
        Compare(e, m, other, what);
    }
    e.Close();
    return 0;
}
