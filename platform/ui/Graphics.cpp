/*
 * Turns stored colours and fonts into their Qt counterparts, draws with them through a borrowed
 * painter, and keeps bitmaps as Qt images that convert to and from bytes. Colours pass through
 * ColorToRGB, which resolves system colours, on their way to Qt. A canvas reads its brush, pen and
 * font afresh for each drawing call, so a change between two calls takes effect at once. Drawing
 * needs a painter attached between BeginPaint and EndPaint; measuring text does not. Changes to a
 * font or a bitmap end in Changed, which raises OnChange.
 */
#include "Graphics.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<TIdentMapEntry>& TIntegerIdents<TColor>::Map() {
    static const std::vector<TIdentMapEntry> map{
        {clBlack, "clBlack"},       {clMaroon, "clMaroon"},
        {clGreen, "clGreen"},       {clOlive, "clOlive"},
        {clNavy, "clNavy"},         {clPurple, "clPurple"},
        {clTeal, "clTeal"},         {clGray, "clGray"},
        {clSilver, "clSilver"},     {clRed, "clRed"},
        {clLime, "clLime"},         {clYellow, "clYellow"},
        {clBlue, "clBlue"},         {clFuchsia, "clFuchsia"},
        {clAqua, "clAqua"},         {clWhite, "clWhite"},
        {clNone, "clNone"},         {clDefault, "clDefault"},
        {clScrollBar, "clScrollBar"}, {clBackground, "clBackground"},
        {clActiveCaption, "clActiveCaption"}, {clInactiveCaption, "clInactiveCaption"},
        {clMenu, "clMenu"},         {clWindow, "clWindow"},
        {clWindowFrame, "clWindowFrame"}, {clMenuText, "clMenuText"},
        {clWindowText, "clWindowText"}, {clCaptionText, "clCaptionText"},
        {clActiveBorder, "clActiveBorder"}, {clInactiveBorder, "clInactiveBorder"},
        {clAppWorkSpace, "clAppWorkSpace"}, {clHighlight, "clHighlight"},
        {clHighlightText, "clHighlightText"}, {clBtnFace, "clBtnFace"},
        {clBtnShadow, "clBtnShadow"}, {clGrayText, "clGrayText"},
        {clBtnText, "clBtnText"},   {clInactiveCaptionText, "clInactiveCaptionText"},
        {clBtnHighlight, "clBtnHighlight"}, {cl3DDkShadow, "cl3DDkShadow"},
        {cl3DLight, "cl3DLight"},   {clInfoText, "clInfoText"},
        {clInfoBk, "clInfoBk"},
    };
    return map;
}

const std::vector<TIdentMapEntry>& TIntegerIdents<TFontCharset>::Map() {
    static const std::vector<TIdentMapEntry> map{
        {0, "ANSI_CHARSET"},    {1, "DEFAULT_CHARSET"},       {2, "SYMBOL_CHARSET"},
        {128, "SHIFTJIS_CHARSET"}, {129, "HANGEUL_CHARSET"},  {134, "GB2312_CHARSET"},
        {136, "CHINESEBIG5_CHARSET"}, {255, "OEM_CHARSET"},
    };
    return map;
}

TColor ColorToRGB(TColor Color) {
    // The desktop scheme of this platform, in the order of the system colour indexes.
    static const int32_t scheme[] = {
        0xF0F0F0, 0xA56E3A, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
        0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
        0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF,
    };
    // All eight top bits must be set to make a system colour. clNone (0x1FFFFFFF) and clDefault
    // (0x20000000) fail the test and fall through to the mask below, which gives white and black;
    // callers that treat them specially must test for them first.
    if ((Color.Value & clSystemColor) == clSystemColor) {
        int index = Color.Value & 0xFF;
        // clHighlight has index 13 and gives 0xD77800, that is red 0x00, green 0x78, blue 0xD7. An
        // index past the table gives black, so the order and length of the table must keep
        // matching the constants in the header.
        return index < static_cast<int>(std::size(scheme)) ? TColor(scheme[index]) : clBlack;
    }
    return Color.Value & 0x00FFFFFF;
}

QColor ToQColor(TColor Color) {
    // Red is in the lowest byte, the reverse of Qt's usual 0xRRGGBB, so the channels are taken
    // apart one by one.
    int32_t rgb = ColorToRGB(Color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Alpha is dropped and the top byte stays zero, so the result is never mistaken for a system
// colour.
TColor FromQColor(const QColor& Color) { return Color.red() | (Color.green() << 8) | (Color.blue() << 16); }

// ---------------------------------------------------------------------------------------------

TFont::TFont() = default;

void TFont::SetName(const String& Value) {
    // Setting the value already held raises no OnChange; the other setters keep the same rule.
    if (FName == Value) return;
    FName = Value;
    Changed();
}

void TFont::SetHeight(int Value) {
    if (FHeight == Value) return;
    FHeight = Value;
    Changed();
}

// Height -11 gives 11 * 72 / 96 = 8.25, so 8 points; SetSize(8) gives 10.67, rounded to 11, and
// stores -11 again. A positive height, which counts the whole cell, comes out as a negative size.
int TFont::Size() const { return static_cast<int>(std::lround(-FHeight * 72.0 / 96.0)); }

void TFont::SetSize(int Value) { SetHeight(-static_cast<int>(std::lround(Value * 96.0 / 72.0))); }

void TFont::SetColor(TColor Value) {
    if (FColor == Value) return;
    FColor = Value;
    Changed();
}

void TFont::SetStyle(TFontStyles Value) {
    if (FStyle == Value) return;
    FStyle = Value;
    Changed();
}

void TFont::SetCharset(TFontCharset Value) {
    if (FCharset == Value) return;
    FCharset = Value;
    Changed();
}

// Copies the fields directly rather than through the setters, so OnChange runs once for the whole
// font, even when nothing differs. The OnChange handler itself is not copied. A null or foreign
// Source goes to the base class.
void TFont::Assign(TPersistent* Source) {
    if (auto* f = dynamic_cast<TFont*>(Source)) {
        if (f == this) return;
        FName = f->FName;
        FHeight = f->FHeight;
        FColor = f->FColor;
        FStyle = f->FStyle;
        FCharset = f->FCharset;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

void TFont::Changed() { OnChange(this); }

namespace {

// The faces that stand in for the platform's fonts. Stored layouts were sized with those
// fonts' metrics: "MS Sans Serif" and its kin are Arial-wide, with the height of the line
// (ascent plus descent) close to the requested character height; Liberation Sans has the same
// widths and a line that small. The platform filled in Chinese from a Ming face whose
// ideographs sit inside that line; AR PL UMing TW does the same at 11 to 13 pixels, where
// the common CJK sans faces reach above the ascent and below the descent.
const char* const LatinFace = "Liberation Sans";
const char* const ChineseFace = "AR PL UMing TW";

// Matches names without regard to case; a name not in the table is returned as it is, for Qt to
// look up.
QString FaceFor(const String& Name) {
    static const std::pair<const char*, const char*> faces[] = {
        {"MS Sans Serif", "Liberation Sans"}, {"Microsoft Sans Serif", "Liberation Sans"},
        {"Arial", "Liberation Sans"},         {"Tahoma", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"},
        {"MingLiU", ChineseFace},             {"PMingLiU", ChineseFace},
        {"細明體", ChineseFace},              {"新細明體", ChineseFace},
    };
    QString name = QString::fromStdString(Name);
    for (const auto& [platform, face] : faces)
        if (name.compare(QString::fromUtf8(platform), Qt::CaseInsensitive) == 0) return QString::fromUtf8(face);
    return name;
}

} // namespace

QFont TFont::ToQFont() const {
    QFont f;
    // The stand-in for the named face, then the Latin and Traditional Chinese faces for the
    // characters it lacks; the last ones only where those packages are missing. Qt keeps one
    // fallback list per first face, so every font of a face gets the same list.
    QStringList faces{FaceFor(FName), LatinFace, ChineseFace, "Noto Sans CJK TC", "DejaVu Sans"};
    // FaceFor often returns a face that is listed again further on: "MS Sans Serif" would put
    // Liberation Sans in twice. The first occurrence stays, so the order of preference is kept.
    faces.removeDuplicates();
    f.setFamilies(faces);
    f.setStyleHint(QFont::SansSerif);
    // Whole-pixel advances, as the layouts were measured in: a text is as wide as measured, and
    // a label sized to its text holds its last glyph.
    f.setHintingPreference(QFont::PreferFullHinting);
    // A negative height is the pixel size itself: -11 gives 11. A positive one includes leading,
    // so it is scaled down: 16 gives 13.12, so 13. Zero falls back to 11 below, because Qt accepts
    // only pixel sizes above zero.
    int pixels = FHeight < 0 ? -FHeight : static_cast<int>(std::lround(FHeight * 0.82));
    f.setPixelSize(pixels > 0 ? pixels : 11);
    f.setBold(FStyle.Contains(fsBold));
    f.setItalic(FStyle.Contains(fsItalic));
    f.setUnderline(FStyle.Contains(fsUnderline));
    f.setStrikeOut(FStyle.Contains(fsStrikeOut));
    return f;
}

// ---------------------------------------------------------------------------------------------

struct TCanvas::TMetrics {
    // Copies of the font properties that affect measuring. Comparing them on each use catches
    // changes made through Font() without needing the font's OnChange. Colour and charset are left
    // out because ToQFont does not read them; a property added there must be added here too.
    String Name;
    int Height;
    TFontStyles Style;
    QFontMetrics Metrics;

    bool MadeFor(const TFont& F) const { return F.Name() == Name && F.Height() == Height && F.Style() == Style; }
};

TCanvas::TCanvas() : FBrush(new TBrush), FPen(new TPen), FFont(new TFont) {}
// Defined here, where TMetrics is complete, because the unique_ptr in the header cannot delete a
// type that is only declared.
TCanvas::~TCanvas() = default;

int TCanvas::TextWidth(const String& Text) const { return TextExtent(Text).cx; }
int TCanvas::TextHeight(const String& Text) const { return TextExtent(Text).cy; }

TSize TCanvas::TextExtent(const String& Text) const {
    if (!FMetrics || !FMetrics->MadeFor(*FFont))
        FMetrics.reset(new TMetrics{FFont->Name(), FFont->Height(), FFont->Style(), QFontMetrics(FFont->ToQFont())});
    const QFontMetrics& m = FMetrics->Metrics;
    // The height is that of a line in this font whatever the text, so an empty string measures 0
    // wide but still a full line high.
    return TSize{m.horizontalAdvance(QString::fromStdString(Text)), m.height()};
}

QPainter& TCanvas::Require() const {
    // Turns drawing outside BeginPaint and EndPaint into an exception instead of a null
    // dereference.
    if (!FPainter) throw Exception("Canvas does not allow drawing");
    return *FPainter;
}

void TCanvas::TextOut(int X, int Y, const String& Text) {
    QPainter& p = Require();
    QFont font = FFont->ToQFont();
    QFontMetrics m(font);
    QString text = QString::fromStdString(Text);
    if (FBrush->Style() == bsSolid)
        p.fillRect(QRect(X, Y, m.horizontalAdvance(text), m.height()), ToQColor(FBrush->Color()));
    p.setFont(font);
    p.setPen(ToQColor(FFont->Color()));
    // Qt places text by its baseline, so the ascent is added to turn the top edge Y into one.
    p.drawText(X, Y + m.ascent(), text);
    // Leaves the pen at the right end of the text, so a LineTo that follows starts there. TextRect
    // does not move it.
    FPenPos = TPoint{X + m.horizontalAdvance(text), Y};
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const String& Text) {
    QPainter& p = Require();
    // The clip set below would otherwise stay on the painter and cut off later drawing; save and
    // restore also bring back its font and pen.
    p.save();
    QRect clip(R.Left, R.Top, R.Width(), R.Height());
    // Fills the whole of R, where TextOut fills only the box of the text.
    if (FBrush->Style() == bsSolid) p.fillRect(clip, ToQColor(FBrush->Color()));
    p.setClipRect(clip);
    QFont font = FFont->ToQFont();
    p.setFont(font);
    p.setPen(ToQColor(FFont->Color()));
    p.drawText(X, Y + QFontMetrics(font).ascent(), QString::fromStdString(Text));
    p.restore();
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
    QPainter& p = Require();
    if (X2 <= X1 || Y2 <= Y1) return;
    if (FBrush->Style() == bsSolid) p.fillRect(QRect(X1, Y1, X2 - X1, Y2 - Y1), ToQColor(FBrush->Color()));
    if (FPen->Style() == psClear) return;
    // A one-pixel pen covers X1..X2-1 and Y1..Y2-1, as the desktop platform draws it.
    p.setPen(QPen(ToQColor(FPen->Color()), FPen->Width()));
    p.setBrush(Qt::NoBrush);
    // Qt's outline reaches one pixel beyond the width it is given. For X1 = 10 and X2 = 20 the
    // width passed is 9, and the line covers pixels 10 to 19.
    p.drawRect(QRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1));
}

void TCanvas::FillRect(const TRect& R) {
    // Tested before Require, so a clear brush does nothing even when no painter is attached.
    if (FBrush->Style() == bsClear) return;
    Require().fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), ToQColor(FBrush->Color()));
}

void TCanvas::FrameRect(const TRect& R) {
    QPainter& p = Require();
    if (R.Width() <= 0 || R.Height() <= 0) return;
    // The frame takes the brush's colour, not the pen's, and is one pixel wide whatever the pen's
    // width.
    p.setPen(QPen(ToQColor(FBrush->Color()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1));
}

void TCanvas::MoveTo(int X, int Y) { FPenPos = TPoint{X, Y}; }

void TCanvas::LineTo(int X, int Y) {
    QPainter& p = Require();
    if (FPen->Style() != psClear) {
        p.setPen(QPen(ToQColor(FPen->Color()), FPen->Width()));
        p.drawLine(FPenPos.X, FPenPos.Y, X, Y);
    }
    // The position moves even with a clear pen, so the next line starts from the right point.
    FPenPos = TPoint{X, Y};
}

void TCanvas::Draw(int X, int Y, const TBitmap* Bitmap) {
    // A null or empty bitmap is skipped before a painter is asked for. TransparentColor is not
    // applied here; only the image's own alpha counts.
    if (Bitmap && !Bitmap->Empty()) Require().drawImage(X, Y, Bitmap->Image());
}

// The painter is borrowed and must stay alive until EndPaint. Calls do not nest: a second
// BeginPaint replaces the first painter, and EndPaint leaves none.
void TCanvas::BeginPaint(QPainter* Painter) { FPainter = Painter; }
void TCanvas::EndPaint() { FPainter = nullptr; }

// ---------------------------------------------------------------------------------------------

void TBitmap::SetSize(int Width, int Height) {
    if (Width <= 0 || Height <= 0) {
        FImage = QImage();
    } else {
        FImage = QImage(Width, Height, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, so it is filled; the earlier picture is not
        // carried over.
        FImage.fill(Qt::white);
    }
    Changed();
}

void TBitmap::LoadFromFile(const String& FileName) {
    // Loaded into a local image first, so a failed load leaves the current picture as it was and
    // raises no OnChange.
    QImage image;
    if (!image.load(QString::fromStdString(FileName))) throw Exception("Cannot load the picture " + FileName);
    SetImage(image);
}

void TBitmap::SaveToFile(const String& FileName) const {
    // Qt picks the format from the file name's extension. An empty bitmap cannot be saved and also
    // ends in the exception.
    if (!FImage.save(QString::fromStdString(FileName))) throw Exception("Cannot save the picture " + FileName);
}

void TBitmap::Assign(TPersistent* Source) {
    if (auto* b = dynamic_cast<TBitmap*>(Source)) {
        SetImage(b->FImage);
        return;
    }
    // A null source is accepted here and clears the picture, unlike in TFont::Assign.
    if (Source == nullptr) {
        SetImage(QImage());
        return;
    }
    TPersistent::Assign(Source);
}

void TBitmap::SetImage(const QImage& Image) {
    // Pictures are held as ARGB32 whatever format they came in, the same as SetSize creates.
    FImage = Image.isNull() ? QImage() : Image.convertToFormat(QImage::Format_ARGB32);
    Changed();
}

TColor TBitmap::TransparentColor() const {
    if (FImage.isNull()) return clNone;
    return FromQColor(FImage.pixelColor(0, FImage.height() - 1));
}

TBytes TBitmap::Data() const {
    // An empty bitmap becomes empty data, which SetData turns back into an empty bitmap.
    if (FImage.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    FImage.save(&buffer, "PNG");
    return TBytes(bytes.begin(), bytes.end());
}

void TBitmap::SetData(const TBytes& Data) {
    if (Data.empty()) {
        SetImage(QImage());
        return;
    }
    QImage image;
    // Qt recognises the format from the data itself, so formats other than PNG load too; Data
    // writes them back as PNG. On failure the current picture stays.
    if (!image.loadFromData(Data.data(), static_cast<int>(Data.size())))
        throw Exception("The picture data is not a PNG, BMP or other known image");
    SetImage(image);
}
