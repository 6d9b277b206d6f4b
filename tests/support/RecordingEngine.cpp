/*
 * Answers calls to the engine interface from a script while keeping a log of them. Most methods go
 * through Record, which logs the call, lets the test's hook run and then applies a scripted
 * failure; methods with a scripted result go on through Answered to NextAnswer, which prefers
 * queued answers to the standing one. The field methods read the public containers that the test
 * fills instead. Nothing is simulated: moving, editing or posting changes no answer unless the
 * test or its hook does so. The newest engine and the number of live ones are kept for the whole
 * process, so a test can reach an engine that the code under test created.
 */
#include "RecordingEngine.h"

#include <algorithm>

namespace {
// A borrowed pointer that holds no reference. The destructor clears it, so it does not outlive its
// engine; it does not fall back to an older engine that is still alive.
TRecordingEngine* gLast = nullptr;
int gLive = 0;
} // namespace

// The arguments are joined without quotes: SetFieldValue with City and Kapaa reads
// "SetFieldValue(City, Kapaa)". A call without arguments has no parentheses, so expected logs must
// say "First", not "First()".
String TEngineCall::Text() const {
    if (Args.empty()) return Op;
    String s = Op + "(";
    for (size_t i = 0; i < Args.size(); ++i) {
        if (i) s += ", ";
        s += Args[i].AsString();
    }
    return s + ")";
}

TRecordingEngine::TRecordingEngine() : TInterfacedObject<IFileDataSet>(IID_IFileDataSet) {
    // A fresh engine as the interface describes it: closed, flags off.
    FAnswers["State"] = "InActive";
    FAnswers["Active"] = false;
    FAnswers["ReadOnly"] = false;
    FAnswers["Bof"] = true;
    FAnswers["Eof"] = true;
    FAnswers["IsEmpty"] = true;
    FAnswers["RecordCount"] = 0;
    FAnswers["RecNo"] = 0;
    FAnswers["UserKind"] = "Designer";
    FAnswers["Filtered"] = false;
    FAnswers["IsRecordChanged"] = false;
    FAnswers["PendingCount"] = 0;
    // These three succeed with an empty Variant. An operation that has no entry at all, such as
    // FieldSize, gets the same from NextAnswer.
    FAnswers["Open"] = Variant();
    FAnswers["Post"] = Variant();
    FAnswers["AddFilterCommand"] = Variant();
    ++gLive;
    // Engines that a test constructs itself count as newest too, not only those made through
    // Install.
    gLast = this;
}

TRecordingEngine::~TRecordingEngine() {
    --gLive;
    // An older engine may go after a newer one was made; the test keeps it from clearing the newer
    // one's pointer.
    if (gLast == this) gLast = nullptr;
}

void TRecordingEngine::Install() {
    RegisterComClass(CLASS_FileDataSet, [](const TGUID& IID, void** Obj) -> HRESULT {
        auto* e = new TRecordingEngine();
        // Holds the object while QueryInterface runs. On success the caller's pointer has a
        // reference of its own, by the COM rule, so the Release below takes back only this one.
        e->AddRef();
        HRESULT hr = e->QueryInterface(IID, Obj);
        e->Release();
        return hr;
    });
}

void TRecordingEngine::Uninstall() { UnregisterComClass(CLASS_FileDataSet); }

TRecordingEngine* TRecordingEngine::Newest() { return gLast; }

int TRecordingEngine::LiveCount() { return gLive; }

std::vector<String> TRecordingEngine::Log() const { return LogSince(0); }

// Index is a position in Calls, usually the size noted before an action: with 3 calls noted, the
// result starts at the fourth. An Index at or past the end gives an empty list. ClearLog makes
// positions noted earlier meaningless.
std::vector<String> TRecordingEngine::LogSince(size_t Index) const {
    std::vector<String> r;
    for (size_t i = Index; i < Calls.size(); ++i) r.push_back(Calls[i].Text());
    return r;
}

// Compares the name alone, whatever the arguments. Calls that were made to fail count too, since
// Record logs before it looks for a failure.
int TRecordingEngine::CountOf(const String& Op) const {
    return static_cast<int>(
        std::count_if(Calls.begin(), Calls.end(), [&](const TEngineCall& c) { return c.Op == Op; }));
}

// Adds behind answers still waiting. After Queue("Eof", {false, false, true}) three calls get
// these in turn, and the fourth gets the standing answer.
void TRecordingEngine::Queue(const String& Op, std::initializer_list<Variant> Values) {
    auto& q = FQueued[Op];
    q.insert(q.end(), Values.begin(), Values.end());
}

Variant TRecordingEngine::NextAnswer(const String& Op) {
    auto q = FQueued.find(Op);
    if (q != FQueued.end() && !q->second.empty()) {
        Variant v = q->second.front();
        q->second.pop_front();
        return v;
    }
    // For an operation without a standing answer the map adds an empty Variant and returns that.
    return FAnswers[Op];
}

HRESULT TRecordingEngine::Record(const String& Op, std::vector<Variant> Args) {
    Calls.push_back(TEngineCall{Op, std::move(Args)});
    // A copy, because the hook may call the engine again or clear the log, and either can
    // invalidate a reference into Calls.
    TEngineCall call = Calls.back();
    if (OnCall) OnCall(call);
    // Looked up after the hook, so a failure that the hook sets or clears already counts for this
    // same call.
    auto f = FFailures.find(Op);
    if (f != FFailures.end()) {
        SetErrorInfo(f->second);
        return E_FAIL;
    }
    return S_OK;
}

// A failing call, or one with a null Result, returns before NextAnswer. It is in the log, but the
// queued answer stays for the next call.
HRESULT TRecordingEngine::Answered(const String& Op, Variant* Result, std::vector<Variant> Args) {
    HRESULT hr = Record(Op, std::move(Args));
    if (FAILED(hr)) return hr;
    if (!Result) return E_POINTER;
    *Result = NextAnswer(Op);
    return S_OK;
}

HRESULT TRecordingEngine::Open(Variant* Result) { return Answered("Open", Result); }
HRESULT TRecordingEngine::Close() { return Record("Close"); }
HRESULT TRecordingEngine::Active(Variant* Result) { return Answered("Active", Result); }
// A void method cannot report a failure, so this one and the other void setters log directly:
// neither OnCall nor Fail has an effect on them. The pointer is stored without taking a reference.
void TRecordingEngine::AttachDataSet(IFileDataSetTriggers* DataSet) {
    Calls.push_back(TEngineCall{"AttachDataSet", {}});
    AttachedDataSet = DataSet;
}
void TRecordingEngine::SetSchemaFileName(const String& Name) {
    Calls.push_back(TEngineCall{"SetSchemaFileName", {Name}});
}
HRESULT TRecordingEngine::SetAccessUser(const Variant& User) { return Record("SetAccessUser", {User}); }
HRESULT TRecordingEngine::SetAccessFile(const Variant& FileName) { return Record("SetAccessFile", {FileName}); }
HRESULT TRecordingEngine::UserKind(Variant* Result) { return Answered("UserKind", Result); }
HRESULT TRecordingEngine::LoadAccessFile(const Variant& FileName) { return Record("LoadAccessFile", {FileName}); }
HRESULT TRecordingEngine::ReadOnly(Variant* Result) { return Answered("ReadOnly", Result); }
HRESULT TRecordingEngine::SetReadOnly(const Variant& Value) { return Record("SetReadOnly", {Value}); }
HRESULT TRecordingEngine::SetEngineFlagA(const Variant& Value) { return Record("SetEngineFlagA", {Value}); }
HRESULT TRecordingEngine::SetEngineFlagB(const Variant& Value) { return Record("SetEngineFlagB", {Value}); }
// The log entry carries no argument, so its text is the bare name. The stored handler is the one
// FireDataChange calls.
void TRecordingEngine::SetOnDataChange(const TEngineEvent& Handler) {
    Calls.push_back(TEngineCall{"SetOnDataChange", {}});
    HDataChange = Handler;
}
void TRecordingEngine::SetOnUpdateRecord(const TEngineEvent& Handler) {
    Calls.push_back(TEngineCall{"SetOnUpdateRecord", {}});
    HUpdateRecord = Handler;
}
void TRecordingEngine::SetOnStateChange(const TEngineEvent& Handler) {
    Calls.push_back(TEngineCall{"SetOnStateChange", {}});
    HStateChange = Handler;
}
void TRecordingEngine::SetOnDataReset(const TEngineEvent& Handler) {
    Calls.push_back(TEngineCall{"SetOnDataReset", {}});
    HDataReset = Handler;
}
HRESULT TRecordingEngine::First() { return Record("First"); }
HRESULT TRecordingEngine::Prior() { return Record("Prior"); }
HRESULT TRecordingEngine::Next() { return Record("Next"); }
HRESULT TRecordingEngine::Last() { return Record("Last"); }
HRESULT TRecordingEngine::Bof(Variant* Result) { return Answered("Bof", Result); }
HRESULT TRecordingEngine::Eof(Variant* Result) { return Answered("Eof", Result); }
HRESULT TRecordingEngine::IsEmpty(Variant* Result) { return Answered("IsEmpty", Result); }
HRESULT TRecordingEngine::RecordCount(Variant* Result) { return Answered("RecordCount", Result); }
HRESULT TRecordingEngine::RecNo(Variant* Result) { return Answered("RecNo", Result); }
HRESULT TRecordingEngine::GotoRecord(const Variant& RecordNo) { return Record("GotoRecord", {RecordNo}); }
HRESULT TRecordingEngine::GotoRecordNotify(const Variant& RecordNo) {
    return Record("GotoRecordNotify", {RecordNo});
}
HRESULT TRecordingEngine::StepNext() { return Record("StepNext"); }
HRESULT TRecordingEngine::StepPrior() { return Record("StepPrior"); }
HRESULT TRecordingEngine::Append() { return Record("Append"); }
HRESULT TRecordingEngine::Edit() { return Record("Edit"); }
HRESULT TRecordingEngine::Delete() { return Record("Delete"); }
HRESULT TRecordingEngine::Post(Variant* Result) { return Answered("Post", Result); }
HRESULT TRecordingEngine::Cancel() { return Record("Cancel"); }
HRESULT TRecordingEngine::State(Variant* Result) { return Answered("State", Result); }
HRESULT TRecordingEngine::IsRecordChanged(Variant* Result) { return Answered("IsRecordChanged", Result); }
HRESULT TRecordingEngine::PendingCount(Variant* Result) { return Answered("PendingCount", Result); }
HRESULT TRecordingEngine::ProcessPending() { return Record("ProcessPending"); }

// The count follows FieldNames, so Answer and Queue have no effect here; Fail does.
HRESULT TRecordingEngine::FieldCount(Variant* Result) {
    HRESULT hr = Record("FieldCount");
    if (FAILED(hr)) return hr;
    *Result = static_cast<int64_t>(FieldNames.size());
    return S_OK;
}

HRESULT TRecordingEngine::FieldName(const Variant& Index, Variant* Result) {
    HRESULT hr = Record("FieldName", {Index});
    if (FAILED(hr)) return hr;
    // Indexes start at 0: with two names, 0 and 1 are valid, while -1 and 2 give E_INVALIDARG with
    // a message. The refused call is already in the log.
    int64_t i = Index.AsInteger();
    if (i < 0 || i >= static_cast<int64_t>(FieldNames.size())) {
        SetErrorInfo("Field index out of range: " + IntToStr(i));
        return E_INVALIDARG;
    }
    *Result = FieldNames[static_cast<size_t>(i)];
    return S_OK;
}

HRESULT TRecordingEngine::GetFieldValue(const Variant& Name, Variant* Result) {
    HRESULT hr = Record("GetFieldValue", {Name});
    if (FAILED(hr)) return hr;
    auto it = FieldValues.find(Name.AsString());
    *Result = it == FieldValues.end() ? Variant(String()) : it->second;
    return S_OK;
}

HRESULT TRecordingEngine::SetFieldValue(const Variant& Name, const Variant& Value) {
    HRESULT hr = Record("SetFieldValue", {Name, Value});
    // A write that was made to fail leaves Written as it was, though the log shows the attempt.
    if (SUCCEEDED(hr)) Written[Name.AsString()] = Value.AsString();
    return hr;
}

HRESULT TRecordingEngine::IsKeyField(const Variant& Name, Variant* Result) {
    HRESULT hr = Record("IsKeyField", {Name});
    if (FAILED(hr)) return hr;
    *Result = std::find(KeyFields.begin(), KeyFields.end(), Name.AsString()) != KeyFields.end();
    return S_OK;
}

// The name goes into the log but does not choose the answer: the script holds one answer per
// operation, not per field.
HRESULT TRecordingEngine::FieldSize(const Variant& Name, Variant* Result) {
    return Answered("FieldSize", Result, {Name});
}
HRESULT TRecordingEngine::Filtered(Variant* Result) { return Answered("Filtered", Result); }
HRESULT TRecordingEngine::SetFiltered(const Variant& Value) { return Record("SetFiltered", {Value}); }
HRESULT TRecordingEngine::ClearFilterCommands() { return Record("ClearFilterCommands"); }
HRESULT TRecordingEngine::AddFilterCommand(const Variant& Line, Variant* Result) {
    return Answered("AddFilterCommand", Result, {Line});
}
