// Events as method pointers: assigned test, calls, copies, comparison, parameters passed by
// reference, and the untyped form used by streaming.
#include "Classes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;

using TSetDataEvent = TEvent<TObject*, const String&, String&>;
using TAbortEvent = TEvent<TObject*, const String&, bool&>;

// A form-like handler object; Tag tells instances apart in the log.
class THandlers : public TObject {
public:
    // The log is kept by reference and must outlive the handler, while the tag is moved into the
    // object.
    explicit THandlers(std::vector<String>& Log, String Tag) : FLog(Log), FTag(std::move(Tag)) {}
    void Click(TObject* Sender) { FLog.push_back(FTag + ":click:" + (Sender ? Sender->ClassName() : "nil")); }
    void Other(TObject*) { FLog.push_back(FTag + ":other"); }
    // Logs the incoming value before replacing it, so the log shows what the caller passed and the
    // caller's variable shows the result.
    void BeforeSetData(TObject*, const String& OldValue, String& NewValue) {
        FLog.push_back(FTag + ":" + OldValue + "->" + NewValue);
        NewValue = "[" + NewValue + "]";
    }
    void Abort(TObject*, const String& CallUser, bool& AbortNextStep) {
        FLog.push_back(FTag + ":abort:" + CallUser);
        // Assigned on both outcomes, so a true left over from an earlier call is overwritten when
        // CallUser is Designer.
        AbortNextStep = CallUser != "Designer";
    }

private:
    std::vector<String>& FLog;
    String FTag;
};

class EventTest : public testing::Test {
protected:
    // Declared before A and B, which hold references to it: members are built in this order and
    // destroyed in reverse.
    std::vector<String> Log;
    THandlers A{Log, "A"};
    THandlers B{Log, "B"};
    TStringList Sender;
};

TEST_F(EventTest, AnUnassignedEventDoesNothingWhenCalled) {
    TNotifyEvent e;
    EXPECT_FALSE(e.Assigned());
    EXPECT_FALSE(static_cast<bool>(e));
    e(&Sender);
    EXPECT_TRUE(Log.empty());
    // An event that was never assigned equals one built from nullptr, so both spellings of "no
    // handler" are interchangeable.
    EXPECT_TRUE(e == TNotifyEvent(nullptr));

    e = MethodOf<&THandlers::Click>(&A);
    EXPECT_TRUE(e.Assigned());
    e = nullptr;
    EXPECT_FALSE(e.Assigned());
}

TEST_F(EventTest, CallsTheBoundMethodOfTheBoundObject) {
    TNotifyEvent e = MethodOf<&THandlers::Click>(&B);
    e(&Sender);
    e(nullptr);
    EXPECT_THAT(Log, ElementsAre("B:click:TStringList", "B:click:nil"));
    EXPECT_EQ(e.Data(), &B);
}

TEST_F(EventTest, CopiesCallTheSameMethodAndCompareEqual) {
    TNotifyEvent e = MethodOf<&THandlers::Click>(&A);
    TNotifyEvent copy = e;
    EXPECT_TRUE(copy == e);
    copy(&Sender);
    EXPECT_THAT(Log, ElementsAre("A:click:TStringList"));

    // Equality needs the same object and the same method. The next checks change one of them at a
    // time, then compare with an event that has neither.
    EXPECT_TRUE(MethodOf<&THandlers::Click>(&A) == e);
    EXPECT_FALSE(MethodOf<&THandlers::Click>(&B) == e);
    EXPECT_FALSE(MethodOf<&THandlers::Other>(&A) == e);
    EXPECT_FALSE(TNotifyEvent() == e);
}

TEST_F(EventTest, AHandlerReplacesValuesPassedByReference) {
    TSetDataEvent before = MethodOf<&THandlers::BeforeSetData>(&A);
    String value = "15";
    // With "" as the old value and "15" as the new one, the handler logs "A:->15" and writes
    // "[15]" back through the reference. A copy of the argument anywhere along the call would
    // leave value at "15".
    before(&Sender, "", value);
    EXPECT_EQ(value, "[15]");

    TAbortEvent trigger = MethodOf<&THandlers::Abort>(&B);
    bool abort = false;
    trigger(&Sender, "Explorer", abort);
    EXPECT_TRUE(abort);
    // abort still holds true from the Explorer call, so this also shows that the handler can set
    // the flag back.
    trigger(&Sender, "Designer", abort);
    EXPECT_FALSE(abort);
    EXPECT_THAT(Log, ElementsAre("A:->15", "B:abort:Explorer", "B:abort:Designer"));
}

// The handler object may sit anywhere in a class with several bases: the event must reach
// the handler part, not the start of the object.
struct TPadding {
    virtual ~TPadding() = default;
    long Pad[3] = {1, 2, 3};
};
// TPadding comes first and has data, so on the usual object layouts the THandlers part lies at an
// offset from the start of the form.
class TFormWithBases : public TPadding, public THandlers {
public:
    using THandlers::THandlers;
};

TEST_F(EventTest, BindsThroughABaseClassMethod) {
    TFormWithBases form(Log, "F");
    TNotifyEvent e = MethodOf<&THandlers::Click>(&form);
    e(&Sender);
    EXPECT_THAT(Log, ElementsAre("F:click:TStringList"));
    // The cast moves the pointer to the THandlers part. Comparing with the plain address of the
    // form would be wrong when that part has an offset.
    EXPECT_EQ(e.Data(), static_cast<THandlers*>(&form));
}

TEST_F(EventTest, TheUntypedFormRoundTrips) {
    TSetDataEvent e = MethodOf<&THandlers::BeforeSetData>(&A);
    TMethod m = e.Method();
    EXPECT_EQ(m.Data, &A);
    EXPECT_NE(m.Code, nullptr);
    TSetDataEvent back = TSetDataEvent::FromMethod(m);
    EXPECT_TRUE(back == e);
    String v = "x";
    // A null sender is fine here because BeforeSetData does not use it.
    back(nullptr, "old", v);
    EXPECT_EQ(v, "[x]");

    EXPECT_TRUE(m == MethodOf<&THandlers::BeforeSetData>(&A).Method());
    EXPECT_FALSE(m == MethodOf<&THandlers::BeforeSetData>(&B).Method());
    // An empty method makes an unassigned event of any type.
    EXPECT_FALSE(TNotifyEvent::FromMethod(TMethod{}).Assigned());
    // The untyped form taken from an unassigned event must also convert back without an error, so
    // streaming can carry an empty event.
    EXPECT_FALSE(TSetDataEvent::FromMethod(TSetDataEvent().Method()).Assigned());
}

TEST_F(EventTest, FromMethodRefusesAMethodOfAnotherSignature) {
    TMethod click = MethodOf<&THandlers::Click>(&A).Method();
    EXPECT_THAT([&] { (void)TSetDataEvent::FromMethod(click); },
                ThrowsMessage<EPropertyError>(HasSubstr("Incompatible types")));
    // BeforeSetData and Abort differ just in the last parameter, String& against bool&, so the
    // check has to cover the full parameter list and not merely the number of parameters.
    EXPECT_THROW((void)TAbortEvent::FromMethod(MethodOf<&THandlers::BeforeSetData>(&A).Method()),
                 EPropertyError);
    // A method whose signature is unknown is refused as well.
    TMethod unknown = click;
    // Code and Data still describe a valid Click handler and the target type is the right one, so
    // the missing signature alone causes the refusal.
    unknown.Signature = nullptr;
    EXPECT_THROW((void)TNotifyEvent::FromMethod(unknown), EPropertyError);
    EXPECT_TRUE(Log.empty());
}

} // namespace
