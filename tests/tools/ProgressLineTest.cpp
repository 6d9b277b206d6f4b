// The progress line of long fds commands: its text, and where it is drawn.
#include "ProgressLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

struct TLineCase {
    int64_t Done, Total;
    double Seconds;
    const char* Line;
};

TEST(ProgressLineText, ShowsRowsRateAndTimeLeft) {
    const TLineCase cases[] = {
        {0, 5000, 0.0, "0 of 5000 rows"},                        // nothing done: no rate yet
        {10, 5000, 0.0, "10 of 5000 rows"},                      // no time gone: no rate yet
        {1200, 5000, 0.5, "1200 of 5000 rows, 2400 rows/s, 0:02 left"}, // 1.58 s left, rounded up
        {2500, 5000, 2.0, "2500 of 5000 rows, 1250 rows/s, 0:02 left"},
        {100, 1000000, 10.0, "100 of 1000000 rows, 10 rows/s, 27:46:30 left"},
        {60, 3660, 1.0, "60 of 3660 rows, 60 rows/s, 1:00 left"},
        {60, 216060, 1.0, "60 of 216060 rows, 60 rows/s, 1:00:00 left"},
        {59, 119, 1.0, "59 of 119 rows, 59 rows/s, 0:02 left"},
        {3000, 3000, 4.0, "3000 of 3000 rows, 750 rows/s, 0:00 left"},
        {3100, 3000, 4.0, "3000 of 3000 rows, 750 rows/s, 0:00 left"}, // never beyond the total
        {0, 0, 1.0, "0 of 0 rows"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgressLine(c.Done, c.Total, c.Seconds), c.Line)
            << c.Done << " of " << c.Total << " after " << c.Seconds << " s";
}

// A clock the test moves by hand.
struct TTestClock {
    double Now = 100.0;
    TProgressLine::TClock Clock() {
        return [this] { return Now; };
    }
};

TEST(ProgressLine, OnATerminalRedrawsInPlaceAtMostTenTimesASecond) {
    std::ostringstream out;
    TTestClock clock;
    {
        TProgressLine line(out, true, 1000, clock.Clock());
        line.Update(0);
        clock.Now += 0.0625;
        line.Update(50); // too soon after the last drawing: skipped
        clock.Now += 0.0625;
        line.Update(100);
        line.Clear();
        line.Update(101); // after a Clear the line comes back at once
    }
    EXPECT_EQ(out.str(), "\r0 of 1000 rows\x1b[K"
                         "\r100 of 1000 rows, 800 rows/s, 0:02 left\x1b[K"
                         "\r\x1b[K"
                         "\r101 of 1000 rows, 808 rows/s, 0:02 left\x1b[K"
                         "\r\x1b[K"); // taken away when the work ends
}

TEST(ProgressLine, WritesNothingWhereTheOutputIsNoTerminal) {
    std::ostringstream out;
    TTestClock clock;
    {
        TProgressLine line(out, false, 1000, clock.Clock());
        for (int i = 0; i <= 1000; i += 100) {
            line.Update(i);
            clock.Now += 1;
        }
        line.Clear();
    }
    EXPECT_EQ(out.str(), "");
}

} // namespace
