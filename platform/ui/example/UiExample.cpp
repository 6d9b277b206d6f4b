// A window built from a stored form description, with Traditional Chinese text.
// Run it with --screenshot FILE.png to save what it shows and quit.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"

#include <QApplication>
#include <QWidget>
#include <cstring>

class TExampleForm : public TForm {
public:
    explicit TExampleForm(TComponent* AOwner) : TForm(AOwner) {}
    // These stay null until the form description is loaded and its components are matched to the
    // names registered below.
    TPanel* Panel1 = nullptr;
    TEdit* Edit1 = nullptr;
    TComboBox* ComboBox1 = nullptr;

    // Reads two of the fields, so it may run only after they are filled in. A caption "A" and a
    // combo text "B" give "A (B)".
    void FormCreate(TObject*) { Panel1->SetCaption(Panel1->Caption() + " (" + ComboBox1->Text() + ")"); }
    void Button1Click(TObject*) { ShowMessage("條件: " + Edit1->Text()); }
};

namespace {
// Initialized before main starts, so the class is known by the time CreateForm needs it.
const bool registered = RegisterClass<TExampleForm, TForm>()
                            .Field("Panel1", &TExampleForm::Panel1)
                            .Field("Edit1", &TExampleForm::Edit1)
                            .Field("ComboBox1", &TExampleForm::ComboBox1)
                            .Method<&TExampleForm::FormCreate>("FormCreate")
                            .Method<&TExampleForm::Button1Click>("Button1Click");
}

int main(int argc, char** argv) {
    Application = new TApplication(argc, argv);
    int status = 0;
    try {
        Application->Initialize();
        TExampleForm* form = nullptr;
        Application->CreateForm(&form);
        if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0) {
            // The form must be shown and its pending events handled before the grab, so that
            // layout and painting are up to date.
            form->Show();
            Application->ProcessMessages();
            // A picture that can't be written becomes a non-zero exit status.
            if (!form->Handle()->grab().save(argv[2])) status = 1;
        } else {
            Application->Run();
        }
    } catch (const std::exception& e) {
        Application->ShowException(e);
        status = 1;
    }
    delete Application;
    return status;
}
