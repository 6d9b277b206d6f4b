// The demo's form on a server table over a slow link, as a desktop in a branch office meets
// its server: TCP with TLS and a password, through a relay that holds every packet 10 ms each
// way (a 20 ms round trip). Each action runs first without the delay (argument 0), then with it
// (argument 10, the delay each way in ms), on one table of 100,000 records.
//
// Beside each time stand the round trips per action that the relay counted on the wire (the
// connection's set-up included, for the open), and with the delay the target: round trips x the
// round trip + 1.5 x the time without the delay. Beside the relay's count stands the server
// storage's own (storage_round_trips: what it sends, without the connection's set-up).
#include "DelayRelay.h"
#include "DemoForm.h"
#include "FileDataSet.h"
#include "ServerSupport.h"

#include <QApplication>
#include <QTest>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>

namespace {
using namespace bench;
using TClock = std::chrono::steady_clock;

constexpr int64_t SlowCount = 100000;
// Even keys: a new record fits between any two.
constexpr int64_t KeyStep = 2;

TPgServer& Server() {
    static TPgServer server(TPgServer::TDurability::Full, TPgServer::TNetwork::Tls);
    return server;
}

// The table's schema file, the server reached directly; made and filled once per run.
const String& SlowTable() {
    static TFolder folder;
    static String schema = [] {
        String s = ServerSchema(Server(), folder);
        OpenEngine(s).Close();
        CopyRecords(s, SlowCount, KeyStep);
        return s;
    }();
    return schema;
}

// The table through a relay with the benchmark's delay: a folder whose schema file names the
// relay's port, for the form to open.
class TSlowLink {
public:
    explicit TSlowLink(const benchmark::State& State)
        : Delay(std::chrono::milliseconds(State.range(0))), Relay(Server().Port(), Delay) {
        std::ifstream in(SlowTable(), std::ios::binary);
        String text((std::istreambuf_iterator<char>(in)), {});
        String line = ServerLine(SlowTable());
        text.replace(text.find(line), line.size(), WithPort(line, Relay.Port()));
        std::ofstream(Folder.Path / "customer.SFD", std::ios::binary) << text;
    }
    std::unique_ptr<TDemo> Open() const { return std::make_unique<TDemo>(Folder.Path); }

    const std::chrono::milliseconds Delay;
    TFolder Folder;
    TDelayRelay Relay;
};

// The mean time of an action without the delay, by action: what the target is made of.
std::map<String, double>& TimesWithoutDelay() {
    static std::map<String, double> times;
    return times;
}

// The round trips the form's engine has sent to its server so far.
int64_t StorageTrips(const TDemo& Demo) {
    return static_cast<TFileDataSet*>(Demo.Engine().Get())->RoundTrips();
}

// Times each action by its own clock as well (the target needs the mean without the pauses)
// and counts the relay's round trips over the same stretches, and the storage's (given at
// Begin and End: those the engine counted so far).
class TActionTimer {
public:
    TActionTimer(benchmark::State& State, const TSlowLink& Link, const char* Action)
        : FState(State), FLink(Link), FAction(Action) {}
    void Begin(int64_t StorageTrips = 0) {
        FTripsAtBegin = FLink.Relay.RoundTrips();
        FStorageAtBegin = StorageTrips;
        FBegan = TClock::now();
    }
    void End(int64_t StorageTrips) {
        FTime += TClock::now() - FBegan;
        FTrips += FLink.Relay.RoundTrips() - FTripsAtBegin;
        FStorageTrips += StorageTrips - FStorageAtBegin;
        ++FCount;
    }
    ~TActionTimer() {
        if (FCount == 0) return;
        double ms = std::chrono::duration<double, std::milli>(FTime).count() / static_cast<double>(FCount);
        double trips = static_cast<double>(FTrips) / static_cast<double>(FCount);
        FState.counters["round_trips"] = trips;
        FState.counters["storage_round_trips"] =
            static_cast<double>(FStorageTrips) / static_cast<double>(FCount);
        if (FLink.Delay.count() == 0) {
            TimesWithoutDelay()[FAction] = ms;
            return;
        }
        auto without = TimesWithoutDelay().find(FAction);
        if (without == TimesWithoutDelay().end()) return; // run alone: nothing to compare with
        double target = trips * 2.0 * static_cast<double>(FLink.Delay.count()) + 1.5 * without->second;
        FState.counters["no_delay_ms"] = without->second;
        FState.counters["ms"] = ms;
        FState.counters["target_ms"] = target;
        FState.counters["within_target"] = ms <= target ? 1 : 0;
    }
    TActionTimer(const TActionTimer&) = delete;
    TActionTimer& operator=(const TActionTimer&) = delete;

private:
    benchmark::State& FState;
    const TSlowLink& FLink;
    String FAction;
    TClock::duration FTime{};
    int64_t FTrips = 0, FTripsAtBegin = 0, FCount = 0, FStorageTrips = 0, FStorageAtBegin = 0;
    TClock::time_point FBegan;
};

// One timed click and the repaint it brings. A user's clicks come far apart, and records read
// for one action are not handed out to another after a moment: each timed click pays for its
// own reads (a check of the record under the cursor, untimed, ends what the last one read).
void TimedClick(TActionTimer& Timer, const TDemo& Demo, TControl* Control, TControl* Shown) {
    Demo.Engine().IsRecordChanged();
    Timer.Begin(StorageTrips(Demo));
    Click(Control);
    Demo.Repaint(Shown);
    Timer.End(StorageTrips(Demo));
}

// A click that sets the scene, its time left out.
void UntimedClick(benchmark::State& State, const TDemo& Demo, TControl* Control, TControl* Shown) {
    State.PauseTiming();
    Click(Control);
    Demo.Repaint(Shown);
    State.ResumeTiming();
}

// The form opened on the table, shown, its first page painted.
void BM_SlowLinkOpen(benchmark::State& State) {
    TSlowLink link(State);
    TActionTimer timer(State, link, "open");
    for (auto _ : State) {
        timer.Begin();
        auto demo = link.Open();
        demo->Repaint(demo->Grid());
        timer.End(StorageTrips(*demo));
        State.PauseTiming();
        if (demo->Engine().RecordCount().AsInteger() < SlowCount)
            State.SkipWithError("the table is not all there");
        demo.reset();
        State.ResumeTiming();
    }
}

void BM_SlowLinkNextAtBottomRow(benchmark::State& State) {
    TSlowLink link(State);
    auto demo = link.Open();
    TNavBtn* next = demo->Form->ZarnFileDBNavigator1->FBtnNext;
    for (int i = 0; i < PageRows - 1; ++i)
        Click(next);
    demo->Repaint(demo->Grid());
    if (demo->CurrentRow() != PageRows - 1)
        State.SkipWithError("the current record is not on the bottom row");
    TActionTimer timer(State, link, "next at the bottom row");
    for (auto _ : State) {
        TimedClick(timer, *demo, next, demo->Grid());
    }
    if (demo->CurrentRow() != PageRows - 1)
        State.SkipWithError("Next did not keep the record on the bottom row");
}

// Clicks alternate between a cell of the third row and one of the eighth.
void BM_SlowLinkClickRow(benchmark::State& State) {
    TSlowLink link(State);
    auto demo = link.Open();
    TColumnItem* column = demo->Grid()->Columns()->GetColumn(1);
    int row = 2;
    TActionTimer timer(State, link, "click on another row");
    for (auto _ : State) {
        row = row == 2 ? 7 : 2;
        TimedClick(timer, *demo, column->GetDataCell(row), demo->Grid());
    }
    if (demo->CurrentRow() != row) State.SkipWithError("the click did not select its record");
}

void BM_SlowLinkLast(benchmark::State& State) {
    TSlowLink link(State);
    auto demo = link.Open();
    auto* bar = demo->Form->ZarnFileDBNavigator1;
    TActionTimer timer(State, link, "last");
    for (auto _ : State) {
        UntimedClick(State, *demo, bar->FBtnFirst, demo->Grid());
        TimedClick(timer, *demo, bar->FBtnLast, demo->Grid());
    }
    if (demo->Engine().RecNo() != demo->Engine().RecordCount())
        State.SkipWithError("Last did not reach the end");
}

// The demo's preset filter (customer numbers beginning with 15) switched on; off again untimed.
void BM_SlowLinkFilter(benchmark::State& State) {
    TSlowLink link(State);
    auto demo = link.Open();
    TActionTimer timer(State, link, "filter");
    for (auto _ : State) {
        TimedClick(timer, *demo, demo->Form->Button3, demo->Form);
        State.counters["records"] = static_cast<double>(demo->Engine().RecordCount().AsInteger());
        UntimedClick(State, *demo, demo->Form->Button4, demo->Form);
    }
}

// A new customer typed into the bound edit, its key between two stored ones halfway through
// the table; the Post by the bar's button is timed.
void BM_SlowLinkPostInTheMiddle(benchmark::State& State) {
    static int64_t nextKey = SlowCount * KeyStep / 2 + 1; // odd: never stored yet, in every run
    TSlowLink link(State);
    auto demo = link.Open();
    auto* bar = demo->Form->ZarnFileDBNavigator1;
    TActionTimer timer(State, link, "post in the middle");
    for (auto _ : State) {
        State.PauseTiming();
        int64_t key = nextKey;
        nextKey += KeyStep;
        Click(bar->FBtnAdd);
        Click(demo->Form->ZarnFileDBEdit1);
        QTest::keyClicks(QApplication::focusWidget(), QString::number(key));
        State.ResumeTiming();
        TimedClick(timer, *demo, bar->FBtnSave, demo->Grid());
        if (demo->Engine().GetFieldValue("CustNo").AsInteger() != key)
            State.SkipWithError("the record was not posted");
    }
}
} // namespace

// Each without the delay, then with 10 ms each way.
#define SLOW_LINK_BENCHMARK(Name, Count)                                                                     \
    BENCHMARK(Name)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Count)
SLOW_LINK_BENCHMARK(BM_SlowLinkOpen, 5);
SLOW_LINK_BENCHMARK(BM_SlowLinkNextAtBottomRow, 50);
SLOW_LINK_BENCHMARK(BM_SlowLinkClickRow, 50);
SLOW_LINK_BENCHMARK(BM_SlowLinkLast, 20);
SLOW_LINK_BENCHMARK(BM_SlowLinkFilter, 10);
SLOW_LINK_BENCHMARK(BM_SlowLinkPostInTheMiddle, 30);
