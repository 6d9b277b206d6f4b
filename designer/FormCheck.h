// Checking a form description without the program it belongs to.
#pragma once

#include "Streaming.h"

// Every fault of Text that reading it can find: syntax, unknown classes and properties, bad
// values, references to components that do not exist. The root is read as a plain form (the
// form's own class and its methods belong to a program not at hand), and no data set opens.
std::vector<EReadError> CheckFormDescription(const String& Text);
