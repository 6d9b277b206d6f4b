/*
 * Message boxes, text prompts and progress dialogs reach the user through the TDialogService held
 * by the application object, so replacing that service redirects the calls made through the free
 * functions. The Qt service builds a dialog per call over the active window and translates between
 * String and QString and between the two sets of button codes. The scripted service shows nothing:
 * it records the dialog, matches it against the front of a queue of expectations and returns the
 * answer stored there. Expectations must therefore be queued before the dialogs come, in the same
 * order.
 */
#include "Dialogs.h"

#include "Forms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

// Looked up at each call and not cached, because SetDialogService may replace the service between
// two dialogs.
TDialogService& Service() {
    if (!Application) throw Exception("Dialogs need the application object");
    return Application->DialogService();
}

} // namespace

TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) {
    return Service().MessageDlg(Msg, DlgType, Buttons, HelpCtx);
}

void ShowMessage(const String& Msg) { Service().ShowMessage(Msg); }

std::unique_ptr<TProgressDialog> ShowProgress(const String& Caption, int Total) {
    return Service().ShowProgress(Caption, Total);
}

bool InputQuery(const String& Caption, const String& Prompt, String& Value) {
    return Service().InputQuery(Caption, Prompt, Value);
}

// Value is written only when the user accepts, so a cancelled prompt leaves the caller's text as
// it was. The ok flag tells an accepted empty text from a cancel, since getText returns an empty
// string for both.
bool TQtDialogService::InputQuery(const String& Caption, const String& Prompt, String& Value) {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(Caption),
                                               QString::fromStdString(Prompt), QLineEdit::Normal,
                                               QString::fromStdString(Value), &ok);
    if (ok) Value = text.toStdString();
    return ok;
}

TModalResult TQtDialogService::MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int) {
    // Searched from the top, so the first row wins where two share a Qt button: with both mbAll
    // and mbYesToAll requested, a press of YesToAll returns mrAll.
    static const struct {
        TMsgDlgBtn Button;
        QMessageBox::StandardButton Qt;
        TModalResult Result;
    } buttons[] = {
        {mbYes, QMessageBox::Yes, mrYes},           {mbNo, QMessageBox::No, mrNo},
        {mbOK, QMessageBox::Ok, mrOk},              {mbCancel, QMessageBox::Cancel, mrCancel},
        {mbAbort, QMessageBox::Abort, mrAbort},     {mbRetry, QMessageBox::Retry, mrRetry},
        {mbIgnore, QMessageBox::Ignore, mrIgnore},  {mbAll, QMessageBox::YesToAll, mrAll},
        {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
        {mbHelp, QMessageBox::Help, mrNone},
    };
    // Indexed by TMsgDlgType, as icons is: both must keep the order of that enum.
    static const char* titles[] = {"Warning", "Error", "Information", "Confirm", ""};
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question, QMessageBox::NoIcon};
    QMessageBox::StandardButtons set;
    for (const auto& b : buttons)
        if (Buttons.Contains(b.Button)) set |= b.Qt;
    // An empty Buttons set gets an OK button. No row of the table then passes the Contains test,
    // so the final return turns the answer into mrOk.
    if (set == QMessageBox::NoButton) set = QMessageBox::Ok;
    QString title = DlgType == mtCustom ? QApplication::applicationName() : QString(titles[DlgType]);
    QMessageBox box(icons[DlgType], title, QString::fromStdString(Msg), set, QApplication::activeWindow());
    int answer = box.exec();
    for (const auto& b : buttons)
        if (answer == b.Qt && Buttons.Contains(b.Button)) return b.Result;
    return answer == QMessageBox::Ok ? mrOk : mrCancel;
}

void TQtDialogService::ShowMessage(const String& Msg) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromStdString(Msg),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

namespace {

// Window-modal over the active window: the form beneath takes no input while the work runs.
// The dialog's own events (Cancel, painting) are handled at an update at most every 50 ms and
// at the last one: handling them at every step would repaint the windows behind at every
// record and make the work itself slow.
class TQtProgressDialog : public TProgressDialog {
public:
    TQtProgressDialog(const String& Caption, int Total)
        : FDialog(QString(), "Cancel", 0, Total, QApplication::activeWindow()) {
        FDialog.setWindowTitle(QString::fromStdString(Caption));
        FDialog.setWindowModality(Qt::WindowModal);
        // Qt by default holds a progress dialog back until the work has lasted a while; 0 removes
        // that delay.
        FDialog.setMinimumDuration(0);
        // With automatic close and reset left on, Qt would reset and hide the dialog on reaching
        // the total, while the caller still holds it and may update it again.
        FDialog.setAutoClose(false);
        FDialog.setAutoReset(false);
        FDialog.setMinimumWidth(320);
        FDialog.show();
        // Lets the dialog paint before the caller starts work that may not return to the event
        // loop for some time.
        QApplication::processEvents();
        FSinceDrawn.start();
    }
    void Update(int Done, const String& Text) override {
        // The first update and one that reaches the total are drawn whatever the clock says. With
        // a total of 100 and 20 ms since the last drawing, a Done of 40 returns here and its text
        // is dropped, while 100 goes through.
        if (FDrawnOnce && FSinceDrawn.elapsed() < 50 && Done < FDialog.maximum()) return;
        FDialog.setLabelText(QString::fromStdString(Text));
        FDialog.setValue(Done);
        QApplication::processEvents();
        // Restarted after the events are handled, so slow painting does not use up the 50 ms left
        // to the work.
        FSinceDrawn.restart();
        FDrawnOnce = true;
    }
    bool Cancelled() const override { return FDialog.wasCanceled(); }

private:
    QProgressDialog FDialog;
    QElapsedTimer FSinceDrawn;
    bool FDrawnOnce = false;
};

} // namespace

std::unique_ptr<TProgressDialog> TQtDialogService::ShowProgress(const String& Caption, int Total) {
    return std::make_unique<TQtProgressDialog>(Caption, Total);
}

// ---------------------------------------------------------------------------------------------

void TRecordedProgressDialog::Update(int Done, const String& Text) {
    FRecord->Updates.push_back(Done);
    FRecord->Text = Text;
}

bool TRecordedProgressDialog::Cancelled() const {
    // The last count given stands for what the user sees, 0 before the first update. With CancelAt
    // 3, updates 1 and 2 leave the answer false and 3 makes it true; CancelAt 0 cancels from the
    // start.
    const int shown = FRecord->Updates.empty() ? 0 : FRecord->Updates.back();
    return FRecord->CancelAt >= 0 && shown >= FRecord->CancelAt;
}

void TScriptedDialogService::ExpectMessageDlg(const String& Text, TModalResult Result) {
    FScript.push_back(TStep{TKind::MessageDlg, Text, Result, -1, std::nullopt});
}

void TScriptedDialogService::ExpectShowMessage(const String& Text) {
    FScript.push_back(TStep{TKind::ShowMessage, Text, mrOk, -1, std::nullopt});
}

void TScriptedDialogService::ExpectInputQuery(const String& Prompt, std::optional<String> Answer) {
    // Braced initialisers are evaluated left to right, so Answer is tested for the result before
    // it is moved into the step.
    FScript.push_back(TStep{TKind::InputQuery, Prompt, Answer ? mrOk : mrCancel, -1, std::move(Answer)});
}

bool TScriptedDialogService::InputQuery(const String&, const String& Prompt, String& Value) {
    TShownDialog shown{false, Prompt, mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}, 0};
    shown.IsInputQuery = true;
    FShown.push_back(shown);
    auto step = Take(TKind::InputQuery, Prompt);
    // A failed match and a scripted cancel look the same to the caller: false, with Value
    // untouched.
    if (!step || !step->Answer) return false;
    Value = *step->Answer;
    return true;
}

void TScriptedDialogService::ExpectProgress(const String& Caption, int CancelAt) {
    FScript.push_back(TStep{TKind::Progress, Caption, mrNone, CancelAt, std::nullopt});
}

TModalResult TScriptedDialogService::MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                                int HelpCtx) {
    FShown.push_back(TShownDialog{true, Msg, DlgType, Buttons, HelpCtx});
    auto step = Take(TKind::MessageDlg, Msg);
    return step ? step->Result : mrNone;
}

void TScriptedDialogService::ShowMessage(const String& Msg) {
    FShown.push_back(TShownDialog{false, Msg, mtInformation, TMsgDlgButtons{mbOK}, 0});
    Take(TKind::ShowMessage, Msg);
}

std::unique_ptr<TProgressDialog> TScriptedDialogService::ShowProgress(const String& Caption, int Total) {
    FShown.push_back(TShownDialog{false, Caption, mtInformation, TMsgDlgButtons{mbCancel}, 0, true});
    auto step = Take(TKind::Progress, Caption);
    // Shared with the dialog, so a test can still read the updates after the dialog is freed. A
    // dialog that missed the script gets a record too, with CancelAt -1.
    auto record = std::make_shared<TShownProgress>();
    record->Caption = Caption;
    record->Total = Total;
    record->CancelAt = step ? step->CancelAt : -1;
    FProgresses.push_back(record);
    return std::make_unique<TRecordedProgressDialog>(record);
}

// Removes the front step even when it does not match, so one wrong dialog uses up one expectation
// and the next dialog is compared with the next step.
std::optional<TScriptedDialogService::TStep> TScriptedDialogService::Take(TKind Kind, const String& Text) {
    // Indexed by TKind, so the order must follow that enum.
    static const char* const names[] = {"MessageDlg", "ShowMessage", "ShowProgress", "InputQuery"};
    const char* kind = names[static_cast<int>(Kind)];
    if (FScript.empty()) {
        Failure(String("unexpected ") + kind + "(\"" + Text + "\")");
        return std::nullopt;
    }
    TStep step = FScript.front();
    FScript.pop_front();
    if (step.Kind != Kind || step.Text != Text) {
        Failure(String(kind) + "(\"" + Text + "\") shown where " + names[static_cast<int>(step.Kind)] + "(\"" +
                step.Text + "\") was expected");
        return std::nullopt;
    }
    return step;
}

void TScriptedDialogService::Failure(const String& Why) {
    // Stored before the callback runs, so the failure stays in Failures() even if OnFailure
    // throws.
    FFailures.push_back(Why);
    if (OnFailure) OnFailure(Why);
}
