// Message dialogs, shown through one replaceable service that the application object holds:
// Qt message boxes by default, a scripted service in tests.
#pragma once

#include "TypInfo.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                              mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// A progress dialog, open while the object lives: a caption, a text, a bar from 0 to the total
// and a Cancel button. Long work updates it between its steps and stops once it is cancelled.
class TProgressDialog {
public:
    virtual ~TProgressDialog() = default;
    // Shows Done of the total with Text, and takes the user's input (the Cancel button) in.
    virtual void Update(int Done, const String& Text) = 0;
    // True once the user has pressed Cancel.
    virtual bool Cancelled() const = 0;
};

class TDialogService {
public:
    virtual ~TDialogService() = default;
    virtual TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) = 0;
    virtual void ShowMessage(const String& Msg) = 0;
    virtual std::unique_ptr<TProgressDialog> ShowProgress(const String& Caption, int Total) = 0;
    // Asks for one line of text: Value holds the text offered and, on OK, the text given.
    // False when the user cancels.
    virtual bool InputQuery(const String& Caption, const String& Prompt, String& Value) = 0;
};

// Modal Qt message boxes; a window-modal Qt progress dialog.
class TQtDialogService : public TDialogService {
public:
    TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override;
    void ShowMessage(const String& Msg) override;
    std::unique_ptr<TProgressDialog> ShowProgress(const String& Caption, int Total) override;
    bool InputQuery(const String& Caption, const String& Prompt, String& Value) override;
};

// A modal question or message through the application's dialog service.
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
void ShowMessage(const String& Msg);
// A progress dialog through the application's dialog service, shown until the answer is freed.
std::unique_ptr<TProgressDialog> ShowProgress(const String& Caption, int Total);
// A line of text asked for through the application's dialog service; false when cancelled.
bool InputQuery(const String& Caption, const String& Prompt, String& Value);

struct TShownDialog {
    bool IsMessageDlg = false; // False: ShowMessage (or a progress dialog, when IsProgress)
    String Text;               // of a progress dialog: its caption
    TMsgDlgType DlgType = mtInformation;
    TMsgDlgButtons Buttons;
    int HelpCtx = 0;
    bool IsProgress = false;
    bool IsInputQuery = false; // Text: the prompt
};

// What a recorded progress dialog showed: every count it was given, in order, and the last text.
struct TShownProgress {
    String Caption;
    int Total = 0;
    std::vector<int> Updates;
    String Text;
    bool Open = true;
    // The count at which the user presses Cancel; -1: never.
    int CancelAt = -1;
};

// For tests: a progress dialog that records what it is shown and is cancelled as scripted.
class TRecordedProgressDialog : public TProgressDialog {
public:
    explicit TRecordedProgressDialog(std::shared_ptr<TShownProgress> Record) : FRecord(std::move(Record)) {}
    ~TRecordedProgressDialog() override { FRecord->Open = false; }
    void Update(int Done, const String& Text) override;
    bool Cancelled() const override;

private:
    std::shared_ptr<TShownProgress> FRecord;
};

// For tests: records every dialog and answers from a script. A dialog with no expectation left,
// or with another text than expected, is a failure: it is recorded, reported to OnFailure and
// answered with mrNone.
class TScriptedDialogService : public TDialogService {
public:
    // The next dialog is MessageDlg(Text, ...), answered with Result.
    void ExpectMessageDlg(const String& Text, TModalResult Result);
    // The next dialog is ShowMessage(Text).
    void ExpectShowMessage(const String& Text);
    // The next dialog is a progress dialog with Caption; with CancelAt >= 0 the user presses
    // its Cancel button once it shows that count.
    void ExpectProgress(const String& Caption, int CancelAt = -1);
    // The next dialog is InputQuery with Prompt, answered with Answer (none: cancelled).
    void ExpectInputQuery(const String& Prompt, std::optional<String> Answer);

    const std::vector<TShownDialog>& Shown() const { return FShown; }
    // The progress dialogs shown, in order.
    const std::vector<std::shared_ptr<TShownProgress>>& Progresses() const { return FProgresses; }
    const std::vector<String>& Failures() const { return FFailures; }
    // Expectations no dialog has met yet.
    int Pending() const { return static_cast<int>(FScript.size()); }

    std::function<void(const String&)> OnFailure;

    TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override;
    void ShowMessage(const String& Msg) override;
    std::unique_ptr<TProgressDialog> ShowProgress(const String& Caption, int Total) override;
    bool InputQuery(const String& Caption, const String& Prompt, String& Value) override;

private:
    enum class TKind { MessageDlg, ShowMessage, Progress, InputQuery };
    struct TStep {
        TKind Kind;
        String Text;
        TModalResult Result;
        int CancelAt = -1;
        std::optional<String> Answer;
    };
    // The expected step, or none when the dialog was not the one expected.
    std::optional<TStep> Take(TKind Kind, const String& Text);
    void Failure(const String& Why);

    std::deque<TStep> FScript;
    std::vector<TShownDialog> FShown;
    std::vector<std::shared_ptr<TShownProgress>> FProgresses;
    std::vector<String> FFailures;
};
