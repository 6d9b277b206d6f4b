// The dialog service: Qt message boxes by default, a scripted one in tests.
#include "Dialogs.h"
#include "Forms.h"
#include "UiTesting.h"

#include <gtest/gtest.h>

namespace {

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
    service.OnFailure = [&](const String& Why) { reported.push_back(Why); };
    if (GetParam().Scripted) service.ExpectShowMessage("something else");
    EXPECT_EQ(service.MessageDlg("確定要刪除資料??", mtConfirmation, {mbYes, mbNo}, 0), mrNone);
    EXPECT_EQ(reported, (std::vector<String>{GetParam().Failure}));
    EXPECT_EQ(service.Failures(), reported);
    EXPECT_EQ(service.Shown().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, UnexpectedDialog,
    ::testing::Values(TUnexpectedCase{"NothingExpected", false, "unexpected MessageDlg(\"確定要刪除資料??\")"},
                      TUnexpectedCase{"OtherDialogExpected", true,
                                      "MessageDlg(\"確定要刪除資料??\") shown where ShowMessage(\"something "
                                      "else\") was expected"}),
    [](const auto& Info) { return String(Info.param.Name); });

TEST(Dialogs, TheServiceCanBeReplacedAndRestored) {
    TDialogService* before = &Application->DialogService();
    {
        TScriptedDialogs dialogs;
        EXPECT_NE(&Application->DialogService(), before);
    }
    EXPECT_EQ(&Application->DialogService(), before);
}

} // namespace
