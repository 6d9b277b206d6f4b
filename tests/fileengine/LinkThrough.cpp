/*
 * Creates an engine object from a source file of its own and returns its interface pointer.
 */
#include "IFileDataSet.h"

IFileDataSetPtr CreateEngineInLibrary() {
    return CoFileDataSet::Create();
}
