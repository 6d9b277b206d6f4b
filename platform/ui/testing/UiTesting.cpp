/*
 * Lets a test control the application's dialogs and work its controls through their Qt widgets.
 * The two dialog classes install a service on construction, hold the one it replaced and put that
 * back on destruction, so overlapping ones must end in reverse order. Input helpers send Qt events
 * to a control's widget or to the focused one; Grab and DrawnTexts first process pending events,
 * then capture what the control paints. The application object must exist before these are used.
 */
#include "UiTesting.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <climits>

TScriptedDialogs::TScriptedDialogs() {
    auto service = std::make_unique<TScriptedDialogService>();
    // The application takes ownership below, so only a plain pointer is kept. It is valid for as
    // long as this service stays installed.
    FService = service.get();
    // ADD_FAILURE marks the test as failed but lets it run on, so one wrong dialog does not hide
    // later ones.
    FService->OnFailure = [](const String& Why) { ADD_FAILURE() << "dialog: " << Why; };
    FPrevious = Application->SetDialogService(std::move(service));
}

TScriptedDialogs::~TScriptedDialogs() {
    // Must come before the previous service is put back: the exchange gives up the scripted
    // service, and FService would then point to a destroyed object.
    if (FService->Pending() > 0) ADD_FAILURE() << FService->Pending() << " expected dialog(s) never shown";
    Application->SetDialogService(std::move(FPrevious));
}

// Writes into its owner's lists and keeps no state of its own. Each dialog adds one entry to
// FShown and one to FAnswers, so equal indexes belong together.
class TAnsweringDialogs::TService : public TDialogService {
public:
    explicit TService(TAnsweringDialogs* Owner) : FOwner(Owner) {}
    TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override {
        return Record(TShownDialog{true, Msg, DlgType, Buttons, HelpCtx});
    }
    void ShowMessage(const String& Msg) override {
        Record(TShownDialog{false, Msg, mtInformation, TMsgDlgButtons{mbOK}, 0});
    }
    std::unique_ptr<TProgressDialog> ShowProgress(const String& Caption, int Total) override {
        FOwner->FShown.push_back(TShownDialog{false, Caption, mtInformation, TMsgDlgButtons{mbCancel}, 0, true});
        // A progress dialog asks nothing, but without this entry the answers after it would no
        // longer line up with their dialogs.
        FOwner->FAnswers.push_back(mrNone);
        auto record = std::make_shared<TShownProgress>();
        record->Caption = Caption;
        record->Total = Total;
        return std::make_unique<TRecordedProgressDialog>(record);
    }
    bool InputQuery(const String&, const String& Prompt, String& Value) override {
        TShownDialog shown{false, Prompt, mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}, 0};
        shown.IsInputQuery = true;
        FOwner->FShown.push_back(shown);
        // With no callback set, the query counts as cancelled. The optional is tested, not its
        // text, so an empty string is still an answer. Value is written only when there is one; a
        // cancelled query leaves the caller's text alone.
        const std::optional<String> answer = FOwner->FInputAnswer ? FOwner->FInputAnswer(Prompt) : std::nullopt;
        FOwner->FAnswers.push_back(answer ? mrOk : mrCancel);
        if (answer) Value = *answer;
        return answer.has_value();
    }

private:
    TModalResult Record(const TShownDialog& Dialog) {
        // Recorded before the callback runs, so the callback already finds the current dialog as
        // the last one in Shown, while its answer is still to come.
        FOwner->FShown.push_back(Dialog);
        const TModalResult answer = FOwner->FAnswer ? FOwner->FAnswer(Dialog) : mrNone;
        FOwner->FAnswers.push_back(answer);
        return answer;
    }
    TAnsweringDialogs* FOwner;
};

// The service holds this object's address, which is why the class can't be copied.
TAnsweringDialogs::TAnsweringDialogs(TAnswer Answer) : FAnswer(std::move(Answer)) {
    FPrevious = Application->SetDialogService(std::make_unique<TService>(this));
}

TAnsweringDialogs::~TAnsweringDialogs() { Application->SetDialogService(std::move(FPrevious)); }

void ShowAndActivate(TCustomForm* Form) {
    Form->Show();
    QWidget* window = Form->Handle();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
}

QImage Grab(TControl* Control) {
    QApplication::processEvents();
    return Control->Handle()->grab().toImage();
}

TColor PixelAt(const QImage& Image, int X, int Y) { return FromQColor(Image.pixelColor(X, Y)); }

namespace {

// A paint device that keeps the texts drawn on it and draws nothing else: what a control
// paints is seen as the painter hands it on, with the style's own placement.
class TTextRecorder : public QPaintEngine {
public:
    // Claiming every feature makes the painter hand over its state, transform included, instead of
    // emulating parts of it.
    TTextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& State) override {
        // Text positions arrive in the painter's local coordinates, so the latest transform is
        // kept to map them onto the device.
        if (State.state() & DirtyTransform) FTransform = State.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF& P, const QTextItem& Item) override {
        const QPointF at = FTransform.map(P);
        // The bounding box is relative to the baseline's start, hence the shift. A box at (1, -9)
        // of 30 by 9 with the baseline at (10, 20) lands at (11, 11), and its bottom() is 19. Text
        // without ink, such as a space, gets a null rectangle.
        QRect ink = QFontMetrics(Item.font()).tightBoundingRect(Item.text());
        Texts.push_back({Item.text(), Item.font(), at, ink.isEmpty() ? QRect() : ink.translated(at.toPoint())});
    }
    std::vector<TDrawnText> Texts;

private:
    QTransform FTransform;
};

class TTextRecordingDevice : public QPaintDevice {
public:
    TTextRecordingDevice(int Width, int Height) : FWidth(Width), FHeight(Height) {}
    // paintEngine is const but has to return a modifiable engine, so FEngine is mutable.
    QPaintEngine* paintEngine() const override { return &FEngine; }
    std::vector<TDrawnText>& Texts() { return FEngine.Texts; }

protected:
    int metric(PaintDeviceMetric Metric) const override {
        switch (Metric) {
        case PdmWidth: return FWidth;
        case PdmHeight: return FHeight;
        // Pixels to millimetres at 96 dpi, in whole numbers: 25.4 / 96 is 254 / 960, so 96 pixels
        // give 25. It must agree with the dpi reported below.
        case PdmWidthMM: return FWidth * 254 / 960;
        case PdmHeightMM: return FHeight * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // The ratio of 1 again, as the fixed-point number Qt expects here.
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    int FWidth, FHeight;
    mutable TTextRecorder FEngine;
};

} // namespace

std::vector<TDrawnText> DrawnTexts(TControl* Control) {
    QApplication::processEvents();
    QWidget* w = Control->Handle();
    TTextRecordingDevice device(w->width(), w->height());
    // Leaving out DrawChildren keeps the texts of child widgets from being recorded.
    w->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return std::move(device.Texts());
}

TControl* FocusedControl() {
    QWidget* w = QApplication::focusWidget();
    return w ? FindControl(w) : nullptr;
}

void PressKey(int QtKey, Qt::KeyboardModifiers Modifiers, TControl* Control) {
    QWidget* target = Control ? Control->Handle() : QApplication::focusWidget();
    if (!target) {
        ADD_FAILURE() << "no widget has the focus";
        return;
    }
    QTest::keyClick(target, static_cast<Qt::Key>(QtKey), Modifiers);
}

void TypeText(const QString& Text) {
    // The target is looked up once, so all the characters go to this widget even if one of them
    // moves the focus.
    QWidget* target = QApplication::focusWidget();
    if (!target) {
        ADD_FAILURE() << "no widget has the focus";
        return;
    }
    for (QChar c : Text) {
        if (c.unicode() < 128) {
            QTest::keyClick(target, c.toLatin1());
            continue;
        }
        // Characters outside ASCII come as an input method gives them: text with no key code.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

void ClickAt(TControl* Control, int X, int Y, Qt::MouseButton Button) {
    QWidget* w = Control->Handle();
    // A negative X alone selects the centre; Y is then ignored.
    QPoint at = X < 0 ? w->rect().center() : QPoint(X, Y);
    // The press may free the control (a grid cell whose row goes away): no release comes then,
    // as on a desktop, where it would reach whatever is under the mouse.
    QPointer<QWidget> alive(w);
    QTest::mousePress(w, Button, Qt::NoModifier, at);
    if (alive) QTest::mouseRelease(w, Button, Qt::NoModifier, at);
}

void TurnWheel(TControl* Control, int Notches) {
    QWidget* top = Control->Handle();
    const QPoint centre = top->rect().center();
    // The innermost widget under the mouse gets the event, and what it ignores goes on to its
    // parents, as the window system's wheel events go (Qt hands a synthesized one to its
    // receiver only).
    QWidget* target = top->childAt(centre);
    if (!target) target = top;
    const QPoint global = top->mapToGlobal(centre);
    // Handling the event may destroy the widget, so the loop holds a QPointer. It ends at the
    // window, whose parent would be another window.
    for (QPointer<QWidget> w = target; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        // The global point stays the same while the local one is worked out anew for each parent.
        const QPoint local = w->mapFromGlobal(global);
        // One notch is 120 units of angle, so Notches = -2 sends -240.
        QWheelEvent event(QPointF(local), QPointF(global), QPoint(), QPoint(0, 120 * Notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Events start out accepted; clearing that first means an accepted event was really taken
        // by a handler.
        event.setAccepted(false);
        QApplication::sendEvent(w, &event);
        if (event.isAccepted() || !w) break;
    }
}

void DragThumbTo(TScrollBar* Bar, int Position) {
    auto* bar = static_cast<QScrollBar*>(Bar->Handle());
    // Qt reports a move as a drag only while the slider is down, so this comes before the position
    // is set.
    bar->setSliderDown(true);
    bar->setSliderPosition(Position);
    QPointer<QScrollBar> alive(bar);
    if (alive) bar->setSliderDown(false);
}
