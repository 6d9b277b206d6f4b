// Host widgets: the Qt side of a control. Internal to the UI layer.
#pragma once

#include "Controls.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWidget>

// The control a host widget belongs to; cleared when the control goes.
struct THostLink {
    TControl* Control = nullptr;
};

// What a host hands to its control. Each entry catches every exception and gives it to the
// application's handler, so that none crosses into Qt. Each answers whether the Qt widget's
// own handling should follow.
struct TControlEvents {
    static bool Paint(TControl* C, QWidget* W, QPaintEvent* E);
    static void MousePress(TControl* C, QMouseEvent* E, bool Double);
    static void MouseRelease(TControl* C, QMouseEvent* E);
    // Whether the control handled the wheel.
    static bool MouseWheel(TControl* C, QWheelEvent* E);
    // Runs KeyDown and KeyPress; answers the event the widget should still process (E itself,
    // Replacement holding a changed character, or nullptr when the key was swallowed).
    static QKeyEvent* KeyPress(TControl* C, QKeyEvent* E, std::unique_ptr<QKeyEvent>& Replacement);
    static void KeyRelease(TControl* C, QKeyEvent* E);
    static void FocusIn(TControl* C, QFocusEvent* E);
    static void FocusOut(TControl* C, QFocusEvent* E);
    static void Resized(TControl* C, QWidget* W);
    static bool ContextMenu(TControl* C, QContextMenuEvent* E);
    static bool TabNavigate(TControl* C, bool Next);
    // A Tab key press, offered to the control's KeyDown before it moves the focus; whether the
    // control swallowed it.
    static bool TabKey(TControl* C, QKeyEvent* E);
    static void Guard(const std::function<void()>& F);
};

template <class W> class THost : public W, public THostLink {
public:
    template <class... A> explicit THost(A&&... Args) : W(std::forward<A>(Args)...) {}

protected:
    bool event(QEvent* E) override {
        if (Control && E->type() == QEvent::KeyPress &&
            TControlEvents::TabKey(Control, static_cast<QKeyEvent*>(E))) {
            E->accept();
            return true;
        }
        return W::event(E);
    }
    void paintEvent(QPaintEvent* E) override {
        if (!Control || TControlEvents::Paint(Control, this, E)) W::paintEvent(E);
    }
    void mousePressEvent(QMouseEvent* E) override {
        W::mousePressEvent(E);
        if (Control) TControlEvents::MousePress(Control, E, false);
    }
    void mouseDoubleClickEvent(QMouseEvent* E) override {
        W::mouseDoubleClickEvent(E);
        if (Control) TControlEvents::MousePress(Control, E, true);
    }
    void mouseReleaseEvent(QMouseEvent* E) override {
        W::mouseReleaseEvent(E);
        if (Control) TControlEvents::MouseRelease(Control, E);
    }
    void wheelEvent(QWheelEvent* E) override {
        if (Control && TControlEvents::MouseWheel(Control, E))
            E->accept();
        else
            W::wheelEvent(E);
    }
    void keyPressEvent(QKeyEvent* E) override {
        if (!Control) return W::keyPressEvent(E);
        std::unique_ptr<QKeyEvent> replacement;
        if (QKeyEvent* rest = TControlEvents::KeyPress(Control, E, replacement)) W::keyPressEvent(rest);
        // Keys stay with the control that has the focus, as on the desktop platform.
        E->accept();
    }
    void keyReleaseEvent(QKeyEvent* E) override {
        if (Control) TControlEvents::KeyRelease(Control, E);
        W::keyReleaseEvent(E);
    }
    void focusInEvent(QFocusEvent* E) override {
        W::focusInEvent(E);
        if (Control) TControlEvents::FocusIn(Control, E);
    }
    void focusOutEvent(QFocusEvent* E) override {
        W::focusOutEvent(E);
        if (Control) TControlEvents::FocusOut(Control, E);
    }
    void resizeEvent(QResizeEvent* E) override {
        W::resizeEvent(E);
        if (Control) TControlEvents::Resized(Control, this);
    }
    void contextMenuEvent(QContextMenuEvent* E) override {
        if (!Control || !TControlEvents::ContextMenu(Control, E)) W::contextMenuEvent(E);
    }
    bool focusNextPrevChild(bool Next) override {
        return Control ? TControlEvents::TabNavigate(Control, Next) : W::focusNextPrevChild(Next);
    }
};
