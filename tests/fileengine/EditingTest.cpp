/*
 * Puts values through the engine's edit cycle and checks what is stored, what is refused and what
 * a refusal leaves behind. Append or Edit opens a buffer, SetFieldValue fills it, and Post checks
 * and stores it or throws with the buffer intact; Cancel drops it. Tables of cases feed the
 * refusals, each with the fragments its message must hold. The last suite goes below the engine
 * and calls the storage's Insert and Update directly.
 */
#include "Access.h"
#include "EngineTestSupport.h"
#include "StorageFactory.h"

struct TBadPost {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Values; // set after CustNo 99 unless CustNo is given
    std::vector<const char*> Message;
};
// GoogleTest finds this overload through the argument's type and prints a failing case by its name
// instead of its raw bytes.
inline void PrintTo(const TBadPost& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(PostValidation) : public ::testing::TestWithParam<TBadPost> {};

// A refused post keeps the state and the buffer and says which field and why; once the
// value is put right the same buffer posts.
TEST_P(STORAGE_SUITE(PostValidation), RefusesAndKeepsTheBuffer) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1, "first");
    e.Append();
    // A marker that no case overwrites: finding it after the second Post proves that the refused
    // one kept the buffer.
    e.SetFieldValue("Company", "kept");
    bool keyGiven = false;
    for (const auto& [name, value] : GetParam().Values) {
        e.SetFieldValue(name, value);
        keyGiven = keyGiven || String(name) == "CustNo";
    }
    // 99 is valid and unused, so the refusal can only come from the value under test.
    if (!keyGiven) e.SetFieldValue("CustNo", 99);
    try {
        e.Post();
        // Records the failure without leaving the test, so the checks below still run.
        ADD_FAILURE() << "posted";
    } catch (const EOleException& x) {
        for (const char* part : GetParam().Message)
            EXPECT_THAT(String(x.what()), ::testing::HasSubstr(part));
    }
    EXPECT_EQ(e.State(), "Insert");
    EXPECT_EQ(e.RecordCount(), 1);
    // Puts right just the fields of the case: the key becomes 2, free beside record 1, and others
    // become empty, which Post accepts. Company is not set again.
    for (const auto& [name, value] : GetParam().Values)
        e.SetFieldValue(name, String(name) == "CustNo" ? "2" : "");
    e.Post();
    EXPECT_EQ(e.RecordCount(), 2);
    // Post leaves the cursor on the new record, so this reads what was stored.
    EXPECT_EQ(e.GetFieldValue("Company"), "kept");
}

// DuplicateKey collides with the record of key 1 added by the test. "Kapaa Kauai Hawaii" has 18
// characters against City's 15. The Zip value has 11 characters in 33 bytes, and the message must
// count characters. 1994-02-30 has the form of a date but names a day February lacks.
INSTANTIATE_STORAGE_SUITE_P(
    Cases, PostValidation,
    ::testing::Values(
        TBadPost{"MissingKey", {{"CustNo", ""}}, {"\"CustNo\"", "must have a value"}},
        TBadPost{"BlankKey", {{"CustNo", "   "}}, {"\"CustNo\"", "must have a value"}},
        TBadPost{"DuplicateKey", {{"CustNo", "1"}}, {"\"CustNo\"", "key 1 is already used"}},
        TBadPost{"KeyNotANumber", {{"CustNo", "12b"}}, {"\"CustNo\"", "\"12b\" is not a whole number"}},
        TBadPost{"TooLong",
                 {{"City", "Kapaa Kauai Hawaii"}},
                 {"\"City\"", "18 characters are too long (at most 15)"}},
        TBadPost{"TooLongInCharacters", {{"Zip", "一二三四五六七八九十一"}}, {"\"Zip\"", "11 characters"}},
        TBadPost{"NotANumber", {{"TaxRate", "8,25"}}, {"\"TaxRate\"", "\"8,25\" is not a number"}},
        TBadPost{"NotADate", {{"LastInvoiceDate", "1994-02-30"}}, {"\"LastInvoiceDate\"", "is not a date"}}),
    [](const auto& Info) { return String(Info.param.Name); });

// Text is kept to the blank, while a number loses the blanks around it but keeps its digits: "
// 8.50 " comes back as "8.50", not "8.5". The City value has 14 characters in 42 bytes and fits
// the limit of 15 only because characters are counted.
TEST(STORAGE_SUITE(Editing), ValuesAreStoredAsGivenAfterTheChecks) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1, "  spaced  ",
                {{"TaxRate", " 8.50 "},
                 {"LastInvoiceDate", "1994-11-30 13:05:00"},
                 {"City", "十五個字的城市名稱也可以的啦"}});
    EXPECT_EQ(e.GetFieldValue("Company"), "  spaced  ") << "text keeps its blanks";
    EXPECT_EQ(e.GetFieldValue("TaxRate"), "8.50");
    EXPECT_EQ(e.GetFieldValue("LastInvoiceDate"), "1994-11-30 13:05:00");
    EXPECT_EQ(e.GetFieldValue("City"), "十五個字的城市名稱也可以的啦");
}

TEST(STORAGE_SUITE(Editing), SetFieldValueNeedsInsertOrEdit) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1, "first");
    EXPECT_ENGINE_FAILS(e.SetFieldValue("Company", "x"), "\"Company\"", "state \"Browse\"", "Edit or Append");
    EXPECT_EQ(e.GetFieldValue("Company"), "first");
}

TEST(STORAGE_SUITE(Editing), GetFieldValueReadsTheCursorRecordNotTheBuffer) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1, "stored");
    // From here two versions exist: the buffer, which SetFieldValue changes, and the stored
    // record, which GetFieldValue goes on reading until Post.
    e.Edit();
    e.SetFieldValue("Company", "typed");
    EXPECT_EQ(e.GetFieldValue("Company"), "stored");
    e.Post();
    EXPECT_EQ(e.GetFieldValue("Company"), "typed");
}

TEST(STORAGE_SUITE(Editing), DeleteRemovesTheCurrentRecordAndKeepsTheCursorInPlace) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    for (int key : {1, 2, 3})
        AddCustomer(e, key);
    e.GotoRecord(2);
    e.Delete();
    // KeysInView moves the cursor through the whole view, so the next step has to place it again.
    EXPECT_EQ(KeysInView(e), (std::vector<String>{"1", "3"}));
    e.Last();
    e.Delete();
    // Key 3 was the last record, so no row is left to move up into its place and the cursor falls
    // back to record 1.
    EXPECT_EQ(e.RecNo(), 1);
    EXPECT_EQ(e.GetFieldValue("CustNo"), "1");
    // The demo's "Empty Table" loop.
    while (e.IsEmpty() == false)
        e.Delete();
    EXPECT_EQ(e.RecordCount(), 0);
}

TEST(STORAGE_SUITE(Editing), AReadOnlyTableRefusesEveryChange) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1);
    // Edit comes before the switch to read-only; afterwards it would be refused and Post could not
    // be tried.
    e.Edit();
    e.SetReadOnly(true);
    EXPECT_EQ(e.ReadOnly(), true);
    EXPECT_ENGINE_FAILS(e.Post(), "Post refused", "read-only");
    // Cancel changes nothing in the table and works while it is read-only. It also ends the edit,
    // so the next three calls start from Browse.
    e.Cancel();
    EXPECT_ENGINE_FAILS(e.Append(), "Append refused", "read-only");
    EXPECT_ENGINE_FAILS(e.Edit(), "Edit refused", "read-only");
    EXPECT_ENGINE_FAILS(e.Delete(), "Delete refused", "read-only");
    EXPECT_EQ(e.RecordCount(), 1);
    EXPECT_EQ(e.State(), "Browse");
    e.SetReadOnly(false);
    e.Delete();
    EXPECT_EQ(e.RecordCount(), 0);
}

// Runs on an engine that was never opened: setting the flags needs no table. Text that does not
// convert to a boolean is refused.
TEST(STORAGE_SUITE(Editing), TheReservedFlagsAcceptBooleans) {
    CoInitialize();
    IFileDataSetPtr e = CoFileDataSet::Create();
    e.SetEngineFlagA(false);
    e.SetEngineFlagB(true);
    EXPECT_ENGINE_FAILS(e.SetEngineFlagA("maybe"), "Could not convert");
}

struct TBadText {
    const char* Name;
    const char* Field;
    // A String rather than a char pointer, because it carries its length and so can hold a NUL
    // character.
    String Value;
    const char* Fault;
};
inline void PrintTo(const TBadText& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(BadText) : public ::testing::TestWithParam<TBadText> {};

// Bytes that are not UTF-8, and NUL characters, never reach the buffer or the file.
TEST_P(STORAGE_SUITE(BadText), IsRefusedBySetFieldValue) {
    TTempDir dir;
    IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(dir));
    AddCustomer(e, 1, "kept");
    e.Edit();
    // The message must hold the field name in quotes, not merely the bare word.
    String field = String("\"") + GetParam().Field + "\"";
    EXPECT_ENGINE_FAILS(e.SetFieldValue(GetParam().Field, GetParam().Value), field.c_str(), GetParam().Fault);
    // The refused value left the edit open and the buffer as it was, so Post succeeds and stores
    // the old values again.
    e.Post();
    EXPECT_EQ(e.GetFieldValue("CustNo"), "1");
    EXPECT_EQ(e.GetFieldValue("Company"), "kept");
}

// The NUL cases give the length explicitly, since a plain literal would end at the NUL: "a\0b"
// would become "a". C0 AF spells the slash, 2F, in two bytes where one is due; ED A0 80 would be
// D800, a surrogate; E5 8F lacks its third byte; F4 90 80 80 would be 110000, one past the highest
// code point, 10FFFF.
INSTANTIATE_STORAGE_SUITE_P(
    Cases, BadText,
    ::testing::Values(TBadText{"Nul", "Company", String("a\0b", 3), "NUL character"},
                      TBadText{"NulAfterANumber", "CustNo", String("1\0", 2), "NUL character"},
                      TBadText{"StrayByte", "Company", "caf\xE9", "not valid UTF-8"},
                      TBadText{"Overlong", "Company", "\xC0\xAF", "not valid UTF-8"},
                      TBadText{"Surrogate", "Company", "\xED\xA0\x80", "not valid UTF-8"},
                      TBadText{"CutShort", "Company", "\xE5\x8F", "not valid UTF-8"},
                      TBadText{"BeyondUnicode", "Company", "\xF4\x90\x80\x80", "not valid UTF-8"}),
    [](const auto& Info) { return String(Info.param.Name); });

struct TQuotedCase {
    const char* Name;
    std::function<void(const TTempDir&)> Act; // must fail
    std::vector<const char*> Parts;
};
inline void PrintTo(const TQuotedCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(QuotedInput) : public ::testing::TestWithParam<TQuotedCase> {};

// A message quotes what it was given cut at 80 characters and shows control characters and
// stray bytes as escapes: a hostile value can neither flood the message nor steer a terminal.
TEST_P(STORAGE_SUITE(QuotedInput), IsCutAndShowsControlsVisibly) {
    TTempDir dir;
    // Catches any standard exception, because two of the cases call the file loaders directly
    // instead of going through an engine.
    try {
        GetParam().Act(dir);
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& x) {
        String m = x.what();
        for (const char* part : GetParam().Parts)
            EXPECT_THAT(m, ::testing::HasSubstr(part));
        // The bytes must be read as unsigned: those of the "…" mark lie above 7F and would be
        // negative as signed char, failing the test against 0x20.
        for (unsigned char c : m)
            EXPECT_TRUE(c >= 0x20 && c != 0x7F && c != 0xFF) << "raw byte " << int(c) << " in " << m;
        EXPECT_LT(Utf8Length(m), 200u) << m;
    }
}

INSTANTIATE_STORAGE_SUITE_P(
    Cases, QuotedInput,
    ::testing::Values(TQuotedCase{"PostedValue",
                                  [](const TTempDir& Dir) {
                                      IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(Dir));
                                      e.Append();
                                      // 106 characters in all, so the quote is cut. SetFieldValue
                                      // takes the control characters, and the refusal comes from
                                      // Post, which finds no whole number.
                                      e.SetFieldValue("CustNo", "1\n\x1B[2J" + String(100, '9'));
                                      e.Post();
                                  },
                                  {"\"1\\n\\x1B[2J999", "9…\" is not a whole number"}},
                      TQuotedCase{"FilterLine",
                                  [](const TTempDir& Dir) {
                                      IFileDataSetPtr e = OpenEngine(CopyCustomerSchema(Dir));
                                      // The tab is escaped where the whole line is quoted but
                                      // absent from the quoted field name, as blanks around the
                                      // name are dropped. The stray byte stays part of the name.
                                      e.AddFilterCommand("a,Town\xFF\t,1,2,=," + String(100, '5') + ",");
                                  },
                                  {"Filter command \"a,Town\\xFF\\t,1,2,=,555", "5…\"",
                                   "unknown field \"Town\\xFF\""}},
                      TQuotedCase{"SchemaWord",
                                  [](const TTempDir& Dir) {
                                      String schema = Dir.File("t.SFD");
                                      // The faulty word is on the third line, hence "t.SFD:3" in
                                      // the message. The run of e is joined on separately because
                                      // a hex escape takes in every hex digit that follows it.
                                      WriteFile(schema, "table t\nstorage t.sqlite\nfield A int\x07" +
                                                            String(100, 'e') + " 5 key\n");
                                      LoadSchema(schema);
                                  },
                                  {"t.SFD:3: unknown field type \"int\\x07eee", "e…\""}},
                      TQuotedCase{"AccessKind",
                                  [](const TTempDir& Dir) {
                                      String file = Dir.File("rights.acc");
                                      // ESC ]0; up to the BEL is the sequence that sets a
                                      // terminal's window title; the message must show both
                                      // control characters as escapes.
                                      WriteFile(file, "mary Explorer\x1B]0;owned\x07\n");
                                      LoadAccessEntries(file);
                                  },
                                  {"unknown kind \"Explorer\\x1B]0;owned\\x07\""}}),
    [](const auto& Info) { return String(Info.param.Name); });

// What a write tells its caller of where the record goes: whether its key follows the key of
// the row the caller gave (the view's last), which the caller keeps comparing with. A storage
// that cannot tell says no; one that says yes is right.
struct TWriteCase {
    const char* Name;
    bool Edit;       // the record of key 20 is changed, else a new record is added
    const char* Key; // of the written record, beside 20 and the last row's 30
    bool After;      // its key follows 30
};
inline void PrintTo(const TWriteCase& C, std::ostream* Out) {
    *Out << C.Name;
}

class STORAGE_SUITE(Writes) : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(STORAGE_SUITE(Writes), TellWhetherTheirRecordFollowsTheRowGivenAndKeepThatRow) {
    TTempDir dir;
    const TSchema schema = LoadSchema(CopyCustomerSchema(dir));
    auto storage = OpenStorage(schema, TStorageMode::Use);
    // Builds a full row with one value per schema field; all but the key and Company, at index 1,
    // stay empty.
    auto record = [&](const char* Key, const char* Company) {
        std::vector<String> values(schema.Fields.size());
        values[static_cast<size_t>(schema.KeyIndex)] = Key;
        values[1] = Company;
        return values;
    };
    const int64_t twenty = storage->Insert(record("20", "twenty"));
    const int64_t last = storage->Insert(record("30", "thirty"));
    const std::vector<String> values = record(GetParam().Key, "written");
    TWritten written;
    // LastRow is set by the caller before the write; AfterLastRow and Record carry the answer
    // back.
    written.LastRow = last;
    // An edited record is looked up under its old row id below, even when its key has changed.
    int64_t rowId = twenty;
    if (GetParam().Edit) {
        TStoredRecord before;
        ASSERT_TRUE(storage->Load(twenty, before));
        // The stamp ties the update to the record as loaded; AsRead means nothing changed it in
        // between.
        ASSERT_EQ(storage->Update(storage->StampOf(before), values, written), TRowState::AsRead);
    } else {
        rowId = storage->Insert(values, written);
    }
    EXPECT_EQ(written.LastRow, last);
    // The server build must match the case exactly. Otherwise a false answer always passes and a
    // true one passes only if the key really follows: key 40 may give either, key 25 must give
    // false.
    if (ZARN_STORAGE_POSTGRES)
        EXPECT_EQ(written.AfterLastRow, GetParam().After) << "the server's answer tells";
    else
        EXPECT_TRUE(GetParam().After || !written.AfterLastRow);
    // A record the write answers with is the one stored.
    if (written.Record.Version != 0) {
        TStoredRecord stored;
        // Loads the record afresh, so the comparison is with what is stored and not with what the
        // write handed back.
        ASSERT_TRUE(storage->Load(rowId, stored));
        EXPECT_EQ(written.Record.RowId, rowId);
        EXPECT_EQ(written.Record.Version, stored.Version);
        EXPECT_EQ(written.Record.Values, stored.Values);
        EXPECT_EQ(written.Record.Values, values);
    }
}

// Keys compare as numbers: 100 follows 30 and 5 precedes it, while as text both would fall on the
// other side. Key 20 rewrites the edited record under its own key, which must not count as a
// duplicate.
INSTANTIATE_STORAGE_SUITE_P(Cases, Writes,
                            ::testing::Values(TWriteCase{"AddedLast", false, "40", true},
                                              TWriteCase{"AddedLastWithMoreDigits", false, "100", true},
                                              TWriteCase{"AddedBetween", false, "25", false},
                                              TWriteCase{"AddedFirst", false, "5", false},
                                              TWriteCase{"EditedPastTheLast", true, "40", true},
                                              TWriteCase{"EditedInPlace", true, "20", false},
                                              TWriteCase{"EditedToTheFront", true, "5", false}),
                            [](const auto& Info) { return String(Info.param.Name); });
