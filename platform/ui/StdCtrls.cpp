#include "StdCtrls.h"

#include "QtHost.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The typing limit of an edit box: the user cannot make the text longer than MaxLength
// characters, while the program may still set a longer text, as on the desktop platform.
class TMaxLengthValidator : public QValidator {
public:
    TMaxLengthValidator(QLineEdit* Edit, int Max)
        : QValidator(Edit), FMax(Max), FLength(Edit->text().size()) {
        // The edit box has already taken the change when it asks: remember the text before it.
        connect(Edit, &QLineEdit::textChanged, this, [this](const QString& Text) { FLength = Text.size(); });
    }
    State validate(QString& Input, int&) const override {
        bool growing = Input.size() > FLength;
        return growing && static_cast<int>(Input.toStdU32String().size()) > FMax ? Invalid : Acceptable;
    }

private:
    int FMax;
    qsizetype FLength;
};

void LimitLength(QLineEdit* Edit, int Max) {
    // setValidator does not free the validator it replaces; without this, old ones would pile up
    // as children of the edit box, each still following textChanged.
    delete Edit->validator();
    Edit->setValidator(Max > 0 ? new TMaxLengthValidator(Edit, Max) : nullptr);
}

// A label's single line shows each glyph whole or not at all: one cut by the bottom edge would
// read as another character (a comma as a full stop), so a line too low for its label moves up
// as far as its top allows, and the glyphs that still do not fit, at the right or below, are
// left out. A label sized to its text has room for all of it.
class TWholeGlyphLabel : public QLabel {
protected:
    void paintEvent(QPaintEvent* E) override {
        if (wordWrap() || text().isEmpty()) return QLabel::paintEvent(E);
        const QString caption = text();
        QTextLayout layout(caption, font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const QRectF area = contentsRect();
        qreal x = area.left();
        if (alignment() & Qt::AlignHCenter)
            x += (area.width() - line.naturalTextWidth()) / 2;
        else if (alignment() & Qt::AlignRight)
            x += area.width() - line.naturalTextWidth();
        x = std::floor(x);

        // Each character (with its combining marks) and its ink, the line's top at the label's;
        // the painter puts the baseline on a whole pixel.
        struct TPiece {
            int Start, Length;
            qreal X;
            QRectF Ink; // or, for a blank, the line's width of it
        };
        const QFontMetrics metrics(font());
        const qreal lineBaseline = std::round(area.top() + line.ascent());
        std::vector<TPiece> pieces;
        QRectF ink;
        for (int i = 0; i < caption.size();) {
            int next = layout.nextCursorPosition(i);
            if (next <= i) next = i + 1;
            // The painter puts each glyph on a whole pixel too.
            const qreal at = std::round(x + line.cursorToX(i));
            QRectF box =
                QRectF(metrics.tightBoundingRect(caption.mid(i, next - i))).translated(at, lineBaseline);
            if (box.isEmpty())
                box = QRectF(at, area.top(), x + line.cursorToX(next) - at, 0);
            else
                ink |= box;
            pieces.push_back({i, next - i, at, box});
            i = next;
        }
        qreal raise = 0;
        const qreal below = std::ceil(ink.bottom() - area.bottom());
        const qreal above = std::floor(ink.top() - area.top());
        if (below > 0 && above > 0) raise = std::min(below, above);

        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(foregroundRole()));
        const qreal baseline = lineBaseline - raise;
        // Consecutive whole characters are drawn together, so that they keep their spacing.
        size_t first = 0;
        auto whole = [&](const TPiece& P) {
            if (P.Ink.height() == 0) return P.Ink.left() >= area.left() && P.Ink.right() <= area.right();
            return area.contains(P.Ink.translated(0, -raise));
        };
        while (first < pieces.size()) {
            if (!whole(pieces[first])) {
                ++first;
                continue;
            }
            size_t last = first;
            while (last + 1 < pieces.size() && whole(pieces[last + 1]))
                ++last;
            const int end = pieces[last].Start + pieces[last].Length;
            painter.drawText(QPointF(pieces[first].X, baseline),
                             caption.mid(pieces[first].Start, end - pieces[first].Start));
            first = last + 1;
        }
    }
};

// An editable combo box's keys reach its line edit first, which takes some of them for itself
// (Down moves its caret to the end): the box's own key handling comes first, as for every
// other control, and the line edit and the box then get what it leaves.
class TComboHost : public THost<QComboBox> {
public:
    // The line edit passes on a key the control has already seen.
    bool Forwarding = false;

protected:
    void keyPressEvent(QKeyEvent* E) override {
        if (Forwarding) return QComboBox::keyPressEvent(E);
        THost<QComboBox>::keyPressEvent(E);
    }
    // A closed list keeps its choice when the wheel turns over it: the wheel goes on to the parent
    // (a grid moves through its records), as it does over an edit box.
    void wheelEvent(QWheelEvent* E) override {
        if (Control && TControlEvents::MouseWheel(Control, E)) return E->accept();
        if (!view()->isVisible()) return E->ignore();
        QComboBox::wheelEvent(E);
    }
};

class TComboKeys : public QObject {
public:
    TComboKeys(TComboHost* Host, QLineEdit* Edit) : QObject(Edit), FHost(Host) {
        Edit->installEventFilter(this);
    }

    bool eventFilter(QObject* Receiver, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress || FBusy || !FHost->Control) return false;
        auto* key = static_cast<QKeyEvent*>(Event);
        // Tab goes to the focus chain unless the control takes it.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return TControlEvents::TabKey(FHost->Control, key);
        const QPointer<QObject> alive(Receiver);
        std::unique_ptr<QKeyEvent> replacement;
        QKeyEvent* rest = TControlEvents::KeyPress(FHost->Control, key, replacement);
        if (rest && alive) {
            FBusy = true;
            FHost->Forwarding = true;
            QCoreApplication::sendEvent(Receiver, rest);
            FHost->Forwarding = false;
            FBusy = false;
        }
        key->accept();
        return true;
    }

private:
    TComboHost* FHost;
    bool FBusy = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new THost<TWholeGlyphLabel>()) {
    // Markup in a caption shows as typed, which matches the plain layout in TWholeGlyphLabel.
    Label()->setTextFormat(Qt::PlainText);
    // No margin or indent, because AdjustBounds sizes the label to the bare text.
    Label()->setMargin(0);
    Label()->setIndent(0);
    UpdateAlignment();
    SetBounds(0, 0, 65, 17);
    SetColor(clBtnFace);
    SetParentColor(true);
    ApplyFont();
}

QLabel* TLabel::Label() const {
    return static_cast<QLabel*>(Handle());
}

void TLabel::SetAutoSize(bool Value) {
    // Turning it off keeps the present size, as AdjustBounds then returns at once.
    FAutoSize = Value;
    AdjustBounds();
}

void TLabel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    UpdateAlignment();
}

void TLabel::SetWordWrap(bool Value) {
    FWordWrap = Value;
    Label()->setWordWrap(Value);
    AdjustBounds();
}

void TLabel::SetTransparent(bool Value) {
    FTransparent = Value;
    ApplyColor();
}

void TLabel::UpdateAlignment() {
    Qt::Alignment h = FAlignment == taCenter         ? Qt::AlignHCenter
                      : FAlignment == taRightJustify ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    Label()->setAlignment(h | Qt::AlignTop);
}

void TLabel::TextChanged() {
    Label()->setText(QString::fromStdString(Caption()));
    AdjustBounds();
}

void TLabel::ApplyFont() {
    TControl::ApplyFont();
    AdjustBounds();
}

// AdjustBounds does nothing while csLoading is set, so the sizing skipped during reading is made
// up here, after the base call.
void TLabel::Loaded() {
    TControl::Loaded();
    AdjustBounds();
}

// With word wrap the width is kept and only the height follows the text; the 100000 merely leaves
// the height unbounded. Without it both follow, and an empty caption still gets the height of a
// line. Left and Top stay, so a right-justified label also grows to the right.
void TLabel::AdjustBounds() {
    if (!FAutoSize || ComponentState().Contains(csLoading)) return;
    QFontMetrics m(Font()->ToQFont());
    QString text = QString::fromStdString(Caption());
    if (FWordWrap) {
        QRect r = m.boundingRect(QRect(0, 0, Width(), 100000), Qt::TextWordWrap, text);
        SetBounds(Left(), Top(), Width(), r.height());
    } else {
        SetBounds(Left(), Top(), m.horizontalAdvance(text), m.height());
    }
}

// ---------------------------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TComponent* AOwner) : TEdit(AOwner, new THost<QLineEdit>()) {}

TEdit::TEdit(TComponent* AOwner, QWidget* Widget) : TWinControl(AOwner, Widget) {
    Widget->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(Edit(), &QLineEdit::textChanged,
                     [this] { TControlEvents::Guard([this] { Change(); }); });
    SetTabStop(true);
    SetBounds(0, 0, 121, 21);
    SetColor(clWindow);
    ApplyFont();
}

QLineEdit* TEdit::Edit() const {
    return static_cast<QLineEdit*>(Handle());
}

String TEdit::GetText() const {
    return Edit()->text().toStdString();
}

void TEdit::TextChanged() {
    Edit()->setText(QString::fromStdString(TControl::GetText()));
}

void TEdit::ApplyColor() {
    QPalette pal = Edit()->palette();
    // Base is the background of the text field itself, as opposed to Window.
    pal.setColor(QPalette::Base, ToQColor(Color()));
    Edit()->setPalette(pal);
}

void TEdit::SetMaxLength(int Value) {
    // A negative value counts as 0, for which LimitLength leaves no validator.
    FMaxLength = Value < 0 ? 0 : Value;
    LimitLength(Edit(), FMaxLength);
}

bool TEdit::ReadOnly() const {
    return Edit()->isReadOnly();
}
void TEdit::SetReadOnly(bool Value) {
    Edit()->setReadOnly(Value);
}

// With a selection the cursor may stand at its far end: selecting from 1 to 3 leaves the cursor at
// 3, while the selection starts at 1.
int TEdit::SelStart() const {
    return Edit()->hasSelectedText() ? Edit()->selectionStart() : Edit()->cursorPosition();
}

void TEdit::SetSelStart(int Value) {
    Edit()->setCursorPosition(Value);
}

int TEdit::SelLength() const {
    return Edit()->hasSelectedText() ? Edit()->selectionLength() : 0;
}

void TEdit::SetSelLength(int Value) {
    Edit()->setSelection(SelStart(), Value);
}

String TEdit::SelText() const {
    return Edit()->selectedText().toStdString();
}

void TEdit::SelectAll() {
    Edit()->selectAll();
}

void TEdit::Change() {
    OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner, new TComboHost()), FItems(new TStringList) {
    Handle()->setFocusPolicy(Qt::StrongFocus);
    Combo()->setEditable(true);
    Combo()->setInsertPolicy(QComboBox::NoInsert);
    Combo()->setMaxVisibleItems(8);
    FItems->OnChange = TNotifyEvent::Bind<&TComboBox::ItemsChanged>(this);
    QObject::connect(Combo(), qOverload<int>(&QComboBox::activated),
                     [this](int) { TControlEvents::Guard([this] { Change(); }); });
    ConnectEdit();
    SetTabStop(true);
    SetBounds(0, 0, 145, 21);
    SetColor(clWindow);
    ApplyFont();
}

TComboBox::~TComboBox() {
    FItems->OnChange = nullptr;
}

QComboBox* TComboBox::Combo() const {
    return static_cast<QComboBox*>(Handle());
}

void TComboBox::ItemsChanged(TObject*) {
    QSignalBlocker block(Combo());
    QString text = Combo()->currentText();
    Combo()->clear();
    for (int i = 0; i < FItems->Count(); ++i)
        Combo()->addItem(QString::fromStdString(FItems->Get(i)));
    Combo()->setCurrentIndex(-1);
    if (Combo()->isEditable()) Combo()->setEditText(text);
}

// Typing into the box is a change; an edit box made when the style changes is connected once.
void TComboBox::ConnectEdit() {
    QLineEdit* edit = Combo()->lineEdit();
    if (!edit || edit == FConnectedEdit) return;
    // Typing is not completed from the list.
    Combo()->setCompleter(nullptr);
    FConnectedEdit = edit;
    new TComboKeys(static_cast<TComboHost*>(Combo()), edit);
    QObject::connect(edit, &QLineEdit::textEdited, [this] { TControlEvents::Guard([this] { Change(); }); });
}

int TComboBox::ItemIndex() const {
    return Combo()->currentIndex();
}

void TComboBox::SetItemIndex(int Value) {
    QSignalBlocker block(Combo());
    // With 3 items, 0 to 2 select an entry; -1 or 3 leaves none selected.
    Combo()->setCurrentIndex(Value >= 0 && Value < FItems->Count() ? Value : -1);
    if (Value < 0 && Combo()->isEditable()) Combo()->setEditText(QString());
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
    FStyle = Value;
    QSignalBlocker block(Combo());
    Combo()->setEditable(Value == csDropDown);
    ConnectEdit();
    // Qt makes a new edit box when the style returns to csDropDown; it has neither the connection
    // nor the validator, so both are set up again.
    SetMaxLength(FMaxLength);
}

int TComboBox::DropDownCount() const {
    return Combo()->maxVisibleItems();
}
void TComboBox::SetDropDownCount(int Value) {
    Combo()->setMaxVisibleItems(Value);
}

void TComboBox::SetMaxLength(int Value) {
    // The limit is remembered even without an edit box, and SetStyle applies it once there is one.
    FMaxLength = Value < 0 ? 0 : Value;
    if (Combo()->lineEdit()) LimitLength(Combo()->lineEdit(), FMaxLength);
}

bool TComboBox::DroppedDown() const {
    return Combo()->view()->isVisible();
}

void TComboBox::SetDroppedDown(bool Value) {
    if (Value)
        Combo()->showPopup();
    else
        Combo()->hidePopup();
}

void TComboBox::Clear() {
    FItems->Clear();
    // ItemsChanged puts the typed text back when the list changes, so the text is emptied after
    // the items, not before.
    SetItemIndex(-1);
}

String TComboBox::GetText() const {
    return Combo()->currentText().toStdString();
}

void TComboBox::TextChanged() {
    QSignalBlocker block(Combo());
    QString text = QString::fromStdString(TControl::GetText());
    if (Combo()->isEditable())
        Combo()->setEditText(text);
    else
        Combo()->setCurrentIndex(Combo()->findText(text));
}

void TComboBox::ApplyColor() {
    QPalette pal = Combo()->palette();
    pal.setColor(QPalette::Base, ToQColor(Color()));
    Combo()->setPalette(pal);
}

void TComboBox::Change() {
    OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TButton(AOwner, new THost<QPushButton>()) {}

TButton::TButton(TComponent* AOwner, QPushButton* Widget) : TWinControl(AOwner, Widget) {
    Widget->setFocusPolicy(Qt::StrongFocus);
    // Otherwise Enter in a dialog could press a button that was never made its default.
    Widget->setAutoDefault(false);
    // clicked covers mouse and keyboard alike; ending in the virtual Click lets an override see
    // the user's clicks as well as the program's.
    QObject::connect(Widget, &QPushButton::clicked, [this] { TControlEvents::Guard([this] { Click(); }); });
    SetTabStop(true);
    SetBounds(0, 0, 75, 25);
    SetColor(clBtnFace);
    ApplyFont();
}

QPushButton* TButton::Button() const {
    return static_cast<QPushButton*>(Handle());
}

void TButton::Click() {
    TWinControl::Click();
}

void TButton::TextChanged() {
    Button()->setText(QString::fromStdString(Caption()));
}

// ---------------------------------------------------------------------------------------------
// TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner, new THost<QGroupBox>()) {
    SetBounds(0, 0, 185, 105);
    SetColor(clBtnFace);
    SetParentColor(true);
    ApplyFont();
}

void TGroupBox::TextChanged() {
    static_cast<QGroupBox*>(Handle())->setTitle(QString::fromStdString(Caption()));
}

// With a font 13 high, a rectangle of (0, 0, 185, 105) becomes (2, 15, 183, 103).
void TGroupBox::AdjustClientRect(TRect& R) const {
    // Below the caption and inside the frame.
    R.Top += QFontMetrics(Font()->ToQFont()).height();
    R.Left += 2;
    R.Top += 2;
    R.Right -= 2;
    R.Bottom -= 2;
}

// ---------------------------------------------------------------------------------------------
// TScrollBar

namespace {

// A bar over a long range moves its thumb by less than a pixel at most steps: it repaints only
// when the thumb lands elsewhere, or anything else about it changes.
class TScrollBarHost : public THost<QScrollBar> {
public:
    explicit TScrollBarHost(Qt::Orientation O) : THost<QScrollBar>(O) {}

protected:
    // On a range of 100000 over a track of 100 pixels, a step of 1 usually leaves the thumb's
    // rectangle as it was, and the repaint is skipped. Only drawing is saved: the value is already
    // stored, and valueChanged still follows.
    void sliderChange(SliderChange Change) override {
        const QRect thumb = Thumb();
        if (Change == SliderValueChange && thumb == FPainted) return;
        FPainted = thumb;
        THost<QScrollBar>::sliderChange(Change);
    }
    void paintEvent(QPaintEvent* E) override {
        // Also recorded here because a resize can move the thumb without a value change.
        FPainted = Thumb();
        THost<QScrollBar>::paintEvent(E);
    }

private:
    // The style computes the rectangle from the bar's current value, range and size, so it is the
    // place where the next paint will draw the thumb.
    QRect Thumb() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    }
    QRect FPainted;
};

} // namespace

TScrollBar::TScrollBar(TComponent* AOwner, TScrollBarKind Kind)
    : TWinControl(AOwner, new TScrollBarHost(Kind == sbVertical ? Qt::Vertical : Qt::Horizontal)),
      FKind(Kind) {
    Bar()->setRange(0, 100);
    Bar()->setFocusPolicy(Qt::NoFocus);
    QObject::connect(Bar(), &QScrollBar::valueChanged,
                     [this](int) { TControlEvents::Guard([this] { OnChange(this); }); });
    const int extent = Bar()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    SetBounds(0, 0, Kind == sbVertical ? extent : 121, Kind == sbVertical ? 121 : extent);
}

QScrollBar* TScrollBar::Bar() const {
    return static_cast<QScrollBar*>(Handle());
}

int TScrollBar::Min() const {
    return Bar()->minimum();
}
int TScrollBar::Max() const {
    return Bar()->maximum();
}
int TScrollBar::Position() const {
    return Bar()->value();
}
int TScrollBar::PageSize() const {
    return Bar()->pageStep();
}

void TScrollBar::SetParams(int APosition, int AMin, int AMax) {
    // Checked before anything changes, so a refused call leaves the bar as it was; std::clamp
    // below also needs AMin <= AMax.
    if (AMax < AMin) throw EInvalidOperation("Scroll bar property out of range");
    const QSignalBlocker block(Bar());
    // The range goes first because setValue is held to the current one: from 0..100 to 0..200 with
    // position 150, the other order would stop at 100. Blocking signals does not stop the repaint,
    // which runs through sliderChange.
    Bar()->setRange(AMin, AMax);
    Bar()->setValue(std::clamp(APosition, AMin, AMax));
}

void TScrollBar::SetPageSize(int Value) {
    Bar()->setPageStep(std::max(1, Value));
}
