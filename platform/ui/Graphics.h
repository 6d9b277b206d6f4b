// Colours, fonts, pens, brushes, canvases and bitmaps.
#pragma once

#include "TypInfo.h"

#include <QImage>
#include <memory>

class QColor;
class QFont;
class QPainter;

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TSize {
    int cx = 0;
    int cy = 0;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }
inline TRect Bounds(int Left, int Top, int Width, int Height) { return TRect{Left, Top, Left + Width, Top + Height}; }

// An integer of a type of its own, so that form descriptions can show its values by name.
template <class Tag>
struct TNamedInteger {
    int32_t Value = 0;
    constexpr TNamedInteger() = default;
    constexpr TNamedInteger(int32_t V) : Value(V) {}
    constexpr operator int32_t() const { return Value; }
};

// A colour as stored: 0x00BBGGRR, or a system colour (clSystemColor | index).
using TColor = TNamedInteger<struct TColorTag>;

template <>
struct TIntegerIdents<TColor> {
    static constexpr bool Defined = true;
    static constexpr const char* TypeName = "TColor";
    static const std::vector<TIdentMapEntry>& Map();
};

inline constexpr int32_t clSystemColor = static_cast<int32_t>(0xFF000000u);
inline constexpr TColor clScrollBar = clSystemColor | 0;
inline constexpr TColor clBackground = clSystemColor | 1;
inline constexpr TColor clActiveCaption = clSystemColor | 2;
inline constexpr TColor clInactiveCaption = clSystemColor | 3;
inline constexpr TColor clMenu = clSystemColor | 4;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowFrame = clSystemColor | 6;
inline constexpr TColor clMenuText = clSystemColor | 7;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clCaptionText = clSystemColor | 9;
inline constexpr TColor clActiveBorder = clSystemColor | 10;
inline constexpr TColor clInactiveBorder = clSystemColor | 11;
inline constexpr TColor clAppWorkSpace = clSystemColor | 12;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clInactiveCaptionText = clSystemColor | 19;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor cl3DDkShadow = clSystemColor | 21;
inline constexpr TColor cl3DLight = clSystemColor | 22;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// The plain 0x00BBGGRR value of a colour; system colours take the values of the desktop
// scheme this platform shows.
TColor ColorToRGB(TColor Color);
QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

// Character sets are kept for stored forms; text is Unicode throughout.
using TFontCharset = TNamedInteger<struct TFontCharsetTag>;
template <>
struct TIntegerIdents<TFontCharset> {
    static constexpr bool Defined = true;
    static constexpr const char* TypeName = "TFontCharset";
    static const std::vector<TIdentMapEntry>& Map();
};
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;
inline constexpr TFontCharset CHINESEBIG5_CHARSET = 136;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

class TFont : public TPersistent {
public:
    TFont();
    String Name() const { return FName; }
    void SetName(const String& Value);
    // Negative: the character height in pixels; positive: the cell height including leading.
    int Height() const { return FHeight; }
    void SetHeight(int Value);
    // Points at 96 pixels per inch.
    int Size() const;
    void SetSize(int Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);
    TFontCharset Charset() const { return FCharset; }
    void SetCharset(TFontCharset Value);

    void Assign(TPersistent* Source) override;
    // The Qt font: the named face, or a close sans-serif one (with Traditional Chinese glyphs)
    // where the machine lacks it.
    QFont ToQFont() const;

    TNotifyEvent OnChange;

private:
    void Changed();
    String FName = "MS Sans Serif";
    int FHeight = -11;
    TColor FColor = clWindowText;
    TFontStyles FStyle;
    TFontCharset FCharset = DEFAULT_CHARSET;
};

enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psClear };

class TBrush : public TPersistent {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle Value) { FStyle = Value; }

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

class TPen : public TPersistent {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    int Width() const { return FWidth; }
    void SetWidth(int Value) { FWidth = Value < 1 ? 1 : Value; }
    TPenStyle Style() const { return FStyle; }
    void SetStyle(TPenStyle Value) { FStyle = Value; }

private:
    TColor FColor = clBlack;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
};

class TBitmap;

// Draws through a Qt painter while one is attached (inside a control's Paint); measures text
// with its font at any time.
class TCanvas : public TPersistent {
public:
    TCanvas();
    ~TCanvas() override;
    TBrush* Brush() const { return FBrush.get(); }
    TPen* Pen() const { return FPen.get(); }
    TFont* Font() const { return FFont.get(); }
    void SetFont(TFont* Value) { FFont->Assign(Value); }

    int TextWidth(const String& Text) const;
    int TextHeight(const String& Text) const;
    TSize TextExtent(const String& Text) const;
    // Text with its top-left corner at (X, Y), on the brush colour unless the brush is clear.
    void TextOut(int X, int Y, const String& Text);
    void TextRect(const TRect& R, int X, int Y, const String& Text);
    // Filled with the brush, outlined with the pen; Right and Bottom are outside the shape.
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
    void FillRect(const TRect& R);
    void FrameRect(const TRect& R);
    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);
    void Draw(int X, int Y, const TBitmap* Bitmap);

    // Used by the controls around painting.
    void BeginPaint(QPainter* Painter);
    void EndPaint();
    QPainter* Painter() const { return FPainter; }
    bool CanDraw() const { return FPainter != nullptr; }

private:
    QPainter& Require() const;
    std::unique_ptr<TBrush> FBrush;
    std::unique_ptr<TPen> FPen;
    std::unique_ptr<TFont> FFont;
    QPainter* FPainter = nullptr;
    TPoint FPenPos;
    // The metrics of the font as it was when they were made: text is measured often (a grid
    // measures every text it shows), and making them is the costly part.
    struct TMetrics;
    mutable std::unique_ptr<TMetrics> FMetrics;
};

// An image, stored in a form as PNG data.
class TBitmap : public TPersistent {
public:
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    bool Empty() const { return FImage.isNull(); }
    void SetSize(int Width, int Height);
    void LoadFromFile(const String& FileName);
    void SaveToFile(const String& FileName) const;
    void Assign(TPersistent* Source) override;
    const QImage& Image() const { return FImage; }
    void SetImage(const QImage& Image);
    // The colour of the bottom-left pixel, drawn as transparent in glyphs.
    TColor TransparentColor() const;
    TBytes Data() const;
    void SetData(const TBytes& Data);
    TNotifyEvent OnChange;

private:
    void Changed() { OnChange(this); }
    QImage FImage;
};
