// String lists: lines with objects, index errors, nested updates and change events, Assign.
#include "Classes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

// Counts live instances, so a test sees which objects a list freed.
struct TTracked : TObject {
    // The counter is held by reference and is written again in the destructor, so it must be
    // declared outside the scope of the list that frees the object.
    explicit TTracked(int& Live) : FLive(Live) { ++FLive; }
    ~TTracked() override { --FLive; }
    int& FLive;
};

// A list whose change events are written to a log, as a bound control would see them.
class StringListTest : public testing::Test {
protected:
    // Binds the events before each test body, so even the first Add is logged. Tests that look at
    // one later operation clear the log first.
    void SetUp() override {
        List.OnChanging = MethodOf<&StringListTest::Changing>(this);
        List.OnChange = MethodOf<&StringListTest::Change>(this);
    }
    // Tells the list itself from any other sender, so a wrong Sender shows up as a different log
    // entry.
    void Changing(TObject* Sender) { Log.push_back(Sender == &List ? "changing" : "changing(other)"); }
    void Change(TObject* Sender) { Log.push_back(Sender == &List ? "change" : "change(other)"); }
    std::vector<String> Lines() const {
        std::vector<String> r;
        for (int i = 0; i < List.Count(); ++i)
            r.push_back(List.Strings(i));
        return r;
    }

    TStringList List;
    std::vector<String> Log;
};

TEST_F(StringListTest, KeepsAnObjectWithEachLine) {
    // These objects live on the stack, so the list must not own them: OwnsObjects is left unset,
    // and removing a line leaves its object alone.
    TObject a, b;
    EXPECT_EQ(List.AddObject("Edit1", &a), 0);
    EXPECT_EQ(List.Add("Label1"), 1);
    // Inserting at 0 moves the other lines down with their objects: Edit1 and &a go from 0 to 1,
    // Label1 from 1 to 2.
    List.InsertObject(0, "Grid1", &b);
    EXPECT_THAT(Lines(), ElementsAre("Grid1", "Edit1", "Label1"));
    EXPECT_EQ(List.Objects(0), &b);
    EXPECT_EQ(List.Objects(1), &a);
    EXPECT_EQ(List.Objects(2), nullptr);
    EXPECT_EQ(List.IndexOfObject(&a), 1);
    // Searching for null finds the first line that has no object, here Label1. A result other than
    // -1 therefore does not mean that a real object was found.
    EXPECT_EQ(List.IndexOfObject(nullptr), 2);
    TObject absent;
    EXPECT_EQ(List.IndexOfObject(&absent), -1);
    EXPECT_EQ(List.IndexOf("edit1"), 1); // lines are found regardless of case
    // The whole line has to match; the beginning of Edit1 is not enough.
    EXPECT_EQ(List.IndexOf("Edit"), -1);

    // Put replaces the text and PutObject the object, each without touching the other. After
    // Delete(0) takes Grid1 away, neither &a nor &b is left in the list.
    List.PutObject(1, nullptr);
    List.Put(1, "Edit2");
    List.Delete(0);
    EXPECT_THAT(Lines(), ElementsAre("Edit2", "Label1"));
    EXPECT_EQ(List.IndexOfObject(&a), -1);
}

TEST_F(StringListTest, IndexOutsideTheListRaisesAndChangesNothing) {
    List.Add("a");
    List.Add("b");
    // Drops the entries of the two Adds, so the check below sees just what the failing calls
    // announce.
    Log.clear();
    struct Case {
        const char* Text;
        std::function<void(TStringList&)> Op;
    };
    const std::vector<Case> cases = {
        {"List index out of bounds (-1)", [](TStringList& l) { (void)l.Strings(-1); }},
        {"List index out of bounds (2)", [](TStringList& l) { (void)l.Strings(2); }},
        {"List index out of bounds (2)", [](TStringList& l) { (void)l.Objects(2); }},
        {"List index out of bounds (5)", [](TStringList& l) { l.Put(5, "x"); }},
        {"List index out of bounds (-1)", [](TStringList& l) { l.PutObject(-1, nullptr); }},
        {"List index out of bounds (2)", [](TStringList& l) { l.Delete(2); }},
        {"List index out of bounds (3)", [](TStringList& l) { l.Insert(3, "x"); }},
        {"List index out of bounds (-2)", [](TStringList& l) { l.Insert(-2, "x"); }},
    };
    for (const auto& c : cases) {
        // The message carries the index that was asked for. With two lines, 2 is out of range for
        // reading and deleting, while for inserting the first bad index is 3.
        EXPECT_THAT([&] { c.Op(List); }, ThrowsMessage<EStringListError>(StrEq(c.Text))) << c.Text;
    }
    EXPECT_THAT(Lines(), ElementsAre("a", "b"));
    // The index has to be checked before OnChanging fires; otherwise a listener would hear of a
    // change that never happens.
    EXPECT_THAT(Log, IsEmpty());
    // The position just after the last line is a valid place to insert.
    List.Insert(2, "c");
    EXPECT_THAT(Lines(), ElementsAre("a", "b", "c"));
    // Index errors are list errors, whatever list raised them.
    EXPECT_THROW(List.Delete(7), EListError);
}

TEST_F(StringListTest, EveryChangeIsAnnouncedBeforeAndAfter) {
    List.Add("a");
    List.Insert(0, "b");
    List.Put(0, "c");
    // The line has no object already, yet the call is announced: PutObject does not compare the
    // new object with the old one.
    List.PutObject(0, nullptr);
    List.Delete(1);
    List.Clear();
    std::vector<String> expected;
    // Six calls, each with its own pair, give twelve entries in strict alternation.
    for (int i = 0; i < 6; ++i) {
        expected.push_back("changing");
        expected.push_back("change");
    }
    EXPECT_EQ(Log, expected);
    // Clearing an empty list changes nothing and says nothing.
    Log.clear();
    List.Clear();
    EXPECT_THAT(Log, IsEmpty());
}

TEST_F(StringListTest, NestedUpdatesAnnounceOnceAtTheOutermostEnd) {
    List.BeginUpdate();
    List.BeginUpdate();
    EXPECT_EQ(List.UpdateCount(), 2);
    List.Add("a");
    List.Add("b");
    List.Delete(0);
    List.EndUpdate();
    // The inner EndUpdate takes the count from 2 to 1 and stays silent. The closing "change" waits
    // until the count reaches 0, however many edits were made in between.
    EXPECT_THAT(Log, ElementsAre("changing"));
    List.EndUpdate();
    EXPECT_THAT(Log, ElementsAre("changing", "change"));
    EXPECT_EQ(List.UpdateCount(), 0);
    // An unmatched EndUpdate is ignored instead of unbalancing later updates.
    List.EndUpdate();
    EXPECT_EQ(List.UpdateCount(), 0);
    List.Add("c");
    EXPECT_THAT(Log, ElementsAre("changing", "change", "changing", "change"));
    EXPECT_THAT(Lines(), ElementsAre("b", "c"));
}

TEST_F(StringListTest, AssignCopiesLinesAndObjectsInOneChange) {
    TObject a;
    TStringList source;
    source.AddObject("過濾客戶,CustNo,1,2,=,15,", &a);
    source.Add("");
    List.Add("old");
    Log.clear();

    // Assign drops the old line and adds two new ones, but listeners hear a single pair of events.
    List.Assign(&source);
    EXPECT_THAT(Lines(), ElementsAre("過濾客戶,CustNo,1,2,=,15,", ""));
    // The pointer is copied, not the object, so both lists now refer to the same a.
    EXPECT_EQ(List.Objects(0), &a);
    EXPECT_THAT(Log, ElementsAre("changing", "change"));

    // The copy is independent of its source.
    source.Put(0, "changed");
    EXPECT_EQ(List.Strings(0), "過濾客戶,CustNo,1,2,=,15,");

    Log.clear();
    // Assigning a list to itself must be caught before the target is emptied, because the target
    // is also the source and its lines would be lost.
    List.Assign(&List);
    EXPECT_EQ(List.Count(), 2);
    EXPECT_THAT(Log, IsEmpty());
}

TEST_F(StringListTest, AssignFromAnotherKindOfObjectRaisesTheCannotAssignError) {
    List.Add("kept");
    TCollection other(ItemClassOf<TCollectionItem>());
    EXPECT_THAT([&] { List.Assign(&other); },
                ThrowsMessage<EConvertError>(StrEq("Cannot assign a TCollection to a TStringList")));
    EXPECT_THAT([&] { List.Assign(nullptr); },
                ThrowsMessage<EConvertError>(StrEq("Cannot assign a nil to a TStringList")));
    // The source is refused before the list is cleared, so a failed Assign keeps the old lines.
    EXPECT_THAT(Lines(), ElementsAre("kept"));
}

// Refuses to grow past a few lines, so that a copy that never ends fails at once.
class TShortList : public TStringList {
public:
    // The limit works because AddStrings adds its lines through this virtual method. Doubling two
    // lines needs four, well below eight, so a correct copy never meets it.
    void InsertObject(int Index, const String& S, TObject* Obj) override {
        if (Count() >= 8) throw EListError("runaway copy");
        TStringList::InsertObject(Index, S, Obj);
    }
};

TEST(StringListAddStrings, AddingAListToItselfDoublesIt) {
    TShortList list;
    list.Add("a");
    list.Add("b");
    // Each added line also lengthens the source, so a loop that reads Count afresh on every pass
    // would never finish. The number of lines must be fixed before the first one is added.
    list.AddStrings(&list);
    EXPECT_EQ(list.Text(), "a\nb\na\nb\n");
}

TEST_F(StringListTest, TextJoinsAndSplitsLines) {
    // Both kinds of line break end a line, two in a row give an empty line, and the last line
    // needs no break.
    List.SetText("one\r\ntwo\n\nfour");
    EXPECT_THAT(Lines(), ElementsAre("one", "two", "", "four"));
    // Text ends every line with \n, the last one included, so text set with \r\n or without a
    // final break does not come back byte for byte.
    EXPECT_EQ(List.Text(), "one\ntwo\n\nfour\n");
    EXPECT_THAT(Log, ElementsAre("changing", "change"));
    List.SetText("");
    // Empty text means no lines, not one empty line.
    EXPECT_EQ(List.Count(), 0);
}

TEST(StringListObjects, AnOwningListFreesItsObjectsAsItemsGo) {
    int live = 0;
    {
        // The inner scope ends the list's life before the final check: "e" raises the count to 1
        // and the list's destructor has to bring it back to 0.
        TStringList list;
        list.OwnsObjects = true;
        for (const char* s : {"a", "b", "c", "d"})
            list.AddObject(s, new TTracked(live));
        EXPECT_EQ(live, 4);
        list.Delete(0);
        EXPECT_EQ(live, 3);
        list.Clear();
        EXPECT_EQ(live, 0);
        list.AddObject("e", new TTracked(live));
    }
    EXPECT_EQ(live, 0);

    // A list that does not own its objects leaves them alone.
    TTracked kept(live);
    {
        TStringList list;
        list.AddObject("k", &kept);
        list.Delete(0);
        list.AddObject("k", &kept);
    }
    // Both ways of letting go are covered, Delete and the destructor of the list. Had either freed
    // the object, the count would have dropped below 1.
    EXPECT_EQ(live, 1);
}

} // namespace
