// The reference of every registered class, written from the published declarations themselves.
#pragma once

#include "TypInfo.h"

// docs/components.md: the form description's grammar with an example, then each class with its
// published properties in order (type, default, values allowed) and its events with their
// parameters, then the enumerations. Needs the application object (classes are instantiated to
// learn what their collections hold).
String ComponentReference();

// What a property accepts, in words (the reference and the designer's inspector both show it).
String AllowedValues(const TPropInfo& Prop, TPersistent* Instance);
