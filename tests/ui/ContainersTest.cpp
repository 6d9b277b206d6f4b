// Parents and children: ownership, alignment, scrolling.
#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "UiTesting.h"

#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Checks who frees a control, how aligned children divide their parent, how a scrolling box
// follows its children, and how the application runs its main form. The tracked controls add their
// names to this shared list as they are destroyed, so the ownership tests that read it clear it
// first and then compare the order. The alignment cases run one test body over pairs of
// alignments, and the scrolling tests start from one fixture with a child beyond the right edge.
// Expected values follow from the sizes set in each test.
std::vector<String> Destroyed;

class TTrackedEdit : public TEdit {
public:
    using TEdit::TEdit;
    ~TTrackedEdit() override { Destroyed.push_back(Name()); }
};

class TTrackedPanel : public TPanel {
public:
    using TPanel::TPanel;
    // Runs before the TPanel destructor, which goes on to destroy the children, so a panel is
    // logged ahead of the controls it holds.
    ~TTrackedPanel() override { Destroyed.push_back(Name()); }
};

TEST(Ownership, AParentDestroysItsChildControls) {
    Destroyed.clear();
    auto* panel = new TTrackedPanel(nullptr);
    panel->SetName("Panel");
    auto* edit = new TTrackedEdit(nullptr);
    edit->SetName("Edit");
    edit->SetParent(panel);
    delete panel;
    EXPECT_EQ(Destroyed, (std::vector<String>{"Panel", "Edit"}));
}

TEST(Ownership, OwnerAndParentTogetherFreeEachControlOnce) {
    Destroyed.clear();
    auto* form = new TForm(nullptr);
    // The panel is created after the edit it holds, so the form frees it first, and the
    // panel frees the edit before the form comes to it.
    auto* edit = new TTrackedEdit(form);
    edit->SetName("Edit");
    auto* panel = new TTrackedPanel(form);
    panel->SetName("Panel");
    panel->SetParent(form);
    edit->SetParent(panel);
    auto* loose = new TTrackedEdit(form); // owned, never parented
    loose->SetName("Loose");
    delete form;
    // The loose edit comes last although it was created last: it is no child of the form and goes
    // with the owned components, after the panel has taken its edit along.
    EXPECT_EQ(Destroyed, (std::vector<String>{"Panel", "Edit", "Loose"}));
}

TEST(Ownership, AChildTakenOffItsParentSurvivesIt) {
    Destroyed.clear();
    auto* panel = new TTrackedPanel(nullptr);
    auto* edit = new TTrackedEdit(nullptr);
    edit->SetName("Edit");
    edit->SetParent(panel);
    edit->SetParent(nullptr);
    delete panel;
    EXPECT_EQ(edit->Handle()->parentWidget(), nullptr);
    // A Qt widget without a parent is a window of its own, so the edit must be hidden or it would
    // pop up on the screen.
    EXPECT_FALSE(edit->Handle()->isVisible());
    delete edit;
    // The panel was never given a name, so its entry is the empty one.
    EXPECT_EQ(Destroyed, (std::vector<String>{"", "Edit"}));
}

TEST(Ownership, ACycleOfParentsIsRefused) {
    TPanel outer(nullptr);
    auto* inner = new TPanel(nullptr);
    inner->SetParent(&outer);
    // Destruction runs from parent to child, so a ring of parents would have no end. The inner
    // panel stays a child of outer and is freed with it.
    EXPECT_THROW(outer.SetParent(inner), EInvalidOperation);
    EXPECT_THROW(outer.SetParent(&outer), EInvalidOperation);
}

struct TAlignCase {
    TAlign First;
    TAlign Second;
    TRect FirstBounds, SecondBounds;
    TRect FirstAlone; // once the second is hidden
};

class Alignment : public ::testing::TestWithParam<TAlignCase> {};

TEST_P(Alignment, AlignedChildrenShareThePanelInsideItsBevel) {
    TPanel panel(nullptr);
    panel.SetBounds(0, 0, 200, 100); // one raised bevel: the client area is 1..199 x 1..99
    auto* a = new TPanel(nullptr);
    auto* b = new TPanel(nullptr);
    a->SetBounds(0, 0, 20, 30);
    b->SetBounds(0, 0, 20, 30);
    a->SetParent(&panel);
    b->SetParent(&panel);
    a->SetAlign(GetParam().First);
    b->SetAlign(GetParam().Second);
    EXPECT_EQ(a->BoundsRect(), GetParam().FirstBounds);
    EXPECT_EQ(b->BoundsRect(), GetParam().SecondBounds);
    EXPECT_EQ(a->Handle()->geometry(), QRect(a->Left(), a->Top(), a->Width(), a->Height()));
    // A hidden child gives up its room: beside an alRight neighbour, the client panel grows from
    // 179 to 199 and shrinks back when the neighbour returns.
    b->SetVisible(false);
    EXPECT_EQ(a->BoundsRect(), GetParam().FirstAlone);
    b->SetVisible(true);
    EXPECT_EQ(b->BoundsRect(), GetParam().SecondBounds);
    // The panel grows by 100 and a client child takes all of it: with a 20-pixel neighbour on the
    // right, its edge moves from 179 to 279.
    panel.SetWidth(300);
    if (GetParam().First == alClient) {
        EXPECT_EQ(a->BoundsRect().Right, GetParam().FirstBounds.Right + 100);
    }
}

// Aligned children keep one size of their own: alTop and alBottom the height of 30, alLeft and
// alRight the width of 20. With alNone the child stays at its own bounds, even over the bevel.
INSTANTIATE_TEST_SUITE_P(
    Containers, Alignment,
    ::testing::Values(
        TAlignCase{alClient, alNone, Rect(1, 1, 199, 99), Bounds(0, 0, 20, 30), Rect(1, 1, 199, 99)},
        TAlignCase{alClient, alRight, Rect(1, 1, 179, 99), Rect(179, 1, 199, 99), Rect(1, 1, 199, 99)},
        TAlignCase{alTop, alBottom, Rect(1, 1, 199, 31), Rect(1, 69, 199, 99), Rect(1, 1, 199, 31)},
        TAlignCase{alLeft, alClient, Rect(1, 1, 21, 99), Rect(21, 1, 199, 99), Rect(1, 1, 21, 99)}));

// Far ends at 200, twice the width of the box, and Near lies inside it. Box is their parent and
// frees both.
class Scrolling : public ::testing::Test {
protected:
    void SetUp() override {
        Box.SetBounds(0, 0, 100, 100);
        Far->SetBounds(150, 10, 50, 20);
        Far->SetParent(&Box);
        Near->SetBounds(1, 10, 20, 20);
        Near->SetParent(&Box);
    }
    TScrollingWinControl Box{nullptr};
    TPanel* Far = new TPanel(nullptr);
    TPanel* Near = new TPanel(nullptr);
};

TEST_F(Scrolling, TheRangeFollowsTheChildren) {
    EXPECT_TRUE(Box.HorzScrollBarVisible());
    EXPECT_FALSE(Box.VertScrollBarVisible());
    EXPECT_EQ(Box.ClientWidth(), 100);
    EXPECT_LT(Box.ClientHeight(), 100);
    // HorzRange is the greatest scroll position, not the full extent: 200 - 100 = 100. With Far
    // moved to 40 it ends at 90, everything fits, and the bar gives its height back.
    EXPECT_EQ(Box.HorzRange(), 200 - Box.ClientWidth());
    Far->SetLeft(40);
    EXPECT_FALSE(Box.HorzScrollBarVisible());
    EXPECT_EQ(Box.HorzRange(), 0);
    EXPECT_EQ(Box.ClientHeight(), 100);
}

TEST_F(Scrolling, ScrollInViewBringsAControlIntoTheClientArea) {
    Box.ScrollInView(Far);
    EXPECT_EQ(Far->Left() + Far->Width(), Box.ClientWidth());
    EXPECT_EQ(Box.HorzPosition(), 100);
    EXPECT_EQ(Near->Left(), 1 - 100);
    EXPECT_EQ(Near->Handle()->x(), Near->Left());
    Box.ScrollInView(Near);
    // The box scrolls no further than needed: Near moves from -99 to 0, which leaves the position
    // at 1 instead of 0.
    EXPECT_EQ(Near->Left(), 0);
    EXPECT_EQ(Box.HorzPosition(), 1);
}

TEST_F(Scrolling, ScrollByMovesTheChildrenAndKeepsThePositionInStep) {
    Box.ScrollInView(Near); // already in view: nothing moves
    EXPECT_EQ(Near->Left(), 1);
    Box.SetHorzPosition(30);
    EXPECT_EQ(Near->Left(), -29);
    // Back to the unscrolled place a pixel at a time, as the grid does for its first column.
    while (Near->Left() < 1) Box.ScrollBy(1, 0);
    EXPECT_EQ(Box.HorzPosition(), 0);
    EXPECT_EQ(Far->Left(), 150);
}

TEST_F(Scrolling, AShrunkenRangeScrollsBack) {
    Box.SetHorzPosition(100);
    Far->SetWidth(5);
    // Far now ends at 155, so the range drops to 55 and the old position of 100 has to follow it.
    // Far then stands at 95.
    EXPECT_EQ(Box.HorzPosition(), Box.HorzRange());
    EXPECT_EQ(Far->Left() + Far->Width() + Box.HorzPosition(), 155);
}

TEST(Application, RunShowsTheMainFormUntilItCloses) {
    std::unique_ptr<TForm> form(new TForm(Application));
    // A form made with new does not become the main form, even with Application as its owner;
    // CreateForm makes it so.
    ASSERT_EQ(Application->MainForm(), nullptr);
    RegisterFormDescription("TForm", "object Main: TForm\n  Caption = 'Main'\nend\n");
    TForm* created = nullptr;
    Application->CreateForm(&created);
    RegisterFormDescription("TForm", "");
    std::unique_ptr<TForm> main(created);
    EXPECT_EQ(Application->MainForm(), created);
    EXPECT_EQ(created->Caption(), "Main");
    bool shownWhileRunning = false;
    // The zero timer fires once the event loop turns, so this runs inside Run, and closing the
    // main form there is what lets Run return.
    QTimer::singleShot(0, [&] {
        shownWhileRunning = created->Handle()->isVisible();
        created->Close();
    });
    Application->Run();
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_FALSE(created->Visible());
    EXPECT_TRUE(Application->Terminated());
    main.reset();
    EXPECT_EQ(Application->MainForm(), nullptr);
}

} // namespace
