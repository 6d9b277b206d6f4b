// Counted objects and references, interfaces by identifier, per-thread initialisation,
// creation by class identifier and its failure codes, error information and the result check.
#include "ComObj.h"
#include "ComTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Two small counted classes stand in for real COM objects: one tracks its live instances in an int
// the test owns, so a test can see when an object is freed, and the other derives from IDispatch.
// The reference tests make objects directly with new, while the creation tests register a factory
// under a class identifier and ask for the class by that identifier. Initialisation and the
// pending error message are kept per thread, so tests that depend on them run inside OnNewThread,
// which passes on results and escaping exceptions. On such a thread CoInitialize has to precede
// creation, except where its absence is the case tested.
struct ICounter : IUnknown {
    virtual int Next() = 0;
};
const TGUID IID_ICounter = TGUID::Parse("{6A1F0C1E-2B3D-4E5F-8071-92A3B4C5D6E7}");

struct IScripted : IDispatch {
    virtual int Answer() = 0;
};
// Differs from IID_ICounter in the last byte only (E8 against E7), so a comparison that stops
// early would confuse the two interfaces.
const TGUID IID_IScripted = TGUID::Parse("{6A1F0C1E-2B3D-4E5F-8071-92A3B4C5D6E8}");

const TGUID CLSID_Counter = TGUID::Parse("{0C0C0C0C-0000-4000-8000-000000000001}");
// No test registers this class; asking for it is how the tests provoke REGDB_E_CLASSNOTREG.
const TGUID CLSID_Missing = TGUID::Parse("{0C0C0C0C-0000-4000-8000-000000000002}");
const TGUID CLSID_Broken = TGUID::Parse("{0C0C0C0C-0000-4000-8000-000000000003}");

// Counts its live instances through the given counter.
class TCounter : public TInterfacedObject<ICounter> {
public:
    // The new object's count is zero until the first ComPtr or AddRef takes a reference. Live must
    // outlive the object, because the destructor writes through it.
    explicit TCounter(int* Live) : TInterfacedObject(IID_ICounter), FLive(Live) { ++*FLive; }
    int Next() override { return ++FValue; }

protected:
    // Protected, so code outside cannot delete the object and bypass its count; it ends through
    // Release.
    ~TCounter() override { --*FLive; }

private:
    int* FLive;
    int FValue = 0;
};

class TScripted : public TInterfacedObject<IScripted> {
public:
    TScripted() : TInterfacedObject(IID_IScripted) {}
    int Answer() override { return 42; }
};

TEST(ComRefCount, TheLastReleaseFreesTheObject) {
    int live = 0;
    auto* raw = new TCounter(&live);
    {
        ComPtr<ICounter> first(raw);
        EXPECT_EQ(raw->RefCount(), 1u);
        {
            ComPtr<ICounter> copy = first;
            EXPECT_EQ(raw->RefCount(), 2u);
            // The move hands over copy's reference instead of adding one: the count stays at 2
            // where a second copy would make it 3, and copy is left empty.
            ComPtr<ICounter> moved = std::move(copy);
            EXPECT_EQ(raw->RefCount(), 2u);
            EXPECT_FALSE(copy);
        }
        // Only moved gave up a reference at the end of the inner block; the emptied copy had none
        // to release, so 2 becomes 1.
        EXPECT_EQ(raw->RefCount(), 1u);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(first->Next(), 1);
    }
    // Checked through live because raw points to a freed object by now.
    EXPECT_EQ(live, 0);
}

TEST(ComRefCount, ResetAssignAndAttach) {
    int live = 0;
    ComPtr<ICounter> a(new TCounter(&live));
    ComPtr<ICounter> b(new TCounter(&live));
    EXPECT_EQ(live, 2);
    a = b; // a's first object goes, both now share b's
    EXPECT_EQ(live, 1);
    EXPECT_EQ(a.Get(), b.Get());
    a = a;
    EXPECT_EQ(live, 1);
    b.Reset();
    EXPECT_TRUE(b == nullptr);
    EXPECT_EQ(live, 1);
    a = nullptr;
    EXPECT_EQ(live, 0);

    // Attach takes over a reference already counted: no extra AddRef, one Release at the end.
    auto* raw = new TCounter(&live);
    // Raises the count from 0 to 1 by hand, which gives Attach the already counted reference it
    // expects.
    raw->AddRef();
    {
        auto attached = ComPtr<ICounter>::Attach(raw);
        EXPECT_EQ(raw->RefCount(), 1u);
    }
    EXPECT_EQ(live, 0);
}

TEST(ComInterfaces, QueryInterfaceAnswersItsOwnIdentifiersOnly) {
    int live = 0;
    ComPtr<ICounter> counter(new TCounter(&live));
    void* p = nullptr;
    EXPECT_EQ(counter->QueryInterface(IID_ICounter, &p), S_OK);
    // A successful QueryInterface has already counted a reference for the caller. Attach adopts
    // it; the ordinary ComPtr constructor would add another that nobody releases.
    auto same = ComPtr<ICounter>::Attach(static_cast<ICounter*>(p));
    EXPECT_EQ(same.Get(), counter.Get());

    EXPECT_EQ(counter->QueryInterface(IID_IUnknown, &p), S_OK);
    // The temporary dies at the end of this statement and releases the reference just obtained.
    // Without it the count checked below would be 3.
    ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(p));

    // Starts from a non-null value, so the null check after the call proves that a refusal clears
    // the out pointer.
    p = &live;
    EXPECT_EQ(counter->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE); // not an automation object
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(counter->QueryInterface(IID_IScripted, &p), E_NOINTERFACE);
    EXPECT_EQ(counter->QueryInterface(IID_ICounter, nullptr), E_POINTER);
    EXPECT_EQ(static_cast<TCounter*>(counter.Get())->RefCount(), 2u); // counter and same

    ComPtr<IScripted> scripted(new TScripted);
    EXPECT_EQ(scripted->QueryInterface(IID_IDispatch, &p), S_OK);
    auto dispatch = ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(p));
    // Starts at 7 so that the 0 read afterwards must have been written by the call.
    uint32_t count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
}

TEST(ComInit, InitialisationBelongsToEachThread) {
    struct Seen {
        bool Before;
        HRESULT First;
        HRESULT Second;
        bool After;
        bool OtherThread;
    };
    Seen s = OnNewThread([] {
        Seen r{};
        r.Before = CoIsInitialized();
        r.First = CoInitialize();
        // S_FALSE is still a success code; it tells the caller that this thread was initialised
        // before.
        r.Second = CoInitialize(nullptr);
        r.After = CoIsInitialized();
        // The outer thread is initialised and waiting in join at this point, so a false answer
        // here shows that the state is not shared by the process.
        r.OtherThread = OnNewThread([] { return CoIsInitialized(); });
        return r;
    });
    EXPECT_FALSE(s.Before);
    EXPECT_EQ(s.First, S_OK);
    EXPECT_EQ(s.Second, S_FALSE);
    EXPECT_TRUE(s.After);
    EXPECT_FALSE(s.OtherThread);

    bool afterUninit = OnNewThread([] {
        CoInitialize();
        CoUninitialize();
        return CoIsInitialized();
    });
    EXPECT_FALSE(afterUninit);
}

TEST(ComCreate, CreatesARegisteredClassWithOneReference) {
    int live = 0;
    // Declared after live and therefore destroyed first: the class is unregistered before the int
    // its factory points to goes away.
    TScopedClass reg(CLSID_Counter, FactoryOf<TCounter>(&live));
    OnNewThread([&] {
        CoInitialize();
        auto counter = CreateComObject<ICounter>(CLSID_Counter, IID_ICounter);
        // A failed ASSERT_TRUE leaves only the lambda, so the check of live after the thread still
        // runs.
        ASSERT_TRUE(counter);
        // FactoryOf takes the count to 1 with AddRef, to 2 with QueryInterface and back to 1 with
        // Release. CreateComObject must adopt that reference without adding its own.
        EXPECT_EQ(static_cast<TCounter*>(counter.Get())->RefCount(), 1u);
        EXPECT_EQ(counter->Next(), 1);
        EXPECT_EQ(live, 1);
    });
    EXPECT_EQ(live, 0);
}

TEST(ComCreate, FailureCodes) {
    int live = 0;
    TScopedClass reg(CLSID_Counter, FactoryOf<TCounter>(&live));
    struct Case {
        const char* What;
        bool Initialise;
        TGUID CLSID;
        TGUID IID;
        HRESULT Expected;
    };
    const Case cases[] = {
        {"thread not initialised", false, CLSID_Counter, IID_ICounter, CO_E_NOTINITIALIZED},
        {"class not registered", true, CLSID_Missing, IID_ICounter, REGDB_E_CLASSNOTREG},
        {"interface not supported", true, CLSID_Counter, IID_IScripted, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // Non-null at the start of each case, so every kind of failure has to clear it.
        void* p = &live;
        HRESULT hr = OnNewThread([&] {
            if (c.Initialise) CoInitialize();
            return CoCreateInstance(c.CLSID, c.IID, &p);
        });
        EXPECT_EQ(hr, c.Expected) << c.What;
        EXPECT_EQ(p, nullptr) << c.What;
        EXPECT_EQ(live, 0) << c.What; // a refused object is not left behind
    }
    HRESULT noOut = OnNewThread([] {
        CoInitialize();
        return CoCreateInstance(CLSID_Counter, IID_ICounter, nullptr);
    });
    EXPECT_EQ(noOut, E_POINTER);
}

TEST(ComCreate, FailuresRaiseWithTheirStandardText) {
    int live = 0;
    TScopedClass reg(CLSID_Counter, FactoryOf<TCounter>(&live));
    auto create = [](const TGUID& CLSID, const TGUID& IID) {
        // Captures both identifiers by value and delays the creation, because ThrowsMessage has to
        // run the call itself to catch what it throws.
        return [=] { (void)CreateComObject<ICounter>(CLSID, IID); };
    };
    OnNewThread([&] {
        // Has to come before CoInitialize, since this refusal cannot be had once the thread is
        // initialised.
        EXPECT_THAT(create(CLSID_Counter, IID_ICounter),
                    ThrowsMessage<EOleException>(StrEq("CoInitialize has not been called")));
        CoInitialize();
        // A message some earlier call left behind is not taken for the refusal's.
        SetErrorInfo("left over");
        EXPECT_THAT(create(CLSID_Missing, IID_ICounter),
                    ThrowsMessage<EOleException>(StrEq("Class not registered")));
        EXPECT_THAT(create(CLSID_Counter, IID_IScripted),
                    ThrowsMessage<EOleException>(StrEq("Interface not supported")));
        try {
            create(CLSID_Missing, IID_ICounter)();
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
        }
    });
}

TEST(ComCreate, AFactoryThatRaisesFailsWithItsMessage) {
    // The exception must not leave CoCreateInstance: it becomes E_FAIL, and its text becomes the
    // thread's error information.
    TScopedClass reg(CLSID_Broken, [](const TGUID&, void**) -> HRESULT {
        throw std::runtime_error("schema file missing");
    });
    OnNewThread([] {
        CoInitialize();
        void* p = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Broken, IID_ICounter, &p), E_FAIL);
        // Taking the message also removes it, so the exception checked next gets its text from a
        // second run of the factory.
        EXPECT_EQ(TakeErrorInfo(), "schema file missing");
        EXPECT_THAT([] { (void)CreateComObject<ICounter>(CLSID_Broken, IID_ICounter); },
                    ThrowsMessage<EOleException>(StrEq("schema file missing")));
    });
    // Once unregistered the class is gone.
    UnregisterComClass(CLSID_Broken);
    // reg unregisters the class again when the test ends, so UnregisterComClass has to accept a
    // class that is already gone.
    HRESULT hr = OnNewThread([] {
        CoInitialize();
        void* p = nullptr;
        return CoCreateInstance(CLSID_Broken, IID_ICounter, &p);
    });
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

TEST(OleCheck, RaisesWithTheObjectsMessageOnce) {
    OnNewThread([] {
        OleCheck(S_OK);
        OleCheck(S_FALSE); // a success, though not S_OK
        SetErrorInfo("Record 99 does not exist");
        try {
            OleCheck(E_INVALIDARG);
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), "Record 99 does not exist");
            EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
        }
        // The message went with the exception; the next failure has only its code's text.
        EXPECT_EQ(TakeErrorInfo(), "");
        EXPECT_THAT([] { OleCheck(E_FAIL); }, ThrowsMessage<EOleException>(StrEq("Unspecified error")));
        // The top bit makes this a failure code; as it has no standard text, the message falls
        // back to the number in hexadecimal.
        EXPECT_THAT([] { OleCheck(static_cast<HRESULT>(0x80001234u)); },
                    ThrowsMessage<EOleException>(StrEq("Error 0x80001234")));
    });
}

TEST(OleCheck, AMessageLeftByASuccessIsNotReportedLater) {
    OnNewThread([] {
        SetErrorInfo("retried and succeeded");
        // A successful check also discards the pending message. Otherwise the E_ACCESSDENIED below
        // would be reported as "retried and succeeded".
        OleCheck(S_OK);
        EXPECT_THAT([] { OleCheck(E_ACCESSDENIED); },
                    ThrowsMessage<EOleException>(StrEq("Access is denied")));
    });
}

TEST(OleCheck, ErrorInformationBelongsToItsThread) {
    OnNewThread([] {
        SetErrorInfo("this thread's");
        // Runs while the outer thread's message is still pending: the inner take must neither see
        // it nor use it up.
        String elsewhere = OnNewThread([] { return TakeErrorInfo(); });
        EXPECT_EQ(elsewhere, "");
        EXPECT_EQ(TakeErrorInfo(), "this thread's");
    });
}

} // namespace
