// Controls built the way the data-aware components build theirs on this layer.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "UiTesting.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Puts small button, panel and edit subclasses on a form, drives them with simulated clicks and
// keys, and checks bounds, pixels and focus. Overridden virtual methods and bound events meet
// here: an override that leaves out the inherited call also silences the matching event, while a
// bound event hands its arguments to another control by reference. The controls keep logs in their
// own members, which the tests read after the input. Each form is shown and activated before it
// gets clicks or keys.
class TNavBtn : public TBitBtn {
public:
    explicit TNavBtn(TComponent* AOwner) : TBitBtn(AOwner) {
        SetWidth(60);
        SetHeight(28);
        SetTop(2);
        SetNumGlyphs(2);
    }
};

// A bar of buttons it makes for itself (no owner) and frees before the panel goes.
class TNavBar : public TPanel {
public:
    // The 60-pixel buttons stand 61 apart, at 2, 63 and 124, so one pixel stays free between
    // neighbours. With no owner, a button is known to its parent and to Buttons alone.
    explicit TNavBar(TComponent* AOwner) : TPanel(AOwner) {
        SetBounds(0, 0, 630, 31);
        SetBevelInner(bvLowered);
        for (int i = 0; i < 3; ++i) {
            auto* b = new TNavBtn(nullptr);
            b->SetCaption("Btn" + IntToStr(i));
            b->SetLeft(2 + 61 * i);
            b->SetParent(this);
            b->OnClick = TNotifyEvent::Bind<&TNavBar::BtnClick>(this);
            Buttons.push_back(b);
        }
    }
    // This body runs before the TPanel destructor, so the buttons are gone by the time the panel
    // destroys the children it still has. Deleting them any later would free them twice.
    ~TNavBar() override {
        for (TNavBtn* b : Buttons) delete b;
    }
    void BtnClick(TObject* Sender) { Pressed.push_back(static_cast<TNavBtn*>(Sender)->Caption()); }
    std::vector<TNavBtn*> Buttons;
    std::vector<String> Pressed;

protected:
    // Undoes any change of height: SetHeight(100) ends at 31, while a new width stays. SetHeight
    // is called from inside the resize, so it must not come back here once the height is already
    // 31, or the calls would never end.
    void Resize() override { SetHeight(31); }
};

TEST(ComponentShapes, ABarKeepsItsHeightAndItsButtons) {
    TForm form(nullptr);
    auto* bar = new TNavBar(&form);
    bar->SetParent(&form);
    bar->SetHeight(100);
    EXPECT_EQ(bar->Height(), 31);
    bar->SetWidth(300);
    EXPECT_EQ(bar->Buttons[2]->Left(), 124);
    EXPECT_EQ(bar->Buttons[2]->BoundsRect(), Bounds(124, 2, 60, 28));
    EXPECT_EQ(bar->Buttons[2]->Handle()->parentWidget(), bar->Handle());
    ShowAndActivate(&form);
    ClickAt(bar->Buttons[1]);
    // A disabled button must swallow the click without calling BtnClick, so Btn1 stays the single
    // entry in Pressed.
    bar->Buttons[2]->SetEnabled(false);
    ClickAt(bar->Buttons[2]);
    EXPECT_EQ(bar->Pressed, (std::vector<String>{"Btn1"}));
}

// A cell that paints itself and takes clicks without the inherited handling.
class TCell : public TCustomPanel {
public:
    explicit TCell(TComponent* AOwner) : TCustomPanel(AOwner) { SetBounds(0, 0, 64, 26); }
    bool IsTitle = false;
    String Text;
    std::vector<String> Log;

protected:
    void Paint() override {
        if (IsTitle) {
            TCustomPanel::Paint(); // the panel paints itself
            return;
        }
        Canvas()->Font()->Assign(Font());
        Canvas()->Brush()->SetColor(0xE1F5DC);
        Canvas()->Pen()->SetColor(clSilver);
        Canvas()->Rectangle(0, 0, Width(), Height());
        // Centres the text vertically: in a cell 26 high, a text 12 high starts at 13 - 6 = 7.
        Canvas()->TextOut(2, Height() / 2 - Canvas()->TextHeight(Text) / 2, Text);
    }
    // The inherited MouseDown is not called, and that is why a handler in OnMouseDown stays silent
    // for this cell.
    void MouseDown(TMouseButton, TShiftState, int, int) override { Log.push_back("cell MouseDown"); }
    void KeyDown(uint16_t& Key, TShiftState) override {
        Log.push_back("cell KeyDown " + IntToStr(Key));
        if (Key == VK_UP) Key = 0;
    }
    // Logs the character before judging it, so a refused space still shows up in Log. Setting Key
    // to 0 tells the caller to drop the character.
    void KeyPress(char32_t& Key) override {
        Log.push_back("cell KeyPress " + IntToStr(static_cast<int64_t>(Key)));
        if (Key == U' ') Key = 0;
    }

public:
    // The in-place editor's events come to the cell that placed it.
    void EditorKeyDown(TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); }
    // Key goes on by reference, so a 0 set in KeyPress reaches the editor that raised the event.
    void EditorKeyPress(TObject*, char32_t& Key) { KeyPress(Key); }
};

TEST(ComponentShapes, ACellPaintsItselfAndTakesClicksWithoutItsEvents) {
    TForm form(nullptr);
    auto* cell = new TCell(&form);
    cell->SetParent(&form);
    cell->Text = "1221";
    bool eventFired = false;
    struct THandler {
        bool* Fired;
        void Down(TObject*, TMouseButton, TShiftState, int, int) { *Fired = true; }
    } handler{&eventFired};
    cell->OnMouseDown = MethodOf<&THandler::Down>(&handler);
    ShowAndActivate(&form);
    QImage image = Grab(cell);
    EXPECT_EQ(PixelAt(image, 0, 0), clSilver);
    // The cell is 64 x 26, so (63, 25) is its last pixel: the frame must reach the far corner, not
    // stop one short.
    EXPECT_EQ(PixelAt(image, 63, 25), clSilver);
    EXPECT_EQ(PixelAt(image, 40, 3), TColor(0xE1F5DC));
    ClickAt(cell);
    EXPECT_EQ(cell->Log, (std::vector<String>{"cell MouseDown"}));
    EXPECT_FALSE(eventFired);
}

TEST(ComponentShapes, AnInPlaceEditorFillsTheCellAndHandsItsKeysToIt) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto* cell = new TCell(&form);
    cell->SetParent(&form);
    cell->SetBounds(10, 10, 120, 26);
    TEdit editor(nullptr);
    TButton ellipsis(nullptr);
    ellipsis.SetWidth(20);
    ellipsis.SetAlign(alRight);
    ellipsis.SetParent(cell);
    editor.SetParent(cell);
    editor.SetAlign(alClient);
    editor.OnKeyDown = TKeyEvent::Bind<&TCell::EditorKeyDown>(cell);
    editor.OnKeyPress = TKeyPressEvent::Bind<&TCell::EditorKeyPress>(cell);
    // Inside the cell's one-pixel bevel, left of the 20-pixel button.
    EXPECT_EQ(ellipsis.BoundsRect(), Rect(99, 1, 119, 25));
    // The bevel leaves 1..119 by 1..25 of the 120 x 26 cell. The button takes 99..119 on the
    // right, and the editor gets the rest.
    EXPECT_EQ(editor.BoundsRect(), Rect(1, 1, 99, 25));
    ShowAndActivate(&form);
    editor.SetFocus();
    TypeText("a b");
    EXPECT_EQ(editor.Text(), "ab");
    // KeyDown carries key codes and KeyPress characters: the letter a gives 65, then 97. The space
    // is logged twice as 32 but is missing from the editor's text, because the cell set it to 0.
    EXPECT_EQ(cell->Log, (std::vector<String>{"cell KeyDown 65", "cell KeyPress 97", "cell KeyDown 32",
                                              "cell KeyPress 32", "cell KeyDown 66", "cell KeyPress 98"}));
    // Off the cell before it goes, as the grid takes its editors away from a removed row.
    editor.SetParent(nullptr);
    // Both controls are locals, and a parent deletes the children it still holds, so neither may
    // be on the cell when it is deleted.
    ellipsis.SetParent(nullptr);
    delete cell;
    EXPECT_EQ(editor.Parent(), nullptr);
}

// An edit that moves the focus on with Enter, through its parent's tab-order list.
class TEnterEdit : public TEdit {
public:
    explicit TEnterEdit(TComponent* AOwner) : TEdit(AOwner) {}

protected:
    void KeyPress(char32_t& Key) override {
        TEdit::KeyPress(Key);
        if (Key != 13) return;
        std::vector<TWinControl*> list;
        Parent()->GetTabOrderList(list);
        // TabOrder serves as an index into the list. That holds while the parent's children have
        // no controls of their own, since GetTabOrderList also lists nested ones.
        int index = TabOrder();
        if (index == static_cast<int>(list.size()) - 1) {
            list.front()->SetFocus();
            return;
        }
        for (size_t i = static_cast<size_t>(index) + 1; i < list.size(); ++i)
            if (list[i]->CanFocus()) {
                list[i]->SetFocus();
                return;
            }
    }
};

TEST(ComponentShapes, EnterWalksTheParentsTabOrder) {
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 300, 200);
    std::vector<TEnterEdit*> edits;
    for (int i = 0; i < 4; ++i) {
        auto* e = new TEnterEdit(&form);
        e->SetParent(panel);
        e->SetTop(10 + 30 * i);
        edits.push_back(e);
    }
    // From edit 1 the search passes index 2, which cannot take the focus, and stops at 3. There
    // the index equals 4 - 1, so the next Enter goes to the front of the list.
    edits[2]->SetEnabled(false);
    ShowAndActivate(&form);
    edits[1]->SetFocus();
    PressKey(Qt::Key_Return);
    EXPECT_EQ(FocusedControl(), edits[3]) << "the disabled edit is skipped";
    PressKey(Qt::Key_Return);
    EXPECT_EQ(FocusedControl(), edits[0]) << "from the last one back to the first";
}

TEST(ComponentShapes, AConfirmationGoesThroughTheDialogService) {
    TScriptedDialogs dialogs;
    // The scripted answer is No, so the branch that would delete must not run.
    dialogs.ExpectMessageDlg("確定要刪除資料??", mrNo);
    bool deleted = false;
    if (MessageDlg("確定要刪除資料??", mtConfirmation, {mbYes, mbNo}, 0) == mrYes) deleted = true;
    EXPECT_FALSE(deleted);
}

} // namespace
