// Panels with bevels.
#pragma once

#include "Controls.h"

#include <memory>

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TCustomPanel : public TCustomControl {
public:
    explicit TCustomPanel(TComponent* AOwner);

    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut Value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut Value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);

protected:
    // The background, the outer bevel, the border, the inner bevel and the caption.
    void Paint() override;
    void TextChanged() override { Invalidate(); }
    // Aligned children stay inside the bevels and the border.
    void AdjustClientRect(TRect& R) const override;

private:
    void Changed();
    TBevelCut FBevelInner = bvNone;
    TBevelCut FBevelOuter = bvRaised;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TAlignment FAlignment = taCenter;
};

class TPanel : public TCustomPanel {
public:
    explicit TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {}
};

// Draws a three-dimensional frame of Width pixels inside R and shrinks R by it.
void Frame3D(TCanvas* Canvas, TRect& R, TColor TopColor, TColor BottomColor, int Width);

class QTimer;
class QSocketNotifier;

// Calls OnTimer every Interval milliseconds while Enabled, from the event loop (and from any
// handler that lets events be handled).
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    int Interval() const { return FInterval; }
    void SetInterval(int Value);
    TNotifyEvent OnTimer;

private:
    void Update();
    std::unique_ptr<QTimer> FTimer;
    bool FEnabled = true;
    int FInterval = 1000;
};

// Calls OnActivity, from the event loop, whenever the socket Socket has something to read
// (again and again while it has: the handler reads it or disables the watch). -1 watches
// nothing.
class TSocketWatch : public TComponent {
public:
    explicit TSocketWatch(TComponent* AOwner);
    ~TSocketWatch() override;

    int Socket() const { return FSocket; }
    // A socket given again is watched afresh (its number may now name another one).
    void SetSocket(int Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    TNotifyEvent OnActivity;

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
    int FSocket = -1;
    bool FEnabled = true;
};
