#include "FileEngine.h"

#include "FileDataSet.h"

void RegisterFileEngine() {
    RegisterComClass(CLASS_FileDataSet, [](const TGUID& IID, void** Obj) -> HRESULT {
        ComPtr<IFileDataSet> engine(new TFileDataSet());
        return engine->QueryInterface(IID, Obj);
    });
}

namespace {
// Programs find the engine through CoFileDataSet without naming it: the library is linked
// whole, so this registrar always runs.
const bool Registered = (RegisterFileEngine(), true);
} // namespace
