// Grid editing on the real engine, driven by seeded random sequences of user actions: clicks on
// cells and on the two bound edits (one on the key, one on City, a pick-list column of the grid),
// typing (digits into keys, of new and of existing records), Enter, Up, Down, Home, Tab,
// Shift+Tab, Escape, Ctrl+C, Ctrl+V, Page Up/Down, Ctrl+Home/End, the wheel, the record bar,
// going to a key, the ten bar buttons, Yes or No to the questions, filter on and off, and another
// program changing, deleting and adding records in the same table, on a grid of full height and on
// one shorter than its ten rows. After every step the stored table (read through a second
// connection) and the screen are checked against a model of what the user typed into which field
// of which record:
//   - a stored value is the one stored before, one the other program wrote, or exactly a text
//     the user typed into that field of that record in the editing that was posted;
//   - leaving Edit or Insert for Browse without Cancel, Escape, No or a refusal stores, for each
//     field typed into, the value typed last, whichever control it was typed into; every control
//     on that field shows that value while the record is edited; Ctrl+C begins no edit;
//   - the editor's text is its cell's while the cell is not modified, a key acts on the cell
//     that holds the editor, and in Edit or Insert the current cell, the editor's cell and the
//     edit row are the row of the edited record; no cell stays marked in Browse;
//   - in Browse every page row shows the record at its record number, the record bar the current
//     record's number, and the bound edits the current record; the editor's cell is whole in view;
//   - a drag of the record bar, and going to a key, end on the record asked for (the first one
//     after a key that is not there, the last when none follows).
// A failing sequence is printed with its seed, shortened to the shortest sequence that still
// fails the same check, as a script; the regression tests at the end replay such scripts.
//
// Environment:
//   ZARN_MODEL_SEQUENCES  sequences to run (default 40)
//   ZARN_MODEL_STEPS      steps per sequence (default 120)
//   ZARN_MODEL_SEED       seed of the first sequence (default 9001; sequence i uses seed + i)
//   ZARN_MODEL_IGNORE     comma-separated checks left out, to look past a known fault: stored,
//                         typed-kept, typed-text, typed-shown, editor-text, marks, editor-row,
//                         edit-row, current-row, edited-row, page, edit-shows-current, dialog,
//                         bar, moved, rules (the grid's own CheckInvariants)
//   ZARN_MODEL_REPORT_ALL shorten every failing sequence, not only the first of each check
//   ZARN_MODEL_SCRIPT     replay one script, printing every step
//   ZARN_MODEL_TRACE      print every step of the random sequences
#include "FileDataSet.h"
#include "PgServer.h"
#include "Schema.h"
#include "UZarnFileDataSet.h"
#include "UiTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The table and the texts the components show

const char* const FieldNames[] = {"CustNo", "Company", "City", "Phone"};
constexpr int FieldCount = 4;
constexpr int KeyField = 0;
constexpr int BoundField = 2; // one bound edit shows City (a pick-list column), the other the key
const char* const PickItems[] = {"Kaohsiung", "Taipei"};
// The characters each field holds.
constexpr int FieldSizes[] = {6, 16, 16, 16};
constexpr int PageRows = 10;
const String NewRecord = "(the new record)";

const char* const SaveQuestion = "資料已經被修改!! 是否要儲存 ??";
const char* const DeleteQuestion = "確定要刪除資料??";
const char* const ConflictMessage = "要修改的這筆資料已經被其他使用者修改過了!!\n\r準備更新目前最新資料!!";
// Keeps the records whose key has a fourth character below 5 (and keys shorter than that).
const char* const FilterLine = "Low keys,CustNo,4,4,<,5,";

bool PassesFilter(const String& Key) {
    return Key.size() < 4 || Key[3] < '5';
}

// Messages with which the engine refuses what the user asked: the user is told, nothing is lost
// in silence.
bool IsRefusal(const String& Text) {
    for (const char* prefix : {"Post refused:", "Edit: another user", "Edit: there is no record",
                               "Delete: there is no record", "Delete: another user"})
        if (Text.rfind(prefix, 0) == 0) return true;
    return false;
}

const char* const BarNames[] = {"First", "Prior",  "Next",  "Last", "Add",
                                "Edit",  "Delete", "Query", "Post", "Cancel"};
constexpr int BarCancel = 9, BarDelete = 6;
const char* const GoToKeyPrompt = "請輸入 CustNo：";
bool IsGoToKeyNote(const String& Text) {
    return Text.rfind("找不到 CustNo 為 ", 0) == 0;
}

const char* const KeyNames[] = {"Return",  "Up",  "Down",     "Home",   "PageDown", "PageUp", "CtrlHome",
                                "CtrlEnd", "Tab", "ShiftTab", "Escape", "CtrlC",    "CtrlV"};
constexpr int KeyNameCount = 13;
constexpr int KeyTab = 8, KeyEscape = 10, KeyCopy = 11, KeyPaste = 12;
const std::pair<int, Qt::KeyboardModifiers> QtKeys[] = {
    {Qt::Key_Return, Qt::NoModifier},    {Qt::Key_Up, Qt::NoModifier},
    {Qt::Key_Down, Qt::NoModifier},      {Qt::Key_Home, Qt::NoModifier},
    {Qt::Key_PageDown, Qt::NoModifier},  {Qt::Key_PageUp, Qt::NoModifier},
    {Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_End, Qt::ControlModifier},
    {Qt::Key_Tab, Qt::NoModifier},       {Qt::Key_Backtab, Qt::ShiftModifier},
    {Qt::Key_Escape, Qt::NoModifier},    {Qt::Key_C, Qt::ControlModifier},
    {Qt::Key_V, Qt::ControlModifier}};

// ---------------------------------------------------------------------------------------------
// Actions and their script form

enum class TKind {
    Click,
    ClickEdit,
    Type,
    Key,
    Bar,
    Filter,
    OtherSet,
    OtherDelete,
    OtherAdd,
    Wheel,
    Scroll,
    GoTo
};

struct TAction {
    TKind Kind = TKind::Click;
    // Click: column; ClickEdit: 0 the edit on City, 1 the edit on the key; Key, Bar: index; Filter:
    // on; Other*: record index or key; Wheel: notches (positive: up); Scroll: the record number
    // the bar is dragged to; GoTo: the key asked for
    int A = 0;
    int B = 0;   // Click: row; OtherSet: field
    String Text; // Type: the character; Key CtrlV: what the clipboard holds; OtherSet: the value
    std::vector<bool> Answers; // Yes (true) or No to the questions the action raises, in order
};

int FieldIndex(const String& Name) {
    for (int f = 0; f < FieldCount; ++f)
        if (Name == FieldNames[f]) return f;
    return -1;
}

String Describe(const TAction& A, size_t AnswersShown) {
    String s;
    switch (A.Kind) {
    case TKind::Click:
        s = "click " + IntToStr(A.A) + " " + IntToStr(A.B);
        break;
    case TKind::ClickEdit:
        s = A.A ? "edit key" : "edit";
        break;
    case TKind::Type:
        s = "type " + A.Text;
        break;
    case TKind::Key:
        s = String("key ") + KeyNames[A.A] + (A.A == KeyPaste ? " " + A.Text : String());
        break;
    case TKind::Bar:
        s = String("bar ") + BarNames[A.A];
        break;
    case TKind::Filter:
        s = A.A ? "filter on" : "filter off";
        break;
    case TKind::OtherSet:
        s = "other set " + IntToStr(A.A) + " " + FieldNames[A.B] + " " + A.Text;
        break;
    case TKind::OtherDelete:
        s = "other delete " + IntToStr(A.A);
        break;
    case TKind::OtherAdd:
        s = "other add " + IntToStr(A.A);
        break;
    case TKind::Wheel:
        s = "wheel " + IntToStr(A.A);
        break;
    case TKind::Scroll:
        s = "scroll " + IntToStr(A.A);
        break;
    case TKind::GoTo:
        s = "goto " + IntToStr(A.A);
        break;
    }
    // A question beyond the answers given is answered No.
    for (size_t i = 0; i < AnswersShown; ++i)
        s += i < A.Answers.size() && A.Answers[i] ? " ?yes" : " ?no";
    return s;
}

struct TScript {
    int Records = 17;
    // The grid is shorter than its page (a script says "short").
    bool ShortGrid = false;
    std::vector<TAction> Actions;
};

String ScriptText(const TScript& S, const std::vector<size_t>* AnswersShown = nullptr) {
    String s = "records " + IntToStr(S.Records) + (S.ShortGrid ? "; short" : "");
    for (size_t i = 0; i < S.Actions.size(); ++i)
        s += "; " + Describe(S.Actions[i], AnswersShown ? (*AnswersShown)[i] : S.Actions[i].Answers.size());
    return s;
}

// Parses "records 17; click 1 2; type x; key Return; bar Post ?yes; other set 3 City Q1; ...".
TScript ParseScript(const String& Text) {
    TScript script;
    std::stringstream all(Text);
    String item;
    auto index = [](const char* const* Names, int N, const String& W) {
        for (int i = 0; i < N; ++i)
            if (W == Names[i]) return i;
        throw std::runtime_error("unknown word in script: " + W);
    };
    while (std::getline(all, item, ';')) {
        std::stringstream in(item);
        std::vector<String> words;
        std::vector<bool> answers;
        for (String w; in >> w;) {
            if (w == "?yes" || w == "?no")
                answers.push_back(w == "?yes");
            else
                words.push_back(w);
        }
        if (words.empty()) continue;
        TAction a;
        a.Answers = answers;
        const String& verb = words[0];
        auto arg = [&](size_t i) -> const String& {
            if (i >= words.size()) throw std::runtime_error("script item too short: " + item);
            return words[i];
        };
        if (verb == "records") {
            script.Records = std::stoi(arg(1));
            continue;
        } else if (verb == "short") {
            script.ShortGrid = true;
            continue;
        } else if (verb == "click") {
            a.Kind = TKind::Click;
            a.A = std::stoi(arg(1));
            a.B = std::stoi(arg(2));
        } else if (verb == "edit") {
            a.Kind = TKind::ClickEdit;
            a.A = words.size() > 1 && words[1] == "key";
        } else if (verb == "type") {
            a.Kind = TKind::Type;
            a.Text = arg(1);
        } else if (verb == "key") {
            a.Kind = TKind::Key;
            a.A = index(KeyNames, KeyNameCount, arg(1));
            if (a.A == KeyPaste) a.Text = arg(2);
        } else if (verb == "bar") {
            a.Kind = TKind::Bar;
            a.A = index(BarNames, 10, arg(1));
        } else if (verb == "filter") {
            a.Kind = TKind::Filter;
            a.A = arg(1) == "on";
        } else if (verb == "other" && arg(1) == "set") {
            a.Kind = TKind::OtherSet;
            a.A = std::stoi(arg(2));
            a.B = index(FieldNames, FieldCount, arg(3));
            a.Text = arg(4);
        } else if (verb == "other" && arg(1) == "delete") {
            a.Kind = TKind::OtherDelete;
            a.A = std::stoi(arg(2));
        } else if (verb == "other" && arg(1) == "add") {
            a.Kind = TKind::OtherAdd;
            a.A = std::stoi(arg(2));
        } else if (verb == "wheel" || verb == "scroll" || verb == "goto") {
            a.Kind = verb == "wheel" ? TKind::Wheel : verb == "scroll" ? TKind::Scroll : TKind::GoTo;
            a.A = std::stoi(arg(1));
        } else {
            throw std::runtime_error("unknown script item: " + item);
        }
        script.Actions.push_back(a);
    }
    return script;
}

// ---------------------------------------------------------------------------------------------
// One run: a fresh table and form, the actions applied one by one, the checks after each.

using TTable = std::map<String, std::vector<String>>; // key -> values of all fields

struct TFailure {
    bool Failed = false;
    int Step = -1;
    String Check;
    String Detail;
};

// What the user typed into one field of one record since the editing began.
struct TTyped {
    std::set<String> All;
    // The value typed last, whichever control it was typed into: the record buffer's.
    String Last;
    bool InGrid = false, InEdit = false;
};

String Quoted(const String& S) {
    return "\"" + S + "\"";
}

// True when After is Before with the character C inserted somewhere.
bool IsInsertion(const String& Before, const String& After, const String& C) {
    if (After.size() != Before.size() + C.size()) return false;
    for (size_t i = 0; i <= Before.size(); ++i)
        if (After.compare(0, i, Before, 0, i) == 0 && After.compare(i, C.size(), C) == 0 &&
            After.compare(i + C.size(), String::npos, Before, i, String::npos) == 0)
            return true;
    return false;
}

// Where the model's table is kept: a SQLite file, or a table of a private PostgreSQL server
// (several desktops sharing it), set for one test at a time.
bool ModelOnServer = false;

class TModelRun {
public:
    TModelRun(int Records, std::set<String> Ignored, bool Trace, bool ShortGrid = false)
        : FIgnored(std::move(Ignored)), FTrace(Trace), FShortGrid(ShortGrid),
          FDialogs([this](const TShownDialog& D) { return Answer(D); }) {
        FDialogs.SetInputAnswer([this](const String&) { return std::optional<String>(FGoToText); });
        CoInitialize(nullptr);
        char pattern[] = "/tmp/zarn-model-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        FDir = pattern;
        const std::string storage =
            ModelOnServer ? "server " + SharedPgServer().FreshTables() : "storage shop.sqlite";
        std::ofstream(FDir / "shop.SFD") << "table shop\n"
                                         << storage << "\n"
                                         << "field CustNo  integer 6  key\n"
                                            "field Company text    16\n"
                                            "field City    text    16\n"
                                            "field Phone   text    16\n";
        // The other program, which also stores the first records.
        FOther = new TZarnFileDataSet(nullptr);
        FOther->SetSchemaFileName((FDir / "shop.SFD").string());
        FOther->SetActive(true);
        FSchema = LoadSchema((FDir / "shop.SFD").string());
        for (int i = 0; i < Records; ++i)
            AddThroughOther(1001 + 2 * i);
        BuildForm();
        FPrev = ReadStored();
    }
    ~TModelRun() {
        delete FForm;
        delete FOther;
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }

    // The form a text typed into Field takes in storage: the engine's normal form, and a whole
    // number as its digits without leading zeros or a plus sign.
    String StoredForm(int Field, const String& Text) const;
    // Whether Value is (the stored form of) a text typed into Field as recorded in T.
    bool TypedAs(const TTyped* T, int Field, const String& Value) const;

    // Applies one action and checks. False once a check failed (see Failure()).
    bool Step(const TAction& A);
    const TFailure& Failure() const { return FFailure; }
    // Every failure so far, for a run that goes on after the first.
    const std::vector<TFailure>& Failures() const { return FAll; }
    void GoOnAfterFailures() { FGoOn = true; }
    // The stored table as read after the last step.
    const TTable& Stored() const { return FPrev; }
    size_t AnswersUsed() const { return FAnswerIndex; }
    // The next action, drawn from what the screen offers now.
    TAction Generate(std::mt19937& Rng);

private:
    void BuildForm();
    void AddThroughOther(int Key);
    TTable ReadStored();
    bool GotoOther(const String& Key);
    void AwaitNotice();
    TModalResult Answer(const TShownDialog& D);
    void Perform(const TAction& A);
    String State() const { return FDS->FEngine.State().AsString(); }
    String CursorKey() const;
    TGridCell* Cell(int Col, int Row) const { return FGrid->Columns()->GetCell(Col, Row); }
    String RowIdentity(int Row, const String& StateNow) const;
    int RowShowing(const String& Record, const String& StateNow) const;
    // The text of the editor that the cell holding it types into (the pick list's for City).
    String EditorText() const {
        TGridCell* cell = FGrid->EditorCell();
        return cell && cell->Column()->EditStyle() == CES_PickList ? FGrid->CellComboBox()->Text()
                                                                   : FGrid->CellEdit()->Text();
    }
    // The cell whose editor has the keys, or none.
    TGridCell* EditorWithFocus() const {
        TControl* focused = FocusedControl();
        TGridCell* cell = FGrid->EditorCell();
        if (!cell || (focused != FGrid->CellEdit() && focused != FGrid->CellComboBox())) return nullptr;
        return dynamic_cast<TControl*>(focused)->Parent() == cell ? cell : nullptr;
    }
    // The bound edit on a field (City's or the key's), or none.
    TZarnFileDBEdit* BoundEditOn(int Field) const {
        return Field == BoundField ? FEdit : Field == KeyField ? FKeyEdit : nullptr;
    }
    // The data cells marked modified.
    std::set<const TGridCell*> Marks() const;
    void Fail(const String& Check, const String& Detail);
    bool Ignored(const String& Check) const { return FIgnored.count(Check) > 0; }
    // Judges the dialogs of the step; Exempt: the user cancelled, said No or was refused.
    void CheckDialogs(bool& Exempt);
    void CheckStored(const TAction& A, const TTable& Now, const String& State0, const String& CursorKey0,
                     bool Exempt);
    void CheckScreen(const String& StateNow);
    // After a drag of the record bar or a key looked up, browsing: the cursor is where asked.
    void CheckMoved(const TAction& A, const TTable& Now);

    fs::path FDir;
    TSchema FSchema;
    std::set<String> FIgnored;
    bool FTrace;
    bool FShortGrid;
    TAnsweringDialogs FDialogs;
    TZarnFileDataSet* FOther = nullptr;
    TForm* FForm = nullptr;
    TZarnFileDataSet* FDS = nullptr;
    TZarnFileDataSource* FSrc = nullptr;
    TZarnFileDBNavigator* FNav = nullptr;
    TZarnFileDBEdit* FEdit = nullptr;
    TZarnFileDBEdit* FKeyEdit = nullptr;
    TZarnFileDBGrid* FGrid = nullptr;

    // The model.
    TTable FPrev;                                    // the stored table after the last step
    std::map<std::pair<String, int>, TTyped> FTyped; // (record, field) -> typed in this editing
    bool FEditedGone = false;  // the edited record was deleted, and the view has taken that in
    String FEdited;            // the record being edited (or NewRecord)
    bool FGridSession = false; // the editing went through the grid
    int FStepNo = 0;
    TFailure FFailure;
    std::vector<TFailure> FAll;
    bool FGoOn = false;

    // The key text the go-to-key question is answered with.
    String FGoToText;
    // The action moved the record bar's thumb.
    bool FDragged = false;
    // Answers of the action being applied.
    std::vector<bool> FAnswers;
    size_t FAnswerIndex = 0;
};

void TModelRun::BuildForm() {
    FForm = new TForm(nullptr);
    FForm->SetBounds(0, 0, 900, 430);
    FDS = new TZarnFileDataSet(FForm);
    // Other programs' changes are taken in when the test's steps say (a click, a key, the bar), never
    // by a timer in between: the live refresh has tests of its own.
    FDS->SetLiveRefresh(false);
    FDS->SetSchemaFileName((FDir / "shop.SFD").string());
    FSrc = new TZarnFileDataSource(FForm);
    FSrc->SetDataSet(FDS);
    FNav = new TZarnFileDBNavigator(FForm);
    FNav->SetParent(FForm);
    FNav->SetBounds(8, 390, 630, 31);
    FNav->SetDataSource(FSrc);
    FEdit = new TZarnFileDBEdit(FForm);
    FEdit->SetParent(FForm);
    FEdit->SetBounds(8, 8, 200, 21);
    FEdit->SetDataSource(FSrc);
    FEdit->SetDataField(FieldNames[BoundField]);
    FKeyEdit = new TZarnFileDBEdit(FForm);
    FKeyEdit->SetParent(FForm);
    FKeyEdit->SetBounds(8, 40, 200, 21);
    FKeyEdit->SetDataSource(FSrc);
    FKeyEdit->SetDataField(FieldNames[KeyField]);
    FDS->SetActive(true);
    FGrid = new TZarnFileDBGrid(FForm);
    FGrid->SetParent(FForm);
    // A short grid shows six of its ten rows, and scrolls.
    FGrid->SetBounds(220, 0, FShortGrid ? 420 : 670, FShortGrid ? 200 : 380);
    FGrid->SetDataSource(FSrc); // one column per field
    TColumnItem* city = FGrid->Columns()->GetColumn(BoundField);
    city->SetEditStyle(CES_PickList);
    for (const char* item : PickItems)
        city->PickList()->Add(item);
    ShowAndActivate(FForm);
}

void TModelRun::AddThroughOther(int Key) {
    const IFileDataSetPtr& e = FOther->FEngine;
    const String k = IntToStr(Key);
    e.Append();
    e.SetFieldValue("CustNo", k);
    e.SetFieldValue("Company", "Co" + k);
    e.SetFieldValue("City", "Ci" + k);
    e.SetFieldValue("Phone", "Ph" + k);
    e.Post();
}

TTable TModelRun::ReadStored() {
    const IFileDataSetPtr& e = FOther->FEngine;
    // Asked, not only what has arrived: the view holds every commit made before.
    e.ProcessPending();
    while (e.PendingCount().AsInteger() > 0)
        e.ProcessPending();
    TTable table;
    const int64_t n = e.RecordCount().AsInteger();
    for (int64_t i = 1; i <= n; ++i) {
        e.GotoRecord(i);
        std::vector<String> values;
        for (const char* f : FieldNames)
            values.push_back(e.GetFieldValue(f).AsString());
        table[values[KeyField]] = values;
    }
    return table;
}

bool TModelRun::GotoOther(const String& Key) {
    const IFileDataSetPtr& e = FOther->FEngine;
    const int64_t n = e.RecordCount().AsInteger();
    for (int64_t i = 1; i <= n; ++i) {
        e.GotoRecord(i);
        if (e.GetFieldValue("CustNo").AsString() == Key) return true;
    }
    return false;
}

TModalResult TModelRun::Answer(const TShownDialog& D) {
    if (!D.IsMessageDlg || !D.Buttons.Contains(mbYes)) return mrOk;
    const bool yes = FAnswerIndex < FAnswers.size() && FAnswers[FAnswerIndex];
    ++FAnswerIndex;
    return yes ? mrYes : mrNo;
}

String TModelRun::CursorKey() const {
    const IFileDataSetPtr& e = FDS->FEngine;
    if (!(e.Active() == true) || e.IsEmpty() == true) return String();
    return e.GetFieldValue("CustNo").AsString();
}

String TModelRun::StoredForm(int Field, const String& Text) const {
    const TFieldDef& def = FSchema.Fields.at(static_cast<size_t>(Field));
    const String value = NormalizeValue(def, Text);
    int64_t number = 0;
    if (def.Type == TFieldType::Integer && ParseWholeNumber(value, number)) return IntToStr(number);
    return value;
}

bool TModelRun::TypedAs(const TTyped* T, int Field, const String& Value) const {
    if (!T) return false;
    if (T->All.count(Value)) return true;
    return std::any_of(T->All.begin(), T->All.end(),
                       [&](const String& V) { return StoredForm(Field, V) == Value; });
}

// The record a row shows: the insert row is the new record, any other row the key it shows.
String TModelRun::RowIdentity(int Row, const String& StateNow) const {
    if (StateNow == "Insert" && Row == 0) return NewRecord;
    TGridCell* key = Cell(KeyField, Row);
    if (!key) return String();
    // A key cell that shows what was typed into it still stands for its record.
    for (const auto& [where, t] : FTyped)
        if (where.second == KeyField && where.first != NewRecord && TypedAs(&t, KeyField, key->CellText()))
            return where.first;
    return key->CellText();
}

int TModelRun::RowShowing(const String& Record, const String& StateNow) const {
    for (int r = 0; r < FGrid->GetRowCount(); ++r)
        if (RowIdentity(r, StateNow) == Record) return r;
    return -1;
}

std::set<const TGridCell*> TModelRun::Marks() const {
    std::set<const TGridCell*> marks;
    for (int c = 0; c < FGrid->Columns()->Count(); ++c)
        for (int r = 0; r < FGrid->GetRowCount(); ++r)
            if (Cell(c, r)->IsModify) marks.insert(Cell(c, r));
    return marks;
}

void TModelRun::Fail(const String& Check, const String& Detail) {
    if (Ignored(Check)) return;
    TFailure f{true, FStepNo, Check, Detail};
    FAll.push_back(f);
    if (!FFailure.Failed) FFailure = f;
}

void TModelRun::Perform(const TAction& A) {
    const IFileDataSetPtr& other = FOther->FEngine;
    switch (A.Kind) {
    case TKind::Click: {
        TGridCell* cell = Cell(A.A, A.B);
        if (!cell) return;
        // The editor covers the cell that holds it: a click there lands in the editor (in a pick
        // list's text, not on its arrow).
        TWinControl* editor = cell->Column()->EditStyle() == CES_PickList
                                  ? static_cast<TWinControl*>(FGrid->CellComboBox())
                                  : FGrid->CellEdit();
        if (FGrid->EditorCell() == cell && editor->Visible() && editor->Handle()->isVisible())
            ClickAt(editor, editor == FGrid->CellEdit() ? editor->Width() - 3 : 5, editor->Height() / 2);
        else
            ClickAt(cell, 5, 5);
        return;
    }
    case TKind::ClickEdit: {
        TZarnFileDBEdit* edit = A.A ? FKeyEdit : FEdit;
        ClickAt(edit, edit->Width() - 3, edit->Height() / 2);
        return;
    }
    case TKind::Type:
        if (QApplication::focusWidget()) TypeText(QString::fromStdString(A.Text));
        return;
    case TKind::Key:
        // Ctrl+V pastes what another program put on the clipboard.
        if (A.A == KeyPaste) QApplication::clipboard()->setText(QString::fromStdString(A.Text));
        if (QApplication::focusWidget()) PressKey(QtKeys[A.A].first, QtKeys[A.A].second);
        return;
    case TKind::Wheel:
        TurnWheel(FGrid, A.A);
        return;
    case TKind::Scroll:
        FDragged = FGrid->RecordBar()->Enabled() && FGrid->RecordBar()->Position() != A.A;
        if (FDragged) DragThumbTo(FGrid->RecordBar(), A.A);
        return;
    case TKind::GoTo: {
        // Ctrl+G where the keys go: a cell of the grid, or the grid's first data cell.
        FGoToText = IntToStr(A.A);
        TControl* focused = FocusedControl();
        const bool inGrid = focused && (focused == FGrid->CellEdit() || dynamic_cast<TGridCell*>(focused));
        TGridCell* first = Cell(0, 0);
        if (inGrid)
            PressKey(Qt::Key_G, Qt::ControlModifier);
        else if (first)
            PressKey(Qt::Key_G, Qt::ControlModifier, first);
        return;
    }
    case TKind::Bar:
        ClickAt(FNav->Button(A.A));
        return;
    case TKind::Filter: {
        // As the demo's two buttons do.
        const IFileDataSetPtr& e = FDS->FEngine;
        e.SetFiltered(false);
        e.ClearFilterCommands();
        if (A.A) {
            e.AddFilterCommand(String(FilterLine));
            e.SetFiltered(true);
        }
        return;
    }
    case TKind::OtherSet: {
        if (FPrev.empty()) return;
        auto it = std::next(FPrev.begin(), A.A % static_cast<int>(FPrev.size()));
        if (!GotoOther(it->first)) return;
        other.Edit();
        other.SetFieldValue(FieldNames[A.B], A.Text);
        other.Post();
        AwaitNotice();
        return;
    }
    case TKind::OtherDelete: {
        if (FPrev.size() < 2) return;
        auto it = std::next(FPrev.begin(), A.A % static_cast<int>(FPrev.size()));
        if (!GotoOther(it->first)) return;
        other.Delete();
        AwaitNotice();
        return;
    }
    case TKind::OtherAdd:
        if (FPrev.count(IntToStr(A.A))) return;
        AddThroughOther(A.A);
        AwaitNotice();
        return;
    }
}

// The program hears of the other program's commit as a desktop does: the notice comes by itself,
// a little after the commit. The checks that follow take the program to have heard of it.
void TModelRun::AwaitNotice() {
    static_cast<TFileDataSet*>(FDS->FEngine.Get())->WaitForPending(std::chrono::seconds(30));
}

bool TModelRun::Step(const TAction& A) {
    if (FFailure.Failed && !FGoOn) return false;
    ++FStepNo;
    const String state0 = State();
    const String cursorKey0 = CursorKey();
    const std::set<const TGridCell*> marks0 = Marks();

    // Where a typed character (or a paste) goes, as the user sees it before typing.
    enum class TTarget { None, Grid, BoundEdit } target = TTarget::None;
    TGridCell* typedCell = nullptr;
    String typedRecord, base;
    int typedField = -1;
    int typedCol = -1, typedRow = -1; // the cell may go while the key is handled
    const bool pasting = A.Kind == TKind::Key && A.A == KeyPaste;
    const String& typedText = A.Text;
    TZarnFileDBEdit* typedEdit = nullptr;
    // The key reached a cell that did not hold the editor.
    bool bareCell = false;
    if (A.Kind == TKind::Type || pasting) {
        TControl* focused = FocusedControl();
        if (TGridCell* cell = EditorWithFocus()) {
            typedCell = cell;
            target = TTarget::Grid;
            typedRecord = RowIdentity(typedCell->Row(), state0);
            typedField = FieldIndex(typedCell->Column()->DataField());
            base = EditorText();
        } else if (auto* cell = dynamic_cast<TGridCell*>(focused); cell && !cell->IsTitleCell()) {
            // A cell with the key and without the editor: the user types into what it shows.
            target = TTarget::Grid;
            typedCell = cell;
            bareCell = true;
            typedRecord = RowIdentity(cell->Row(), state0);
            typedField = FieldIndex(cell->Column()->DataField());
            auto typed = FTyped.find({typedRecord, typedField});
            base = typed != FTyped.end() ? typed->second.Last : cell->CellText();
        } else if (focused == FEdit || focused == FKeyEdit) {
            target = TTarget::BoundEdit;
            typedEdit = static_cast<TZarnFileDBEdit*>(focused);
            typedField = typedEdit == FEdit ? BoundField : KeyField;
            base = typedEdit->Text();
        }
    }
    // Ctrl+C where the keys are: what it copies.
    String copied;
    bool copyKnown = false;
    if (A.Kind == TKind::Key && A.A == KeyCopy) {
        if (TGridCell* cell = EditorWithFocus()) {
            const bool selection =
                cell->Column()->EditStyle() != CES_PickList && FGrid->CellEdit()->SelLength() > 0;
            copied = selection ? FGrid->CellEdit()->SelText() : EditorText();
            copyKnown = true;
        } else if (auto* cell = dynamic_cast<TGridCell*>(FocusedControl()); cell && !cell->IsTitleCell()) {
            // What the cell shows: the editor's text while the editor is shown in it.
            copied = FGrid->Editor().IsShownIn(cell) ? EditorText() : cell->CellText();
            copyKnown = true;
        }
        QApplication::clipboard()->setText("(nothing copied)");
    }

    if (typedCell) {
        typedCol = typedCell->Col();
        typedRow = typedCell->Row();
    }

    if (FTrace) std::cout << "next: " << Describe(A, A.Answers.size()) << std::endl;
    FDialogs.ClearShown();
    FAnswers = A.Answers;
    FAnswerIndex = 0;
    try {
        Perform(A);
    } catch (const std::exception& e) {
        Fail("harness", String("the action raised: ") + e.what());
        return false;
    }
    QApplication::processEvents();

    const String state1 = State();
    bool exempt = false;
    CheckDialogs(exempt);
    if (A.Kind == TKind::Bar && A.A == BarCancel && state0 != "Browse") exempt = true;
    // Escape drops the typing as Cancel does.
    if (A.Kind == TKind::Key && A.A == KeyEscape && state0 != "Browse") exempt = true;
    if (A.Kind == TKind::Key && A.A == KeyCopy) {
        if (state1 != state0) Fail("copy", "Ctrl+C changed the state from " + state0 + " to " + state1);
        const String board = QApplication::clipboard()->text().toStdString();
        if (copyKnown && board != copied)
            Fail("copy",
                 "Ctrl+C put " + Quoted(board) + " on the clipboard where " + Quoted(copied) + " was shown");
    }

    // The save question ends the editing it asks about (Yes posts, No cancels): an edit after
    // it, within the same action, is of the record then current, and the keystroke that asked
    // went into that edit. A refused post (a message) keeps the editing it asked about.
    bool askedToSave = false, refused = false;
    for (const TShownDialog& d : FDialogs.Shown()) {
        askedToSave = askedToSave || d.Text == SaveQuestion;
        refused = refused || (d.Text != SaveQuestion && d.Text != DeleteQuestion);
    }
    askedToSave = askedToSave && !refused;

    // What the keystroke typed, when the engine took it.
    if (target != TTarget::None && (!exempt || (askedToSave && state1 == "Edit")) &&
        (state1 == "Edit" || state1 == "Insert")) {
        // The bound edit stands for the record the engine is on.
        if (target == TTarget::BoundEdit) typedRecord = state0 == "Browse" ? CursorKey() : FEdited;
        const String after = target == TTarget::Grid ? EditorText() : typedEdit->Text();
        const bool stayed = target == TTarget::BoundEdit || FGrid->EditorCell() == typedCell;
        const bool typedAsSeen = stayed && IsInsertion(base, after, typedText);
        // The editor takes no more than the field holds: a key past that types nothing.
        const bool full =
            stayed && after == base &&
            Utf8Length(base) + Utf8Length(typedText) > static_cast<size_t>(FieldSizes[typedField]) &&
            target == TTarget::Grid;
        // A key on a cell without the editor selects the cell first, which takes other programs'
        // changes in: when that gave the cell another text, the key types nothing and the editor
        // shows the new text (the user sees it before going on).
        const TGridCell* now = typedCol >= 0 ? Cell(typedCol, typedRow) : nullptr;
        // Or selecting it renumbered the page, and the edited record (with the editor) now stands
        // on another row: the key types nothing there either.
        const TGridCell* editorNow = FGrid->EditorCell();
        const bool refreshed = bareCell && !typedAsSeen &&
                               ((now && now->CellText() != base && after == now->CellText()) ||
                                (editorNow && editorNow != now && !editorNow->IsModify &&
                                 EditorText() == editorNow->CellText()));
        if (refreshed) {
            // Nothing typed.
        } else if (!typedAsSeen && !full)
            Fail("typed-text",
                 "typing " + Quoted(typedText) + " into " + Quoted(base) + " left " +
                     (stayed ? "the editor with " + Quoted(after) : String("the cell without the editor")));
        if (!typedRecord.empty() && typedField >= 0 && !full && !refreshed) {
            // What the user meant, also where the program took the key elsewhere.
            const String meant = typedAsSeen ? after : base + typedText;
            TTyped& t = FTyped[{typedRecord, typedField}];
            t.All.insert(meant);
            t.Last = meant;
            (target == TTarget::Grid ? t.InGrid : t.InEdit) = true;
        }
        if (target == TTarget::Grid) {
            for (int c = 0; c < FGrid->Columns()->Count(); ++c)
                for (int r = 0; r < FGrid->GetRowCount(); ++r)
                    if (Cell(c, r)->IsModify && !marks0.count(Cell(c, r)) && (c != typedCol || r != typedRow))
                        Fail("typed-text", "typing into cell (" + IntToStr(typedCol) + "," +
                                               IntToStr(typedRow) + ") marked cell (" + IntToStr(c) + "," +
                                               IntToStr(r) + ") as modified");
        }
    }

    // Who is being edited.
    if (state1 == "Insert" && state0 != "Insert") {
        FEdited = NewRecord;
        FGridSession = true;
    } else if (state1 == "Edit" && (state0 != "Edit" || askedToSave)) {
        FEdited = CursorKey();
        FGridSession = target == TTarget::Grid;
    } else if (state1 == "Edit" && target == TTarget::Grid) {
        FGridSession = true;
    }

    TTable now;
    try {
        now = ReadStored();
    } catch (const std::exception& e) {
        Fail("harness", String("reading the table raised: ") + e.what());
        return false;
    }
    CheckStored(A, now, state0, cursorKey0, exempt);
    if (state1 == "Browse") CheckMoved(A, now);
    FPrev = now;
    if (state1 == "Browse" || state1 == "InActive") {
        FTyped.clear();
        FEdited.clear();
        FEditedGone = false;
        FGridSession = false;
    }
    CheckScreen(state1);

    if (FTrace) {
        TControl* focused = FocusedControl();
        std::cout << "step " << FStepNo << ": " << Describe(A, FAnswerIndex) << "  -> " << state1
                  << "  focus "
                  << (!focused                       ? String("none")
                      : focused == FEdit             ? String("bound edit")
                      : focused == FGrid->CellEdit() ? String("cell editor")
                      : dynamic_cast<TGridCell*>(focused)
                          ? "cell (" + IntToStr(static_cast<TGridCell*>(focused)->Col()) + "," +
                                IntToStr(static_cast<TGridCell*>(focused)->Row()) + ")"
                          : focused->ClassName());
        if (!FEdited.empty()) std::cout << " editing " << FEdited;
        TGridCell* ec = FGrid->EditorCell();
        std::cout << "  editor "
                  << (ec ? "(" + IntToStr(ec->Col()) + "," + IntToStr(ec->Row()) + ")" : String("-")) << " "
                  << Quoted(EditorText()) << (FGrid->CellEdit()->Visible() ? "" : " hidden");
        TGridCell* cc = FGrid->CurrentCell();
        std::cout << "  current "
                  << (cc ? "(" + IntToStr(cc->Col()) + "," + IntToStr(cc->Row()) + ")" : String("-"))
                  << "  edit row " << FGrid->EditRow() << "  cursor " << CursorKey();
        if (FGrid->GetRowCount() > 0) std::cout << "  rows " << Cell(KeyField, 0)->CellText() << "..";
        for (const TShownDialog& d : FDialogs.Shown())
            std::cout << "  [dialog " << Quoted(d.Text) << "]";
        std::cout << "\n";
        for (auto& [k, t] : FTyped)
            std::cout << "    typed " << k.first << "." << FieldNames[k.second] << " last " << Quoted(t.Last)
                      << (t.InGrid ? " in the grid" : "") << (t.InEdit ? " in an edit" : "") << "\n";
        for (const TFailure& f : FAll)
            if (f.Step == FStepNo) std::cout << "    FAILED " << f.Check << ": " << f.Detail << "\n";
        std::cout.flush(); // a fault that ends the process leaves the steps that led to it
    }
    return !FFailure.Failed;
}

void TModelRun::CheckDialogs(bool& Exempt) {
    const auto& shown = FDialogs.Shown();
    const auto& answers = FDialogs.Answers();
    for (size_t i = 0; i < shown.size(); ++i) {
        const TShownDialog& d = shown[i];
        if (!d.IsMessageDlg && d.Text == ConflictMessage) {
            Exempt = true;
        } else if (d.IsMessageDlg && (d.Text == SaveQuestion || d.Text == DeleteQuestion)) {
            if (answers[i] == mrNo && d.Text == SaveQuestion) Exempt = true;
        } else if (d.IsMessageDlg && d.DlgType == mtError && IsRefusal(d.Text)) {
            Exempt = true;
        } else if ((d.IsInputQuery && d.Text == GoToKeyPrompt) ||
                   (!d.IsMessageDlg && IsGoToKeyNote(d.Text))) {
            // Asked for a key, and told where the cursor stands when it is not there.
        } else {
            Fail("dialog",
                 "unexpected " + String(d.IsMessageDlg ? "message " : "ShowMessage ") + Quoted(d.Text));
        }
    }
}

void TModelRun::CheckStored(const TAction& A, const TTable& Now, const String& State0,
                            const String& CursorKey0, bool Exempt) {
    const bool byOther =
        A.Kind == TKind::OtherSet || A.Kind == TKind::OtherDelete || A.Kind == TKind::OtherAdd;
    if (byOther) {
        // Only what the other program did has changed.
        TTable expected = FPrev;
        if (A.Kind == TKind::OtherSet && !FPrev.empty())
            std::next(expected.begin(), A.A % static_cast<int>(FPrev.size()))->second[A.B] = A.Text;
        if (A.Kind == TKind::OtherDelete && FPrev.size() >= 2)
            expected.erase(std::next(expected.begin(), A.A % static_cast<int>(FPrev.size())));
        if (A.Kind == TKind::OtherAdd && !FPrev.count(IntToStr(A.A))) {
            const String k = IntToStr(A.A);
            expected[k] = {k, "Co" + k, "Ci" + k, "Ph" + k};
        }
        if (expected != Now) Fail("harness", "the other program's change is not what is stored");
        return;
    }

    auto typedFor = [&](const String& Record, int Field) -> const TTyped* {
        auto it = FTyped.find({Record, Field});
        return it == FTyped.end() ? nullptr : &it->second;
    };
    auto describeTyped = [&](const String& Record, int Field) {
        const TTyped* t = typedFor(Record, Field);
        String s = "typed there:";
        if (!t) return s + " nothing";
        for (const String& v : t->All)
            s += " " + Quoted(v);
        return s;
    };

    // Rule: a changed value is one the user typed into that field of that record.
    for (const auto& [key, values] : Now) {
        auto was = FPrev.find(key);
        if (was == FPrev.end()) continue;
        for (int f = 0; f < FieldCount; ++f) {
            if (values[f] == was->second[f]) continue;
            const TTyped* t = typedFor(key, f);
            if (TypedAs(t, f, values[f])) continue;
            Fail("stored", "record " + key + " field " + FieldNames[f] + ": " + Quoted(was->second[f]) +
                               " became " + Quoted(values[f]) + "; " + describeTyped(key, f));
        }
    }
    // A key typed into a record's key cell and stored: the record under its new key, each field
    // as allowed for the record.
    std::map<String, String> renamed; // new key -> old key
    for (const auto& [key, values] : FPrev) {
        if (Now.count(key)) continue;
        const TTyped* k = typedFor(key, KeyField);
        if (!k) continue;
        for (const String& typed : k->All)
            if (const String stored = StoredForm(KeyField, typed); Now.count(stored) && !FPrev.count(stored))
                renamed[stored] = key;
    }
    for (const auto& [newKey, oldKey] : renamed) {
        const std::vector<String>& values = Now.at(newKey);
        const std::vector<String>& was = FPrev.at(oldKey);
        for (int f = 1; f < FieldCount; ++f) {
            const TTyped* t = typedFor(oldKey, f);
            if (values[f] != was[f] && !TypedAs(t, f, values[f]))
                Fail("stored", "record " + oldKey + " (stored as " + newKey + ") field " + FieldNames[f] +
                                   ": " + Quoted(was[f]) + " became " + Quoted(values[f]) + "; " +
                                   describeTyped(oldKey, f));
        }
    }
    auto isRenamedFrom = [&](const String& OldKey) {
        for (const auto& [n, o] : renamed)
            if (o == OldKey) return true;
        return false;
    };

    // Deleted: only the current record, by the bar's Delete answered Yes.
    for (const auto& [key, values] : FPrev) {
        if (Now.count(key) || isRenamedFrom(key)) continue;
        const bool asked = A.Kind == TKind::Bar && A.A == BarDelete;
        if (!(asked && key == CursorKey0))
            Fail("stored",
                 "record " + key + " was deleted" +
                     (asked ? " where the current record was " + CursorKey0 : String(" without Delete")));
    }
    // Added: only the record being inserted, with what was typed into it.
    String added;
    for (const auto& [key, values] : Now) {
        if (FPrev.count(key) || renamed.count(key)) continue;
        const TTyped* k = typedFor(NewRecord, KeyField);
        if (State0 != "Insert" || !TypedAs(k, KeyField, key)) {
            Fail("stored", "record " + key + " was added; " + describeTyped(NewRecord, KeyField));
            continue;
        }
        if (!added.empty()) Fail("stored", "records " + added + " and " + key + " were both added");
        added = key;
        for (int f = 1; f < FieldCount; ++f) {
            const TTyped* t = typedFor(NewRecord, f);
            if (values[f].empty() || TypedAs(t, f, values[f])) continue;
            Fail("stored", "new record " + key + " field " + FieldNames[f] + " holds " + Quoted(values[f]) +
                               "; " + describeTyped(NewRecord, f));
        }
    }

    // Rule: leaving Edit or Insert without Cancel, No or a refusal stores, for each field typed
    // into, the value typed last, whichever control it went into (a key typed into an existing
    // record stores the record under it).
    const String state1 = State();
    if ((State0 == "Edit" || State0 == "Insert") && state1 == "Browse" && !Exempt) {
        String record = State0 == "Insert" ? added : FEdited;
        if (State0 == "Edit")
            if (auto k = FTyped.find({FEdited, KeyField}); k != FTyped.end())
                record = StoredForm(KeyField, k->second.Last);
        for (const auto& [where, t] : FTyped) {
            if (where.first != FEdited) continue;
            String stored = "(no such record)";
            if (auto it = Now.find(record); it != Now.end()) stored = it->second[where.second];
            const int f = where.second;
            if (stored == StoredForm(f, t.Last)) continue;
            Fail("typed-kept", String("left ") + State0 + " of " + FEdited +
                                   " without Cancel, No or a refusal, but " + FieldNames[where.second] +
                                   " holds " + Quoted(stored) + " where " + Quoted(t.Last) +
                                   " was typed last");
        }
    }
}

void TModelRun::CheckMoved(const TAction& A, const TTable& Now) {
    const IFileDataSetPtr& e = FDS->FEngine;
    std::vector<int64_t> view; // the keys of the view, in order
    const bool filtered = e.Filtered() == true;
    for (const auto& [key, values] : Now)
        if (!filtered || PassesFilter(key)) view.push_back(std::stoll(key));
    std::sort(view.begin(), view.end());
    if (view.empty()) return;
    if (A.Kind == TKind::Scroll && FDragged) {
        const int64_t want = std::clamp<int64_t>(A.A, 1, static_cast<int64_t>(view.size()));
        if (e.RecNo().AsInteger() != want)
            Fail("moved", "the record bar was dragged to " + IntToStr(A.A) + " of " +
                              IntToStr(static_cast<int64_t>(view.size())) +
                              "; the cursor is on record number " + IntToStr(e.RecNo().AsInteger()));
    }
    const auto& shown = FDialogs.Shown();
    const bool asked =
        std::any_of(shown.begin(), shown.end(), [](const TShownDialog& D) { return D.IsInputQuery; });
    if (A.Kind == TKind::GoTo && asked) {
        const auto at = std::lower_bound(view.begin(), view.end(), static_cast<int64_t>(A.A));
        const String want = IntToStr(at == view.end() ? view.back() : *at);
        if (CursorKey() != want)
            Fail("moved", "going to key " + IntToStr(A.A) + " ended on " + CursorKey() + " where " + want +
                              " was due");
    }
}

void TModelRun::CheckScreen(const String& StateNow) {
    // The grid's own rules, as it states them.
    if (const String broken = FGrid->CheckInvariants(&FDS->FEngine); !broken.empty()) Fail("rules", broken);
    TGridCell* editorCell = FGrid->EditorCell();
    // The editor's text is its cell's while the cell is not modified.
    if (editorCell && !editorCell->IsModify && EditorText() != editorCell->CellText())
        Fail("editor-text", "the editor in cell (" + IntToStr(editorCell->Col()) + "," +
                                IntToStr(editorCell->Row()) + ") holds " + Quoted(EditorText()) +
                                " where the cell shows " + Quoted(editorCell->CellText()));

    if (StateNow == "Browse") {
        for (int c = 0; c < FGrid->Columns()->Count(); ++c)
            for (int r = 0; r < FGrid->GetRowCount(); ++r)
                if (Cell(c, r)->IsModify)
                    Fail("marks",
                         "cell (" + IntToStr(c) + "," + IntToStr(r) + ") is still marked modified in Browse");
    }

    // A record another program deleted leaves the view once its change is taken in: the page
    // shows the records there are, and the post will be refused.
    if (StateNow == "Edit" && !FPrev.count(FEdited) && FDS->FEngine.PendingCount() == 0) FEditedGone = true;
    const bool editedGone = StateNow == "Edit" && FEditedGone;
    if (StateNow == "Insert" || (StateNow == "Edit" && FGridSession && !editedGone)) {
        const int row = RowShowing(FEdited, StateNow);
        TGridCell* current = FGrid->CurrentCell();
        auto rowOf = [](TGridCell* C) { return C ? IntToStr(C->Row()) : String("none"); };
        const String where = "editing " + FEdited + " on row " + IntToStr(row) + ": current cell on row " +
                             rowOf(current) + ", editor on row " + rowOf(editorCell) + ", edit row " +
                             IntToStr(FGrid->EditRow());
        if (row < 0) Fail("edited-row", "no row shows the edited record " + FEdited);
        if (row >= 0 && (!editorCell || editorCell->Row() != row)) Fail("editor-row", where);
        if (row >= 0 && FGrid->EditRow() != row) Fail("edit-row", where);
        if (row >= 0 && (!current || current->Row() != row)) Fail("current-row", where);
    }

    // Every control on a field typed into shows the value typed last: the bound edit on it, and
    // the edited record's row of the grid while the page shows it.
    if (StateNow == "Edit" || StateNow == "Insert") {
        const int row = RowShowing(FEdited, StateNow);
        for (const auto& [where, t] : FTyped) {
            if (where.first != FEdited) continue;
            if (TZarnFileDBEdit* edit = BoundEditOn(where.second); edit && edit->Text() != t.Last)
                Fail("typed-shown", "the bound edit on " + String(FieldNames[where.second]) + " shows " +
                                        Quoted(edit->Text()) + " where " + Quoted(t.Last) +
                                        " was typed last");
            if (editedGone || row < 0 || row != FGrid->EditRow()) continue;
            TGridCell* cell = Cell(where.second, row);
            const bool shown =
                cell && (editorCell == cell ? EditorText() == t.Last : cell->CellText() == t.Last);
            if (!shown)
                Fail("typed-shown", FieldNames[where.second] + String(" of ") + FEdited + ": " +
                                        Quoted(t.Last) + " was typed last, the grid shows " +
                                        (!cell                ? String("no cell")
                                         : editorCell == cell ? "in its editor " + Quoted(EditorText())
                                                              : Quoted(cell->CellText())));
        }
    }
    // The cell that takes the typing is seen whole.
    if (TGridCell* cell = editorCell; cell && FGrid->Editor().IsShownIn(cell)) {
        const QPoint at = cell->Handle()->mapTo(FGrid->Handle(), QPoint(0, 0));
        // A cell wider than the grid shows its start.
        const bool wide = cell->Width() > FGrid->ClientWidth();
        if (at.x() < 0 || at.y() < 0 || (!wide && at.x() + cell->Width() > FGrid->ClientWidth()) ||
            at.y() + cell->Height() > FGrid->ClientHeight())
            Fail("in-view", "the editor's cell (" + IntToStr(cell->Col()) + "," + IntToStr(cell->Row()) +
                                ") lies at " + IntToStr(at.x()) + "," + IntToStr(at.y()) +
                                " outside the grid's " + IntToStr(FGrid->ClientWidth()) + "x" +
                                IntToStr(FGrid->ClientHeight()));
    }

    // In Browse, once the engine has seen every change: each row shows the record at its number.
    const IFileDataSetPtr& e = FDS->FEngine;
    if (StateNow == "Browse" && e.PendingCount().AsInteger() == 0) {
        const bool filtered = e.Filtered() == true;
        std::vector<const std::vector<String>*> view;
        for (const auto& [key, values] : FPrev)
            if (!filtered || PassesFilter(key)) view.push_back(&values);
        std::sort(view.begin(), view.end(),
                  [](auto* a, auto* b) { return std::stoll((*a)[KeyField]) < std::stoll((*b)[KeyField]); });
        const int rows = FGrid->GetRowCount();
        const int expectedRows = std::min<int>(PageRows, static_cast<int>(view.size()));
        if (rows != expectedRows)
            Fail("page", IntToStr(rows) + " rows shown for " + IntToStr(static_cast<int64_t>(view.size())) +
                             " records");
        int first = -1;
        for (int r = 0; r < rows; ++r) {
            TGridCell* key = Cell(KeyField, r);
            const int n = filtered ? key->FilteredRecordNo : key->RecordNo;
            const int other = filtered ? key->RecordNo : key->FilteredRecordNo;
            if (r == 0) first = n;
            if (n < 1 || n > static_cast<int>(view.size()) || other != -1 || n != first + r) {
                Fail("page", "row " + IntToStr(r) + " has record number " + IntToStr(n) + " (" +
                                 IntToStr(other) + "), first row " + IntToStr(first));
                break;
            }
            for (int c = 0; c < FGrid->Columns()->Count(); ++c) {
                const int f = FieldIndex(FGrid->Columns()->GetColumn(c)->DataField());
                if (Cell(c, r)->CellText() != (*view[n - 1])[f])
                    Fail("page", "row " + IntToStr(r) + " (record number " + IntToStr(n) + ") shows " +
                                     Quoted(Cell(c, r)->CellText()) + " in " + FieldNames[f] +
                                     " where record " + (*view[n - 1])[KeyField] + " holds " +
                                     Quoted((*view[n - 1])[f]));
            }
        }
        // The record bar shows the current record's place in the view.
        const TScrollBar* bar = FGrid->RecordBar();
        const int64_t count = std::max<int64_t>(1, static_cast<int64_t>(view.size()));
        if (bar->Max() != count || (!view.empty() && bar->Position() != e.RecNo().AsInteger()))
            Fail("bar", "the record bar shows " + IntToStr(bar->Position()) + " of " + IntToStr(bar->Max()) +
                            " where the cursor is on " + IntToStr(e.RecNo().AsInteger()) + " of " +
                            IntToStr(static_cast<int64_t>(view.size())));
        // The highlighted row is the current record's: a key typed there goes into that record.
        if (TGridCell* cur = FGrid->CurrentCell(); cur && !cur->IsTitleCell() && rows > 0) {
            const int n = filtered ? cur->FilteredRecordNo : cur->RecordNo;
            if (n != e.RecNo().AsInteger())
                Fail("current-row", "the current cell is on row " + IntToStr(cur->Row()) +
                                        " (record number " + IntToStr(n) +
                                        ") where the cursor is on record number " +
                                        IntToStr(e.RecNo().AsInteger()) + " (" + CursorKey() + ")");
        }
        for (int f : {BoundField, KeyField}) {
            const String current = e.IsEmpty() == true ? String() : e.GetFieldValue(FieldNames[f]).AsString();
            if (BoundEditOn(f)->Text() != current)
                Fail("edit-shows-current", "the bound edit on " + String(FieldNames[f]) + " shows " +
                                               Quoted(BoundEditOn(f)->Text()) + " where the current record " +
                                               CursorKey() + " holds " + Quoted(current));
        }
    }
}

TAction TModelRun::Generate(std::mt19937& Rng) {
    auto pick = [&](int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); };
    auto chance = [&](int Percent) { return pick(100) < Percent; };
    TAction a;
    a.Answers = {chance(60), chance(60)};
    const String state = State();
    const int rows = FGrid->GetRowCount();

    for (;;) {
        const int roll = pick(100);
        if (roll < 20) { // a click on a cell
            if (rows == 0) continue;
            a.Kind = TKind::Click;
            a.A = pick(FieldCount);
            a.B = pick(rows);
            return a;
        }
        if (roll < 24) { // the wheel, the record bar, a key looked up
            const int what = pick(3);
            const int count = static_cast<int>(FDS->FEngine.RecordCount().AsInteger());
            if (what == 0) {
                a.Kind = TKind::Wheel;
                a.A = chance(50) ? 1 + pick(2) : -1 - pick(2);
            } else if (what == 1) {
                if (count < 2) continue;
                a.Kind = TKind::Scroll;
                a.A = 1 + pick(count);
            } else {
                a.Kind = TKind::GoTo;
                a.A = 998 + pick(static_cast<int>(2 * FPrev.size()) + 6);
            }
            return a;
        }
        if (roll < 56) { // typing where the focus is
            TControl* focused = FocusedControl();
            a.Kind = TKind::Type;
            // Digits go into keys (of the new record and of existing ones, within the key's six
            // places), letters elsewhere.
            auto digit = [&](const String& Shown) {
                return String(1, static_cast<char>(Shown.empty() ? '1' + pick(9) : '0' + pick(10)));
            };
            if (focused == FEdit) {
                a.Text = String(1, static_cast<char>('a' + pick(26)));
                return a;
            }
            if (focused == FKeyEdit) {
                // Browsing, the key's edit only looks for a record to add: it is typed into while a
                // record is edited or added.
                if (state == "Browse" || FKeyEdit->Text().size() >= 5) continue;
                a.Text = digit(FKeyEdit->Text());
                return a;
            }
            TGridCell* cell = EditorWithFocus();
            if (!cell) cell = dynamic_cast<TGridCell*>(focused);
            if (!cell || cell->IsTitleCell()) continue;
            if (cell->Col() == KeyField) {
                const String shown = FGrid->EditorCell() == cell ? EditorText() : cell->CellText();
                if (shown.size() >= 5) continue;
                a.Text = digit(shown);
            } else {
                a.Text = String(1, static_cast<char>('a' + pick(26)));
            }
            return a;
        }
        if (roll < 74) {
            a.Kind = TKind::Key;
            const int k = pick(22);
            a.A = k < 4    ? 0
                  : k < 6  ? 1
                  : k < 8  ? 2
                  : k < 10 ? 3
                  : k < 14 ? k - 6
                  : k < 16 ? KeyTab
                  : k < 17 ? KeyTab + 1
                  : k < 19 ? KeyEscape
                  : k < 20 ? KeyCopy
                           : KeyPaste;
            if (a.A == KeyPaste) {
                // What another program put on the clipboard: digits for a key, letters elsewhere.
                TGridCell* cell = EditorWithFocus();
                if (!cell) cell = dynamic_cast<TGridCell*>(FocusedControl());
                const bool key = FocusedControl() == FKeyEdit || (cell && cell->Col() == KeyField);
                if (key && (state == "Browse" && FocusedControl() == FKeyEdit)) continue;
                if (key) {
                    const String shown = FocusedControl() == FKeyEdit  ? FKeyEdit->Text()
                                         : FGrid->EditorCell() == cell ? EditorText()
                                                                       : cell->CellText();
                    if (shown.size() >= 5) continue;
                    a.Text = String(1, static_cast<char>('1' + pick(9)));
                } else {
                    a.Text = "p" + String(1, static_cast<char>('a' + pick(26)));
                }
            }
            return a;
        }
        if (roll < 88) {
            a.Kind = TKind::Bar;
            static const int weights[] = {1, 1, 1, 1, 3, 2, 2, 1, 6, 4};
            int w = pick(22);
            for (a.A = 0; w >= weights[a.A]; ++a.A)
                w -= weights[a.A];
            return a;
        }
        if (roll < 90) {
            a.Kind = TKind::ClickEdit;
            a.A = chance(40);
            return a;
        }
        if (roll < 93) {
            if (state != "Browse") continue;
            a.Kind = TKind::Filter;
            a.A = !(FDS->FEngine.Filtered() == true);
            return a;
        }
        // The other program.
        const int n = static_cast<int>(FPrev.size());
        const int what = pick(10);
        if (what < 6) {
            a.Kind = TKind::OtherSet;
            a.A = pick(std::max(n, 1));
            a.B = 1 + pick(FieldCount - 1);
            a.Text = "X" + IntToStr(pick(1000));
            return a;
        }
        if (what < 8) {
            if (n <= 12) continue;
            a.Kind = TKind::OtherDelete;
            a.A = pick(n);
            return a;
        }
        if (n >= 28) continue;
        a.Kind = TKind::OtherAdd;
        a.A = 1000 + pick(100);
        if (FPrev.count(IntToStr(a.A))) continue;
        return a;
    }
}

// ---------------------------------------------------------------------------------------------
// Replaying, shrinking and reporting

std::set<String> IgnoredChecks() {
    std::set<String> ignored;
    if (const char* s = std::getenv("ZARN_MODEL_IGNORE")) {
        std::stringstream in(s);
        for (String w; std::getline(in, w, ',');)
            if (!w.empty()) ignored.insert(w);
    }
    return ignored;
}

int EnvInt(const char* Name, int Default) {
    const char* s = std::getenv(Name);
    return s && *s ? std::atoi(s) : Default;
}

struct TReplay {
    TFailure Failure;
    std::vector<size_t> AnswersUsed;
};

TReplay Replay(const TScript& S, const std::set<String>& Ignored, bool Trace = false) {
    TReplay result;
    TModelRun run(S.Records, Ignored, Trace, S.ShortGrid);
    if (Trace) run.GoOnAfterFailures();
    for (const TAction& a : S.Actions) {
        const bool ok = run.Step(a);
        result.AnswersUsed.push_back(run.AnswersUsed());
        if (!ok && !Trace) break;
    }
    result.Failure = run.Failure();
    return result;
}

// The shortest script found that still fails the same check: the prefix up to the failing step,
// then chunks and single actions removed while the failure stays.
TScript Shrink(TScript S, const TFailure& Failure, const std::set<String>& Ignored) {
    // Bounded by replays and by replayed steps, so that a long failing sequence does not hold
    // the test run for minutes.
    int budget = 250;
    int64_t stepBudget = 12000;
    auto failsTheSame = [&](const TScript& T, TFailure& F) {
        stepBudget -= static_cast<int64_t>(T.Actions.size());
        if (stepBudget < 0) budget = 0;
        F = Replay(T, Ignored).Failure;
        return F.Failed && F.Check == Failure.Check;
    };
    S.Actions.resize(static_cast<size_t>(Failure.Step));
    size_t chunks = 2;
    while (S.Actions.size() >= 2 && budget > 0) {
        const size_t size = S.Actions.size();
        const size_t chunk = (size + chunks - 1) / chunks;
        bool removed = false;
        for (size_t start = 0; start < size && budget > 0; start += chunk) {
            TScript t = S;
            t.Actions.erase(t.Actions.begin() + static_cast<long>(start),
                            t.Actions.begin() + static_cast<long>(std::min(size, start + chunk)));
            TFailure f;
            --budget;
            if (failsTheSame(t, f)) {
                t.Actions.resize(static_cast<size_t>(f.Step));
                S = t;
                removed = true;
                break;
            }
        }
        if (removed) {
            chunks = std::max<size_t>(chunks - 1, 2);
        } else {
            if (chunk == 1) break;
            chunks = std::min(size, chunks * 2);
        }
    }
    // Fewer answers where the failure does not need them.
    for (TAction& a : S.Actions) {
        while (!a.Answers.empty() && budget-- > 0) {
            TScript t = S;
            TAction& ta = t.Actions[static_cast<size_t>(&a - &S.Actions[0])];
            ta.Answers.pop_back();
            TFailure f;
            if (!failsTheSame(t, f)) break;
            a.Answers.pop_back();
        }
    }
    return S;
}

String Report(const TScript& S, const TFailure& F, const std::set<String>& Ignored) {
    const TReplay again = Replay(S, Ignored);
    std::ostringstream out;
    out << "check \"" << F.Check << "\" failed: " << again.Failure.Detail << "\n"
        << "shortest failing sequence (" << S.Actions.size() << " actions, " << S.Records << " records):\n";
    for (size_t i = 0; i < S.Actions.size(); ++i)
        out << "  " << (i + 1) << ". " << Describe(S.Actions[i], again.AnswersUsed[i]) << "\n";
    out << "as a script: \"" << ScriptText(S, &again.AnswersUsed) << "\"\n";
    return out.str();
}

// Replays a script with every check and reports every failure, each after the step that
// showed it. Answers the stored table at the end.
TTable ExpectScriptHolds(const String& Text, const std::set<String>& Ignored = {}) {
    const TScript script = ParseScript(Text);
    TModelRun run(script.Records, Ignored, false, script.ShortGrid);
    run.GoOnAfterFailures();
    std::vector<size_t> used;
    for (const TAction& a : script.Actions) {
        run.Step(a);
        used.push_back(run.AnswersUsed());
    }
    for (const TFailure& f : run.Failures())
        ADD_FAILURE() << "after step " << f.Step << " ("
                      << Describe(script.Actions[static_cast<size_t>(f.Step - 1)],
                                  used[static_cast<size_t>(f.Step - 1)])
                      << "), check \"" << f.Check << "\" failed: " << f.Detail;
    return run.Stored();
}

// ---------------------------------------------------------------------------------------------
// The randomized test

// Random sequences of user actions, each checked after every step; a failure is shortened and
// printed as a script that replays it (ZARN_MODEL_SCRIPT).
void RunRandomSequences(int DefaultSequences, const char* Filter) {
    const int sequences = EnvInt("ZARN_MODEL_SEQUENCES", DefaultSequences);
    const int steps = EnvInt("ZARN_MODEL_STEPS", 120);
    const int seed = EnvInt("ZARN_MODEL_SEED", 9001);
    const std::set<String> ignored = IgnoredChecks();

    if (const char* script = std::getenv("ZARN_MODEL_SCRIPT")) {
        const TReplay r = Replay(ParseScript(script), ignored, true);
        EXPECT_FALSE(r.Failure.Failed) << r.Failure.Check << ": " << r.Failure.Detail;
        return;
    }

    std::set<String> reported;
    int64_t total = 0;
    for (int s = 0; s < sequences; ++s) {
        const unsigned sequenceSeed = static_cast<unsigned>(seed + s);
        std::mt19937 rng(sequenceSeed);
        TScript script;
        script.Records = 15 + static_cast<int>(rng() % 11);
        // Every other sequence on a grid shorter than its ten rows.
        script.ShortGrid = sequenceSeed % 2 == 1;
        if (std::getenv("ZARN_MODEL_TRACE"))
            std::cout << "seed " << sequenceSeed << ": records " << script.Records << "\n";
        TFailure failure;
        {
            TModelRun run(script.Records, ignored, std::getenv("ZARN_MODEL_TRACE") != nullptr,
                          script.ShortGrid);
            for (int i = 0; i < steps; ++i) {
                script.Actions.push_back(run.Generate(rng));
                ++total;
                if (!run.Step(script.Actions.back())) break;
            }
            failure = run.Failure();
        }
        if (!failure.Failed) continue;
        // Shortening takes hundreds of replays: only the first failure of a check, and a few.
        const bool all = std::getenv("ZARN_MODEL_REPORT_ALL") != nullptr;
        if (!all && (reported.count(failure.Check) || reported.size() >= 4)) {
            ADD_FAILURE() << "seed " << sequenceSeed << ": check \"" << failure.Check
                          << "\" failed again at step " << failure.Step << ": " << failure.Detail;
            continue;
        }
        reported.insert(failure.Check);
        const TScript shortest = Shrink(script, failure, ignored);
        ADD_FAILURE() << "seed " << sequenceSeed << " (ZARN_MODEL_SEED=" << sequenceSeed
                      << " ZARN_MODEL_SEQUENCES=1 --gtest_filter=" << Filter << "), failing at step "
                      << failure.Step << "\n"
                      << Report(shortest, failure, ignored);
    }
    std::cout << "[ model    ] " << sequences << " sequences, " << total << " steps, first seed " << seed
              << "\n";
}

TEST(GridModelTest, RandomUserActionsKeepTypedTextInItsFieldAndRecord) {
    RunRandomSequences(40, "*KeepTypedText*");
}

// The same on a table of a PostgreSQL server: the other program is another desktop, whose
// commits reach this one as notices, one pending change each.
TEST(GridModelTest, RandomUserActionsOnAServerTable) {
    ModelOnServer = true;
    struct TBack {
        ~TBack() { ModelOnServer = false; }
    } back;
    RunRandomSequences(30, "*OnAServerTable*");
}

// The script reader and the model's own helpers, on which every verdict rests.
TEST(GridModelTest, ScriptsReadBackAsWritten) {
    const String text =
        "records 16; click 1 2; edit; type x; key Return; bar Post ?yes ?no; filter on; "
        "other set 3 City X1; other delete 4; other add 1042; filter off; key CtrlEnd; wheel -2; "
        "scroll 7 ?yes; goto 1005";
    const TScript s = ParseScript(text);
    EXPECT_EQ(s.Records, 16);
    ASSERT_EQ(s.Actions.size(), 14u);
    EXPECT_EQ(ScriptText(s), text);
    EXPECT_THROW(ParseScript("records 3; wiggle"), std::runtime_error);
    EXPECT_TRUE(IsInsertion("abc", "abxc", "x"));
    EXPECT_TRUE(IsInsertion("", "x", "x"));
    EXPECT_FALSE(IsInsertion("abc", "abcxx", "x"));
    EXPECT_FALSE(IsInsertion("abc", "xbc", "x"));
    EXPECT_TRUE(PassesFilter("1003"));
    EXPECT_FALSE(PassesFilter("1007"));
}

// What is stored after plain editing, judged by the checks of the stored table alone (the
// screen checks fail on faults the regression cases below pin): the model accepts what the
// user typed and posted, a cancel, an insert with its key, a delete and the other program.
TEST(GridModelTest, PlainEditingStoresWhatWasTyped) {
    const std::set<String> screen = {"typed-text",  "typed-shown",       "marks",    "editor-text",
                                     "current-row", "editor-row",        "edit-row", "edited-row",
                                     "page",        "edit-shows-current"};
    struct TCase {
        const char* Script;
        const char* Key;
        std::vector<String> Expected; // empty: the record is gone
    };
    const TCase cases[] = {
        {"records 15; click 1 2; type q; bar Post", "1005", {"1005", "Co1005q", "Ci1005", "Ph1005"}},
        {"records 15; click 2 3; type q; type r; bar Cancel", "1007", {"1007", "Co1007", "Ci1007", "Ph1007"}},
        {"records 15; click 3 1; type q; key Return", "1003", {"1003", "Co1003", "Ci1003", "Ph1003q"}},
        {"records 15; bar Add; type 1; type 0; type 0; type 0; key Return; type z; bar Post",
         "1000",
         {"1000", "z", "", ""}},
        {"records 15; click 1 4; bar Delete ?yes", "1009", {}},
        {"records 15; click 1 4; bar Delete ?no", "1009", {"1009", "Co1009", "Ci1009", "Ph1009"}},
        {"records 15; other set 2 City X9; other add 1000; other delete 5; click 1 1",
         "1005",
         {"1005", "Co1005", "X9", "Ph1005"}},
        // The other program changed the record: typing is refused with the conflict message.
        {"records 15; click 1 2; other set 2 Phone X1; type q; bar Post",
         "1005",
         {"1005", "Co1005", "Ci1005", "X1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Script);
        const TTable t = ExpectScriptHolds(c.Script, screen);
        if (c.Expected.empty()) {
            EXPECT_EQ(t.count(c.Key), 0u);
        } else {
            ASSERT_EQ(t.count(c.Key), 1u);
            EXPECT_EQ(t.at(c.Key), c.Expected);
        }
    }
}

// A whole number is stored in its normal form: "00" typed into CustNo is kept as 0.
TEST(GridModelTest, TypedNumbersAreComparedInTheirStoredForm) {
    const TTable t = ExpectScriptHolds("records 18; bar Add; type 0; type 0; click 1 3 ?yes");
    ASSERT_EQ(t.count("0"), 1u);
    EXPECT_EQ(t.at("0"), (std::vector<String>{"0", "", "", ""}));
}

// A record as the table was first filled, with one field changed.
std::vector<String> Record(int Key, int Field = -1, const String& Value = String()) {
    const String k = IntToStr(Key);
    std::vector<String> r = {k, "Co" + k, "Ci" + k, "Ph" + k};
    if (Field >= 0) r[Field] = Value;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Regression cases: sequences the randomized test found, shortened. Each replays with every
// check of the model and states what must be stored. They fail until the grid's editing is
// rewritten (one owner of the page and editing state, each control writing its own field).

class GridEditingFaults : public ::testing::Test {};

// Another program changed a record; the click on a cell of the page processes that change,
// which hides the editor but leaves it holding the old text. The next key goes to the cell that
// then has the focus, appends to the stale editor and later writes the old Company text plus
// the letter into City.
TEST_F(GridEditingFaults, AfterAnotherProgramsChangeTypingStaysInTheCellsOwnField) {
    ExpectScriptHolds("records 17; other set 2 Company X5; click 1 2; type q; key Return; bar Post");
}

// A refresh that changes the text of the cell holding the editor, while nothing is typed,
// gives the editor the new text or takes it away: never the old text, hidden in the cell.
TEST_F(GridEditingFaults, ARefreshLeavesNoStaleTextInTheEditor) {
    for (const char* script : {"records 17; click 1 2; bar Last",          // the page moves
                               "records 17; click 1 4; bar Delete ?yes",   // the rows move up
                               "records 17; other add 1000; click 1 1"}) { // another program's record
        SCOPED_TRACE(script);
        ExpectScriptHolds(script);
    }
}

// A mark left by a cancelled edit: Next, Edit and Post then write row 2's Company into the
// record now current.
TEST_F(GridEditingFaults, ACancelledEditLeavesNoMarkThatWritesIntoTheNextRecord) {
    const TTable t =
        ExpectScriptHolds("records 17; click 1 2; type q; bar Cancel; bar Next; bar Edit; bar Post");
    EXPECT_EQ(t.at("1007"), Record(1007));
    EXPECT_EQ(t.at("1005"), Record(1005));
}

// The same stale mark, after Cancel: what is then typed into the bound edit is posted and
// overwritten by the marked cell's old text.
TEST_F(GridEditingFaults, ACancelledEditLeavesNoMarkThatOverwritesTheBoundEdit) {
    ExpectScriptHolds("records 21; click 2 3; type b; bar Cancel; type i; click 2 5 ?yes");
}

// A post ends the marks of the posted row.
TEST_F(GridEditingFaults, APostEndsTheMarksOfItsRow) {
    ExpectScriptHolds("records 15; click 1 2; type q; bar Post");
}

// Enter at the end of a row posts it and moves the editor to the next row while the current
// cell stays on the old one. After typing into the next row, Up answered Yes writes the old
// row's Phone into the new record; a click on another cell of the old row moves the engine
// without posting, and the later Post drops what was typed and writes the old row's mark.
TEST_F(GridEditingFaults, AfterEnterPostsARowTheEditingOfTheNextRowStaysInIt) {
    const String start = "records 17; click 3 1; type q; key Return; key Return; type r; ";
    {
        SCOPED_TRACE("Up, Yes");
        const TTable t = ExpectScriptHolds(start + "key Up ?yes");
        EXPECT_EQ(t.at("1005"), Record(1005, 1, "Co1005r"));
        EXPECT_EQ(t.at("1003"), Record(1003, 3, "Ph1003q"));
    }
    {
        SCOPED_TRACE("a click on the old row, then Post");
        const TTable t = ExpectScriptHolds(start + "click 2 1 ?yes; bar Post");
        EXPECT_EQ(t.at("1005"), Record(1005, 1, "Co1005r"));
    }
}

// Home places the editor without making its cell current. While editing, a click on another
// row then asks nothing and moves the engine; Enter posts that row's typed Phone into the
// record being edited and drops the City typed into it.
TEST_F(GridEditingFaults, WithoutACurrentCellLeavingTheEditedRowStillAsks) {
    const TTable t = ExpectScriptHolds("records 17; key Up; key Home; type b; click 3 0; type j; key Return");
    EXPECT_EQ(t.at("1019")[3], "Ph1019");
}

// Typed text lost at the ends: in Edit, Up on the top row at the first record, or Down on the
// bottom row at the last record, places the editor again with the old text.
TEST_F(GridEditingFaults, UpOrDownAtTheEndsKeepsWhatWasTyped) {
    {
        SCOPED_TRACE("Up at the first record");
        const TTable t = ExpectScriptHolds("records 24; click 1 0; type a; key Up; bar Post");
        EXPECT_EQ(t.at("1001")[1], "Co1001a");
    }
    {
        SCOPED_TRACE("Down at the last record");
        const TTable t = ExpectScriptHolds("records 17; bar Last; click 1 9; type a; key Down; bar Post");
        EXPECT_EQ(t.at("1033")[1], "Co1033a");
    }
}

// A key typed into a bound edit shows in the grid's key cell of the edited row. Another
// program's change taken in at the next click on that row must not take the row for another
// record's: the current cell and the editor stay on it, and the post stores both typings.
TEST_F(GridEditingFaults, AKeyTypedInABoundEditKeepsTheEditedRowWhenChangesAreTakenIn) {
    const TTable t = ExpectScriptHolds("records 20; short; click 3 2; other set 9 City X896; key CtrlV pa; "
                                       "edit key; type 5; click 0 2; bar Post");
    EXPECT_EQ(t.count("1005"), 0u);
    EXPECT_EQ(t.at("10055")[3], "Ph1005pa");
}

// While inserting, the current cell is not the insert row: a click inside the new row asks the
// save question and posts the record early, with only its key.
TEST_F(GridEditingFaults, WhileInsertingTheCurrentCellIsTheInsertRow) {
    ExpectScriptHolds("records 17; click 1 3; bar Add; type 1; type 0; type 0; type 0; click 1 0 ?yes");
}

// While inserting, a stale mark on a row of the page: Yes to the save question puts that
// row's Company, now another record's, into the new record's blank Company.
TEST_F(GridEditingFaults, AStaleMarkPutsNothingIntoTheNewRecord) {
    const TTable t = ExpectScriptHolds(
        "records 25; click 1 4; type i; click 1 8 ?no; click 1 4; bar Add; type 5; click 3 2 ?yes");
    ASSERT_EQ(t.count("5"), 1u);
    EXPECT_EQ(t.at("5"), (std::vector<String>{"5", "", "", ""}));
}

// While inserting, a click on a row of another record moves the editor there without the save
// question; what is typed there and the post go to the wrong row (the key already used).
TEST_F(GridEditingFaults, WhileInsertingTheEditorStaysInTheNewRow) {
    ExpectScriptHolds("records 15; bar Add; type 1; type 0; type 0; type 0; click 1 1; type x; bar Post");
}

// A refused post forgets the edit row: the key typed afterwards into the new row is never
// written, and every later Post is refused for a missing key. In Edit the same: after a
// Company too long for its field is refused, the row is no longer the edit row.
TEST_F(GridEditingFaults, ARefusedPostKeepsTheEditRow) {
    {
        SCOPED_TRACE("inserting");
        const TTable t = ExpectScriptHolds(
            "records 24; bar Add; bar Post; click 0 0; type 1; type 0; type 0; type 0; bar Post");
        EXPECT_EQ(t.count("1000"), 1u);
    }
    {
        SCOPED_TRACE("editing");
        ExpectScriptHolds(
            "records 15; click 1 2; type a; type b; type c; type d; type e; type f; type g; type h; "
            "type i; type j; type k; bar Post");
    }
}

// The conflict message refuses the typed key, and the key still lands in the editor, hidden in
// the cell with the cell's old text plus the letter.
TEST_F(GridEditingFaults, AConflictLeavesTheRefusedKeyOutOfTheEditor) {
    const TTable t = ExpectScriptHolds("records 15; click 1 2; other set 2 Phone X1; type q; bar Post");
    EXPECT_EQ(t.at("1005"), Record(1005, 3, "X1"));
}

// Up in Edit on the top row at the first record leaves an edge step pending; a later refresh
// in Browse builds its page from it and repeats the last record on the bottom rows.
// The same after an insert cancelled on a filtered table: the page keeps an anchor past what the
// filtered records fill.
TEST_F(GridEditingFaults, APageIsAlwaysConsecutiveRecords) {
    for (const char* script : {"records 20; click 3 0; type q; click 1 0; key Up; click 3 5 ?no; filter on",
                               "records 25; click 2 7; filter on; bar Add; click 2 9 ?no; key Up"}) {
        SCOPED_TRACE(script);
        ExpectScriptHolds(script);
    }
}

// A post refused while inserting leaves a relocation pending; a refresh before the insert ends
// (other programs' changes processed) must not move the current cell off the insert row.
TEST_F(GridEditingFaults, WhileInsertingARefreshKeepsTheCurrentCellOnTheInsertRow) {
    ExpectScriptHolds("records 16; bar Add; click 3 0; bar Post; other set 1 City X810; click 0 0");
}

// The key reaches a cell without the editor; selecting it processes another program's delete,
// which gives the row another record: the key is not typed into that record's field.
TEST_F(GridEditingFaults, AKeyAimedAtTextARefreshReplacedTypesNothing) {
    ExpectScriptHolds("records 21; click 3 0; other delete 1; key Return; type n; type z");
}

// Another program's delete, processed by a click while a record is edited, shrinks the view;
// the page kept the numbers of the old view, so the cells of the edited row carried a record
// number past the end (or, in range, another record's), and Enter moved the cursor by it.
TEST_F(GridEditingFaults, AViewChangedWhileEditingRenumbersThePage) {
    const char* const script =
        "records 23; filter on; other delete 16; other delete 2; click 2 8; bar Delete ?yes; "
        "edit; other delete 4; type e; click 0 7; key Return";
    ExpectScriptHolds(script);
    // What was typed into the bound edit is stored into the record the row shows.
    const TTable t = ExpectScriptHolds(String(script) + "; bar Post");
    EXPECT_EQ(t.at("1043"), Record(1043, 2, "Ci1043e"));
}

// The edited record itself deleted by another program: once the click takes the deletion in,
// no row shows it any more, and its typed text is not shown on the row of the record that
// took its place.
TEST_F(GridEditingFaults, AnEditedRecordAnotherProgramDeletedLeavesThePage) {
    ExpectScriptHolds("records 15; click 2 1; type x; other delete 1; click 1 1");
}

// An edit begun in the bound edit, then a key typed into a cell of another row that the arrow
// keys moved the focus to: the save question's post is refused (another program changed the
// record), and the grid stayed without its editor on the row it still edits.
TEST_F(GridEditingFaults, ARefusedPostOnLeavingTheRowKeepsTheEditorOnIt) {
    ExpectScriptHolds("records 24; click 3 9; key Return; key Down; type o; bar Cancel; type q; key Return; "
                      "other set 1 City X496; key Up; type p ?yes");
}

// The same with no current cell at all (another program deleted the record being edited, and
// the page numbered afresh left none): the save question's post is refused, and the grid
// must not touch a current cell it does not have.
TEST_F(GridEditingFaults, ARefusedPostWithoutACurrentCellTouchesNone) {
    ExpectScriptHolds(
        "records 20; bar Cancel ?no ?no; click 0 3 ?yes ?yes; click 2 9 ?no ?yes; click 1 2 ?yes ?no; "
        "type n ?yes ?yes; bar Post ?yes ?no; click 0 8 ?yes ?yes; filter on ?no ?no; key Return ?yes ?yes; "
        "filter off ?no ?yes; key Down ?yes ?yes; key Return ?no ?yes; click 0 9 ?yes ?no; "
        "filter on ?no ?yes; click 0 3 ?no ?yes; key Return ?no ?no; type s ?yes ?yes; bar Cancel ?yes ?no; "
        "edit ?yes ?no; type p ?no ?no; click 1 5 ?no ?yes; type y ?no ?yes; type d ?no ?no; "
        "click 1 4 ?no ?yes; type c ?yes ?no; type n ?yes ?no; type n ?no ?no; key Down ?no ?no; "
        "type f ?yes ?no; bar Post ?yes ?no; type d ?no ?no; type o ?no ?no; type h ?yes ?yes; "
        "type k ?no ?no; click 3 7 ?no ?yes; bar Post ?yes ?yes; type f ?yes ?yes; type e ?yes ?no; "
        "click 3 7 ?no ?yes; click 3 6 ?no ?yes; bar Add ?yes ?no; click 1 6 ?yes ?yes; type 1 ?yes ?no; "
        "bar Delete ?yes ?yes; key Return ?yes ?yes; click 0 6 ?no ?yes; other delete 4 ?no ?no; "
        "click 3 4 ?no ?yes; type i ?no ?no; click 0 7 ?no ?yes; filter off ?yes ?no; key Return ?yes ?yes; "
        "click 2 2 ?yes ?yes; click 1 6 ?no ?yes; key Home ?yes ?no; click 3 1 ?no ?yes; type m ?yes ?yes; "
        "type k ?no ?no; type f ?yes ?no; bar Post ?yes ?yes; other set 9 Phone X780 ?yes ?yes; "
        "edit ?no ?no; type v ?yes ?yes; key Down ?yes ?no; other delete 7 ?yes ?yes; type s ?no ?no; "
        "key Up ?yes ?no; bar Last ?yes ?no; click 2 1 ?no ?no; type k ?yes ?yes");
}

// The view changes under the page: other programs' changes taken in by a click or a key, a
// filter switched while a cell holds the keys. The page is built again, and the highlighted row
// must go on showing the current record, or a key typed there goes into a record the user does
// not see highlighted. Under a filter the page's top is kept by the rows' numbers in the view.
TEST_F(GridEditingFaults, TheHighlightedRowShowsTheCurrentRecordAfterTheViewChanges) {
    for (const char* script : {
             "records 22; bar Last; other set 0 Company X521; click 0 4",
             "records 22; bar Last; other add 1000; click 1 4; type q; bar Post",
             "records 22; click 1 3; other add 1000; key Down; type q; bar Post",
             "records 15; filter on; other add 1070; other delete 5; click 2 5; key Return",
             "records 25; filter on; other add 1032; click 0 4; bar Last; click 3 4; key Return",
             "records 23; bar Delete ?yes; click 1 6; bar Delete ?yes; click 2 8; filter on; key Home",
             // The insert row's cell kept the keys after a cancel moved the highlight.
             "records 20; filter on; click 0 3; bar Add; click 3 8 ?no; key Return",
             // The arrow keys took the focus from the bar to a cell of another row.
             "records 21; click 1 0; type x; bar Cancel; key Return; key Up; key Home",
         }) {
        SCOPED_TRACE(script);
        ExpectScriptHolds(script);
    }
}

// A key on a cell of the edited row takes other programs' changes in first: a deletion before
// the edited record renumbers it, but the row still shows it, and the key is typed there.
TEST_F(GridEditingFaults, AKeyOnTheEditedRowIsTypedAfterOtherChangesRenumberIt) {
    ExpectScriptHolds("records 22; bar Last; other delete 13; bar Edit; key Return; key Up; type v");
}

// Found by the model with keys typed into existing records (seed 60148): another program's
// change of a field nobody typed into, taken in while the record's key cell holds a typed key,
// made the grid drop the edited row although the record was still in the view.
TEST_F(GridEditingFaults, AnEditedRecordWhoseKeyWasTypedKeepsItsRowAfterOtherChanges) {
    ExpectScriptHolds("records 24; click 0 0; type 2; other set 0 Phone X726; click 1 0");
}

// A key on a cell without the editor, while the record is edited and another program changed
// that cell's field: selecting the cell shows the new text and the key types nothing (seed
// 110122; the model had expected the key typed into the old text).
TEST_F(GridEditingFaults, AKeyOnABareCellWhoseTextARefreshReplacedTypesNothing) {
    ExpectScriptHolds(
        "records 20; click 0 0; filter on; key PageDown; type u; other set 16 Phone X790; bar Post; "
        "key Up; type f");
}

// The same when selecting the cell takes in another program's record that moves the edited one
// a row down: the key types nothing, and the editor waits on the record's new row (seed 120080, on a server).
TEST_F(GridEditingFaults, AKeyOnABareCellOfTheEditedRowRenumberedTypesNothing) {
    ExpectScriptHolds(
        "records 23; other delete 11; filter on; click 0 6; type 4; bar Post; type m; key Return; "
        "key Up; other add 1090; type r");
}

// The editor put back into the current cell after a refused post took the length of the field
// it held before (a key's six places), and refused the next letter typed (seed 80144).
TEST_F(GridEditingFaults, TheEditorPutBackAfterARefusedPostTakesItsOwnFieldsLength) {
    ExpectScriptHolds(
        "records 24; click 3 4; key Return; type 5; edit; wheel 2 ?yes; type r; other delete 22; "
        "click 1 1 ?yes; type j");
}

// A pick-list column and a grid shorter than its page: the wheel over the closed list moves
// through the records and chooses nothing (found by the model, seed 9013).
TEST_F(GridEditingFaults, TheWheelOverAClosedPickListChoosesNothing) {
    ExpectScriptHolds(
        "records 16; short; click 2 9; scroll 5; bar Add; click 0 1 ?no; click 2 3; type x; wheel -1");
}

// Cancel in Edit runs the removal meant for the insert row and frees the bottom row's cells.
// When one of them has the key focus (the arrow keys move the focus from the bar to the grid),
// Up answered No frees the cell whose key handler is running: a use after free. Placed last:
// under AddressSanitizer it ends the program.
TEST_F(GridEditingFaults, UpAnsweredNoOnAFocusedBottomCellFreesNoCellInUse) {
    ExpectScriptHolds("records 17; edit; type m; key Return; key Up; key Up");
}

} // namespace
