#include "Dialogs.h"

#include "Forms.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TDialogService& Service() {
    if (!Application) throw Exception("Dialogs need the application object");
    return Application->DialogService();
}

} // namespace

TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) {
    return Service().MessageDlg(Msg, DlgType, Buttons, HelpCtx);
}

void ShowMessage(const String& Msg) { Service().ShowMessage(Msg); }

TModalResult TQtDialogService::MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int) {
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
    static const char* titles[] = {"Warning", "Error", "Information", "Confirm", ""};
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question, QMessageBox::NoIcon};
    QMessageBox::StandardButtons set;
    for (const auto& b : buttons)
        if (Buttons.Contains(b.Button)) set |= b.Qt;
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

// ---------------------------------------------------------------------------------------------

void TScriptedDialogService::ExpectMessageDlg(const String& Text, TModalResult Result) {
    FScript.push_back(TStep{true, Text, Result});
}

void TScriptedDialogService::ExpectShowMessage(const String& Text) { FScript.push_back(TStep{false, Text, mrOk}); }

TModalResult TScriptedDialogService::MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                                int HelpCtx) {
    FShown.push_back(TShownDialog{true, Msg, DlgType, Buttons, HelpCtx});
    return Take(true, Msg);
}

void TScriptedDialogService::ShowMessage(const String& Msg) {
    FShown.push_back(TShownDialog{false, Msg, mtInformation, TMsgDlgButtons{mbOK}, 0});
    Take(false, Msg);
}

TModalResult TScriptedDialogService::Take(bool IsMessageDlg, const String& Text) {
    const char* kind = IsMessageDlg ? "MessageDlg" : "ShowMessage";
    if (FScript.empty()) {
        Failure(String("unexpected ") + kind + "(\"" + Text + "\")");
        return mrNone;
    }
    TStep step = FScript.front();
    FScript.pop_front();
    if (step.IsMessageDlg != IsMessageDlg || step.Text != Text) {
        Failure(String(kind) + "(\"" + Text + "\") shown where " + (step.IsMessageDlg ? "MessageDlg" : "ShowMessage") +
                "(\"" + step.Text + "\") was expected");
        return mrNone;
    }
    return step.Result;
}

void TScriptedDialogService::Failure(const String& Why) {
    FFailures.push_back(Why);
    if (OnFailure) OnFailure(Why);
}
