// The smallest program with the data-aware components: a grid, the navigator bar and an edit
// bound to one field, on a table of books whose schema "books.SFD" lies beside the program.
//
//   minimal [--screenshot FILE.png]
//
// With --screenshot it opens the table, shows its first page, saves the window as FILE.png and
// ends, printing how many records the table holds and how many rows the grid shows.
#include "Forms.h"
#include "UZarnFileDataSet.h"

#include <QWidget>

#include <filesystem>
#include <iostream>

class TMainForm : public TForm {
public:
    explicit TMainForm(TComponent* AOwner) : TForm(AOwner) {}
    TZarnFileDBGrid* Grid = nullptr;
    TZarnFileDataSet* Books = nullptr;
};

namespace {
// The form's components that the code reaches by name; the rest live in MainForm.dfm only.
const bool registered =
    RegisterClass<TMainForm, TForm>().Field("Grid", &TMainForm::Grid).Field("Books", &TMainForm::Books);

// A first run finds the table empty and stores a few books to look at.
void AddSampleBooks(const IFileDataSetPtr& Engine) {
    const char* const books[][3] = {{"1", "The C++ Programming Language", "Bjarne Stroustrup"},
                                    {"2", "Design Patterns", "Erich Gamma"},
                                    {"3", "The Art of Computer Programming", "Donald Knuth"},
                                    {"4", "Structure and Interpretation", "Harold Abelson"}};
    for (const auto& book : books) {
        Engine.Append();
        Engine.SetFieldValue("BookNo", String(book[0]));
        Engine.SetFieldValue("Title", String(book[1]));
        Engine.SetFieldValue("Author", String(book[2]));
        Engine.Post();
    }
}
} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    const std::string screenshot = argc == 3 && std::string(argv[1]) == "--screenshot" ? argv[2] : "";
    try {
        TMainForm* form = nullptr;
        Application->CreateForm(&form);
        const auto schema = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "books.SFD";
        form->Books->SetSchemaFileName(schema.string());
        form->Books->SetActive(true);
        if (form->Books->FEngine.IsEmpty() == true) {
            AddSampleBooks(form->Books->FEngine);
            // Opened again, the table shows from its first record, as on every later run.
            form->Books->SetActive(false);
            form->Books->SetActive(true);
        }
        if (screenshot.empty()) {
            Application->Run();
            return 0;
        }
        form->Show();
        Application->ProcessMessages();
        std::cout << "books: " << form->Books->FEngine.RecordCount().AsString() << " records, "
                  << form->Grid->GetRowCount() << " rows shown\n";
        return form->Handle()->grab().save(QString::fromStdString(screenshot)) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "minimal: " << e.what() << "\n";
        return 1;
    }
}
