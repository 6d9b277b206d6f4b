#include "Clipbrd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

String TClipboard::AsText() const {
    const QClipboard* board = QGuiApplication::clipboard();
    return board ? board->text().toStdString() : String();
}

void TClipboard::SetAsText(const String& Value) {
    if (QClipboard* board = QGuiApplication::clipboard()) board->setText(QString::fromStdString(Value));
}

TClipboard* Clipboard() {
    // Stateless: every call goes to the application's own clipboard.
    static TClipboard clipboard;
    return &clipboard;
}
