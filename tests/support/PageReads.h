// The reads a grid makes after the cursor moved, as the engine's silent moves: the page with the
// current record on its bottom row (the rows above it, down to it again, and the jump back to
// it), then the page with it on the top row. For tests and benchmarks that count what a form's
// action costs its storage, page included.
#pragma once

#include "IFileDataSet.h"

inline void ReadThePagesAround(const IFileDataSetPtr& E) {
    constexpr int Rows = 10;
    const Variant at = E.RecNo();
    for (int i = 0; i < Rows - 1; ++i)
        E.StepPrior();
    for (int i = 0; i < Rows - 1; ++i)
        E.StepNext();
    E.GotoRecord(at);
    for (int i = 0; i < Rows - 1; ++i)
        E.StepNext();
    E.GotoRecord(at);
}
