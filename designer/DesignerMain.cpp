// zarn-designer: builds forms the way the components are meant to be used.
//
//   zarn-designer [FILE.dfm] [--select NAME] [--screenshot FILE.png]
//
// With --screenshot it opens the file, selects NAME (the form when not given), saves a picture
// of the designer's window and ends.
#include "Designer.h"

#include "DBTables.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    String file, screenshot, select;
    for (int i = 1; i < argc; ++i) {
        String arg = argv[i];
        if (arg == "--screenshot" && i + 1 < argc)
            screenshot = argv[++i];
        else if (arg == "--select" && i + 1 < argc)
            select = argv[++i];
        else if (arg == "--help") {
            std::cout << "usage: zarn-designer [FILE.dfm] [--select NAME] [--screenshot FILE.png]\n";
            return 0;
        } else
            file = arg;
    }
    TDesigner designer;
    try {
        if (file.empty())
            designer.NewForm();
        else
            designer.Open(file);
    } catch (const std::exception& e) {
        std::cerr << "zarn-designer: " << e.what() << "\n";
        return 1;
    }
    designer.show();
    if (!select.empty())
        if (TComponent* c = designer.Form()->FindComponent(select)) designer.Select({c});
    if (!screenshot.empty()) {
        for (int i = 0; i < 20; ++i)
            Application->ProcessMessages();
        return designer.grab().save(QString::fromStdString(screenshot)) ? 0 : 1;
    }
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}
