// An optional interface of the record engine: moving the cursor to a key. A component asks
// the engine object for it with QueryInterface; an engine that does not answer it leaves the
// feature off, and IFileDataSet is unchanged by it.
#pragma once

#include "IFileDataSet.h"

// {BB0AC718-2F60-4630-8A02-F460A3FD49A8}
inline constexpr TGUID IID_IFileDataSetLocate{0xBB0AC718, 0x2F60, 0x4630, {0x8A, 0x02, 0xF4, 0x60, 0xA3, 0xFD, 0x49, 0xA8}};

struct IFileDataSetLocate : IUnknown {
    // Moves the cursor, in "Browse", to the record whose key field holds Key or, when there is
    // none, to the first record after it in key order (the last record when none follows),
    // within the filtered view while a filter is on. Key is given as a user types it and read
    // as the key field's type. The engine finds the place by the key's order, without walking
    // the table. Like GotoRecordNotify, a move is followed by the data-change callback.
    // Result: True when the cursor stands on a record with that key. An empty view leaves the
    // cursor where it is and answers False. Refused while not open, while editing, and for a
    // key that the key field's type cannot hold.
    virtual HRESULT LocateKey(const Variant& Key, Variant* Result) = 0;

protected:
    ~IFileDataSetLocate() = default;
};

// The counted reference: empty when the engine has no such interface.
class IFileDataSetLocatePtr : public ComPtr<IFileDataSetLocate> {
public:
    IFileDataSetLocatePtr() = default;
    static IFileDataSetLocatePtr From(const IFileDataSetPtr& Engine) {
        IFileDataSetLocatePtr r;
        void* p = nullptr;
        if (Engine && Engine->QueryInterface(IID_IFileDataSetLocate, &p) == S_OK && p)
            static_cast<ComPtr<IFileDataSetLocate>&>(r) =
                ComPtr<IFileDataSetLocate>::Attach(static_cast<IFileDataSetLocate*>(p));
        return r;
    }
    bool LocateKey(const Variant& Key) const {
        Variant v;
        OleCheck(Get()->LocateKey(Key, &v));
        return v.AsBoolean();
    }
};
