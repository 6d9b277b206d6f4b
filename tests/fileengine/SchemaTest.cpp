/*
 * Checks how a schema text becomes a table description and which texts and field values are
 * refused. Well-formed schemas go through LoadSchema and the resulting fields, key and storage
 * path are compared. Malformed ones come from a table of cases, each with the line and fault
 * expected, and a few are also opened through the engine to show that a refusal leaves no storage
 * file behind. The last part needs no schema: it builds a single field definition and puts values
 * through NormalizeValue and then CheckValue.
 */
#include "Schema.h"
#include "EngineTestSupport.h"

TEST(Schema, TheDemoCustomerSchemaHasItsThirteenFields) {
    TSchema s = LoadSchema(String(ZARN_EXAMPLES_DIR) + "/customer.SFD");
    EXPECT_EQ(s.TableName, "customer");
    // The storage path comes back joined to the schema file's folder, not to the working
    // directory, so the name and the parent are compared separately.
    EXPECT_EQ(fs::path(s.StorageFile).filename(), "customer.sqlite");
    EXPECT_EQ(fs::path(s.StorageFile).parent_path(), fs::path(ZARN_EXAMPLES_DIR));
    std::vector<String> names;
    for (const auto& f : s.Fields)
        names.push_back(f.Name);
    EXPECT_THAT(names,
                ::testing::ElementsAre("CustNo", "Company", "Addr1", "Addr2", "City", "State", "Zip",
                                       "Country", "Phone", "FAX", "TaxRate", "Contact", "LastInvoiceDate"));
    EXPECT_EQ(s.Key().Name, "CustNo");
    EXPECT_EQ(s.Key().Type, TFieldType::Integer);
    // Field look-up ignores case: "taxrate" finds TaxRate.
    EXPECT_EQ(s.Fields[s.FindField("taxrate")].Type, TFieldType::Number);
    EXPECT_EQ(s.Fields[s.FindField("LastInvoiceDate")].Type, TFieldType::Date);
}

struct TBadSchema {
    // A std::string rather than a C string, because one case holds a NUL in the middle and is
    // built with its explicit length of 42.
    std::string Text;
    // Counted from 1, with blank and comment lines included. A fault known only once the whole
    // text is read, such as a missing key, is expected one past the last line: two lines of text
    // give 3.
    int Line;
    const char* Fault;
};
// GoogleTest finds this by argument-dependent look-up and prints a failing case by its fault
// instead of dumping the object's bytes.
inline void PrintTo(const TBadSchema& C, std::ostream* Out) {
    *Out << C.Fault;
}

class SchemaFaults : public ::testing::TestWithParam<TBadSchema> {};

TEST_P(SchemaFaults, NameTheFileTheLineAndTheFault) {
    ExpectFileFault(LoadSchema, GetParam().Text, GetParam().Line, GetParam().Fault);
}

// Except where the fault is something missing, the lines before the faulty one are valid, so the
// expected line can only come from the fault under test. "A" followed by "a" counts as defined
// twice, since names are compared without case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaFaults,
    ::testing::Values(
        TBadSchema{"table t\nstorage t.db\nfield A txt 5 key\n", 3, "unknown field type \"txt\""},
        TBadSchema{"table t\nstorage t.db\nfield A integer 0 key\n", 3, "field size \"0\""},
        TBadSchema{"table t\nstorage t.db\nfield A integer ten key\n", 3, "field size \"ten\""},
        TBadSchema{"table t\nstorage t.db\nfield A integer 5 primary\n", 3, "unexpected \"primary\""},
        TBadSchema{"table t\nstorage t.db\nfield A integer\n", 3, "field NAME TYPE SIZE"},
        TBadSchema{"table t\nstorage t.db\nfield A integer 5 key\nfield a text 5\n", 4, "defined twice"},
        TBadSchema{"table t\nstorage t.db\nfield A integer 5 key\nfield B text 5 key\n", 4, "second key"},
        TBadSchema{"table t\nstorage t.db\nfield A number 5 key\n", 3,
                   "must be of type text, integer or date"},
        TBadSchema{"table t\nstorage t.db\nfield 1A text 5 key\n", 3, "field name \"1A\""},
        TBadSchema{"table t;drop\nstorage t.db\n", 1, "table name"},
        TBadSchema{"table t\ntable u\n", 2, "given twice"},
        TBadSchema{"tabel t\n", 1, "unknown keyword \"tabel\""},
        TBadSchema{"storage t.db\nfield A text 5 key\n", 3, "no \"table\" line"},
        TBadSchema{"table t\nfield A text 5 key\n", 3, "no \"storage\" line"},
        TBadSchema{"table t\nstorage t.db\n", 3, "no \"field\" lines"},
        TBadSchema{"# comment\n\ntable t\nstorage t.db\nfield A text 5\n", 6, "no key field"},
        // Names SQLite keeps for itself would fail only when the table is made.
        TBadSchema{"table SQLite_notes\nstorage t.db\nfield A text 5 key\n", 1, "reserved"},
        // The storage file stays inside the schema file's folder.
        TBadSchema{"table t\nstorage /tmp/t.db\nfield A text 5 key\n", 2, "inside the schema file's folder"},
        TBadSchema{"table t\nstorage ../t.db\nfield A text 5 key\n", 2, "inside the schema file's folder"},
        TBadSchema{"table t\nstorage data/../../t.db\nfield A text 5 key\n", 2,
                   "inside the schema file's folder"},
        TBadSchema{"table t\nstorage data/\nfield A text 5 key\n", 2, "names a folder"},
        // SQLite would open the name cut at a NUL; no control character names a file anyone means.
        TBadSchema{std::string("table t\nstorage t.db\0x\nfield A text 5 key\n", 42), 2, "\"t.db\\x00x\""},
        TBadSchema{"table t\nstorage t\x1B.db\nfield A text 5 key\n", 2, "control characters"},
        // A name the system cannot resolve is refused like any other bad name, not with the
        // file system's own error.
        TBadSchema{"table t\nstorage " + std::string(300, 's') + "/t.db\nfield A text 5 key\n", 2,
                   "cannot be resolved"}));

// Both a keyword and a comment are tried right after the mark, as either could be misread if the
// three bytes stayed on the line. The literal works because "t" and "#" are not hex digits; a text
// starting with "field" would have its "f" swallowed by the \xBF escape.
TEST(Schema, AByteOrderMarkAtTheStartIsSkipped) {
    TTempDir dir;
    String file = dir.File("bom.SFD");
    WriteFile(file, "\xEF\xBB\xBFtable t\nstorage t.sqlite\nfield A integer 5 key\n");
    EXPECT_EQ(LoadSchema(file).TableName, "t");
    WriteFile(file, "\xEF\xBB\xBF# comment first\ntable t\nstorage t.sqlite\nfield A integer 5 key\n");
    EXPECT_EQ(LoadSchema(file).Fields.size(), 1u);
}

namespace {
// A schema of Count fields A1 (the key), A2, ...: the fields start on line 3.
String ManyFields(int Count) {
    String text = "table wide\nstorage wide.sqlite\nfield A1 integer 5 key\n";
    for (int i = 2; i <= Count; ++i)
        text += "field A" + std::to_string(i) + " text 5\n";
    return text;
}
} // namespace

// SQLite keeps at most 2000 columns, one of them the record's version. A wider schema is
// refused at its line, whatever its length, before any storage exists.
TEST(Schema, TakesAtMost1999Fields) {
    TTempDir dir;
    String file = dir.File("wide.SFD");
    WriteFile(file, ManyFields(1999));
    IFileDataSetPtr e = OpenEngine(file);
    e.Append();
    e.SetFieldValue("A1", 1);
    // Writing and reading back the last field shows that the widest table allowed can be used, not
    // just created.
    e.SetFieldValue("A1999", "last");
    e.Post();
    EXPECT_EQ(e.GetFieldValue("A1999"), "last");
    e.Close();

    TTempDir other;
    for (int count : {2000, 100000}) {
        String wide = other.File("wide.SFD");
        WriteFile(wide, ManyFields(count));
        CoInitialize();
        IFileDataSetPtr w = CoFileDataSet::Create();
        w.SetSchemaFileName(wide);
        EXPECT_ENGINE_FAILS(w.Open(), "wide.SFD:2002:", "more than 1999 fields");
        EXPECT_FALSE(fs::exists(other.File("wide.sqlite")));
    }
}

// A subfolder is inside; a symbolic link that leads out is not.
TEST(Schema, TheStorageFileMayLieInASubfolderButNotBehindALinkOut) {
    TTempDir dir, outside;
    fs::create_directory(dir.Path() / "data");
    String file = dir.File("t.SFD");
    WriteFile(file, "table t\nstorage data/t.sqlite\nfield A integer 5 key\n");
    EXPECT_EQ(LoadSchema(file).StorageFile, dir.File("data/t.sqlite"));
    OpenEngine(file);
    EXPECT_TRUE(fs::exists(dir.File("data/t.sqlite")));

    // The first link is a folder on the path, the second the storage file itself. The second one's
    // target does not exist, so the check must also catch a link that points at nothing yet.
    fs::create_directory_symlink(outside.Path(), dir.Path() / "away");
    fs::create_symlink(outside.Path() / "t.sqlite", dir.Path() / "link.sqlite");
    for (const char* storage : {"away/t.sqlite", "link.sqlite"}) {
        WriteFile(file, String("table t\nstorage ") + storage + "\nfield A integer 5 key\n");
        CoInitialize();
        IFileDataSetPtr e = CoFileDataSet::Create();
        e.SetSchemaFileName(file);
        EXPECT_ENGINE_FAILS(e.Open(), "t.SFD:2:", "inside the schema file's folder");
    }
    // An empty folder proves that neither attempt created a file through its link.
    EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST(Schema, OpenNamesAMissingSchemaFile) {
    TTempDir dir;
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(dir.File("nowhere.SFD"));
    EXPECT_ENGINE_FAILS(e.Open(), "nowhere.SFD", "No such file");
    EXPECT_EQ(e.Active(), false);
    EXPECT_EQ(e.State(), "InActive");
    // With an empty name the failure is a message of its own, not the system's missing-file error.
    e.SetSchemaFileName("");
    EXPECT_ENGINE_FAILS(e.Open(), "No schema file name");
}

TEST(Schema, OpenOfAMalformedSchemaFailsWithTheLineAndCreatesNoStorage) {
    TTempDir dir;
    String file = dir.File("bad.SFD");
    // The first three lines alone would make a usable schema, so the absent t.sqlite shows that
    // the whole text is checked before any storage is made.
    WriteFile(file, "table t\nstorage t.sqlite\nfield A integer 5 key\nfield B text -3\n");
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetSchemaFileName(file);
    EXPECT_ENGINE_FAILS(e.Open(), "bad.SFD:4:", "field size \"-3\"");
    EXPECT_FALSE(fs::exists(dir.File("t.sqlite")));
}

struct TValueCase {
    TFieldType Type;
    const char* Value;
    bool Valid;
};
inline void PrintTo(const TValueCase& C, std::ostream* Out) {
    *Out << FieldTypeName(C.Type) << " " << C.Value;
}

class ValueChecks : public ::testing::TestWithParam<TValueCase> {};

TEST_P(ValueChecks, AcceptOnlyTheirType) {
    // Size 5 applies to every case, yet a 19-character date with time is valid, so the size does
    // not limit dates. For text it counts characters, not bytes: five Chinese characters, 15 bytes
    // in UTF-8, fit and six do not.
    TFieldDef f{"F", GetParam().Type, 5, false};
    // CheckValue returns the fault's text, empty when the value is accepted. It sees the
    // normalized value, which is how " -7 " with its blanks passes as an integer.
    EXPECT_EQ(CheckValue(f, NormalizeValue(f, GetParam().Value)).empty(), GetParam().Valid)
        << GetParam().Value;
}

// The cases sit at the edges of each type: 2024-02-29 exists and 2023-02-29 does not, 23:59:59 is
// the last time of a day, and twenty nines exceed a 64-bit integer. Empty text is valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueChecks,
    ::testing::Values(
        TValueCase{TFieldType::Integer, "1510", true}, TValueCase{TFieldType::Integer, " -7 ", true},
        TValueCase{TFieldType::Integer, "+-5", false}, TValueCase{TFieldType::Integer, "1.5", false},
        TValueCase{TFieldType::Integer, "99999999999999999999", false},
        TValueCase{TFieldType::Integer, "12a", false}, TValueCase{TFieldType::Number, "8.25", true},
        TValueCase{TFieldType::Number, "-.5", true}, TValueCase{TFieldType::Number, "8.", false},
        TValueCase{TFieldType::Number, "1e5", false}, TValueCase{TFieldType::Number, "abc", false},
        TValueCase{TFieldType::Number, "nan", false}, TValueCase{TFieldType::Date, "2024-02-29", true},
        TValueCase{TFieldType::Date, "2023-02-29", false},
        TValueCase{TFieldType::Date, "1994-11-30 23:59:59", true},
        TValueCase{TFieldType::Date, "1994-11-30 24:00:00", false},
        TValueCase{TFieldType::Date, "1994-13-01", false}, TValueCase{TFieldType::Date, "30/11/1994", false},
        TValueCase{TFieldType::Text, "五個中文字", true}, TValueCase{TFieldType::Text, "六個中文字呢", false},
        TValueCase{TFieldType::Text, "", true}));
