// Keys, focus, clicks and popup menus through real Qt events.
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "UiTesting.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records the keys that reach it and swallows 'x'.
class TRecordingEdit : public TEdit {
public:
    explicit TRecordingEdit(TComponent* AOwner) : TEdit(AOwner) {}
    std::u32string Pressed;
    std::vector<uint16_t> Down;

protected:
    void KeyDown(uint16_t& Key, TShiftState Shift) override {
        // The base class runs first, so Down holds the key as an OnKeyDown handler left it: a key
        // the handler cleared is recorded as 0, not under its own code.
        TEdit::KeyDown(Key, Shift);
        Down.push_back(Key);
    }
    void KeyPress(char32_t& Key) override {
        TEdit::KeyPress(Key); // the OnKeyPress event first
        Pressed += Key;
        // Key is cleared only after it has been recorded, so an 'x' shows up in Pressed and yet
        // stays out of the text.
        if (Key == U'x') Key = 0;
    }
};

// The form is made anew for each test and stays hidden until the test calls ShowAndActivate. A
// test that sends keys adds its controls first, shows the form and then sets the focus, because
// the keys go to the focused control.
class Input : public ::testing::Test {
protected:
    void SetUp() override { Form->SetBounds(0, 0, 400, 300); }
    // The form is the owner even when Parent is a group box inside it, so the tests do not delete
    // what they add. Only the position is set here; the size stays at the control's default.
    template <class T>
    T* Add(TWinControl* Parent, int Left, int Top) {
        auto* c = new T(Form.get());
        c->SetParent(Parent);
        c->SetLeft(Left);
        c->SetTop(Top);
        return c;
    }
    std::unique_ptr<TForm> Form{new TForm(nullptr)};
};

TEST_F(Input, TypedCharactersReachKeyPressAndAClearedOneNeverReachesTheEdit) {
    auto* edit = Add<TRecordingEdit>(Form.get(), 10, 10);
    ShowAndActivate(Form.get());
    edit->SetFocus();
    // 'a' and 'b' pass through KeyPress unchanged, while 'x' is recorded and then set to 0. That
    // leaves three characters in Pressed and two in the text.
    TypeText("axb");
    EXPECT_EQ(edit->Pressed, U"axb");
    EXPECT_EQ(edit->Text(), "ab");
    PressKey(Qt::Key_Return);
    EXPECT_EQ(edit->Pressed.back(), U'\r') << "Enter reaches KeyPress as 13";
    // Backspace arrives in KeyPress as character 8 and, since nothing clears it there, still does
    // its work: "ab" becomes "a".
    PressKey(Qt::Key_Backspace);
    EXPECT_EQ(edit->Pressed.back(), char32_t(8));
    EXPECT_EQ(edit->Text(), "a");
}

TEST_F(Input, OnKeyPressRunsFirstAndMayReplaceTheCharacter) {
    auto* edit = Add<TRecordingEdit>(Form.get(), 10, 10);
    struct THandler {
        void KeyPress(TObject*, char32_t& Key) {
            // Setting Key to another character replaces what is typed, and setting it to 0 drops
            // it. For "qzw" the handler turns 'q' into 'Q', clears 'z' and leaves 'w' alone.
            if (Key == U'q') Key = U'Q';
            if (Key == U'z') Key = 0;
        }
    } handler;
    edit->OnKeyPress = MethodOf<&THandler::KeyPress>(&handler);
    ShowAndActivate(Form.get());
    edit->SetFocus();
    TypeText("qzw");
    // The expected string is built from a list because a literal with a zero in the middle would
    // end at that zero. The 0 in second place shows that the override still runs for a cleared
    // character.
    EXPECT_EQ(edit->Pressed, (std::u32string{U'Q', 0, U'w'}));
    EXPECT_EQ(edit->Text(), "Qw");
}

TEST_F(Input, ASwallowedKeyDownStopsTheEditsOwnHandling) {
    auto* edit = Add<TRecordingEdit>(Form.get(), 10, 10);
    struct THandler {
        void KeyDown(TObject*, uint16_t& Key, TShiftState) {
            if (Key == VK_LEFT) Key = 0;
        }
    } handler;
    ShowAndActivate(Form.get());
    edit->SetFocus();
    TypeText("abc");
    PressKey(Qt::Key_Left);
    // Typing "abc" leaves the caret at 3, and Left takes it to 2.
    EXPECT_EQ(edit->SelStart(), 2);
    // The handler is attached only after the first Left, so the same key is seen once with its
    // effect and once without.
    edit->OnKeyDown = MethodOf<&THandler::KeyDown>(&handler);
    PressKey(Qt::Key_Left);
    EXPECT_EQ(edit->SelStart(), 2);
    // Letters are recorded as key codes, which are those of the capitals even though small letters
    // were typed. The second Left was cleared by the handler before it was recorded, hence the
    // final 0.
    EXPECT_EQ(edit->Down, (std::vector<uint16_t>{'A', 'B', 'C', VK_LEFT, 0}));
}

TEST_F(Input, KeysArriveAsVirtualKeyCodes) {
    auto* edit = Add<TRecordingEdit>(Form.get(), 10, 10);
    ShowAndActivate(Form.get());
    edit->SetFocus();
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_F2, Qt::Key_PageDown, Qt::Key_Comma, Qt::Key_Delete})
        PressKey(key);
    TypeText("客");
    // The codes follow the order of the keys sent, so 0xBC belongs to the comma. The Chinese
    // character has no key of its own and comes through KeyDown as 229.
    EXPECT_EQ(edit->Down, (std::vector<uint16_t>{VK_UP, VK_DOWN, VK_HOME, VK_F2, VK_NEXT, 0xBC, VK_DELETE, 229}));
    // Of the keys pressed only the comma yields a character. The Chinese one arrives in KeyPress
    // as a single char32_t, not as separate bytes.
    EXPECT_EQ(edit->Pressed, U",客");
}

TEST_F(Input, TabMovesTheFocusInTabOrderThroughNestedControls) {
    auto* group = Add<TGroupBox>(Form.get(), 10, 100);
    // The names give the expected tab order, not the order of creation: inner2 is made before
    // inner1, and last before first. Without the SetTabOrder calls below, the order would not be
    // put to the test.
    auto* inner2 = Add<TEdit>(group, 10, 20);
    auto* inner1 = Add<TEdit>(group, 10, 50);
    auto* last = Add<TButton>(Form.get(), 250, 10);
    auto* first = Add<TEdit>(Form.get(), 10, 10);
    auto* disabled = Add<TEdit>(Form.get(), 10, 40);
    first->SetTabOrder(0);
    disabled->SetTabOrder(1);
    disabled->SetEnabled(false);
    group->SetTabOrder(2);
    // Tab order counts within one parent, so this 0 does not clash with the 0 of first on the
    // form. It puts inner1 ahead of inner2.
    inner1->SetTabOrder(0);
    ShowAndActivate(Form.get());
    first->SetFocus();
    std::vector<TControl*> seen{FocusedControl()};
    // Four Tabs go once round: into the group for inner1 and inner2, out to last, and back to
    // first. The group box itself and the disabled edit are passed over.
    for (int i = 0; i < 4; ++i) {
        PressKey(Qt::Key_Tab);
        seen.push_back(FocusedControl());
    }
    EXPECT_EQ(seen, (std::vector<TControl*>{first, inner1, inner2, last, first}));
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedControl(), last);
}

TEST_F(Input, FocusMovesRunOnEnterAndOnExit) {
    auto* a = Add<TEdit>(Form.get(), 10, 10);
    auto* b = Add<TEdit>(Form.get(), 10, 40);
    std::vector<String> log;
    struct THandler {
        std::vector<String>* Log;
        void Enter(TObject* S) { Log->push_back("enter " + static_cast<TComponent*>(S)->Name()); }
        void Exit(TObject* S) { Log->push_back("exit " + static_cast<TComponent*>(S)->Name()); }
    } handler{&log};
    // The handlers log the sender's name, so both edits need one before the first focus change.
    a->SetName("A");
    b->SetName("B");
    for (TEdit* e : {a, b}) {
        e->OnEnter = MethodOf<&THandler::Enter>(&handler);
        e->OnExit = MethodOf<&THandler::Exit>(&handler);
    }
    ShowAndActivate(Form.get());
    // If showing the form has already focused A, this call changes nothing; either way "enter A"
    // is logged once.
    a->SetFocus();
    b->SetFocus();
    EXPECT_TRUE(b->Focused());
    EXPECT_FALSE(a->Focused());
    // The control that loses the focus is told before the one that gains it. B has no exit entry
    // because it still holds the focus.
    EXPECT_EQ(log, (std::vector<String>{"enter A", "exit A", "enter B"}));
}

TEST_F(Input, FocusNeedsAVisibleEnabledControlOnAForm) {
    auto* edit = Add<TEdit>(Form.get(), 10, 10);
    EXPECT_TRUE(edit->CanFocus()) << "the form itself need not be shown yet";
    edit->SetVisible(false);
    EXPECT_FALSE(edit->CanFocus());
    EXPECT_THROW(edit->SetFocus(), EInvalidOperation);
    // Visibility is restored first, so that the next check fails on the disabled state alone.
    edit->SetVisible(true);
    edit->SetEnabled(false);
    EXPECT_FALSE(edit->CanFocus());
    // This edit has neither owner nor parent, so there is no form on which it could take the
    // focus.
    TEdit orphan(nullptr);
    EXPECT_FALSE(orphan.CanFocus());
}

TEST_F(Input, AnExceptionInAClickHandlerEndsUpInHandleException) {
    auto* button = Add<TButton>(Form.get(), 10, 10);
    struct THandler {
        std::vector<String> Seen;
        void Click(TObject*) { throw Exception("資料已經被修改!!"); }
        void Handle(TObject*, const std::exception& E) { Seen.push_back(E.what()); }
    } handler;
    button->OnClick = MethodOf<&THandler::Click>(&handler);
    ShowAndActivate(Form.get());

    Application->OnException = MethodOf<&THandler::Handle>(&handler);
    ClickAt(button);
    // Application outlives this test while the handler is a local, so the event has to be
    // detached. The second half also needs it empty, so that the message box is shown.
    Application->OnException = nullptr;
    EXPECT_EQ(handler.Seen, (std::vector<String>{"資料已經被修改!!"}));

    // Without a handler of its own, the application shows the message.
    TScriptedDialogs dialogs;
    // The answer must be scripted before the click, because the dialog comes up while the click is
    // being handled.
    dialogs.ExpectMessageDlg("資料已經被修改!!", mrOk);
    ClickAt(button);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].DlgType, mtError);
}

TEST_F(Input, ClicksReachMouseDownAndClickOfCustomControls) {
    auto* panel = Add<TPanel>(Form.get(), 10, 10);
    std::vector<String> log;
    struct THandler {
        std::vector<String>* Log;
        void Down(TObject*, TMouseButton B, TShiftState, int X, int Y) {
            Log->push_back("down " + IntToStr(B) + " " + IntToStr(X) + "," + IntToStr(Y));
        }
        void Click(TObject*) { Log->push_back("click"); }
    } handler{&log};
    panel->OnMouseDown = MethodOf<&THandler::Down>(&handler);
    panel->OnClick = MethodOf<&THandler::Click>(&handler);
    ShowAndActivate(Form.get());
    ClickAt(panel, 5, 7);
    ClickAt(panel, 6, 8, Qt::RightButton);
    // The left button is logged as 0 and the right one as 1, each with the point inside the panel.
    // The right press has no "click" after it, because only the left button raises OnClick.
    EXPECT_EQ(log, (std::vector<String>{"down 0 5,7", "click", "down 1 6,8"}));
}

TEST_F(Input, ARightClickOpensThePopupMenuAtTheClickedPoint) {
    auto* panel = Add<TPanel>(Form.get(), 20, 30);
    auto* menu = new TPopupMenu(Form.get());
    auto* item = new TMenuItem(Form.get());
    item->SetCaption("查詢");
    menu->Items()->Add(item);
    std::vector<String> clicked;
    struct THandler {
        std::vector<String>* Log;
        void Click(TObject* S) { Log->push_back(static_cast<TMenuItem*>(S)->Caption()); }
    } handler{&clicked};
    item->OnClick = MethodOf<&THandler::Click>(&handler);
    panel->SetPopupMenu(menu);
    ShowAndActivate(Form.get());
    // The menu reports its popup point in screen coordinates, so the expected value is mapped from
    // the panel's (4, 5).
    QPoint global = panel->Handle()->mapToGlobal(QPoint(4, 5));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 5), global);
    // sendEvent delivers the event before it returns, so the event may live on the stack and the
    // menu can be checked at once.
    QApplication::sendEvent(panel->Handle(), &event);
    ASSERT_NE(menu->Handle(), nullptr);
    EXPECT_TRUE(menu->Handle()->isVisible());
    EXPECT_EQ(menu->PopupPoint(), (TPoint{global.x(), global.y()}));
    EXPECT_EQ(menu->PopupComponent(), panel);
    ASSERT_EQ(menu->Handle()->actions().size(), 1);
    // Triggering the action stands for the user's choice of the entry, and OnClick then gets the
    // menu item as its sender.
    menu->Handle()->actions()[0]->trigger();
    EXPECT_EQ(clicked, (std::vector<String>{"查詢"}));
    menu->Handle()->hide();
}

TEST_F(Input, ComboBoxTakesTypingAndChoicesButNotProgramChangesAsChanges) {
    auto* combo = Add<TComboBox>(Form.get(), 10, 10);
    combo->Items()->Add("Kaohsiung");
    combo->Items()->Add("Taipei");
    int changes = 0;
    std::u32string pressed;
    struct THandler {
        int* Changes;
        std::u32string* Pressed;
        void Change(TObject*) { ++*Changes; }
        void Press(TObject*, char32_t& K) { *Pressed += K; }
    } handler{&changes, &pressed};
    combo->OnChange = MethodOf<&THandler::Change>(&handler);
    combo->OnKeyPress = MethodOf<&THandler::Press>(&handler);
    combo->SetText("Tai");
    // An index of -1 means no choice and also empties the text set just before. Neither call
    // counts as a change.
    combo->SetItemIndex(-1);
    EXPECT_EQ(combo->Text(), "");
    EXPECT_EQ(changes, 0);
    ShowAndActivate(Form.get());
    combo->SetFocus();
    TypeText("Ta");
    EXPECT_EQ(combo->Text(), "Ta");
    EXPECT_EQ(pressed, U"Ta");
    // Each typed letter is one change. The text stays "Ta" and is not completed to "Taipei".
    EXPECT_EQ(changes, 2);
    combo->SetItemIndex(1);
    EXPECT_EQ(combo->Text(), "Taipei");
    EXPECT_EQ(changes, 2);
}

TEST_F(Input, MaxLengthLimitsTypingButNotTheProgram) {
    auto* edit = Add<TEdit>(Form.get(), 10, 10);
    edit->SetMaxLength(4);
    // The text has 11 characters against a limit of 4 and is still kept whole, because it is set
    // by the program.
    edit->SetText("過濾客戶,CustNo");
    EXPECT_EQ(edit->Text(), "過濾客戶,CustNo");
    ShowAndActivate(Form.get());
    edit->SetFocus();
    // With everything selected, the first typed character replaces the long text, so the limit
    // applies to what is typed afterwards.
    edit->SelectAll();
    TypeText("資料abc");
    // The limit counts characters, not bytes: two Chinese characters and "ab" make 4, and the 'c'
    // is refused.
    EXPECT_EQ(edit->Text(), "資料ab");
    PressKey(Qt::Key_Backspace);
    EXPECT_EQ(edit->Text(), "資料a");
}

TEST_F(Input, ProcessMessagesHandlesWhatIsWaiting) {
    bool ran = false;
    // A queued call waits in the event queue even when it is posted from the same thread, so ran
    // stays false until the messages are processed.
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    EXPECT_FALSE(ran);
    Application->ProcessMessages();
    EXPECT_TRUE(ran);
}

} // namespace

namespace {
struct TChangeCount {
    int Changes = 0;
    void Changed(TObject*) { ++Changes; }
};
} // namespace

// The user's moves raise OnChange and the program's own settings do not; the thumb is painted
// where the position puts it, also after steps too small to move it on their own.
TEST_F(Input, AScrollBarTellsTheUsersMovesAndShowsWhereItStands) {
    auto* bar = Add<TScrollBar>(Form.get(), 10, 10);
    auto* vertical = new TScrollBar(Form.get(), sbVertical);
    vertical->SetParent(Form.get());
    vertical->SetBounds(300, 10, vertical->Width(), 200);
    ShowAndActivate(Form.get());
    EXPECT_GT(bar->Width(), bar->Height());
    EXPECT_GT(vertical->Height(), vertical->Width());

    TChangeCount count;
    vertical->OnChange = MethodOf<&TChangeCount::Changed>(&count);
    // Position 1, minimum 1 and maximum 1000000. A range this large makes a single step far
    // smaller than one pixel of the bar's 200.
    vertical->SetParams(1, 1, 1000000);
    vertical->SetPageSize(10);
    const QImage atTop = Grab(vertical);
    EXPECT_EQ(count.Changes, 0);
    // A minimum of 10 above a maximum of 1 is refused with an exception.
    EXPECT_THROW(vertical->SetParams(5, 10, 1), EInvalidOperation);

    // Steps too small to move the thumb, then one that moves it.
    for (int p = 2; p <= 40; ++p) vertical->SetPosition(p);
    EXPECT_EQ(vertical->Position(), 40);
    // Going from 1 to 40 covers 39 of a million steps, less than a hundredth of a pixel here, so
    // the picture must not differ at all.
    EXPECT_EQ(Grab(vertical), atTop);
    vertical->SetPosition(500000);
    const QImage middle = Grab(vertical);
    EXPECT_NE(middle, atTop);
    EXPECT_EQ(count.Changes, 0);

    DragThumbTo(vertical, 1000000);
    EXPECT_EQ(vertical->Position(), 1000000);
    // A drag may report several positions on its way, so only a lower bound is checked.
    EXPECT_GE(count.Changes, 1);
    EXPECT_NE(Grab(vertical), middle);
    vertical->SetPosition(1);
    EXPECT_EQ(Grab(vertical), atTop);
    // A click on the track below the thumb moves a page.
    const int before = count.Changes;
    // The thumb is at the top again, so a point 30 pixels above the bottom end lies on the track
    // below it. One page of 10 takes the position from 1 to 11.
    ClickAt(vertical, vertical->Width() / 2, vertical->Height() - 30);
    EXPECT_EQ(vertical->Position(), 11);
    EXPECT_EQ(count.Changes, before + 1);
}
