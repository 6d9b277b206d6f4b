// The desktop's clipboard, for text.
#pragma once

#include "SysUtils.h"

class TClipboard {
public:
    // The text on the clipboard (empty when it holds none).
    String AsText() const;
    void SetAsText(const String& Value);
};

// The application's clipboard.
TClipboard* Clipboard();
