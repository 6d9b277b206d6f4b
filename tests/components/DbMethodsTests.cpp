// DB procedures and triggers: display names, construction, assignment, running triggers.
#include "FAccLib.h"

#include <gtest/gtest.h>

namespace {

// The fixture holds a collection of procedure items whose owner is a bare TPersistent, so naming,
// assignment and trigger runs are tested without a data set or an engine. Owner is declared before
// Methods because the collection is built with its address and must be destroyed first.
class DbMethodsTest : public ::testing::Test {
protected:
    TPersistent Owner; // stands for the data set that owns the collection
    TDbMethods Methods{&Owner, ItemClassOf<TDbProcItem>()};

    // Add() creates items of the class given to the collection, here TDbProcItem, which is what
    // makes the static_cast correct.
    TDbProcItem* NewItem() { return static_cast<TDbProcItem*>(Methods.Add()); }
};

TEST_F(DbMethodsTest, NewItemIsAnUnnamedProcedureWithoutParameters) {
    TDbProcItem* item = NewItem();
    EXPECT_EQ(item->DisplayName(), "DB Procedure : NewProcedure( )");
    EXPECT_EQ(item->TriggerTime(), trgDisabled);
    EXPECT_FALSE(item->BeATrigger());
    EXPECT_EQ(item->ProcParams()->Count(), 0);
    // The parameters belong to the owner of the item's collection, not to the item.
    EXPECT_EQ(item->ProcParams()->ParamsOwner(), &Owner);
    EXPECT_EQ(item->ProcParams()->Owner(), &Owner);
    EXPECT_EQ(Methods.OwnerDataSet(), &Owner);
}

TEST_F(DbMethodsTest, EveryTimingShowsItsPaddedText) {
    // The timing names are padded to 12 characters so that the closing brackets line up: AfterEdit
    // has 9 letters and gets three spaces before the usual one. *Disabled* is the exception, with
    // 10 characters and no padding.
    const std::pair<TCallTriggerTiming, const char*> cases[] = {
        {trgDisabled, "DB Trigger - [ *Disabled* ] : NewTrigger( )"},
        {trgBeforeInsert, "DB Trigger - [ BeforeInsert ] : NewTrigger( )"},
        {trgAfterInsert, "DB Trigger - [ AfterInsert  ] : NewTrigger( )"},
        {trgBeforeEdit, "DB Trigger - [ BeforeEdit   ] : NewTrigger( )"},
        {trgAfterEdit, "DB Trigger - [ AfterEdit    ] : NewTrigger( )"},
        {trgBeforeDelete, "DB Trigger - [ BeforeDelete ] : NewTrigger( )"},
        {trgAfterDelete, "DB Trigger - [ AfterDelete  ] : NewTrigger( )"},
        {trgBeforePost, "DB Trigger - [ BeforePost   ] : NewTrigger( )"},
        {trgAfterPost, "DB Trigger - [ AfterPost    ] : NewTrigger( )"},
    };
    TDbProcItem* item = NewItem();
    item->SetBeATrigger(true);
    // One item goes through all timings, so each SetTriggerTime has to replace the name left by
    // the one before.
    for (auto [timing, text] : cases) {
        item->SetTriggerTime(timing);
        EXPECT_EQ(item->DisplayName(), text);
    }
}

TEST_F(DbMethodsTest, EachSetterRebuildsTheItemName) {
    TDbProcItem* item = NewItem();
    item->SetBeATrigger(true);
    EXPECT_EQ(item->DisplayName(), "DB Trigger - [ *Disabled* ] : NewTrigger( )");
    item->SetTriggerTime(trgBeforeEdit);
    item->SetProcDescrip("CheckCredit");
    EXPECT_EQ(item->DisplayName(), "DB Trigger - [ BeforeEdit   ] : CheckCredit( )");
    // The default name depends on the flag, NewTrigger or NewProcedure, but a description that has
    // been set is kept when the flag changes. For a procedure the timing is not shown.
    item->SetBeATrigger(false);
    EXPECT_EQ(item->DisplayName(), "DB Procedure : CheckCredit( )");
}

TEST_F(DbMethodsTest, SetDisplayNameOnlyStores) {
    TDbProcItem* item = NewItem();
    // A name stored this way lasts until a setter that rebuilds the name runs. BuildDisplayName
    // ignores the stored text and works from the item's fields.
    item->SetDisplayName("anything");
    EXPECT_EQ(item->DisplayName(), "anything");
    EXPECT_EQ(item->BuildDisplayName(), "DB Procedure : NewProcedure( )");
}

TEST_F(DbMethodsTest, ParameterNames) {
    TDbProcItem* item = NewItem();
    auto* p = static_cast<TDbProcParamItem*>(item->ProcParams()->Add());
    EXPECT_EQ(p->DisplayName(), "< Input > Param : NewProcParam");
    EXPECT_EQ(p->InOutType(), pmInput);
    p->SetInOutType(pmResult);
    p->SetDescrip("客戶編號");
    EXPECT_EQ(p->DisplayName(), "( Result ) Param : 客戶編號");
    // The value is not part of the name, so setting it leaves the name unchanged. The direction
    // is, and its brackets differ too: angle brackets for Input, parentheses for Result.
    p->SetValue("1501");
    EXPECT_EQ(p->DisplayName(), "( Result ) Param : 客戶編號");
    EXPECT_EQ(p->Value(), "1501");
}

TEST_F(DbMethodsTest, AssigningAnItemCopiesValuesAndParametersButNotTheName) {
    TDbProcItem* source = NewItem();
    source->SetBeATrigger(true);
    source->SetTriggerTime(trgAfterPost);
    source->SetProcDescrip("Recount");
    for (const char* d : {"first", "second"}) {
        auto* p = static_cast<TDbProcParamItem*>(source->ProcParams()->Add());
        p->SetDescrip(d);
        p->SetValue(String(d) + "-value");
    }
    // Just the second parameter gets a direction other than the default, so a copy that forgot
    // InOutType would differ from the source at index 1.
    static_cast<TDbProcParamItem*>(source->ProcParams()->Items(1))->SetInOutType(pmResult);
    struct Handler {
        int Calls = 0;
        void Run(TDbProcItem*, const String&, bool&) { ++Calls; }
    } handler;
    source->SetOnExecuteProc(MethodOf<&Handler::Run>(&handler));

    TDbProcItem* target = NewItem();
    // The target starts with three parameters of its own. Assign has to replace them, giving 2
    // afterwards and not 5.
    for (int i = 0; i < 3; ++i) target->ProcParams()->Add();
    const String nameBefore = target->DisplayName();

    target->Assign(source);

    EXPECT_EQ(target->ProcDescrip(), "Recount");
    EXPECT_TRUE(target->BeATrigger());
    EXPECT_EQ(target->TriggerTime(), trgAfterPost);
    // After the copy the target is a trigger named Recount, but it still shows the name of a new
    // procedure. Code that needs a matching name after Assign has to rebuild it.
    EXPECT_EQ(target->DisplayName(), nameBefore);
    ASSERT_EQ(target->ProcParams()->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(target->ProcParams()->Items(i)->Descrip(), source->ProcParams()->Items(i)->Descrip());
        EXPECT_EQ(target->ProcParams()->Items(i)->Value(), source->ProcParams()->Items(i)->Value());
        EXPECT_EQ(target->ProcParams()->Items(i)->InOutType(), source->ProcParams()->Items(i)->InOutType());
    }
    EXPECT_TRUE(target->OnExecuteProc() == source->OnExecuteProc());
    bool abort = false;
    // Comparing the handlers shows that the same method is bound to the same object; calling it
    // through the target shows that the copied handler really runs.
    target->ExecuteProc("Designer", abort);
    EXPECT_EQ(handler.Calls, 1);
}

TEST_F(DbMethodsTest, AssigningAnotherClassRaisesCannotAssign) {
    TDbProcItem* item = NewItem();
    auto* param = static_cast<TDbProcParamItem*>(item->ProcParams()->Add());
    TStringList other;
    try {
        // The message names the source class first and the target class second. Below, items and
        // parameters refuse each other in both directions, although both are collection items.
        item->Assign(&other);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TStringList to a TDbProcItem");
    }
    EXPECT_THROW(param->Assign(item), EConvertError);
    EXPECT_THROW(item->Assign(param), EConvertError);
}

TEST_F(DbMethodsTest, CollectionAssignCopiesEveryItem) {
    TDbProcItem* a = NewItem();
    a->SetProcDescrip("A");
    a->ProcParams()->Add();
    TDbMethods copy(&Owner, ItemClassOf<TDbProcItem>());
    // The copy is deep: the new collection holds its own item, and that item has its own parameter
    // list with one entry.
    copy.Assign(&Methods);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Items(0)->ProcDescrip(), "A");
    EXPECT_EQ(copy.Items(0)->ProcParams()->Count(), 1);
}

// The engine asks for the triggers of one moment; only matching trigger items run, in order,
// and the first to set AbortNextStep ends the run.
TEST_F(DbMethodsTest, RunTriggersRunsMatchingTriggersUntilOneAborts) {
    struct Recorder {
        std::vector<String> Seen;
        bool AbortAt = false;
        void Run(TDbProcItem* Sender, const String& User, bool& Abort) {
            Seen.push_back(Sender->ProcDescrip() + "/" + User);
            if (AbortAt && Sender->ProcDescrip() == "second") Abort = true;
        }
    } rec;
    // Adds one item with the shared recorder as its handler. The five items below cover each
    // reason to skip: "procedure" has the right timing but is no trigger, and "other-time" is a
    // trigger for another moment.
    auto add = [&](const char* name, bool trigger, TCallTriggerTiming t) {
        TDbProcItem* item = NewItem();
        item->SetProcDescrip(name);
        item->SetBeATrigger(trigger);
        item->SetTriggerTime(t);
        item->SetOnExecuteProc(MethodOf<&Recorder::Run>(&rec));
    };
    add("first", true, trgBeforePost);
    add("procedure", false, trgBeforePost);
    add("other-time", true, trgAfterPost);
    add("second", true, trgBeforePost);
    add("third", true, trgBeforePost);

    EXPECT_FALSE(Methods.RunTriggers(trgBeforePost, "Ann"));
    EXPECT_EQ(rec.Seen, (std::vector<String>{"first/Ann", "second/Ann", "third/Ann"}));

    rec.Seen.clear();
    rec.AbortAt = true;
    // The return value tells the caller to give up the next step. "second" sets Abort, so it is
    // still recorded itself, while "third" is not reached.
    EXPECT_TRUE(Methods.RunTriggers(trgBeforePost, "Ann"));
    EXPECT_EQ(rec.Seen, (std::vector<String>{"first/Ann", "second/Ann"}));
    EXPECT_FALSE(Methods.RunTriggers(trgDisabled, "Ann"));
}

} // namespace

// The collection as a form stores it: trigger items with their timing and parameters.
#include "Streaming.h"

namespace {

// A small component that publishes the collection, as streaming works on components. It passes
// itself as the collection's owner and deletes the collection in its destructor.
class TMethodsHolder : public TComponent {
public:
    explicit TMethodsHolder(TComponent* AOwner) : TComponent(AOwner) {
        FMethods = new TDbMethods(this, ItemClassOf<TDbProcItem>());
    }
    ~TMethodsHolder() override { delete FMethods; }
    TDbMethods* Methods() const { return FMethods; }

private:
    TDbMethods* FMethods;
};

// This runs during static initialization, so the class is known to the streaming code before any
// test starts. The property is registered with a getter alone, so reading has to fill the
// collection that the constructor made.
const bool holderRegistered =
    RegisterClass<TMethodsHolder, TComponent>().Property("Methods", &TMethodsHolder::Methods);

TEST(DbMethodsStreamingTest, ItemsAndParametersRoundTrip) {
    TMethodsHolder holder(nullptr);
    holder.SetName("Holder");
    auto* trigger = static_cast<TDbProcItem*>(holder.Methods()->Add());
    trigger->SetBeATrigger(true);
    trigger->SetTriggerTime(trgAfterPost);
    auto* proc = static_cast<TDbProcItem*>(holder.Methods()->Add());
    proc->SetProcDescrip("重算");
    auto* param = static_cast<TDbProcParamItem*>(proc->ProcParams()->Add());
    param->SetInOutType(pmResult);
    param->SetValue("15");

    const String text = WriteComponent(&holder);
    // Defaults are not stored: the procedure's timing and flag stay out.
    EXPECT_NE(text.find("TriggerTime = trgAfterPost"), String::npos) << text;
    // The second item never had its timing set, so finding trgDisabled in the text would mean that
    // a default value was written.
    EXPECT_EQ(text.find("trgDisabled"), String::npos) << text;

    TMethodsHolder copy(nullptr);
    ReadComponent(&copy, text);
    ASSERT_EQ(copy.Methods()->Count(), 2);
    // The display names must match the restored fields, which shows that the flag, the timing and
    // the description all came back.
    EXPECT_EQ(copy.Methods()->Items(0)->DisplayName(), "DB Trigger - [ AfterPost    ] : NewTrigger( )");
    EXPECT_EQ(copy.Methods()->Items(1)->DisplayName(), "DB Procedure : 重算( )");
    ASSERT_EQ(copy.Methods()->Items(1)->ProcParams()->Count(), 1);
    EXPECT_EQ(copy.Methods()->Items(1)->ProcParams()->Items(0)->DisplayName(), "( Result ) Param : NewProcParam");
    EXPECT_EQ(copy.Methods()->Items(1)->ProcParams()->Items(0)->Value(), "15");
    // Writing the copy again must give the same text. This also catches a stored property that was
    // lost or changed on reading and that none of the checks above names.
    EXPECT_EQ(WriteComponent(&copy), text);
}

} // namespace
