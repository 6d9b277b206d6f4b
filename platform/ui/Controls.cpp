#include "Controls.h"

#include "QtHost.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <algorithm>
#include <cstdio>

namespace {

THostLink* LinkOf(QWidget* W) {
    return dynamic_cast<THostLink*>(W);
}

// Key events leave B at its default, so their set holds Shift, Alt and Ctrl at most.
TShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B = Qt::NoButton) {
    TShiftState s;
    if (M & Qt::ShiftModifier) s.Include(ssShift);
    if (M & Qt::AltModifier) s.Include(ssAlt);
    if (M & Qt::ControlModifier) s.Include(ssCtrl);
    if (B & Qt::LeftButton) s.Include(ssLeft);
    if (B & Qt::RightButton) s.Include(ssRight);
    if (B & Qt::MiddleButton) s.Include(ssMiddle);
    return s;
}

uint16_t VirtualKeyOf(int Key) {
    if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return static_cast<uint16_t>('A' + (Key - Qt::Key_A));
    if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return static_cast<uint16_t>('0' + (Key - Qt::Key_0));
    if (Key >= Qt::Key_F1 && Key <= Qt::Key_F12) return static_cast<uint16_t>(VK_F1 + (Key - Qt::Key_F1));
    switch (Key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        break;
    }
    // Punctuation: the codes of the keys that type it on a US keyboard.
    static const struct {
        int Key;
        uint16_t Vk;
    } punctuation[] = {
        {Qt::Key_Exclam, '1'},        {Qt::Key_At, '2'},
        {Qt::Key_NumberSign, '3'},    {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},       {Qt::Key_AsciiCircum, '6'},
        {Qt::Key_Ampersand, '7'},     {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'},     {Qt::Key_ParenRight, '0'},
        {Qt::Key_Semicolon, 0xBA},    {Qt::Key_Colon, 0xBA},
        {Qt::Key_Equal, 0xBB},        {Qt::Key_Plus, 0xBB},
        {Qt::Key_Comma, 0xBC},        {Qt::Key_Less, 0xBC},
        {Qt::Key_Minus, 0xBD},        {Qt::Key_Underscore, 0xBD},
        {Qt::Key_Period, 0xBE},       {Qt::Key_Greater, 0xBE},
        {Qt::Key_Slash, 0xBF},        {Qt::Key_Question, 0xBF},
        {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_AsciiTilde, 0xC0},
        {Qt::Key_BracketLeft, 0xDB},  {Qt::Key_BraceLeft, 0xDB},
        {Qt::Key_Backslash, 0xDC},    {Qt::Key_Bar, 0xDC},
        {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
        {Qt::Key_Apostrophe, 0xDE},   {Qt::Key_QuoteDbl, 0xDE},
    };
    for (const auto& p : punctuation)
        if (p.Key == Key) return p.Vk;
    return 0;
}

// Text that comes without a key of its own (an input method's) arrives as the process key.
constexpr uint16_t VK_PROCESSKEY = 229;

// The characters a key types: its text, or the control character of the editing keys.
std::u32string CharactersOf(const QKeyEvent* E) {
    // Ctrl with a letter types its control character (Ctrl+G: 7), as on the desktop platform and
    // as X11 reports it; synthesized events carry the letter itself.
    const Qt::KeyboardModifiers mods =
        E->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier && E->key() >= Qt::Key_A && E->key() <= Qt::Key_Z)
        return std::u32string(1, static_cast<char32_t>(E->key() - Qt::Key_A + 1));
    QString text = E->text();
    if (text.isEmpty()) {
        switch (E->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            text = QStringLiteral("\r");
            break;
        case Qt::Key_Backspace:
            text = QStringLiteral("\b");
            break;
        case Qt::Key_Escape:
            text = QStringLiteral("\x1b");
            break;
        default:
            break;
        }
    }
    return text.toStdU32String();
}

TMouseButton ButtonOf(Qt::MouseButton B) {
    if (B == Qt::RightButton) return mbRight;
    if (B == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

} // namespace

namespace {
TBoundaryExceptionHandler BoundaryExceptionHandler = nullptr;
// The handlers running on the user-interface thread, one inside another (as Qt's own event
// loop state, it belongs to the thread, not to a component).
int HandlerDepth = 0;
} // namespace

int EventHandlerDepth() { return HandlerDepth; }
TEventHandlerScope::TEventHandlerScope() { ++HandlerDepth; }
TEventHandlerScope::~TEventHandlerScope() { --HandlerDepth; }

void SetBoundaryExceptionHandler(TBoundaryExceptionHandler Handler) {
    BoundaryExceptionHandler = Handler;
}

// Call this only from inside a catch block: with no exception in flight the bare throw below would
// end the program.
void HandleBoundaryException() {
    if (BoundaryExceptionHandler) {
        BoundaryExceptionHandler(std::current_exception());
        return;
    }
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception\n");
    }
}

// A widget whose control is already destroyed has an empty link and is passed over, so the search
// goes on outwards.
TControl* FindControl(QWidget* Widget) {
    for (QWidget* w = Widget; w; w = w->parentWidget())
        if (THostLink* link = LinkOf(w); link && link->Control) return link->Control;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner, QWidget* Widget)
    : TComponent(AOwner), FWidget(Widget), FFont(new TFont) {
    if (THostLink* link = LinkOf(Widget)) link->Control = this;
    FFont->OnChange = TNotifyEvent::Bind<&TControl::FontChanged>(this);
    FWidget->hide();
}

TControl::~TControl() {
    // Cut first, so that events Qt sends while the widget goes no longer find the control.
    if (THostLink* link = LinkOf(FWidget)) link->Control = nullptr;
    // This climb needs FParent, so it comes before RemoveControl, which clears it. An ancestor
    // that kept the pointer would be left with a destroyed active control.
    for (TWinControl* p = FParent; p; p = p->Parent())
        if (p->FActiveControl == this) p->FActiveControl = nullptr;
    if (FParent) FParent->RemoveControl(this);
    // Qt deletes child widgets along with their parent. Child controls delete their own widgets,
    // so they must be gone by now; the TWinControl destructor, which runs before this one, sees to
    // that.
    delete FWidget;
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    // Climbs from the new parent to the top. If this control is met on the way, the move would
    // close a ring and every loop that follows FParent would run forever.
    for (TControl* p = AParent; p; p = p->FParent)
        if (p == this) throw EInvalidOperation("A control cannot have itself or a child as its parent");
    if (FParent) FParent->RemoveControl(this);
    FParent = nullptr;
    if (AParent) {
        AParent->InsertControl(this);
    } else {
        // Without a parent the widget counts as a window to Qt, so it is hidden before it is
        // detached.
        FWidget->hide();
        FWidget->setParent(nullptr);
    }
}

// Negative sizes become 0. Unchanged bounds return early, which lets aligning call this for every
// child without starting new rounds of resizing.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    if (AWidth < 0) AWidth = 0;
    if (AHeight < 0) AHeight = 0;
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
    // Must be worked out before the fields are overwritten.
    bool sizeChanged = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    ApplyGeometry();
    if (FParent) {
        // An aligned control that changes its size makes room for its neighbours again.
        if (FAlign != alNone && !FParent->FAligning) FParent->Realign();
        // Runs during the parent's aligning too, once for each child that moves, so an override
        // has to bear repeated calls.
        FParent->ControlsChanged();
    }
    BoundsChanged(sizeChanged);
}

void TControl::ApplyGeometry() {
    // For a visible widget setGeometry delivers the resize event before it returns. The flag makes
    // Resized ignore it, so WidgetResized is left for changes from outside.
    FSettingBounds = true;
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    FSettingBounds = false;
}

void TControl::BoundsChanged(bool SizeChanged) {
    // Children are placed relative to this control, so a mere move leaves their bounds as they
    // are.
    if (!SizeChanged) return;
    if (auto* w = dynamic_cast<TWinControl*>(this)) w->Realign();
    // Runs after the children are aligned, so an OnResize handler finds them in their new places.
    Resize();
}

void TControl::WidgetResized(int W, int H) {
    // A hidden widget gets its resize event only when it is about to show, with FSettingBounds
    // long cleared. The size then matches and nothing is left to do.
    if (W == FWidth && H == FHeight) return;
    FWidth = W;
    FHeight = H;
    if (FParent) FParent->ControlsChanged();
    BoundsChanged(true);
}

TPoint TControl::ClientToScreen(const TPoint& P) const {
    QPoint g = FWidget->mapToGlobal(QPoint(P.X, P.Y));
    return TPoint{g.x(), g.y()};
}

TPoint TControl::ScreenToClient(const TPoint& P) const {
    QPoint l = FWidget->mapFromGlobal(QPoint(P.X, P.Y));
    return TPoint{l.x(), l.y()};
}

void TControl::SetVisible(bool Value) {
    if (FVisible == Value) return;
    FVisible = Value;
    UpdateShowing();
    if (FParent) {
        // Hidden controls take no room in AlignControls, so showing or hiding an aligned one
        // shifts its neighbours.
        if (FAlign != alNone) FParent->Realign();
        FParent->ControlsChanged();
    }
}

void TControl::UpdateShowing() {
    // A widget held by another control's widget without being its child control (a scrolling
    // control's edge bar) shows too.
    FWidget->setVisible(FVisible && (FParent != nullptr || FWidget->parentWidget() != nullptr));
}

bool TControl::Showing() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FVisible) return false;
    // The loop checks what was asked for along the parents; this checks that Qt really has the
    // widget on show, which fails while the window is still closed.
    return FWidget->isVisible();
}

void TControl::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    // Qt disables the child widgets too, but their FEnabled stays as it was. That is why CanFocus
    // asks every parent.
    FWidget->setEnabled(Value);
}

void TControl::SetColor(TColor Value) {
    // A colour of its own ends following the parent. Inherited colours go straight to ColorChanged
    // and so keep the flag.
    FParentColor = false;
    ColorChanged(Value);
}

void TControl::ColorChanged(TColor Value) {
    FColor = Value;
    ApplyColor();
    if (auto* w = dynamic_cast<TWinControl*>(this))
        for (TControl* c : w->FControls)
            c->ParentColorChanged();
}

void TControl::SetParentColor(bool Value) {
    FParentColor = Value;
    if (Value) ParentColorChanged();
}

void TControl::ParentColorChanged() {
    if (FParentColor && FParent) ColorChanged(FParent->FColor);
}

void TControl::SetParentFont(bool Value) {
    FParentFont = Value;
    if (Value) ParentFontChanged();
}

void TControl::ParentFontChanged() {
    if (!FParentFont || !FParent) return;
    // Tells FontChanged that the font comes from the parent; without it the first inherited font
    // would clear FParentFont and end the following. It is reset on failure too, or a later font
    // of the control's own would pass for an inherited one.
    FFontFromParent = true;
    try {
        FFont->Assign(FParent->FFont.get());
    } catch (...) {
        FFontFromParent = false;
        throw;
    }
    FFontFromParent = false;
}

void TControl::FontChanged(TObject*) {
    // A font set on the control itself no longer follows the parent's.
    if (!FFontFromParent) FParentFont = false;
    ApplyFont();
    if (auto* w = dynamic_cast<TWinControl*>(this))
        for (TControl* c : w->FControls)
            c->ParentFontChanged();
}

void TControl::ApplyColor() {
    QPalette pal = FWidget->palette();
    pal.setColor(QPalette::Window, ToQColor(FColor));
    FWidget->setPalette(pal);
    // Qt fills the background with the Window colour by itself only while this is on.
    FWidget->setAutoFillBackground(OwnBackground());
}

void TControl::ApplyFont() {
    FWidget->setFont(FFont->ToQFont());
    QPalette pal = FWidget->palette();
    QColor text = ToQColor(FFont->Color());
    // The font colour serves the enabled looks only: a disabled control keeps the style's
    // greyed text, as the desktop platform shows it.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::Text, text);
        pal.setColor(group, QPalette::ButtonText, text);
    }
    FWidget->setPalette(pal);
}

// An equal text is not skipped: TextChanged runs on every call.
void TControl::SetText(const String& Value) {
    FText = Value;
    TextChanged();
}

void TControl::SetAlign(TAlign Value) {
    if (FAlign == Value) return;
    FAlign = Value;
    if (FParent) FParent->Realign();
}

void TControl::SetPopupMenu(TCustomPopupMenu* Value) {
    FPopupMenu = Value;
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // ContextMenu would otherwise go on to use the removed menu.
    if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

void TControl::Invalidate() {
    FWidget->update();
}

void TControl::Repaint() {
    // repaint paints before it returns, while the update in Invalidate only queues a paint event
    // and lets Qt merge several into one.
    if (FWidget->isVisible()) FWidget->repaint();
}

void TControl::Update() {
    Repaint();
}

void TControl::BringToFront() {
    FWidget->raise();
}
void TControl::SendToBack() {
    FWidget->lower();
}

void TControl::Click() {
    OnClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::Resize() {
    OnResize(this);
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner, QWidget* Widget) : TControl(AOwner, Widget) {
    // With this policy Qt moves the focus here neither by click nor by Tab; SetFocus still can.
    Widget->setFocusPolicy(Qt::NoFocus);
}

TWinControl::~TWinControl() {
    // A parent destroys its child controls; each leaves this list as it goes.
    FDestroyingChildren = true;
    while (!FControls.empty())
        delete FControls.back();
}

TControl* TWinControl::Controls(int Index) const {
    if (Index < 0 || Index >= ControlCount())
        throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
    return FControls[static_cast<size_t>(Index)];
}

// A control contains itself; null is contained nowhere.
bool TWinControl::ContainsControl(const TControl* Control) const {
    for (const TControl* c = Control; c; c = c->FParent)
        if (c == this) return true;
    return false;
}

QWidget* TWinControl::ClientWidget() const {
    return Handle();
}

void TWinControl::InsertControl(TControl* Control) {
    FControls.push_back(Control);
    Control->FParent = this;
    auto* win = dynamic_cast<TWinControl*>(Control);
    if (win) {
        FTabList.push_back(win);
        if (win->FStoredTabOrder >= 0 && !win->ComponentState().Contains(csLoading)) {
            // Possible only now that the control is in the list, where MoveInTabList looks it up.
            // A control still loading keeps its number for FixupTabList.
            win->MoveInTabList(win->FStoredTabOrder);
            win->FStoredTabOrder = -1;
        }
    }
    // Qt hides a widget that gets a new parent and moves it to the corner, so geometry and showing
    // have to be applied again afterwards. Font and colour are read through FParent, set above.
    Control->FWidget->setParent(ClientWidget());
    Control->ApplyGeometry();
    Control->ParentFontChanged();
    Control->ParentColorChanged();
    Control->UpdateShowing();
    Realign();
    ControlsChanged();
}

void TWinControl::RemoveControl(TControl* Control) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), Control), FControls.end());
    // A control that is not windowed matches nothing here, so no type check is needed.
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), Control), FTabList.end());
    Control->FParent = nullptr;
    if (FDestroyingChildren) return;
    Realign();
    ControlsChanged();
}

int TWinControl::TabOrder() const {
    if (!Parent()) return -1;
    auto& list = Parent()->FTabList;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int Value) {
    // While a description is read the order is kept, and sorted out once all controls exist.
    if (ComponentState().Contains(csLoading) || !Parent()) {
        // Without a parent there is no list to move in; InsertControl uses the number later.
        FStoredTabOrder = Value;
        return;
    }
    MoveInTabList(Value);
}

void TWinControl::MoveInTabList(int Index) {
    auto& list = Parent()->FTabList;
    int count = static_cast<int>(list.size());
    int current = TabOrder();
    if (current < 0) return;
    // Out of range means last: among 3 controls both -1 and 7 become 2.
    if (Index < 0 || Index >= count) Index = count - 1;
    list.erase(list.begin() + current);
    // Index counts positions after the erase: moving a to 2 in [a, b, c] leaves [b, c] and then
    // gives [b, c, a]. The largest index is the end of the shortened list, so the insertion stays
    // in range.
    list.insert(list.begin() + Index, this);
}

void TWinControl::FixupTabList() {
    size_t count = FTabList.size();
    std::vector<TWinControl*> placed(count, nullptr);
    for (TWinControl* c : FTabList) {
        int j = c->FStoredTabOrder;
        if (j >= 0 && static_cast<size_t>(j) < count && !placed[static_cast<size_t>(j)])
            placed[static_cast<size_t>(j)] = c;
    }
    for (size_t i = 0; i < count; ++i)
        if (placed[i]) placed[i]->MoveInTabList(static_cast<int>(i));
    for (TWinControl* c : FTabList)
        c->FStoredTabOrder = -1;
}

void TWinControl::Loaded() {
    TControl::Loaded();
    FixupTabList();
    // Catches up on the aligning that Realign refused during loading.
    Realign();
}

void TWinControl::SetTabStop(bool Value) {
    FTabStop = Value;
}

// The climb ends with true at the form, without asking whether the form itself is visible, so a
// control can be chosen before its form opens. A chain that has no form gives false.
bool TWinControl::CanFocus() const {
    for (const TWinControl* c = this; c; c = c->Parent()) {
        if (c->IsForm()) return true;
        if (!c->Visible() || !c->Enabled()) return false;
    }
    return false;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    // Qt answers with a focus event, and FocusIn then runs DoEnter.
    Handle()->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
    return Handle()->hasFocus();
}

// Goes depth first: with A and B here and x inside A, the list is A, x, B.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
    for (TWinControl* c : FTabList) {
        List.push_back(c);
        c->GetTabOrderList(List);
    }
}

TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop,
                                          bool CheckParent) const {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    int count = static_cast<int>(list.size());
    if (count == 0) return nullptr;
    auto found = std::find(list.begin(), list.end(), CurControl);
    int start = found == list.end() ? (GoForward ? count - 1 : 0) : static_cast<int>(found - list.begin());
    int i = start;
    do {
        i = GoForward ? (i + 1) % count : (i + count - 1) % count;
        TWinControl* c = list[static_cast<size_t>(i)];
        if (c->CanFocus() && (!CheckTabStop || c->TabStop()) && (!CheckParent || c->Parent() == this))
            return c;
    } while (i != start);
    return nullptr;
}

TWinControl* TWinControl::TopLevel() {
    TWinControl* top = this;
    while (top->Parent())
        top = top->Parent();
    return top;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
    // The search has already checked CanFocus, so SetFocus does not throw for a disabled control;
    // with no match the focus stays.
    if (TWinControl* next = FindNextControl(CurControl, GoForward, CheckTabStop, false)) next->SetFocus();
}

void TWinControl::ScrollBy(int DeltaX, int DeltaY) {
    if (DeltaX == 0 && DeltaY == 0) return;
    std::vector<TControl*> children = FControls;
    for (TControl* c : children)
        c->SetBounds(c->Left() + DeltaX, c->Top() + DeltaY, c->Width(), c->Height());
}

void TWinControl::AdjustClientRect(TRect&) const {}

void TWinControl::ControlsChanged() {}

void TWinControl::Realign() {
    if (ComponentState().Contains(csLoading)) return;
    AlignControls();
}

void TWinControl::AlignControls() {
    if (FAligning) return;
    FAligning = true;
    try {
        TRect r = ClientRect();
        AdjustClientRect(r);
        for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient})
            for (TControl* c : FControls) {
                if (c->Align() != kind || !c->Visible()) continue;
                switch (kind) {
                case alTop:
                    c->SetBounds(r.Left, r.Top, r.Width(), c->Height());
                    r.Top += c->Height();
                    break;
                case alBottom:
                    c->SetBounds(r.Left, r.Bottom - c->Height(), r.Width(), c->Height());
                    r.Bottom -= c->Height();
                    break;
                case alLeft:
                    c->SetBounds(r.Left, r.Top, c->Width(), r.Height());
                    r.Left += c->Width();
                    break;
                case alRight:
                    c->SetBounds(r.Right - c->Width(), r.Top, c->Width(), r.Height());
                    r.Right -= c->Width();
                    break;
                default:
                    c->SetBounds(r.Left, r.Top, r.Width(), r.Height());
                    break;
                }
            }
    } catch (...) {
        FAligning = false;
        throw;
    }
    FAligning = false;
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    OnKeyDown(this, Key, Shift);
}
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
    OnKeyUp(this, Key, Shift);
}
void TWinControl::KeyPress(char32_t& Key) {
    OnKeyPress(this, Key);
}
void TWinControl::DoEnter() {
    OnEnter(this);
}
void TWinControl::DoExit() {
    OnExit(this);
}

// ---------------------------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TCustomControl(AOwner, new THost<QWidget>()) {}

TCustomControl::TCustomControl(TComponent* AOwner, QWidget* Widget)
    : TWinControl(AOwner, Widget), FCanvas(new TCanvas) {
    FCanvas->Font()->Assign(Font());
}

void TCustomControl::ApplyColor() {
    Invalidate();
}

void TCustomControl::ApplyFont() {
    TControl::ApplyFont();
    FCanvas->Font()->Assign(Font());
    Invalidate();
}

// ---------------------------------------------------------------------------------------------
// Events from Qt

void TControlEvents::Guard(const std::function<void()>& F) {
    const TEventHandlerScope scope;
    try {
        F();
    } catch (...) {
        HandleBoundaryException();
    }
}

bool TControlEvents::Paint(TControl* C, QWidget* W, QPaintEvent*) {
    auto* custom = dynamic_cast<TCustomControl*>(C);
    if (!custom) return true;
    QPainter painter(W);
    painter.fillRect(W->rect(), ToQColor(custom->Color()));
    TCanvas* canvas = custom->Canvas();
    const TEventHandlerScope scope;
    canvas->BeginPaint(&painter);
    try {
        custom->Paint();
    } catch (...) {
        // A message box cannot open while the widget paints: report once painting is over.
        std::exception_ptr error = std::current_exception();
        QMetaObject::invokeMethod(
            qApp, [error] { Guard([error] { std::rethrow_exception(error); }); }, Qt::QueuedConnection);
    }
    canvas->EndPaint();
    return false;
}

void TControlEvents::MousePress(TControl* C, QMouseEvent* E, bool Double) {
    TShiftState shift = ShiftOf(E->modifiers(), E->buttons());
    if (Double) shift.Include(ssDouble);
    QPoint p = E->position().toPoint();
    Guard([&] { C->MouseDown(ButtonOf(E->button()), shift, p.x(), p.y()); });
    // An accepted event is not passed on by Qt to the parent widget.
    E->accept();
}

void TControlEvents::MouseRelease(TControl* C, QMouseEvent* E) {
    QPoint p = E->position().toPoint();
    QWidget* w = C->Handle();
    Guard([&] {
        // On a release Qt's buttons() no longer holds the button let go, so Shift lacks it and
        // only Button names it.
        C->MouseUp(ButtonOf(E->button()), ShiftOf(E->modifiers(), E->buttons()), p.x(), p.y());
        // Letting go outside the widget cancels the click. An exception in MouseUp skips Click
        // too, since both share one Guard.
        if (E->button() == Qt::LeftButton && C->ClickOnMouseUp() && w->rect().contains(p)) C->Click();
    });
    E->accept();
}

bool TControlEvents::MouseWheel(TControl* C, QWheelEvent* E) {
    const QPoint p = E->position().toPoint();
    bool handled = false;
    Guard([&] {
        handled =
            C->DoMouseWheel(ShiftOf(E->modifiers(), E->buttons()), E->angleDelta().y(), TPoint{p.x(), p.y()});
    });
    return handled;
}

bool TControl::DoMouseWheel(TShiftState, int, TPoint) {
    return false;
}

QKeyEvent* TControlEvents::KeyPress(TControl* C, QKeyEvent* E, std::unique_ptr<QKeyEvent>& Replacement) {
    auto* win = dynamic_cast<TWinControl*>(C);
    if (!win) return E;
    const TEventHandlerScope scope;
    bool failed = false;
    bool keySwallowed = false;
    uint16_t key = VirtualKeyOf(E->key());
    if (key == 0 && !E->text().isEmpty()) key = VK_PROCESSKEY;
    if (key != 0) {
        try {
            win->KeyDown(key, ShiftOf(E->modifiers()));
            keySwallowed = key == 0;
        } catch (...) {
            failed = true;
            HandleBoundaryException();
        }
    }
    if (failed) return nullptr;
    std::u32string typed = CharactersOf(E);
    if (typed.empty()) return keySwallowed ? nullptr : E;
    std::u32string passed;
    for (char32_t ch : typed) {
        char32_t k = ch;
        try {
            win->KeyPress(k);
        } catch (...) {
            HandleBoundaryException();
            return nullptr;
        }
        if (k != 0) passed += k;
    }
    if (passed.empty()) return nullptr;
    if (passed == typed && !keySwallowed) return E;
    // The key itself was swallowed or the character changed: only the character goes on.
    Replacement = std::make_unique<QKeyEvent>(E->type(), Qt::Key_unknown, E->modifiers(),
                                              QString::fromStdU32String(passed));
    return Replacement.get();
}

void TControlEvents::KeyRelease(TControl* C, QKeyEvent* E) {
    auto* win = dynamic_cast<TWinControl*>(C);
    uint16_t key = VirtualKeyOf(E->key());
    if (win && key != 0) Guard([&] { win->KeyUp(key, ShiftOf(E->modifiers())); });
}

void TControlEvents::FocusIn(TControl* C, QFocusEvent*) {
    // A control is entered when the focus comes to it from another control of its window;
    // the window's own activation gives the focus back to the control that had it.
    auto* win = dynamic_cast<TWinControl*>(C);
    if (!win) return;
    TWinControl* top = win->TopLevel();
    if (top->FActiveControl == win) return;
    // Recorded before DoEnter, so that a handler which moves the focus further leaves the later
    // control recorded.
    top->FActiveControl = win;
    Guard([&] { win->DoEnter(); });
}

void TControlEvents::FocusOut(TControl* C, QFocusEvent* E) {
    // The counterpart of FocusIn: losing the focus to another window or to a popup does not count
    // as leaving the control.
    if (E->reason() == Qt::ActiveWindowFocusReason || E->reason() == Qt::PopupFocusReason) return;
    if (auto* win = dynamic_cast<TWinControl*>(C)) Guard([&] { win->DoExit(); });
}

void TControlEvents::Resized(TControl* C, QWidget* W) {
    if (C->FSettingBounds) return;
    Guard([&] { C->WidgetResized(W->width(), W->height()); });
}

bool TControlEvents::ContextMenu(TControl* C, QContextMenuEvent* E) {
    TCustomPopupMenu* menu = C->PopupMenu();
    // False leaves the right click unhandled here; once a menu is asked to open the answer is
    // true, even if opening throws.
    if (!menu || !menu->AutoPopup()) return false;
    QPoint g = E->globalPos();
    Guard([&] { menu->OpenFor(C, g.x(), g.y()); });
    return true;
}

bool TControlEvents::TabKey(TControl* C, QKeyEvent* E) {
    const bool tab = E->key() == Qt::Key_Tab || E->key() == Qt::Key_Backtab;
    auto* win = dynamic_cast<TWinControl*>(C);
    if (!tab || !win || (E->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
    // The control sees Tab (Shift+Tab going back) as a key before it moves the focus: one that
    // moves within itself (a grid from cell to cell) swallows it.
    uint16_t key = VK_TAB;
    TShiftState shift;
    if (E->key() == Qt::Key_Backtab || (E->modifiers() & Qt::ShiftModifier)) shift.Include(ssShift);
    try {
        win->KeyDown(key, shift);
    } catch (...) {
        HandleBoundaryException();
        return true;
    }
    return key == 0;
}

bool TControlEvents::TabNavigate(TControl* C, bool Next) {
    auto* current = dynamic_cast<TWinControl*>(C);
    TWinControl* top = current ? current : C->Parent();
    if (!top) return false;
    while (top->Parent())
        top = top->Parent();
    Guard([&] { top->SelectNext(current, Next, true); });
    return true;
}
