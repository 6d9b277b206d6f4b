// Memory Table Demo App: one window showing the customer table through the components.
//
//   Project1 [--source FILE]
//
// The program runs in its data directory, where "customer.SFD" names the table. "Add Datas"
// copies the sample table "customer.db" of the alias DBDEMOS (the sample directory beside the
// program); --source points it at another SQLite (.db) or CSV (.csv) file instead.
#include "DBTables.h"
#include "Forms.h"
#include "Unit1.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    try {
        fs::path sampleDir = fs::read_symlink("/proc/self/exe").parent_path() / "sample";
        String sourceTable;
        for (int i = 1; i < argc; ++i) {
            String arg = argv[i];
            if (arg == "--source" && i + 1 < argc) {
                fs::path source = fs::absolute(argv[++i]);
                sampleDir = source.parent_path();
                sourceTable = source.filename().string();
            } else if (arg == "--help") {
                std::cout << "usage: Project1 [--source FILE.db|FILE.csv]\n";
                return 0;
            } else {
                std::cerr << "Project1: unknown argument '" << arg << "' (see --help)\n";
                return 2;
            }
        }
        RegisterAlias("DBDEMOS", sampleDir.string());

        Application->Initialize();
        Application->CreateForm(&Form1);
        if (!sourceTable.empty()) Form1->Table1->SetTableName(sourceTable);
        Application->Run();
    } catch (const std::exception& e) {
        std::cerr << "Project1: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
