/*
 * Translates the engine's state between text and enumeration through one shared table, so both
 * directions agree.
 */
#include "EngineState.h"

#include <iterator>

namespace {
struct TStateName {
    TEngineState State;
    const char* Text;
};
// A new state needs a row here, or reading it raises and writing it gives an empty text.
constexpr TStateName StateNames[] = {
    {TEngineState::InActive, "InActive"}, {TEngineState::Browse, "Browse"}, {TEngineState::Insert, "Insert"},
    {TEngineState::Edit, "Edit"},         {TEngineState::Cancel, "Cancel"},
};
} // namespace

// The match is exact: "Browse" is found, while an empty answer raises.
TEngineState EngineStateFrom(const Variant& Answer) {
    const String text = Answer.AsString();
    for (const TStateName& name : StateNames)
        if (text == name.Text) return name.State;
    throw EOleException("The record engine answered an unknown state: \"" + text + "\"", E_UNEXPECTED);
}

const char* EngineStateText(TEngineState State) {
    for (const TStateName& name : StateNames)
        if (name.State == State) return name.Text;
    return "";
}
