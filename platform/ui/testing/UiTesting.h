// Helpers for tests that drive real controls on the offscreen platform.
#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "Forms.h"
#include "StdCtrls.h"

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Installs a scripted dialog service for as long as it lives: every dialog must be expected,
// and an unexpected dialog, a wrong text or an expectation left unmet fails the running test.
class TScriptedDialogs {
public:
    TScriptedDialogs();
    ~TScriptedDialogs();
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

    void ExpectMessageDlg(const String& Text, TModalResult Result) { FService->ExpectMessageDlg(Text, Result); }
    void ExpectShowMessage(const String& Text) { FService->ExpectShowMessage(Text); }
    void ExpectProgress(const String& Caption, int CancelAt = -1) { FService->ExpectProgress(Caption, CancelAt); }
    void ExpectInputQuery(const String& Prompt, std::optional<String> Answer) {
        FService->ExpectInputQuery(Prompt, std::move(Answer));
    }
    const std::vector<TShownDialog>& Shown() const { return FService->Shown(); }
    const std::vector<std::shared_ptr<TShownProgress>>& Progresses() const { return FService->Progresses(); }

private:
    TScriptedDialogService* FService;
    std::unique_ptr<TDialogService> FPrevious;
};

// Installs a dialog service for as long as it lives that records every dialog and lets the
// test answer each one as it comes: for randomized tests, whose actions may or may not raise a
// question and which decide the answer (and judge the text) only when it is shown. A progress
// dialog is recorded too and runs to its end.
class TAnsweringDialogs {
public:
    using TAnswer = std::function<TModalResult(const TShownDialog&)>;
    explicit TAnsweringDialogs(TAnswer Answer);
    ~TAnsweringDialogs();
    TAnsweringDialogs(const TAnsweringDialogs&) = delete;
    TAnsweringDialogs& operator=(const TAnsweringDialogs&) = delete;

    // The dialogs shown since construction or the last ClearShown, and the answers given.
    const std::vector<TShownDialog>& Shown() const { return FShown; }
    const std::vector<TModalResult>& Answers() const { return FAnswers; }
    void ClearShown() {
        FShown.clear();
        FAnswers.clear();
    }
    // How an input query is answered (none: cancelled); without it every one is cancelled.
    void SetInputAnswer(std::function<std::optional<String>(const String& Prompt)> Answer) {
        FInputAnswer = std::move(Answer);
    }

private:
    class TService;
    TAnswer FAnswer;
    std::function<std::optional<String>(const String& Prompt)> FInputAnswer;
    std::vector<TShownDialog> FShown;
    std::vector<TModalResult> FAnswers;
    std::unique_ptr<TDialogService> FPrevious;
};

// Shows the form and makes it the active window, which the offscreen platform does not do
// by itself, so that focus and keys behave as on a desktop.
void ShowAndActivate(TCustomForm* Form);
// The control as it paints now.
QImage Grab(TControl* Control);
TColor PixelAt(const QImage& Image, int X, int Y);

// One piece of text a control draws: the text, its font and where its baseline starts, in the
// control's coordinates; Ink is the font's tight bounding box of the text there, in pixels
// (Ink.bottom() is the lowest row with ink).
struct TDrawnText {
    QString Text;
    QFont Font;
    QPointF Baseline;
    QRect Ink;
};
// The texts the control draws itself when it paints (not those of its child controls), in
// the order drawn.
std::vector<TDrawnText> DrawnTexts(TControl* Control);
// The control whose widget has the keyboard focus, or null.
TControl* FocusedControl();
// A key press and release sent to the focused widget (or to Control's widget when given).
void PressKey(int QtKey, Qt::KeyboardModifiers Modifiers = Qt::NoModifier, TControl* Control = nullptr);
// Characters typed one by one into the focused widget.
void TypeText(const QString& Text);
// A mouse click at (X, Y) of the control's widget; (-1, -1) clicks its centre.
void ClickAt(TControl* Control, int X = -1, int Y = -1, Qt::MouseButton Button = Qt::LeftButton);
// The mouse wheel turned by Notches over the centre of the control's widget (positive: away
// from the user, up the list), sent to the widget under it as a desktop would.
void TurnWheel(TControl* Control, int Notches);
// The user drags the bar's thumb to Position and lets it go.
void DragThumbTo(TScrollBar* Bar, int Position);
