// Helpers for the COM tests: a fresh thread for per-thread state, a class registration that
// ends with the test, and a small counted object that reports its own destruction.
#pragma once

#include "ComObj.h"

#include <exception>
#include <thread>
#include <type_traits>

// Runs Fn on a new thread (which starts with COM uninitialised) and hands back its result or
// its exception.
template <class F> auto OnNewThread(F Fn) {
    using R = std::invoke_result_t<F>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        std::thread([&] {
            try {
                Fn();
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        if (error) std::rethrow_exception(error);
    } else {
        R result{};
        std::thread([&] {
            try {
                result = Fn();
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        if (error) std::rethrow_exception(error);
        return result;
    }
}

// Registers a class for the life of the test.
class TScopedClass {
public:
    TScopedClass(const TGUID& CLSID, TComClassFactory Factory) : FCLSID(CLSID) {
        RegisterComClass(CLSID, std::move(Factory));
    }
    ~TScopedClass() { UnregisterComClass(FCLSID); }
    TScopedClass(const TScopedClass&) = delete;
    TScopedClass& operator=(const TScopedClass&) = delete;

private:
    TGUID FCLSID;
};

// The usual factory: a new object, asked for the interface; a refusal frees it again.
template <class T, class... Args> TComClassFactory FactoryOf(Args... A) {
    return [=](const TGUID& IID, void** Obj) -> HRESULT {
        auto* o = new T(A...);
        o->AddRef();
        HRESULT hr = o->QueryInterface(IID, Obj);
        o->Release();
        return hr;
    };
}
