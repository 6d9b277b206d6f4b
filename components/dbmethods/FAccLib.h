// DB procedures and triggers: the collection a data set publishes as DBMethods, stored with
// the form and run by the record engine around its operations.
#pragma once

#include "Classes.h"

enum TProcParamIOType { pmInput, pmResult };

enum TCallTriggerTiming {
    trgDisabled,
    trgBeforeInsert,
    trgAfterInsert,
    trgBeforeEdit,
    trgAfterEdit,
    trgBeforeDelete,
    trgAfterDelete,
    trgBeforePost,
    trgAfterPost
};

class TDbProcItem;

// Sender, CallUser, AbortNextStep (by reference: a handler sets it to stop the next step).
using TDbProcItemEvent = TEvent<TDbProcItem*, const String&, bool&>;

class TDbProcParamItem : public TCollectionItem {
public:
    explicit TDbProcParamItem(TCollection* Collection);
    ~TDbProcParamItem() override = default;

    void Assign(TPersistent* Source) override;
    String GetDisplayName() const override;
    void SetDisplayName(const String& Value) override;
    String BuildDisplayName() const;

    const String& Descrip() const { return FDescrip; }
    void SetDescrip(const String& Value);
    const String& Value() const { return FValue; }
    void SetValue(const String& Value);
    TProcParamIOType InOutType() const { return FInOutType; }
    void SetInOutType(TProcParamIOType Value);

private:
    String FDisplayName;
    String FDescrip;
    String FValue;
    TProcParamIOType FInOutType = pmInput;
};

class TDbProcParams : public TOwnedCollection {
public:
    TDbProcParams(TPersistent* AOwner, TCollectionItemClass ItemClass);
    ~TDbProcParams() override;

    TPersistent* ParamsOwner() const { return FParamsOwner; }
    TDbProcParamItem* Items(int Index) const { return static_cast<TDbProcParamItem*>(TCollection::Items(Index)); }

private:
    TPersistent* FParamsOwner;
};

class TDbProcItem : public TCollectionItem {
public:
    explicit TDbProcItem(TCollection* Collection);
    ~TDbProcItem() override;

    void Assign(TPersistent* Source) override;
    String GetDisplayName() const override;
    void SetDisplayName(const String& Value) override;
    String BuildDisplayName() const;

    TCallTriggerTiming TriggerTime() const { return FTriggerTime; }
    void SetTriggerTime(TCallTriggerTiming Value);
    bool BeATrigger() const { return FBeATrigger; }
    void SetBeATrigger(bool Value);
    const String& ProcDescrip() const { return FProcDescrip; }
    void SetProcDescrip(const String& Value);
    TDbProcParams* ProcParams() const { return FProcParams; }
    const TDbProcItemEvent& OnExecuteProc() const { return FOnExecuteProc; }
    void SetOnExecuteProc(const TDbProcItemEvent& Value) { FOnExecuteProc = Value; }

    // Runs OnExecuteProc (when assigned) with this item as Sender.
    void ExecuteProc(const String& CallUser, bool& AbortNextStep);

private:
    String FDisplayName;
    String FProcDescrip;
    bool FBeATrigger = false;
    TCallTriggerTiming FTriggerTime = trgDisabled;
    TDbProcParams* FProcParams = nullptr;
    TDbProcItemEvent FOnExecuteProc;
};

class TDbMethods : public TOwnedCollection {
public:
    TDbMethods(TPersistent* AOwner, TCollectionItemClass ItemClass);
    ~TDbMethods() override;

    TPersistent* OwnerDataSet() const { return FOwnerDataSet; }
    TDbProcItem* Items(int Index) const { return static_cast<TDbProcItem*>(TCollection::Items(Index)); }

    // Runs, in collection order, every trigger item (BeATrigger True) timed Timing, with one
    // AbortNextStep flag that starts False; the first item that sets it ends the run.
    // Answers the flag.
    bool RunTriggers(TCallTriggerTiming Timing, const String& CallUser);

private:
    TPersistent* FOwnerDataSet;
};

// "[ AfterPost    ] : " and its siblings.
String TriggerTimingText(TCallTriggerTiming Timing);
