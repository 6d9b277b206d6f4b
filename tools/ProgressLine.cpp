#include "ProgressLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {
// How often the line is redrawn at most, in seconds: often enough to look alive, seldom enough
// to cost nothing beside the work.
constexpr double RedrawInterval = 0.1;

// m:ss, or h:mm:ss from an hour on.
std::string FormatDuration(int64_t Seconds) {
    char text[32];
    if (Seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(Seconds / 3600),
                      static_cast<long long>(Seconds / 60 % 60), static_cast<long long>(Seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(Seconds / 60),
                      static_cast<long long>(Seconds % 60));
    return text;
}
} // namespace

std::string FormatProgressLine(int64_t Done, int64_t Total, double Seconds) {
    Done = std::clamp<int64_t>(Done, 0, std::max<int64_t>(Total, 0));
    std::string line = std::to_string(Done) + " of " + std::to_string(Total) + " rows";
    if (Done == 0 || !(Seconds > 0)) return line;
    const double rate = static_cast<double>(Done) / Seconds;
    const auto left = static_cast<int64_t>(std::ceil(static_cast<double>(Total - Done) / rate));
    return line + ", " + std::to_string(std::llround(rate)) + " rows/s, " + FormatDuration(left) + " left";
}

double TProgressLine::SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TProgressLine::IsTerminal(int Fd) { return isatty(Fd) == 1; }

TProgressLine::TProgressLine(std::ostream& Out, bool Terminal, int64_t Total, TClock Clock)
    : FOut(Out), FTerminal(Terminal), FTotal(Total), FClock(std::move(Clock)), FStart(FClock()) {}

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::Update(int64_t Done) {
    if (!FTerminal) return;
    const double now = FClock();
    if (FShown && now - FLastDrawn < RedrawInterval) return;
    // Back to the line's start, the new text, and the rest of the old one erased.
    FOut << '\r' << FormatProgressLine(Done, FTotal, now - FStart) << "\x1b[K" << std::flush;
    FLastDrawn = now;
    FShown = true;
}

void TProgressLine::Clear() {
    if (!FShown) return;
    FOut << "\r\x1b[K" << std::flush;
    FShown = false;
}
