/*
 * Builds the display names of procedure and trigger items, keeps their parameters, and runs the
 * triggers of a given timing. A setter whose field appears in the display name stores the field
 * first and then rebuilds the stored text, so GetDisplayName only hands that text back.
 * RunTriggers passes one abort flag by reference through ExecuteProc to the handler of each
 * matching item, until a handler sets it. The registration at the end publishes the properties
 * through these same setters.
 */
#include "FAccLib.h"

#include "TypInfo.h"

// The shorter timing names are padded with blanks so that the closing brackets line up with
// BeforeInsert; the disabled text is not padded. A value outside the enumeration passes the switch
// and gives an empty text.
String TriggerTimingText(TCallTriggerTiming Timing) {
    switch (Timing) {
    case trgDisabled: return "[ *Disabled* ] : ";
    case trgBeforeInsert: return "[ BeforeInsert ] : ";
    case trgAfterInsert: return "[ AfterInsert  ] : ";
    case trgBeforeEdit: return "[ BeforeEdit   ] : ";
    case trgAfterEdit: return "[ AfterEdit    ] : ";
    case trgBeforeDelete: return "[ BeforeDelete ] : ";
    case trgAfterDelete: return "[ AfterDelete  ] : ";
    case trgBeforePost: return "[ BeforePost   ] : ";
    case trgAfterPost: return "[ AfterPost    ] : ";
    }
    return String();
}

// ---------------------------------------------------------------------------------------------
// TDbProcParamItem

TDbProcParamItem::TDbProcParamItem(TCollection* Collection) : TCollectionItem(Collection) {
    FInOutType = pmInput;
    SetDisplayName(BuildDisplayName());
}

// A result parameter described as "Total" gives "( Result ) Param : Total"; a new input parameter
// gives "< Input > Param : NewProcParam".
String TDbProcParamItem::BuildDisplayName() const {
    String s = FInOutType == pmResult ? "( Result ) " : "< Input > ";
    s += "Param : ";
    s += FDescrip.empty() ? String("NewProcParam") : FDescrip;
    return s;
}

String TDbProcParamItem::GetDisplayName() const { return FDisplayName; }

// Replaces the text only until the next setter that rebuilds it.
void TDbProcParamItem::SetDisplayName(const String& Value) { FDisplayName = Value; }

void TDbProcParamItem::SetDescrip(const String& Value) {
    FDescrip = Value;
    SetDisplayName(BuildDisplayName());
}

// The value is not part of the display name, so nothing is rebuilt here.
void TDbProcParamItem::SetValue(const String& Value) { FValue = Value; }

void TDbProcParamItem::SetInOutType(TProcParamIOType Value) {
    FInOutType = Value;
    SetDisplayName(BuildDisplayName());
}

void TDbProcParamItem::Assign(TPersistent* Source) {
    // The cast gives null for a null source or one of another class; both go on to the inherited
    // Assign.
    if (auto* src = dynamic_cast<TDbProcParamItem*>(Source)) {
        FDescrip = src->FDescrip;
        FValue = src->FValue;
        FInOutType = src->FInOutType;
        return;
    }
    TCollectionItem::Assign(Source);
}

// ---------------------------------------------------------------------------------------------
// TDbProcParams

TDbProcParams::TDbProcParams(TPersistent* AOwner, TCollectionItemClass ItemClass)
    : TOwnedCollection(AOwner, ItemClass), FParamsOwner(AOwner) {}

// The owner is only referred to, so the pointer is cleared and nothing is deleted.
TDbProcParams::~TDbProcParams() { FParamsOwner = nullptr; }

// ---------------------------------------------------------------------------------------------
// TDbProcItem

TDbProcItem::TDbProcItem(TCollection* Collection) : TCollectionItem(Collection) {
    SetDisplayName(BuildDisplayName());
    // The parameters belong, for streaming and naming, to the owner of this item's collection.
    TPersistent* owner = Collection ? Collection->Owner() : nullptr;
    // This item alone owns the parameter collection and deletes it in its destructor; ProcParams()
    // only lends the pointer.
    FProcParams = new TDbProcParams(owner, ItemClassOf<TDbProcParamItem>());
}

TDbProcItem::~TDbProcItem() { delete FProcParams; }

String TDbProcItem::BuildDisplayName() const {
    // A trigger timed trgAfterPost and described as "ShowCount" reads "DB Trigger - [ AfterPost
    // ] : ShowCount( )". A plain procedure without a description reads "DB Procedure :
    // NewProcedure( )", with no timing shown.
    String s = FBeATrigger ? "DB Trigger - " + TriggerTimingText(FTriggerTime) : String("DB Procedure : ");
    if (!FProcDescrip.empty())
        s += FProcDescrip + "( )";
    else
        s += FBeATrigger ? "NewTrigger( )" : "NewProcedure( )";
    return s;
}

String TDbProcItem::GetDisplayName() const { return FDisplayName; }

void TDbProcItem::SetDisplayName(const String& Value) { FDisplayName = Value; }

// The timing is kept even while the item is no trigger, but shows in the name only once BeATrigger
// is True. Since both setters rebuild the name, they may be called in either order.
void TDbProcItem::SetTriggerTime(TCallTriggerTiming Value) {
    FTriggerTime = Value;
    SetDisplayName(BuildDisplayName());
}

void TDbProcItem::SetBeATrigger(bool Value) {
    FBeATrigger = Value;
    SetDisplayName(BuildDisplayName());
}

void TDbProcItem::SetProcDescrip(const String& Value) {
    FProcDescrip = Value;
    SetDisplayName(BuildDisplayName());
}

void TDbProcItem::Assign(TPersistent* Source) {
    if (auto* src = dynamic_cast<TDbProcItem*>(Source)) {
        // Assigning an item to itself must stop here, because the loop below empties FProcParams
        // and would delete the very parameters it is about to copy.
        if (src == this) return;
        FProcDescrip = src->FProcDescrip;
        FBeATrigger = src->FBeATrigger;
        FTriggerTime = src->FTriggerTime;
        while (FProcParams->Count() > 0) FProcParams->Delete(0);
        // Each parameter is copied into a new item of this collection, so the two procedures share
        // no parameter objects.
        for (int i = 0; i < src->FProcParams->Count(); ++i)
            FProcParams->Add()->Assign(src->FProcParams->Items(i));
        FOnExecuteProc = src->FOnExecuteProc;
        return;
    }
    TCollectionItem::Assign(Source);
}

void TDbProcItem::ExecuteProc(const String& CallUser, bool& AbortNextStep) {
    // Without a handler the caller's flag stays as it was passed in.
    if (FOnExecuteProc.Assigned()) FOnExecuteProc(this, CallUser, AbortNextStep);
}

// ---------------------------------------------------------------------------------------------
// TDbMethods

TDbMethods::TDbMethods(TPersistent* AOwner, TCollectionItemClass ItemClass)
    : TOwnedCollection(AOwner, ItemClass), FOwnerDataSet(AOwner) {}

TDbMethods::~TDbMethods() { FOwnerDataSet = nullptr; }

// Count() is read again on each pass, so an item a handler appends is still reached in the same
// run. With three matching items of which the second sets the flag, the third is not run and the
// answer is True.
bool TDbMethods::RunTriggers(TCallTriggerTiming Timing, const String& CallUser) {
    bool abort = false;
    if (Timing == trgDisabled) return abort; // a disabled trigger never runs
    // By index: a handler may change the collection while it runs.
    for (int i = 0; i < Count() && !abort; ++i) {
        TDbProcItem* item = Items(i);
        // Both tests are needed: a plain procedure can hold a matching TriggerTime and still must
        // not run.
        if (item->BeATrigger() && item->TriggerTime() == Timing) item->ExecuteProc(CallUser, abort);
    }
    return abort;
}

// ---------------------------------------------------------------------------------------------
// Published properties, as a form stores them.

namespace {
// Initialising this constant does the registration before main uses the classes. The enumeration
// names stand in the order of their values, so a new value needs its name at the same position.
// The declared defaults (pmInput, trgDisabled, False) equal the initial values of the fields; they
// must change together, since a form leaves out a property that equals its default.
const bool registered =
    RegisterEnum<TProcParamIOType>({"pmInput", "pmResult"}) &&
    RegisterEnum<TCallTriggerTiming>({"trgDisabled", "trgBeforeInsert", "trgAfterInsert", "trgBeforeEdit",
                                      "trgAfterEdit", "trgBeforeDelete", "trgAfterDelete", "trgBeforePost",
                                      "trgAfterPost"}) &&
    RegisterClass<TDbProcParamItem, TCollectionItem>()
        .Property("Descrip", &TDbProcParamItem::Descrip, &TDbProcParamItem::SetDescrip)
        .Property("Value", &TDbProcParamItem::Value, &TDbProcParamItem::SetValue)
        .Property("InOutType", &TDbProcParamItem::InOutType, &TDbProcParamItem::SetInOutType, pmInput) &&
    RegisterClass<TDbProcItem, TCollectionItem>()
        .Property("TriggerTime", &TDbProcItem::TriggerTime, &TDbProcItem::SetTriggerTime, trgDisabled)
        .Property("BeATrigger", &TDbProcItem::BeATrigger, &TDbProcItem::SetBeATrigger, false)
        .Property("ProcDescrip", &TDbProcItem::ProcDescrip, &TDbProcItem::SetProcDescrip)
        .Property("ProcParams", &TDbProcItem::ProcParams)
        .Stored([](TDbProcItem* Item) { return Item->ProcParams()->Count() > 0; }) // a trigger has none
        .Property("OnExecuteProc", &TDbProcItem::OnExecuteProc, &TDbProcItem::SetOnExecuteProc);
} // namespace
