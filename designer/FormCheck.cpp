// zarn-formcheck: reads form descriptions as the program that embeds them will, without running
// it, and reports every fault it finds as FILE:LINE: message; the build's form-description step
// runs it, so that a bad description stops the build. With --reference it writes the reference
// of every registered class (Markdown) from the same declarations the reading uses.
//
//   zarn-formcheck FILE.dfm...          exit 1 when any file has a fault
//   zarn-formcheck --reference OUT.md
#include "FormCheck.h"
#include "ComponentReference.h"

#include "Forms.h"

#include <QtGlobal>

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    // Components make widgets; the build has no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    std::vector<String> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help") {
        std::cerr << "usage: zarn-formcheck FILE.dfm... | --reference OUT.md\n";
        return args.empty() ? 2 : 0;
    }
    try {
        if (args[0] == "--reference") {
            if (args.size() != 2) {
                std::cerr << "usage: zarn-formcheck --reference OUT.md\n";
                return 2;
            }
            std::ofstream out(args[1], std::ios::binary);
            out << ComponentReference();
            return out.good() ? 0 : 1;
        }
        int faulty = 0;
        for (const String& file : args) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::cerr << file << ": cannot be read\n";
                ++faulty;
                continue;
            }
            std::stringstream text;
            text << in.rdbuf();
            std::vector<EReadError> faults = CheckFormDescription(text.str());
            for (const EReadError& e : faults)
                std::cerr << file << ":" << e.Line() << ": " << e.Fault() << "\n";
            if (!faults.empty()) ++faulty;
        }
        return faulty ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "zarn-formcheck: " << e.what() << "\n";
        return 1;
    }
}
