// Painting on canvases, seen in grabbed images.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "UiTesting.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Paints a red band, a blue rectangle outlined in green and text on yellow.
class TSwatch : public TCustomControl {
public:
    explicit TSwatch(TComponent* AOwner) : TCustomControl(AOwner) {}
    // Public, so that a test can move the text between two paintings; Paint reads both values
    // afresh each time.
    int TextLeft = 60, TextTop = 30;

protected:
    void Paint() override {
        TCanvas* c = Canvas();
        c->Brush()->SetColor(clRed);
        // The right edge is exclusive, so the band fills columns 0 to 19 over the full height.
        c->FillRect(Rect(0, 0, 20, Height()));
        c->Brush()->SetColor(clBlue);
        c->Pen()->SetColor(clLime);
        c->Rectangle(30, 5, 50, 25);
        // TextOut fills the ground behind its glyphs with the brush colour, so yellow has to
        // replace the blue before the text is drawn.
        c->Brush()->SetColor(clYellow);
        c->Font()->SetColor(clBlack);
        c->TextOut(TextLeft, TextTop, "客戶 ab");
    }
};

class Painting : public ::testing::Test {
protected:
    void SetUp() override {
        Form->SetBounds(0, 0, 300, 200);
        Form->SetColor(clWhite);
    }
    std::unique_ptr<TForm> Form{new TForm(nullptr)};
};

TEST_F(Painting, CustomControlPaintIsSeenInTheGrabbedImage) {
    auto* swatch = new TSwatch(Form.get());
    swatch->SetParent(Form.get());
    swatch->SetBounds(10, 10, 150, 60);
    swatch->SetColor(clSilver);
    ShowAndActivate(Form.get());
    QImage image = Grab(swatch);
    // The later checks use the control's own coordinates as image coordinates, which holds only if
    // the image has exactly the control's size.
    ASSERT_EQ(image.size(), QSize(150, 60));
    EXPECT_EQ(PixelAt(image, 5, 5), clRed);
    // Column 19 and row 59 are the last of the band in a control 60 pixels high; column 20 already
    // shows the background.
    EXPECT_EQ(PixelAt(image, 19, 59), clRed);
    EXPECT_EQ(PixelAt(image, 20, 5), clSilver); // the background, in the control's colour
    // The rectangle: its outline covers 30..49 and 5..24, the brush fills the inside.
    EXPECT_EQ(PixelAt(image, 30, 5), clLime);
    EXPECT_EQ(PixelAt(image, 49, 24), clLime);
    // (50, 25) lies just past the corner pixel (49, 24), so it shows that the right and bottom
    // edges are exclusive.
    EXPECT_EQ(PixelAt(image, 50, 25), clSilver);
    EXPECT_EQ(PixelAt(image, 40, 15), clBlue);
    // Text goes on the brush colour, from its top-left corner.
    EXPECT_EQ(PixelAt(image, 60, 30), clYellow);
    // One pixel left of the text the ground is silver again, so the yellow starts exactly at
    // TextLeft.
    EXPECT_EQ(PixelAt(image, 59, 30), clSilver);
    int width = swatch->Canvas()->TextWidth("客戶 ab");
    int dark = 0;
    for (int x = 60; x < 60 + width; ++x)
        for (int y = 30; y < 30 + swatch->Canvas()->TextHeight("客戶 ab"); ++y)
            if (ToQColor(PixelAt(image, x, y)).lightness() < 100) ++dark;
    // Yellow has a lightness of about 127 and so is not counted as dark; only black or nearly
    // black pixels are. The low bound leaves room for different fonts and smoothing.
    EXPECT_GT(dark, 20) << "the text's glyphs are drawn";
}

TEST_F(Painting, InvalidateRepaintsWithTheNewState) {
    auto* swatch = new TSwatch(Form.get());
    swatch->SetParent(Form.get());
    swatch->SetBounds(0, 0, 150, 60);
    ShowAndActivate(Form.get());
    EXPECT_EQ(PixelAt(Grab(swatch), 60, 30), clYellow);
    // A plain field tells the control nothing when it changes, so Invalidate has to follow.
    swatch->TextLeft = 100;
    swatch->Invalidate();
    QImage moved = Grab(swatch);
    // No colour was set on this swatch, so the place the text has left shows the button face. That
    // is a system colour and must be resolved to RGB before it can equal a pixel.
    EXPECT_EQ(PixelAt(moved, 60, 30), ColorToRGB(clBtnFace));
    EXPECT_EQ(PixelAt(moved, 100, 30), clYellow);
}

// Widens itself to its text while painting and moves the control after it, as grid cells do.
class TWideningCell : public TCustomControl {
public:
    explicit TWideningCell(TComponent* AOwner) : TCustomControl(AOwner) {}
    // Must be set before the first painting, since Paint uses it as soon as the text is too wide.
    // With Fail set, Paint throws before it gets that far, so Next may stay null.
    TControl* Next = nullptr;
    bool Fail = false;

protected:
    void Paint() override {
        if (Fail) throw Exception("paint failed");
        int w = Canvas()->TextWidth("客戶編號很長的欄位內容");
        // Once the width is w + 5 this no longer holds, so the repaint caused by the resize does
        // not widen the cell again.
        if (w + 5 > Width()) {
            // The neighbour moves by the growth, which is taken from the old width, so this must
            // come before SetWidth. With a text of 200 and a width of 64 it moves by 141, and the
            // cell then becomes 205 wide.
            Next->SetLeft(Next->Left() + w + 5 - Width());
            SetWidth(w + 5);
        }
        Canvas()->TextOut(2, 2, "客戶編號很長的欄位內容");
    }
};

TEST_F(Painting, AControlMayResizeItselfAndMoveOthersWhilePainting) {
    auto* box = new TScrollingWinControl(Form.get());
    box->SetParent(Form.get());
    box->SetBounds(0, 0, 200, 100);
    auto* cell = new TWideningCell(Form.get());
    cell->SetParent(box);
    cell->SetBounds(1, 1, 64, 26);
    auto* next = new TPanel(Form.get());
    next->SetParent(box);
    next->SetBounds(65, 1, 64, 26);
    // Linked before the form is shown, because showing it may already paint the cell.
    cell->Next = next;
    ShowAndActivate(Form.get());
    Grab(Form.get());
    int wide = cell->Canvas()->TextWidth("客戶編號很長的欄位內容") + 5;
    EXPECT_EQ(cell->Width(), wide);
    // The neighbour started at 65 and moved by wide - 64, which gives 1 + wide. A second shift in
    // a later painting would break this.
    EXPECT_EQ(next->Left(), 1 + wide);
    // The neighbour is 64 wide, so its right edge is at 1 + wide + 64. The scroll bar is expected
    // just when that passes the box's width of 200, whatever width the font gives.
    EXPECT_EQ(box->HorzScrollBarVisible(), 1 + wide + 64 > 200);
}

TEST_F(Painting, AnExceptionWhilePaintingIsReportedOncePaintingIsOver) {
    auto* cell = new TWideningCell(Form.get());
    cell->SetParent(Form.get());
    cell->SetBounds(0, 0, 64, 26);
    cell->Fail = true;
    std::vector<String> seen;
    struct THandler {
        std::vector<String>* Seen;
        void Handle(TObject*, const std::exception& E) { Seen->push_back(E.what()); }
    } handler{&seen};
    // Attached before the form is shown, so that an exception from the very first painting is
    // caught too.
    Application->OnException = MethodOf<&THandler::Handle>(&handler);
    ShowAndActivate(Form.get());
    Grab(cell);
    // Lets a report that was put off until after the painting arrive while the handler is still
    // attached.
    Application->ProcessMessages();
    Application->OnException = nullptr;
    // The cell throws each time it is painted, and both showing and grabbing may paint it, so the
    // number of reports is left open.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "paint failed");
}

TEST_F(Painting, CanvasMeasuresWithTheControlsFontOutsidePainting) {
    auto* swatch = new TSwatch(Form.get());
    // The expected sizes come from Qt's metrics for the same font, so the test does not depend on
    // which font is installed.
    QFontMetrics metrics(swatch->Font()->ToQFont());
    EXPECT_EQ(swatch->Canvas()->TextWidth("ABC"), metrics.horizontalAdvance("ABC"));
    EXPECT_EQ(swatch->Canvas()->TextHeight("ABC"), metrics.height());
    int before = swatch->Canvas()->TextWidth("資料過濾");
    EXPECT_GT(before, 0);
    // A negative height is the size of the characters in pixels. The canvas must take up the
    // changed font for its next measurement, without a painting in between.
    swatch->Font()->SetHeight(-24);
    EXPECT_GT(swatch->Canvas()->TextWidth("資料過濾"), before);
    EXPECT_THROW(swatch->Canvas()->TextOut(0, 0, "x"), Exception); // drawing needs painting
}

TEST_F(Painting, AMissingFontFallsBackToAnInstalledSansSerifFace) {
    TFont font;
    font.SetName("MS Sans Serif");
    QFontInfo info(font.ToQFont());
    // Checks that the face is an installed one and leaves its name open.
    EXPECT_TRUE(QFontDatabase::families().contains(info.family())) << info.family().toStdString();
    EXPECT_EQ(info.pixelSize(), 11);
}

struct TBevelCase {
    TBevelCut Outer, Inner;
    // The colours expected at (0, 0), at the last pixel (99, 39) and at (1, 1), one pixel further
    // in. Without an inner bevel the last is the panel's own colour.
    TColor TopLeft, BottomRight, InnerTopLeft;
};

// Takes the form from the Painting fixture and adds the parameter, so the test below runs once for
// each TBevelCase.
class PanelBevels : public Painting, public ::testing::WithParamInterface<TBevelCase> {};

TEST_P(PanelBevels, AreDrawnInHighlightAndShadowAroundTheColour) {
    auto* panel = new TPanel(Form.get());
    panel->SetParent(Form.get());
    panel->SetBounds(0, 0, 100, 40);
    panel->SetColor(clRed);
    panel->SetBevelOuter(GetParam().Outer);
    panel->SetBevelInner(GetParam().Inner);
    ShowAndActivate(Form.get());
    QImage image = Grab(panel);
    // ColorToRGB resolves the system colours for highlight and shadow; a plain colour such as
    // clRed comes through unchanged.
    EXPECT_EQ(PixelAt(image, 0, 0), ColorToRGB(GetParam().TopLeft));
    EXPECT_EQ(PixelAt(image, 99, 39), ColorToRGB(GetParam().BottomRight));
    EXPECT_EQ(PixelAt(image, 1, 1), ColorToRGB(GetParam().InnerTopLeft));
    EXPECT_EQ(PixelAt(image, 50, 20), clRed);
}

// Raised and lowered swap the two outer colours. The third case puts a lowered bevel inside a
// raised one, so shadow is expected at (1, 1); the last has no bevel and is red up to the corners.
INSTANTIATE_TEST_SUITE_P(Painting, PanelBevels,
                         ::testing::Values(TBevelCase{bvRaised, bvNone, clBtnHighlight, clBtnShadow, clRed},
                                           TBevelCase{bvLowered, bvNone, clBtnShadow, clBtnHighlight, clRed},
                                           TBevelCase{bvRaised, bvLowered, clBtnHighlight, clBtnShadow, clBtnShadow},
                                           TBevelCase{bvNone, bvNone, clRed, clRed, clRed}));

TEST_F(Painting, PanelCaptionIsCentred) {
    auto* panel = new TPanel(Form.get());
    panel->SetParent(Form.get());
    panel->SetBounds(0, 0, 200, 40);
    panel->SetColor(clWhite);
    panel->SetCaption("資料");
    ShowAndActivate(Form.get());
    QImage image = Grab(panel);
    // Start values that any dark pixel narrows. If none is found, left stays at 200 and right at
    // 0, and the assertion below fails.
    int left = 200, right = 0;
    // The outer two pixels on each side are skipped, so that the bevel is not taken for part of
    // the caption.
    for (int x = 2; x < 198; ++x)
        for (int y = 2; y < 38; ++y)
            if (ToQColor(PixelAt(image, x, y)).lightness() < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_LT(left, right) << "the caption is drawn";
    // For a centred text the two ends add up to about the panel's width, as 88 and 112 make 200. A
    // difference of 6 in the sum lets the middle be 3 pixels off.
    EXPECT_NEAR(left + right, 200, 6) << "centred: " << left << ".." << right;
}

// A glyph 8 pixels high: the left half red, the right half green, the bottom-left pixel
// (magenta) marking the transparent colour.
void FillGlyph(TBitmap* Glyph) {
    // Two pictures of 8 by 8 side by side, which is why the button is given two glyphs.
    QImage image(16, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) image.setPixelColor(x, y, x < 8 ? Qt::red : Qt::green);
    // Set after the fill, so it replaces one red pixel and leaves 63 of the 64.
    image.setPixelColor(0, 7, Qt::magenta);
    Glyph->SetImage(image);
}

int CountPixels(const QImage& Image, QColor Color) {
    int n = 0;
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if (Image.pixelColor(x, y).rgb() == Color.rgb()) ++n;
    return n;
}

TEST_F(Painting, BitBtnShowsTheNormalHalfEnabledAndTheOtherHalfDisabled) {
    auto* button = new TBitBtn(Form.get());
    button->SetParent(Form.get());
    button->SetBounds(0, 0, 60, 28);
    button->SetNumGlyphs(2);
    TBitmap glyph;
    FillGlyph(&glyph);
    button->SetGlyph(&glyph);
    ShowAndActivate(Form.get());
    QImage enabled = Grab(button);
    // 63 red pixels could show; asking for 40 leaves some room, whereas the other half and the
    // transparent colour must be absent altogether.
    EXPECT_GE(CountPixels(enabled, Qt::red), 40);
    EXPECT_EQ(CountPixels(enabled, Qt::green), 0);
    EXPECT_EQ(CountPixels(enabled, Qt::magenta), 0) << "the transparent colour is not drawn";
    button->SetEnabled(false);
    QImage disabled = Grab(button);
    EXPECT_GE(CountPixels(disabled, Qt::green), 40);
    EXPECT_EQ(CountPixels(disabled, Qt::red), 0);
    EXPECT_EQ(button->Glyph()->Width(), 16) << "the button keeps its own copy of the glyph";
}

TEST_F(Painting, LabelSizesItselfToItsCaptionUnlessFixed) {
    auto* autoLabel = new TLabel(Form.get());
    autoLabel->SetParent(Form.get());
    autoLabel->SetCaption("Record Count : ");
    QFontMetrics metrics(autoLabel->Font()->ToQFont());
    // The form has not been shown, so the label must take its new size as soon as the caption is
    // set.
    EXPECT_EQ(autoLabel->Width(), metrics.horizontalAdvance("Record Count : "));
    EXPECT_EQ(autoLabel->Height(), metrics.height());

    auto* fixed = new TLabel(Form.get());
    fixed->SetParent(Form.get());
    // Switched off before the bounds and the caption are set, as the long caption would otherwise
    // change the 49 by 16 size.
    fixed->SetAutoSize(false);
    fixed->SetBounds(12, 119, 49, 16);
    fixed->SetCaption("條件1. 很長的說明文字");
    EXPECT_EQ(fixed->BoundsRect(), Bounds(12, 119, 49, 16));
}

// The platform's faces stand in for by faces of the same metrics; Chinese characters in a Latin
// face come from the Traditional Chinese Ming face.
TEST_F(Painting, PlatformFacesMapToFacesOfTheSameMetrics) {
    struct TCase {
        const char* Name;
        const char* Face;
    };
    // The second entry repeats the first in small letters, to show that case does not matter in a
    // face name.
    const TCase cases[] = {
        {"MS Sans Serif", "Liberation Sans"},
        {"ms sans serif", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"細明體", "AR PL UMing TW"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFont font;
        font.SetName(c.Name);
        font.SetHeight(-13);
        EXPECT_EQ(QFontInfo(font.ToQFont()).family().toStdString(), c.Face);
        // The replaced face must keep the requested size: a height of -13 means 13 pixels.
        EXPECT_EQ(QFontInfo(font.ToQFont()).pixelSize(), 13);
    }
    TFont font;
    // Chinese and Latin characters in one text set in the default font, so that Qt has to take
    // glyphs from two faces.
    QTextLayout layout(QString::fromUtf8("說明 SQL"), font.ToQFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    // A glyph run holds glyphs of one face only, so the runs tell which faces were really used.
    for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
    // Sorted because the order of the runs does not matter here.
    faces.sort();
    EXPECT_EQ(faces.join(", ").toStdString(), "AR PL UMing TW, Liberation Sans");
}

// The rows of Image that hold a pixel other than Background.
std::vector<int> InkRows(const QImage& Image, TColor Background) {
    std::vector<int> rows;
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if (PixelAt(Image, x, y) != Background) {
                rows.push_back(y);
                // One such pixel is enough, so a row is listed once and the rows come out from top
                // to bottom.
                break;
            }
    return rows;
}

// A label of fixed size shows each glyph whole or not at all. A line a little too low moves up
// into the room above its glyphs; glyphs that still do not fit below, or at the right, are left
// out, and only the end of a line is cut at the right.
TEST_F(Painting, FixedLabelShowsEveryGlyphWholeOrNotAtAll) {
    struct TCase {
        const char* What;
        const char* Caption;
        int Width, Height;
        const char* Drawn; // what is drawn of the caption; null: as much of it as fits whole
    };
    const TCase cases[] = {
        {"tall enough", "Qg,|", 100, 16, "Qg,|"},
        {"one row short: moved up", "Qg,|", 100, 14, "Qg,|"},
        {"lower than any glyph", "Qg,|", 100, 6, ""},
        {"too narrow", "Record Count : ", 40, 16, nullptr},
        {"Chinese too narrow", "說明+,+欄位名稱", 60, 16, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto* label = new TLabel(Form.get());
        label->SetParent(Form.get());
        label->SetAutoSize(false);
        label->SetBounds(10, 10, c.Width, c.Height);
        label->Font()->SetHeight(-13);
        label->Font()->SetColor(clBlack);
        label->SetColor(clWhite);
        label->SetCaption(c.Caption);
        ShowAndActivate(Form.get());

        QString drawn;
        for (const TDrawnText& text : DrawnTexts(label)) {
            drawn += text.Text;
            // A piece without ink, such as a space, cannot stick out, but its text still belongs
            // to what was drawn.
            if (text.Ink.isEmpty()) continue;
            EXPECT_TRUE(QRect(0, 0, c.Width, c.Height).contains(text.Ink))
                << text.Text.toStdString() << " ink " << text.Ink.top() << ".." << text.Ink.bottom();
        }
        const QString caption = QString::fromUtf8(c.Caption);
        if (c.Drawn) {
            EXPECT_EQ(drawn.trimmed().toStdString(), c.Drawn);
        } else {
            // The start of the caption, up to the first character that would cross the edge.
            EXPECT_FALSE(drawn.isEmpty());
            EXPECT_TRUE(caption.startsWith(drawn)) << drawn.toStdString();
            // Asserted because the check below takes one character more than was drawn, so at
            // least one must be left.
            ASSERT_LT(drawn.size(), caption.size());
            QFontMetrics metrics(label->Font()->ToQFont());
            // right() is the last column covered, and a label 40 wide has columns 0 to 39, so a
            // value of 40 or more crosses the edge.
            EXPECT_GE(metrics.tightBoundingRect(caption.left(drawn.size() + 1)).right(), c.Width)
                << "the next character would have fitted";
        }

        // In pixels: the ink is that of the caption drawn whole in a tall label, or none.
        std::vector<int> rows = InkRows(Grab(label), clWhite);
        // Null is tested first because a std::string must not be built from it. For a caption cut
        // at the right there is no whole caption to compare its rows with.
        if (!c.Drawn) {
        } else if (std::string(c.Drawn).empty()) {
            EXPECT_TRUE(rows.empty());
        } else if (std::string(c.Drawn) == c.Caption) {
            auto* tall = new TLabel(Form.get());
            tall->SetParent(Form.get());
            tall->SetAutoSize(false);
            // Placed at 40, below the label under test, which ends at 26 at the lowest.
            tall->SetBounds(10, 40, c.Width, 40);
            tall->Font()->SetHeight(-13);
            tall->Font()->SetColor(clBlack);
            tall->SetColor(clWhite);
            tall->SetCaption(c.Caption);
            ShowAndActivate(Form.get());
            // The numbers of rows are compared and not the rows themselves, as the text may sit at
            // a different height in the taller label.
            EXPECT_EQ(rows.size(), InkRows(Grab(tall), clWhite).size());
            delete tall;
        }
        // Deleted before the next case, which puts its own label in the same place.
        delete label;
    }
}

// A label that sizes itself draws all of its caption inside itself, whatever the characters.
TEST_F(Painting, SelfSizingLabelDrawsItsWholeCaption) {
    for (const char* caption : {"0", "60", "1234567890", "Record Count : ", "說明+,+欄位值+,", "(None SQL Command)"}) {
        for (int height : {-11, -13}) {
            SCOPED_TRACE(std::string(caption) + " at " + std::to_string(height));
            auto* label = new TLabel(Form.get());
            label->SetParent(Form.get());
            label->Font()->SetHeight(height);
            label->SetCaption(caption);
            ShowAndActivate(Form.get());
            QString drawn;
            for (const TDrawnText& text : DrawnTexts(label)) {
                drawn += text.Text;
                if (text.Ink.isEmpty()) continue;
                EXPECT_TRUE(QRect(0, 0, label->Width(), label->Height()).contains(text.Ink))
                    << text.Text.toStdString() << " ink " << text.Ink.left() << ".." << text.Ink.right() << " in "
                    << label->Width();
            }
            // Compared without trimming, so the space at the end of "Record Count : " must be
            // drawn as well.
            EXPECT_EQ(drawn.toStdString(), caption);
            delete label;
        }
    }
}

} // namespace

