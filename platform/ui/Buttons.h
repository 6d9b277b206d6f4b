// Buttons with a glyph.
#pragma once

#include "StdCtrls.h"

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* AOwner);
    ~TBitBtn() override;

    // The button's own bitmap; assigning copies into it. With NumGlyphs 2 the left half is the
    // normal image and the right half the disabled one; the bottom-left pixel's colour is
    // transparent.
    TBitmap* Glyph() const { return FGlyph.get(); }
    void SetGlyph(TBitmap* Value) { FGlyph->Assign(Value); }
    int NumGlyphs() const { return FNumGlyphs; }
    void SetNumGlyphs(int Value);

private:
    void GlyphChanged(TObject* Sender);
    std::unique_ptr<TBitmap> FGlyph;
    int FNumGlyphs = 1;
};
