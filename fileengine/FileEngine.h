// Our record engine. Linking zarn_fileengine registers it under CLASS_FileDataSet before
// main runs; RegisterFileEngine does the same explicitly and may be called any number of times.
#pragma once

void RegisterFileEngine();
