/*
 * Converts GUIDs to and from text, keeps a process-wide table of class factories, and creates
 * objects through it. A thread calls CoInitialize first; CoCreateInstance then looks up the
 * factory that RegisterComClass stored and lets it build the object. Failures travel as result
 * codes, with an optional message beside them, and OleCheck joins the two into an EOleException.
 * The table is shared by all threads under a mutex, while the initialised flag and the message
 * belong to one thread.
 */
#include "ComObj.h"

#include <cstdio>
#include <map>
#include <mutex>


namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

TGUID TGUID::Parse(const String& Text) {
    String s = Trim(Text);
    // Braces come off only as a pair around 36 characters; a lone brace leaves 37 and fails the
    // length test below.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    auto bad = [&]() -> EConvertError { return EConvertError("'" + Text + "' is not a valid GUID value"); };
    // The length is tested first, so that the hyphen positions can be indexed. 36 characters less
    // 4 hyphens leave the 32 digits the byte loop reads.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw bad();
    String hex;
    for (size_t i = 0; i < s.size(); ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) hex += s[i];
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) throw bad();
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    TGUID g;
    // The text gives the high byte first, so shifts build the same value on any machine: 00020400
    // gives bytes 00, 02, 04, 00 and D1 = 0x00020400.
    g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
    return g;
}

String TGUID::ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                  D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return buf;
}

// Gives the strict order std::map needs for its keys; equal GUIDs compare false both ways.
bool TGUID::operator<(const TGUID& O) const {
    if (D1 != O.D1) return D1 < O.D1;
    if (D2 != O.D2) return D2 < O.D2;
    if (D3 != O.D3) return D3 < O.D3;
    for (int i = 0; i < 8; ++i)
        if (D4[i] != O.D4[i]) return D4[i] < O.D4[i];
    return false;
}

String HResultText(HRESULT hr) {
    switch (hr) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "Interface not supported";
    case E_POINTER: return "Invalid pointer";
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_ACCESSDENIED: return "Access is denied";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation";
    case E_INVALIDARG: return "The parameter is incorrect";
    case CO_E_NOTINITIALIZED: return "CoInitialize has not been called";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<uint32_t>(hr));
    return buf;
}

namespace {
thread_local bool tlsInitialized = false;
thread_local String tlsErrorInfo;

// The class registry stands for the system's registration database: filled once when the
// program starts, read on every creation.
struct Registry {
    std::mutex Lock;
    std::map<TGUID, TComClassFactory> Classes;
};
Registry& TheRegistry() {
    static Registry r;
    return r;
}
} // namespace

HRESULT CoInitialize(void*) {
    // A flag, not a count: a repeated call returns S_FALSE, which still passes SUCCEEDED, and one
    // CoUninitialize clears it.
    if (tlsInitialized) return S_FALSE;
    tlsInitialized = true;
    return S_OK;
}

void CoUninitialize() { tlsInitialized = false; }

bool CoIsInitialized() { return tlsInitialized; }

void RegisterComClass(const TGUID& CLSID, TComClassFactory Factory) {
    auto& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Classes[CLSID] = std::move(Factory);
}

void UnregisterComClass(const TGUID& CLSID) {
    auto& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Classes.erase(CLSID);
}

HRESULT CoCreateInstance(const TGUID& CLSID, const TGUID& IID, void** Obj) {
    if (!Obj) return E_POINTER;
    *Obj = nullptr;
    // Our own refusals carry their standard text, not a message some earlier call left.
    tlsErrorInfo.clear();
    if (!tlsInitialized) return CO_E_NOTINITIALIZED;
    TComClassFactory factory;
    {
        auto& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.Lock);
        auto it = r.Classes.find(CLSID);
        if (it == r.Classes.end()) return REGDB_E_CLASSNOTREG;
        // Copied so that the factory runs after the lock is released; a factory that itself
        // creates or registers a class would otherwise wait on this non-recursive mutex.
        factory = it->second;
    }
    // Standard exceptions become result codes here; bad_alloc comes first because it derives from
    // std::exception.
    try {
        return factory(IID, Obj);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        SetErrorInfo(e.what());
        return E_FAIL;
    }
}

void SetErrorInfo(const String& Message) { tlsErrorInfo = Message; }

String TakeErrorInfo() {
    String m;
    m.swap(tlsErrorInfo);
    return m;
}

void OleCheck(HRESULT hr) {
    if (SUCCEEDED(hr)) {
        // A message left by a call that succeeded belongs to no failure: drop it, so that a
        // later failure without a message of its own is not reported with it.
        tlsErrorInfo.clear();
        return;
    }
    String msg = TakeErrorInfo();
    if (msg.empty()) msg = HResultText(hr);
    throw EOleException(msg, hr);
}
