// The data source with bound edits and labels, against the recording engine double.
#include "RecordingEngine.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        TRecordingEngine::Install();
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 400, 300);
        DS = new TZarnFileDataSet(Form);
        Engine = TRecordingEngine::Newest();
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Engine->FieldValues = {{"CustNo", "1501"}, {"City", "Kaohsiung"}, {" City ", "padded"}};
        Engine->KeyFields = {"CustNo"};
    }
    void TearDown() override {
        delete Form;
        TRecordingEngine::Uninstall();
    }
    // An engine that has opened: active and browsing.
    void Open() {
        Engine->Answer("Active", true);
        Engine->Answer("State", "Browse");
        Engine->Answer("RecordCount", 3);
        DS->SetActive(true);
        Engine->ClearLog();
    }
    TZarnFileDBEdit* Edit(const String& Field, const String& Name = "") {
        auto* e = new TZarnFileDBEdit(Form);
        if (!Name.empty()) e->SetName(Name);
        e->SetParent(Form);
        e->SetDataField(Field);
        e->SetDataSource(Src);
        return e;
    }
    TZarnFileDBText* Label(const String& Field, const String& Name) {
        auto* l = new TZarnFileDBText(Form);
        l->SetName(Name);
        l->SetParent(Form);
        l->SetDataField(Field);
        l->SetDataSource(Src);
        return l;
    }

    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TRecordingEngine* Engine = nullptr;
};

// --- registration

TEST_F(BindingTest, RegistrationKeepsEachControlOnceByIdentity) {
    auto* a = Edit("City", "Same");
    auto* b = new TZarnFileDBEdit(nullptr); // another owner: may share the name
    b->SetName("Same");
    Src->RegisterEdit(a);
    Src->RegisterEdit(b);
    Src->RegisterEdit(nullptr);
    ASSERT_EQ(Src->LinkedControls()->Count(), 2);
    EXPECT_EQ(Src->LinkedControls()->Objects(0), a);
    EXPECT_EQ(Src->LinkedControls()->Strings(1), "Same");
    Src->UnregisterEdit(b);
    EXPECT_EQ(Src->LinkedControls()->Count(), 1);
    EXPECT_THROW(Src->UnregisterEdit(b), EListError);
    delete b;
}

TEST_F(BindingTest, AssigningTheSameSourceAgainMovesTheControlToTheEnd) {
    auto* a = Edit("City", "A");
    auto* b = Edit("City", "B");
    a->SetDataSource(Src);
    ASSERT_EQ(Src->LinkedControls()->Count(), 2);
    EXPECT_EQ(Src->LinkedControls()->Objects(0), b);
    EXPECT_EQ(Src->LinkedControls()->Objects(1), a);
}

TEST_F(BindingTest, SettingTheDataSetRefreshesOnlyAnActiveOne) {
    auto* label = Label("City", "LbCity");
    label->SetCaption("before");
    auto* other = new TZarnFileDataSource(Form);
    other->RegisterText(label);
    other->SetDataSet(DS);
    EXPECT_EQ(label->Caption(), "before");
    EXPECT_EQ(DS->LinkedSource(), other);
    Open();
    other->SetDataSet(DS);
    EXPECT_EQ(label->Caption(), "Kaohsiung");
    other->UnregisterText(label);
}

// The data set calls back only the source linked to it last; an earlier source that lets go of
// it afterwards leaves that newer link alone.
TEST_F(BindingTest, ASourceLettingGoLeavesTheDataSetsNewerLinkAlone) {
    Open();
    auto* other = new TZarnFileDataSource(Form);
    auto* label = new TZarnFileDBText(Form);
    label->SetName("LbCity");
    label->SetDataField("City");
    label->SetDataSource(other);
    other->SetDataSet(DS);
    Src->SetDataSet(nullptr);
    EXPECT_EQ(DS->LinkedSource(), other);
    label->SetCaption("before");
    Engine->FireDataChange();
    EXPECT_EQ(label->Caption(), "Kaohsiung");
}

// --- full refresh

TEST_F(BindingTest, RefreshShowsFieldValuesAndFiresGetDataEvents) {
    Open();
    auto* edit = Edit("City");
    auto* label = Label("CustNo", "LbCustNo");
    struct Spy {
        std::vector<String> Seen;
        void Before(TComponent*, const String& V) { Seen.push_back("before " + V); }
        void After(TComponent* S, const String& V) {
            Seen.push_back("after " + V + " shown " + static_cast<TZarnFileDBEdit*>(S)->Text());
        }
    } spy;
    edit->SetOnBeforeGetData(MethodOf<&Spy::Before>(&spy));
    edit->SetOnAfterGetData(MethodOf<&Spy::After>(&spy));
    Src->RefreshControls();
    EXPECT_EQ(edit->Text(), "Kaohsiung");
    EXPECT_EQ(label->Caption(), "1501");
    EXPECT_THAT(spy.Seen, ElementsAre("before Kaohsiung", "after Kaohsiung shown Kaohsiung"));
}

TEST_F(BindingTest, RefreshChangesNothingWhileEditing) {
    Open();
    auto* edit = Edit("City");
    auto* label = Label("City", "LbCity");
    edit->SetText("typed");
    label->SetCaption("kept");
    Engine->Answer("State", "Edit");
    Engine->ClearLog();
    Src->RefreshControls();
    Src->RefreshFieldControls();
    EXPECT_EQ(edit->Text(), "typed");
    EXPECT_EQ(label->Caption(), "kept");
    EXPECT_THAT(Engine->Log(), ElementsAre("State", "State"));
}

// A new record is shown blank once; later refreshes while it is typed leave the edits alone.
TEST_F(BindingTest, InsertBlanksOnceAndLaterRefreshesKeepWhatIsTyped) {
    Open();
    auto* edit = Edit("City");
    auto* label = Label("City", "LbCity");
    int events = 0;
    struct Counter {
        int* N;
        void Hit(TComponent*, const String&) { ++*N; }
    } counter{&events};
    edit->SetOnAfterGetData(MethodOf<&Counter::Hit>(&counter));
    Engine->Answer("State", "Insert");
    Src->RefreshControls();
    EXPECT_EQ(edit->Text(), "");
    EXPECT_EQ(label->Caption(), "");
    EXPECT_EQ(events, 0);
    edit->SetText("Keelung");
    Src->RefreshFieldControls();
    Src->RefreshControls();
    EXPECT_EQ(edit->Text(), "Keelung");
    EXPECT_EQ(events, 0);
    // The next insert is blanked again.
    Engine->Answer("State", "Browse");
    Engine->FireStateChange();
    Src->RefreshFieldControls();
    EXPECT_EQ(edit->Text(), "Kaohsiung");
    EXPECT_EQ(label->Caption(), "Kaohsiung");
    Engine->Answer("State", "Insert");
    Engine->FireStateChange();
    Src->RefreshControls();
    EXPECT_EQ(edit->Text(), "");
}

// A post whose step after the commit failed (a connection lost then) never told the controls
// that the insert ended: the next insert still begins blank, and its post writes nothing typed
// into the record before.
TEST_F(BindingTest, ANewInsertBeginsBlankAfterAPostThatNeverReportedItsEnd) {
    Open();
    auto* edit = Edit("City");
    Engine->Answer("State", "Insert");
    Engine->FireStateChange();
    Engine->FireDataChange();
    edit->SetText("Keelung");
    // The record was stored; the engine browses again, but no state change reached the controls.
    Engine->Answer("State", "Browse");
    Engine->Answer("State", "Insert");
    Engine->FireStateChange();
    Engine->FireDataChange();
    EXPECT_EQ(edit->Text(), "");
    Engine->ClearLog();
    Engine->FireUpdateRecord();
    EXPECT_EQ(Engine->CountOf("SetFieldValue"), 0);
}

TEST_F(BindingTest, AClosedEngineBlanksEditsAndLabelsShowTheirNames) {
    auto* edit = Edit("City");
    edit->SetText("old");
    auto* label = Label("City", "LbCity");
    Src->RefreshControls();
    EXPECT_EQ(edit->Text(), "");
    EXPECT_EQ(label->Caption(), "LbCity");
}

TEST_F(BindingTest, BlankFieldsKeepTheirTextAndPaddedNamesPassUnchanged) {
    Open();
    auto* blank = Edit("   ");
    blank->SetText("mine");
    auto* blankLabel = Label("", "LbBlank");
    blankLabel->SetCaption("mine too");
    auto* padded = Edit(" City ");
    Engine->ClearLog();
    Src->RefreshControls();
    EXPECT_EQ(blank->Text(), "mine");
    EXPECT_EQ(blankLabel->Caption(), "mine too");
    EXPECT_EQ(padded->Text(), "padded");
    EXPECT_EQ(Engine->CountOf("GetFieldValue"), 1);
}

TEST_F(BindingTest, DerivedControlsAreRegisteredButNeverRefreshed) {
    struct TMyEdit : TZarnFileDBEdit {
        using TZarnFileDBEdit::TZarnFileDBEdit;
    };
    Open();
    auto* mine = new TMyEdit(Form);
    mine->SetDataField("City");
    mine->SetDataSource(Src);
    mine->SetText("untouched");
    Src->RefreshControls();
    EXPECT_EQ(Src->LinkedControls()->Count(), 1);
    EXPECT_EQ(mine->Text(), "untouched");
}

TEST_F(BindingTest, AFailingEngineEndsTheRefreshWhereItIs) {
    Open();
    auto* first = Edit("City");
    auto* second = Edit("CustNo");
    second->SetText("old");
    Engine->Fail("GetFieldValue", "no such field");
    EXPECT_THROW(Src->RefreshControls(), EOleException);
    EXPECT_EQ(first->Text(), "");
    EXPECT_EQ(second->Text(), "old");
}

// --- DataField on the edit

TEST_F(BindingTest, DataFieldShowsTheValueAtOnceOnlyWhenOpen) {
    auto* edit = Edit("");
    edit->SetText("kept");
    edit->SetDataField("City"); // closed
    EXPECT_EQ(edit->Text(), "kept");
    Open();
    int events = 0;
    struct Counter {
        int* N;
        void Hit(TComponent*, const String&) { ++*N; }
    } counter{&events};
    edit->SetOnBeforeGetData(MethodOf<&Counter::Hit>(&counter));
    edit->SetText("kept"); // the opening refresh showed the field
    edit->SetDataField("  ");
    EXPECT_EQ(edit->Text(), "kept");
    edit->SetDataField("City");
    EXPECT_EQ(edit->Text(), "Kaohsiung");
    EXPECT_EQ(events, 0);
    // Only the program's own setting of the text asked whether a record is being edited (text
    // set then is typed into the record).
    EXPECT_EQ(Engine->CountOf("State"), 1);
}

// --- typing

TEST_F(BindingTest, TheFirstTypedKeyStartsEditingANonKeyField) {
    Open();
    auto* edit = Edit("City");
    ShowAndActivate(Form);
    edit->SetFocus();
    Engine->OnCall = [this](const TEngineCall& c) {
        if (c.Op == "Edit") Engine->Answer("State", "Edit");
    };
    TypeText("ab");
    PressKey(Qt::Key_Backspace);
    EXPECT_EQ(Engine->CountOf("Edit"), 1);
    // Every key asks again; the record buffer asks once more, for the first value typed.
    EXPECT_EQ(Engine->CountOf("State"), 4);
    EXPECT_EQ(edit->Text(), "a");
}

TEST_F(BindingTest, TypingIntoAKeyFieldOrWithoutAnOpenEngineOnlyEditsTheBox) {
    auto* key = Edit("CustNo");
    ShowAndActivate(Form);
    key->SetFocus();
    TypeText("9"); // engine closed
    EXPECT_EQ(key->Text(), "9");
    Open();        // the opening refresh shows the stored key
    TypeText("8"); // key field
    EXPECT_EQ(Engine->CountOf("Edit"), 0);
    EXPECT_EQ(key->Text(), "15018");
    // An edit bound to no field asks the engine nothing.
    auto* unbound = Edit("  ");
    unbound->SetFocus();
    Engine->ClearLog();
    TypeText("7");
    EXPECT_THAT(Engine->Log(), IsEmpty());
    EXPECT_EQ(unbound->Text(), "7");
}

// A refusal of the engine's Edit ends the key press: the message reaches the user and the
// character does not reach the box.
TEST_F(BindingTest, ARefusedEditSurfacesAsAMessageAndTheKeyIsLost) {
    Open();
    auto* edit = Edit("City");
    edit->SetText("Taipei");
    ShowAndActivate(Form);
    edit->SetFocus();
    Engine->Fail("Edit", "The table is read-only");
    TScriptedDialogs dialogs;
    dialogs.ExpectMessageDlg("The table is read-only", mrOk);
    TypeText("x");
    EXPECT_EQ(edit->Text(), "Taipei");
}

// Enter moves the focus by tab order: the next control that can take it, or the first one
// after the last.
TEST_F(BindingTest, EnterMovesTheFocusByTabOrder) {
    auto* first = Edit("City", "First");
    auto* second = Edit("City", "Second");
    auto* disabled = Edit("City", "Disabled");
    auto* last = Edit("City", "Last");
    disabled->SetEnabled(false);
    ShowAndActivate(Form);
    first->SetFocus();
    PressKey(Qt::Key_Return);
    EXPECT_EQ(FocusedControl(), second);
    PressKey(Qt::Key_Return);
    EXPECT_EQ(FocusedControl(), last);
    PressKey(Qt::Key_Return);
    EXPECT_EQ(FocusedControl(), first);
    Open();
    PressKey(Qt::Key_Return);
    EXPECT_EQ(Engine->CountOf("Edit"), 0); // Enter never starts editing
}

// --- lifetimes

TEST_F(BindingTest, ADestroyedControlIsNeverRefreshed) {
    Open();
    auto* edit = Edit("City");
    auto* label = Label("City", "LbCity");
    delete edit;
    delete label;
    EXPECT_EQ(Src->LinkedControls()->Count(), 0);
    Src->RefreshControls();
}

TEST_F(BindingTest, ADestroyedSourceIsForgottenByItsControls) {
    auto* owner = new TComponent(nullptr); // not the controls' owner
    auto* src = new TZarnFileDataSource(owner);
    auto* edit = new TZarnFileDBEdit(Form);
    auto* label = new TZarnFileDBText(Form);
    edit->SetDataSource(src);
    label->SetDataSource(src);
    delete owner;
    EXPECT_EQ(edit->DataSource(), nullptr);
    EXPECT_EQ(label->DataSource(), nullptr);
    edit->SetDataSource(Src); // would unregister from the dead source otherwise
    EXPECT_EQ(Src->LinkedControls()->Count(), 1);
}

TEST_F(BindingTest, RemovingTheDataSetClearsTheSourcesReference) {
    delete DS;
    EXPECT_EQ(Src->DataSet(), nullptr);
    Src->RefreshControls();
    Src->RefreshNavigators();
}

} // namespace
