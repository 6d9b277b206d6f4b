// The navigator bar against the recording engine double: layout, button states, the click
// frame with its events, delete confirmation and the data-source link.
#include "RecordingEngine.h"
#include "Streaming.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using TStates = std::array<bool, 10>;

// Index order is the bar's own, First at 0 through Cancel at 9, and the expected rows in the state
// table rely on it.
TStates StatesOf(TZarnFileDBNavigator* Nav) {
    TStates s{};
    for (int i = 0; i < 10; ++i) s[i] = Nav->Button(i)->Enabled();
    return s;
}

class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The double goes in before the data set is built, and Newest() is read straight after, so
        // Engine is the one behind DS.
        TRecordingEngine::Install();
        Form = new TForm(nullptr);
        DS = new TZarnFileDataSet(Form);
        Engine = TRecordingEngine::Newest();
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        // The bar starts without a data source. Tests that need the link call SetDataSource
        // themselves, because linking already triggers a refresh and engine calls.
        Nav = new TZarnFileDBNavigator(Form);
        Nav->SetParent(Form);
        Engine->Answer("Active", true);
        Engine->Answer("State", "Browse");
        Engine->Answer("Bof", false);
        Engine->Answer("Eof", false);
    }
    void TearDown() override {
        // The form owns DS, Src and Nav, so this one delete frees them all, and it runs while the
        // double is still installed.
        delete Form;
        TRecordingEngine::Uninstall();
    }
    // Both events go into one list, so a test checks their order as well as their content.
    struct Spy {
        std::vector<String> Seen;
        void Before(TComponent* Sender, const String& Name) { Seen.push_back("before " + Name + Who(Sender)); }
        void After(TComponent* Sender, const String& Name) { Seen.push_back("after " + Name + Who(Sender)); }
        TZarnFileDBNavigator* Nav = nullptr;
        // Finds the sender by comparing pointers with the bar's buttons: the Add button gives
        // "#4", a sender that is not on the bar gives "?". Nav must be set before the first event,
        // which Watch does.
        String Who(TComponent* Sender) const {
            for (int i = 0; i < 10; ++i)
                if (Nav->Button(i) == Sender) return "#" + IntToStr(i);
            return "?";
        }
    };
    // The bar's handlers keep the address of S, so the spy has to outlive the last click of the
    // test.
    void Watch(Spy& S) {
        S.Nav = Nav;
        Nav->SetOnBeforeNavBtnClick(MethodOf<&Spy::Before>(&S));
        Nav->SetOnAfterNavBtnClick(MethodOf<&Spy::After>(&S));
    }

    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TZarnFileDBNavigator* Nav = nullptr;
    TRecordingEngine* Engine = nullptr;
};

TEST_F(NavigatorTest, TenCaptionedButtonsAtFixedPlaces) {
    const char* captions[] = {"First", "Prior", "Next", "Last", "Insert", "Edit", "Delete", "Query", "Post", "Cancel"};
    // Buttons are 60 wide and stand 60 or 61 apart, except for the gap after Last: it ends at 183
    // + 60 = 243 and Insert starts at 266. Cancel ends at 626, inside the width of 630.
    const int lefts[] = {2, 63, 123, 183, 266, 326, 386, 446, 506, 566};
    EXPECT_EQ(Nav->Width(), 630);
    EXPECT_EQ(Nav->Height(), 31);
    EXPECT_EQ(Nav->Caption(), " ");
    EXPECT_EQ(Nav->Color(), static_cast<TColor>(0x00B4F5F2));
    EXPECT_EQ(Nav->BevelInner(), bvLowered);
    EXPECT_EQ(Nav->BevelOuter(), bvRaised);
    EXPECT_TRUE(Nav->ConfirmDelete());
    for (int i = 0; i < 10; ++i) {
        TNavBtn* b = Nav->Button(i);
        EXPECT_EQ(b->Caption(), captions[i]);
        EXPECT_EQ(b->Left(), lefts[i]);
        EXPECT_EQ(b->Top(), 2);
        EXPECT_EQ(b->Width(), 60);
        EXPECT_EQ(b->Height(), 28);
        EXPECT_EQ(b->NumGlyphs(), 2);
        // Parent and owner differ here: the bar is the parent, but no component owns the buttons.
        EXPECT_EQ(b->Owner(), nullptr);
        EXPECT_EQ(b->Parent(), Nav);
        // Without a linked source no engine state has been applied, so all ten start enabled.
        EXPECT_TRUE(b->Enabled());
    }
}

TEST_F(NavigatorTest, HeightStaysAndButtonsKeepTheirPlaces) {
    Nav->SetHeight(80);
    EXPECT_EQ(Nav->Height(), 31);
    Nav->SetWidth(300);
    EXPECT_EQ(Nav->Width(), 300);
    // Cancel now lies beyond the right edge of a bar 300 wide, yet it is neither moved nor shrunk.
    EXPECT_EQ(Nav->FBtnCancel->Left(), 566);
}

// One set of engine answers with the enabled flags they must produce, in button order.
struct TStateRow {
    const char* State;
    bool ReadOnly, Bof, Eof;
    TStates Expected;
};

TEST_F(NavigatorTest, ButtonStatesFollowTheEngine) {
    // Read-only Browse turns off Insert, Edit and Delete and ignores Bof and Eof. Otherwise Bof
    // turns off First alone and Eof turns off Last alone. When both are true Bof wins: the third
    // row has First off but Last still on.
    const TStateRow rows[] = {
        {"InActive", false, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Browse", true, true, true, {1, 1, 1, 1, 0, 0, 0, 1, 0, 0}},
        {"Browse", false, true, true, {0, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"Browse", false, false, true, {1, 1, 1, 0, 1, 1, 1, 1, 0, 0}},
        {"Browse", false, false, false, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"Insert", false, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"Edit", false, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    };
    Nav->SetDataSource(Src);
    for (const TStateRow& row : rows) {
        SCOPED_TRACE(String(row.State) + (row.ReadOnly ? " read-only" : "") + (row.Bof ? " bof" : "") +
                     (row.Eof ? " eof" : ""));
        Engine->Answer("State", row.State);
        Engine->Answer("ReadOnly", row.ReadOnly);
        Engine->Answer("Bof", row.Bof);
        Engine->Answer("Eof", row.Eof);
        // New answers do not reach the buttons by themselves; the source has to refresh its linked
        // bars.
        Src->RefreshNavigators();
        EXPECT_EQ(StatesOf(Nav), row.Expected);
    }
    // A state outside the known ones leaves every button as it was.
    const TStates before = StatesOf(Nav);
    // The last row left just Post and Cancel enabled, so a bar that reset its buttons to all on or
    // all off would fail here.
    Engine->Answer("State", "Cancel");
    Src->RefreshNavigators();
    EXPECT_EQ(StatesOf(Nav), before);
}

TEST_F(NavigatorTest, BrowseAsksReadOnlyThenBofThenEofOnlyAsNeeded) {
    Nav->SetDataSource(Src);
    Engine->Answer("Bof", true);
    // Linking has already refreshed once, so the log is cleared to hold the calls of a single
    // refresh.
    Engine->ClearLog();
    Src->RefreshNavigators();
    // Eof is missing because Bof answered true and settled the matter. The State reads are part of
    // the expected log too, so changing how often the bar asks for the state breaks this test.
    EXPECT_THAT(Engine->Log(), ElementsAre("State", "State", "ReadOnly", "Bof", "State", "State"));
}

// Each button: its engine operation between the two events, its fixed name in both, and the
// navigator refresh after the four moves only.
TEST_F(NavigatorTest, EveryButtonRaisesBothEventsAroundItsOperation) {
    struct TRow {
        int Button;
        const char* Name;
        std::vector<String> Ops;
    };
    // Delete, button 6, is left out because it asks for confirmation first. Button 4 reports "Add"
    // and sends Append, although its caption is "Insert". Query sends no engine operation between
    // its events.
    const TRow rows[] = {
        {0, "First", {"First"}}, {1, "Prior", {"Prior"}}, {2, "Next", {"Next"}}, {3, "Last", {"Last"}},
        {4, "Add", {"Append"}},  {5, "Edit", {"Edit"}},   {7, "Query", {}},      {8, "Post", {"Post"}},
        {9, "Cancel", {"Cancel"}},
    };
    // Notes the length of the engine's call list at each event. With BeforeAt 1 and AfterAt 2, for
    // example, call 1 is the operation.
    struct TLogSpy {
        TRecordingEngine* Engine = nullptr;
        std::vector<String> Seen;
        size_t BeforeAt = 0, AfterAt = 0;
        void Before(TComponent*, const String& Name) {
            Seen.push_back("before " + Name);
            BeforeAt = Engine->Calls.size();
        }
        void After(TComponent*, const String& Name) {
            Seen.push_back("after " + Name);
            AfterAt = Engine->Calls.size();
        }
    };
    Nav->SetDataSource(Src);
    Nav->SetBtnAddCaption("新增"); // names never follow captions
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TLogSpy spy;
        spy.Engine = Engine;
        // Each row has a fresh spy, so the handlers are bound again before the click; the previous
        // spy is already out of scope.
        Nav->SetOnBeforeNavBtnClick(MethodOf<&TLogSpy::Before>(&spy));
        Nav->SetOnAfterNavBtnClick(MethodOf<&TLogSpy::After>(&spy));
        Engine->ClearLog();
        Nav->Button(row.Button)->Click();
        EXPECT_THAT(spy.Seen, ElementsAre("before " + String(row.Name), "after " + String(row.Name)));
        std::vector<String> between;
        for (size_t i = spy.BeforeAt; i < spy.AfterAt; ++i) between.push_back(Engine->Calls[i].Text());
        EXPECT_EQ(between, row.Ops);
        const bool isMove = row.Button < 4;
        // ReadOnly marks the refresh, since a Browse refresh asks for it. It never shows up in the
        // calls between the events, so the refresh must lie outside them.
        EXPECT_EQ(Engine->CountOf("ReadOnly") > 0, isMove) << "navigator refresh only after a move";
    }
}

TEST_F(NavigatorTest, EventsCarryThePressedButton) {
    Nav->SetDataSource(Src);
    Spy spy;
    Watch(spy);
    Nav->FBtnAdd->Click();
    EXPECT_THAT(spy.Seen, ElementsAre("before Add#4", "after Add#4"));
}

TEST_F(NavigatorTest, DeleteAsksFirstAndDeletesOnlyOnYes) {
    Nav->SetDataSource(Src);
    Spy spy;
    Watch(spy);
    {
        // The script lives in its own block, so each click meets just the answer meant for it.
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("確定要刪除資料??", mrNo);
        Nav->FBtnDelete->Click();
    }
    EXPECT_EQ(Engine->CountOf("Delete"), 0);
    // Answering No is not a failure: the after event still follows, though nothing was deleted.
    EXPECT_THAT(spy.Seen, ElementsAre("before Delete#6", "after Delete#6"));
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("確定要刪除資料??", mrYes);
        Nav->FBtnDelete->Click();
    }
    EXPECT_EQ(Engine->CountOf("Delete"), 1);
}

TEST_F(NavigatorTest, DeleteWithoutConfirmationDeletesAtOnce) {
    Nav->SetDataSource(Src);
    Nav->SetConfirmDelete(false);
    TScriptedDialogs dialogs; // no dialog expected
    Nav->FBtnDelete->Click();
    EXPECT_EQ(Engine->CountOf("Delete"), 1);
}

TEST_F(NavigatorTest, WithoutADataSourceOrDataSetNothingHappens) {
    Spy spy;
    Watch(spy);
    for (int i = 0; i < 10; ++i) Nav->Button(i)->Click();
    Nav->SetDataSource(Src);
    // The bar keeps its source but the source loses its data set, so the second loop tests the
    // other missing link.
    Src->SetDataSet(nullptr);
    for (int i = 0; i < 10; ++i) Nav->Button(i)->Click();
    // Not even the before event may fire, so the check for a source and data set has to come ahead
    // of it.
    EXPECT_THAT(spy.Seen, IsEmpty());
    EXPECT_EQ(Engine->CountOf("First") + Engine->CountOf("Append") + Engine->CountOf("Delete"), 0);
}

TEST_F(NavigatorTest, AFailingOperationSkipsTheAfterEventAndTheRefresh) {
    Nav->SetDataSource(Src);
    Spy spy;
    Watch(spy);
    Engine->Fail("Next", "Record 7 is locked by another user");
    // The refresh made by linking asked for ReadOnly as well; without clearing it the zero count
    // below could not hold.
    Engine->ClearLog();
    // The engine error leaves Click as an exception, after the before event has been delivered.
    EXPECT_THROW(Nav->FBtnNext->Click(), EOleException);
    EXPECT_THAT(spy.Seen, ElementsAre("before Next#2"));
    EXPECT_EQ(Engine->CountOf("ReadOnly"), 0);
}

TEST_F(NavigatorTest, CaptionsChangeTheTextOnly) {
    Nav->SetBtnFirstCaption("第一筆");
    EXPECT_EQ(Nav->FBtnFirst->Caption(), "第一筆");
    EXPECT_EQ(Nav->BtnFirstCaption(), "第一筆");
}

TEST_F(NavigatorTest, PicturesAreCopiedIntoTheButtonsOwnGlyph) {
    TBitmap picture;
    picture.SetSize(32, 16);
    // The glyph's address is taken before the change. Finding the same address afterwards shows
    // that the contents were copied, so the bar does not depend on the local picture.
    TBitmap* own = Nav->FBtnSave->Glyph();
    Nav->SetBtnSavePic(&picture);
    EXPECT_EQ(Nav->BtnSavePic(), own);
    EXPECT_EQ(own->Width(), 32);
    EXPECT_EQ(Nav->FBtnSave->NumGlyphs(), 2);
}

// A bar button is a component like any other: a form stores it and reads it back, with
// Enabled written only when it is off.
TEST(NavBtnStreamingTest, AButtonRoundTripsWithEnabledStoredOnlyWhenOff) {
    // These buttons are owned by the form and named, so FindComponent can find them in the
    // original and in the copy.
    TForm form(nullptr);
    form.SetName("Holder");
    for (const char* name : {"BtnOn", "BtnOff"}) {
        auto* btn = new TNavBtn(&form);
        btn->SetName(name);
        btn->SetParent(&form);
    }
    static_cast<TNavBtn*>(form.FindComponent("BtnOff"))->SetEnabled(false);

    const String text = WriteComponent(&form);
    EXPECT_NE(text.find("Enabled = False"), String::npos) << text;
    // BtnOn is enabled, so its part of the text must not mention Enabled at all.
    EXPECT_EQ(text.find("Enabled = True"), String::npos) << text;

    TForm copy(nullptr);
    ReadComponent(&copy, text);
    auto* on = dynamic_cast<TNavBtn*>(copy.FindComponent("BtnOn"));
    auto* off = dynamic_cast<TNavBtn*>(copy.FindComponent("BtnOff"));
    // The casts give null for a missing button or a wrong class, and ASSERT stops the test before
    // the pointers are used.
    ASSERT_NE(on, nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(on->Enabled());
    EXPECT_FALSE(off->Enabled());
    EXPECT_EQ(off->NumGlyphs(), 2);
    EXPECT_EQ(WriteComponent(&copy), text);
}

TEST_F(NavigatorTest, SettingTheSourceRefreshesAroundTheLink) {
    Engine->ClearLog();
    Nav->SetDataSource(Src);
    EXPECT_EQ(Src->LinkedControls()->Count(), 1);
    EXPECT_GT(Engine->CountOf("State"), 0);
    Engine->ClearLog();
    Nav->SetDataSource(Src); // again: refresh, unregister, register, refresh
    EXPECT_EQ(Src->LinkedControls()->Count(), 1);
    // In Browse each refresh asks ReadOnly once, so two means one refresh before relinking and one
    // after it. The count of linked controls stays 1 because the bar unregisters first.
    EXPECT_EQ(Engine->CountOf("ReadOnly"), 2);
    Engine->ClearLog();
    // The bar still shows the Browse pattern, so seeing just Post and Cancel on at the end proves
    // that the old source was asked once more.
    Engine->Answer("State", "Insert");
    Nav->SetDataSource(nullptr); // one last refresh from the old source
    EXPECT_EQ(Src->LinkedControls()->Count(), 0);
    EXPECT_EQ(StatesOf(Nav), (TStates{0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST_F(NavigatorTest, ADestroyedSourceIsNeverPressedAgain) {
    // The source gets its own owner, so it can be destroyed while the form, the bar and DS live
    // on.
    auto* owner = new TComponent(nullptr);
    auto* src = new TZarnFileDataSource(owner);
    src->SetDataSet(DS);
    Nav->SetDataSource(src);
    delete owner;
    EXPECT_EQ(Nav->DataSource(), nullptr);
    // With the link cleared, this click takes the same path as a bar that never had a source.
    Nav->FBtnNext->Click();
    EXPECT_EQ(Engine->CountOf("Next"), 0);
}

TEST_F(NavigatorTest, RealClicksReachTheEngine) {
    Nav->SetDataSource(Src);
    // Clicks at a position need a visible, active form, unlike the direct Click() calls in the
    // other tests.
    ShowAndActivate(Form);
    ClickAt(Nav->FBtnNext);
    ClickAt(Nav->FBtnLast);
    EXPECT_EQ(Engine->CountOf("Next"), 1);
    EXPECT_EQ(Engine->CountOf("Last"), 1);
}

TEST_F(NavigatorTest, ABeforeHandlerThatUnlinksTheBarStopsThePress) {
    Nav->SetDataSource(Src);
    struct Unlinker {
        TZarnFileDBNavigator* Nav;
        // The link disappears in the middle of the press, so the bar has to look at its source
        // again after the before event and before it sends Next.
        void Before(TComponent*, const String&) { Nav->SetDataSource(nullptr); }
    } unlinker{Nav};
    Nav->SetOnBeforeNavBtnClick(MethodOf<&Unlinker::Before>(&unlinker));
    Engine->ClearLog();
    Nav->FBtnNext->Click();
    EXPECT_EQ(Engine->CountOf("Next"), 0);
}

} // namespace
