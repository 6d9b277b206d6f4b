// The load's checker: small logs and tables, each with one fault the checker must name (or
// none, where the times allow what the table shows).
#include "LoadCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
using TKind = TLoadEvent::TKind;

// Failed follows from Refusal alone: an empty text makes an acknowledged event, while a text makes
// a failed one that carries it as its message. Insert, Edit, Delete and Page below all build their
// events here, so the rule holds for each of them.
TLoadEvent Ev(TKind Kind, const std::string& Key, const std::string& Value, int64_t Start, int64_t End,
              const std::string& Refusal = "") {
    TLoadEvent e;
    e.Kind = Kind;
    // The expected faults spell this number out, as in "edit of key 1 by process 1", so changing
    // it breaks those cases.
    e.Process = 1;
    e.Key = Key;
    e.Value = Value;
    e.Start = Start;
    e.End = End;
    e.Failed = !Refusal.empty();
    e.Message = Refusal;
    return e;
}

TLoadEvent Insert(const std::string& Key, const std::string& Value, int64_t Start, int64_t End,
                  const std::string& Refusal = "") {
    return Ev(TKind::Insert, Key, Value, Start, End, Refusal);
}
TLoadEvent Edit(const std::string& Key, const std::string& Value, int64_t Start, int64_t End,
                const std::string& Refusal = "") {
    return Ev(TKind::Edit, Key, Value, Start, End, Refusal);
}
// A delete stores nothing, so its value stays empty. The expected fault for it therefore reads
// "delete of key 1 by process 1 was acknowledged after", without the "(value b)" that an edit's
// fault has.
TLoadEvent Delete(const std::string& Key, int64_t Start, int64_t End, const std::string& Refusal = "") {
    return Ev(TKind::Delete, Key, "", Start, End, Refusal);
}

// A page read that showed Shown ("key=company;" each).
TLoadEvent Page(const std::string& Shown, int64_t Start, int64_t End) {
    // A page read belongs to no single key, so Key is empty and the records shown travel in Value.
    // "1=a;2=c;" stands for two records, key 1 with company a and key 2 with company c.
    return Ev(TKind::Page, "", Shown, Start, End);
}

// An edit failing with this text must count as not stored: the case ARefusedWriteStored expects a
// fault when the table holds its value.
const std::string Changed = "Post refused: another user changed this record after you started editing it; "
                            "cancel and edit it again to "
                            "see the new values";
// A write failing with this text may or may not have been stored, and neither result is a fault.
// One case holds both: the edit of key 1 to b is found in the table, the insert of key 2 is not,
// and no fault may come.
const std::string Unknown =
    "Post: whether the record is stored is unknown, because the connection to the server "
    "broke before it confirmed the commit (x); close and open the table to see what it holds";
// Found by an action, the lost connection is made again; the server not back yet, nothing was sent.
const std::string Away =
    "The connection to the server is lost and cannot be made again yet: Cannot connect to the server "
    "of server table \"customer\" (host=localhost port=5432): connection refused; the next action "
    "tries again";
// The event is marked as failed, yet the write counts as stored. After an insert of a and an edit
// to b that ends with this text, a table still holding a is a fault.
const std::string StoredThenFailed = "Post: the record is stored, but what follows it failed: out of memory";

// One row of the table of cases. Name also becomes the end of the test's name, so it must be
// unique and hold only letters, digits and underscores, as GoogleTest demands.
struct TCheckCase {
    const char* Name;
    std::vector<TLoadEvent> Events;
    // Each row is key, company, contact. A sound write puts the same value in both fields, so
    // {"1", "b", "a"} shows a record mixed from two writes.
    std::vector<TStoredRow> Table;
    const char* Fault; // nullptr: none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TCheckCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TCheckCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class LoadCheck : public ::testing::TestWithParam<TCheckCase> {};

// A case without a fault needs an empty list, so a false alarm fails it. A case with one needs
// only some sentence containing the text; further faults beside it are let through.
TEST_P(LoadCheck, FindsTheFaultOrNone) {
    auto faults = CheckLoad(GetParam().Events, GetParam().Table);
    if (!GetParam().Fault) {
        EXPECT_THAT(faults, ::testing::IsEmpty());
    } else {
        EXPECT_THAT(faults, ::testing::Contains(::testing::HasSubstr(GetParam().Fault)));
    }
}

// The times decide most cases. An edit from 20 to 30 begins after an insert acknowledged at 10, so
// it must win. Edits from 20 to 40 and from 30 to 50 overlap, so either value may remain. A page
// read begun at 25 may still show a, because the edit to b was acknowledged only at 30; begun at
// 40, it may not. In the last case the wording of the refusal is the engine's, but it names key 7
// while the insert was of key 1, so it must not pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCheck,
    ::testing::Values(
        TCheckCase{"TheLastWriteStored",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30)},
                   {{"1", "b", "b"}},
                   nullptr},
        TCheckCase{"AnEarlierWriteStoredOverALaterAcknowledgedOne",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30)},
                   {{"1", "a", "a"}},
                   "holds a, though edit of key 1 by process 1 (value b) was acknowledged after"},
        TCheckCase{"EitherOfTwoWritesAtOnce",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 40), Edit("1", "c", 30, 50)},
                   {{"1", "b", "b"}},
                   nullptr},
        TCheckCase{"AValueNobodyWrote", {Insert("1", "a", 0, 10)}, {{"1", "x", "x"}}, "which nobody wrote"},
        TCheckCase{"AValueOfAnotherKey",
                   {Insert("1", "a", 0, 10), Insert("2", "b", 0, 10)},
                   {{"1", "a", "a"}, {"2", "a", "a"}},
                   "written to key 1"},
        TCheckCase{"PartsOfTwoWrites",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30)},
                   {{"1", "b", "a"}},
                   "holds parts of two writes"},
        TCheckCase{"ARefusedWriteStored",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30, Changed)},
                   {{"1", "b", "b"}},
                   "the value of a refused write"},
        TCheckCase{"AKeyTwice",
                   {Insert("1", "a", 0, 10)},
                   {{"1", "a", "a"}, {"1", "a", "a"}},
                   "key 1 is stored twice"},
        TCheckCase{"ARecordLost",
                   {Insert("1", "a", 0, 10), Insert("2", "b", 0, 10)},
                   {{"2", "b", "b"}},
                   "the record is gone and no delete came after it"},
        TCheckCase{
            "ARecordDeletedAfterItsWrite", {Insert("1", "a", 0, 10), Delete("1", 20, 30)}, {}, nullptr},
        TCheckCase{"ADeletedRecordStillThere",
                   {Insert("1", "a", 0, 10), Delete("1", 20, 30)},
                   {{"1", "a", "a"}},
                   "though delete of key 1 by process 1 was acknowledged after"},
        TCheckCase{"AKeyTakenAgainAfterADelete",
                   {Insert("1", "a", 0, 10), Delete("1", 20, 30), Insert("1", "b", 40, 50)},
                   {{"1", "b", "b"}},
                   nullptr},
        TCheckCase{
            "AWriteOfUnknownOutcomeStoredOrNot",
            {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30, Unknown), Insert("2", "c", 0, 10, Unknown)},
            {{"1", "b", "b"}},
            nullptr},
        TCheckCase{"AWriteRefusedWhileTheServerWasAwayStoredNothing",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30, Away)},
                   {{"1", "b", "b"}},
                   "the value of a refused write"},
        TCheckCase{"AWriteRefusedWhileTheServerWasAwayLeftTheRecord",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30, Away)},
                   {{"1", "a", "a"}},
                   nullptr},
        TCheckCase{"AWriteStoredThenFailedCounts",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30, StoredThenFailed)},
                   {{"1", "a", "a"}},
                   "though edit of key 1 by process 1 (value b) was acknowledged after"},
        TCheckCase{"ARefusalInOtherWords",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30, "SQL logic error")},
                   {{"1", "a", "a"}},
                   "refused in words not the engine's: SQL logic error"},
        TCheckCase{"APageShowingTheLastWriteAcknowledgedBeforeIt",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30), Page("1=b;", 40, 50)},
                   {{"1", "b", "b"}},
                   nullptr},
        TCheckCase{"APageReadWhileAWriteWasUnderWayMayShowEither",
                   {Insert("1", "a", 0, 10), Edit("1", "b", 20, 30), Page("1=a;", 25, 50)},
                   {{"1", "b", "b"}},
                   nullptr},
        TCheckCase{"APageShowingAValueReplacedBeforeItBegan",
                   {Insert("1", "a", 0, 10), Insert("2", "c", 0, 10), Edit("1", "b", 20, 30),
                    Page("1=a;2=c;", 40, 50)},
                   {{"1", "b", "b"}, {"2", "c", "c"}},
                   "stale read: a page read by process 1 showed a for key 1"},
        TCheckCase{"APageShowingARecordDeletedBeforeItBegan",
                   {Insert("1", "a", 0, 10), Delete("1", 20, 30), Page("1=a;", 40, 50)},
                   {},
                   "stale read"},
        TCheckCase{"APageShowingAValueNobodyWroteThere",
                   {Insert("1", "a", 0, 10), Insert("2", "c", 0, 10), Page("1=c;", 40, 50)},
                   {{"1", "a", "a"}, {"2", "c", "c"}},
                   "which no write of that key stored"},
        TCheckCase{"ATakenKeyNamingAnotherKey",
                   {Insert("1", "a", 0, 10),
                    Insert("1", "b", 20, 30,
                           "Post refused: field \"CustNo\": the key 7 is already used by another record")},
                   {{"1", "a", "a"}},
                   "words not the engine's"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(LoadLog, ALineReadsBackAsWritten) {
    // The message holds a tab, the character that separates the fields of a line, and the times
    // are too large for 32 bits, so a narrower type on the way would show.
    TLoadEvent e = Edit("42", "p3-17", 123456789012, 123456789999, "Edit: another user changed\tthis record");
    // Differs from the 1 that the helper sets, so the number compared below must have come through
    // the line.
    e.Process = 3;
    auto back = ParseEvent(FormatEvent(e));
    // Stops the test here when the line could not be read, since the checks below dereference the
    // result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Kind, TKind::Edit);
    EXPECT_TRUE(back->Failed);
    EXPECT_EQ(back->Process, 3);
    EXPECT_EQ(back->Key, "42");
    EXPECT_EQ(back->Value, "p3-17");
    EXPECT_EQ(back->Start, 123456789012);
    EXPECT_EQ(back->End, 123456789999);
    EXPECT_EQ(back->Message, "Edit: another user changed this record") << "a tab would split the line";
    // The kind is still found after the tab became a space, and in a message that is shorter than
    // the refusal of a post above and begins differently.
    EXPECT_EQ(RefusalKind(*back), "changed by another");
    // Only four fields, too few for an event.
    EXPECT_FALSE(ParseEvent("edit\tok\t1\t2"));
    // The number of fields is right here, eight with the empty message after the last tab; it is
    // the unknown kind "jump" that must be turned down.
    EXPECT_FALSE(ParseEvent("jump\tok\t1\t2\tv\t1\t2\t"));
}
} // namespace
