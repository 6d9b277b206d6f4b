// GUIDs: parsing, formatting, comparison; the record engine's identifiers.
#include "ComObj.h"
#include "IFileDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Checks that TGUID survives the trip from text to value and back, that its fields hold the digits
// in written order, and that its comparison is fit for use as a map key. Parse builds nearly all
// the values, so the other tests rest on the round trip proved here. Malformed text has to raise
// an exception that quotes it rather than yield a partial value.
TEST(Guid, ParsesWithOrWithoutBracesAndFormatsUpperCaseWithBraces) {
    struct Case {
        const char* Text;
        const char* Formatted;
    };
    const Case cases[] = {
        {"{CF07E823-1AE2-497E-81E7-4F3880CA387F}", "{CF07E823-1AE2-497E-81E7-4F3880CA387F}"},
        {"cf07e823-1ae2-497e-81e7-4f3880ca387f", "{CF07E823-1AE2-497E-81E7-4F3880CA387F}"},
        {"  {87DBD02A-ABC9-4D4B-B951-2A4F15E88FE9} ", "{87DBD02A-ABC9-4D4B-B951-2A4F15E88FE9}"},
        {"{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000000}"},
        {"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    };
    for (const auto& c : cases) {
        TGUID g = TGUID::Parse(c.Text);
        EXPECT_EQ(g.ToString(), c.Formatted) << c.Text;
        // Parsing the formatted text again must give an equal value, whatever case, braces or
        // blanks the input had.
        EXPECT_EQ(TGUID::Parse(g.ToString()), g) << c.Text;
    }
}

TEST(Guid, FieldsFollowTheTextOrder) {
    TGUID g = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(g.D1, 0x01234567u);
    EXPECT_EQ(g.D2, 0x89AB);
    EXPECT_EQ(g.D3, 0xCDEF);
    // The last two groups run together into D4: 0123 gives its first two bytes and 456789ABCDEF
    // the other six.
    const uint8_t d4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g.D4[i], d4[i]) << i;
}

TEST(Guid, TheEngineIdentifiersMatchTheirText) {
    EXPECT_EQ(CLASS_FileDataSet, TGUID::Parse("{CF07E823-1AE2-497E-81E7-4F3880CA387F}"));
    EXPECT_EQ(IID_IFileDataSet, TGUID::Parse("{87DBD02A-ABC9-4D4B-B951-2A4F15E88FE9}"));
    // Checked through ToString instead of Parse, so these constants do not depend on the parser.
    EXPECT_EQ(IID_IUnknown.ToString(), "{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(IID_IDispatch.ToString(), "{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, MalformedTextRaisesAConvertError) {
    for (const char* bad : {
             "",
             "{}",
             "{CF07E823-1AE2-497E-81E7-4F3880CA387}",   // one digit short
             "{CF07E823-1AE2-497E-81E7-4F3880CA387FF}", // one digit long
             "{CF07E823-1AE2-497E-81E7-4F3880CA387F",   // no closing brace
             "CF07E823-1AE2-497E-81E7-4F3880CA387F}",   // no opening brace
             "{CF07E8231-AE2-497E-81E7-4F3880CA387F}",  // dash misplaced
             "{CF07E823-1AE2-497E-81E7-4F3880CA387G}",  // not hex
             "(CF07E823-1AE2-497E-81E7-4F3880CA387F)",
         }) {
        // The message repeats the input exactly, so "{}" gives '{}' is not a valid GUID value.
        EXPECT_THAT([&] { (void)TGUID::Parse(bad); },
                    ThrowsMessage<EConvertError>(StrEq("'" + String(bad) + "' is not a valid GUID value")))
            << bad;
    }
}

TEST(Guid, ComparesEveryPartAndOrdersForLookup) {
    const TGUID a = TGUID::Parse("{00000001-0000-0000-0000-000000000000}");
    const TGUID b = TGUID::Parse("{00000001-0000-0000-0000-000000000001}");
    const TGUID c = TGUID::Parse("{00000001-0001-0000-0000-000000000000}");
    const TGUID d = TGUID::Parse("{00000002-0000-0000-0000-000000000000}");
    EXPECT_TRUE(a == TGUID::Parse(a.ToString()));
    EXPECT_TRUE(a != b); // the last byte counts
    EXPECT_TRUE(a != c);
    // Earlier fields outrank later ones: b ends in 1 and c in 0, yet b comes first because its D2
    // is 0 and c's is 1.
    EXPECT_TRUE(a < b && b < c && c < d);
    // std::map needs a strict order, in which no value is less than itself.
    EXPECT_FALSE(a < a);
    EXPECT_FALSE(d < a);

    // Inserted out of order; a size of 4 shows that no two keys were taken for equal.
    std::map<TGUID, int> m{{d, 4}, {b, 2}, {a, 1}, {c, 3}};
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m.at(TGUID::Parse(c.ToString())), 3);
}

} // namespace
