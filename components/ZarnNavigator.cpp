/*
 * Builds a bar of ten push buttons that move through, edit and query the data set behind a linked
 * data source. One table drives the creation, lookup and freeing of the buttons. A click runs its
 * handler, which hands a small engine action to the shared press routine; that routine brackets
 * the action with the application's before and after events. In the other direction, the engine's
 * state decides which buttons are enabled. The link to the data source may vanish while events
 * run, so it is tested again between steps.
 */
#include "ZarnNavigator.h"

#include "Dialogs.h"
#include "EngineState.h"
#include "TypInfo.h"
#include "ZarnTexts.h"

// At 28 high and 2 from the top, a button ends at 30, inside the bar's fixed height of 31.
// NumGlyphs 2 means that a button picture holds two images side by side, the second for the
// disabled look.
TNavBtn::TNavBtn(TComponent* AOwner) : TBitBtn(AOwner) {
    SetWidth(60);
    SetHeight(28);
    SetTop(2);
    SetNumGlyphs(2);
}

namespace {
using Nav = TZarnFileDBNavigator;

// The ten buttons in button order: field, default caption, fixed Left, click handler.
struct TButtonSpec {
    TNavBtn* Nav::*Field;
    const char* Caption;
    int Left;
    // A plain function pointer, so the table can stay constant and shared by every bar; the bar
    // passed in is the one whose click method gets bound.
    TNotifyEvent (*Handler)(Nav*);
};

// The order here is the index order of Button(): 0 is First, 9 is Cancel. With buttons 60 wide,
// Last ends at 183 + 60 = 243 and Insert starts at 266, which leaves a gap of 23 between the moves
// and the rest; Cancel ends at 626 of the bar's 630.
const TButtonSpec ButtonSpecs[] = {
    {&Nav::FBtnFirst, "First", 2, [](Nav* n) { return MethodOf<&Nav::BtnFirstClick>(n); }},
    {&Nav::FBtnPrior, "Prior", 63, [](Nav* n) { return MethodOf<&Nav::BtnPriorClick>(n); }},
    {&Nav::FBtnNext, "Next", 123, [](Nav* n) { return MethodOf<&Nav::BtnNextClick>(n); }},
    {&Nav::FBtnLast, "Last", 183, [](Nav* n) { return MethodOf<&Nav::BtnLastClick>(n); }},
    {&Nav::FBtnAdd, "Insert", 266, [](Nav* n) { return MethodOf<&Nav::BtnAddClick>(n); }},
    {&Nav::FBtnEdit, "Edit", 326, [](Nav* n) { return MethodOf<&Nav::BtnEditClick>(n); }},
    {&Nav::FBtnDelete, "Delete", 386, [](Nav* n) { return MethodOf<&Nav::BtnDeleteClick>(n); }},
    {&Nav::FBtnQuery, "Query", 446, [](Nav* n) { return MethodOf<&Nav::BtnQueryClick>(n); }},
    {&Nav::FBtnSave, "Post", 506, [](Nav* n) { return MethodOf<&Nav::BtnSaveClick>(n); }},
    {&Nav::FBtnCancel, "Cancel", 566, [](Nav* n) { return MethodOf<&Nav::BtnCancelClick>(n); }},
};
} // namespace

TZarnFileDBNavigator::TZarnFileDBNavigator(TComponent* AOwner) : TPanel(AOwner) {
    SetWidth(630);
    SetHeight(31);
    SetCaption(" ");
    SetColor(static_cast<TColor>(0x00B4F5F2));
    SetBevelInner(bvLowered);
    SetBevelOuter(bvRaised);
    // Delete asks first unless the form switches this off.
    FConfirmDelete = true;
    for (const TButtonSpec& spec : ButtonSpecs) {
        // The bar makes its buttons for itself: no owner, freed by the bar.
        TNavBtn* btn = new TNavBtn(nullptr);
        // The member pointer from the table picks the field, so a new button needs a table row,
        // not another block of code here.
        this->*spec.Field = btn;
        btn->SetCaption(spec.Caption);
        btn->SetLeft(spec.Left);
        btn->SetParent(this);
        btn->OnClick = spec.Handler(this);
    }
}

TZarnFileDBNavigator::~TZarnFileDBNavigator() {
    for (const TButtonSpec& spec : ButtonSpecs) {
        delete (this->*spec.Field);
        this->*spec.Field = nullptr;
    }
}

// Valid indexes are 0 to 9; -1 or 10 raises the list error instead of reading past the table.
TNavBtn* TZarnFileDBNavigator::Button(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(std::size(ButtonSpecs)))
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    return this->*ButtonSpecs[Index].Field;
}

// When the linked data source is destroyed the pointer is dropped at once, without unregistering
// from an object that is going away. The removal of any other component, a formerly linked source
// included, changes nothing.
void TZarnFileDBNavigator::Notification(TComponent* AComponent, TOperation Operation) {
    TPanel::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSource) FDataSource = nullptr;
}

void TZarnFileDBNavigator::Resize() {
    // The bar's height is fixed; the buttons keep their places whatever the width.
    SetHeight(31);
}

// The old source is told to forget this bar before the new one registers it, so the bar is listed
// with one source at a time. Null just unlinks. FreeNotification is what makes Notification report
// the new source's end.
void TZarnFileDBNavigator::SetDataSource(TZarnFileDataSource* Value) {
    if (FDataSource) {
        FDataSource->RefreshNavigators();
        FDataSource->UnregisterNavigator(this);
    }
    FDataSource = Value;
    if (Value) {
        FreeNotification(Value);
        Value->RegisterNavigator(this);
        Value->RefreshNavigators();
    }
}

// Ten flags in button order; nothing but position tells them apart, so a call must keep to that
// order.
void TZarnFileDBNavigator::SetBtnsEnabled(bool First, bool Prior, bool Next, bool Last, bool Add, bool Edit,
                                          bool Delete, bool Query, bool Save, bool Cancel) {
    FBtnFirst->SetEnabled(First);
    FBtnPrior->SetEnabled(Prior);
    FBtnNext->SetEnabled(Next);
    FBtnLast->SetEnabled(Last);
    FBtnAdd->SetEnabled(Add);
    FBtnEdit->SetEnabled(Edit);
    FBtnDelete->SetEnabled(Delete);
    FBtnQuery->SetEnabled(Query);
    FBtnSave->SetEnabled(Save);
    FBtnCancel->SetEnabled(Cancel);
}

// The buttons follow the engine's state. A state other than the four tested here leaves them as
// they were.
void TZarnFileDBNavigator::RefreshButtons(const IFileDataSetPtr& Engine) {
    if (StateOf(Engine) == TEngineState::InActive)
        SetBtnsEnabled(false, false, false, false, false, false, false, false, false, false);
    if (StateOf(Engine) == TEngineState::Browse) {
        // A read-only view keeps all four moves and Query enabled wherever the cursor stands,
        // since this case is tested before the two ends.
        if (Engine.ReadOnly() == true)
            SetBtnsEnabled(true, true, true, true, false, false, false, true, false, false);
        else if (Engine.Bof() == true)
            SetBtnsEnabled(false, true, true, true, true, true, true, true, false, false);
        else if (Engine.Eof() == true)
            SetBtnsEnabled(true, true, true, false, true, true, true, true, false, false);
        else
            SetBtnsEnabled(true, true, true, true, true, true, true, true, false, false);
    }
    if (StateOf(Engine) == TEngineState::Insert)
        SetBtnsEnabled(false, false, false, false, false, false, false, false, true, true);
    if (StateOf(Engine) == TEngineState::Edit)
        SetBtnsEnabled(false, false, false, false, false, false, false, false, true, true);
}

// The path of every click: take in pending changes (moves while browsing only), prepare the data
// source, raise the before event, act, raise the after event, refresh. An exception from the
// before event stops the action; one from the action skips the after event and the refresh.
template <class Action>
void TZarnFileDBNavigator::Press(TNavBtn* Btn, const char* BtnName, std::optional<TNavMove> Prepare,
                                 TMoveRefresh Refresh, Action&& Act) {
    if (!FDataSource || !FDataSource->DataSet()) return;
    // A move goes through the view as other programs left it, as the grid's moves do: Last
    // reaches their last record, and a bar on an empty table shows the records they added.
    if (TZarnFileDataSet* ds = FDataSource->DataSet();
        Refresh == TMoveRefresh::Yes && StateOf(ds->FEngine) == TEngineState::Browse)
        ds->DrainPending();
    // The link is read afresh after the drain, before anything uses it.
    if (!FDataSource || !FDataSource->DataSet()) return;
    // The preparation comes before the engine moves, while the cursor is still at its old place.
    if (Prepare) FDataSource->PrepareForMove(*Prepare);
    const String name = BtnName;
    FOnBeforeNavBtnClick(Btn, name);
    // A handler that unlinked the bar leaves nothing to act on.
    if (!FDataSource || !FDataSource->DataSet()) return;
    // The engine is fetched here, not earlier, so if the before event linked the bar to another
    // source, the action goes to that one.
    Act(FDataSource->DataSet()->FEngine);
    FOnAfterNavBtnClick(Btn, name);
    // The after event may have unlinked the bar too, hence the test.
    if (Refresh == TMoveRefresh::Yes && FDataSource) FDataSource->RefreshNavigators();
}

void TZarnFileDBNavigator::BtnFirstClick(TObject*) {
    Press(FBtnFirst, "First", TNavMove::First, TMoveRefresh::Yes,
          [](const IFileDataSetPtr& e) { e.First(); });
}

void TZarnFileDBNavigator::BtnPriorClick(TObject*) {
    Press(FBtnPrior, "Prior", TNavMove::Prior, TMoveRefresh::Yes,
          [](const IFileDataSetPtr& e) { e.Prior(); });
}

void TZarnFileDBNavigator::BtnNextClick(TObject*) {
    Press(FBtnNext, "Next", TNavMove::Next, TMoveRefresh::Yes, [](const IFileDataSetPtr& e) { e.Next(); });
}

void TZarnFileDBNavigator::BtnLastClick(TObject*) {
    Press(FBtnLast, "Last", TNavMove::Last, TMoveRefresh::Yes, [](const IFileDataSetPtr& e) { e.Last(); });
}

// The events receive "Add" although the button's caption starts as "Insert". The names passed to
// the events are fixed, so changing a caption does not affect handlers that compare them.
void TZarnFileDBNavigator::BtnAddClick(TObject*) {
    Press(FBtnAdd, "Add", std::nullopt, TMoveRefresh::No, [](const IFileDataSetPtr& e) { e.Append(); });
}

void TZarnFileDBNavigator::BtnEditClick(TObject*) {
    Press(FBtnEdit, "Edit", std::nullopt, TMoveRefresh::No, [](const IFileDataSetPtr& e) { e.Edit(); });
}

void TZarnFileDBNavigator::BtnDeleteClick(TObject*) {
    // The question comes after the before event. Answering No still raises the after event, so
    // that event does not prove a record was deleted.
    Press(FBtnDelete, "Delete", std::nullopt, TMoveRefresh::No, [this](const IFileDataSetPtr& e) {
        // Without confirmation the record is deleted at once; with it, only on Yes.
        if (!FConfirmDelete ||
            MessageDlg(ZarnTexts::DeleteQuestion, mtConfirmation, {mbYes, mbNo}, 0) == mrYes)
            e.Delete();
    });
}

void TZarnFileDBNavigator::BtnQueryClick(TObject*) {
    // The application implements the query in the two events.
    Press(FBtnQuery, "Query", std::nullopt, TMoveRefresh::No, [](const IFileDataSetPtr&) {});
}

// Post prepares the data source like a move, but neither drains pending changes nor refreshes the
// bars here.
void TZarnFileDBNavigator::BtnSaveClick(TObject*) {
    Press(FBtnSave, "Post", TNavMove::Post, TMoveRefresh::No, [](const IFileDataSetPtr& e) { e.Post(); });
}

void TZarnFileDBNavigator::BtnCancelClick(TObject*) {
    Press(FBtnCancel, "Cancel", std::nullopt, TMoveRefresh::No, [](const IFileDataSetPtr& e) { e.Cancel(); });
}

// ---------------------------------------------------------------------------------------------
// Published properties, in declaration order. None declares a default: the flag and the ten
// captions are always stored.

namespace {
// The buttons publish Enabled again, on by default like every control.
const bool buttonRegistered =
    RegisterClass<TNavBtn, TBitBtn>().Property("Enabled", &TNavBtn::Enabled, &TNavBtn::SetEnabled, true);

// Initialising this constant performs the registration, so no explicit call is needed. The
// pictures are given a getter alone, the captions a getter and a setter.
const bool registered =
    RegisterClass<Nav, TPanel>()
        .Property("ConfirmDelete", &Nav::ConfirmDelete, &Nav::SetConfirmDelete)
        .Property("DataSource", &Nav::DataSource, &Nav::SetDataSource)
        .Property("BtnFirstPic", &Nav::BtnFirstPic)
        .Property("BtnPriorPic", &Nav::BtnPriorPic)
        .Property("BtnNextPic", &Nav::BtnNextPic)
        .Property("BtnLastPic", &Nav::BtnLastPic)
        .Property("BtnAddPic", &Nav::BtnAddPic)
        .Property("BtnEditPic", &Nav::BtnEditPic)
        .Property("BtnDeletePic", &Nav::BtnDeletePic)
        .Property("BtnQueryPic", &Nav::BtnQueryPic)
        .Property("BtnSavePic", &Nav::BtnSavePic)
        .Property("BtnCancelPic", &Nav::BtnCancelPic)
        .Property("BtnFirstCaption", &Nav::BtnFirstCaption, &Nav::SetBtnFirstCaption)
        .Property("BtnPriorCaption", &Nav::BtnPriorCaption, &Nav::SetBtnPriorCaption)
        .Property("BtnNextCaption", &Nav::BtnNextCaption, &Nav::SetBtnNextCaption)
        .Property("BtnLastCaption", &Nav::BtnLastCaption, &Nav::SetBtnLastCaption)
        .Property("BtnAddCaption", &Nav::BtnAddCaption, &Nav::SetBtnAddCaption)
        .Property("BtnEditCaption", &Nav::BtnEditCaption, &Nav::SetBtnEditCaption)
        .Property("BtnDeleteCaption", &Nav::BtnDeleteCaption, &Nav::SetBtnDeleteCaption)
        .Property("BtnQueryCaption", &Nav::BtnQueryCaption, &Nav::SetBtnQueryCaption)
        .Property("BtnSaveCaption", &Nav::BtnSaveCaption, &Nav::SetBtnSaveCaption)
        .Property("BtnCancelCaption", &Nav::BtnCancelCaption, &Nav::SetBtnCancelCaption)
        .Property("OnBeforeNavBtnClick", &Nav::OnBeforeNavBtnClick, &Nav::SetOnBeforeNavBtnClick)
        .Property("OnAfterNavBtnClick", &Nav::OnAfterNavBtnClick, &Nav::SetOnAfterNavBtnClick);
} // namespace
