// Scrolling containers, forms and the application object.
#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "Streaming.h"

#include <exception>
#include <QPointer>
#include <memory>

class QApplication;
class QScrollBar;

// A container whose scroll range follows its children: when they reach past the client area,
// scroll bars appear. Scrolling moves the children, so their Left and Top stay relative to
// what is shown.
class TScrollingWinControl : public TWinControl {
public:
    explicit TScrollingWinControl(TComponent* AOwner);
    ~TScrollingWinControl() override;

    // Scrolls just enough to show AControl (a control inside this one) whole, when it fits.
    void ScrollInView(TControl* AControl);
    void ScrollBy(int DeltaX, int DeltaY) override;
    // How far the content is scrolled, and how far it can be.
    int HorzPosition() const { return FHorzPos; }
    int VertPosition() const { return FVertPos; }
    void SetHorzPosition(int Value) { ScrollTo(Value, FVertPos); }
    void SetVertPosition(int Value) { ScrollTo(FHorzPos, Value); }
    int HorzRange() const { return FHorzRange; }
    int VertRange() const { return FVertRange; }
    bool HorzScrollBarVisible() const;
    bool VertScrollBarVisible() const;
    bool AutoScroll() const { return FAutoScroll; }
    void SetAutoScroll(bool Value);

    int ClientWidth() const override;
    int ClientHeight() const override;

protected:
    TScrollingWinControl(TComponent* AOwner, QWidget* Widget);
    QWidget* ClientWidget() const override;
    void ControlsChanged() override;
    void BoundsChanged(bool SizeChanged) override;
    // The area the viewport and scroll bars share.
    virtual TSize AreaSize() const { return TSize{Width(), Height()}; }
    void UpdateScrollBars();
    // Bar (or none) stands at the right edge, its full height, beside the scrolled area: the
    // children scroll in an area its width narrower, and it does not scroll with them. It is no
    // child control; this control's widget holds its widget until it is taken away or this
    // control goes, whichever comes first.
    void SetEdgeBar(TControl* Bar);

private:
    void ScrollTo(int X, int Y);
    // AreaSize without the edge bar.
    TSize ScrollArea() const;
    bool EdgeBarShown() const;
    QPointer<QWidget> FEdgeWidget;
    TControl* FEdgeBar = nullptr;
    QWidget* FViewport;
    QScrollBar* FHorz;
    QScrollBar* FVert;
    int FHorzPos = 0, FVertPos = 0;
    int FHorzRange = 0, FVertRange = 0;
    bool FAutoScroll = true;
    bool FUpdating = false;
};

// A top-level window. Width and Height include the window frame, as stored in a form
// description; the client area is FrameWidth and FrameHeight smaller.
class TCustomForm : public TScrollingWinControl {
public:
    static constexpr int FrameWidth = 8;
    static constexpr int FrameHeight = 27;

    explicit TCustomForm(TComponent* AOwner);
    ~TCustomForm() override;

    // Reads the stored description of the form's class (when one is registered), then runs
    // OnCreate. Application->CreateForm calls it.
    void InitializeNewForm();
    void Close();
    void SetClientWidth(int Value) { SetWidth(Value + FrameWidth); }
    void SetClientHeight(int Value) { SetHeight(Value + FrameHeight); }
    void SetVisible(bool Value) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnClose;

protected:
    bool IsForm() const override { return true; }
    void UpdateShowing() override;
    void ApplyGeometry() override;
    void WidgetResized(int W, int H) override;
    TSize AreaSize() const override;
    void TextChanged() override;
    virtual void DoCreate();

private:
    friend class TFormHost;
    void Closed();
};

class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

using TExceptionEvent = TEvent<TObject*, const std::exception&>;

class TApplication : public TComponent {
public:
    // Creates the Qt application (or uses the one that exists) and becomes the global
    // Application when there is none yet.
    TApplication(int& Argc, char** Argv);
    ~TApplication() override;

    void Initialize() {}
    // Creates a form of class T owned by the application, stores it in *Reference before it
    // loads, loads its stored description and runs its OnCreate. The first form is the main form.
    // A stored description that cannot be read ends the program: its message, naming the file and
    // the line, goes to the standard error and to a message box, and the program exits with 1.
    template <class T> void CreateForm(T** Reference) {
        static_assert(std::is_base_of_v<TCustomForm, T>);
        T* form = new T(this);
        *Reference = form;
        try {
            form->InitializeNewForm();
        } catch (const EReadError& e) {
            *Reference = nullptr;
            delete form;
            FormLoadFailed(e);
        } catch (...) {
            *Reference = nullptr;
            delete form;
            throw;
        }
        if (!FMainForm) FMainForm = form;
    }
    // Shows the main form and handles events until it closes. Without a main form (forms made
    // with new and shown), the first form shown takes its place.
    void Run();
    // Handles the events waiting now (paint, input, timers); may re-enter the caller.
    void ProcessMessages();
    // The same, except the user's input (keys, clicks), which waits in its order for the event
    // loop: a handler that lets other work run cannot have the next key overtake its own.
    void ProcessMessagesExceptInput();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    TCustomForm* MainForm() const { return FMainForm; }

    // The default exception handler: OnException when assigned, else the message in a message box.
    void HandleException(std::exception_ptr E);
    void HandleException(const std::exception& E);
    void ShowException(const std::exception& E);
    TExceptionEvent OnException;

    TDialogService& DialogService() { return *FDialogs; }
    // Installs Service; answers the one it replaces.
    std::unique_ptr<TDialogService> SetDialogService(std::unique_ptr<TDialogService> Service);

    String Title() const { return FTitle; }
    void SetTitle(const String& Value);

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TCustomForm;
    [[noreturn]] void FormLoadFailed(const EReadError& E);
    static TCustomForm* FirstShownForm();
    int FArgc;
    std::vector<char*> FArgv;
    std::unique_ptr<QApplication> FQtApp;
    std::unique_ptr<TDialogService> FDialogs;
    TCustomForm* FMainForm = nullptr;
    bool FTerminated = false;
    bool FHandling = false;
    String FTitle;
};

// The application object; the only global of the program.
extern TApplication* Application;

// Declares the published properties of the standard controls (called by TApplication).
void RegisterUiClasses();
