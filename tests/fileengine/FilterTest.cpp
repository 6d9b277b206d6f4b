/*
 * Checks the engine's filter lines: which records a line keeps, which lines are refused, and how
 * cursor and view behave when records are posted under a filter. The fixture opens an engine on a
 * temporary customer table with five known records, and its Apply method swaps the lines in force
 * and answers the keys left in the view. Two parameterized suites derive from that fixture, one
 * for lines with the keys they keep, one for malformed lines with the fault named. The last two
 * tests need no table and call the slicing and number-reading functions directly.
 */
#include "Filter.h"
#include "EngineTestSupport.h"

class STORAGE_SUITE(Filters) : public ::testing::Test {
protected:
    void SetUp() override {
        Engine = OpenEngine(CopyCustomerSchema(Dir));
        // The records are added out of key order (1510 before 1221), so expected lists in key
        // order also check the view's sorting. 1221 gets no TaxRate and serves as the empty field
        // in the cases below.
        AddCustomer(Engine, 15, "Unisco", {{"City", "台北市"}, {"TaxRate", "8.5"}});
        AddCustomer(Engine, 150, "Sight Diver", {{"City", "Kato Paphos"}, {"TaxRate", "10"}});
        AddCustomer(Engine, 1510, "Ocean Paradise", {{"City", "台中市"}, {"TaxRate", "9"}});
        AddCustomer(Engine, 1221, "Kauai Dive Shoppe", {{"City", "Kapaa Kauai"}});
        AddCustomer(Engine, 2156, "Davy Jones' Locker", {{"City", "Christiansted"}, {"TaxRate", "0"}});
        // A Post leaves the cursor on the record just added, so it is brought back to the first
        // one here.
        Engine.First();
    }
    // Replaces the lines of earlier calls, so the answer depends on Lines alone. Reading the keys
    // moves the cursor to the view's last record; a test that cares about the position must go to
    // its record afterwards.
    std::vector<String> Apply(const std::vector<String>& Lines) {
        Engine.SetFiltered(false);
        Engine.ClearFilterCommands();
        for (const auto& l : Lines)
            Engine.AddFilterCommand(l);
        Engine.SetFiltered(true);
        return KeysInView(Engine);
    }
    // Dir stands before Engine because members are destroyed in reverse order: the engine is
    // released before its folder is removed.
    TTempDir Dir;
    IFileDataSetPtr Engine;
};

TEST_F(STORAGE_SUITE(Filters), TheDemoLineKeepsTheCustomersWhoseNumberBeginsWith15) {
    // Characters 1 to 2 of the key are compared: 15, 150 and 1510 all give "15", while 1221 gives
    // "12" and 2156 gives "21".
    EXPECT_EQ(Apply({"過濾客戶,CustNo,1,2,=,15,"}), (std::vector<String>{"15", "150", "1510"}));
    EXPECT_EQ(Engine.Filtered(), true);
    EXPECT_EQ(Engine.RecordCount(), 3);
    Engine.SetFiltered(false);
    EXPECT_EQ(Engine.RecordCount(), 5);
    Engine.SetFiltered(true);
    EXPECT_EQ(Engine.RecordCount(), 3) << "the lines stay until cleared";
}

struct TFilterCase {
    std::vector<String> Lines;
    // Expected keys in key order, as the view lists them, not in the order the records were added.
    std::vector<String> Keys;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TFilterCase; a failing case then shows its lines.
inline void PrintTo(const TFilterCase& C, std::ostream* Out) {
    for (const auto& l : C.Lines)
        *Out << "[" << l << "]";
}

// The fixture already derives from Test, so only WithParamInterface is added; TestWithParam would
// bring in a second Test base.
class STORAGE_SUITE(FilterSemantics)
    : public STORAGE_SUITE(Filters), public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(STORAGE_SUITE(FilterSemantics), KeepTheRecordsAllLinesHoldFor) {
    EXPECT_EQ(Apply(GetParam().Lines), GetParam().Keys);
}

// Two results are easy to misread. With "3,3,<,1", key 15 has no third character, and its empty
// part sorts before "1" as text, while 150 gives 0, which is below 1. With ">,1e3" the exponent
// form is not read as a number, so the keys compare as text: "1221" and "1510" sort before "1e3"
// because a digit comes before "e", and only "2156" sorts after it.
INSTANTIATE_STORAGE_SUITE_P(
    Cases, FilterSemantics,
    ::testing::Values(
        // numbers compare as numbers: "9" < "10" although "10" sorts first as text
        TFilterCase{{"rate,TaxRate,1,5,>,8.9,"}, {"150", "1510"}},
        // digits compare as the number they spell, against whole and decimal values alike
        TFilterCase{{"a,CustNo,3,4,=,010,"}, {"1510"}}, TFilterCase{{"a,CustNo,3,3,<,1,"}, {"15", "150"}},
        TFilterCase{{"a,CustNo,1,2,<,15.5,"}, {"15", "150", "1221", "1510"}},
        TFilterCase{{"a,CustNo,1,4,>,1e3,"}, {"2156"}},
        // an empty field is text, and "" sorts before "9"
        TFilterCase{{"rate,TaxRate,1,5,<=,9,"}, {"15", "1221", "1510", "2156"}},
        TFilterCase{{"no rate,TaxRate,1,5,=,,"}, {"1221"}},
        // text compares as text, by characters, not bytes
        TFilterCase{{"city,City,2,2,=,中,"}, {"1510"}}, TFilterCase{{"city,City,1,2,=,台北,"}, {"15"}},
        TFilterCase{{"city,City,1,1,<>,台,"}, {"150", "1221", "2156"}},
        TFilterCase{{"name,Company,1,1,>=,O,"}, {"15", "150", "1510"}},
        TFilterCase{{"end past the text,Company,3,999,=,isco,"}, {"15"}},
        // several lines must all hold; blanks around fields are ignored; a blank line adds nothing
        TFilterCase{{"a,CustNo,1,2,=,15,", " b , TaxRate , 1 , 3 , > , 9 , ", "   "}, {"150"}},
        TFilterCase{{"", "all,CustNo,1,1,>=,0,"}, {"15", "150", "1221", "1510", "2156"}}));

// Control characters and backslashes in the stored text count as the one character each is.
TEST_F(STORAGE_SUITE(Filters), FieldsWithControlCharactersAndBackslashesAreMatchedAsStored) {
    const std::vector<String> middles = {"\\", "\t", "\n", "\r", "\\N", "\\t"};
    for (size_t i = 0; i < middles.size(); ++i)
        AddCustomer(Engine, 3000 + static_cast<int>(i), "Odd " + IntToStr(static_cast<int64_t>(i)),
                    {{"City", "A" + middles[i] + "B"}});
    // The first line keeps the five fixture records out. Character 3 is "B" only where the middle
    // is a single character; in 3004 and 3005 the backslash and the letter after it count as two.
    EXPECT_EQ(Apply({"odd,CustNo,1,1,=,3,", "c,City,3,3,=,B,"}),
              (std::vector<String>{"3000", "3001", "3002", "3003"}));
    EXPECT_EQ(Apply({"odd,CustNo,1,1,=,3,", "c,City,2,2,=,\\,"}),
              (std::vector<String>{"3000", "3004", "3005"}));
    EXPECT_EQ(Apply({"odd,CustNo,1,1,=,3,", "c,City,3,4,=,NB,"}), (std::vector<String>{"3004"}));
}

TEST_F(STORAGE_SUITE(Filters), FilterOnWithNoLinesShowsEverything) {
    EXPECT_EQ(Apply({}).size(), 5u);
}

class STORAGE_SUITE(MalformedFilterLines)
    : public STORAGE_SUITE(Filters), public ::testing::WithParamInterface<std::pair<String, String>> {};

// The message quotes the line and names the fault; the filter stays as it was.
TEST_P(STORAGE_SUITE(MalformedFilterLines), AreRefusedAndChangeNothing) {
    Apply({"過濾客戶,CustNo,1,2,=,15,"});
    const auto& [line, fault] = GetParam();
    String quoted = "\"" + line + "\"";
    EXPECT_ENGINE_FAILS(Engine.AddFilterCommand(line), quoted.c_str(), fault.c_str());
    EXPECT_EQ(Engine.RecordCount(), 3);
    // Switching the filter off and on applies the kept lines anew, which would show a refused line
    // that had been stored after all.
    Engine.SetFiltered(false);
    Engine.SetFiltered(true);
    EXPECT_EQ(Engine.RecordCount(), 3);
}

INSTANTIATE_STORAGE_SUITE_P(
    Cases, MalformedFilterLines,
    ::testing::Values(std::make_pair("過濾客戶,CustNo,1,2,=,15", "found 5 commas"),
                      std::make_pair("a,CustNo,1,2,=,15,x", "text after the last one"),
                      std::make_pair("a,CustNo,1,2,=,15,,", "found 7 commas"),
                      std::make_pair("a,Name,1,2,=,15,", "unknown field \"Name\""),
                      std::make_pair("a,,1,2,=,15,", "field name is missing"),
                      std::make_pair("a,CustNo,0,2,=,15,", "start \"0\""),
                      std::make_pair("a,CustNo,x,2,=,15,", "start \"x\""),
                      std::make_pair("a,CustNo,1,,=,15,", "end \"\""),
                      std::make_pair("a,CustNo,3,2,=,15,", "end 2 comes before the start 3"),
                      std::make_pair("a,CustNo,1,2,==,15,", "unknown comparison \"==\""),
                      std::make_pair("a,CustNo,1,2,LIKE,15,", "unknown comparison \"LIKE\""),
                      std::make_pair("a,CustNo' OR 1=1 --,1,2,=,15,", "unknown field")));

// Nothing in a line reaches SQL: a value full of SQL only ever compares as text.
TEST_F(STORAGE_SUITE(Filters), SqlInAValueIsJustText) {
    EXPECT_TRUE(Apply({"x,Company,1,30,=,' OR '1'='1,"}).empty());
    EXPECT_TRUE(Apply({"x,Company,1,30,=,Unisco\"); DROP TABLE customer; --,"}).empty());
    Engine.SetFiltered(false);
    EXPECT_EQ(Engine.RecordCount(), 5);
}

TEST_F(STORAGE_SUITE(Filters), KeepTheCursorOnItsRecordWhenItStaysInTheView) {
    // Apply is not used here, since it would move the cursor. The filter drops only 2156, which
    // lies behind 1221, so the record number stays 3 as well.
    Engine.GotoRecord(3); // 1221 in key order 15, 150, 1221, 1510, 2156
    Engine.AddFilterCommand("a,CustNo,1,1,=,1,");
    Engine.SetFiltered(true);
    EXPECT_EQ(Engine.GetFieldValue("CustNo"), "1221");
    EXPECT_EQ(Engine.RecNo(), 3);
}

TEST_F(STORAGE_SUITE(Filters), PostingARecordTheFilterLeavesOutTakesItOutOfTheView) {
    Apply({"a,CustNo,1,2,=,15,"});
    Engine.GotoRecord(2); // 150
    Engine.Edit();
    // The key's first two characters become "25", so the record leaves the view on Post.
    Engine.SetFieldValue("CustNo", 250);
    Engine.Post();
    EXPECT_EQ(KeysInView(Engine), (std::vector<String>{"15", "1510"}));
    Engine.Append();
    Engine.SetFieldValue("CustNo", 155);
    Engine.Post();
    EXPECT_EQ(Engine.GetFieldValue("CustNo"), "155");
    // In key order the view is now 15, 155, 1510.
    EXPECT_EQ(Engine.RecNo(), 2);
    Engine.SetFiltered(false);
    // The five records of the fixture plus 155; changing 150 to 250 removed nothing.
    EXPECT_EQ(Engine.RecordCount(), 6);
}

// A posted record is filtered by the text storage keeps ("5"), not by how it was typed ("05"),
// so that it stays in or out of the view when the view is read again.
TEST_F(STORAGE_SUITE(Filters), APostedWholeNumberIsFilteredAsItIsStored) {
    // No stored whole number here begins with 0, so the view starts empty. Had "05" been compared
    // as typed, its first character would match and the count would become 1.
    Apply({"a,CustNo,1,1,=,0,"});
    for (const char* typed : {"05", "+7", " 008 "}) {
        Engine.Append();
        Engine.SetFieldValue("CustNo", typed);
        Engine.Post();
        EXPECT_EQ(Engine.RecordCount(), 0) << typed;
    }
    Engine.SetFiltered(false);
    Engine.GotoRecord(1);
    EXPECT_EQ(Engine.GetFieldValue("CustNo"), "5");
}

TEST(STORAGE_SUITE(FilterSlices), CountCharactersNotBytes) {
    // Start and end count from 1 and both are included. An end past the text stops at its last
    // character, and a start past it gives an empty part.
    EXPECT_EQ(Utf8Slice("台北市信義區", 2, 3), "北市");
    EXPECT_EQ(Utf8Slice("abc", 1, 10), "abc");
    EXPECT_EQ(Utf8Slice("abc", 4, 5), "");
    EXPECT_EQ(Utf8Slice("", 1, 1), "");
}

// A part within a filter's bounds compares as the number it spells; beyond them, as text.
TEST(STORAGE_SUITE(FilterNumbers), WithinTheBoundsArePartsThatSpellANumberAndBeyondThemText) {
    // The bounds concern the place of the first nonzero digit, not the length of the text: 1 with
    // 199 zeros passes and with 200 does not, and a first nonzero digit at decimal place 200
    // passes but at place 201 does not.
    double n = 0;
    EXPECT_TRUE(FilterNumber("1" + String(199, '0'), n));
    EXPECT_FALSE(FilterNumber("1" + String(200, '0'), n));
    EXPECT_TRUE(FilterNumber(String(300, '0') + "1" + String(199, '0'), n))
        << "leading zeros count for nothing";
    EXPECT_TRUE(FilterNumber("0." + String(199, '0') + "1", n));
    EXPECT_FALSE(FilterNumber("-0." + String(200, '0') + "1", n));
    EXPECT_TRUE(FilterNumber("0." + String(300, '0'), n)) << "zero however written";
    EXPECT_EQ(n, 0.0);
    // The leading 5 puts the number within the bounds despite its 301 decimals; the final 1 is far
    // below a double's precision, so exactly 5.0 comes out.
    EXPECT_TRUE(FilterNumber("5." + String(300, '0') + "1", n));
    EXPECT_EQ(n, 5.0);
}
