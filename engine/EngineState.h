// The engine's state as the components decide on it. The engine answers its state as text
// ("InActive", "Browse", "Insert", "Edit", and "Cancel" while a cancel runs); this is the one
// place where that text is read, so that a decision on a state is a switch the compiler checks.
#pragma once

#include "IFileDataSet.h"

enum class TEngineState { InActive, Browse, Insert, Edit, Cancel };

// The state an engine's answer names; an answer that names no state raises EOleException.
TEngineState EngineStateFrom(const Variant& Answer);
// The engine's text for a state.
const char* EngineStateText(TEngineState State);

// Asks the engine (one call of State each time: a handler may have changed it since).
inline TEngineState StateOf(const IFileDataSetPtr& Engine) { return EngineStateFrom(Engine.State()); }

// A record is being typed: a new one or a stored one.
constexpr bool IsEditing(TEngineState State) { return State == TEngineState::Insert || State == TEngineState::Edit; }
// The table is closed, or no record is being typed (the cursor's record is what is shown).
constexpr bool IsBrowsing(TEngineState State) { return State == TEngineState::Browse; }
