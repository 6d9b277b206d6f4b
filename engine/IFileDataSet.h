// The record engine's interface as the components use it, its identifiers and its creator.
#pragma once

#include "ComObj.h"
#include "Events.h"
#include "Variant.h"

// {CF07E823-1AE2-497E-81E7-4F3880CA387F}
inline constexpr TGUID CLASS_FileDataSet{0xCF07E823, 0x1AE2, 0x497E, {0x81, 0xE7, 0x4F, 0x38, 0x80, 0xCA, 0x38, 0x7F}};
// {87DBD02A-ABC9-4D4B-B951-2A4F15E88FE9}
inline constexpr TGUID IID_IFileDataSet{0x87DBD02A, 0xABC9, 0x4D4B, {0xB9, 0x51, 0x2A, 0x4F, 0x15, 0xE8, 0x8F, 0xE9}};

// A parameterless handler: code plus the object it is bound to.
using TEngineEvent = TEvent<>;

// When a trigger runs, relative to the operation it guards.
enum class TTriggerMoment { BeforeInsert, AfterInsert, BeforeEdit, AfterEdit, BeforeDelete, AfterDelete,
                            BeforePost, AfterPost };

// What an engine asks of the data set handed to it by AttachDataSet: run the trigger items
// timed for Moment, with CallUser as the calling user. The answer is the AbortNextStep flag
// the triggers left: True stops the operation that follows.
struct IFileDataSetTriggers {
    virtual bool RunTriggers(TTriggerMoment Moment, const String& CallUser) = 0;

protected:
    ~IFileDataSetTriggers() = default;
};

// Every operation but SetSchemaFileName, the handler registrations and AttachDataSet reports
// failure through its result code (with the message left by SetErrorInfo) and returns its
// value through Result.
struct IFileDataSet : IDispatch {
    // life
    virtual HRESULT Open(Variant* Result) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT Active(Variant* Result) = 0;
    // The data set whose triggers the engine runs; null detaches.
    virtual void AttachDataSet(IFileDataSetTriggers* DataSet) = 0;

    // settings
    virtual void SetSchemaFileName(const String& Name) = 0;
    virtual HRESULT SetAccessUser(const Variant& User) = 0;
    virtual HRESULT SetAccessFile(const Variant& FileName) = 0;
    virtual HRESULT UserKind(Variant* Result) = 0;
    virtual HRESULT LoadAccessFile(const Variant& FileName) = 0;
    virtual HRESULT ReadOnly(Variant* Result) = 0;
    virtual HRESULT SetReadOnly(const Variant& Value) = 0;
    virtual HRESULT SetEngineFlagA(const Variant& Value) = 0;
    virtual HRESULT SetEngineFlagB(const Variant& Value) = 0;

    // handlers, called on the thread that calls the engine
    virtual void SetOnDataChange(const TEngineEvent& Handler) = 0;
    virtual void SetOnUpdateRecord(const TEngineEvent& Handler) = 0;
    virtual void SetOnStateChange(const TEngineEvent& Handler) = 0;
    virtual void SetOnDataReset(const TEngineEvent& Handler) = 0;

    // cursor
    virtual HRESULT First() = 0;
    virtual HRESULT Prior() = 0;
    virtual HRESULT Next() = 0;
    virtual HRESULT Last() = 0;
    virtual HRESULT Bof(Variant* Result) = 0;
    virtual HRESULT Eof(Variant* Result) = 0;
    virtual HRESULT IsEmpty(Variant* Result) = 0;
    virtual HRESULT RecordCount(Variant* Result) = 0;
    virtual HRESULT RecNo(Variant* Result) = 0;
    virtual HRESULT GotoRecord(const Variant& RecordNo) = 0;
    virtual HRESULT GotoRecordNotify(const Variant& RecordNo) = 0;
    virtual HRESULT StepNext() = 0;
    virtual HRESULT StepPrior() = 0;

    // editing
    virtual HRESULT Append() = 0;
    virtual HRESULT Edit() = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT Post(Variant* Result) = 0;
    virtual HRESULT Cancel() = 0;
    virtual HRESULT State(Variant* Result) = 0;
    virtual HRESULT IsRecordChanged(Variant* Result) = 0;
    virtual HRESULT PendingCount(Variant* Result) = 0;
    virtual HRESULT ProcessPending() = 0;

    // fields
    virtual HRESULT FieldCount(Variant* Result) = 0;
    virtual HRESULT FieldName(const Variant& Index, Variant* Result) = 0;
    virtual HRESULT GetFieldValue(const Variant& Name, Variant* Result) = 0;
    virtual HRESULT SetFieldValue(const Variant& Name, const Variant& Value) = 0;
    virtual HRESULT IsKeyField(const Variant& Name, Variant* Result) = 0;
    virtual HRESULT FieldSize(const Variant& Name, Variant* Result) = 0;

    // filter
    virtual HRESULT Filtered(Variant* Result) = 0;
    virtual HRESULT SetFiltered(const Variant& Value) = 0;
    virtual HRESULT ClearFilterCommands() = 0;
    virtual HRESULT AddFilterCommand(const Variant& Line, Variant* Result) = 0;
};

// The counted reference the components hold. Its calls run the result check: a failure
// raises EOleException with the engine's message; values come back as variants.
class IFileDataSetPtr : public ComPtr<IFileDataSet> {
public:
    IFileDataSetPtr() = default;
    IFileDataSetPtr(ComPtr<IFileDataSet> P) : ComPtr<IFileDataSet>(std::move(P)) {}

    Variant Open() const { return Out(&IFileDataSet::Open); }
    void Close() const { OleCheck(Get()->Close()); }
    Variant Active() const { return Out(&IFileDataSet::Active); }
    void AttachDataSet(IFileDataSetTriggers* DataSet) const { Get()->AttachDataSet(DataSet); }

    void SetSchemaFileName(const String& Name) const { Get()->SetSchemaFileName(Name); }
    void SetAccessUser(const Variant& User) const { OleCheck(Get()->SetAccessUser(User)); }
    void SetAccessFile(const Variant& FileName) const { OleCheck(Get()->SetAccessFile(FileName)); }
    Variant UserKind() const { return Out(&IFileDataSet::UserKind); }
    void LoadAccessFile(const Variant& FileName) const { OleCheck(Get()->LoadAccessFile(FileName)); }
    Variant ReadOnly() const { return Out(&IFileDataSet::ReadOnly); }
    void SetReadOnly(const Variant& Value) const { OleCheck(Get()->SetReadOnly(Value)); }
    void SetEngineFlagA(const Variant& Value) const { OleCheck(Get()->SetEngineFlagA(Value)); }
    void SetEngineFlagB(const Variant& Value) const { OleCheck(Get()->SetEngineFlagB(Value)); }

    void SetOnDataChange(const TEngineEvent& H) const { Get()->SetOnDataChange(H); }
    void SetOnUpdateRecord(const TEngineEvent& H) const { Get()->SetOnUpdateRecord(H); }
    void SetOnStateChange(const TEngineEvent& H) const { Get()->SetOnStateChange(H); }
    void SetOnDataReset(const TEngineEvent& H) const { Get()->SetOnDataReset(H); }

    void First() const { OleCheck(Get()->First()); }
    void Prior() const { OleCheck(Get()->Prior()); }
    void Next() const { OleCheck(Get()->Next()); }
    void Last() const { OleCheck(Get()->Last()); }
    Variant Bof() const { return Out(&IFileDataSet::Bof); }
    Variant Eof() const { return Out(&IFileDataSet::Eof); }
    Variant IsEmpty() const { return Out(&IFileDataSet::IsEmpty); }
    Variant RecordCount() const { return Out(&IFileDataSet::RecordCount); }
    Variant RecNo() const { return Out(&IFileDataSet::RecNo); }
    void GotoRecord(const Variant& No) const { OleCheck(Get()->GotoRecord(No)); }
    void GotoRecordNotify(const Variant& No) const { OleCheck(Get()->GotoRecordNotify(No)); }
    void StepNext() const { OleCheck(Get()->StepNext()); }
    void StepPrior() const { OleCheck(Get()->StepPrior()); }

    void Append() const { OleCheck(Get()->Append()); }
    void Edit() const { OleCheck(Get()->Edit()); }
    void Delete() const { OleCheck(Get()->Delete()); }
    Variant Post() const { return Out(&IFileDataSet::Post); }
    void Cancel() const { OleCheck(Get()->Cancel()); }
    Variant State() const { return Out(&IFileDataSet::State); }
    Variant IsRecordChanged() const { return Out(&IFileDataSet::IsRecordChanged); }
    Variant PendingCount() const { return Out(&IFileDataSet::PendingCount); }
    void ProcessPending() const { OleCheck(Get()->ProcessPending()); }

    Variant FieldCount() const { return Out(&IFileDataSet::FieldCount); }
    Variant FieldName(const Variant& Index) const { return Out(&IFileDataSet::FieldName, Index); }
    Variant GetFieldValue(const Variant& Name) const { return Out(&IFileDataSet::GetFieldValue, Name); }
    void SetFieldValue(const Variant& Name, const Variant& Value) const {
        OleCheck(Get()->SetFieldValue(Name, Value));
    }
    Variant IsKeyField(const Variant& Name) const { return Out(&IFileDataSet::IsKeyField, Name); }
    Variant FieldSize(const Variant& Name) const { return Out(&IFileDataSet::FieldSize, Name); }

    Variant Filtered() const { return Out(&IFileDataSet::Filtered); }
    void SetFiltered(const Variant& Value) const { OleCheck(Get()->SetFiltered(Value)); }
    void ClearFilterCommands() const { OleCheck(Get()->ClearFilterCommands()); }
    Variant AddFilterCommand(const Variant& Line) const { return Out(&IFileDataSet::AddFilterCommand, Line); }

private:
    Variant Out(HRESULT (IFileDataSet::*Fn)(Variant*)) const {
        Variant v;
        OleCheck((Get()->*Fn)(&v));
        return v;
    }
    Variant Out(HRESULT (IFileDataSet::*Fn)(const Variant&, Variant*), const Variant& Arg) const {
        Variant v;
        OleCheck((Get()->*Fn)(Arg, &v));
        return v;
    }
};

// Creates a record engine (COM must be initialised on this thread); failure raises.
class CoFileDataSet {
public:
    static IFileDataSetPtr Create();
};
