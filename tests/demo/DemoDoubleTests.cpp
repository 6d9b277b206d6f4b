// The demo form against the recording engine double: what loading and start-up send, and the
// call orders of the filter and table commands.
#include "RecordingEngine.h"
#include "UiTesting.h"
#include "Unit1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class DemoDoubleTest : public ::testing::Test {
protected:
    void SetUp() override { TRecordingEngine::Install(); }
    void TearDown() override {
        delete Form;
        TRecordingEngine::Uninstall();
    }
    TForm1* Form = nullptr;
};

TEST_F(DemoDoubleTest, LoadingSendsTheStoredSettingsAndFormCreateOpens) {
    Form = new TForm1(nullptr);
    ReadStoredDescription(Form);
    TRecordingEngine* engine = TRecordingEngine::Newest();
    auto log = engine->Log();
    EXPECT_THAT(std::vector<String>(log.begin() + 6, log.end()),
                ElementsAre("SetAccessUser(Designer)", "SetSchemaFileName(customer.SFD)", "SetReadOnly(False)"));
    EXPECT_EQ(engine->CountOf("Open"), 0);
    EXPECT_FALSE(Form->TbMain->Active());

    engine->ClearLog();
    Form->OnCreate(Form);
    log = engine->Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "SetSchemaFileName(customer.SFD)");
    EXPECT_EQ(log[1], "Open");
    EXPECT_EQ(Form->Label2->Caption(), "0");
}

TEST_F(DemoDoubleTest, FilterCommandsSendTheTypedLines) {
    Form = new TForm1(nullptr);
    Form->InitializeNewForm();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    engine->Answer("RecordCount", 16);

    engine->ClearLog();
    Form->Button3->Click(); // Edit2 empty: one line
    Form->Button3->Click(); // again: the same line a second time, nothing cleared
    EXPECT_THAT(engine->Log(),
                ElementsAre("SetFiltered(False)", "AddFilterCommand(過濾客戶,CustNo,1,2,=,15,)", "SetFiltered(True)",
                            "RecordCount", "SetFiltered(False)", "AddFilterCommand(過濾客戶,CustNo,1,2,=,15,)",
                            "SetFiltered(True)", "RecordCount"));
    EXPECT_EQ(Form->Label2->Caption(), "16");

    engine->ClearLog();
    Form->Edit2->SetText("   ");
    Form->Edit1->SetText("");
    Form->Button3->Click(); // a line of spaces is sent; an empty one is not
    EXPECT_THAT(engine->Log(), ElementsAre("SetFiltered(False)", "AddFilterCommand(   )", "SetFiltered(True)",
                                           "RecordCount"));

    engine->ClearLog();
    engine->Answer("RecordCount", 60);
    Form->Button4->Click();
    EXPECT_THAT(engine->Log(), ElementsAre("SetFiltered(False)", "ClearFilterCommands", "RecordCount"));
    EXPECT_EQ(Form->Label2->Caption(), "60");
}

TEST_F(DemoDoubleTest, EmptyTableOnAnEmptyEngineOnlyAsks) {
    Form = new TForm1(nullptr);
    Form->InitializeNewForm();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    engine->ClearLog();
    engine->Answer("IsEmpty", true);
    Form->Button2->Click();
    EXPECT_THAT(engine->Log(), ElementsAre("IsEmpty"));
    engine->ClearLog();
    engine->Queue("IsEmpty", {false, false, true});
    Form->Button2->Click();
    EXPECT_THAT(engine->Log(), ElementsAre("IsEmpty", "Delete", "IsEmpty", "Delete", "IsEmpty"));
}

TEST_F(DemoDoubleTest, CurrentRecordNumberGoesToEdit3) {
    Form = new TForm1(nullptr);
    Form->InitializeNewForm();
    TRecordingEngine::Newest()->Answer("RecNo", 7);
    Form->Button5->Click();
    EXPECT_EQ(Form->Edit3->Text(), "7");
}

} // namespace
