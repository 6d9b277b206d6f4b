/*
 * Creates the record engine through COM and returns a counted reference.
 */
#include "IFileDataSet.h"

IFileDataSetPtr CoFileDataSet::Create() {
    return IFileDataSetPtr(CreateComObject<IFileDataSet>(CLASS_FileDataSet, IID_IFileDataSet));
}
