// A slow link on this machine: a relay that listens on 127.0.0.1, forwards each connection to a
// port of 127.0.0.1 and holds every piece of data for a set delay in each direction before it
// passes it on, in order and unchanged. A delay of 10 ms makes a 20 ms round trip.
//
// It counts the client's round trips as a network would show them: each time a client sends
// after data came back to it is one. It serves a bounded number of connections at once (more
// are closed at once) for a bounded time, then closes them all and listens no more; it stops as
// well when the object goes, and with its process, whose thread it is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

class TDelayRelay {
public:
    struct TLimits {
        int Connections = 64;
        std::chrono::milliseconds Lifetime{std::chrono::hours(1)};
    };
    TDelayRelay(int TargetPort, std::chrono::microseconds DelayEachWay, TLimits Limits);
    TDelayRelay(int TargetPort, std::chrono::microseconds DelayEachWay)
        : TDelayRelay(TargetPort, DelayEachWay, TLimits{}) {}
    ~TDelayRelay();
    TDelayRelay(const TDelayRelay&) = delete;
    TDelayRelay& operator=(const TDelayRelay&) = delete;

    // The port of 127.0.0.1 it listens on.
    int Port() const { return FPort; }
    // Data read from now on waits this long (what waits already keeps its time).
    void SetDelay(std::chrono::microseconds DelayEachWay) { FDelay = DelayEachWay.count(); }
    int64_t RoundTrips() const { return FRoundTrips; }
    // Connections taken since the start; those closed at once for the bound included.
    int64_t Accepted() const { return FAccepted; }
    // True once its lifetime ended.
    bool Ended() const { return FEnded; }

private:
    struct TState;
    void Run();

    const int FTargetPort;
    const TLimits FLimits;
    int FPort = 0;
    int FListen = -1;
    int FWake[2] = {-1, -1}; // written by the destructor: the thread ends
    std::atomic<int64_t> FDelay;
    std::atomic<int64_t> FRoundTrips{0}, FAccepted{0};
    std::atomic<bool> FEnded{false};
    std::thread FThread;
};

// A libpq connection string with its port replaced: the same server through a relay.
std::string WithPort(const std::string& ConnInfo, int Port);

// Sockets of 127.0.0.1: one listening at a free port (Port gets it), and a connection to a port
// that sends what it is given at once (no waiting to fill a packet); -1 when it is refused.
int ListenOnLoopback(int& Port);
int ConnectToLoopback(int Port);
