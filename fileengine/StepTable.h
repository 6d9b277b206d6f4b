// A state machine's allowed steps, written as a table at the top of the unit that keeps the
// state: every change of state is looked up in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

template <class TState> struct TStateStep { TState From, To; };

template <class TState, size_t N>
constexpr bool MayStep(const TStateStep<TState> (&Steps)[N], TState From, TState To) {
    return std::any_of(std::begin(Steps), std::end(Steps),
                       [&](const TStateStep<TState>& S) { return S.From == From && S.To == To; });
}
