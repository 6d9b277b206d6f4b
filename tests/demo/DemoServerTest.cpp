// The demo form on a table of a PostgreSQL server: the only change is the schema file's
// storage line, which names the server instead of a file.
#include "DBTables.h"
#include "PgServer.h"
#include "UiTesting.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DemoOnPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn-demo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::ifstream in(fs::path(ZARN_DEMO_SOURCE_DIR) / "customer.SFD", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string line = "\nstorage customer.sqlite";
        ASSERT_NE(text.find(line), std::string::npos);
        text.replace(text.find(line), line.size(), "\nserver " + Server.ConnInfo());
        std::ofstream(Dir / "customer.SFD", std::ios::binary) << text;
        Previous = fs::current_path();
        fs::current_path(Dir);
        RegisterAlias("DBDEMOS", ZARN_SAMPLE_DIR);
    }
    void TearDown() override {
        delete Form;
        fs::current_path(Previous);
        fs::remove_all(Dir);
    }
    void OpenForm() {
        delete Form;
        Form = new TForm1(nullptr);
        Form->InitializeNewForm();
        ShowAndActivate(Form);
    }
    int64_t Count() const { return Form->TbMain->FEngine.RecordCount().AsInteger(); }

    TPgServer Server;
    fs::path Dir, Previous;
    TForm1* Form = nullptr;
};

TEST_F(DemoOnPostgres, TheFormWorksOnAServerTableAsOnAFile) {
    OpenForm();
    EXPECT_TRUE(Form->TbMain->Active());
    EXPECT_EQ(Count(), 0);
    ClickAt(Form->Button1); // Add Datas
    EXPECT_EQ(Count(), 60);
    EXPECT_EQ(Form->Label2->Caption(), "60");
    ClickAt(Form->Button3); // the preset filter: customer numbers beginning with 15
    EXPECT_EQ(Form->Label2->Caption(), "16");
    ClickAt(Form->Button4);
    EXPECT_EQ(Form->Label2->Caption(), "60");
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), Form->TbMain->FEngine.GetFieldValue("CustNo").AsString());
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1)
        << "no storage file beside the schema";

    OpenForm(); // a second start of the program finds the records on the server
    EXPECT_EQ(Count(), 60);
    ClickAt(Form->Button2); // Empty Table
    EXPECT_EQ(Count(), 0);
}

} // namespace
