// The record engine's entry-point guard: each COM entry point runs its body through Guard (a
// result code with a message for every failure, the rules checked after the outermost one),
// Run (the engine kept alive while handlers run) or Answer (a value, no handler). Included by
// the entry-point units of TFileDataSet only; FileDataSet.cpp, whose inner workings the guard
// calls, stays below it.
#pragma once

#include "FileDataSet.h"

#include <utility>

// Every entry point: failures become a result code with a message.
template <class F> HRESULT TFileDataSet::Guard(F&& Body) {
    struct TDepth {
        const TFileDataSet& Engine;
        int& Depth;
        ~TDepth() {
            Engine.AssertInvariants();
            --Depth;
        }
    } depth{*this, ++FDepth};
    // Each outermost entry point is an action of its own: nothing an earlier one read is shown
    // as read now (see TRecordCache).
    if (FDepth == 1) FCache.BeginAction();
    try {
        // A connection that broke ends a step left unread, as a step whose read failed.
        if (FUnread && (FLost || FStorage->ConnectionLost())) UndoUnreadStep();
        Body();
        if (FDepth == 1) KeepAhead();
        return S_OK;
    } catch (const EConnectionLost& e) {
        FLost = true;
        UndoUnreadStep();
        SetErrorInfo(String(e.what()) + "; the next action connects again");
        return e.Code();
    } catch (const EEngineError& e) {
        SetErrorInfo(e.what());
        ResettleRead();
        return e.Code();
    } catch (const EOleException& e) {
        SetErrorInfo(e.what());
        ResettleRead();
        return e.ErrorCode();
    } catch (const EVariantError& e) {
        SetErrorInfo(e.what());
        ResettleRead();
        return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        SetErrorInfo("Out of memory");
        ResettleRead();
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        SetErrorInfo(e.what());
        ResettleRead();
        return E_FAIL;
    }
}

// Entry points that may call handlers or triggers: the engine stays alive while they run even
// if one of them drops the caller's reference.
// Such an entry point, outermost, is no step of a page read: the records earlier actions read
// are not handed out to the steps after it (see TRecordCache).
template <class F> HRESULT TFileDataSet::Run(F&& Body) {
    ComPtr<IFileDataSet> keepAlive(this);
    if (FDepth == 0) FCache.Forget();
    return Guard([&] {
        ReadStepped();
        Body();
    });
}

// Answers call no handler; a page read asks for many of them. The record under the cursor is
// read first when a silent step left it unread.
template <class F> HRESULT TFileDataSet::Answer(Variant* Result, F&& Body) {
    if (!Result) return E_POINTER;
    return Guard([&] {
        ReadStepped();
        *Result = Body();
    });
}

// An answer that needs no record: what the cursor's place, the view or the settings tell; a
// record a silent step left unread stays so (a page read asks for the count after its last step).
template <class F> HRESULT TFileDataSet::AnswerUnread(Variant* Result, F&& Body) {
    if (!Result) return E_POINTER;
    return Guard([&] { *Result = Body(); });
}
