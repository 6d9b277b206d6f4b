// The data set's live refresh: while a form browses and its user is idle, other programs'
// changes are taken in without waiting for the user's next click (the phases and their rules are
// written at the top of ZarnLiveRefresh.cpp).
#pragma once

#include "ExtCtrls.h"
#include "IFileDataSetWatch.h"

#include <chrono>
#include <memory>

class TZarnFileDataSet;

class TZarnLiveRefresh {
public:
    // How often the engine is asked whether changes wait (a file's data version; on a server
    // what has arrived, besides the socket's own signal).
    static constexpr int LookInterval = 250; // milliseconds
    // After a failed take-in (a lost connection that cannot be made again yet) the refresh rests
    // this long; the user's next action reports the failure.
    static constexpr std::chrono::seconds RestAfterFailure{2};

    explicit TZarnLiveRefresh(TZarnFileDataSet* DataSet);
    ~TZarnLiveRefresh();
    TZarnLiveRefresh(const TZarnLiveRefresh&) = delete;
    TZarnLiveRefresh& operator=(const TZarnLiveRefresh&) = delete;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    // What the timer and the socket call: takes in the changes waiting, when the form may take
    // them in now. Answers whether it took any in.
    bool Look();
    // Inside the data-reset callback: a view change this refresh is taking in keeps every grid's
    // page where it stands while the page shows the cursor's record.
    void ViewReset();

    // The rule broken, empty when every rule holds.
    String CheckInvariants() const;

private:
    enum class TPhase { Off, Watching, TakingIn, Resting };

    void Start();
    void Stop();
    bool MayTakeIn(const IFileDataSetWatchPtr& Watch) const;
    // Watches the socket the engine gives now (none for a file).
    void FollowSocket(const IFileDataSetWatchPtr& Watch);
    void TakeIn();
    void AssertInvariants() const;
    void Tick(TObject* Sender);

    TZarnFileDataSet* const FDataSet;
    // Made for itself, freed with it (no owner).
    std::unique_ptr<TTimer> FTimer;
    std::unique_ptr<TSocketWatch> FSocket;
    TPhase FPhase = TPhase::Off;
    bool FEnabled = true;
    std::chrono::steady_clock::time_point FRestUntil;
};
