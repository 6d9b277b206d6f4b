// The program of a form built in zarn-designer: the form's class names what its code reaches
// and publishes the method its description names; the table is the example's books.
//
//   designed FILE.png   opens the table (adding three books the first time), shows the form,
//                       saves it as FILE.png, prints what it shows and ends
#include "Forms.h"
#include "UZarnFileDataSet.h"

#include <QWidget>

#include <filesystem>
#include <iostream>

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}
    TZarnFileDataSet* Books = nullptr;
    TZarnFileDBGrid* Grid = nullptr;
    int TitleChanges = 0;
    void TitleChanged(TObject*) { ++TitleChanges; }
};

namespace {
const bool registered = RegisterClass<TForm1, TForm>()
                            .Field("Books", &TForm1::Books)
                            .Field("Grid", &TForm1::Grid)
                            .Method<&TForm1::TitleChanged>("TitleChanged");
} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    if (argc != 2) return 2;
    // The description names its schema file by its relative name, found beside the program.
    std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    TForm1* form = nullptr;
    Application->CreateForm(&form);
    form->Books->SetActive(true);
    if (form->Books->FEngine.IsEmpty() == true) {
        const char* const books[][3] = {{"1", "Dune", "Frank Herbert"},
                                        {"2", "Solaris", "Stanislaw Lem"},
                                        {"3", "Kindred", "Octavia Butler"}};
        for (const auto& book : books) {
            form->Books->FEngine.Append();
            form->Books->FEngine.SetFieldValue("BookNo", String(book[0]));
            form->Books->FEngine.SetFieldValue("Title", String(book[1]));
            form->Books->FEngine.SetFieldValue("Author", String(book[2]));
            form->Books->FEngine.Post();
        }
        form->Books->SetActive(false);
        form->Books->SetActive(true);
    }
    form->Show();
    Application->ProcessMessages();
    std::cout << "books: " << form->Books->FEngine.RecordCount().AsString() << " records, "
              << form->Grid->GetRowCount() << " rows shown\n";
    return form->Handle()->grab().save(argv[1]) ? 0 : 1;
}
