// An optional interface of the record engine: what a program needs to take in other programs'
// changes while its user is idle. A component asks the engine object for it with
// QueryInterface; an engine that does not answer it gets no such refresh, and IFileDataSet is
// unchanged by it.
#pragma once

#include "IFileDataSet.h"

// {4E9B59E7-849B-45CF-8552-A8BD97FDC3FC}
inline constexpr TGUID IID_IFileDataSetWatch{
    0x4E9B59E7, 0x849B, 0x45CF, {0x85, 0x52, 0xA8, 0xBD, 0x97, 0xFD, 0xC3, 0xFC}};

struct IFileDataSetWatch : IUnknown {
    // The socket on which other connections' change notices arrive: readable when one may have
    // come (PendingCount then tells). -1 when the table is not open or has no such socket (a
    // file, whose PendingCount reads its data version and is cheap enough to ask a few times a
    // second). The socket changes when the engine connects again: ask after every
    // ProcessPending.
    virtual HRESULT ChangeSocket(Variant* Result) = 0;
    // Whether one of the engine's operations is running now (its handlers are being called, and
    // may be letting events be handled): PendingCount and ProcessPending must wait until it ends.
    // Reports nothing and calls no handler.
    virtual bool InOperation() const = 0;

protected:
    ~IFileDataSetWatch() = default;
};

// The counted reference: empty when the engine has no such interface.
class IFileDataSetWatchPtr : public ComPtr<IFileDataSetWatch> {
public:
    IFileDataSetWatchPtr() = default;
    static IFileDataSetWatchPtr From(const IFileDataSetPtr& Engine) {
        IFileDataSetWatchPtr r;
        void* p = nullptr;
        if (Engine && Engine->QueryInterface(IID_IFileDataSetWatch, &p) == S_OK && p)
            static_cast<ComPtr<IFileDataSetWatch>&>(r) =
                ComPtr<IFileDataSetWatch>::Attach(static_cast<IFileDataSetWatch*>(p));
        return r;
    }
    int ChangeSocket() const {
        Variant v;
        OleCheck(Get()->ChangeSocket(&v));
        return static_cast<int>(v.AsInteger());
    }
    bool InOperation() const { return Get()->InOperation(); }
};
