// The demo's own form, typed into as a user does: the grid beside the bound edit on the same
// key, the pick-list City column, the filter button while a cell is typed, and the keys people
// press. What is typed is what is stored; no key changes a record by itself.
#include "DBTables.h"
#include "UiTesting.h"
#include "Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";
enum { ColCustNo = 0, ColCompany = 1, ColCity = 4 };

class DemoTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn-demo-typing-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::copy_file(fs::path(ZARN_DEMO_SOURCE_DIR) / "customer.SFD", Dir / "customer.SFD");
        Previous = fs::current_path();
        fs::current_path(Dir);
        RegisterAlias("DBDEMOS", ZARN_SAMPLE_DIR);
        Form = new TForm1(nullptr);
        Form->InitializeNewForm();
        ShowAndActivate(Form);
        ClickAt(Form->Button1); // Add Datas
        ClickAt(Form->ZarnFileDBNavigator1->FBtnFirst);
        // Another program on the same table reads back what is stored.
        Other = new TZarnFileDataSet(nullptr);
        Other->SetSchemaFileName((Dir / "customer.SFD").string());
        Other->SetActive(true);
    }
    void TearDown() override {
        delete Other;
        delete Form;
        fs::current_path(Previous);
        fs::remove_all(Dir);
    }

    const IFileDataSetPtr& Engine() const { return Form->TbMain->FEngine; }
    String State() const { return Engine().State().AsString(); }
    TZarnFileDBGrid* Grid() const { return Form->ZarnFileDBGrid1; }
    TGridCell* Cell(int Col, int Row) const { return Grid()->Columns()->GetCell(Col, Row); }
    // The click lands in the cell's text, left of a "..." button.
    void ClickCell(int Col, int Row) { ClickAt(Cell(Col, Row), 5, 5); }
    // Every stored record, field by field, as another program reads it now.
    std::vector<std::vector<String>> Stored() {
        const IFileDataSetPtr& e = Other->FEngine;
        e.ProcessPending();
        std::vector<std::vector<String>> all;
        const int64_t fields = e.FieldCount().AsInteger();
        for (int64_t i = 1, n = e.RecordCount().AsInteger(); i <= n; ++i) {
            e.GotoRecord(i);
            std::vector<String> values;
            for (int64_t f = 0; f < fields; ++f)
                values.push_back(e.GetFieldValue(e.FieldName(static_cast<int>(f)).AsString()).AsString());
            all.push_back(values);
        }
        return all;
    }
    String Rules() const { return Grid()->CheckInvariants(&Form->TbMain->FEngine); }

    fs::path Dir, Previous;
    TForm1* Form = nullptr;
    TZarnFileDataSet* Other = nullptr;
};

TEST_F(DemoTypingTest, ANumberTypedIntoTheGridsCustNoCellIsStored) {
    TScriptedDialogs dialogs;
    const String key = Cell(ColCustNo, 1)->CellText();
    ClickCell(ColCustNo, 1);
    PressKey(Qt::Key_End);
    TypeText("7");
    ASSERT_EQ(State(), "Edit");
    // The bound edit on the same field shows what the grid holds.
    EXPECT_EQ(Form->ZarnFileDBEdit1->Text(), key + "7");
    ClickAt(Form->ZarnFileDBNavigator1->FBtnSave);
    EXPECT_EQ(State(), "Browse");
    bool found = false;
    for (const auto& r : Stored())
        found = found || r[0] == key + "7";
    EXPECT_TRUE(found) << key << "7 is not stored";
    EXPECT_EQ(Rules(), "");
}

TEST_F(DemoTypingTest, DownTwiceInTheCityColumnChangesNoRecord) {
    TScriptedDialogs dialogs; // no question may come
    const auto before = Stored();
    ClickCell(ColCity, 0);
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Engine().RecNo().AsInteger(), 3);
    EXPECT_EQ(Stored(), before);
}

TEST_F(DemoTypingTest, CtrlCThenPostChangesNoRecordsVersion) {
    TScriptedDialogs dialogs;
    ClickCell(ColCompany, 2);
    const String company = Cell(ColCompany, 2)->CellText();
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), company);
    EXPECT_EQ(State(), "Browse");
    EXPECT_EQ(Engine().IsRecordChanged(), false);
    ClickAt(Form->ZarnFileDBNavigator1->FBtnSave); // disabled: nothing to store
    // Another program edits the record as it stood: nobody rewrote it meanwhile.
    Other->FEngine.GotoRecord(3);
    EXPECT_EQ(Other->FEngine.GetFieldValue("Company").AsString(), company);
    EXPECT_EQ(Engine().IsRecordChanged(), false);
}

TEST_F(DemoTypingTest, EnterThroughANewRecordStoresItAndLeavesNothingInEdit) {
    // The key typed into the grid's cell, or into the bound edit beside it as the README says.
    for (bool inEdit : {false, true}) {
        SCOPED_TRACE(inEdit ? "key in the bound edit" : "key in the grid");
        const String key = inEdit ? "9002" : "9001";
        TScriptedDialogs dialogs;
        ClickAt(Form->ZarnFileDBNavigator1->FBtnAdd);
        ASSERT_EQ(State(), "Insert");
        if (inEdit) {
            ClickAt(Form->ZarnFileDBEdit1);
            TypeText(QString::fromStdString(key));
            ClickCell(ColCompany, 0);
        } else {
            ClickCell(ColCustNo, 0);
            TypeText(QString::fromStdString(key));
            PressKey(Qt::Key_Return);
        }
        TypeText("Nine");
        const int columns = Grid()->Columns()->Count();
        for (int c = ColCompany + 1; c < columns; ++c) {
            PressKey(Qt::Key_Return);
            if (c == columns - 1) TypeText("2027-01-04");
        }
        PressKey(Qt::Key_Return);
        EXPECT_EQ(State(), "Browse");
        bool found = false;
        for (const auto& r : Stored())
            found = found || (r[0] == key && r[1] == "Nine");
        EXPECT_TRUE(found);
        // Enter goes on through the next record's cells, the pick list among them: nothing is
        // changed, and leaving the row asks nothing.
        for (int c = 0; c < columns; ++c)
            PressKey(Qt::Key_Return);
        EXPECT_EQ(State(), "Browse");
        ClickCell(ColCompany, 5);
        EXPECT_EQ(State(), "Browse");
        EXPECT_EQ(Rules(), "");
    }
}

TEST_F(DemoTypingTest, TheFilterButtonWhileACellIsTypedKeepsTheHighlightOnTheCursorsRecord) {
    for (bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "then Enter" : "then Cancel");
        ClickAt(Form->Button4); // the filter off
        ClickAt(Form->ZarnFileDBNavigator1->FBtnLast);
        TScriptedDialogs dialogs;
        ClickCell(ColCompany, 4);
        const String edited = Engine().GetFieldValue("CustNo").AsString();
        PressKey(Qt::Key_End);
        TypeText("Q");
        ASSERT_EQ(State(), "Edit");
        ClickAt(Form->Button3); // the filter on: customers whose number begins with 15
        EXPECT_EQ(Rules(), "");
        if (enter) {
            PressKey(Qt::Key_Return);
            ClickAt(Form->ZarnFileDBNavigator1->FBtnSave);
        } else {
            ClickAt(Form->ZarnFileDBNavigator1->FBtnCancel);
        }
        EXPECT_EQ(State(), "Browse");
        EXPECT_EQ(Rules(), "");
        ASSERT_NE(Grid()->CurrentCell(), nullptr);
        EXPECT_EQ(Grid()->CurrentCell()->ShownRecordNo(), Engine().RecNo().AsInteger());
        // Nothing typed went into another record.
        for (const auto& r : Stored()) {
            if (r[0] == edited) continue;
            EXPECT_NE(r[1].back(), 'Q') << r[0];
        }
    }
}

} // namespace
