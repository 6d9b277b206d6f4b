// Controls: every control owns one Qt widget; a host widget hands its paint, mouse, key, focus
// and resize events to the control's virtual handlers.
#pragma once

#include "Graphics.h"

#include <cstdint>
#include <exception>
#include <vector>

class QWidget;
class TWinControl;
// The menu a right click on a control opens, as far as the controls know it: TPopupMenu
// (Menus.h) fills in how it opens, so that the controls need not know menus.
class TCustomPopupMenu : public TComponent {
public:
    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool Value) { FAutoPopup = Value; }
    // The control whose right click opened the menu last.
    TComponent* PopupComponent() const { return FPopupComponent; }
    void SetPopupComponent(TComponent* Value) { FPopupComponent = Value; }
    // A right click on Control at a screen point.
    void OpenFor(TComponent* Control, int X, int Y) {
        SetPopupComponent(Control);
        FOpen(this, X, Y);
    }

protected:
    // Open shows the menu at a screen point.
    using TOpen = void (*)(TCustomPopupMenu* Menu, int X, int Y);
    TCustomPopupMenu(TComponent* AOwner, TOpen Open) : TComponent(AOwner), FOpen(Open) {}

private:
    const TOpen FOpen;
    bool FAutoPopup = true;
    TComponent* FPopupComponent = nullptr;
};
struct TControlEvents;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Virtual-key codes.
inline constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
                          VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36,
                          VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46,
                          VK_F1 = 112, VK_F2 = 113, VK_F3 = 114, VK_F4 = 115, VK_F5 = 116, VK_F6 = 117,
                          VK_F7 = 118, VK_F8 = 119, VK_F9 = 120, VK_F10 = 121, VK_F11 = 122, VK_F12 = 123;

using TKeyEvent = TEvent<TObject*, uint16_t&, TShiftState>;
using TKeyPressEvent = TEvent<TObject*, char32_t&>;
using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;

// Raised for an operation a control cannot do in its present state (focusing a hidden control).
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class TControl : public TComponent {
public:
    ~TControl() override;

    // The Qt widget behind the control.
    QWidget* Handle() const { return FWidget; }

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    virtual int ClientWidth() const { return FWidth; }
    virtual int ClientHeight() const { return FHeight; }
    TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
    TPoint ClientToScreen(const TPoint& P) const;
    TPoint ScreenToClient(const TPoint& P) const;

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible and every parent visible.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool Value);

    TColor Color() const { return FColor; }
    virtual void SetColor(TColor Value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    TFont* Font() const { return FFont.get(); }
    void SetFont(TFont* Value) { FFont->Assign(Value); }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);

    // Caption and Text are the same text of the control, as the desktop platform keeps it.
    String Caption() const { return GetText(); }
    void SetCaption(const String& Value) { SetText(Value); }
    String Text() const { return GetText(); }
    void SetText(const String& Value);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);
    TCustomPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TCustomPopupMenu* Value);

    void Invalidate();
    // Paints at once what is invalid.
    void Repaint();
    void Refresh() { Repaint(); }
    void Update();
    void BringToFront();
    void SendToBack();

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TNotifyEvent OnClick;
    TNotifyEvent OnResize;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

protected:
    // Widget is the control's host widget (see QtHost.h); the control owns it.
    TControl(TComponent* AOwner, QWidget* Widget);

    virtual void Click();
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    // The wheel turned over the control by WheelDelta (120 per notch, positive away from the
    // user) with the mouse at MousePos; true when handled. What is not handled goes on to the
    // widget's own handling and then to the parent.
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual void Resize();
    virtual String GetText() const { return FText; }
    // The text was set: the widget shows it.
    virtual void TextChanged() {}
    // Pushes colour and font into the widget.
    virtual void ApplyColor();
    virtual void ApplyFont();
    // Whether the widget fills its background with Color.
    virtual bool OwnBackground() const { return true; }
    // The widget follows Visible, except that a control without parent never becomes a window.
    virtual void UpdateShowing();
    // Places the widget at the control's bounds.
    virtual void ApplyGeometry();
    // The bounds changed: children are aligned again, then Resize runs when the size changed.
    virtual void BoundsChanged(bool SizeChanged);
    // Forms are the top of the focus chain.
    virtual bool IsForm() const { return false; }
    // A click on the widget runs Click (buttons click through their own signal instead).
    virtual bool ClickOnMouseUp() const { return true; }
    // The widget was resized from outside (a window resized by the user).
    virtual void WidgetResized(int W, int H);

private:
    friend class TWinControl;
    friend struct TControlEvents;
    void FontChanged(TObject* Sender);
    void ParentFontChanged();
    void ParentColorChanged();
    void ColorChanged(TColor Value);

    QWidget* FWidget;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    bool FSettingBounds = false;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    std::unique_ptr<TFont> FFont;
    bool FParentFont = true;
    bool FFontFromParent = false;
    TAlign FAlign = alNone;
    TCustomPopupMenu* FPopupMenu = nullptr;
    String FText;
};

class TWinControl : public TControl {
public:
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int Index) const;
    bool ContainsControl(const TControl* Control) const;

    // The position among the parent's tab-ordered controls; -1 without parent.
    int TabOrder() const;
    void SetTabOrder(int Value);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool Value);

    // Visible and enabled, with every parent up to its form.
    bool CanFocus() const;
    virtual void SetFocus();
    bool Focused() const;
    // Every tab-ordered control inside this one, nested ones after their container, in tab order.
    void GetTabOrderList(std::vector<TWinControl*>& List) const;
    // The control after (or before) CurControl in this control's tab order that can take the focus.
    TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop, bool CheckParent) const;
    void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
    // The top-level control (usually a form) this one is inside, or itself.
    TWinControl* TopLevel();
    // On a top-level control: the control inside it that has (or last had) the focus.
    TWinControl* ActiveControl() const { return FActiveControl; }

    // Moves every child control by the given distances.
    virtual void ScrollBy(int DeltaX, int DeltaY);
    void Realign();
    void Loaded() override;

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

protected:
    TWinControl(TComponent* AOwner, QWidget* Widget);

    // The widget that child controls' widgets are placed in.
    virtual QWidget* ClientWidget() const;
    // Key is a virtual-key code; setting it to 0 swallows the key.
    virtual void KeyDown(uint16_t& Key, TShiftState Shift);
    virtual void KeyUp(uint16_t& Key, TShiftState Shift);
    // Key is the character typed (13 for Enter, 8 for Backspace); 0 swallows it.
    virtual void KeyPress(char32_t& Key);
    virtual void DoEnter();
    virtual void DoExit();
    // The area that aligned children fill.
    virtual void AdjustClientRect(TRect& R) const;
    // A child was added, removed, moved, resized, shown or hidden.
    virtual void ControlsChanged();

private:
    friend class TControl;
    friend struct TControlEvents;
    void InsertControl(TControl* Control);
    void RemoveControl(TControl* Control);
    void FixupTabList();
    void AlignControls();
    void MoveInTabList(int Index);

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;
    int FStoredTabOrder = -1;
    bool FTabStop = false;
    bool FAligning = false;
    bool FDestroyingChildren = false;
    // On a top-level control: the control inside it that was entered last.
    TWinControl* FActiveControl = nullptr;
};

// A windowed control that paints itself on its canvas.
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner);
    // Paints inside Paint; measures text with the control's font at any time.
    TCanvas* Canvas() const { return FCanvas.get(); }

protected:
    TCustomControl(TComponent* AOwner, QWidget* Widget);
    // Called whenever the control is painted; the background is already filled with Color.
    virtual void Paint() {}
    void ApplyColor() override;
    void ApplyFont() override;

private:
    friend struct TControlEvents;
    std::unique_ptr<TCanvas> FCanvas;
};

// Hands an exception caught at the Qt boundary to the handler the application installed (the
// message on stderr while there is none).
void HandleBoundaryException();
// How many of the program's handlers of Qt events are running now, the caller's own included:
// more than one when a handler lets events be handled (ProcessMessages, a modal dialog) and
// another runs inside it. Work that must not run inside another handler asks it.
int EventHandlerDepth();
// Counts one handler running for as long as it lives (each entry from Qt holds one).
class TEventHandlerScope {
public:
    TEventHandlerScope();
    ~TEventHandlerScope();
    TEventHandlerScope(const TEventHandlerScope&) = delete;
    TEventHandlerScope& operator=(const TEventHandlerScope&) = delete;
};
// The application's handler of exceptions caught at the Qt boundary; nullptr for none.
using TBoundaryExceptionHandler = void (*)(std::exception_ptr E);
void SetBoundaryExceptionHandler(TBoundaryExceptionHandler Handler);

// The control a Qt widget belongs to (the widget itself or the nearest widget around it).
TControl* FindControl(QWidget* Widget);
