/*
 * Shows a bitmap as a push button's icon: a change of the bitmap and a new glyph count lead to the
 * same rebuild, which cuts the image into equal strips and hands them to Qt.
 */
#include "Buttons.h"

#include "QtHost.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner, new THost<QPushButton>()), FGlyph(new TBitmap) {
    FGlyph->OnChange = TNotifyEvent::Bind<&TBitBtn::GlyphChanged>(this);
}

// The bitmap outlives this body, so its link back to the button is cut here.
TBitBtn::~TBitBtn() { FGlyph->OnChange = nullptr; }

void TBitBtn::SetNumGlyphs(int Value) {
    FNumGlyphs = Value < 1 ? 1 : Value > 4 ? 4 : Value;
    GlyphChanged(nullptr);
}

void TBitBtn::GlyphChanged(TObject*) {
    if (FGlyph->Empty()) {
        Button()->setIcon(QIcon());
        return;
    }
    const QImage& image = FGlyph->Image();
    // Integer division: 33 pixels with NumGlyphs 2 give strips of 16, and the last column is left
    // out.
    int w = image.width() / FNumGlyphs;
    if (w <= 0) return;
    QColor transparent = ToQColor(FGlyph->TransparentColor());
    auto part = [&](int Index) {
        QImage img = image.copy(Index * w, 0, w, image.height());
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).rgb() == transparent.rgb()) img.setPixelColor(x, y, Qt::transparent);
        return QPixmap::fromImage(img);
    };
    QIcon icon;
    icon.addPixmap(part(0), QIcon::Normal);
    // A single glyph is greyed by Qt when the button is disabled.
    if (FNumGlyphs >= 2) icon.addPixmap(part(1), QIcon::Disabled);
    Button()->setIcon(icon);
    Button()->setIconSize(QSize(w, image.height()));
}
