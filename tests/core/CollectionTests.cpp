// Collections: item class, IDs, Add/Insert/Delete, index errors, Assign, owner, display names.
#include "Classes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

// Raised by each TNoteItem constructor and lowered by its destructor, so a leaked item shows up as
// a count that is too high. TPlainItem is not counted.
int gLiveItems = 0;

// An item with one value that it can copy from another item of its class.
class TNoteItem : public TCollectionItem {
public:
    explicit TNoteItem(TCollection* Collection) : TCollectionItem(Collection) { ++gLiveItems; }
    ~TNoteItem() override { --gLiveItems; }
    // Any source that is not a TNoteItem, null included, goes to the base class, which raises the
    // "Cannot assign" error for a foreign item.
    void Assign(TPersistent* Source) override {
        if (auto* src = dynamic_cast<TNoteItem*>(Source)) {
            Text = src->Text;
            return;
        }
        TCollectionItem::Assign(Source);
    }
    // Lets tests trigger the notice for a single item; the name itself is not kept.
    void Rename(const String& Name) { SetDisplayName(Name); }
    String Text;
};

// An item class that takes nothing from others: the platform's default.
class TPlainItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
};

// Counts the collection's change notices: nullptr stands for "all items".
class TNotes : public TOwnedCollection {
public:
    // The item class passed here makes Add create TNoteItem objects, which the static casts in
    // Note and AddNote rely on.
    explicit TNotes(TPersistent* AOwner) : TOwnedCollection(AOwner, ItemClassOf<TNoteItem>()) {}
    TNoteItem* Note(int Index) const { return static_cast<TNoteItem*>(Items(Index)); }
    TNoteItem* AddNote(const String& Text) {
        auto* item = static_cast<TNoteItem*>(Add());
        // Text is a plain field set after Add has returned, so filling it sends no further notice.
        item->Text = Text;
        return item;
    }
    // The pointers are not owned and may outlive their items, so compare them but do not follow
    // them.
    std::vector<TCollectionItem*> Updates;

protected:
    void Update(TCollectionItem* Item) override { Updates.push_back(Item); }
};

class CollectionTest : public testing::Test {
protected:
    void SetUp() override { gLiveItems = 0; }
    std::vector<String> Texts(const TNotes& C) const {
        std::vector<String> r;
        for (int i = 0; i < C.Count(); ++i)
            r.push_back(C.Note(i)->Text);
        return r;
    }
    std::vector<int> IDs(const TNotes& C) const {
        std::vector<int> r;
        for (int i = 0; i < C.Count(); ++i)
            r.push_back(C.Items(i)->ID());
        return r;
    }

    // Owner is declared first because Notes takes its address; it is also destroyed after Notes.
    TPersistent Owner;
    TNotes Notes{&Owner};
};

TEST_F(CollectionTest, AddCreatesItemsOfTheItemClassWithIncreasingIDs) {
    auto* a = Notes.AddNote("a");
    Notes.AddNote("b");
    Notes.AddNote("c");
    EXPECT_EQ(Notes.Count(), 3);
    EXPECT_EQ(gLiveItems, 3);
    EXPECT_EQ(a->Collection(), &Notes);
    EXPECT_EQ(Notes.Items(2)->Index(), 2);
    EXPECT_EQ(Notes.ItemClass().Name(), "TNoteItem");
    EXPECT_THAT(IDs(Notes), ElementsAre(0, 1, 2));

    // IDs are never handed out twice, even after a delete.
    Notes.Delete(1);
    // The IDs left are 0 and 2. The new item gets 3: neither the freed 1 nor the current count of
    // 2 is used.
    Notes.AddNote("d");
    EXPECT_THAT(IDs(Notes), ElementsAre(0, 2, 3));
    EXPECT_THAT(Texts(Notes), ElementsAre("a", "c", "d"));
    // ID and index have drifted apart: the item with ID 2 now stands at index 1.
    EXPECT_EQ(Notes.FindItemID(2), Notes.Items(1));
    EXPECT_EQ(Notes.FindItemID(1), nullptr);
    EXPECT_EQ(gLiveItems, 3);
}

TEST_F(CollectionTest, InsertPlacesTheNewItemAndMovesTheRest) {
    Notes.AddNote("a");
    Notes.AddNote("b");
    static_cast<TNoteItem*>(Notes.Insert(0))->Text = "first";
    // There are three items by now, so 3 is the position just past the end, which Insert accepts.
    static_cast<TNoteItem*>(Notes.Insert(3))->Text = "last";
    EXPECT_THAT(Texts(Notes), ElementsAre("first", "a", "b", "last"));
    // The index counts with the item already taken out: removing "first" leaves a, b, last, and
    // position 2 lies between b and last.
    Notes.Note(0)->SetIndex(2);
    EXPECT_THAT(Texts(Notes), ElementsAre("a", "b", "first", "last"));
}

TEST_F(CollectionTest, IndexOutsideTheCollectionRaisesAndChangesNothing) {
    Notes.AddNote("a");
    Notes.AddNote("b");
    EXPECT_THAT([&] { (void)Notes.Items(2); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (2)")));
    EXPECT_THAT([&] { (void)Notes.Items(-1); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (-1)")));
    // With two items, Items and Delete take 0 to 1, while Insert also takes 2, so its first bad
    // index is 3.
    EXPECT_THAT([&] { Notes.Delete(2); }, ThrowsMessage<EListError>(StrEq("List index out of bounds (2)")));
    EXPECT_THAT([&] { Notes.Insert(3); }, ThrowsMessage<EListError>(StrEq("List index out of bounds (3)")));
    EXPECT_THAT([&] { Notes.Note(0)->SetIndex(5); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (5)")));
    EXPECT_THAT(Texts(Notes), ElementsAre("a", "b"));
    // A failed Insert must not leave a stray item behind; that would make this 3.
    EXPECT_EQ(gLiveItems, 2);
}

TEST_F(CollectionTest, DeletingOrFreeingAnItemTakesItOut) {
    for (const char* t : {"a", "b", "c", "d"})
        Notes.AddNote(t);
    Notes.Delete(0);
    // After the first delete the list is b, c, d, so index 1 is "c".
    delete Notes.Items(1); // an item freed on its own leaves its collection
    EXPECT_THAT(Texts(Notes), ElementsAre("b", "d"));
    EXPECT_EQ(gLiveItems, 2);
    Notes.Clear();
    EXPECT_EQ(Notes.Count(), 0);
    EXPECT_EQ(gLiveItems, 0);
}

TEST_F(CollectionTest, TheCollectionFreesItsItems) {
    {
        TNotes notes(nullptr);
        notes.AddNote("a");
        notes.AddNote("b");
        EXPECT_EQ(gLiveItems, 2);
    }
    EXPECT_EQ(gLiveItems, 0);
}

TEST_F(CollectionTest, ChangesAreAnnouncedOnceOutsideUpdates) {
    Notes.AddNote("a");
    Notes.AddNote("b");
    Notes.Delete(0);
    // Two adds and one delete each change the list as a whole, so each sends nullptr.
    EXPECT_THAT(Notes.Updates, ElementsAre(nullptr, nullptr, nullptr));

    Notes.Updates.clear();
    // Updates nest: the first EndUpdate still leaves one level open and stays silent, and the
    // second sends a single notice for both the add and the clear.
    Notes.BeginUpdate();
    Notes.BeginUpdate();
    Notes.AddNote("c");
    Notes.Clear();
    Notes.EndUpdate();
    EXPECT_TRUE(Notes.Updates.empty());
    Notes.EndUpdate();
    EXPECT_THAT(Notes.Updates, ElementsAre(nullptr));

    // A change of one item names that item.
    Notes.Updates.clear();
    auto* item = Notes.AddNote("d");
    // Drops the notice from the add, so the one from Rename stands alone.
    Notes.Updates.clear();
    item->Rename("x");
    EXPECT_THAT(Notes.Updates, ElementsAre(item));
}

TEST_F(CollectionTest, AssignReplacesItemsByCopies) {
    Notes.AddNote("old1");
    Notes.AddNote("old2");
    Notes.AddNote("old3");
    TNotes source(nullptr);
    source.AddNote("x");
    source.AddNote("y");
    Notes.Updates.clear();

    Notes.Assign(&source);
    EXPECT_THAT(Texts(Notes), ElementsAre("x", "y"));
    EXPECT_NE(Notes.Items(0), source.Items(0));
    EXPECT_EQ(gLiveItems, 4); // the three old items are gone, two copies and two sources live
    // Three removals and two copies are reported as one change.
    EXPECT_THAT(Notes.Updates, ElementsAre(nullptr));
    EXPECT_EQ(Notes.Owner(), &Owner); // the owner is not copied

    // The copies hold their own text, so a later change in the source does not reach them.
    source.Note(0)->Text = "changed";
    EXPECT_EQ(Notes.Note(0)->Text, "x");

    // SetItem copies into the existing item.
    Notes.SetItem(1, source.Items(0));
    EXPECT_THAT(Texts(Notes), ElementsAre("x", "changed"));
}

TEST_F(CollectionTest, AssignFromWhatTheItemsCannotTakeRaisesTheCannotAssignError) {
    Notes.AddNote("a");
    TStringList lines;
    EXPECT_THAT([&] { Notes.Assign(&lines); },
                ThrowsMessage<EConvertError>(StrEq("Cannot assign a TStringList to a TNotes")));
    // A source that is not a collection is refused before the existing items are touched.
    EXPECT_THAT(Texts(Notes), ElementsAre("a"));

    TCollection plain(ItemClassOf<TPlainItem>());
    plain.Add();
    // Here the source is a collection, so the error comes from copying an item: TNoteItem finds no
    // TNoteItem and hands over to the base. The next check still reads item 0 of Notes, so at
    // least one item must remain.
    EXPECT_THAT([&] { Notes.Assign(&plain); },
                ThrowsMessage<EConvertError>(StrEq("Cannot assign a TPlainItem to a TNoteItem")));
    // TPlainItem has no Assign of its own, so the base refuses even another collection item.
    EXPECT_THAT([&] { plain.Items(0)->Assign(Notes.Items(0)); },
                ThrowsMessage<EConvertError>(StrEq("Cannot assign a TNoteItem to a TPlainItem")));
}

TEST_F(CollectionTest, OwnerAndDisplayNameDefaults) {
    auto* item = Notes.AddNote("a");
    EXPECT_EQ(Notes.Owner(), &Owner);
    EXPECT_EQ(Notes.GetOwner(), &Owner);
    EXPECT_EQ(item->GetOwner(), &Notes);

    TCollection plain(ItemClassOf<TPlainItem>());
    EXPECT_EQ(plain.Owner(), nullptr);

    // Without a name of its own an item shows its class name; the base keeps no name.
    EXPECT_EQ(item->DisplayName(), "TNoteItem");
    EXPECT_EQ(plain.Add()->GetDisplayName(), "TPlainItem");
    // Rename is accepted but has no lasting effect on the name, as the next check shows.
    item->Rename("Note A");
    EXPECT_EQ(item->DisplayName(), "TNoteItem");
}

TEST(CollectionItem, AnItemWithoutCollectionStandsAlone) {
    TPlainItem item(nullptr);
    EXPECT_EQ(item.Collection(), nullptr);
    // The index is a position in a collection, so an item without one reports -1.
    EXPECT_EQ(item.Index(), -1);
    EXPECT_EQ(item.GetOwner(), nullptr);
    item.SetIndex(3); // nothing to move within
    EXPECT_EQ(item.Index(), -1);
}

TEST(CollectionItem, ACollectionWithoutItemClassRefusesToAdd) {
    // With an empty item class Add has nothing to create; it raises and leaves the count at 0.
    TCollection none(TCollectionItemClass{});
    EXPECT_THROW(none.Add(), EListError);
    EXPECT_EQ(none.Count(), 0);
}

} // namespace
