// The designer's editing state. The design surface is in one of three modes, changed only by
// the mouse:
//
//   None   --press on a control (not a handle)-->  Move     --release-->  None
//   None   --press on a handle of the one selected control-->  Resize  --release-->  None
//   (a press while a palette class is armed places it and stays in None)
//
// and these rules hold between any two events (CheckRules; the sanitizer build asserts them at
// the end of every mouse and key event the surface handles):
//
//  1. Move and Resize last only while the left button is down.
//  2. Resize acts on exactly one selected control; Move keeps one original rectangle for each
//     selected control, in selection order.
//  3. The selection holds only the form or components the form owns, each once, and the form
//     only alone.
//  4. The first change of a drag puts what was before it on the undo stack, once: after the
//     drag, one undo brings back the form as it was at the press.
//  5. A change made through the designer empties the redo stack.

#include "Designer.h"

#include "ComponentReference.h"
#include "UZarnFileDataSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

QString Q(const String& S) {
    return QString::fromStdString(S);
}
String S(const QString& Q) {
    return Q.toStdString();
}

// Rounds a coordinate to the nearest grid line: half a step is added before the integer division
// cuts the rest off. Were the step 8, 19 would give 23 / 8 * 8 = 16 and 20 would give 24 / 8 * 8 =
// 24.
int Snap(int V) {
    return (V + TDesigner::GridStep / 2) / TDesigner::GridStep * TDesigner::GridStep;
}

// Containers a control can be placed in (besides the form).
bool AcceptsControls(TComponent* C) {
    // typeid gives the class the object really has, and the names are compared exactly, so a class
    // derived from one of these two is not a container here. An unregistered class is none either.
    const TClassInfo* info = FindClassInfo(typeid(*C));
    return info && (info->Name == "TGroupBox" || info->Name == "TPanel");
}

// Classes a user places: creatable components, not forms, not the parts other components make.
bool OnPalette(const TClassInfo& C) {
    // A class without a Create function cannot be instantiated, so Place could do nothing with it.
    if (!C.Create || !InheritsFrom(C, typeid(TComponent)) || InheritsFrom(C, typeid(TCustomForm)))
        return false;
    for (const char* part : {"TComponent", "TMenuItem", "TNavBtn", "TGridCell", "TScrollingWinControl"})
        if (C.Name == part) return false;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    return C.Name.rfind("TCustom", 0) != 0;
}

// Forgets what the designer knows of Obj and of the items of its collections.
void ForgetAll(TDesignInfo& Design, TPersistent* Obj) {
    // Must run while Obj is still alive, since the walk below reads its collections through the
    // published properties. It calls itself for the items, so collections inside items are covered
    // too. Call it before deleting anything the design may hold entries for.
    Design.Forget(Obj);
    const TClassInfo* info = FindClassInfo(typeid(*Obj));
    if (!info) return;
    for (const TPropInfo* p : PublishedProperties(*info))
        if (p->Kind == TPropKind::Object)
            if (auto* c = dynamic_cast<TCollection*>(p->GetObject(Obj)))
                for (int i = 0; i < c->Count(); ++i)
                    ForgetAll(Design, c->Items(i));
}

// A drag from the palette carries the class name as plain text. That text is the whole agreement
// with the design surface: its dragEnterEvent looks the name up among the registered classes and
// its dropEvent hands it to Place.
class TPaletteList : public QListWidget {
protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& Items) const override {
        auto* data = new QMimeData;
        if (!Items.isEmpty()) data->setText(Items.first()->text());
        return data;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The surface: a glass over the form that takes the mouse and the keys, and draws the handles.

class TDesignSurface : public QWidget {
public:
    // The surface is a child of the form's widget and covers all of it, so mouse positions on the
    // surface are form coordinates as they stand. The event filter is what keeps it the same size
    // as the form and above the form's other children.
    TDesignSurface(TDesigner* Designer, QWidget* FormWidget) : QWidget(FormWidget), FDesigner(Designer) {
        setObjectName("designSurface");
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAcceptDrops(true);
        setAttribute(Qt::WA_NoSystemBackground);
        FormWidget->installEventFilter(this);
        setGeometry(FormWidget->rect());
        raise();
    }

protected:
    bool eventFilter(QObject*, QEvent* E) override {
        if (E->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // The raise waits for the event loop, so that it comes after whatever the code adding the
        // child still does. With this as the timer's context, nothing is called if the surface is
        // destroyed first. The filter returns false in every case, so the form still gets its own
        // events.
        if (E->type() == QEvent::ChildAdded) QTimer::singleShot(0, this, [this] { raise(); });
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& sel = FDesigner->Selection();
        for (TComponent* c : sel) {
            auto* control = dynamic_cast<TControl*>(c);
            if (!control || control == FDesigner->Form()) continue;
            // Non-visual components and the form have no frame. The rectangle is worked out in
            // form coordinates, so controls inside a panel are framed in the right place.
            QRect r = FDesigner->RectOf(control);
            p.setPen(QPen(Qt::darkBlue, 1, Qt::DashLine));
            // drawRect with a one pixel pen covers one pixel more than the width and height, so
            // the rectangle is shrunk to keep the frame within the control.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            p.setPen(Qt::black);
            // Black handles can be dragged. With several components selected they are gray,
            // because mousePressEvent looks for handles only when exactly one is selected.
            for (const QRect& h : Handles(r))
                p.fillRect(h, sel.size() == 1 ? Qt::black : Qt::gray);
        }
    }

    // Gives the eight 5 x 5 squares row by row, leaving out the centre. The order matters:
    // mouseMoveEvent works out from the index which edges to move. For a control at 10, 20 that is
    // 100 wide and 40 high, the columns are 10, 59 and 109, and the first square starts at 8, 18.
    static std::vector<QRect> Handles(const QRect& R) {
        std::vector<QRect> out;
        int xs[3] = {R.left(), R.center().x(), R.right()};
        int ys[3] = {R.top(), R.center().y(), R.bottom()};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                if (i != 1 || j != 1) out.push_back(QRect(xs[i] - 2, ys[j] - 2, 5, 5));
        return out; // top-left, top, top-right, left, right, bottom-left, bottom, bottom-right
    }

    // A press is tried in a fixed order: an armed palette class is placed, then a handle starts a
    // resize, then the component under the mouse is selected and perhaps moved. What comes first
    // wins, so a click with a class armed never changes the selection by hitting a control.
    void mousePressEvent(QMouseEvent* E) override {
        setFocus();
        if (E->button() != Qt::LeftButton) return;
        QPoint pos = E->position().toPoint();
        if (!FDesigner->ArmedClass().empty()) {
            // The name is copied before Arm("") clears it. Disarming first means one click on the
            // palette places one component.
            String cls = FDesigner->ArmedClass();
            FDesigner->Arm("");
            FDesigner->Place(cls, pos.x(), pos.y());
            return;
        }
        FStart = pos;
        FMode = None;
        // The text is taken at the press, before anything can move. It reaches the undo stack only
        // when mouseMoveEvent makes the first change, so a plain click leaves no undo step.
        FBefore = FDesigner->Text();
        FChanged = false;
        const auto& sel = FDesigner->Selection();
        if (sel.size() == 1)
            if (auto* control = dynamic_cast<TControl*>(sel[0]); control && control != FDesigner->Form()) {
                // Handles come before ComponentAt because they stick out over the control's edge,
                // where the hit test would find a neighbour or the form. Growing a square by one
                // pixel on each side gives a 7 x 7 target for a 5 x 5 handle.
                auto handles = Handles(FDesigner->RectOf(control));
                for (size_t i = 0; i < handles.size(); ++i)
                    if (handles[i].adjusted(-1, -1, 1, 1).contains(pos)) {
                        FMode = Resize;
                        FHandle = static_cast<int>(i);
                        // These bounds are relative to the parent while the mouse is in form
                        // coordinates. That does no harm, as only the distance the mouse has moved
                        // is added to them.
                        FOriginal = {control->BoundsRect()};
                        return;
                    }
            }
        TComponent* hit = FDesigner->ComponentAt(pos);
        std::vector<TComponent*> selection = sel;
        bool shift = E->modifiers() & Qt::ShiftModifier;
        if (shift && hit == FDesigner->Form()) return; // the form is never one of several
        // With Shift held, a press takes the component out of the selection if it is in and adds
        // it if it is not. The form is then removed, since it may have been the selection until
        // now.
        if (shift) {
            auto it = std::find(selection.begin(), selection.end(), hit);
            if (it != selection.end())
                selection.erase(it);
            else
                selection.push_back(hit);
            std::erase(selection, static_cast<TComponent*>(FDesigner->Form()));
        } else if (std::find(selection.begin(), selection.end(), hit) == selection.end()) {
            // Only a press outside the selection replaces it. Pressing a control that is already
            // selected keeps the whole group, so the group can be dragged.
            selection = {hit};
        }
        FDesigner->Select(selection);
        // FMode is still None here, so a press on the form or with Shift held changes the
        // selection and starts no drag.
        if (hit == FDesigner->Form() || shift) return;
        FMode = Move;
        // Components that are not controls are skipped, by the same test that mouseMoveEvent uses
        // when it collects the controls. The two lists therefore match index by index, and
        // changing one filter means changing the other.
        FOriginal.clear();
        for (TComponent* c : FDesigner->Selection())
            if (auto* control = dynamic_cast<TControl*>(c)) FOriginal.push_back(control->BoundsRect());
    }

    // Without a drag this only describes the component under the mouse in the status line. During
    // a drag it sets new bounds from the original rectangles and the distance from the press, not
    // from the last move, so rounding to the grid does not add up.
    void mouseMoveEvent(QMouseEvent* E) override {
        QPoint pos = E->position().toPoint();
        if (FMode == None || !(E->buttons() & Qt::LeftButton)) {
            if (FMode != None && FChanged)
                FDesigner->Changed(); // a release that went elsewhere ends the drag
            FMode = None;
            FChanged = false;
            TComponent* c = FDesigner->ComponentAt(pos);
            // The form object is a plain TForm, so its class name in the description comes from
            // RootClass and not from the registered class.
            String text =
                c->Name() + ": " +
                (c == FDesigner->Form() ? FDesigner->Design().RootClass : FindClassInfo(typeid(*c))->Name);
            if (auto* control = dynamic_cast<TControl*>(c))
                text += "  (" + IntToStr(control->Left()) + ", " + IntToStr(control->Top()) + ", " +
                        IntToStr(control->Width()) + " x " + IntToStr(control->Height()) + ")";
            FDesigner->StatusLine()->setText(Q(text));
            return;
        }
        QPoint d = pos - FStart;
        // A shift of a single pixel during a click is not yet a drag. Once something has changed
        // the test no longer applies, so the control can be dragged right back to where it began.
        if (!FChanged && d.manhattanLength() < 2) return;
        // Both actions belong to the if, joined by the comma. FChanged is still false only on the
        // first change, so this runs once per drag.
        if (!FChanged) FDesigner->FUndo.push_back(FBefore), FDesigner->FRedo.clear();
        FChanged = true;
        if (FMode == Move) {
            std::vector<TControl*> controls;
            for (TComponent* c : FDesigner->Selection())
                if (auto* control = dynamic_cast<TControl*>(c)) controls.push_back(control);
            if (controls.empty()) return;
            // The first control's position is what gets snapped, and the others move by the same
            // amount, so the group keeps its shape. With a step of 8, a first Left of 13 moved by
            // 6 gives Snap(19) - 13 = 3, and another control at 50 goes to 53, off the grid.
            int dx = Snap(FOriginal[0].Left + d.x()) - FOriginal[0].Left;
            int dy = Snap(FOriginal[0].Top + d.y()) - FOriginal[0].Top;
            for (size_t i = 0; i < controls.size() && i < FOriginal.size(); ++i)
                controls[i]->SetBounds(FOriginal[i].Left + dx, FOriginal[i].Top + dy, FOriginal[i].Width(),
                                       FOriginal[i].Height());
        } else {
            auto* control = dynamic_cast<TControl*>(FDesigner->Selection()[0]);
            TRect r = FOriginal[0];
            int left = r.Left, top = r.Top, right = r.Right, bottom = r.Bottom;
            // Turns the handle's index into a column and a row of the 3 x 3 pattern that Handles
            // follows, where 1 means that axis stays as it is. Handle 4 (right) gives column 2 and
            // row 1, so only the right edge moves; handle 6 (bottom) gives column 1 and row 2.
            int col = FHandle < 3 ? FHandle : FHandle == 3 ? 0 : FHandle == 4 ? 2 : FHandle - 5;
            int row = FHandle < 3 ? 0 : FHandle < 5 ? 1 : 2;
            // The edge opposite the handle stays fixed and the control keeps at least 4 pixels.
            // With left 40, right 100, a step of 8 and the mouse 90 to the right, Snap(130) = 128
            // is held at 96. The control stops there and does not turn inside out.
            if (col == 0) left = std::min(Snap(left + d.x()), right - 4);
            if (col == 2) right = std::max(Snap(right + d.x()), left + 4);
            if (row == 0) top = std::min(Snap(top + d.y()), bottom - 4);
            if (row == 2) bottom = std::max(Snap(bottom + d.y()), top + 4);
            // Load may have noted a written size that differs from the one shown. It must be given
            // up here, or the description would go on saying the old size after the resize.
            FDesigner->Touched(control);
            control->SetBounds(left, top, right - left, bottom - top);
        }
        update();
    }

    void mouseReleaseEvent(QMouseEvent*) override {
        // Changed rebuilds the tree, the tray and the title, so it runs once when the drag ends;
        // while it lasts only the surface is redrawn. Clearing FChanged keeps a later release from
        // reporting the same drag again.
        if (FChanged) FDesigner->Changed();
        FMode = None;
        FChanged = false;
    }

    // Undo and Redo load a new form and with it a new surface, so this one may be on its way out
    // when they return. Returning at once is enough, because SetForm deletes it only after the
    // event. Ctrl with a key not listed goes on to the second switch, so Ctrl with an arrow acts
    // like the arrow alone.
    void keyPressEvent(QKeyEvent* E) override {
        bool ctrl = E->modifiers() & Qt::ControlModifier;
        bool shift = E->modifiers() & Qt::ShiftModifier;
        if (ctrl) {
            switch (E->key()) {
            case Qt::Key_C:
                return FDesigner->Copy();
            case Qt::Key_X:
                return FDesigner->Cut();
            case Qt::Key_V:
                return FDesigner->Paste();
            case Qt::Key_Z:
                return shift ? FDesigner->Redo() : FDesigner->Undo();
            case Qt::Key_Y:
                return FDesigner->Redo();
            default:
                break;
            }
        }
        int dx = 0, dy = 0;
        switch (E->key()) {
        case Qt::Key_Left:
            dx = -1;
            break;
        case Qt::Key_Right:
            dx = 1;
            break;
        case Qt::Key_Up:
            dy = -1;
            break;
        case Qt::Key_Down:
            dy = 1;
            break;
        case Qt::Key_Delete:
            return FDesigner->DeleteSelection();
        case Qt::Key_Escape:
            FDesigner->Arm("");
            return;
        default:
            return QWidget::keyPressEvent(E);
        }
        std::vector<TControl*> controls;
        for (TComponent* c : FDesigner->Selection())
            if (auto* control = dynamic_cast<TControl*>(c); control && control != FDesigner->Form())
                controls.push_back(control);
        // Leaving before BeginChange means an arrow key with only the form or non-visual
        // components selected adds no undo step.
        if (controls.empty()) return;
        FDesigner->BeginChange();
        for (TControl* c : controls) {
            // Shift with an arrow sizes and an arrow alone moves, one pixel at a time and without
            // the grid. One key press is one undo step. Sizes stop at 1.
            if (shift) FDesigner->Touched(c);
            if (shift)
                c->SetBounds(c->Left(), c->Top(), std::max(1, c->Width() + dx),
                             std::max(1, c->Height() + dy));
            else
                c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
        }
        FDesigner->Changed();
    }

    void dragEnterEvent(QDragEnterEvent* E) override {
        // Text dragged in from elsewhere is turned away unless it happens to name a registered
        // class. Place checks again that the class can be created.
        if (E->mimeData()->hasText() && FindClassInfo(S(E->mimeData()->text()))) E->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* E) override { E->acceptProposedAction(); }
    void dropEvent(QDropEvent* E) override {
        QPoint pos = E->position().toPoint();
        FDesigner->Place(S(E->mimeData()->text()), pos.x(), pos.y());
        E->acceptProposedAction();
    }

private:
    // The rules at the top of this file; empty when they hold, else the one broken.
    String CheckRules(bool ButtonDown) const {
        if (FMode != None && !ButtonDown) return "rule 1: a drag goes on with the button up";
        const auto& sel = FDesigner->Selection();
        if (FMode == Resize && (sel.size() != 1 || FOriginal.size() != 1))
            return "rule 2: a resize of " + IntToStr(int64_t(sel.size())) + " components";
        // Fewer rectangles than selected components is allowed, since a non-visual component in
        // the selection has none.
        if (FMode == Move && FChanged && FOriginal.size() > sel.size())
            return "rule 2: more rectangles than controls";
        for (size_t i = 0; i < sel.size(); ++i) {
            if (sel[i] != FDesigner->Form() && sel[i]->Owner() != FDesigner->Form())
                return "rule 3: " + sel[i]->Name() + " is not the form's";
            if (sel[i] == FDesigner->Form() && sel.size() != 1) return "rule 3: the form is one of several";
            for (size_t j = i + 1; j < sel.size(); ++j)
                if (sel[i] == sel[j]) return "rule 3: " + sel[i]->Name() + " is selected twice";
        }
        // Compares the text as well as the stack being filled, so a step pushed by something else
        // during the drag would be noticed too.
        if (FChanged && (FDesigner->FUndo.empty() || FDesigner->FUndo.back() != FBefore))
            return "rule 4: the drag's first change left no undo step";
        if (FChanged && FDesigner->CanRedo()) return "rule 5: a drag left something to redo";
        return String();
    }
    // Does nothing unless ZARN_CHECK_INVARIANTS is defined, which is why the parameter may go
    // unused. With it, a broken rule is printed and ends the program on the spot.
    void AssertRules([[maybe_unused]] bool ButtonDown) const {
#ifdef ZARN_CHECK_INVARIANTS
        const String broken = CheckRules(ButtonDown);
        if (broken.empty()) return;
        std::fprintf(stderr, "designer: %s\n", broken.c_str());
        std::abort();
#endif
    }
    // The rules are checked after QWidget::event has run the handler, so they are tested on the
    // state it leaves behind. For a release, buttons() no longer contains the released button, so
    // the drag must be over by then.
    bool event(QEvent* E) override {
        bool handled = QWidget::event(E);
        switch (E->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            AssertRules(static_cast<QMouseEvent*>(E)->buttons() & Qt::LeftButton);
            break;
        case QEvent::KeyPress:
            AssertRules(false);
            break;
        default:
            break;
        }
        return handled;
    }

    enum TMode { None, Move, Resize };
    TDesigner* FDesigner;
    TMode FMode = None;
    // Where the button went down, in form coordinates.
    QPoint FStart;
    // Index into the result of Handles; it has a meaning only while FMode is Resize.
    int FHandle = 0;
    // Bounds at the press, relative to the parents: one entry for a resize, one for each selected
    // control for a move.
    std::vector<TRect> FOriginal;
    // The form's description at the press, kept aside until the drag makes its first change.
    String FBefore;
    // True from the first change of a drag until its end; tells a drag from a click.
    bool FChanged = false;
};

// ---------------------------------------------------------------------------------------------
// TDesigner

TDesigner::TDesigner() {
    setWindowTitle("zarn-designer");
    FArea = new QScrollArea;
    FCanvas = new QWidget;
    FCanvas->setObjectName("canvas");
    FCanvas->setMinimumSize(800, 600);
    FCanvas->setAutoFillBackground(true);
    QPalette pal = FCanvas->palette();
    pal.setColor(QPalette::Window, QColor(0x9a, 0xa4, 0xb0));
    FCanvas->setPalette(pal);
    // The form's widget goes into this holder, which PlaceForm moves about. The caption is a
    // sibling of the holder, so it does not move with the form's Left and Top.
    FHolder = new QWidget(FCanvas);
    FCaption = new QLabel(FCanvas);
    FCaption->setObjectName("formCaption");
    FCaption->setStyleSheet("background: #2a4d7a; color: white; font-weight: bold;");
    FArea->setWidget(FCanvas);
    // The canvas fills the scroll area, and scroll bars appear when the minimum size set by
    // PlaceForm is larger than the view.
    FArea->setWidgetResizable(true);
    setCentralWidget(FArea);

    auto dock = [this](const char* title, QWidget* w, Qt::DockWidgetArea where) {
        auto* d = new QDockWidget(title, this);
        d->setObjectName(title);
        d->setWidget(w);
        // Movable is the only feature given, so the docks have no close button and cannot float;
        // there is no menu item that would bring a closed one back.
        d->setFeatures(QDockWidget::DockWidgetMovable);
        addDockWidget(where, d);
        return d;
    };
    FPalette = new TPaletteList;
    FPalette->setObjectName("palette");
    FPalette->setDragEnabled(true);
    FPalette->setMaximumWidth(220);
    BuildPalette();
    dock("Palette", FPalette, Qt::LeftDockWidgetArea);
    FTree = new QTreeWidget;
    FTree->setObjectName("componentTree");
    FTree->setHeaderHidden(true);
    FTree->setMaximumWidth(220);
    dock("Components", FTree, Qt::LeftDockWidgetArea);
    FInspector = new TInspector(this);
    dock("Object Inspector", FInspector, Qt::RightDockWidgetArea);
    FTray = new QListWidget;
    FTray->setObjectName("tray");
    FTray->setFlow(QListView::LeftToRight);
    FTray->setMaximumHeight(60);
    dock("Non-visual components", FTray, Qt::BottomDockWidgetArea);
    FStatus = new QLabel;
    FStatus->setObjectName("statusLine");
    statusBar()->addWidget(FStatus, 1);

    connect(FPalette, &QListWidget::itemClicked, this, [this](QListWidgetItem* I) { Arm(S(I->text())); });
    connect(FTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* I) {
        // The items hold the component's address as a number. It is valid only as long as the
        // component lives, which is why Changed rebuilds the tree and the tray after an edit.
        Select({reinterpret_cast<TComponent*>(I->data(0, Qt::UserRole).value<quintptr>())});
    });
    connect(FTray, &QListWidget::itemClicked, this, [this](QListWidgetItem* I) {
        Select({reinterpret_cast<TComponent*>(I->data(Qt::UserRole).value<quintptr>())});
    });
    BuildMenus();
    resize(1500, 900);
}

TDesigner::~TDesigner() {
    FRunning.clear();
    // SetForm(nullptr) takes down the editors, the surface and the form in their proper order
    // while the designer's own members still exist.
    SetForm(nullptr);
}

void TDesigner::BuildPalette() {
    for (const TClassInfo* c : RegisteredClasses())
        if (OnPalette(*c)) FPalette->addItem(Q(c->Name));
}

void TDesigner::BuildMenus() {
    auto* file = menuBar()->addMenu("&File");
    file->addAction("&New form", QKeySequence::New, this, [this] { NewForm(); });
    file->addAction("&Open...", QKeySequence::Open, this, [this] {
        QString f =
            QFileDialog::getOpenFileName(this, "Open form description", {}, "Form descriptions (*.dfm)");
        if (f.isEmpty()) return;
        // Open throws when the file cannot be read or parsed. Load reads into a new form first, so
        // after a read error the form on screen is still the old one.
        try {
            Open(S(f));
        } catch (const std::exception& e) {
            QMessageBox::critical(this, "zarn-designer", e.what());
        }
    });
    file->addAction("&Save", QKeySequence::Save, this, [this] {
        QString f = Q(FFileName);
        // A new form has no file name yet, so the first Save asks for one just as Save as does.
        if (f.isEmpty())
            f = QFileDialog::getSaveFileName(this, "Save form description", {}, "Form descriptions (*.dfm)");
        if (!f.isEmpty()) Save(S(f));
    });
    file->addAction("Save &as...", QKeySequence::SaveAs, this, [this] {
        QString f =
            QFileDialog::getSaveFileName(this, "Save form description", {}, "Form descriptions (*.dfm)");
        if (!f.isEmpty()) Save(S(f));
    });
    file->addAction("&Run the form", QKeySequence(Qt::Key_F9), this, [this] { RunForm(); });
    file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });
    auto* edit = menuBar()->addMenu("&Edit");
    // The editing items have no shortcuts, because the surface handles those keys while it has the
    // focus. A line edit in the inspector thus keeps Ctrl+C and Ctrl+Z for its own text.
    edit->addAction("&Undo", this, [this] { Undo(); });
    edit->addAction("&Redo", this, [this] { Redo(); });
    edit->addSeparator();
    edit->addAction("Cu&t", this, [this] { Cut(); });
    edit->addAction("&Copy", this, [this] { Copy(); });
    edit->addAction("&Paste", this, [this] { Paste(); });
    edit->addAction("&Delete", this, [this] { DeleteSelection(); });
}

QWidget* TDesigner::Surface() const {
    return FSurface;
}

// Replaces the form, or only removes it when Form is null. The order counts: what points into the
// old form (selection, editors, surface, design entries) is dealt with before the form is
// destroyed. The caller has to follow with Changed and Select, since the tree, the tray and the
// inspector are not rebuilt here.
void TDesigner::SetForm(std::unique_ptr<TForm> Form) {
    FSelection.clear();
    // Editors of the old form's collections go with it.
    for (QDialog* d : findChildren<QDialog*>("collectionEditor")) {
        // The editors are found by the object name that TCollectionEditor gives itself and by
        // being children of the designer. They are hidden now and deleted later, as one of them
        // may be in the middle of handling an event.
        d->hide();
        d->deleteLater();
    }
    if (FSurface) {
        // The surface may be handling the key that asked for this (Ctrl+Z): it leaves the old
        // form, which goes now, and goes itself once the event is over.
        if (FForm) FForm->Handle()->removeEventFilter(FSurface);
        FSurface->hide();
        // A Qt parent deletes its children, so the surface would be destroyed along with the
        // form's widget if it stayed there.
        FSurface->setParent(FCanvas);
        FSurface->deleteLater();
    }
    FSurface = nullptr;
    // ForgetAll reads the components' properties, so it has to come before the reset below.
    if (FForm)
        for (int i = 0; i < FForm->ComponentCount(); ++i)
            ForgetAll(FDesign, FForm->Components(i));
    FForm.reset();
    FForm = std::move(Form);
    if (!FForm) return;
    // The form shows inside the designer under a caption bar of its own, the same place
    // whatever its Left and Top: it sits at them in a holder that is moved to make up for them.
    FForm->Handle()->setParent(FHolder);
    FForm->Handle()->move(FForm->Left(), FForm->Top());
    FForm->Show();
    PlaceForm();
    // Made after the form is shown, so that it covers the form at its final size and lies above
    // the controls already there.
    FSurface = new TDesignSurface(this, FForm->Handle());
    FSurface->show();
    FSurface->setFocus();
}

void TDesigner::PlaceForm() {
    if (!FForm) return;
    const int x = 16, y = 16 + CaptionHeight;
    // With Left at 200 the holder is put at 16 - 200 = -184, and the form, at 200 inside it, shows
    // at 16. The extra 64 pixels leave room beyond the form's edges. This must be run again when
    // the bounds or the caption change, which Changed sees to.
    FHolder->setGeometry(x - FForm->Left(), y - FForm->Top(), FForm->Left() + FForm->Width() + 64,
                         FForm->Top() + FForm->Height() + 64);
    FCaption->setGeometry(x, 16, FForm->Handle()->width(), CaptionHeight);
    FCaption->setText(Q(" " + FForm->Caption()));
    FCanvas->setMinimumSize(x + FForm->Width() + 64, y + FForm->Height() + 64);
}

void TDesigner::NewForm() {
    auto form = std::make_unique<TForm>(nullptr);
    FDesign = TDesignInfo();
    FDesign.RootClass = "TForm1";
    form->SetName("Form1");
    form->SetCaption("Form1");
    form->SetBounds(16, 16, 640, 400);
    // SetForm shows the form so that it can be designed, while the description goes on saying that
    // it is not visible.
    FDesign.SetWrittenValue(form.get(), "Visible", TScalar(false));
    FFileName.clear();
    FUndo.clear();
    FRedo.clear();
    SetForm(std::move(form));
    // Text needs the form in place, so it comes after SetForm. Taking it as the saved text makes a
    // new form start out unmodified.
    FSavedText = Text();
    // Changed fills the tree first, and Select then marks the form's item in it. The other way
    // round the mark would be lost with the old items.
    Changed();
    Select({FForm.get()});
}

// Builds the form from its description in a form and a design of its own, and touches the current
// ones only after the reading has succeeded. If ReadComponent throws, the designer stays as it
// was. The undo stacks and the saved text are left to the callers, because Open and Restore need
// different things there.
void TDesigner::Load(const String& Text) {
    auto form = std::make_unique<TForm>(nullptr);
    TDesignInfo design;
    // Loaded is held back during the reading and called below by hand, so that the stored bounds
    // can be noted in between.
    design.RunLoaded = false;
    ReadComponent(form.get(), Text, design);
    design.RunLoaded = true;
    // The bounds as stored: a label sizes itself to its text once loaded, in the fonts of this
    // machine, and the description keeps what it said until the user moves or sizes it.
    std::vector<std::pair<TControl*, TRect>> stored;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* c = dynamic_cast<TControl*>(form->Components(i))) stored.emplace_back(c, c->BoundsRect());
    // Read now, because SetForm shows the form and the stored value could not be told afterwards.
    bool visible = form->Visible();
    form->Loaded();
    for (int i = 0; i < form->ComponentCount(); ++i)
        form->Components(i)->Loaded();
    // The old form goes while FDesign is still the design that belongs to it; only then does the
    // new design take its place.
    SetForm(nullptr);
    FDesign = std::move(design);
    // Shown here, written as stored.
    FDesign.SetWrittenValue(form.get(), "Visible", TScalar(visible));
    SetForm(std::move(form));
    // Compared only now, when the form is shown and the controls have settled. A label stored 50
    // wide that came out 57 wide is noted as 50 and so is written back as 50. Controls that kept
    // their size need no entry.
    for (auto& [c, r] : stored) {
        if (c->Width() != r.Width()) FDesign.SetWrittenValue(c, "Width", TScalar(int64_t(r.Width())));
        if (c->Height() != r.Height()) FDesign.SetWrittenValue(c, "Height", TScalar(int64_t(r.Height())));
    }
    ShowLiveData();
}

// An empty value drops the noted one, so the description follows the control's real bounds again.
// Call it wherever the user's action sets or may set the size.
void TDesigner::Touched(TControl* Control) {
    for (const char* p : {"Left", "Top", "Width", "Height"})
        FDesign.SetWrittenValue(Control, p, std::nullopt);
}

void TDesigner::ShowLiveData() {
    for (int i = 0; i < FForm->ComponentCount(); ++i) {
        auto* set = dynamic_cast<TZarnFileDataSet*>(FForm->Components(i));
        // A data set that is already open was stored that way, so its description needs no
        // override.
        if (!set || set->Active()) continue;
        // Opened to show its records; the description keeps it closed.
        FDesign.SetWrittenValue(set, "Active", TScalar(false));
        try {
            set->SetActive(true);
        } catch (const std::exception& e) {
            // The data set stayed closed, so there is nothing to hide from the description and the
            // entry is withdrawn. A failure here is only reported, and the form opens all the
            // same.
            FDesign.SetWrittenValue(set, "Active", std::nullopt);
            FStatus->setText(Q(set->Name() + " shows no data: " + e.what()));
        }
    }
}

void TDesigner::Open(const String& File) {
    std::ifstream in(File, std::ios::binary);
    if (!in) throw EReadError(0, "cannot be read", File);
    std::stringstream text;
    text << in.rdbuf();
    // Made absolute before the current directory changes, as a relative name would mean another
    // file afterwards.
    String absolute = S(QFileInfo(Q(File)).absoluteFilePath());
    QString previous = QDir::currentPath();
    // Relative file names in the description are looked up from the description's own directory,
    // and Load already opens the data sets, so the directory must be set before it.
    QDir::setCurrent(QFileInfo(Q(absolute)).absolutePath());
    try {
        Load(text.str());
    } catch (const EReadError& e) {
        QDir::setCurrent(previous);
        // The reader knows only the text, so the line and the fault are kept and the file's name
        // is added.
        throw EReadError(e.Line(), e.Fault(), File);
    }
    FFileName = absolute;
    FUndo.clear();
    FRedo.clear();
    // The text as read, not Text(). A file that the writer would lay out differently therefore
    // shows as modified from the start.
    FSavedText = text.str();
    Changed();
    Select({FForm.get()});
}

String TDesigner::Text() const {
    return FForm ? WriteComponent(FForm.get(), FDesign) : String();
}

void TDesigner::Save(const String& File) {
    String text = Text();
    std::ofstream out(File, std::ios::binary);
    out << text;
    if (!out.good()) throw EReadError(0, "cannot be written", File);
    // The name and the saved text change only past the check above, so after a throw the form
    // still counts as modified and keeps its former file.
    FFileName = S(QFileInfo(Q(File)).absoluteFilePath());
    FSavedText = text;
    UpdateTitle();
}

bool TDesigner::Modified() const {
    // Compares whole descriptions instead of keeping a flag, so undoing back to the saved state
    // makes the form unmodified again. It writes out the entire form each time it is called.
    return Text() != FSavedText;
}

void TDesigner::UpdateTitle() {
    String name = FFileName.empty() ? String("(new form)") : S(QFileInfo(Q(FFileName)).fileName());
    setWindowTitle(Q(name + (Modified() ? " *" : "") + " - zarn-designer"));
}

// The first component of the list is the one the inspector shows. The list is taken by value, so a
// caller may pass a changed copy of the current selection. An empty list clears the inspector,
// which DeleteSelection relies on.
void TDesigner::Select(std::vector<TComponent*> Components) {
    std::erase(Components, nullptr);
    FSelection = std::move(Components);
    FInspector->Inspect(FSelection.empty() ? nullptr : FSelection.front());
    if (FSurface) FSurface->update();
    // Skipped while RebuildTree is filling the tree, whose items are then not complete.
    if (!FRebuilding && FTree) {
        FRebuilding = true;
        for (QTreeWidgetItemIterator it(FTree); *it; ++it) {
            auto* c = reinterpret_cast<TComponent*>((*it)->data(0, Qt::UserRole).value<quintptr>());
            (*it)->setSelected(std::find(FSelection.begin(), FSelection.end(), c) != FSelection.end());
        }
        FRebuilding = false;
    }
}

// Takes the class that the next click on the form will place; an empty name disarms.
void TDesigner::Arm(const String& ClassName) {
    FArmed = ClassName;
    FStatus->setText(ClassName.empty() ? QString() : Q("Click on the form to place a " + ClassName));
}

QRect TDesigner::RectOf(TControl* Control) const {
    // Bounds are relative to the parent, so the position is mapped through the widgets to the
    // form. A control at 10, 10 in a plain panel at 100, 50 comes out at 110, 60.
    QPoint at = Control->Handle()->mapTo(FForm->Handle(), QPoint(0, 0));
    return QRect(at, QSize(Control->Width(), Control->Height()));
}

// Goes down one container at a time until no child holds the point. The result is never null while
// there is a form: where nothing is hit, it is the form itself or the container reached last.
TComponent* TDesigner::ComponentAt(QPoint Point) const {
    // The innermost visible control owned by the form, whose rectangle holds the point.
    TWinControl* container = FForm.get();
    for (;;) {
        TControl* found = nullptr;
        // Counts down, so where controls overlap the later one is found.
        for (int i = container->ControlCount() - 1; i >= 0; --i) {
            TControl* c = container->Controls(i);
            // Controls with another owner are the inner parts of a component. Skipping them makes
            // the click select the component that the user placed.
            if (c->Owner() != FForm.get() || !c->Visible()) continue;
            if (RectOf(c).contains(Point)) {
                found = c;
                break;
            }
        }
        if (!found) return container;
        auto* win = dynamic_cast<TWinControl*>(found);
        // Only a group box or a panel is searched further; any other control is itself the answer,
        // even if it has children.
        if (!win || !AcceptsControls(win)) return found;
        container = win;
    }
}

// X and Y are form coordinates. Returns null, with no undo step, for a class that is unknown or
// cannot be created. The new component belongs to the form even when its parent is a panel, since
// the description and the hit test go by the owner.
TComponent* TDesigner::Place(const String& ClassName, int X, int Y) {
    const TClassInfo* info = FindClassInfo(ClassName);
    if (!info || !info->Create) return nullptr;
    BeginChange();
    TComponent* c = info->Create(FForm.get());
    c->SetName(UniqueComponentName(FForm.get(), info->Name));
    if (auto* control = dynamic_cast<TControl*>(c)) {
        // Looked up while the new control has no parent yet, so it cannot be found itself.
        TComponent* at = ComponentAt(QPoint(X, Y));
        auto* parent = dynamic_cast<TWinControl*>(at);
        // A click on a control that holds no others, such as a button, places the new one beside
        // it in the same parent.
        if (!parent || (parent != FForm.get() && !AcceptsControls(parent)))
            parent = at != FForm.get() ? static_cast<TControl*>(at)->Parent() : FForm.get();
        // For a panel at 100, 50 and a click at 130, 90, the control belongs at 30, 40 within the
        // panel. With a step of 8 that snaps to 32, 40.
        QPoint origin = parent == FForm.get() ? QPoint(0, 0) : RectOf(parent).topLeft();
        control->SetParent(parent);
        // A control that starts without a size would be invisible and could not be grabbed, so it
        // gets 100 x 25.
        int w = control->Width() > 0 ? control->Width() : 100,
            h = control->Height() > 0 ? control->Height() : 25;
        control->SetBounds(Snap(X - origin.x()), Snap(Y - origin.y()), w, h);
        if (FindProperty(*info, "Caption") && control->Caption().empty()) control->SetCaption(c->Name());
    }
    Changed();
    Select({c});
    return c;
}

// The design entries are dropped before the delete, because ForgetAll has to read the living
// objects. The caller must have taken C out of the selection and the inspector first.
void TDesigner::FreeComponent(TComponent* C) {
    if (auto* win = dynamic_cast<TWinControl*>(C))
        for (int i = 0; i < win->ControlCount(); ++i)
            ForgetAll(FDesign, win->Controls(i));
    ForgetAll(FDesign, C);
    delete C;
}

namespace {
// The selected components without those inside another selected one (they go with it).
std::vector<TComponent*> Tops(const std::vector<TComponent*>& Selection, TComponent* Form) {
    // If a panel, a button on it and a separate edit are selected, the result is the panel and the
    // edit. Without this the button would be deleted a second time after its panel, or copied
    // twice. The order of the selection is kept and the form is left out.
    std::vector<TComponent*> tops;
    for (TComponent* c : Selection) {
        if (c == Form) continue;
        bool inside = false;
        if (auto* control = dynamic_cast<TControl*>(c))
            for (TWinControl* p = control->Parent(); p; p = p->Parent())
                if (std::find(Selection.begin(), Selection.end(), p) != Selection.end()) inside = true;
        if (!inside) tops.push_back(c);
    }
    return tops;
}
} // namespace

void TDesigner::DeleteSelection() {
    std::vector<TComponent*> tops = Tops(FSelection, FForm.get());
    if (tops.empty()) return;
    BeginChange();
    // Makes the selection and the inspector let go of the components before they are freed. The
    // list was worked out above because this call empties FSelection.
    Select({});
    for (TComponent* c : tops)
        FreeComponent(c);
    Changed();
    Select({FForm.get()});
}

void TDesigner::Copy() {
    std::vector<TComponent*> tops = Tops(FSelection, FForm.get());
    if (tops.empty()) return;
    // The designer keeps its own copy besides the system clipboard, so Paste still has something
    // when another program has put other text there.
    FClipboard = WriteComponents(FForm.get(), tops, FDesign);
    QApplication::clipboard()->setText(Q(FClipboard));
}

void TDesigner::Cut() {
    Copy();
    DeleteSelection();
}

void TDesigner::Paste() {
    String text = S(QApplication::clipboard()->text());
    // Text that does not begin with "object " is not a component description, so the last one
    // copied in this designer is used.
    if (text.rfind("object ", 0) != 0) text = FClipboard;
    if (text.empty()) return;
    TComponent* parent = FForm.get();
    // The pasted components go into a single selected group box or panel, otherwise onto the form.
    if (FSelection.size() == 1 && AcceptsControls(FSelection[0])) parent = FSelection[0];
    BeginChange();
    try {
        std::vector<TComponent*> pasted = ReadComponents(FForm.get(), parent, text, FDesign);
        Changed();
        Select(pasted);
    } catch (const std::exception& e) {
        // Nothing was pasted, so the step that BeginChange has just pushed is taken back;
        // otherwise the next undo would seem to do nothing.
        FUndo.pop_back();
        FStatus->setText(Q(String("Cannot paste: ") + e.what()));
    }
}

// Call this before an edit and Changed after it. The text taken here is what Undo will go back to,
// so a call made after the edit would store the wrong state.
void TDesigner::BeginChange() {
    FUndo.push_back(Text());
    FRedo.clear();
}

void TDesigner::Changed() {
    PlaceForm();
    RebuildTree();
    RebuildTray();
    UpdateTitle();
    if (FSurface) {
        // A control just added to the form may lie above the surface and would then take the mouse
        // itself.
        FSurface->raise();
        FSurface->update();
    }
    // The inspector is rebuilt after the editor that made the change has returned.
    QTimer::singleShot(0, this, [this] {
        // Drops selected components that the form no longer has. The pointers are only compared
        // and not followed, since they may belong to objects already deleted.
        std::erase_if(FSelection, [this](TComponent* c) {
            if (!FForm) return true;
            if (c == FForm.get()) return false;
            for (int i = 0; i < FForm->ComponentCount(); ++i)
                if (FForm->Components(i) == c) return false;
            return true;
        });
        FInspector->Refresh();
    });
}

// Load replaces all the objects, so the selection is carried over by name, and the names must be
// read before it. Components that the restored text lacks drop out; if none is left, the form is
// selected.
void TDesigner::Restore(const String& Text) {
    std::vector<String> names;
    for (TComponent* c : FSelection)
        names.push_back(c->Name());
    Load(Text);
    std::vector<TComponent*> selection;
    for (const String& n : names) {
        if (n == FForm->Name())
            selection.push_back(FForm.get());
        else if (TComponent* c = FForm->FindComponent(n))
            selection.push_back(c);
    }
    Changed();
    Select(selection.empty() ? std::vector<TComponent*>{FForm.get()} : selection);
}

void TDesigner::Undo() {
    if (FUndo.empty()) return;
    // The present state changes over to the other stack. With A and B to undo and C on screen,
    // Undo shows B and leaves A to undo and C to redo. BeginChange is not used here, because it
    // would empty the redo stack.
    FRedo.push_back(Text());
    String text = FUndo.back();
    FUndo.pop_back();
    Restore(text);
}

void TDesigner::Redo() {
    if (FRedo.empty()) return;
    FUndo.push_back(Text());
    String text = FRedo.back();
    FRedo.pop_back();
    Restore(text);
}

// Controls are nested as they lie inside each other on the form, while non-visual components come
// straight under the root. The item data set here is what the click handler and Select turn back
// into components.
void TDesigner::RebuildTree() {
    FRebuilding = true;
    FTree->clear();
    if (!FForm) {
        FRebuilding = false;
        return;
    }
    auto label = [this](TComponent* c) {
        String cls = c == FForm.get() ? FDesign.RootClass : FindClassInfo(typeid(*c))->Name;
        return Q(c->Name() + ": " + cls);
    };
    auto item = [](QTreeWidgetItem* parent, QString text, TComponent* c) {
        auto* i = new QTreeWidgetItem(parent, QStringList{text});
        i->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
        return i;
    };
    auto* root = new QTreeWidgetItem(FTree, QStringList{label(FForm.get())});
    root->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(FForm.get())));
    // A std::function, because the lambda has to call itself for nested controls.
    std::function<void(QTreeWidgetItem*, TWinControl*)> controls = [&](QTreeWidgetItem* parent,
                                                                       TWinControl* w) {
        for (int i = 0; i < w->ControlCount(); ++i) {
            TControl* c = w->Controls(i);
            // Inner parts made by a component are left out, and so is everything beneath them.
            if (c->Owner() != FForm.get()) continue;
            QTreeWidgetItem* it = item(parent, label(c), c);
            if (auto* win = dynamic_cast<TWinControl*>(c)) controls(it, win);
        }
    };
    controls(root, FForm.get());
    for (int i = 0; i < FForm->ComponentCount(); ++i) {
        TComponent* c = FForm->Components(i);
        if (!dynamic_cast<TControl*>(c)) item(root, label(c), c);
    }
    FTree->expandAll();
    FRebuilding = false;
}

void TDesigner::RebuildTray() {
    FTray->clear();
    if (!FForm) return;
    for (int i = 0; i < FForm->ComponentCount(); ++i) {
        TComponent* c = FForm->Components(i);
        if (dynamic_cast<TControl*>(c)) continue;
        auto* item = new QListWidgetItem(Q(c->Name()), FTray);
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    }
}

// Makes a second, independent form from the current description, so what happens in it does not
// reach the design. FRunning owns it until the designer is destroyed; the pointer returned stays
// valid when the vector grows, as the vector holds only the unique_ptr.
TForm* TDesigner::RunForm() {
    auto form = std::make_unique<TForm>(nullptr);
    TDesignInfo design; // the events name methods that only the program has
    ReadComponent(form.get(), Text(), design);
    // The try block is the body of the if. A data set that cannot open is reported, and the form
    // runs without its data.
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* set = dynamic_cast<TZarnFileDataSet*>(form->Components(i)); set && !set->Active()) try {
                set->SetActive(true);
            } catch (const std::exception& e) {
                FStatus->setText(Q(set->Name() + " cannot open: " + e.what()));
            }
    form->Show();
    FRunning.push_back(std::move(form));
    return FRunning.back().get();
}

// ---------------------------------------------------------------------------------------------
// The inspector

namespace {

// Edits the lines of a string list.
bool EditStrings(QWidget* Parent, TStrings* Strings) {
    // Returns false on Cancel without having touched the list. The caller takes the undo step,
    // before the dialog opens.
    QDialog dialog(Parent);
    dialog.setWindowTitle("String list");
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QPlainTextEdit;
    QStringList lines;
    for (int i = 0; i < Strings->Count(); ++i)
        lines << Q(Strings->Get(i));
    edit->setPlainText(lines.join('\n'));
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    // The update pair brackets the clearing and refilling, which belong together as one change of
    // the list.
    Strings->BeginUpdate();
    Strings->Clear();
    for (const QString& line : edit->toPlainText().split('\n'))
        Strings->Add(S(line));
    Strings->EndUpdate();
    return true;
}

// The items of a collection: add, remove, reorder, and each item's properties.
class TCollectionEditor : public QDialog {
public:
    TCollectionEditor(TDesigner* Designer, TCollection* Collection, const String& Title)
        : QDialog(Designer), FDesigner(Designer), FCollection(Collection) {
        // SetForm finds open editors by this name and removes them, since FCollection dies with
        // its form. The name and the parent must stay as they are.
        setObjectName("collectionEditor");
        setWindowTitle(Q(Title));
        // The inspector opens the editor with new and keeps no pointer to it, so closing has to
        // free it.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QHBoxLayout(this);
        auto* left = new QVBoxLayout;
        FList = new QListWidget;
        left->addWidget(FList);
        auto* row = new QHBoxLayout;
        for (auto [text, name] :
             {std::pair{"Add", "add"}, {"Remove", "remove"}, {"Up", "up"}, {"Down", "down"}}) {
            auto* b = new QPushButton(text);
            b->setObjectName(name);
            b->setAutoDefault(false); // Enter in an item's editor only ends that edit
            row->addWidget(b);
            connect(b, &QPushButton::clicked, this, [this, n = String(name)] { Act(n); });
        }
        left->addLayout(row);
        layout->addLayout(left);
        FInspector = new TInspector(Designer);
        layout->addWidget(FInspector, 1);
        connect(FList, &QListWidget::currentRowChanged, this, [this](int Row) {
            // The row is -1 while the list is empty or being refilled, and then nothing is
            // inspected.
            FInspector->Inspect(Row >= 0 && Row < FCollection->Count() ? FCollection->Items(Row) : nullptr);
        });
        Fill(0);
        resize(700, 500);
    }

private:
    void Fill(int Current) {
        FList->clear();
        for (int i = 0; i < FCollection->Count(); ++i)
            FList->addItem(Q(IntToStr(i) + " - " + FCollection->Items(i)->DisplayName()));
        // Keeps the row within the list: after the last of three items is removed, row 2 becomes
        // 1. An empty collection has to be handled apart, as clamp needs an upper limit that is
        // not below the lower one.
        if (FCollection->Count())
            FList->setCurrentRow(std::clamp(Current, 0, FCollection->Count() - 1));
        else
            FInspector->Inspect(nullptr);
    }
    void Act(const String& What) {
        int row = FList->currentRow();
        FDesigner->BeginChange();
        if (What == "add") {
            FCollection->Add();
            row = FCollection->Count() - 1;
        } else if (row >= 0 && What == "remove") {
            // The design entries of the item and its own collections go first, while they can
            // still be read.
            ForgetAll(FDesigner->Design(), FCollection->Items(row));
            FCollection->Delete(row);
        } else if (row > 0 && What == "up") {
            // The row moves along with the item, so Fill selects the same item again at its new
            // place.
            FCollection->Items(row)->SetIndex(row - 1);
            --row;
        } else if (row >= 0 && row + 1 < FCollection->Count() && What == "down") {
            FCollection->Items(row)->SetIndex(row + 1);
            ++row;
        }
        FDesigner->Changed();
        Fill(row);
    }

    TDesigner* FDesigner;
    TCollection* FCollection;
    QListWidget* FList;
    TInspector* FInspector;
};

} // namespace

TInspector::TInspector(TDesigner* Designer) : FDesigner(Designer) {
    setObjectName("inspector");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FTree = new QTreeWidget;
    FTree->setColumnCount(2);
    FTree->setHeaderLabels({"Property", "Value"});
    FTree->header()->resizeSection(0, 150);
    FTree->setMinimumWidth(380);
    layout->addWidget(FTree);
}

// The one path for a property edit: take the undo step, release the noted bounds, run F, then let
// the designer update itself. A value refused with an exception is only shown in the status line,
// and the update still follows, so the editors go back to the real value.
template <class Fn> void TInspector::Apply(Fn&& F) {
    FDesigner->BeginChange();
    // A property set may size the control anew (a label to its text).
    if (auto* control = dynamic_cast<TControl*>(FObj); control && control != FDesigner->Form())
        FDesigner->Touched(control);
    try {
        F();
    } catch (const std::exception& e) {
        FDesigner->StatusLine()->setText(Q(e.what()));
    }
    FDesigner->Changed();
    // Changed refreshes the designer's own inspector, but this one may be inside a collection
    // editor. It waits for the event loop because the refresh replaces the editor widget whose
    // signal is being handled.
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

QTreeWidgetItem* TInspector::NewRow(QTreeWidgetItem* Parent, const String& Label, const String& Path) {
    auto* row = Parent ? new QTreeWidgetItem(Parent, QStringList{Q(Label)})
                       : new QTreeWidgetItem(FTree, QStringList{Q(Label)});
    // The path identifies a row for Row and Editor. Properties of a sub-object, and the elements
    // of a set, have the owning property's path and a dot in front.
    row->setData(0, Qt::UserRole, Q(Path));
    return row;
}

QTreeWidgetItem* TInspector::Row(const String& Path) const {
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if (S((*it)->data(0, Qt::UserRole).toString()) == Path) return *it;
    return nullptr;
}

// Null both when there is no such row and when the row shows only text.
QWidget* TInspector::Editor(const String& Path) const {
    QTreeWidgetItem* row = Row(Path);
    return row ? FTree->itemWidget(row, 1) : nullptr;
}

void TInspector::Inspect(TPersistent* Obj) {
    FObj = Obj;
    FTree->clear();
    if (!Obj) return;
    if (auto* c = dynamic_cast<TComponent*>(Obj)) {
        auto* row = NewRow(nullptr, "Name", "Name");
        auto* edit = new QLineEdit(Q(c->Name()));
        FTree->setItemWidget(row, 1, edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, c, edit] {
            // editingFinished also comes when the field merely loses the focus, so without this
            // test clicking through the inspector would fill the undo stack. The editors below
            // make the same comparison.
            if (S(edit->text()) == c->Name()) return;
            Apply([&] { c->SetName(S(edit->text())); });
        });
    }
    AddRows(nullptr, Obj, "");
    FTree->expandAll();
}

void TInspector::AddRows(QTreeWidgetItem* Parent, TPersistent* Obj, const String& Prefix) {
    const TClassInfo* info = FindClassInfo(typeid(*Obj));
    if (!info) return;
    for (const TPropInfo* p : PublishedProperties(*info))
        AddRow(Parent, Obj, *p, Prefix + p->Name);
}

// Objects, component links and events are dealt with in the first switch and return; what is left
// has a scalar value and shares the code after it. The handlers keep P by reference and Obj as a
// bare pointer, so both must outlive the row.
void TInspector::AddRow(QTreeWidgetItem* Parent, TPersistent* Obj, const TPropInfo& P, const String& Path) {
    QTreeWidgetItem* row = NewRow(Parent, P.Name, Path);
    row->setToolTip(0, Q(P.TypeName + ": " + AllowedValues(P, Obj)));
    TForm* form = FDesigner->Form();
    switch (P.Kind) {
    case TPropKind::Object: {
        TPersistent* sub = P.GetObject(Obj);
        // A property whose object is not there keeps its row but gets no editor.
        if (!sub) return;
        if (auto* strings = dynamic_cast<TStrings*>(sub)) {
            auto* b = new QPushButton(Q("(" + IntToStr(strings->Count()) + " lines)..."));
            b->setAutoDefault(false);
            FTree->setItemWidget(row, 1, b);
            connect(b, &QPushButton::clicked, this, [this, strings] {
                FDesigner->BeginChange();
                if (EditStrings(this, strings))
                    FDesigner->Changed();
                else
                    FDesigner->Undo();
                Refresh();
            });
        } else if (auto* collection = dynamic_cast<TCollection*>(sub)) {
            auto* b = new QPushButton(Q("(" + IntToStr(collection->Count()) + " items)..."));
            b->setAutoDefault(false);
            FTree->setItemWidget(row, 1, b);
            String title =
                (dynamic_cast<TComponent*>(Obj) ? dynamic_cast<TComponent*>(Obj)->Name() + "." : String()) +
                Path;
            connect(b, &QPushButton::clicked, this, [this, collection, title] {
                (new TCollectionEditor(FDesigner, collection, title))->show();
            });
        } else {
            if (auto* font = dynamic_cast<TFont*>(sub)) {
                auto* b = new QPushButton("...");
                b->setAutoDefault(false);
                b->setMaximumWidth(30);
                FTree->setItemWidget(row, 1, b);
                connect(b, &QPushButton::clicked, this, [this, font] {
                    // The face, its height in pixels and its style; the colour has its own row.
                    QFont shown(Q(font->Name()));
                    // Height may be negative, and setPixelSize needs a value above zero.
                    shown.setPixelSize(std::max(1, std::abs(font->Height())));
                    shown.setBold(font->Style().Contains(fsBold));
                    shown.setItalic(font->Style().Contains(fsItalic));
                    shown.setUnderline(font->Style().Contains(fsUnderline));
                    shown.setStrikeOut(font->Style().Contains(fsStrikeOut));
                    bool ok = false;
                    QFont chosen = QFontDialog::getFont(&ok, shown, this, "Font");
                    if (!ok) return;
                    Apply([&] {
                        font->SetName(S(chosen.family()));
                        // pixelSize is -1 for a font chosen in points, which is then converted at
                        // 96 pixels to the inch: 12 points give 12 * 96 / 72 + 0.5 = 16.5, cut to
                        // 16.
                        int pixels = chosen.pixelSize() > 0 ? chosen.pixelSize()
                                                            : int(chosen.pointSizeF() * 96 / 72 + 0.5);
                        font->SetHeight(-pixels);
                        TFontStyles style;
                        if (chosen.bold()) style.Include(fsBold);
                        if (chosen.italic()) style.Include(fsItalic);
                        if (chosen.underline()) style.Include(fsUnderline);
                        if (chosen.strikeOut()) style.Include(fsStrikeOut);
                        font->SetStyle(style);
                    });
                });
            }
            AddRows(row, sub, Path + ".");
        }
        return;
    }
    case TPropKind::Component: {
        auto* box = new QComboBox;
        // The empty first entry stands for no component.
        box->addItem("");
        TComponent* current = P.GetComponent(Obj);
        for (int i = 0; i < form->ComponentCount(); ++i) {
            TComponent* c = form->Components(i);
            // Offers only components of the type the property wants, and never the object itself.
            if (P.Type && InheritsFrom(ClassInfoOf(c), *P.Type) && c != Obj) box->addItem(Q(c->Name()));
        }
        box->setCurrentText(current ? Q(current->Name()) : QString());
        // A property without a setter is shown but cannot be changed.
        box->setEnabled(bool(P.SetComponent));
        FTree->setItemWidget(row, 1, box);
        connect(box, &QComboBox::activated, this, [this, Obj, &P, box, form](int) {
            String name = S(box->currentText());
            // The component is looked up by name when the choice is made, not when the list was
            // filled.
            Apply([&] { P.SetComponent(Obj, name.empty() ? nullptr : form->FindComponent(name)); });
        });
        return;
    }
    case TPropKind::Method: {
        // An event is kept only as a method name in the design; no handler is attached to the
        // object.
        auto* edit = new QLineEdit(Q(FDesigner->Design().MethodName(Obj, P.Name)));
        edit->setPlaceholderText(Q("(" + P.Signature + ")"));
        FTree->setItemWidget(row, 1, edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, Obj, &P, edit] {
            String method = S(edit->text().trimmed());
            if (method == FDesigner->Design().MethodName(Obj, P.Name)) return;
            Apply([&] { FDesigner->Design().SetMethodName(Obj, P.Name, method); });
        });
        return;
    }
    default:
        break;
    }
    TScalar value = P.GetScalar(Obj);
    // The object may differ from its description, for instance a data set opened only to show its
    // records. The inspector shows what will be written.
    if (const TScalar* written = FDesigner->Design().WrittenValue(Obj, P.Name)) value = *written;
    auto set = [this, Obj, &P](TScalar V) {
        Apply([&] {
            // The noted value has to go, or it would still hide the one just set, both here and in
            // the description.
            FDesigner->Design().SetWrittenValue(Obj, P.Name, std::nullopt);
            P.SetScalar(Obj, V);
        });
    };
    QWidget* editor = nullptr;
    switch (P.Kind) {
    case TPropKind::Boolean:
    case TPropKind::Enum: {
        auto* box = new QComboBox;
        if (P.Kind == TPropKind::Boolean)
            box->addItems({"False", "True"});
        else
            for (const String& n : EnumNames(*P.Type))
                box->addItem(Q(n));
        // The entries are in the order of the values, so the index is the value itself, with False
        // as 0 and True as 1.
        box->setCurrentIndex(P.Kind == TPropKind::Boolean ? int(std::get<bool>(value))
                                                          : int(std::get<int64_t>(value)));
        // activated comes only from the user's choice, so the setCurrentIndex above does not set
        // the property.
        connect(box, &QComboBox::activated, this, [set, &P](int I) {
            set(P.Kind == TPropKind::Boolean ? TScalar(I == 1) : TScalar(int64_t(I)));
        });
        editor = box;
        break;
    }
    case TPropKind::Set: {
        row->setText(1, Q(FormatPropertyValue(P, value)));
        const auto& names = EnumNames(*P.Type);
        uint64_t bits = static_cast<uint64_t>(std::get<int64_t>(value));
        for (size_t i = 0; i < names.size(); ++i) {
            // One row for each possible element, element i being bit i of the value. A click flips
            // that bit: with bits 5, clicking element 1 gives 7 and clicking element 0 gives 4.
            // The bits are those from when the row was built, which works because an applied
            // change rebuilds the rows.
            QTreeWidgetItem* sub = NewRow(row, names[i], Path + "." + names[i]);
            auto* check = new QCheckBox;
            check->setChecked((bits >> i) & 1u);
            FTree->setItemWidget(sub, 1, check);
            connect(check, &QCheckBox::clicked, this,
                    [set, bits, i] { set(TScalar(int64_t(bits ^ (uint64_t(1) << i)))); });
        }
        break;
    }
    case TPropKind::Integer: {
        auto* box = new QComboBox;
        box->setEditable(true);
        if (P.Idents)
            for (const TIdentMapEntry& e : *P.Idents)
                box->addItem(e.Name);
        box->setCurrentText(Q(FormatPropertyValue(P, value)));
        // A name from the property's list is tried first, in any case of letters, then a decimal
        // number. Text that is neither sets nothing.
        auto commit = [set, &P, box] {
            String text = S(box->currentText().trimmed());
            if (P.Idents)
                for (const TIdentMapEntry& e : *P.Idents)
                    if (SameText(e.Name, text)) return set(TScalar(e.Value));
            bool ok = false;
            qlonglong n = box->currentText().trimmed().toLongLong(&ok);
            if (ok) set(TScalar(int64_t(n)));
        };
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, [commit, box, &P, this, Obj] {
            if (S(box->currentText()) != FormatPropertyValue(P, P.GetScalar(Obj))) commit();
        });
        connect(box, &QComboBox::activated, this, [commit](int) { commit(); });
        editor = box;
        if (P.TypeName == "TColor") {
            auto* holder = new QWidget;
            auto* h = new QHBoxLayout(holder);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(box, 1);
            auto* pick = new QToolButton;
            pick->setText("...");
            h->addWidget(pick);
            int64_t v = std::get<int64_t>(value);
            // The lowest byte is red, then green, then blue: red 255 with green 128 and no blue
            // gives 255 + 128 * 256 = 33023. Cancelling the dialog returns an invalid colour, and
            // nothing is set.
            connect(pick, &QToolButton::clicked, this, [this, set, v] {
                QColor c = QColorDialog::getColor(
                    QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)), this);
                if (c.isValid()) set(TScalar(int64_t(c.red() | c.green() << 8 | c.blue() << 16)));
            });
            // Editor returns the holder for a colour, so the box needs a name by which it can be
            // found inside it.
            box->setObjectName("value");
            editor = holder;
        }
        break;
    }
    case TPropKind::String: {
        auto* edit = new QLineEdit(Q(std::get<String>(value)));
        connect(edit, &QLineEdit::editingFinished, this, [set, edit, &P, Obj] {
            if (S(edit->text()) != std::get<String>(P.GetScalar(Obj))) set(TScalar(S(edit->text())));
        });
        editor = edit;
        break;
    }
    default:
        // Binary data is shown only by its size. Any kind without a case above ends up here, and
        // std::get throws if its value is not TBytes, so a new kind needs its own case.
        row->setText(1, Q("(" + IntToStr(int64_t(std::get<TBytes>(value).size())) + " bytes)"));
        break;
    }
    if (editor) {
        // Without a setter the editor still shows the value but takes no input.
        editor->setEnabled(bool(P.SetScalar));
        FTree->setItemWidget(row, 1, editor);
    }
}
