// Components: ownership, destruction, insertion and removal notifications (also when
// handlers destroy components), names, loading and designing states.
#include "Classes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

// One notification as a component received it.
struct Notice {
    const TComponent* Receiver;
    const TComponent* About;
    TOperation Operation;
    bool ReceiverLoading;
    bool operator==(const Notice&) const = default;
};

// What the probes of one test write: notices received and destructions, in order.
struct Journal {
    std::vector<Notice> Notices;
    std::vector<const TComponent*> Destroyed;
    std::vector<Notice> To(const TComponent* Receiver) const {
        std::vector<Notice> r;
        for (const auto& n : Notices)
            if (n.Receiver == Receiver) r.push_back(n);
        return r;
    }
    int Count(const TComponent* Receiver, const TComponent* About, TOperation Op) const {
        int n = 0;
        for (const auto& x : Notices)
            n += x.Receiver == Receiver && x.About == About && x.Operation == Op;
        return n;
    }
};

// A component that writes down what it is told; OnNotice lets a test act inside a handler.
class TProbe : public TComponent {
public:
    TProbe(TComponent* AOwner, Journal& J) : TComponent(AOwner), FJournal(J) {}
    ~TProbe() override {
        FJournal.Destroyed.push_back(this);
        if (OnDestroy) OnDestroy(this);
    }
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        FJournal.Notices.push_back({this, AComponent, Operation, ComponentState().Contains(csLoading)});
        if (OnNotice) OnNotice(AComponent, Operation);
    }
    void Loaded() override {
        TComponent::Loaded();
        ++LoadedCalls;
    }
    std::function<void(TComponent*, TOperation)> OnNotice;
    std::function<void(TProbe*)> OnDestroy;
    int LoadedCalls = 0;

private:
    Journal& FJournal;
};

class ComponentTest : public testing::Test {
protected:
    TProbe* Make(TComponent* AOwner, const String& Name = String()) {
        auto* p = new TProbe(AOwner, J);
        if (!Name.empty()) p->SetName(Name);
        return p;
    }
    Journal J;
    std::unique_ptr<TProbe> Form{new TProbe(nullptr, J)};
};

TEST_F(ComponentTest, TheOwnerListsWhatItOwnsInCreationOrder) {
    auto* a = Make(Form.get(), "A");
    auto* b = Make(Form.get(), "B");
    EXPECT_EQ(Form->ComponentCount(), 2);
    EXPECT_EQ(Form->Components(0), a);
    EXPECT_EQ(Form->Components(1), b);
    EXPECT_EQ(b->Owner(), Form.get());
    EXPECT_EQ(b->GetOwner(), Form.get());
    EXPECT_EQ(b->ComponentIndex(), 1);
    EXPECT_EQ(Form->ComponentIndex(), -1);
    EXPECT_EQ(Form->FindComponent("b"), b);
    EXPECT_EQ(Form->FindComponent("C"), nullptr);
    EXPECT_THAT([&] { (void)Form->Components(2); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (2)")));
}

TEST_F(ComponentTest, DestroyingTheOwnerDestroysWhatItOwnsLastFirst) {
    auto* a = Make(Form.get());
    auto* b = Make(Form.get());
    auto* inner = Make(b);
    std::vector<bool> destroyingSeen;
    for (auto* p : {a, b, inner})
        p->OnDestroy = [&](TProbe* self) {
            destroyingSeen.push_back(self->ComponentState().Contains(csDestroying));
        };
    const TComponent* form = Form.get();
    J.Notices.clear();
    Form.reset();
    EXPECT_THAT(J.Destroyed, ElementsAre(form, b, inner, a));
    // Each knew it was going while its own destructor ran.
    EXPECT_THAT(destroyingSeen, ElementsAre(true, true, true));
    // The components of a form that goes are not told about each other.
    EXPECT_THAT(J.Notices, IsEmpty());
}

TEST_F(ComponentTest, InsertionReachesTheOwnerAndEveryOwnedComponent) {
    auto* a = Make(Form.get());
    auto* b = Make(Form.get());
    J.Notices.clear();

    // Created with an owner: the owner and the components already there are told.
    auto* c = Make(Form.get());
    EXPECT_EQ(J.Count(Form.get(), c, opInsert), 1);
    EXPECT_EQ(J.Count(a, c, opInsert), 1);
    EXPECT_EQ(J.Count(b, c, opInsert), 1);

    // Inserted after construction: the newcomer is told as well, the owner first, then the
    // owned components, last first.
    J.Notices.clear();
    auto* d = Make(nullptr);
    Form->InsertComponent(d);
    EXPECT_EQ(d->Owner(), Form.get());
    std::vector<const TComponent*> order;
    for (const auto& n : J.Notices) {
        EXPECT_EQ(n.About, d);
        EXPECT_EQ(n.Operation, opInsert);
        order.push_back(n.Receiver);
    }
    EXPECT_THAT(order, ElementsAre(d, c, b, a, Form.get()));
}

TEST_F(ComponentTest, RemovalReachesEveryOwnedComponentBeforeItLeaves) {
    auto* a = Make(Form.get());
    auto* b = Make(Form.get());
    auto* c = Make(Form.get());
    std::vector<int> countSeen;
    a->OnNotice = [&](TComponent*, TOperation) { countSeen.push_back(Form->ComponentCount()); };
    J.Notices.clear();

    Form->RemoveComponent(b);
    EXPECT_EQ(J.Count(Form.get(), b, opRemove), 1);
    EXPECT_EQ(J.Count(a, b, opRemove), 1);
    EXPECT_EQ(J.Count(b, b, opRemove), 1);
    EXPECT_EQ(J.Count(c, b, opRemove), 1);
    EXPECT_THAT(countSeen, ElementsAre(3)); // still listed while the notice runs
    EXPECT_EQ(b->Owner(), nullptr);
    EXPECT_EQ(Form->ComponentCount(), 2);
    EXPECT_THAT(J.Destroyed, IsEmpty());
    delete b;

    // Removing what another component owns does nothing.
    J.Notices.clear();
    auto* stranger = Make(c);
    J.Notices.clear();
    Form->RemoveComponent(stranger);
    EXPECT_EQ(stranger->Owner(), c);
    EXPECT_THAT(J.Notices, IsEmpty());
}

TEST_F(ComponentTest, AComponentDestroyedWhileItsOwnerLivesTellsTheOthers) {
    auto* a = Make(Form.get());
    auto* b = Make(Form.get());
    auto* c = Make(Form.get());
    J.Notices.clear();
    delete b;
    EXPECT_EQ(J.Count(Form.get(), b, opRemove), 1);
    EXPECT_EQ(J.Count(a, b, opRemove), 1);
    EXPECT_EQ(J.Count(c, b, opRemove), 1);
    EXPECT_EQ(J.Notices.size(), 3u);
    EXPECT_EQ(Form->ComponentCount(), 2);
    EXPECT_EQ(Form->Components(1), c);
}

// A handler that destroys components while a notice is being handed round: every component
// still owned when its turn comes hears it exactly once, and none that has gone is touched.
TEST_F(ComponentTest, HandlersMayDestroyComponentsDuringANotice) {
    struct Case {
        const char* What;
        int Actor;  // index of the component whose handler acts
        int Victim; // index of the component it destroys
    };
    const Case cases[] = {
        {"destroys one not yet told", 3, 1},
        {"destroys one already told", 2, 4},
        {"destroys itself", 2, 2},
        {"destroys the first", 4, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.What);
        Journal j;
        TProbe form(nullptr, j);
        std::vector<TProbe*> p;
        for (int i = 0; i < 5; ++i)
            p.push_back(new TProbe(&form, j));
        TProbe* actor = p[tc.Actor];
        TProbe* victim = p[tc.Victim];
        bool done = false;
        actor->OnNotice = [&](TComponent*, TOperation Op) {
            if (Op != opInsert || done) return;
            done = true;
            delete victim;
        };
        j.Notices.clear();
        auto* newcomer = new TProbe(nullptr, j);
        form.InsertComponent(newcomer);

        for (TProbe* x : p) {
            if (x == victim) continue;
            EXPECT_EQ(j.Count(x, newcomer, opInsert), 1)
                << "component " << (std::find(p.begin(), p.end(), x) - p.begin());
            EXPECT_EQ(j.Count(x, victim, opRemove), 1);
        }
        EXPECT_EQ(j.Count(&form, newcomer, opInsert), 1);
        EXPECT_EQ(j.Count(&form, victim, opRemove), 1);
        // The victim heard nothing after its own destruction began.
        EXPECT_LE(j.To(victim).size(), 1u);
        EXPECT_EQ(form.ComponentCount(), 5);
    }
}

TEST_F(ComponentTest, AHandlerMayDestroyTheComponentBeingRemoved) {
    auto* a = Make(Form.get());
    auto* b = Make(Form.get());
    bool done = false;
    a->OnNotice = [&](TComponent* C, TOperation Op) {
        if (Op == opRemove && C == b && !done) {
            done = true;
            delete b;
        }
    };
    Form->RemoveComponent(b);
    EXPECT_THAT(J.Destroyed, ElementsAre(b));
    EXPECT_EQ(Form->ComponentCount(), 1);
    EXPECT_EQ(Form->Components(0), a);
}

TEST_F(ComponentTest, AFailedInsertionNoticeLeavesNoHalfBuiltComponentBehind) {
    auto* a = Make(Form.get());
    // Like a component whose handler of insertions reaches an engine that refuses.
    a->OnNotice = [](TComponent*, TOperation Op) {
        if (Op == opInsert) throw EComponentError("engine refused");
    };
    EXPECT_THAT([&] { Make(Form.get()); }, ThrowsMessage<EComponentError>(StrEq("engine refused")));
    EXPECT_EQ(Form->ComponentCount(), 1);
    EXPECT_EQ(Form->Components(0), a);
    a->OnNotice = nullptr;
    auto* b = Make(Form.get());
    EXPECT_EQ(b->ComponentIndex(), 1);
    Form.reset(); // frees exactly a and b
    EXPECT_EQ(J.Destroyed.size(), 3u);
}

TEST_F(ComponentTest, NamesAreIdentifiersUniquePerOwner) {
    auto* a = Make(Form.get(), "Edit1");
    auto* b = Make(Form.get());
    EXPECT_THAT([&] { b->SetName("EDIT1"); },
                ThrowsMessage<EComponentError>(StrEq("A component named EDIT1 already exists")));
    EXPECT_EQ(b->Name(), "");
    a->SetName("EDIT1"); // its own name in another case is no clash
    EXPECT_EQ(a->Name(), "EDIT1");

    for (const char* bad : {"1Edit", "Edit 1", "Edit-1", "編輯"}) {
        EXPECT_THAT([&] { b->SetName(bad); }, ThrowsMessage<EComponentError>(StrEq(
                                                  "'" + String(bad) + "' is not a valid component name")));
    }
    for (const char* good : {"_x", "Grid_1", "a"}) {
        b->SetName(good);
        EXPECT_EQ(b->Name(), good);
    }
    // Unnamed components never clash; names under another owner are independent.
    Make(Form.get());
    b->SetName("");
    auto* other = Make(nullptr, "Edit1");
    auto* inner = Make(other, "EDIT1");
    EXPECT_EQ(inner->Owner(), other);
    delete other;
}

TEST_F(ComponentTest, InsertingAClashingNameLeavesTheComponentWithItsOwner) {
    Make(Form.get(), "Edit1");
    TProbe other(nullptr, J);
    auto* moving = Make(&other, "Edit1");
    EXPECT_THAT([&] { Form->InsertComponent(moving); },
                ThrowsMessage<EComponentError>(StrEq("A component named Edit1 already exists")));
    EXPECT_EQ(moving->Owner(), &other);
    EXPECT_EQ(other.ComponentCount(), 1);

    // Without a clash it moves: the old owner's components hear of the removal.
    moving->SetName("Edit2");
    J.Notices.clear();
    Form->InsertComponent(moving);
    EXPECT_EQ(moving->Owner(), Form.get());
    EXPECT_EQ(other.ComponentCount(), 0);
    EXPECT_EQ(J.Count(&other, moving, opRemove), 1);
    EXPECT_EQ(J.Count(Form.get(), moving, opInsert), 1);
}

TEST_F(ComponentTest, LoadedEndsTheLoadingState) {
    auto* a = Make(Form.get());
    EXPECT_FALSE(a->ComponentState().Contains(csLoading));
    a->BeginLoading();
    EXPECT_TRUE(a->ComponentState().Contains(csLoading));
    a->Loaded();
    EXPECT_FALSE(a->ComponentState().Contains(csLoading));
    EXPECT_EQ(a->LoadedCalls, 1);
    EXPECT_TRUE(a->ComponentState().Empty());
}

// The form reader creates each component ownerless, marks it loading and inserts it into the
// form: components still loading hear of each newcomer, and so does the newcomer itself.
TEST_F(ComponentTest, ComponentsStillLoadingHearOfEachInsertedComponent) {
    auto* first = Make(nullptr);
    first->BeginLoading();
    Form->InsertComponent(first);
    auto* second = Make(nullptr);
    second->BeginLoading();
    J.Notices.clear();
    Form->InsertComponent(second);

    EXPECT_THAT(J.To(first), ElementsAre(Notice{first, second, opInsert, true}));
    EXPECT_THAT(J.To(second), ElementsAre(Notice{second, second, opInsert, true}));

    for (auto* c : {first, second})
        c->Loaded();
    J.Notices.clear();
    auto* third = Make(Form.get());
    EXPECT_THAT(J.To(first), ElementsAre(Notice{first, third, opInsert, false}));
}

TEST_F(ComponentTest, DesigningReachesOwnedAndInsertedComponents) {
    auto* a = Make(Form.get());
    auto* inner = Make(a);
    Form->SetDesigning(true);
    for (auto* c :
         {static_cast<TComponent*>(Form.get()), static_cast<TComponent*>(a), static_cast<TComponent*>(inner)})
        EXPECT_TRUE(c->ComponentState().Contains(csDesigning));

    // What is placed on a designed form is designed too.
    auto* added = Make(Form.get());
    EXPECT_TRUE(added->ComponentState().Contains(csDesigning));
    auto* moved = Make(nullptr);
    Form->InsertComponent(moved);
    EXPECT_TRUE(moved->ComponentState().Contains(csDesigning));

    a->SetDesigning(false, false);
    EXPECT_FALSE(a->ComponentState().Contains(csDesigning));
    EXPECT_TRUE(inner->ComponentState().Contains(csDesigning));
    Form->SetDesigning(false);
    EXPECT_FALSE(inner->ComponentState().Contains(csDesigning));
    EXPECT_FALSE(Form->ComponentState().Contains(csDesigning));
}

TEST_F(ComponentTest, DestroyComponentsEmptiesTheOwnerWhichLivesOn) {
    Make(Form.get());
    Make(Form.get());
    Form->DestroyComponents();
    EXPECT_EQ(Form->ComponentCount(), 0);
    EXPECT_EQ(J.Destroyed.size(), 2u);
    EXPECT_FALSE(Form->ComponentState().Contains(csDestroying));
    auto* c = Make(Form.get());
    EXPECT_EQ(c->Owner(), Form.get());
}

TEST(ComponentName, ClassNameIsTheClassOwnName) {
    TComponent c(nullptr);
    TStringList l;
    EXPECT_EQ(c.ClassName(), "TComponent");
    EXPECT_EQ(l.ClassName(), "TStringList");
}

// Free notifications: components of different owners learn of each other's destruction,
// in both directions, once, and the link ends with either side.
TEST_F(ComponentTest, FreeNotificationTellsTheOtherSideOfADestructionOnce) {
    auto otherOwner = std::make_unique<TProbe>(nullptr, J);
    TProbe* a = Make(Form.get(), "A");
    TProbe* b = Make(otherOwner.get(), "B");
    a->FreeNotification(b);
    a->FreeNotification(b); // asked twice, told once
    delete b;
    EXPECT_EQ(J.Count(a, b, opRemove), 1);

    TProbe* c = Make(otherOwner.get(), "C");
    c->FreeNotification(a);
    delete a;
    EXPECT_EQ(J.Count(c, a, opRemove), 1);

    TProbe* d = Make(otherOwner.get(), "D");
    TProbe* e = Make(Form.get(), "E");
    d->FreeNotification(e);
    d->RemoveFreeNotification(e);
    delete e;
    EXPECT_EQ(J.Count(d, e, opRemove), 0);
}

} // namespace
