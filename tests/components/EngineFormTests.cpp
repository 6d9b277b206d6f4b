// The components on a form with the real record engine on a temporary table: the bar moves
// through the records, bound edits and the label follow, typed values are posted and are
// still there after the table is closed and opened again.
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class EngineFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        char pattern[] = "/tmp/zarn-form-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::ofstream(Dir / "shop.SFD") << "table shop\n"
                                           "storage shop.sqlite\n"
                                           "field CustNo  integer 10 key\n"
                                           "field Company text    30\n"
                                           "field City    text    15\n";
        BuildForm();
        // Three customers, stored through the engine itself.
        const IFileDataSetPtr& e = DS->FEngine;
        for (auto [no, company, city] : {std::tuple{"1501", "Lotus Trading", "Taipei"},
                                         std::tuple{"1502", "Harbor Outfitters", "Kaohsiung"},
                                         std::tuple{"1503", "Jade Sea Gear", "Tainan"}}) {
            e.Append();
            e.SetFieldValue("CustNo", no);
            e.SetFieldValue("Company", company);
            e.SetFieldValue("City", city);
            e.Post();
        }
        e.First();
    }
    void TearDown() override {
        delete Form;
        fs::remove_all(Dir);
    }
    void BuildForm() {
        delete Form;
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 660, 140);
        DS = new TZarnFileDataSet(Form);
        DS->SetSchemaFileName((Dir / "shop.SFD").string());
        Src = new TZarnFileDataSource(Form);
        Src->SetDataSet(DS);
        Nav = new TZarnFileDBNavigator(Form);
        Nav->SetParent(Form);
        Nav->SetBounds(8, 100, 630, 31);
        Nav->SetDataSource(Src);
        Company = new TZarnFileDBEdit(Form);
        Company->SetParent(Form);
        Company->SetBounds(8, 8, 200, 21);
        Company->SetDataSource(Src);
        Company->SetDataField("Company");
        City = new TZarnFileDBEdit(Form);
        City->SetParent(Form);
        City->SetBounds(8, 40, 200, 21);
        City->SetDataSource(Src);
        City->SetDataField("City");
        CustNo = new TZarnFileDBText(Form);
        CustNo->SetName("LbCustNo");
        CustNo->SetParent(Form);
        CustNo->SetBounds(220, 8, 80, 16);
        CustNo->SetDataSource(Src);
        CustNo->SetDataField("CustNo");
        DS->SetActive(true);
        ShowAndActivate(Form);
    }

    fs::path Dir;
    TForm* Form = nullptr;
    TZarnFileDataSet* DS = nullptr;
    TZarnFileDataSource* Src = nullptr;
    TZarnFileDBNavigator* Nav = nullptr;
    TZarnFileDBEdit* Company = nullptr;
    TZarnFileDBEdit* City = nullptr;
    TZarnFileDBText* CustNo = nullptr;
};

TEST_F(EngineFormTest, TheBarMovesAndTheControlsFollow) {
    ClickAt(Nav->FBtnFirst);
    EXPECT_EQ(CustNo->Caption(), "1501");
    EXPECT_EQ(Company->Text(), "Lotus Trading");
    EXPECT_FALSE(Nav->FBtnFirst->Enabled());
    EXPECT_TRUE(Nav->FBtnPrior->Enabled());
    ClickAt(Nav->FBtnNext);
    EXPECT_EQ(CustNo->Caption(), "1502");
    EXPECT_EQ(City->Text(), "Kaohsiung");
    ClickAt(Nav->FBtnLast);
    EXPECT_EQ(CustNo->Caption(), "1503");
    EXPECT_FALSE(Nav->FBtnLast->Enabled());
    EXPECT_TRUE(Nav->FBtnNext->Enabled());
    ClickAt(Nav->FBtnPrior);
    EXPECT_EQ(Company->Text(), "Harbor Outfitters");
}

TEST_F(EngineFormTest, TypingIntoAnEditAndPostingStoresTheValue) {
    ClickAt(Nav->FBtnNext);
    ClickAt(City);
    PressKey(Qt::Key_End);
    TypeText(" Port");
    EXPECT_EQ(DS->FEngine.State(), "Edit");
    EXPECT_TRUE(Nav->FBtnSave->Enabled());
    EXPECT_FALSE(Nav->FBtnNext->Enabled());
    ClickAt(Nav->FBtnSave);
    EXPECT_EQ(DS->FEngine.State(), "Browse");
    EXPECT_EQ(DS->FEngine.GetFieldValue("City").AsString(), "Kaohsiung Port");

    // Closed and opened again, even by a new form: the value is stored.
    DS->SetActive(false);
    EXPECT_EQ(City->Text(), "");
    EXPECT_EQ(CustNo->Caption(), "LbCustNo");
    BuildForm();
    DS->FEngine.GotoRecordNotify(2);
    EXPECT_EQ(City->Text(), "Kaohsiung Port");
}

TEST_F(EngineFormTest, InsertPostAndDeleteThroughTheBar) {
    ClickAt(Nav->FBtnAdd);
    EXPECT_EQ(Company->Text(), "");
    EXPECT_EQ(CustNo->Caption(), "");
    ClickAt(Company);
    TypeText("Orchid Aqua Center");
    ClickAt(City);
    TypeText("Keelung");
    // The new record needs its key: the engine refuses the post and keeps what was typed.
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("Post refused: field \"CustNo\": the key field must have a value", mrOk);
        ClickAt(Nav->FBtnSave);
    }
    EXPECT_EQ(DS->FEngine.State(), "Insert");
    ClickAt(Nav->FBtnCancel);
    EXPECT_EQ(DS->FEngine.RecordCount(), 3);

    ClickAt(Nav->FBtnFirst);
    {
        TScriptedDialogs dialogs;
        dialogs.ExpectMessageDlg("確定要刪除資料??", mrYes);
        ClickAt(Nav->FBtnDelete);
    }
    EXPECT_EQ(DS->FEngine.RecordCount(), 2);
    EXPECT_EQ(CustNo->Caption(), "1502");
}

} // namespace
