// The demo form against the recording engine double: what loading and start-up send, and the
// call orders of the filter and table commands.
#include "DemoOnRecordingEngine.h"
#include "RecordingEngine.h"
#include "UiTesting.h"
#include "Streaming.h"
#include "Unit1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Form belongs to the base fixture. The tests create it themselves, so each one decides how much
// of the loading has happened before it looks at the log.
class DemoDoubleTest : public TDemoOnRecordingEngine {};

TEST_F(DemoDoubleTest, LoadingSendsTheStoredSettingsAndFormCreateOpens) {
    Form = new TForm1(nullptr);
    // Only the description is read here and OnCreate is not run, so the calls made by loading can
    // be told from those made at start-up.
    ReadStoredDescription(Form);
    TRecordingEngine* engine = TRecordingEngine::Newest();
    auto log = engine->Log();
    // The first six calls are skipped and everything after them must match exactly. A call added
    // or removed among those six shifts this window and fails the test.
    EXPECT_THAT(std::vector<String>(log.begin() + 6, log.end()),
                ElementsAre("SetAccessUser(Designer)", "SetSchemaFileName(customer.SFD)", "SetReadOnly(False)"));
    EXPECT_EQ(engine->CountOf("Open"), 0);
    EXPECT_FALSE(Form->TbMain->Active());

    // Without this the loading calls would still be in front, and log[0] and log[1] would not be
    // the first calls of OnCreate.
    engine->ClearLog();
    Form->OnCreate(Form);
    log = engine->Log();
    // Guards the two indexed reads below. Calls after Open are left open on purpose of this check:
    // only the first two are compared.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "SetSchemaFileName(customer.SFD)");
    EXPECT_EQ(log[1], "Open");
    EXPECT_EQ(Form->Label2->Caption(), "0");
}

TEST_F(DemoDoubleTest, FilterCommandsSendTheTypedLines) {
    Form = new TForm1(nullptr);
    Form->InitializeNewForm();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    // One Answer serves both clicks below, since the count is asked for again after each of them.
    engine->Answer("RecordCount", 16);

    engine->ClearLog();
    Form->Button3->Click(); // Edit2 empty: one line
    Form->Button3->Click(); // again: the same line a second time, nothing cleared
    // Filtering goes off before a line is added and on again afterwards, and only then is the
    // count read for Label2. ElementsAre compares order and number, so an extra call fails too.
    EXPECT_THAT(engine->Log(),
                ElementsAre("SetFiltered(False)", "AddFilterCommand(過濾客戶,CustNo,1,2,=,15,)", "SetFiltered(True)",
                            "RecordCount", "SetFiltered(False)", "AddFilterCommand(過濾客戶,CustNo,1,2,=,15,)",
                            "SetFiltered(True)", "RecordCount"));
    EXPECT_EQ(Form->Label2->Caption(), "16");

    engine->ClearLog();
    // The two edits now hold the opposite of each other: Edit2's spaces must arrive untrimmed,
    // while the emptied Edit1 must add no command at all.
    Form->Edit2->SetText("   ");
    Form->Edit1->SetText("");
    Form->Button3->Click(); // a line of spaces is sent; an empty one is not
    EXPECT_THAT(engine->Log(), ElementsAre("SetFiltered(False)", "AddFilterCommand(   )", "SetFiltered(True)",
                                           "RecordCount"));

    engine->ClearLog();
    engine->Answer("RecordCount", 60);
    Form->Button4->Click();
    // Clearing leaves the filter off: no SetFiltered(True) follows, and the count read last is
    // that of the whole table, here 60.
    EXPECT_THAT(engine->Log(), ElementsAre("SetFiltered(False)", "ClearFilterCommands", "RecordCount"));
    EXPECT_EQ(Form->Label2->Caption(), "60");
}

TEST_F(DemoDoubleTest, EmptyTableOnAnEmptyEngineOnlyAsks) {
    Form = new TForm1(nullptr);
    Form->InitializeNewForm();
    TRecordingEngine* engine = TRecordingEngine::Newest();
    engine->ClearLog();
    // The first answer already ends the loop, so neither a count nor a delete may be sent.
    engine->Answer("IsEmpty", true);
    Form->Button2->Click();
    EXPECT_THAT(engine->Log(), ElementsAre("IsEmpty"));
    engine->ClearLog();
    // Each delete is checked to have removed a record.
    engine->Queue("IsEmpty", {false, false, true});
    // The counts are used in pairs, before and after each delete: 2 then 1 for the first, 1 then 0
    // for the second. The third IsEmpty answers true and ends the loop.
    engine->Queue("RecordCount", {2, 1, 1, 0});
    Form->Button2->Click();
    EXPECT_THAT(engine->Log(), ElementsAre("IsEmpty", "RecordCount", "Delete", "RecordCount", "IsEmpty", "RecordCount",
                                           "Delete", "RecordCount", "IsEmpty"));
}

// "Add Datas" copies the source table row by row: as many fields as the source has, their names
// coming from the engine (which has one more here). An empty source sends the engine nothing; a name the source lacks ends the copy where it is,
// with the source still open and the rows before it already sent.
TEST_F(DemoDoubleTest, AddDatasCopiesRowsByTheEnginesFieldNames) {
    struct TCase {
        const char* Name;
        const char* Csv;
        std::vector<String> Expected;
        // Stands for two outcomes at once: the click throws, and Table1 is left open.
        bool Fails;
    };
    const TCase cases[] = {
        {"empty source", "CustNo,Company\n", {}, false},
        {"two rows", "CustNo,Company\n1501,Lotus Trading\n1502,Harbor Outfitters\n",
         {"Append", "FieldName(0)", "SetFieldValue(CustNo, 1501)", "FieldName(1)",
          "SetFieldValue(Company, Lotus Trading)", "Post", "Append", "FieldName(0)", "SetFieldValue(CustNo, 1502)",
          "FieldName(1)", "SetFieldValue(Company, Harbor Outfitters)", "Post"},
         false},
        {"field missing in the source", "CustNo,City\n1501,Taipei\n",
         {"Append", "FieldName(0)", "SetFieldValue(CustNo, 1501)", "FieldName(1)"}, true},
    };
    char pattern[] = "/tmp/zarn-source-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // The stored form names DBDEMOS as the database of Table1, so registering that alias here is
    // enough to make the form read from this directory.
    RegisterAlias("DBDEMOS", dir.string());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(dir / "source.csv") << c.Csv;
        // A new form for each case keeps an open source or logged calls from reaching the next
        // one. It also brings a new engine, so Newest() has to be asked again below.
        delete Form;
        Form = new TForm1(nullptr);
        Form->InitializeNewForm();
        // The name is changed before the click, while Table1 is still closed; an open table
        // refuses a new name.
        Form->Table1->SetTableName("source.csv");
        TRecordingEngine* engine = TRecordingEngine::Newest();
        // The source has two fields and the engine three, so only FieldName(0) and FieldName(1)
        // may be asked for. In the last case name 1 is Company, which a source of CustNo and City
        // lacks, so the copy ends before SetFieldValue and Post.
        engine->FieldNames = {"CustNo", "Company", "City"};
        engine->ClearLog();
        if (c.Fails)
            EXPECT_THROW(Form->Button1->Click(), EDatabaseError);
        else
            Form->Button1->Click();
        EXPECT_EQ(engine->Log(), c.Expected);
        EXPECT_EQ(Form->Table1->Active(), c.Fails);
    }
    UnregisterAlias("DBDEMOS");
    std::filesystem::remove_all(dir);
}

TEST_F(DemoDoubleTest, CurrentRecordNumberGoesToEdit3) {
    Form = new TForm1(nullptr);
    Form->InitializeNewForm();
    // The engine answers with a number, and the click has to turn it into the edit's text.
    TRecordingEngine::Newest()->Answer("RecNo", 7);
    Form->Button5->Click();
    EXPECT_EQ(Form->Edit3->Text(), "7");
}

} // namespace

namespace {

// The stored layout: every component where it is stored, with its settings; writing the
// loaded form and reading that again gives the same text.
TEST(DemoDescriptionTest, TheFormLoadsItsStoredLayout) {
    // This test has no fixture, so it installs the double itself, before the form is created, and
    // removes it after the last form is deleted.
    TRecordingEngine::Install();
    auto* form = new TForm1(nullptr);
    ReadStoredDescription(form);

    // Positions are relative to the parent: GroupBox1 starts at 477, while Label3 inside it has a
    // Left of 12.
    struct TPlace {
        TControl* Control;
        int Left, Top, Width, Height;
    };
    const TPlace places[] = {
        {form, 96, 113, 809, 431},
        {form->ZarnFileDBNavigator1, 8, 368, 630, 31},
        {form->ZarnFileDBGrid1, 1, 7, 471, 317},
        {form->ZarnFileDBEdit1, 52, 340, 121, 21},
        {form->GroupBox1, 477, 4, 321, 321},
        {form->Label3, 12, 119, 49, 16},
        {form->Label6, 10, 237, 304, 13},
        {form->Label7, 112, 275, 157, 16},
        {form->Edit1, 60, 116, 217, 21},
        {form->Button3, 12, 171, 109, 25},
        {form->Button5, 12, 272, 89, 25},
    };
    for (const TPlace& p : places) {
        SCOPED_TRACE(p.Control->Name());
        EXPECT_EQ(p.Control->Left(), p.Left);
        EXPECT_EQ(p.Control->Top(), p.Top);
        EXPECT_EQ(p.Control->Width(), p.Width);
        EXPECT_EQ(p.Control->Height(), p.Height);
    }
    EXPECT_EQ(form->Caption(), "Memory Table Demo App");
    EXPECT_EQ(form->Label3->Parent(), form->GroupBox1);
    EXPECT_EQ(form->Label1->Font()->Color(), clRed);
    EXPECT_EQ(form->Label1->Font()->Height(), -13);
    EXPECT_EQ(form->ZarnFileDBEdit1->Color(), TColor(7779576));
    EXPECT_EQ(form->ZarnFileDBEdit1->MaxLength(), 8);
    EXPECT_EQ(form->ZarnFileDBEdit1->DataField(), "CustNo");
    EXPECT_EQ(form->ZarnFileDBEdit1->DataSource(), form->dsMain);
    EXPECT_EQ(form->ZarnFileDBNavigator1->Color(), TColor(16366188));
    EXPECT_EQ(form->ZarnFileDBNavigator1->DataSource(), form->dsMain);
    EXPECT_EQ(form->dsMain->DataSet(), form->TbMain);
    EXPECT_EQ(form->Edit1->Text(), "過濾客戶,CustNo,1,2,=,15,");
    EXPECT_EQ(form->Table1->DatabaseName(), "DBDEMOS");
    EXPECT_EQ(form->Table1->TableName(), "customer.db");
    // Items(0) below needs this one entry, so a different count stops the test here.
    ASSERT_EQ(form->TbMain->DBMethods()->Count(), 1);
    TDbProcItem* trigger = form->TbMain->DBMethods()->Items(0);
    EXPECT_TRUE(trigger->BeATrigger());
    EXPECT_EQ(trigger->TriggerTime(), trgAfterPost);
    // Equality covers both the method and the object, so the handler must be bound to this very
    // form.
    EXPECT_TRUE(trigger->OnExecuteProc() == MethodOf<&TForm1::TbMainDBMethods0ExecuteProc>(form));

    // The grid and its thirteen customer columns.
    TZarnFileDBGrid* grid = form->ZarnFileDBGrid1;
    EXPECT_EQ(grid->Color(), clGray);
    EXPECT_EQ(grid->TabOrder(), 1);
    EXPECT_EQ(grid->DataSource(), form->dsMain);
    EXPECT_FALSE(grid->IsReadOnly());
    EXPECT_EQ(grid->RecordFocusColor(), TColor(15305571));
    EXPECT_EQ(grid->KeyFieldColor(), TColor(4227327));
    struct TColumnRow {
        const char* Title;
        const char* Field;
        int Width;
        TTitleAlignType TitleAlign;
        int TitleColor;
        TColumnEditStyle Style;
    };
    const TColumnRow columns[] = {
        {"客戶編號", "CustNo", 80, TA_Center, 7071712, CES_Ellipsis},
        {"公司名稱", "Company", 220, TA_Center, 15856037, CES_None},
        {"公司地址", "Addr1", 217, TA_Center, 16243148, CES_None},
        {"聯絡地址", "Addr2", 217, TA_Center, 16243148, CES_None},
        {"City", "City", 112, TA_Left, 16243148, CES_PickList},
        {"State", "State", 147, TA_Left, 16243148, CES_None},
        {"Zip", "Zip", 77, TA_Left, 16243148, CES_None},
        {"Country", "Country", 147, TA_Left, 16243148, CES_None},
        {"Phone", "Phone", 112, TA_Left, 16243148, CES_None},
        {"FAX", "FAX", 112, TA_Left, 16243148, CES_None},
        {"TaxRate", "TaxRate", 64, TA_Left, 16243148, CES_None},
        {"Contact", "Contact", 147, TA_Left, 16243148, CES_None},
        {"LastInvoiceDate", "LastInvoiceDate", 86, TA_Left, 16243148, CES_None},
    };
    // The loop below indexes the expected rows by column number, so the count must agree with them
    // before it starts.
    ASSERT_EQ(grid->Columns()->Count(), 13);
    // Each title begins where the one before it ends. From 1, the widths 80 and 220 put the second
    // title at 81 and the third at 301.
    int left = 1;
    for (int i = 0; i < 13; ++i) {
        TColumnItem* c = grid->Columns()->GetColumn(i);
        const TColumnRow& want = columns[i];
        SCOPED_TRACE(want.Field);
        EXPECT_EQ(c->Title(), want.Title);
        EXPECT_EQ(c->DataField(), want.Field);
        EXPECT_EQ(c->ColumnWidth(), want.Width);
        EXPECT_EQ(c->TitleAlign(), want.TitleAlign);
        EXPECT_EQ(c->TitleColor(), TColor(want.TitleColor));
        EXPECT_EQ(c->EditStyle(), want.Style);
        EXPECT_EQ(c->ColumnAlign(), CA_Left);
        // Only the first column uses a colour of its own; the others must keep the switch off and
        // report black.
        EXPECT_EQ(c->UseColumnColor(), i == 0);
        EXPECT_EQ(c->ColumnColor(), i == 0 ? TColor(11002362) : clBlack);
        EXPECT_EQ(c->TitleCell()->Left(), left);
        left += want.Width;
    }
    EXPECT_EQ(grid->Columns()->GetColumn(4)->PickList()->Text(), "Kaohsiung\nTaipei\n");
    EXPECT_TRUE(grid->Columns()->GetColumn(0)->CellBtnPressed ==
                MethodOf<&TForm1::ZarnFileDBGrid1Columns0CellBtnPressed>(form));
    EXPECT_EQ(grid->GetRowCount(), 0); // rows come with the opened table

    // Inside the group box the tab order follows the stored order, not the positions.
    std::vector<TWinControl*> order;
    // The list holds only controls that can take the focus, so Label3 is missing from it although
    // the same box is its parent.
    form->GroupBox1->GetTabOrderList(order);
    std::vector<String> names;
    for (TWinControl* c : order) names.push_back(c->Name());
    EXPECT_THAT(names, ElementsAre("Edit1", "Edit2", "Button3", "Button4", "Button1", "Button2", "Edit3", "Button5"));

    // The second form is compared with what the first one wrote, not with the stored file. A
    // setting the writer left out would be missing from both texts, so the checks above are what
    // catches that.
    const String written = WriteComponent(form);
    delete form;
    form = new TForm1(nullptr);
    // The new form has not read its stored description, so the settings it writes back come from
    // this text.
    ReadComponent(form, written);
    EXPECT_EQ(WriteComponent(form), written);
    delete form;
    TRecordingEngine::Uninstall();
}

} // namespace
