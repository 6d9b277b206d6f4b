// The designer driven as a person uses it: real mouse and key events on the offscreen platform.
#include "Designer.h"
#include "ExtCtrls.h"
#include "StdCtrls.h"
#include "UZarnFileDataSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads in binary, so files can be compared byte for byte with their line ends as stored. A file
// that cannot be opened gives an empty string and no error.
String ReadFile(const fs::path& P) {
    std::ifstream in(P, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at line feeds and drops them. A final line feed adds no empty line: "a\nb\n" and "a\nb"
// both give two lines, so a difference there has to be looked for in the whole text.
std::vector<String> Lines(const String& Text) {
    std::vector<String> out;
    std::stringstream s(Text);
    for (String line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// Gives each test its own shown designer and its own empty directory. The helpers send events to
// the designer's widgets and then call Settle, so a test can check the result on the next line.
class DesignerTest : public ::testing::Test {
protected:
    // The process id and the test's name are both in the directory's name, so test processes
    // running side by side do not share files. What an earlier run with the same name left is
    // removed first.
    void SetUp() override {
        Dir = fs::temp_directory_path() / ("zarn-designer-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Designer = std::make_unique<TDesigner>();
        Designer->show();
        Settle();
    }
    // The designer goes before the directory its files are in. The working directory is moved out
    // of Dir before Dir is removed, so that the next test does not start in a directory that is
    // gone.
    void TearDown() override {
        Designer.reset();
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(Dir);
    }
    // Handling one event can post others, hence several rounds. Deferred deletes are sent by hand
    // because processEvents does not deliver them outside a running event loop; without this,
    // objects given to deleteLater would outlive the step that dropped them.
    static void Settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A click on the palette's entry, then one on the form.
    TComponent* PlaceWithMouse(const char* ClassName, QPoint At) {
        // The first click arms the class and the second places it, leaving the new component as
        // the only one selected, which is how it is found. The result is null when the palette
        // lacks the class or nothing got selected, so callers check it after their cast.
        QListWidget* palette = Designer->Palette();
        auto items = palette->findItems(ClassName, Qt::MatchExactly);
        EXPECT_EQ(items.size(), 1) << ClassName;
        if (items.empty()) return nullptr;
        // visualItemRect is in viewport coordinates, so an entry scrolled out of view would be
        // clicked outside the viewport.
        palette->scrollToItem(items[0]);
        QTest::mouseClick(palette->viewport(), Qt::LeftButton, {},
                          palette->visualItemRect(items[0]).center());
        EXPECT_EQ(Designer->ArmedClass(), ClassName);
        QTest::mouseClick(Designer->Surface(), Qt::LeftButton, {}, At);
        Settle();
        EXPECT_EQ(Designer->Selection().size(), 1u);
        return Designer->Selection().empty() ? nullptr : Designer->Selection()[0];
    }
    // Clicks the middle of the control as the surface shows it. The event goes to the surface and
    // not to the control, so the control is selected rather than operated. With Shift it joins the
    // selection.
    void ClickOn(TControl* C, Qt::KeyboardModifiers Mods = {}) {
        QTest::mouseClick(Designer->Surface(), Qt::LeftButton, Mods, Designer->RectOf(C).center());
        Settle();
    }
    // Moves in four steps, as a hand does, and releases where the last one ended. For By = (16, 8)
    // the offsets are (4, 2), (8, 4), (12, 6) and (16, 8).
    void Drag(TControl* C, QPoint By) {
        QWidget* s = Designer->Surface();
        QPoint from = Designer->RectOf(C).center();
        QTest::mousePress(s, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(s, from + By * i / 4);
        QTest::mouseRelease(s, Qt::LeftButton, {}, from + By);
        Settle();
    }
    // Types Text into a property's line editor and presses Enter.
    void Type(const String& Property, const String& Text) {
        // A property's editor is either a plain line edit or a combo box with a line edit inside.
        // A combo box that cannot be typed into has none, and the assertion below reports that
        // too.
        auto* edit = qobject_cast<QLineEdit*>(Designer->Inspector()->Editor(Property));
        if (!edit)
            if (auto* box = qobject_cast<QComboBox*>(Designer->Inspector()->Editor(Property)))
                edit = box->lineEdit();
        // An assertion that fails in a helper leaves the helper but not the test, so the checks
        // after the call still run and may fail as a consequence.
        ASSERT_NE(edit, nullptr) << Property;
        edit->setFocus();
        // Selects the old value, so that the typed text replaces it instead of being added to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromStdString(Text));
        QTest::keyClick(edit, Qt::Key_Return);
        Settle();
    }
    // Chooses Choice in a property's list with the arrow keys.
    void Choose(const String& Property, const String& Choice) {
        QWidget* editor = Designer->Inspector()->Editor(Property);
        auto* box = qobject_cast<QComboBox*>(editor);
        if (!box && editor) box = editor->findChild<QComboBox*>(); // beside its colour picker
        ASSERT_NE(box, nullptr) << Property;
        // findText gives -1 for a missing choice. That has to stop here, because the loop below
        // ends only when the current index equals the target.
        int target = box->findText(QString::fromStdString(Choice));
        ASSERT_GE(target, 0) << Choice;
        box->setFocus();
        // The index is read again after each key, so the direction follows from where the list
        // really stands. From index 0 to target 3 it takes three presses of Down; with nothing
        // chosen, index -1, it starts with Down as well.
        while (box->currentIndex() != target)
            QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        Settle();
    }
    // Sends the key straight to the surface whatever has the focus. After Type the focus may still
    // be in an inspector's editor, where Delete or Ctrl+Z would act on the text there.
    void Key(Qt::Key K, Qt::KeyboardModifiers Mods = {}) {
        QTest::keyClick(Designer->Surface(), K, Mods);
        Settle();
    }

    // Works on copies, so saving over the opened file leaves the demo's own description untouched.
    // The schema file goes beside the form. copy_file throws if a source is missing, which ends
    // the test at once.
    fs::path CopyDemo() {
        fs::copy_file(ZARN_DEMO_DIR "/Unit1.dfm", Dir / "Unit1.dfm");
        fs::copy_file(ZARN_DEMO_DIR "/customer.SFD", Dir / "customer.SFD");
        return Dir / "Unit1.dfm";
    }

    fs::path Dir;
    std::unique_ptr<TDesigner> Designer;
};

TEST_F(DesignerTest, BuildsADataEntryFormFromNothingWithTheMouseAndTheKeys) {
    Designer->NewForm();
    Settle();
    // The click at 20 lies halfway between the grid points 16 and 24 and goes to the upper one,
    // 24. In the same way the edits clicked at 310 get a top of 312.
    auto* grid = dynamic_cast<TZarnFileDBGrid*>(PlaceWithMouse("TZarnFileDBGrid", {20, 20}));
    auto* bar = dynamic_cast<TZarnFileDBNavigator*>(PlaceWithMouse("TZarnFileDBNavigator", {20, 250}));
    auto* title = dynamic_cast<TZarnFileDBEdit*>(PlaceWithMouse("TZarnFileDBEdit", {20, 310}));
    auto* author = dynamic_cast<TZarnFileDBEdit*>(PlaceWithMouse("TZarnFileDBEdit", {200, 310}));
    auto* books = dynamic_cast<TZarnFileDataSet*>(PlaceWithMouse("TZarnFileDataSet", {500, 340}));
    auto* source = dynamic_cast<TZarnFileDataSource*>(PlaceWithMouse("TZarnFileDataSource", {540, 340}));
    ASSERT_TRUE(grid && bar && title && author && books && source);
    // Placed where clicked, on the snap grid.
    EXPECT_EQ(grid->Left(), 24);
    EXPECT_EQ(grid->Top(), 24);
    EXPECT_EQ(title->Name(), "ZarnFileDBEdit1");
    EXPECT_EQ(author->Name(), "ZarnFileDBEdit2");
    // The component under the mouse is named in the status line.
    QTest::mouseMove(Designer->Surface(), Designer->RectOf(bar).center());
    Settle();
    EXPECT_TRUE(Designer->StatusLine()->text().startsWith("ZarnFileDBNavigator1: TZarnFileDBNavigator"));

    // The non-visual ones are set in the inspector after choosing them in the tray.
    auto pick = [&](TComponent* C) {
        // Looks the component up by the name it has now, so it works before and after a rename.
        auto items = Designer->Tray()->findItems(QString::fromStdString(C->Name()), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        QTest::mouseClick(Designer->Tray()->viewport(), Qt::LeftButton, {},
                          Designer->Tray()->visualItemRect(items[0]).center());
        Settle();
        ASSERT_EQ(Designer->Inspector()->Inspected(), C);
    };
    pick(books);
    // The names are set first because the lists of DataSet and DataSource offer components by
    // name: "Books" and "dsBooks" can be chosen only once they exist.
    Type("Name", "Books");
    Type("SchemaFileName", "books.SFD");
    pick(source);
    Type("Name", "dsBooks");
    Choose("DataSet", "Books");
    EXPECT_EQ(source->DataSet(), books);

    ClickOn(grid);
    Type("Name", "Grid");
    Choose("DataSource", "dsBooks");
    Choose("Color", "clInfoBk");
    ClickOn(bar);
    Choose("DataSource", "dsBooks");
    Type("BtnFirstCaption", "|<");
    ClickOn(title);
    Choose("DataSource", "dsBooks");
    Type("DataField", "Title");
    // An event is set by typing a method's name. The designer keeps the name itself, as the saved
    // text and MethodName show further down.
    Type("OnChange", "TitleChanged");
    ClickOn(author);
    Choose("DataSource", "dsBooks");
    Type("DataField", "Author");
    // Each member of the style set has a check box of its own, found by its full path, and Space
    // toggles it.
    auto* bold = qobject_cast<QCheckBox*>(Designer->Inspector()->Editor("Font.Style.fsBold"));
    ASSERT_NE(bold, nullptr);
    bold->setFocus();
    QTest::keyClick(bold, Qt::Key_Space);
    Settle();
    EXPECT_TRUE(author->Font()->Style().Contains(fsBold));

    // Moving with the mouse snaps to the grid; the arrows nudge, Shift with them sizes.
    Drag(author, {30, 5});
    // The edit stood at 200, 312. The drag takes it to 230, 317, and the nearest grid points are
    // 232 and 320.
    EXPECT_EQ(author->Left(), 232);
    EXPECT_EQ(author->Top(), 320);
    int width = author->Width();
    // The arrow keys step by one pixel and ignore the grid: Left goes from 232 to 233, and with
    // Shift the width grows by one.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(author->Left(), 233);
    EXPECT_EQ(author->Width(), width + 1);
    // Takes back the last key alone: the width returns, while Left keeps the 233 of the key
    // before.
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Designer->Form()->FindComponent("ZarnFileDBEdit2")->Name(), "ZarnFileDBEdit2");
    // Undo builds the form anew, so author and the other pointers taken before it must not be used
    // any more. The control is found again by name, and once more after the redo.
    auto* restored = dynamic_cast<TControl*>(Designer->Form()->FindComponent("ZarnFileDBEdit2"));
    EXPECT_EQ(restored->Width(), width);
    EXPECT_EQ(restored->Left(), 233);
    Key(Qt::Key_Y, Qt::ControlModifier);
    restored = dynamic_cast<TControl*>(Designer->Form()->FindComponent("ZarnFileDBEdit2"));
    EXPECT_EQ(restored->Width(), width + 1);

    fs::path saved = Dir / "MainForm.dfm";
    Designer->Save(saved.string());
    String text = ReadFile(saved);
    // Each line is searched with its line feed, so a longer value that merely starts the same way
    // does not match.
    for (const char* line :
         {"object Form1: TForm1", "    DataSource = dsBooks", "    DataField = 'Title'",
          "    OnChange = TitleChanged", "    BtnFirstCaption = '|<'", "    SchemaFileName = 'books.SFD'",
          "    DataSet = Books", "    Color = clInfoBk", "    Font.Style = [fsBold]"})
        EXPECT_NE(text.find(String(line) + "\n"), String::npos) << line << "\n" << text;
    // Only what differs from the declared defaults is stored.
    EXPECT_EQ(text.find("Align = alNone"), String::npos);

    // Read back, it is the same form.
    TDesigner again;
    again.Open(saved.string());
    EXPECT_EQ(again.Text(), text);
    auto* grid2 = dynamic_cast<TZarnFileDBGrid*>(again.Form()->FindComponent("Grid"));
    ASSERT_NE(grid2, nullptr);
    // The reference was stored as a name; read back, it must point to the new form's own data
    // source.
    EXPECT_EQ(grid2->DataSource(), again.Form()->FindComponent("dsBooks"));
    EXPECT_EQ(again.Design().MethodName(again.Form()->FindComponent("ZarnFileDBEdit1"), "OnChange"),
              "TitleChanged");
    // The program's test builds from this description (in a place of its own when it runs this).
    const char* target = std::getenv("ZARN_DESIGNED_FORM");
    // The environment variable wins over the path compiled in.
    fs::path out = target ? fs::path(target) : fs::path(ZARN_DESIGNED_FORM);
    // copy_file creates no directories, so the target's must exist first. An earlier description
    // there is overwritten.
    fs::create_directories(out.parent_path());
    fs::copy_file(saved, out, fs::copy_options::overwrite_existing);
}

// Saving under a second name leaves the opened copy alone, and the result is compared with the
// demo's own file. Any value rewritten, reordered or dropped on the way shows up as a difference.
TEST_F(DesignerTest, TheDemoFormOpenedAndSavedComesBackByteForByte) {
    fs::path file = CopyDemo();
    Designer->Open(file.string());
    Settle();
    Designer->Save((Dir / "Saved.dfm").string());
    EXPECT_EQ(ReadFile(Dir / "Saved.dfm"), ReadFile(ZARN_DEMO_DIR "/Unit1.dfm"));
}

TEST_F(DesignerTest, MovingOneControlOfTheDemoChangesOnlyItsPosition) {
    fs::path file = CopyDemo();
    Designer->Open(file.string());
    Settle();
    auto* button = dynamic_cast<TControl*>(Designer->Form()->FindComponent("Button1"));
    ASSERT_NE(button, nullptr);
    ClickOn(button);
    ASSERT_EQ(Designer->Selection(), std::vector<TComponent*>{button});
    Drag(button, {16, 8});
    Designer->Save(file.string());
    std::vector<String> before = Lines(ReadFile(ZARN_DEMO_DIR "/Unit1.dfm")), after = Lines(ReadFile(file));
    // The lines are compared by index below, which makes sense only when none was added or
    // removed: a single extra line would make those after it look changed.
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::pair<String, String>> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed.emplace_back(before[i], after[i]);
    // Button1 stood at 20, 40: it moves by the drag (16, 8), snapped to the nearest grid point.
    EXPECT_EQ(changed, (std::vector<std::pair<String, String>>{{"      Left = 20", "      Left = 40"},
                                                               {"      Top = 40", "      Top = 48"}}));
}

TEST_F(DesignerTest, SeveralSelectedAreCopiedPastedDeletedAndComeBackWithUndo) {
    fs::path file = CopyDemo();
    Designer->Open(file.string());
    Settle();
    String original = Designer->Text();
    auto* b1 = dynamic_cast<TControl*>(Designer->Form()->FindComponent("Button1"));
    auto* b2 = dynamic_cast<TControl*>(Designer->Form()->FindComponent("Button2"));
    ClickOn(b1);
    ClickOn(b2, Qt::ShiftModifier);
    ASSERT_EQ(Designer->Selection().size(), 2u);
    Key(Qt::Key_C, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Designer->Selection().size(), 2u);
    // Pasted controls get fresh names in the order they were copied, and the selection moves to
    // them, so the Delete below removes the copies and not the originals.
    EXPECT_EQ(Designer->Selection()[0]->Name(), "Button6");
    EXPECT_EQ(Designer->Selection()[1]->Name(), "Button7");
    // A copy keeps the handler of its original, by name.
    EXPECT_EQ(Designer->Design().MethodName(Designer->Selection()[0], "OnClick"), "Button1Click");
    Key(Qt::Key_Delete);
    EXPECT_EQ(Designer->Form()->FindComponent("Button6"), nullptr);
    EXPECT_EQ(Designer->Text(), original);
    ClickOn(dynamic_cast<TControl*>(Designer->Form()->FindComponent("Button1")));
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Designer->Form()->FindComponent("Button1"), nullptr);
    // Three steps are on record: the paste, the delete of the copies and the cut. Copying and
    // selecting add none. The text is already the original after the first undo and has the copies
    // again after the second, so CanUndo is what proves the count.
    for (int i = 0; i < 3; ++i)
        Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Designer->Text(), original);
    EXPECT_FALSE(Designer->CanUndo());
}

TEST_F(DesignerTest, TheGridsColumnsAreAddedOrderedAndSetInTheirEditor) {
    Designer->NewForm();
    Settle();
    auto* grid = dynamic_cast<TZarnFileDBGrid*>(PlaceWithMouse("TZarnFileDBGrid", {20, 20}));
    ASSERT_NE(grid, nullptr);
    auto* button = qobject_cast<QPushButton*>(Designer->Inspector()->Editor("Columns"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
    // This dialog does not block: the click returns with it open, and the form can be watched
    // while its buttons are used. The modal dialogs further down need AnswerNextDialog instead.
    auto* editor = Designer->findChild<QDialog*>("collectionEditor");
    ASSERT_NE(editor, nullptr);
    auto* add = editor->findChild<QPushButton*>("add");
    // Counted from what the grid starts with, so the test does not depend on a new grid having no
    // columns. The two added ones are at before and before + 1.
    const int before = grid->Columns()->Count();
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    Settle();
    ASSERT_EQ(grid->Columns()->Count(), before + 2);
    // The dialog has an inspector of its own for the chosen column, apart from the designer's,
    // which stays on the grid.
    auto* items = dynamic_cast<TInspector*>(editor->findChild<QWidget*>("inspector"));
    ASSERT_NE(items, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(items->Editor("DataField"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, "Author"); // into the one just added, the last
    QTest::keyClick(edit, Qt::Key_Return);
    Settle();
    EXPECT_EQ(grid->Columns()->GetColumn(before + 1)->DataField(), "Author");
    // The moved column stays the chosen one. That is why the click on "remove" below takes the
    // column with "Author" and leaves the empty one.
    QTest::mouseClick(editor->findChild<QPushButton*>("up"), Qt::LeftButton);
    Settle();
    EXPECT_EQ(grid->Columns()->GetColumn(before)->DataField(), "Author");
    EXPECT_EQ(grid->Columns()->GetColumn(before + 1)->DataField(), "");
    QTest::mouseClick(editor->findChild<QPushButton*>("remove"), Qt::LeftButton);
    Settle();
    ASSERT_EQ(grid->Columns()->Count(), before + 1);
    EXPECT_EQ(Designer->Text().find("Author"), String::npos);
    // Undo makes the form anew: the editor of the old one's columns goes.
    QPointer<QDialog> open(editor);
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(Designer->Text().find("DataField = 'Author'"), String::npos);
    Settle();
    EXPECT_TRUE(open.isNull());
}

TEST_F(DesignerTest, RunModeShowsTheFormWorkingOnItsTableWhileTheDescriptionKeepsItClosed) {
    String text = ReadFile(ZARN_EXAMPLES_DIR "/minimal/MainForm.dfm");
    const String user = "    AccessUser = 'Designer'\n";
    ASSERT_NE(text.find(user), String::npos);
    // The schema line goes directly after the AccessUser line and so lands in the same component.
    // The assertion above matters here: without a match, the position computed from npos would be
    // meaningless.
    text.insert(text.find(user) + user.size(), "    SchemaFileName = 'books.SFD'\n");
    // The stream is a temporary, closed at the end of this statement, so the file is fully written
    // before the designer opens it.
    std::ofstream(Dir / "MainForm.dfm", std::ios::binary) << text;
    fs::copy_file(ZARN_EXAMPLES_DIR "/minimal/books.SFD", Dir / "books.SFD");
    Designer->Open((Dir / "MainForm.dfm").string());
    Settle();
    // Open in the designer to show its records; still written as stored.
    auto* books = dynamic_cast<TZarnFileDataSet*>(Designer->Form()->FindComponent("Books"));
    ASSERT_NE(books, nullptr);
    EXPECT_TRUE(books->Active());
    // The data set is active on the design surface, yet that state must not get into the
    // description, or saving would change how the form starts.
    EXPECT_EQ(Designer->Text().find("Active"), String::npos);
    books->FEngine.Append();
    books->FEngine.SetFieldValue("BookNo", String("7"));
    books->FEngine.SetFieldValue("Title", String("Kindred"));
    // The record has to be posted: the running form has a data set of its own and can see only
    // what is stored in the table.
    books->FEngine.Post();

    TForm* running = Designer->RunForm();
    Settle();
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(running->Handle()->isVisible());
    auto* set = dynamic_cast<TZarnFileDataSet*>(running->FindComponent("Books"));
    auto* grid = dynamic_cast<TZarnFileDBGrid*>(running->FindComponent("Grid"));
    ASSERT_TRUE(set && grid);
    EXPECT_TRUE(set->Active());
    // The one record posted through the designer's data set is read here through another one, so
    // both work on the same table, which started empty.
    EXPECT_EQ(set->FEngine.RecordCount().AsString(), "1");
    EXPECT_EQ(grid->GetRowCount(), 1);
}

TEST_F(DesignerTest, AHandleSizesTheControlOnTheGridAndTheFormIsOnlyEverSelected) {
    Designer->NewForm();
    Settle();
    auto* button = dynamic_cast<TControl*>(PlaceWithMouse("TButton", {40, 40}));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), "Button1");
    TRect before = button->BoundsRect();
    QRect r = Designer->RectOf(button);
    QWidget* s = Designer->Surface();
    // Takes the handle at the lower right corner. The release is 30 right and 20 down of the
    // press, and those are the amounts the expected edges are computed from.
    QTest::mousePress(s, Qt::LeftButton, {}, r.bottomRight());
    QTest::mouseMove(s, r.bottomRight() + QPoint(15, 10));
    QTest::mouseMove(s, r.bottomRight() + QPoint(30, 20));
    QTest::mouseRelease(s, Qt::LeftButton, {}, r.bottomRight() + QPoint(30, 20));
    Settle();
    // Rounds to the nearest multiple of 8, halves upward, for values from 0 on: 35 gives 32 and 36
    // gives 40.
    auto snap = [](int V) { return (V + 4) / 8 * 8; };
    EXPECT_EQ(button->Left(), before.Left);
    EXPECT_EQ(button->Top(), before.Top);
    // The moved edge is snapped, not the width. A right edge at 115 would go to 145 and then to
    // 144, whatever the left one is.
    EXPECT_EQ(button->Left() + button->Width(), snap(before.Right + 30));
    EXPECT_EQ(button->Top() + button->Height(), snap(before.Bottom + 20));
    // A click on the bare form selects it; Shift never adds the form to a selection.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(400, 300));
    Settle();
    EXPECT_EQ(Designer->Selection(), std::vector<TComponent*>{Designer->Form()});
    ClickOn(button);
    QTest::mouseClick(s, Qt::LeftButton, Qt::ShiftModifier, QPoint(400, 300));
    Settle();
    EXPECT_EQ(Designer->Selection(), std::vector<TComponent*>{button});

    // Two selected move together; the tree selects too.
    auto* edit = dynamic_cast<TControl*>(PlaceWithMouse("TEdit", {40, 200}));
    ASSERT_NE(edit, nullptr);
    ClickOn(button, Qt::ShiftModifier);
    ASSERT_EQ(Designer->Selection().size(), 2u);
    int buttonLeft = button->Left(), editTop = edit->Top();
    // 16 is a multiple of the grid step, so snapping adds nothing and both controls must move by
    // exactly the drag, though the mouse held only one of them.
    Drag(edit, {16, 16});
    EXPECT_EQ(button->Left(), buttonLeft + 16);
    EXPECT_EQ(edit->Top(), editTop + 16);
    // An entry reads as name, colon and class. Controls are nested below their parents, so the
    // search must be recursive.
    auto found = Designer->Tree()->findItems("Button1: TButton", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    Designer->Tree()->scrollToItem(found[0]);
    QTest::mouseClick(Designer->Tree()->viewport(), Qt::LeftButton, {},
                      Designer->Tree()->visualItemRect(found[0]).center());
    Settle();
    EXPECT_EQ(Designer->Selection(), std::vector<TComponent*>{button});
    EXPECT_EQ(Designer->Inspector()->Inspected(), button);
}

TEST_F(DesignerTest, ADescriptionThatCannotBeReadIsRefusedNamingItsFileAndLine) {
    fs::path bad = Dir / "Bad.dfm";
    // The unknown class stands on the second line, which is the line number the message must give.
    std::ofstream(bad, std::ios::binary) << "object F: TForm1\n  object X: TNoSuchControl\n  end\nend\n";
    Designer->NewForm();
    try {
        Designer->Open(bad.string());
        FAIL() << "no error";
    } catch (const EReadError& e) {
        // Another type of exception is not caught here and fails the test as well.
        EXPECT_EQ(String(e.what()), bad.string() + ":2: class TNoSuchControl is not registered");
    }
    // The form open before stays.
    EXPECT_EQ(Designer->Form()->Name(), "Form1");
}

// Undo and redo against a model: the list of texts the form had, and where in it the designer
// stands. Random edits (placing, nudging and sizing with the keys, dragging, deleting, pasting),
// undos and redos; after each step the form is the model's text and the designer can undo and
// redo exactly as far as the model says.
TEST_F(DesignerTest, RandomEditsUndosAndRedosFollowTheModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fixed seed gives the same numbers on each run, so a failure can be repeated from the
        // seed and step in its message.
        std::mt19937 random(seed);
        // Gives 0 to N - 1. N must not be 0, which is why a form without controls goes to the
        // placing branch below.
        auto pick = [&](int N) { return static_cast<int>(random() % static_cast<unsigned>(N)); };
        Designer->NewForm();
        Settle();
        std::vector<String> history{Designer->Text()};
        size_t at = 0;
        // An edit that found nothing to act on (a click that fell on the bare form before Delete)
        // changes nothing and leaves the history as it was.
        auto edited = [&] {
            // A new edit discards what could have been redone. With five texts and at = 2, the
            // list is cut to three, the new text becomes the fourth and at moves to 3.
            if (Designer->Text() == history[at]) return;
            history.resize(at + 1);
            history.push_back(Designer->Text());
            ++at;
        };
        const char* const classes[] = {"TButton", "TEdit",           "TLabel",
                                       "TPanel",  "TZarnFileDBEdit", "TZarnFileDataSource"};
        for (int step = 0; step < 40; ++step) {
            // Collected again for each step, because undo and redo build the form anew and the old
            // pointers die with it. Components that are not controls are left out: they have no
            // rectangle to click.
            std::vector<TControl*> controls;
            for (int i = 0; i < Designer->Form()->ComponentCount(); ++i)
                if (auto* c = dynamic_cast<TControl*>(Designer->Form()->Components(i))) controls.push_back(c);
            int action = pick(7);
            if (action == 0 || controls.empty()) {
                // Placed by a direct call, with left from 8 to 507 and top from 8 to 307; the
                // designer's own snapping still applies.
                Designer->Place(classes[pick(6)], 8 + pick(500), 8 + pick(300));
                edited();
            } else if (action == 1) {
                ClickOn(controls[static_cast<size_t>(pick(static_cast<int>(controls.size())))]);
                Key(pick(2) ? Qt::Key_Right : Qt::Key_Down, pick(2) ? Qt::ShiftModifier : Qt::NoModifier);
                edited();
            } else if (action == 2) {
                TControl* c = controls[static_cast<size_t>(pick(static_cast<int>(controls.size())))];
                ClickOn(c);
                // At least one grid step each way, 8 to 32 right and 8 to 24 down.
                QPoint by(8 * (1 + pick(4)), 8 * (1 + pick(3)));
                Drag(c, by);
                edited();
            } else if (action == 3) {
                ClickOn(controls[static_cast<size_t>(pick(static_cast<int>(controls.size())))]);
                Key(Qt::Key_Delete);
                edited();
            } else if (action == 4) {
                ClickOn(controls[static_cast<size_t>(pick(static_cast<int>(controls.size())))]);
                Key(Qt::Key_C, Qt::ControlModifier);
                Key(Qt::Key_V, Qt::ControlModifier);
                edited();
            } else if (action == 5) {
                Key(Qt::Key_Z, Qt::ControlModifier);
                // At the first text the key is still pressed but must do nothing, and the same
                // holds for redo at the last one.
                if (at > 0) --at;
            } else {
                Key(Qt::Key_Y, Qt::ControlModifier);
                if (at + 1 < history.size()) ++at;
            }
            // Stops at the first difference, since each later step builds on this one.
            ASSERT_EQ(Designer->Text(), history[at]) << "step " << step << ", action " << action;
            ASSERT_EQ(Designer->CanUndo(), at > 0) << "step " << step;
            ASSERT_EQ(Designer->CanRedo(), at + 1 < history.size())
                << "step " << step << ", action " << action;
        }
    }
}

// Answers the next modal dialog once it is up: Answer gets it and closes it.
template <class Dialog, class Fn> void AnswerNextDialog(Fn Answer) {
    // Call this before the click that opens the dialog: a modal dialog holds that click until it
    // is closed, so the answer must already be waiting. The timer may fire before the dialog is
    // the active one, hence the bounded wait. Answer must close the dialog, or the click does not
    // return.
    QTimer::singleShot(0, [Answer] {
        for (int i = 0; i < 100 && !qobject_cast<Dialog*>(QApplication::activeModalWidget()); ++i)
            QApplication::processEvents();
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Answer(dialog);
    });
}

TEST_F(DesignerTest, StringListsColoursAndFontsAreSetInTheirDialogs) {
    Designer->NewForm();
    Settle();
    auto* box = dynamic_cast<TComboBox*>(PlaceWithMouse("TComboBox", {20, 20}));
    ASSERT_NE(box, nullptr);
    AnswerNextDialog<QDialog>([](QDialog* D) {
        auto* edit = D->findChild<QPlainTextEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, "Kaohsiung");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "Taipei");
        QTest::mouseClick(D->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(qobject_cast<QPushButton*>(Designer->Inspector()->Editor("Items")), Qt::LeftButton);
    Settle();
    // Two typed lines give two items: the closing bracket follows the last one, with no empty item
    // after it.
    EXPECT_NE(Designer->Text().find("    Items.Strings = (\n      'Kaohsiung'\n      'Taipei')\n"),
              String::npos)
        << Designer->Text();

    auto* panel = dynamic_cast<TPanel*>(PlaceWithMouse("TPanel", {20, 100}));
    ASSERT_NE(panel, nullptr);
    AnswerNextDialog<QColorDialog>([](QColorDialog* D) {
        D->setCurrentColor(QColor(0x12, 0x34, 0x56));
        D->accept();
    });
    // The colour's editor is a list with a tool button beside it; the button opens the dialog.
    QTest::mouseClick(Designer->Inspector()->Editor("Color")->findChild<QToolButton*>(), Qt::LeftButton);
    Settle();
    EXPECT_EQ(int32_t(panel->Color()), 0x563412); // stored blue, green, red
    // The description holds the colour as a decimal number: 0x563412 is 86 * 65536 + 52 * 256 + 18
    // = 5649426.
    EXPECT_NE(Designer->Text().find("    Color = 5649426\n"), String::npos);

    AnswerNextDialog<QFontDialog>([](QFontDialog* D) {
        QFont f("Liberation Serif");
        f.setPixelSize(15);
        f.setItalic(true);
        D->setCurrentFont(f);
        D->accept();
    });
    QTest::mouseClick(qobject_cast<QPushButton*>(Designer->Inspector()->Editor("Font")), Qt::LeftButton);
    Settle();
    EXPECT_EQ(panel->Font()->Name(), "Liberation Serif");
    // A negative height is the size of the characters in pixels, so a pixel size of 15 is stored
    // as -15.
    EXPECT_EQ(panel->Font()->Height(), -15);
    EXPECT_EQ(panel->Font()->Style(), TFontStyles{fsItalic});
    Key(Qt::Key_Z, Qt::ControlModifier);
    // The panel was built anew by the undo, so it is looked up again before its font is read.
    panel = dynamic_cast<TPanel*>(Designer->Form()->FindComponent("Panel1"));
    EXPECT_EQ(panel->Font()->Name(), "MS Sans Serif");
}

TEST_F(DesignerTest, AClassDroppedFromThePaletteIsPlacedWhereItFalls) {
    Designer->NewForm();
    Settle();
    QListWidget* palette = Designer->Palette();
    auto items = palette->findItems("TZarnFileDBNavigator", Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    // What the palette hands to a drag, dropped on the form.
    std::unique_ptr<QMimeData> data(palette->model()->mimeData({palette->indexFromItem(items[0])}));
    ASSERT_EQ(data->text(), "TZarnFileDBNavigator");
    QWidget* s = Designer->Surface();
    // The events are built by hand because a real drag runs a loop of its own until the button is
    // released. Qt offers a drop only to a widget that accepted the enter event, so that is
    // asserted before the drop is sent.
    QDragEnterEvent enter(QPoint(60, 90), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(s, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(60, 90), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(s, &drop);
    Settle();
    auto* bar = dynamic_cast<TZarnFileDBNavigator*>(Designer->Form()->FindComponent("ZarnFileDBNavigator1"));
    ASSERT_NE(bar, nullptr);
    // The drop point snaps like a click: 60 goes up to 64 and 90 goes down to 88.
    EXPECT_EQ(bar->Left(), 64);
    EXPECT_EQ(bar->Top(), 88);
    EXPECT_EQ(Designer->Selection(), std::vector<TComponent*>{bar});
}

} // namespace
