/*
 * Checks how the engine limits a user through a text file that gives each listed user a kind and,
 * for Explorers, some rights. The fixture puts such a file beside a customer table with one
 * record, and the tests open engines on that pair under different user names. The kind is known as
 * soon as the table is open, but an Explorer's rights count only after LoadAccessFile, so most
 * tests depend on that order. A second suite hands malformed files straight to the parser, without
 * an engine.
 */
#include "Access.h"
#include "EngineTestSupport.h"

namespace {
// The kind is read without regard to case: tom's "explorer" works like mary's "Explorer". Mary has
// no delete right and tom has nothing but delete, so each can be refused what the other may do.
const char* AccessText = "# user kind rights\n"
                         "boss   Designer\n"
                         "mary   Explorer insert edit readonly=TaxRate,Country\n"
                         "tom    explorer delete\n";
} // namespace

class STORAGE_SUITE(Access) : public ::testing::Test {
protected:
    void SetUp() override {
        Schema = CopyCustomerSchema(Dir);
        AccessFile = Dir.File("rights.acc");
        WriteFile(AccessFile, AccessText);
        // This engine gets no access file, so it may insert the first record whatever the file
        // says.
        IFileDataSetPtr seed = OpenEngine(Schema);
        AddCustomer(seed, 1, "first");
    }
    // Opens as the data set does: user and file first, then Open, then the rights for an Explorer.
    IFileDataSetPtr OpenAs(const String& User, bool LoadRights = true) {
        CoInitialize();
        IFileDataSetPtr e = CoFileDataSet::Create();
        e.SetAccessUser(User);
        e.SetAccessFile(AccessFile);
        e.SetSchemaFileName(Schema);
        e.Open();
        // A Designer needs no rights loaded. With LoadRights false an Explorer is left open but
        // without rights.
        if (LoadRights && e.UserKind() == "Explorer") e.LoadAccessFile(AccessFile);
        return e;
    }
    TTempDir Dir;
    // Both paths lie in Dir, so all engines opened within one test work on the same table and see
    // each other's stored records.
    String Schema, AccessFile;
};

TEST_F(STORAGE_SUITE(Access), WithoutAnAccessFileEveryoneIsADesigner) {
    IFileDataSetPtr e = OpenEngine(Schema);
    // A user name alone limits nothing; without a file the append and the delete below must both
    // succeed.
    e.SetAccessUser("anyone");
    EXPECT_EQ(e.UserKind(), "Designer");
    AddCustomer(e, 2);
    e.Delete();
}

TEST_F(STORAGE_SUITE(Access), KindsComeFromTheFileAndUnlistedUsersAreExplorers) {
    EXPECT_EQ(OpenAs("boss").UserKind(), "Designer");
    EXPECT_EQ(OpenAs("mary").UserKind(), "Explorer");
    EXPECT_EQ(OpenAs("stranger").UserKind(), "Explorer");
    EXPECT_EQ(OpenAs("Mary").UserKind(), "Explorer") << "names are exact";
}

TEST_F(STORAGE_SUITE(Access), ADesignerMayDoEverything) {
    IFileDataSetPtr e = OpenAs("boss", false);
    AddCustomer(e, 2, "", {{"TaxRate", "5"}});
    e.Edit();
    e.SetFieldValue("TaxRate", "6");
    e.Post();
    e.Delete();
    // The record added here is gone and the one from SetUp is left.
    EXPECT_EQ(e.RecordCount(), 1);
}

TEST_F(STORAGE_SUITE(Access), AnExplorerHasOnlyTheRightsLoaded) {
    IFileDataSetPtr mary = OpenAs("mary");
    AddCustomer(mary, 2, "by mary", {{"TaxRate", "5"}}); // read-only fields may be filled in a new record
    mary.Edit();
    mary.SetFieldValue("Company", "changed");
    // The field is found whatever its case, and the message spells it as "TaxRate". The refusal
    // leaves the edit open, so the Post below still stores the new company.
    EXPECT_ENGINE_FAILS(mary.SetFieldValue("taxrate", "6"), "User \"mary\"",
                        "may not change field \"TaxRate\"");
    mary.Post();
    EXPECT_ENGINE_FAILS(mary.Delete(), "User \"mary\"", "may not delete records", "\"customer\"");

    IFileDataSetPtr tom = OpenAs("tom");
    EXPECT_ENGINE_FAILS(tom.Append(), "User \"tom\"", "may not insert records");
    EXPECT_ENGINE_FAILS(tom.Edit(), "User \"tom\"", "may not edit records");
    // Mary's new record makes two in the table; tom removes one of them, which leaves 1.
    tom.Delete();
    EXPECT_EQ(tom.RecordCount(), 1);
}

// The data set writes every bound control's text back on Post, read-only fields included:
// the stored value written again is no change, only a different value is refused.
TEST_F(STORAGE_SUITE(Access), AReadOnlyFieldRefusesOnlyAChangedValue) {
    // A Designer's engine stores the values, since mary is to meet them as existing data in her
    // read-only fields.
    AddCustomer(OpenEngine(Schema), 2, "second", {{"TaxRate", "8.25"}, {"Country", "Taiwan"}});
    IFileDataSetPtr mary = OpenAs("mary");
    mary.Last();
    mary.Edit();
    // Numbers are compared by value, so " 8.25 " with blanks equals the stored 8.25. Text is
    // compared exactly: further down "Taiwan " with a blank and "taiwan" in lower case both count
    // as changes.
    for (auto [field, value] : {std::pair{"TaxRate", "8.25"}, {"TaxRate", " 8.25 "}, {"Country", "Taiwan"}})
        mary.SetFieldValue(field, value);
    for (auto [field, value] :
         {std::pair{"TaxRate", "8.3"}, {"TaxRate", ""}, {"Country", "Taiwan "}, {"country", "taiwan"}})
        EXPECT_ENGINE_FAILS(mary.SetFieldValue(field, value), "may not change field");

    TCallLog log(mary);
    // Runs inside Post and writes every field in turn, as bound controls would. Only Company gets
    // a new value; were an unchanged TaxRate or Country refused, this Post would fail.
    log.InUpdateRecord = [&] {
        for (int64_t i = 0; i < mary.FieldCount().AsInteger(); ++i) {
            String name = mary.FieldName(Variant(i)).AsString();
            mary.SetFieldValue(name,
                               name == "Company" ? String("changed") : mary.GetFieldValue(name).AsString());
        }
    };
    mary.Post();
    EXPECT_EQ(mary.GetFieldValue("Company"), "changed");
    EXPECT_EQ(mary.GetFieldValue("TaxRate"), "8.25");
    EXPECT_EQ(mary.GetFieldValue("Country"), "Taiwan");
}

TEST_F(STORAGE_SUITE(Access), AnUnlistedUserMayOnlyBrowse) {
    // Loading the rights succeeds although the file has no line for this user; he simply gets
    // none. Moving and reading need no right.
    IFileDataSetPtr e = OpenAs("stranger");
    EXPECT_ENGINE_FAILS(e.Append(), "User \"stranger\"", "insert");
    EXPECT_ENGINE_FAILS(e.Edit(), "User \"stranger\"", "edit");
    EXPECT_ENGINE_FAILS(e.Delete(), "User \"stranger\"", "delete");
    e.Last();
    EXPECT_EQ(e.GetFieldValue("Company"), "first");
}

TEST_F(STORAGE_SUITE(Access), AnExplorerBrowsesUntilTheRightsAreLoaded) {
    IFileDataSetPtr e = OpenAs("mary", false);
    EXPECT_ENGINE_FAILS(e.Append(), "User \"mary\"", "insert");
    e.LoadAccessFile(AccessFile);
    // Getting into the insert is the proof of the right; Cancel then leaves the table as it was.
    e.Append();
    e.Cancel();
}

TEST_F(STORAGE_SUITE(Access), ChangingTheUserTakesTheRightsAway) {
    IFileDataSetPtr e = OpenAs("tom");
    // Tom's delete right was loaded, yet it must not pass to the next user. Boss needs no new
    // load, because his kind alone lets him append.
    e.SetAccessUser("stranger");
    EXPECT_ENGINE_FAILS(e.Delete(), "User \"stranger\"", "delete");
    e.SetAccessUser("boss");
    e.Append();
    e.Cancel();
}

TEST_F(STORAGE_SUITE(Access), RightsForAFieldTheTableLacksAreRefused) {
    WriteFile(AccessFile, "mary Explorer edit readonly=Salary\n");
    // Open accepts the file, as field names are checked against the table only when the rights are
    // loaded.
    IFileDataSetPtr e = OpenAs("mary", false);
    EXPECT_ENGINE_FAILS(e.LoadAccessFile(AccessFile), "\"Salary\"", "not a field");
    EXPECT_ENGINE_FAILS(e.LoadAccessFile(""), "no access file");
}

// Each case is the text of a file and a part of the message it must cause.
class STORAGE_SUITE(MalformedAccessFiles)
    : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(STORAGE_SUITE(MalformedAccessFiles), NameTheFileAndLine) {
    // The 2 is the line the message must name: in every case the first line is valid and the
    // second is at fault. A comment line counts too, as "# ok" shows, and a user listed twice is
    // reported at the second entry.
    ExpectFileFault(LoadAccessEntries, GetParam().first, 2, GetParam().second);
}

INSTANTIATE_STORAGE_SUITE_P(
    Cases, MalformedAccessFiles,
    ::testing::Values(std::make_pair("# ok\nmary\n", "has no kind"),
                      std::make_pair("a Designer\nmary Admin\n", "unknown kind \"Admin\""),
                      std::make_pair("a Designer\nmary Explorer write\n", "unknown right \"write\""),
                      std::make_pair("a Designer\nb Designer delete\n", "for Explorers only"),
                      std::make_pair("a Designer\na Explorer\n", "listed twice")));

TEST_F(STORAGE_SUITE(Access), AMissingAccessFileFailsTheOpenClearly) {
    // Built by hand because OpenAs would set the fixture's existing file.
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetAccessUser("mary");
    e.SetAccessFile(Dir.File("missing.acc"));
    e.SetSchemaFileName(Schema);
    EXPECT_ENGINE_FAILS(e.Open(), "missing.acc");
    EXPECT_EQ(e.Active(), false);
    // With the file unreadable, asking for the kind fails as well, instead of falling back to
    // Designer or Explorer.
    EXPECT_ENGINE_FAILS(e.UserKind(), "missing.acc");
}
