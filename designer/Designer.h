// zarn-designer: a form description opened (or a new form) shown as it will look, with a palette
// of the registered classes, mouse editing on the form, an object inspector built from the
// published declarations, a tree of the components, undo and redo, and a run mode.
#pragma once

#include "Forms.h"
#include "Streaming.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;
class TDesignSurface;
class TInspector;

class TDesigner : public QMainWindow {
public:
    TDesigner();
    ~TDesigner() override;

    // A new form of class TForm1 with nothing on it.
    void NewForm();
    // Opens File; a fault raises EReadError naming the file and the line. The folder of the file
    // becomes the current folder, so that its data sets find their schema files as the program will.
    void Open(const String& File);
    void Save(const String& File);
    String FileName() const { return FFileName; }
    // The description as saving writes it now.
    String Text() const;

    TForm* Form() const { return FForm.get(); }
    TDesignInfo& Design() { return FDesign; }
    const std::vector<TComponent*>& Selection() const { return FSelection; }
    void Select(std::vector<TComponent*> Components);
    // The palette class a click on the form places next; empty for none.
    String ArmedClass() const { return FArmed; }
    void Arm(const String& ClassName);

    // Places a new component of ClassName at X, Y of the form's client area (inside the container
    // there), selects it and answers it.
    TComponent* Place(const String& ClassName, int X, int Y);
    void DeleteSelection();
    void Copy();
    void Cut();
    void Paste();
    void Undo();
    void Redo();
    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    // Call before a change the user makes, so that Undo brings back what was before it.
    void BeginChange();
    // After a change: the tree, the inspector and the title show it.
    void Changed();
    // The user moved or sized Control: its bounds are written as they are now.
    void Touched(TControl* Control);
    // Shows the form working: a window of its own, read from the description, its data sets open.
    TForm* RunForm();

    // The parts a user works with (the tests drive them).
    QListWidget* Palette() const { return FPalette; }
    QListWidget* Tray() const { return FTray; }
    QTreeWidget* Tree() const { return FTree; }
    TInspector* Inspector() const { return FInspector; }
    QWidget* Surface() const;
    QLabel* StatusLine() const { return FStatus; }
    static constexpr int GridStep = 8;

    // The component whose area holds Point (form client coordinates): the innermost control,
    // else the form.
    TComponent* ComponentAt(QPoint Point) const;
    // A control's rectangle in the form's client coordinates.
    QRect RectOf(TControl* Control) const;

private:
    friend class TDesignSurface;
    void Load(const String& Text);
    void SetForm(std::unique_ptr<TForm> Form);
    void ShowLiveData();
    void Restore(const String& Text);
    void RebuildTree();
    void RebuildTray();
    void UpdateTitle();
    void FreeComponent(TComponent* C);
    bool Modified() const;
    void BuildMenus();
    void BuildPalette();
    void PlaceForm();
    static constexpr int CaptionHeight = 24;

    std::unique_ptr<TForm> FForm;
    TDesignInfo FDesign;
    String FFileName;
    String FSavedText;
    std::vector<TComponent*> FSelection;
    String FArmed;
    std::vector<String> FUndo, FRedo;
    String FClipboard;
    std::vector<std::unique_ptr<TForm>> FRunning;

    QScrollArea* FArea = nullptr;
    QWidget* FCanvas = nullptr;
    QWidget* FHolder = nullptr;
    QLabel* FCaption = nullptr;
    TDesignSurface* FSurface = nullptr;
    QListWidget* FPalette = nullptr;
    QListWidget* FTray = nullptr;
    QTreeWidget* FTree = nullptr;
    TInspector* FInspector = nullptr;
    QLabel* FStatus = nullptr;
    bool FRebuilding = false;
};

// The object inspector: one row per published property of the selected component, in declared
// order, each with an editor of its kind.
class TInspector : public QWidget {
public:
    explicit TInspector(TDesigner* Designer);
    // Shows the properties of Obj (a component, or an item of a collection); nullptr for none.
    void Inspect(TPersistent* Obj);
    TPersistent* Inspected() const { return FObj; }
    // The editor of a property row ("Name", "Caption", "Font.Style", "Font.Style.fsBold").
    QWidget* Editor(const String& Path) const;
    QTreeWidgetItem* Row(const String& Path) const;
    QTreeWidget* Tree() const { return FTree; }
    void Refresh() { Inspect(FObj); }

private:
    void AddRows(QTreeWidgetItem* Parent, TPersistent* Obj, const String& Prefix);
    void AddRow(QTreeWidgetItem* Parent, TPersistent* Obj, const TPropInfo& Prop, const String& Path);
    QTreeWidgetItem* NewRow(QTreeWidgetItem* Parent, const String& Label, const String& Path);
    // Sets a property through the designer, so that it can be undone; a refusal shows in the status line.
    template <class Fn> void Apply(Fn&& F);

    TDesigner* FDesigner;
    QTreeWidget* FTree;
    TPersistent* FObj = nullptr;
};
