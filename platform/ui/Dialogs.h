// Message dialogs, shown through one replaceable service that the application object holds:
// Qt message boxes by default, a scripted service in tests.
#pragma once

#include "TypInfo.h"

#include <deque>
#include <functional>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                              mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

class TDialogService {
public:
    virtual ~TDialogService() = default;
    virtual TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) = 0;
    virtual void ShowMessage(const String& Msg) = 0;
};

// Modal Qt message boxes.
class TQtDialogService : public TDialogService {
public:
    TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override;
    void ShowMessage(const String& Msg) override;
};

// A modal question or message through the application's dialog service.
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
void ShowMessage(const String& Msg);

struct TShownDialog {
    bool IsMessageDlg = false; // False: ShowMessage
    String Text;
    TMsgDlgType DlgType = mtInformation;
    TMsgDlgButtons Buttons;
    int HelpCtx = 0;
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

    const std::vector<TShownDialog>& Shown() const { return FShown; }
    const std::vector<String>& Failures() const { return FFailures; }
    // Expectations no dialog has met yet.
    int Pending() const { return static_cast<int>(FScript.size()); }

    std::function<void(const String&)> OnFailure;

    TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override;
    void ShowMessage(const String& Msg) override;

private:
    struct TStep {
        bool IsMessageDlg;
        String Text;
        TModalResult Result;
    };
    TModalResult Take(bool IsMessageDlg, const String& Text);
    void Failure(const String& Why);

    std::deque<TStep> FScript;
    std::vector<TShownDialog> FShown;
    std::vector<String> FFailures;
};
