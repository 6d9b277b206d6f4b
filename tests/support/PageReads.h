// The reads a grid makes after the cursor moved, as the engine's silent moves: the page with the
// current record on its bottom row (the rows above it, down to it again, and the jump back to
// it), then the page with it on the top row. For tests and benchmarks that count what a form's
// action costs its storage, page included.
#pragma once

#include "IFileDataSet.h"

#include <functional>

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

// While it lives, the engine's data change reads the pages around the record, as a grid's
// refresh does inside the action that moved the cursor: the page is part of that action.
class TGridPages {
public:
    explicit TGridPages(const IFileDataSetPtr& E) : FEngine(E) {
        E.SetOnDataChange(MethodOf<&TGridPages::Read>(this));
    }
    ~TGridPages() { FEngine.SetOnDataChange(TEngineEvent()); }
    TGridPages(const TGridPages&) = delete;
    TGridPages& operator=(const TGridPages&) = delete;

private:
    void Read() { ReadThePagesAround(FEngine); }
    const IFileDataSetPtr& FEngine;
};

// An action, and the pages a grid reads around the record it went to.
template <class TEngine> std::function<void(TEngine&)> WithThePage(std::function<void(TEngine&)> Action) {
    return [Action](TEngine& E) {
        TGridPages pages(E);
        Action(E);
    };
}
