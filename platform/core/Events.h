// Events as method pointers: the code of a method plus the object it is bound to.
#pragma once

#include "SysUtils.h"

#include <cstddef>
#include <typeinfo>
#include <utility>

class TObject;

// The untyped form of any event, as streaming and published-method tables see it.
// Signature identifies the event type so that a method is only ever bound to an event
// with the same parameters.
struct TMethod {
    void* Code = nullptr;
    void* Data = nullptr;
    const std::type_info* Signature = nullptr;
    bool operator==(const TMethod& O) const { return Code == O.Code && Data == O.Data; }
};

template <class... Args>
class TEvent {
public:
    using Thunk = void (*)(void*, Args...);

    TEvent() = default;
    TEvent(std::nullptr_t) {}

    // Binds a member function of C to Obj: TEvent<...>::Bind<&C::Method>(obj).
    template <auto Fn, class C>
    static TEvent Bind(C* Obj) {
        TEvent e;
        e.FData = static_cast<void*>(Obj);
        e.FCode = [](void* o, Args... a) { (static_cast<C*>(o)->*Fn)(std::forward<Args>(a)...); };
        return e;
    }

    bool Assigned() const { return FCode != nullptr; }
    explicit operator bool() const { return Assigned(); }

    // Calls the method when assigned; does nothing otherwise.
    void operator()(Args... a) const {
        if (FCode) FCode(FData, std::forward<Args>(a)...);
    }

    void* Data() const { return FData; }
    Thunk Code() const { return FCode; }

    TMethod Method() const {
        return TMethod{reinterpret_cast<void*>(FCode), FData, &typeid(TEvent)};
    }
    // Rebuilds a typed event from its untyped form; a method of another signature is refused.
    static TEvent FromMethod(const TMethod& M) {
        TEvent e;
        if (M.Code == nullptr) return e;
        if (M.Signature == nullptr || *M.Signature != typeid(TEvent))
            throw EPropertyError("Incompatible types: the method does not match the event's parameters");
        e.FCode = reinterpret_cast<Thunk>(M.Code);
        e.FData = M.Data;
        return e;
    }

    bool operator==(const TEvent& O) const { return FCode == O.FCode && FData == O.FData; }

private:
    Thunk FCode = nullptr;
    void* FData = nullptr;
};

template <class T>
struct TMemberTraits;
template <class C, class... A>
struct TMemberTraits<void (C::*)(A...)> {
    using Class = C;
    using Event = TEvent<A...>;
};

// MethodOf<&TForm1::Button1Click>(form) builds the matching event value.
template <auto Fn>
typename TMemberTraits<decltype(Fn)>::Event MethodOf(typename TMemberTraits<decltype(Fn)>::Class* Obj) {
    return TMemberTraits<decltype(Fn)>::Event::template Bind<Fn>(Obj);
}

using TNotifyEvent = TEvent<TObject*>;
