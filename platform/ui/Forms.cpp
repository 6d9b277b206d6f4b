/*
 * Puts scrolling containers, forms and the application's life cycle on top of Qt. A scrolling
 * control keeps its children in a viewport; changes to children, bounds or edge bar lead to
 * UpdateScrollBars, and a moved scroll bar comes back through ScrollTo and ScrollBy, with
 * FUpdating keeping the two from re-entering each other. A form without parent is a window whose
 * outer size is converted to and from the widget's size. TApplication runs the event loop until
 * the main form closes, and reports exceptions through the dialog service it holds.
 */
#include "Forms.h"

#include "QtHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

// Set by the first TApplication made and cleared by its destructor, so code that can run outside
// that time tests it for null.
TApplication* Application = nullptr;

// ---------------------------------------------------------------------------------------------
// TScrollingWinControl

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner) : TScrollingWinControl(AOwner, new THost<QWidget>()) {
    SetBounds(0, 0, 185, 41);
    SetColor(clBtnFace);
    ApplyFont();
}

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner, QWidget* Widget)
    : TWinControl(AOwner, Widget), FViewport(new QWidget(Widget)), FHorz(new QScrollBar(Qt::Horizontal, Widget)),
      FVert(new QScrollBar(Qt::Vertical, Widget)) {
    FHorz->hide();
    FVert->hide();
    // A bar the user moves scrolls its own axis and keeps the other position. UpdateScrollBars
    // blocks this signal while it sets the bars itself.
    QObject::connect(FHorz, &QScrollBar::valueChanged,
                     [this](int V) { TControlEvents::Guard([&] { ScrollTo(V, FVertPos); }); });
    QObject::connect(FVert, &QScrollBar::valueChanged,
                     [this](int V) { TControlEvents::Guard([&] { ScrollTo(FHorzPos, V); }); });
}

TScrollingWinControl::~TScrollingWinControl() {
    // The edge bar's widget belongs to its own control.
    if (FEdgeWidget) {
        FEdgeWidget->hide();
        // Qt deletes a widget's children with it, so the bar's widget must be detached before this
        // control's widget goes.
        FEdgeWidget->setParent(nullptr);
    }
}

QWidget* TScrollingWinControl::ClientWidget() const { return FViewport; }

void TScrollingWinControl::SetEdgeBar(TControl* Bar) {
    if (FEdgeWidget) {
        FEdgeWidget->hide();
        FEdgeWidget->setParent(nullptr);
    }
    FEdgeBar = Bar;
    FEdgeWidget = Bar ? Bar->Handle() : nullptr;
    if (FEdgeWidget) {
        FEdgeWidget->setParent(Handle());
        // Changing the parent hides a Qt widget, so visibility has to be set again.
        FEdgeWidget->setVisible(Bar->Visible());
    }
    UpdateScrollBars();
}

bool TScrollingWinControl::EdgeBarShown() const { return FEdgeBar && FEdgeWidget && FEdgeBar->Visible(); }

TSize TScrollingWinControl::ScrollArea() const {
    TSize area = AreaSize();
    if (EdgeBarShown()) area.cx = std::max(0, area.cx - FEdgeBar->Width());
    return area;
}

// isHidden tells whether the bar itself was hidden. isVisible would also be false while the window
// is not shown yet, and the client size would then be wrong.
bool TScrollingWinControl::HorzScrollBarVisible() const { return !FHorz->isHidden(); }
bool TScrollingWinControl::VertScrollBarVisible() const { return !FVert->isHidden(); }

int TScrollingWinControl::ClientWidth() const {
    int extent = Handle()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return std::max(0, ScrollArea().cx - (VertScrollBarVisible() ? extent : 0));
}

int TScrollingWinControl::ClientHeight() const {
    int extent = Handle()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return std::max(0, ScrollArea().cy - (HorzScrollBarVisible() ? extent : 0));
}

void TScrollingWinControl::SetAutoScroll(bool Value) {
    FAutoScroll = Value;
    UpdateScrollBars();
}

void TScrollingWinControl::ControlsChanged() { UpdateScrollBars(); }

// The scroll bars come first, so that the client size is up to date when the base class aligns the
// children.
void TScrollingWinControl::BoundsChanged(bool SizeChanged) {
    UpdateScrollBars();
    TWinControl::BoundsChanged(SizeChanged);
}

// Finds which bars are needed, then sizes the viewport and the bars to match. Calls that come back
// here through ControlsChanged or BoundsChanged while it works return at once.
void TScrollingWinControl::UpdateScrollBars() {
    if (FUpdating) return;
    FUpdating = true;
    const TSize area = ScrollArea();
    if (EdgeBarShown()) FEdgeBar->SetBounds(area.cx, 0, FEdgeBar->Width(), AreaSize().cy);
    int extent = Handle()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The range covers every unaligned child where it would be without scrolling.
    int right = 0, bottom = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible() || c->Align() != alNone) continue;
        // Adding the scroll position undoes the scrolling: a child at Left -30, 100 wide, with
        // FHorzPos 50 reaches to 120.
        right = std::max(right, c->Left() + c->Width() + FHorzPos);
        bottom = std::max(bottom, c->Top() + c->Height() + FVertPos);
    }
    bool needH = FAutoScroll && right > area.cx;
    bool needV = FAutoScroll && bottom > area.cy;
    // A bar on one axis takes room from the other and may make the second bar necessary. With an
    // area of 200 by 100, bars 16 thick and children reaching to 250 and 90, the horizontal bar
    // leaves a height of 84, so the vertical one is needed too.
    if (needH && !needV) needV = FAutoScroll && bottom > area.cy - extent;
    if (needV && !needH) needH = FAutoScroll && right > area.cx - extent;
    int clientW = std::max(0, area.cx - (needV ? extent : 0));
    int clientH = std::max(0, area.cy - (needH ? extent : 0));
    // The range is the part that does not fit: 250 less a client width of 184 gives 66.
    FHorzRange = needH ? right - clientW : 0;
    FVertRange = needV ? bottom - clientH : 0;
    FViewport->setGeometry(0, 0, clientW, clientH);
    FHorz->setGeometry(0, clientH, clientW, extent);
    FVert->setGeometry(clientW, 0, extent, clientH);
    for (auto [bar, range, page, pos, need] : {std::tuple{FHorz, FHorzRange, clientW, FHorzPos, needH},
                                               std::tuple{FVert, FVertRange, clientH, FVertPos, needV}}) {
        // Without the blocker, setRange and setValue could emit valueChanged and scroll the
        // children from inside this update.
        QSignalBlocker block(bar);
        bar->setRange(0, range);
        bar->setPageStep(std::max(1, page));
        bar->setSingleStep(8);
        bar->setValue(pos);
        bar->setVisible(need);
    }
    // Cleared before the correction below, because ScrollTo ends in another UpdateScrollBars that
    // must run in full. By then the positions are within range, so it does not go round again.
    FUpdating = false;
    // What was scrolled past a shrunken range comes back into view.
    if (FHorzPos > FHorzRange || FVertPos > FVertRange)
        ScrollTo(std::min(FHorzPos, FHorzRange), std::min(FVertPos, FVertRange));
}

// Takes the position wanted, limits it to the range and turns it into a distance for the children:
// from 50 to 80 they move by -30, and ScrollBy brings the position to 80.
void TScrollingWinControl::ScrollTo(int X, int Y) {
    X = std::clamp(X, 0, std::max(0, FHorzRange));
    Y = std::clamp(Y, 0, std::max(0, FVertRange));
    ScrollBy(FHorzPos - X, FVertPos - Y);
}

void TScrollingWinControl::ScrollBy(int DeltaX, int DeltaY) {
    if (DeltaX == 0 && DeltaY == 0) return;
    FHorzPos -= DeltaX;
    FVertPos -= DeltaY;
    // Children report their moves one by one, and an update in between would measure some moved
    // and some not. The former value is put back, not false, so a call made during an update does
    // not lift the outer lock; the catch keeps an exception from leaving the lock on.
    bool updating = FUpdating;
    FUpdating = true;
    try {
        TWinControl::ScrollBy(DeltaX, DeltaY);
    } catch (...) {
        FUpdating = updating;
        throw;
    }
    FUpdating = updating;
    UpdateScrollBars();
}

// Does nothing for null, for this control itself or for a control not inside it; mapTo needs a
// widget that is inside Handle().
void TScrollingWinControl::ScrollInView(TControl* AControl) {
    if (!AControl || !ContainsControl(AControl) || AControl == this) return;
    // The control's rectangle in this control's client coordinates.
    QPoint topLeft = AControl->Handle()->mapTo(Handle(), QPoint(0, 0));
    // The viewport sits at 0, 0 of the widget, so these are client coordinates as well.
    TRect r = Bounds(topLeft.x(), topLeft.y(), AControl->Width(), AControl->Height());
    int dx = 0, dy = 0;
    // dx and dy are how far the child must move. With a client width of 200, a control from 150 to
    // 230 gets dx -30, which raises the scroll position by 30. One too large to fit is shown from
    // its left or top edge.
    if (r.Left < 0)
        dx = -r.Left;
    else if (r.Right > ClientWidth())
        dx = r.Width() > ClientWidth() ? -r.Left : ClientWidth() - r.Right;
    if (r.Top < 0)
        dy = -r.Top;
    else if (r.Bottom > ClientHeight())
        dy = r.Height() > ClientHeight() ? -r.Top : ClientHeight() - r.Bottom;
    ScrollTo(FHorzPos - dx, FVertPos - dy);
}

// ---------------------------------------------------------------------------------------------
// TCustomForm

class TFormHost : public THost<QWidget> {
protected:
    // The user moved the window: Left and Top follow.
    void moveEvent(QMoveEvent* E) override {
        QWidget::moveEvent(E);
        auto* form = dynamic_cast<TCustomForm*>(Control);
        // SetBounds moves the widget again, so a position the form already has is ignored to end
        // the loop. A form inside a parent is not a window, and its moves are not taken over here.
        if (form && isWindow() && (E->pos().x() != form->Left() || E->pos().y() != form->Top()))
            TControlEvents::Guard([&] { form->SetBounds(E->pos().x(), E->pos().y(), form->Width(), form->Height()); });
    }
    // Both the user's closing and Close() arrive here. OnClose is told of the closing but is not
    // handed the event, so it cannot refuse it through that.
    void closeEvent(QCloseEvent* E) override {
        auto* form = dynamic_cast<TCustomForm*>(Control);
        QWidget::closeEvent(E);
        if (form) TControlEvents::Guard([form] { form->Closed(); });
    }
};

namespace {
// Every form, in the order made: Run without a main form takes the first one shown.
std::vector<TCustomForm*>& AllForms() {
    static std::vector<TCustomForm*> forms;
    return forms;
}
} // namespace

TCustomForm::TCustomForm(TComponent* AOwner) : TScrollingWinControl(AOwner, new TFormHost()) {
    AllForms().push_back(this);
    // Controls start visible, but a form stays hidden until it is shown.
    SetVisible(false);
    SetParentFont(false);
    SetBounds(0, 0, 320, 240);
    SetColor(clBtnFace);
    ApplyFont();
}

TCustomForm::~TCustomForm() {
    // The list and FMainForm hold plain pointers, so both must forget the form before it is gone.
    std::erase(AllForms(), this);
    if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

TCustomForm* TApplication::FirstShownForm() {
    for (TCustomForm* form : AllForms())
        if (!form->Parent() && form->Visible()) return form;
    return nullptr;
}

// The stored description is read first, so that OnCreate finds the form already set up.
void TCustomForm::InitializeNewForm() {
    ReadStoredDescription(this);
    DoCreate();
}

// The scope counts OnCreate as a running handler, so EventHandlerDepth is right for code called
// from it.
void TCustomForm::DoCreate() {
    // As on the desktop platform, a failing OnCreate is reported and the form lives on.
    const TEventHandlerScope scope;
    try {
        OnCreate(this);
    } catch (...) {
        HandleBoundaryException();
    }
}

void TCustomForm::SetVisible(bool Value) {
    // Must be worked out before the base class changes Visible. OnShow runs only on the change
    // from hidden to visible, not for Show on a visible form.
    bool showing = Value && !Visible();
    TScrollingWinControl::SetVisible(Value);
    if (!showing) return;
    Handle()->activateWindow();
    OnShow(this);
}

// The base class never shows a control without parent, so a top-level form sets its widget's
// visibility itself.
void TCustomForm::UpdateShowing() {
    if (Parent())
        TScrollingWinControl::UpdateShowing();
    else
        Handle()->setVisible(Visible());
}

// Width and Height of a top-level form include the window frame, while the Qt widget covers only
// the inside.
TSize TCustomForm::AreaSize() const {
    if (Parent()) return TScrollingWinControl::AreaSize();
    return TSize{std::max(0, Width() - FrameWidth), std::max(0, Height() - FrameHeight)};
}

void TCustomForm::ApplyGeometry() {
    if (Parent()) return TScrollingWinControl::ApplyGeometry();
    TSize area = AreaSize();
    Handle()->move(Left(), Top());
    Handle()->resize(area.cx, area.cy);
}

// The inverse of ApplyGeometry: without adding the frame back, a resize reported by Qt would make
// the form smaller by the frame.
void TCustomForm::WidgetResized(int W, int H) {
    if (Parent()) return TScrollingWinControl::WidgetResized(W, H);
    TScrollingWinControl::WidgetResized(W + FrameWidth, H + FrameHeight);
}

void TCustomForm::TextChanged() { Handle()->setWindowTitle(QString::fromStdString(Caption())); }

void TCustomForm::Close() { Handle()->close(); }

// OnClose runs while Visible is still true. Closing the main form also ends the event loop; other
// forms are just hidden.
void TCustomForm::Closed() {
    OnClose(this);
    TScrollingWinControl::SetVisible(false);
    if (Application && Application->MainForm() == this) Application->Terminate();
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
    TScrollingWinControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent->Owner() == this) ClearFieldReferences(this, AComponent);
}

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(int& Argc, char** Argv) : TComponent(nullptr), FArgc(Argc), FArgv(Argv, Argv + Argc) {
    // An argument vector ends with a null pointer that Argc does not count. QApplication keeps
    // using the vector, so it is a member that outlives FQtApp's use of it.
    FArgv.push_back(nullptr);
    // A QApplication that exists already is used but not owned.
    if (!QApplication::instance()) FQtApp = std::make_unique<QApplication>(FArgc, FArgv.data());
    // One look on every machine, so that what a test grabs is what a person sees.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The loop is to end through Terminate, not because the last window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);
    FDialogs = std::make_unique<TQtDialogService>();
    if (!Application) {
        Application = this;
        SetBoundaryExceptionHandler([](std::exception_ptr E) { Application->HandleException(E); });
    }
    RegisterUiClasses();
}

TApplication::~TApplication() {
    // Owned components go first, while Application, the dialog service and Qt still exist: form
    // destructors look at Application, and widgets must not outlive QApplication.
    Destroying();
    DestroyComponents();
    if (Application == this) {
        SetBoundaryExceptionHandler(nullptr);
        Application = nullptr;
    }
    FDialogs.reset();
    FQtApp.reset();
}

void TApplication::Run() {
    if (!FMainForm) FMainForm = FirstShownForm();
    if (!FMainForm) return;
    FTerminated = false; // each run lasts until its main form closes
    FMainForm->Show();
    // OnShow may already have closed the form or called Terminate. A quit before exec has no
    // effect, so without this test the loop would start and stay.
    if (FTerminated) return;
    QApplication::exec();
}

void TApplication::FormLoadFailed(const EReadError& E) {
    std::cerr << E.what() << std::endl;
    try {
        FDialogs->MessageDlg(E.what(), mtError, {mbOK}, 0);
    } catch (...) {
        // The message is on the standard error already.
    }
    // The form never came up: nothing of the user's is lost, and the half-made program's
    // destructors are better not run.
    std::_Exit(EXIT_FAILURE);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Input is not lost: Qt keeps it queued until events are next handled without this restriction.
void TApplication::ProcessMessagesExceptInput() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::quit();
}

// Rethrowing is how the type behind the pointer is found. Something not derived from
// std::exception is reported as "Unknown exception".
void TApplication::HandleException(std::exception_ptr E) {
    if (!E) return;
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        HandleException(Exception("Unknown exception"));
    }
}

// An exception thrown while reporting is caught too, and both messages go to stderr, so a failing
// OnException handler or dialog does not start another report.
void TApplication::HandleException(const std::exception& E) {
    try {
        if (OnException)
            OnException(this, E);
        else
            ShowException(E);
    } catch (const std::exception& again) {
        std::fprintf(stderr, "%s\n(while reporting: %s)\n", again.what(), E.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception (while reporting: %s)\n", E.what());
    }
}

void TApplication::ShowException(const std::exception& E) { FDialogs->MessageDlg(E.what(), mtError, {mbOK}, 0); }

// Hands the former service back, so the caller can restore it later. Null selects the Qt service,
// which keeps FDialogs usable without a test.
std::unique_ptr<TDialogService> TApplication::SetDialogService(std::unique_ptr<TDialogService> Service) {
    if (!Service) Service = std::make_unique<TQtDialogService>();
    std::swap(Service, FDialogs);
    return Service;
}

void TApplication::SetTitle(const String& Value) {
    FTitle = Value;
    QApplication::setApplicationDisplayName(QString::fromStdString(Value));
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // With the pointer cleared, the next Run looks for the first shown form again.
    if (Operation == opRemove && AComponent == FMainForm) FMainForm = nullptr;
}
