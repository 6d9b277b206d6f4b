/*
 * Draws bevelled panels and turns Qt's timer and socket notifier into component events. The
 * panel's setters store a value and repaint, realigning children first where the frame's thickness
 * may change. AdjustClientRect and Paint work from the same bevel and border fields, so aligned
 * children stay clear of the frame. The timer and the socket watch own their Qt objects and pass
 * the signals on inside TControlEvents::Guard.
 */
#include "ExtCtrls.h"

#include "QtHost.h"

#include <QSocketNotifier>
#include <QTimer>

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBounds(0, 0, 185, 41);
    SetColor(clBtnFace);
}

void TCustomPanel::Changed() {
    Realign();
    Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
    FBevelInner = Value;
    Changed();
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
    FBevelOuter = Value;
    Changed();
}

void TCustomPanel::SetBevelWidth(int Value) {
    FBevelWidth = Value < 1 ? 1 : Value;
    Changed();
}

void TCustomPanel::SetBorderWidth(int Value) {
    FBorderWidth = Value < 0 ? 0 : Value;
    Changed();
}

void TCustomPanel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    Invalidate();
}

// The inset must equal what the frames in Paint take off. With BorderWidth 2, BevelWidth 1 and
// only the outer bevel on, it is 3: 0, 0, 185, 41 becomes 3, 3, 182, 38.
void TCustomPanel::AdjustClientRect(TRect& R) const {
    int inset =
        FBorderWidth + (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0);
    R = Rect(R.Left + inset, R.Top + inset, R.Right - inset, R.Bottom - inset);
}

// Right and Bottom lie just outside the rectangle, so they step in before a ring is drawn: 0, 0,
// 10, 10 is drawn along 0 and 9 and leaves 1, 1, 9, 9.
void Frame3D(TCanvas* Canvas, TRect& R, TColor TopColor, TColor BottomColor, int Width) {
    TPen* pen = Canvas->Pen();
    for (int i = 0; i < Width; ++i) {
        --R.Bottom;
        --R.Right;
        pen->SetColor(TopColor);
        Canvas->MoveTo(R.Left, R.Bottom);
        Canvas->LineTo(R.Left, R.Top);
        Canvas->LineTo(R.Right, R.Top);
        pen->SetColor(BottomColor);
        Canvas->LineTo(R.Right, R.Bottom);
        Canvas->LineTo(R.Left, R.Bottom);
        ++R.Left;
        ++R.Top;
    }
}

void TCustomPanel::Paint() {
    TCanvas* canvas = Canvas();
    TRect r = ClientRect();
    auto bevel = [&](TBevelCut Cut) {
        if (Cut == bvNone) return;
        bool raised = Cut == bvRaised;
        Frame3D(canvas, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight,
                FBevelWidth);
    };
    bevel(FBevelOuter);
    // The border is a frame in the panel's own colour; its use is to move r inwards before the
    // inner bevel.
    Frame3D(canvas, r, Color(), Color(), FBorderWidth);
    bevel(FBevelInner);
    canvas->Brush()->SetColor(Color());
    canvas->Brush()->SetStyle(bsSolid);
    canvas->FillRect(r);
    String caption = Caption();
    if (caption.empty()) return;
    canvas->Font()->Assign(Font());
    int w = canvas->TextWidth(caption);
    int h = canvas->TextHeight(caption);
    int x = FAlignment == taLeftJustify    ? r.Left
            : FAlignment == taRightJustify ? r.Right - w
                                           : (r.Left + r.Right - w) / 2;
    canvas->Brush()->SetStyle(bsClear);
    canvas->TextRect(r, x, (r.Top + r.Bottom - h) / 2, caption);
    canvas->Brush()->SetStyle(bsSolid);
}

// ---------------------------------------------------------------------------------------------
// TTimer, TSocketWatch

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
    QObject::connect(FTimer.get(), &QTimer::timeout,
                     [this] { TControlEvents::Guard([this] { OnTimer(this); }); });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool Value) {
    FEnabled = Value;
    Update();
}

void TTimer::SetInterval(int Value) {
    FInterval = Value < 0 ? 0 : Value;
    Update();
}

// Any change restarts the full interval. Interval 0 means stopped, whereas a QTimer started with 0
// would fire on every pass of the event loop.
void TTimer::Update() {
    FTimer->stop();
    if (FEnabled && FInterval > 0) FTimer->start(FInterval);
}

TSocketWatch::TSocketWatch(TComponent* AOwner) : TComponent(AOwner) {}

TSocketWatch::~TSocketWatch() = default;

// The old notifier goes first, so two never watch one descriptor. The new one takes over FEnabled,
// which may have been set while there was no socket.
void TSocketWatch::SetSocket(int Value) {
    FNotifier.reset();
    FSocket = Value < 0 ? -1 : Value;
    if (FSocket < 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
    FNotifier->setEnabled(FEnabled);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated,
                     [this] { TControlEvents::Guard([this] { OnActivity(this); }); });
}

void TSocketWatch::SetEnabled(bool Value) {
    FEnabled = Value;
    if (FNotifier) FNotifier->setEnabled(Value);
}
