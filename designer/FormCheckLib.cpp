#include "FormCheck.h"

#include "Forms.h"

#include <algorithm>
#include <memory>

std::vector<EReadError> CheckFormDescription(const String& Text) {
    std::vector<EReadError> faults;
    TDesignInfo design;
    design.Faults = &faults;
    design.RunLoaded = false;
    auto root = std::make_unique<TForm>(nullptr);
    try {
        ReadComponent(root.get(), Text, design);
    } catch (const EReadError& e) {
        faults.push_back(e);
    }
    // References are resolved last; the report reads from the top of the file.
    std::stable_sort(faults.begin(), faults.end(), [](auto& a, auto& b) { return a.Line() < b.Line(); });
    return faults;
}
