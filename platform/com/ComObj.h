// A small COM-style object model: GUIDs, result codes, reference counting, per-thread
// initialisation, class registration and creation by class identifier, result checks.
#pragma once

#include "SysUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional; raises EConvertError.
    static TGUID Parse(const String& Text);
    String ToString() const; // upper-case hex, with braces
    constexpr bool operator==(const TGUID& O) const {
        if (D1 != O.D1 || D2 != O.D2 || D3 != O.D3) return false;
        for (int i = 0; i < 8; ++i)
            if (D4[i] != O.D4[i]) return false;
        return true;
    }
    constexpr bool operator!=(const TGUID& O) const { return !(*this == O); }
    bool operator<(const TGUID& O) const;
};

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

String HResultText(HRESULT hr);

// Raised by the result check; carries the object's message and the code.
class EOleException : public Exception {
public:
    EOleException(const String& Msg, HRESULT Code) : Exception(Msg), FErrorCode(Code) {}
    HRESULT ErrorCode() const { return FErrorCode; }

private:
    HRESULT FErrorCode;
};

inline constexpr TGUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(const TGUID& IID, void** Obj) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// Automation base. Our objects are called through their own interfaces only, so the
// type-information members report that none is available.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t* Count) {
        if (!Count) return E_POINTER;
        *Count = 0;
        return S_OK;
    }
};

// Counted reference to an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference already counted for us (as creation and QueryInterface hand out).
    static ComPtr Attach(T* P) {
        ComPtr r;
        r.FPtr = P;
        return r;
    }
    explicit ComPtr(T* P) : FPtr(P) {
        if (FPtr) FPtr->AddRef();
    }
    ComPtr(const ComPtr& O) : FPtr(O.FPtr) {
        if (FPtr) FPtr->AddRef();
    }
    ComPtr(ComPtr&& O) noexcept : FPtr(std::exchange(O.FPtr, nullptr)) {}
    ComPtr& operator=(ComPtr O) noexcept {
        std::swap(FPtr, O.FPtr);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(FPtr, nullptr)) p->Release();
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    bool operator==(std::nullptr_t) const { return FPtr == nullptr; }

private:
    T* FPtr = nullptr;
};

// Base for our own objects implementing one interface I (identified by IID): answers
// IUnknown, IDispatch (when I derives from it) and IID; freed when the last reference goes.
template <class I>
class TInterfacedObject : public I {
public:
    explicit TInterfacedObject(const TGUID& IID) : FIID(IID) {}
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

    HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        if (!Obj) return E_POINTER;
        bool dispatch = false;
        if constexpr (std::is_base_of_v<IDispatch, I>) dispatch = IID == IID_IDispatch;
        if (IID == FIID || IID == IID_IUnknown || dispatch) {
            *Obj = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++FRefCount; }
    uint32_t Release() override {
        uint32_t n = --FRefCount;
        if (n == 0) delete this;
        return n;
    }
    uint32_t RefCount() const { return FRefCount; }

protected:
    ~TInterfacedObject() override = default;

private:
    TGUID FIID;
    std::atomic<uint32_t> FRefCount{0};
};

// COM initialisation per thread: S_OK the first time on a thread, S_FALSE afterwards.
HRESULT CoInitialize(void* Reserved = nullptr);
void CoUninitialize();
bool CoIsInitialized();

// A class factory: creates a new object and answers the interface asked for.
using TComClassFactory = std::function<HRESULT(const TGUID& IID, void** Obj)>;

void RegisterComClass(const TGUID& CLSID, TComClassFactory Factory);
void UnregisterComClass(const TGUID& CLSID);
HRESULT CoCreateInstance(const TGUID& CLSID, const TGUID& IID, void** Obj);

// Error information for the calling thread, as objects leave it before failing a call.
void SetErrorInfo(const String& Message);
// Takes (and clears) the message left by the last failing call; empty if none.
String TakeErrorInfo();

// The result check: a failed code raises EOleException with the object's message, or the
// code's standard text when the object left none. A success drops any message left behind.
void OleCheck(HRESULT hr);

// Creates an object of class CLSID and asks it for T (identified by IID); failure raises.
template <class T>
ComPtr<T> CreateComObject(const TGUID& CLSID, const TGUID& IID) {
    void* p = nullptr;
    OleCheck(CoCreateInstance(CLSID, IID, &p));
    return ComPtr<T>::Attach(static_cast<T*>(p));
}
