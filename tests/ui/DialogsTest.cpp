// The dialog service: Qt message boxes by default, a scripted one in tests.
#include "Dialogs.h"
#include "Forms.h"
#include "UiTesting.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Checks the dialog service in both forms: the scripted one, which answers from a list of
// expectations and records what was shown, and the Qt one, which opens a real progress dialog.
// Some tests go through the global MessageDlg and ShowMessage with a TScriptedDialogs in scope;
// others call a service object directly, so that its failure reports can be collected.
// Expectations must be set before the dialogs they answer, in the same order. A progress dialog
// lasts as long as the object that ShowProgress returns.
TEST(Dialogs, TheScriptAnswersInOrderAndRecordsEveryText) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessageDlg("確定要刪除資料??", mrYes);
    dialogs.ExpectShowMessage("Field:(CustNo) Button Is Clicked !!");
    dialogs.ExpectMessageDlg("資料已經被修改!! 是否要儲存 ??", mrNo);
    EXPECT_EQ(MessageDlg("確定要刪除資料??", mtConfirmation, {mbYes, mbNo}, 0), mrYes);
    ShowMessage("Field:(CustNo) Button Is Clicked !!");
    EXPECT_EQ(MessageDlg("資料已經被修改!! 是否要儲存 ??", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
    ASSERT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_EQ(dialogs.Shown()[0].DlgType, mtConfirmation);
    EXPECT_EQ(dialogs.Shown()[0].Buttons, (TMsgDlgButtons{mbYes, mbNo}));
    // ShowMessage goes into the same record as the questions, in its turn, and this flag tells the
    // two apart.
    EXPECT_FALSE(dialogs.Shown()[1].IsMessageDlg);
}

struct TUnexpectedCase {
    const char* Name;
    bool Scripted;
    const char* Failure;
};

class UnexpectedDialog : public ::testing::TestWithParam<TUnexpectedCase> {};

TEST_P(UnexpectedDialog, IsAFailureAndGetsNoAnswer) {
    TScriptedDialogService service;
    std::vector<String> reported;
    // The handler collects the reports, so a failure that is wanted here does not fail the test
    // itself.
    service.OnFailure = [&](const String& Why) { reported.push_back(Why); };
    if (GetParam().Scripted) service.ExpectShowMessage("something else");
    // With no matching expectation the answer is mrNone, which is neither Yes nor No, so code that
    // asks for mrYes does not go ahead.
    EXPECT_EQ(service.MessageDlg("確定要刪除資料??", mtConfirmation, {mbYes, mbNo}, 0), mrNone);
    EXPECT_EQ(reported, (std::vector<String>{GetParam().Failure}));
    EXPECT_EQ(service.Failures(), reported);
    // The dialog is recorded even though it was not expected.
    EXPECT_EQ(service.Shown().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, UnexpectedDialog,
    ::testing::Values(TUnexpectedCase{"NothingExpected", false, "unexpected MessageDlg(\"確定要刪除資料??\")"},
                      TUnexpectedCase{"OtherDialogExpected", true,
                                      "MessageDlg(\"確定要刪除資料??\") shown where ShowMessage(\"something "
                                      "else\") was expected"}),
    [](const auto& Info) { return String(Info.param.Name); });

// The progress dialog of the default service: a real Qt dialog, shown while its object lives,
// whose Cancel button the work sees at its next look.
TEST(Dialogs, TheQtProgressDialogShowsTheCountAndTakesCancel) {
    TQtDialogService service;
    auto progress = service.ShowProgress("Add Datas", 400);
    QProgressDialog* dialog = nullptr;
    // The service returns no widget, so the dialog is looked up among the application's top-level
    // windows. The check for visibility passes over any that is hidden.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Add Datas");
    progress->Update(120, "120 of 400 records added");
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "120 of 400 records added");
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->value(), 120);
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->maximum(), 400);
    EXPECT_FALSE(progress->Cancelled());
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    // The click only sets a state; nothing interrupts the work, which has to ask Cancelled() after
    // its updates.
    cancel->click();
    EXPECT_TRUE(progress->Cancelled());
    progress.reset();
    // Hidden dialogs count here too, so the dialog must be deleted with its object and not merely
    // closed.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(w)) << "the dialog is gone with its object";
}

struct TScriptedProgressCase {
    const char* Name;
    // The count at which the dialog turns cancelled; -1 is never reached, so that run goes to its
    // end.
    int CancelAt;
    std::vector<int> Counts;  // given to the dialog while it says it is not cancelled
};

class ScriptedProgress : public ::testing::TestWithParam<TScriptedProgressCase> {};

TEST_P(ScriptedProgress, RecordsTheCountsAndCancelsWhereScripted) {
    TScriptedDialogService service;
    service.OnFailure = [](const String& Why) { ADD_FAILURE() << Why; };
    service.ExpectProgress("Copy", GetParam().CancelAt);
    std::vector<int> given;
    {
        auto progress = service.ShowProgress("Copy", 5);
        for (int done = 0; done <= 5; ++done) {
            progress->Update(done, std::to_string(done) + " of 5");
            given.push_back(done);
            // Asked after the update, so the count that cancels is still recorded: with CancelAt 2
            // the list is 0, 1, 2.
            if (progress->Cancelled()) break;
        }
        EXPECT_TRUE(service.Progresses()[0]->Open);
    }
    EXPECT_EQ(given, GetParam().Counts);
    ASSERT_EQ(service.Progresses().size(), 1u);
    // The service keeps this record after the progress object has gone, so the last text and the
    // closed state can still be read.
    const TShownProgress& shown = *service.Progresses()[0];
    EXPECT_EQ(shown.Updates, GetParam().Counts);
    EXPECT_EQ(shown.Text, std::to_string(GetParam().Counts.back()) + " of 5");
    EXPECT_EQ(shown.Total, 5);
    EXPECT_FALSE(shown.Open);
    ASSERT_EQ(service.Shown().size(), 1u);
    EXPECT_TRUE(service.Shown()[0].IsProgress);
    EXPECT_EQ(service.Shown()[0].Text, "Copy");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ScriptedProgress,
                         ::testing::Values(TScriptedProgressCase{"NeverCancelled", -1, {0, 1, 2, 3, 4, 5}},
                                           TScriptedProgressCase{"CancelledAtTwo", 2, {0, 1, 2}},
                                           TScriptedProgressCase{"CancelledAtOnce", 0, {0}}),
                         [](const auto& Info) { return String(Info.param.Name); });

TEST(Dialogs, AnUnexpectedProgressDialogIsAFailureAndRunsToItsEnd) {
    TScriptedDialogService service;
    std::vector<String> reported;
    service.OnFailure = [&](const String& Why) { reported.push_back(Why); };
    service.ExpectShowMessage("Done");
    // The caller gets a working progress object even without an expectation, so its loop needs no
    // null check and is not cancelled.
    auto progress = service.ShowProgress("Copy", 3);
    progress->Update(3, "3 of 3");
    EXPECT_FALSE(progress->Cancelled());
    EXPECT_EQ(reported, (std::vector<String>{"ShowProgress(\"Copy\") shown where ShowMessage(\"Done\") was expected"}));
}

TEST(Dialogs, TheServiceCanBeReplacedAndRestored) {
    TDialogService* before = &Application->DialogService();
    {
        // Takes the place of the application's service for this block and puts the earlier one
        // back when it goes out of scope.
        TScriptedDialogs dialogs;
        EXPECT_NE(&Application->DialogService(), before);
    }
    EXPECT_EQ(&Application->DialogService(), before);
}

} // namespace
