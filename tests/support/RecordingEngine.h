// A record engine double: records every call with its arguments, in order, answers from a
// script, fails on request with a message, and fires the four handlers when a test asks.
#pragma once

#include "IFileDataSet.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

struct TEngineCall {
    String Op;
    std::vector<Variant> Args;
    // "Op" or "Op(arg1, arg2)"; Booleans read True/False.
    String Text() const;
};

class TRecordingEngine : public TInterfacedObject<IFileDataSet> {
public:
    TRecordingEngine();

    // Registers the double as the engine class, so that CoFileDataSet creates doubles; each
    // new one becomes Newest(). Uninstall removes the registration again.
    static void Install();
    static void Uninstall();
    static TRecordingEngine* Newest();

    // --- the log
    std::vector<TEngineCall> Calls;
    std::vector<String> Log() const;            // every call as text, in order
    std::vector<String> LogSince(size_t Index) const;
    int CountOf(const String& Op) const;
    void ClearLog() { Calls.clear(); }

    // --- the script
    // Answer for an operation with a result (State, RecordCount, Bof, ...). A queued answer is
    // used once, in order; when the queue is empty the standing answer serves.
    void Answer(const String& Op, const Variant& Value) { FAnswers[Op] = Value; }
    void Queue(const String& Op, std::initializer_list<Variant> Values);
    std::map<String, Variant> FieldValues; // GetFieldValue answers by field name
    std::vector<String> FieldNames;       // FieldName/FieldCount answers
    std::vector<String> KeyFields;        // IsKeyField answers True for these
    // Makes Op fail with Message (E_FAIL) every time it is called, until cleared.
    void Fail(const String& Op, const String& Message) { FFailures[Op] = Message; }
    void ClearFailure(const String& Op) { FFailures.erase(Op); }
    // Runs after a call has been recorded (and before it answers), e.g. to fire handlers
    // the way a real engine would.
    std::function<void(const TEngineCall&)> OnCall;

    // Values written by SetFieldValue, by field name (last write wins).
    std::map<String, String> Written;

    // --- handlers and the attached data set
    TEngineEvent HDataChange, HUpdateRecord, HStateChange, HDataReset;
    IFileDataSetTriggers* AttachedDataSet = nullptr;
    void FireDataChange() const { HDataChange(); }
    void FireUpdateRecord() const { HUpdateRecord(); }
    void FireStateChange() const { HStateChange(); }
    void FireDataReset() const { HDataReset(); }

    static int LiveCount();

    // --- IFileDataSet
    HRESULT Open(Variant* Result) override;
    HRESULT Close() override;
    HRESULT Active(Variant* Result) override;
    void AttachDataSet(IFileDataSetTriggers* DataSet) override;
    void SetSchemaFileName(const String& Name) override;
    HRESULT SetAccessUser(const Variant& User) override;
    HRESULT SetAccessFile(const Variant& FileName) override;
    HRESULT UserKind(Variant* Result) override;
    HRESULT LoadAccessFile(const Variant& FileName) override;
    HRESULT ReadOnly(Variant* Result) override;
    HRESULT SetReadOnly(const Variant& Value) override;
    HRESULT SetEngineFlagA(const Variant& Value) override;
    HRESULT SetEngineFlagB(const Variant& Value) override;
    void SetOnDataChange(const TEngineEvent& Handler) override;
    void SetOnUpdateRecord(const TEngineEvent& Handler) override;
    void SetOnStateChange(const TEngineEvent& Handler) override;
    void SetOnDataReset(const TEngineEvent& Handler) override;
    HRESULT First() override;
    HRESULT Prior() override;
    HRESULT Next() override;
    HRESULT Last() override;
    HRESULT Bof(Variant* Result) override;
    HRESULT Eof(Variant* Result) override;
    HRESULT IsEmpty(Variant* Result) override;
    HRESULT RecordCount(Variant* Result) override;
    HRESULT RecNo(Variant* Result) override;
    HRESULT GotoRecord(const Variant& RecordNo) override;
    HRESULT GotoRecordNotify(const Variant& RecordNo) override;
    HRESULT StepNext() override;
    HRESULT StepPrior() override;
    HRESULT Append() override;
    HRESULT Edit() override;
    HRESULT Delete() override;
    HRESULT Post(Variant* Result) override;
    HRESULT Cancel() override;
    HRESULT State(Variant* Result) override;
    HRESULT IsRecordChanged(Variant* Result) override;
    HRESULT PendingCount(Variant* Result) override;
    HRESULT ProcessPending() override;
    HRESULT FieldCount(Variant* Result) override;
    HRESULT FieldName(const Variant& Index, Variant* Result) override;
    HRESULT GetFieldValue(const Variant& Name, Variant* Result) override;
    HRESULT SetFieldValue(const Variant& Name, const Variant& Value) override;
    HRESULT IsKeyField(const Variant& Name, Variant* Result) override;
    HRESULT FieldSize(const Variant& Name, Variant* Result) override;
    HRESULT Filtered(Variant* Result) override;
    HRESULT SetFiltered(const Variant& Value) override;
    HRESULT ClearFilterCommands() override;
    HRESULT AddFilterCommand(const Variant& Line, Variant* Result) override;

protected:
    ~TRecordingEngine() override;

private:
    HRESULT Record(const String& Op, std::vector<Variant> Args = {});
    HRESULT Answered(const String& Op, Variant* Result, std::vector<Variant> Args = {});
    Variant NextAnswer(const String& Op);

    std::map<String, Variant> FAnswers;
    std::map<String, std::deque<Variant>> FQueued;
    std::map<String, String> FFailures;
};
