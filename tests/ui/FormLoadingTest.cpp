// Form descriptions loading into real widgets, and written back.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "UiTesting.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The form class that FormText describes. Its fields start null and are filled by the reader
// through the registration below; its handlers append to Calls, so a test can compare which events
// ran, in what order and with what already loaded.
class TTestForm : public TForm {
public:
    explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {}
    TEdit* Edit1 = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    std::vector<String> Calls;
    // Records Edit1's text at the moment the event runs: "(no Edit1)" would mean that the handler
    // ran before the field was bound.
    void FormCreate(TObject*) { Calls.push_back("FormCreate " + (Edit1 ? Edit1->Text() : String("(no Edit1)"))); }
    void Button3Click(TObject*) { Calls.push_back("Button3Click"); }
    void ItemClick(TObject* Sender) { Calls.push_back("ItemClick " + static_cast<TMenuItem*>(Sender)->Caption()); }
    // Empty, but it must exist and be registered, since FormText names it for OnKeyPress and the
    // written form must name it again.
    void Edit1KeyPress(TObject*, char32_t&) {}
};

// Runs during static initialization, before any test reads a form. The strings are the names a
// description uses, so renaming a member here means changing FormText too.
const bool registered = RegisterClass<TTestForm, TForm>()
                            .Field("Edit1", &TTestForm::Edit1)
                            .Field("GroupBox1", &TTestForm::GroupBox1)
                            .Method<&TTestForm::FormCreate>("FormCreate")
                            .Method<&TTestForm::Button3Click>("Button3Click")
                            .Method<&TTestForm::ItemClick>("ItemClick")
                            .Method<&TTestForm::Edit1KeyPress>("Edit1KeyPress");

// Compared whole with what WriteComponent gives, so property order, indentation and line ends
// matter here. The TabOrder values differ from the order of the objects on purpose of the tab
// test: Panel1 comes first but holds 2, GroupBox1 holds 0 and ComboBox1 holds 1.
const char* const FormText = R"(object TestForm: TTestForm
  Left = 96
  Top = 113
  Width = 400
  Height = 300
  Caption = 'Memory Table Demo App'
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  PopupMenu = PopupMenu1
  OnCreate = FormCreate
  object Panel1: TPanel
    Left = 8
    Top = 8
    Width = 200
    Height = 31
    BevelInner = bvLowered
    Caption = ' '
    Color = 16366188
    TabOrder = 2
  end
  object GroupBox1: TGroupBox
    Left = 8
    Top = 48
    Width = 321
    Height = 200
    Caption = '資料過濾'
    TabOrder = 0
    object Label3: TLabel
      Left = 12
      Top = 119
      Width = 49
      Height = 16
      AutoSize = False
      Caption = '條件1.'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clRed
      Font.Height = -13
      Font.Name = 'MS Sans Serif'
      Font.Style = [fsBold]
      ParentFont = False
    end
    object Edit1: TEdit
      Left = 60
      Top = 116
      Width = 217
      Height = 21
      Color = 7779576
      MaxLength = 8
      TabOrder = 1
      Text = '過濾客戶,CustNo,1,2,=,15,'
      OnKeyPress = Edit1KeyPress
    end
    object Edit2: TEdit
      Left = 60
      Top = 142
      Width = 217
      Height = 21
      TabOrder = 0
    end
    object Button3: TButton
      Left = 12
      Top = 171
      Width = 109
      Height = 25
      Caption = '開始過濾'
      TabOrder = 2
      OnClick = Button3Click
    end
  end
  object ComboBox1: TComboBox
    Left = 220
    Top = 8
    Width = 145
    Height = 21
    TabOrder = 1
    Text = 'Taipei'
    Items.Strings = (
      'Kaohsiung'
      'Taipei')
  end
  object PopupMenu1: TPopupMenu
    object Item1: TMenuItem
      Caption = '查詢'
      OnClick = ItemClick
    end
  end
end
)";

template <class T>
T* Find(TComponent* Root, const char* Name) {
    // A missing name and a component of another type both end as null. EXPECT_NE lets the test run
    // on, so callers must check the pointer before they use it.
    auto* c = dynamic_cast<T*>(Root->FindComponent(Name));
    EXPECT_NE(c, nullptr) << Name;
    return c;
}

class FormLoading : public ::testing::Test {
protected:
    // The form has no owner, so the pointer here deletes it. Each test gets a fresh fixture and
    // thus an unloaded form.
    std::unique_ptr<TTestForm> Form{new TTestForm(nullptr)};
};

TEST_F(FormLoading, ControlsBecomeRealWidgetsAtTheirStoredPlaces) {
    ReadComponent(Form.get(), FormText);
    auto* group = Find<TGroupBox>(Form.get(), "GroupBox1");
    auto* edit1 = Find<TEdit>(Form.get(), "Edit1");
    auto* button = Find<TButton>(Form.get(), "Button3");
    auto* combo = Find<TComboBox>(Form.get(), "ComboBox1");
    auto* label = Find<TLabel>(Form.get(), "Label3");
    auto* panel = Find<TPanel>(Form.get(), "Panel1");
    ASSERT_TRUE(group && edit1 && button && combo && label && panel);

    EXPECT_EQ(Form->Edit1, edit1);
    EXPECT_EQ(Form->GroupBox1, group);
    EXPECT_EQ(edit1->Parent(), group);
    // The Qt widgets must be nested like the controls, because geometry counts from the parent:
    // Edit1's 60, 116 are measured inside GroupBox1, not inside the form.
    EXPECT_EQ(edit1->Handle()->parentWidget(), group->Handle());
    EXPECT_EQ(edit1->Handle()->geometry(), QRect(60, 116, 217, 21));
    EXPECT_EQ(button->Handle()->geometry(), QRect(12, 171, 109, 25));
    EXPECT_EQ(label->Handle()->geometry(), QRect(12, 119, 49, 16));
    EXPECT_EQ(group->Handle()->geometry(), QRect(8, 48, 321, 200));
    EXPECT_EQ(Form->Handle()->windowTitle().toStdString(), "Memory Table Demo App");

    auto* lineEdit = static_cast<QLineEdit*>(edit1->Handle());
    // The stored text has 21 characters and MaxLength is 8: loading must keep the text whole all
    // the same.
    EXPECT_EQ(lineEdit->text().toStdString(), "過濾客戶,CustNo,1,2,=,15,");
    EXPECT_EQ(edit1->MaxLength(), 8);
    EXPECT_EQ(FromQColor(lineEdit->palette().color(QPalette::Base)), TColor(7779576));
    EXPECT_EQ(static_cast<QGroupBox*>(group->Handle())->title().toStdString(), "資料過濾");
    EXPECT_EQ(static_cast<QPushButton*>(button->Handle())->text().toStdString(), "開始過濾");
    auto* qcombo = static_cast<QComboBox*>(combo->Handle());
    ASSERT_EQ(qcombo->count(), 2);
    EXPECT_EQ(qcombo->itemText(1).toStdString(), "Taipei");
    EXPECT_EQ(combo->Text(), "Taipei");
    EXPECT_EQ(label->Font()->Color(), clRed);
    EXPECT_TRUE(label->Handle()->font().bold());
    // The description's Font.Height of -13 becomes a pixel size of 13.
    EXPECT_EQ(label->Handle()->font().pixelSize(), 13);
    EXPECT_EQ(edit1->Handle()->font().pixelSize(), 11); // the form's font, through ParentFont
    EXPECT_EQ(panel->Color(), TColor(16366188));
    EXPECT_EQ(panel->BevelInner(), bvLowered);

    auto* menu = Find<TPopupMenu>(Form.get(), "PopupMenu1");
    ASSERT_EQ(menu->Items()->Count(), 1);
    EXPECT_EQ(Form->PopupMenu(), menu);
    menu->Items()->Items(0)->Click();
    button->Click();
    // The exact list also shows that ReadComponent alone does not run OnCreate: FormText names
    // FormCreate, yet no such entry is here.
    EXPECT_EQ(Form->Calls, (std::vector<String>{"ItemClick 查詢", "Button3Click"}));
}

TEST_F(FormLoading, WritingTheLoadedFormGivesTheSameText) {
    ReadComponent(Form.get(), FormText);
    EXPECT_EQ(WriteComponent(Form.get()), FormText);
}

TEST_F(FormLoading, TabOrderComesFromTheDescriptionNotFromCreationOrder) {
    ReadComponent(Form.get(), FormText);
    std::vector<TWinControl*> list;
    Form->GetTabOrderList(list);
    std::vector<String> names;
    for (auto* c : list) names.push_back(c->Name());
    // A container is followed by its own children before its next sibling: GroupBox1 (0), inside
    // it Edit2 (0), Edit1 (1) and Button3 (2), then ComboBox1 (1) and Panel1 (2). Label3 takes no
    // place in the list.
    EXPECT_EQ(names, (std::vector<String>{"GroupBox1", "Edit2", "Edit1", "Button3", "ComboBox1", "Panel1"}));
}

TEST_F(FormLoading, CreateFormLoadsTheStoredDescriptionThenRunsOnCreate) {
    RegisterFormDescription("TTestForm", FormText);
    TTestForm* form = nullptr;
    Application->CreateForm(&form);
    ASSERT_NE(form, nullptr);
    // Deletes the form when the test ends, instead of leaving it to Application, its owner.
    std::unique_ptr<TTestForm> owned(form);
    EXPECT_EQ(form->Owner(), Application);
    EXPECT_EQ(form->Calls, (std::vector<String>{"FormCreate 過濾客戶,CustNo,1,2,=,15,"}));
    // Nested components count too, since the form owns them whatever their parent: five controls
    // outside or holding others would not make nine without Label3, Edit1, Edit2, Button3 and the
    // menu's Item1.
    EXPECT_EQ(form->ComponentCount(), 9);
    RegisterFormDescription("TTestForm", "");
}

// A program whose form cannot load ends with one message naming the description's file and
// line (on the standard error and in a message box), not with an exception nobody catches.
TEST_F(FormLoading, AFormWhoseStoredDescriptionFailsEndsTheProgramWithOneMessage) {
    // This style starts the test program anew for the child process instead of only forking, which
    // matters where other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* message = "forms/TestForm.dfm:2: class TNoSuchControl is not registered";
    EXPECT_EXIT(
        {
            RegisterFormDescription("TTestForm",
                                    "object TestForm: TTestForm\n  object X: TNoSuchControl\n  end\nend\n",
                                    "forms/TestForm.dfm");
            TScriptedDialogs dialogs;
            dialogs.ExpectMessageDlg(message, mrOk);
            TTestForm* form = nullptr;
            Application->CreateForm(&form);
        },
        ::testing::ExitedWithCode(1), message);
}

// A panel that records what happens to it while a form is read.
std::vector<String> Events;

class TRecordingPanel : public TPanel {
public:
    explicit TRecordingPanel(TComponent* AOwner) : TPanel(AOwner) {}
    // Skips the panel's own insertion and notes whether csLoading was still set when another
    // component arrived.
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TPanel::Notification(AComponent, Operation);
        if (Operation == opInsert && AComponent != this)
            Events.push_back(Name() + " sees " + AComponent->Name() +
                             (ComponentState().Contains(csLoading) ? " while loading" : ""));
    }
    void Loaded() override {
        TPanel::Loaded();
        // The caption is read here, not in a setter, to show that the properties are in place by
        // the time Loaded runs.
        Events.push_back(Name() + " loaded, caption '" + Caption() + "'");
    }
    String Note() const { return FNote; }
    void SetNote(const String& Value) {
        FNote = Value;
        // Notes the parent at the moment of assignment, which shows that a component gets its
        // parent before its properties.
        Events.push_back(Name() + ".Note set, parent " + (Parent() ? Parent()->Name() : String("none")));
    }

private:
    String FNote;
};

const bool recordingRegistered =
    RegisterClass<TRecordingPanel, TPanel>().Property("Note", &TRecordingPanel::Note, &TRecordingPanel::SetNote);

TEST_F(FormLoading, ComponentsLoadInOrderAndHearLaterInsertionsWhileLoading) {
    // Events is shared by the whole program, so entries of an earlier run must go first.
    Events.clear();
    ReadComponent(Form.get(), R"(object TestForm: TTestForm
  object P1: TRecordingPanel
    Caption = 'one'
    Note = 'a'
    object P2: TRecordingPanel
      Note = 'b'
    end
  end
  object P3: TRecordingPanel
    Note = 'c'
  end
end
)");
    // P2 still hears of P3 although its own block has ended, because loading ends for all panels
    // together: the Loaded calls come after the last property, in creation order.
    EXPECT_EQ(Events, (std::vector<String>{
                          "P1.Note set, parent TestForm",
                          "P1 sees P2 while loading",
                          "P2.Note set, parent P1",
                          "P2 sees P3 while loading",
                          "P1 sees P3 while loading",
                          "P3.Note set, parent TestForm",
                          "P1 loaded, caption 'one'",
                          "P2 loaded, caption ''",
                          "P3 loaded, caption ''",
                      }));
}

} // namespace

namespace {

// A form made in code and shown is the one Run waits for: the program runs until it closes.
TEST(FormsInCode, RunWaitsForAShownFormUntilItCloses) {
    auto* form = new TForm(nullptr);
    form->SetCaption("made in code");
    form->Show();
    bool closedByTimer = false;
    // The callback can fire only once Run processes events. It captures locals by reference, which
    // holds because Run returns before they go out of scope.
    QTimer::singleShot(50, [&] {
        closedByTimer = true;
        form->Close();
    });
    Application->Run();
    EXPECT_TRUE(closedByTimer);
    // Close hides the form but does not free it, so the delete below is still needed; afterwards
    // Application must no longer point to it.
    EXPECT_FALSE(form->Visible());
    delete form;
    EXPECT_EQ(Application->MainForm(), nullptr);
}

} // namespace
