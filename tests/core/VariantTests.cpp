// Variants as the components read engine answers: states as exact strings, Booleans with
// True/False, numbers with integers, and the errors of impossible conversions.
#include "Variant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Actual is worked out while the table is being built, so a comparison that throws would end the
// whole test. Comparisons that raise are therefore tested separately with EXPECT_THROW.
struct Comparison {
    const char* What;
    bool Actual;
    bool Expected;
};

// Uses EXPECT rather than ASSERT so that one wrong case does not hide the rest; What tells which
// one failed.
void ExpectAll(const std::vector<Comparison>& Cases) {
    for (const auto& c : Cases)
        EXPECT_EQ(c.Actual, c.Expected) << c.What;
}

TEST(VariantCompare, StatesMatchOnlyTheExactText) {
    // The variant is turned into text and compared byte for byte, with no trimming or case
    // folding: 12 becomes "12", true becomes "True" and an empty variant becomes "".
    ExpectAll({
        {"Browse == Browse", Variant("Browse") == "Browse", true},
        {"Browse == browse", Variant("Browse") == "browse", false},
        {"Browse == 'Browse '", Variant("Browse") == "Browse ", false},
        {"InActive == Inactive", Variant("InActive") == "Inactive", false},
        {"Cancel == Cancel", Variant(String("Cancel")) == String("Cancel"), true},
        {"empty == ''", Variant() == "", true},
        {"empty == Browse", Variant() == "Browse", false},
        {"12 == '12'", Variant(12) == "12", true},
        {"true == 'True'", Variant(true) == "True", true},
        {"false == 'False'", Variant(false) == "False", true},
    });
}

// Text is read as a truth value here, so case does not matter and "0" counts as false. Since an
// empty variant equals neither value, a failed test against true does not imply false.
TEST(VariantCompare, BooleansAgainstTrueAndFalse) {
    ExpectAll({
        {"true == true", Variant(true) == true, true},
        {"true == false", Variant(true) == false, false},
        {"false == false", Variant(false) == false, true},
        {"'True' == true", Variant("True") == true, true},
        {"'false' == false", Variant("false") == false, true},
        {"'0' == false", Variant("0") == false, true},
        {"1 == true", Variant(1) == true, true},
        {"0 == true", Variant(0) == true, false},
        // An answer that carries nothing is neither True nor False.
        {"empty == true", Variant() == true, false},
        {"empty == false", Variant() == false, false},
    });
}

// Text may have blanks around it and one sign. Text that is no number, such as "5x", compares
// unequal instead of raising, unlike the comparison of text with a Boolean.
TEST(VariantCompare, NumbersAgainstIntegers) {
    // 2^40 does not fit in 32 bits, so passing through a 32-bit int on either side would lose the
    // value.
    const int64_t big = int64_t(1) << 40;
    ExpectAll({
        {"5 == 5", Variant(5) == 5, true},
        {"5 == 6", Variant(5) == 6, false},
        {"'5' == 5", Variant("5") == 5, true},
        {"' -7 ' == -7", Variant(" -7 ") == -7, true},
        {"'+5' == 5", Variant("+5") == 5, true},
        {"'+-5' == -5", Variant("+-5") == -5, false},
        {"'5x' == 5", Variant("5x") == 5, false},
        {"'' == 0", Variant("") == 0, false},
        {"empty == 0", Variant() == 0, false},
        {"2^40 == 2^40", Variant(big) == big, true},
        {"false == 0", Variant(false) == 0, true},
    });
}

// Between two variants nothing is converted: a Variant(12) equals the literal "12", yet Variant(5)
// does not equal Variant("5"). int and int64_t share the Integer kind, so the width given at
// construction does not matter.
TEST(VariantCompare, VariantsCompareByKindAndValue) {
    EXPECT_TRUE(Variant(5) == Variant(int64_t(5)));
    EXPECT_FALSE(Variant(5) == Variant("5"));
    EXPECT_FALSE(Variant(true) == Variant(1));
    EXPECT_TRUE(Variant() == Variant());
    EXPECT_FALSE(Variant() == Variant(""));
}

TEST(VariantConvert, ReadsEachKindAsText) {
    EXPECT_EQ(Variant().AsString(), "");
    // Needs Variant(-42) to keep its sign, and the next check shows that Booleans are written with
    // a capital, the same text that the comparisons with strings expect.
    EXPECT_EQ(Variant(-42).AsString(), "-42");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(VarToStr(Variant("過濾客戶")), "過濾客戶");
}

TEST(VariantConvert, ReadsNumbersAndTruth) {
    EXPECT_EQ(Variant("  123 ").AsInteger(), 123);
    // True converts to -1, not to the 1 that C++ gives, so callers should test the number against
    // 0 and not against 1.
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    // Conversion is more lenient than comparison: an empty variant reads as 0, although comparing
    // it with 0 gives false.
    EXPECT_EQ(Variant().AsInteger(), 0);
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    // Numeric text is true for any value other than zero, not just for 1.
    EXPECT_TRUE(Variant("2").AsBoolean());
    EXPECT_FALSE(Variant(0).AsBoolean());
    EXPECT_EQ(Variant().Type(), Variant::Kind::Empty);
    EXPECT_EQ(Variant(int64_t(3)).Type(), Variant::Kind::Integer);
}

TEST(VariantConvert, ImpossibleConversionsRaiseWithBothTypes) {
    // The message names the kind the variant holds and the kind asked for, but not the text that
    // failed.
    EXPECT_THAT([] { (void)Variant("abc").AsInteger(); },
                ThrowsMessage<EVariantError>(
                    StrEq("Could not convert variant of type (String) into type (Integer)")));
    EXPECT_THAT([] { (void)Variant("maybe").AsBoolean(); },
                ThrowsMessage<EVariantError>(
                    StrEq("Could not convert variant of type (String) into type (Boolean)")));
    // Comparing a text that is no truth value with a Boolean is the same conversion.
    EXPECT_THROW((void)(Variant("maybe") == true), EVariantError);
    // Every platform error is an Exception with its message.
    EXPECT_THROW((void)Variant("1.5").AsInteger(), Exception);
}

TEST(StrToInt, AcceptsOnlyWholeDecimalIntegers) {
    struct Case {
        const char* Text;
        bool Ok;
        int64_t Value;
    };
    // The two long numbers sit on either side of the 64-bit limit: INT64_MAX is accepted, and one
    // more is refused rather than wrapped round. A sign needs digits after it, and blanks are
    // allowed around the number but not inside it.
    const Case cases[] = {
        {"42", true, 42},
        {" -7 ", true, -7},
        {"+5", true, 5},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"+-5", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
        {"12abc", false, 0},
    };
    for (const auto& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << c.Text;
        // The value is checked just on success, so nothing here settles what a refused text leaves
        // in v.
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
    // StrToInt raises where TryStrToInt returns false, and it quotes the offending text.
    EXPECT_THAT([] { (void)StrToInt("x1"); },
                ThrowsMessage<EConvertError>(StrEq("'x1' is not a valid integer value")));
}

TEST(SysUtils, TrimsBlanksAndCountsCharacters) {
    // Tabs and line breaks count as blanks at both ends, while the blank between a and b stays.
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("   "), "");
    // Counts characters, not bytes: four Chinese characters, a comma and six letters make 11,
    // although the text takes 19 bytes in UTF-8.
    EXPECT_EQ(Utf8Length("過濾客戶,CustNo"), 11u);
    EXPECT_TRUE(SameText("CustNo", "CUSTNO"));
    // SameText ignores case but does not trim, so the trailing blank makes the texts differ.
    EXPECT_FALSE(SameText("CustNo", "CustNo "));
}

} // namespace
