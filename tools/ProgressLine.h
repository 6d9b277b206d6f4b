// A progress line for long work in a command-line tool: rows done, rows per second and the
// time left, redrawn in place on a terminal. Where the output is not a terminal (a pipe, a
// file) nothing is written, so that logs and scripts see only the tool's results.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

// "1200 of 5000 rows, 3400 rows/s, 0:01 left" after Seconds of work; without a rate yet (no
// row done, no time gone) only the count.
std::string FormatProgressLine(int64_t Done, int64_t Total, double Seconds);

class TProgressLine {
public:
    // Seconds since some fixed moment.
    using TClock = std::function<double()>;
    static double SteadySeconds();
    // True when the file descriptor is a terminal.
    static bool IsTerminal(int Fd);

    TProgressLine(std::ostream& Out, bool Terminal, int64_t Total, TClock Clock = SteadySeconds);
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // Redraws the line with Done rows done: the first time, after a Clear, and then at most
    // ten times a second.
    void Update(int64_t Done);
    // Takes the line away, so that other output starts at the beginning of a line.
    void Clear();

private:
    std::ostream& FOut;
    const bool FTerminal;
    const int64_t FTotal;
    const TClock FClock;
    const double FStart;
    double FLastDrawn = 0;
    bool FShown = false;
};
