// The data set's live refresh.
//
// Phases (TPhase) and what moves between them:
//
//   phase      meaning                                   left by
//   ---------  ----------------------------------------  ---------------------------------------
//   Off        switched off (LiveRefresh False), or the  SetEnabled(true) with such an engine:
//              engine cannot be watched: nothing runs     Watching
//   Watching   the timer looks LookInterval apart; on a  a look that finds changes and may take
//              server the change socket is watched too    them in: TakingIn; SetEnabled(false):
//                                                         Off
//   TakingIn   inside the engine's ProcessPending: the   its end: Watching; its failure: Resting
//              data reset keeps the grids' pages
//   Resting    a take-in failed (a lost connection):     the first look after RestUntil: Watching
//              no look until RestUntil
//
// Rules, checked at the end of every look in the sanitizer build:
//   1. Off: the timer is stopped and no socket is watched.
//   2. Not Off: the timer runs.
//   3. Resting: the socket watch is disabled (a closed connection's socket is always readable).
//   4. TakingIn only inside a look (a look inside it does nothing: the re-entrancy guard).
//
// A look takes changes in only when the form may show them without disturbing anyone: the data
// set is open, linked to a data source, its controls not held (DisableControls), the engine
// browses (never during an edit or an insert) and runs no operation of its own, and no other
// handler is running (a look that comes while a handler lets events be handled, a modal dialog
// included, waits for a later one). When the socket signals while the changes cannot be taken
// in, its watch is disabled until a look that can take them in; the timer's looks cover that
// time.
#include "ZarnLiveRefresh.h"

#include "EngineState.h"
#include "ZarnDataBinding.h"
#include "ZarnGrid.h"
#include "ZarnGridInput.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <vector>

TZarnLiveRefresh::TZarnLiveRefresh(TZarnFileDataSet* DataSet)
    : FDataSet(DataSet), FTimer(std::make_unique<TTimer>(nullptr)),
      FSocket(std::make_unique<TSocketWatch>(nullptr)) {
    FTimer->SetEnabled(false);
    FTimer->SetInterval(LookInterval);
    FTimer->OnTimer = MethodOf<&TZarnLiveRefresh::Tick>(this);
    FSocket->OnActivity = MethodOf<&TZarnLiveRefresh::Tick>(this);
    Start();
}

TZarnLiveRefresh::~TZarnLiveRefresh() = default;

void TZarnLiveRefresh::SetEnabled(bool Value) {
    FEnabled = Value;
    if (Value)
        Start();
    else
        Stop();
}

void TZarnLiveRefresh::Start() {
    if (!FEnabled || FPhase != TPhase::Off) return;
    // An engine that cannot be watched gets no live refresh.
    if (!IFileDataSetWatchPtr::From(FDataSet->FEngine)) return;
    FPhase = TPhase::Watching;
    FTimer->SetEnabled(true);
}

void TZarnLiveRefresh::Stop() {
    FTimer->SetEnabled(false);
    FSocket->SetSocket(-1);
    if (FPhase != TPhase::TakingIn) FPhase = TPhase::Off;
}

void TZarnLiveRefresh::Tick(TObject*) {
    Look();
}

bool TZarnLiveRefresh::MayTakeIn(const IFileDataSetWatchPtr& Watch) const {
    const TZarnFileDataSet* ds = FDataSet;
    if (!ds->Active() || !ds->LinkedSource() || ds->ControlsDisabled()) return false;
    if (ds->ComponentState().Contains(csLoading) || ds->ComponentState().Contains(csDesigning)) return false;
    // The look itself may be one handler; any other one running means it came from inside it.
    if (EventHandlerDepth() > 1 || Watch.InOperation()) return false;
    return IsBrowsing(StateOf(ds->FEngine));
}

void TZarnLiveRefresh::FollowSocket(const IFileDataSetWatchPtr& Watch) {
    const int socket = Watch.ChangeSocket();
    if (socket != FSocket->Socket()) FSocket->SetSocket(socket);
}

bool TZarnLiveRefresh::Look() {
    // The re-entrancy guard: a look from inside a take-in (a handler that lets events be handled)
    // does nothing.
    if (FPhase == TPhase::TakingIn) return false;
    struct TChecked {
        const TZarnLiveRefresh* Self;
        ~TChecked() { Self->AssertInvariants(); }
    } checked{this};
    if (FPhase == TPhase::Off) return false;
    if (FPhase == TPhase::Resting) {
        if (std::chrono::steady_clock::now() < FRestUntil) return false;
        FPhase = TPhase::Watching;
    }
    // A closed table's connection is gone, and its socket's number may soon name another file.
    if (!FDataSet->Active()) FSocket->SetSocket(-1);
    const IFileDataSetWatchPtr watch = IFileDataSetWatchPtr::From(FDataSet->FEngine);
    if (!watch || !MayTakeIn(watch)) {
        FSocket->SetEnabled(false);
        return false;
    }
    try {
        FollowSocket(watch);
        FSocket->SetEnabled(true);
        if (FDataSet->FEngine.PendingCount().AsInteger() == 0) return false;
        TakeIn();
        // Taking in may have connected again, on another socket.
        if (FPhase == TPhase::Watching) FollowSocket(watch);
        return true;
    } catch (const std::exception&) {
        // A look of its own accord shows no message: the user's next action meets the same
        // failure and reports it.
        if (FPhase == TPhase::Off) return false;
        FPhase = TPhase::Resting;
        FRestUntil = std::chrono::steady_clock::now() + RestAfterFailure;
        FSocket->SetEnabled(false);
        return false;
    }
}

void TZarnLiveRefresh::TakeIn() {
    struct TTaking {
        TZarnLiveRefresh* Self;
        // A handler may have switched the refresh off (or off and on again) meanwhile.
        ~TTaking() {
            Self->FPhase = TPhase::Off;
            if (Self->FEnabled)
                Self->Start();
            else
                Self->Stop();
        }
    } taking{this};
    // The grids whose current cell holds the editor and the keys: the page refresh hides the
    // editor, which goes back into the current cell afterwards, so that the user goes on where
    // they were.
    std::vector<TZarnFileDBGrid*> typing;
    const auto* source = dynamic_cast<const TZarnFileDataSource*>(FDataSet->LinkedSource());
    if (source)
        for (int i = 0; i < source->LinkedControls()->Count(); ++i) {
            TObject* obj = source->LinkedControls()->Objects(i);
            auto* grid = dynamic_cast<TZarnFileDBGrid*>(obj);
            if (!grid || typeid(*obj) != grid->LinkClass()) continue;
            TGridCell* cur = grid->CurrentCell();
            const TWinControl* active = grid->TopLevel()->ActiveControl();
            if (cur && grid->Editor().IsShownIn(cur) && active && active->Focused() &&
                grid->ContainsControl(active))
                typing.push_back(grid);
        }
    FPhase = TPhase::TakingIn;
    // One call takes in every notice that has arrived (and the view as it is stored now).
    FDataSet->FEngine.ProcessPending();
    for (TZarnFileDBGrid* grid : typing) {
        // A grid the handlers freed or unlinked is left alone.
        if (!source || source->LinkedControls()->IndexOfObject(grid) < 0) continue;
        TGridCell* cur = grid->CurrentCell();
        if (cur && !cur->IsTitleCell() && !grid->Editor().IsShownIn(cur) &&
            IsBrowsing(StateOf(FDataSet->FEngine)))
            grid->Input().Activate(cur, false);
    }
}

void TZarnLiveRefresh::ViewReset() {
    if (FPhase != TPhase::TakingIn) return;
    // Taken as a jump of the cursor from its old place in the view to its new one: each grid
    // keeps its top while its page shows the cursor's record, else keeps the record on its row,
    // and the current cell follows the record in its column.
    if (TZarnDataSetClient* source = FDataSet->LinkedSource()) source->PrepareForMove(TNavMove::Jump);
}

String TZarnLiveRefresh::CheckInvariants() const {
    switch (FPhase) {
    case TPhase::Off:
        if (FTimer->Enabled() || FSocket->Socket() >= 0)
            return "rule 1: switched off, yet the timer or the socket watch runs";
        break;
    case TPhase::Watching:
        if (!FTimer->Enabled()) return "rule 2: watching without the timer";
        break;
    case TPhase::TakingIn:
        return "rule 4: a look ended inside its own take-in";
    case TPhase::Resting:
        if (!FTimer->Enabled()) return "rule 2: resting without the timer";
        if (FSocket->Enabled()) return "rule 3: resting, yet the socket is watched";
        break;
    }
    return String();
}

void TZarnLiveRefresh::AssertInvariants() const {
#ifdef ZARN_CHECK_INVARIANTS
    const String broken = CheckInvariants();
    if (broken.empty()) return;
    std::fprintf(stderr, "live refresh of %s: %s\n", FDataSet->Name().c_str(), broken.c_str());
    std::abort();
#endif
}
