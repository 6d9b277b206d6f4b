#include "DelayRelay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

using TClock = std::chrono::steady_clock;
constexpr std::chrono::microseconds SpinBefore(200);

namespace {
// A direction stops reading while this much waits in it: a slow reader slows its writer, as
// a network does, instead of filling the memory.
constexpr size_t MaxWaiting = 4 << 20;

// One direction of a connection: what was read from one end, and when it may go to the other.
struct TDirection {
    struct TChunk {
        TClock::time_point Due;
        std::string Bytes;
        size_t Sent = 0;
    };
    int From = -1, To = -1;
    std::deque<TChunk> Waiting;
    size_t WaitingBytes = 0;
    bool FromClosed = false; // its end sends no more: once all is passed on, ours neither
    bool ToShut = false;

    bool MayRead() const { return !FromClosed && WaitingBytes < MaxWaiting; }
    bool Due(TClock::time_point Now) const { return !Waiting.empty() && Waiting.front().Due <= Now; }
};

struct TConnection {
    int Client = -1, Server = -1;
    TDirection Up, Down;    // client to server, server to client
    bool ClientTurn = true; // the client's next send begins a round trip
    bool Broken = false;

    TConnection(int C, int S) : Client(C), Server(S) {
        Up.From = Down.To = C;
        Up.To = Down.From = S;
    }
    ~TConnection() {
        close(Client);
        close(Server);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    bool Done() const { return Broken || (Up.ToShut && Down.ToShut); }
};

sockaddr_in Loopback(int Port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    return a;
}

void NoDelay(int Fd) {
    int one = 1;
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void NonBlocking(int Fd) {
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

// Reads what the direction's source has; false when the connection broke.
bool ReadInto(TDirection& D, TClock::time_point Now, std::chrono::microseconds Delay) {
    char buf[65536];
    ssize_t n = read(D.From, buf, sizeof buf);
    if (n > 0) {
        D.Waiting.push_back({Now + Delay, std::string(buf, static_cast<size_t>(n))});
        D.WaitingBytes += static_cast<size_t>(n);
    } else if (n == 0) {
        D.FromClosed = true;
    } else if (errno != EAGAIN && errno != EINTR) {
        return false;
    }
    return true;
}

// Passes on what is due, in order; answers how many whole chunks went, or -1 when the
// connection broke.
int WriteDue(TDirection& D, TClock::time_point Now) {
    int chunks = 0;
    while (D.Due(Now)) {
        auto& c = D.Waiting.front();
        ssize_t n = send(D.To, c.Bytes.data() + c.Sent, c.Bytes.size() - c.Sent, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR ? chunks : -1;
        c.Sent += static_cast<size_t>(n);
        if (c.Sent < c.Bytes.size()) break;
        D.WaitingBytes -= c.Bytes.size();
        D.Waiting.pop_front();
        ++chunks;
    }
    if (D.FromClosed && D.Waiting.empty() && !D.ToShut) {
        shutdown(D.To, SHUT_WR);
        D.ToShut = true;
    }
    return chunks;
}
} // namespace

int ListenOnLoopback(int& Port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) close(s);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    Port = ntohs(a.sin_port);
    return s;
}

int ConnectToLoopback(int Port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a = Loopback(Port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    NoDelay(s);
    return s;
}

TDelayRelay::TDelayRelay(int TargetPort, std::chrono::microseconds DelayEachWay, TLimits Limits)
    : FTargetPort(TargetPort), FLimits(Limits), FDelay(DelayEachWay.count()) {
    FListen = ListenOnLoopback(FPort);
    NonBlocking(FListen);
    if (pipe2(FWake, O_CLOEXEC) != 0) {
        close(FListen);
        throw std::runtime_error("the relay cannot make its pipe");
    }
    FThread = std::thread([this] { Run(); });
}

TDelayRelay::~TDelayRelay() {
    char c = 0;
    (void)!write(FWake[1], &c, 1);
    FThread.join();
    close(FWake[0]);
    close(FWake[1]);
}

void TDelayRelay::Run() {
    // The kernel may let a sleeping thread's timer run late by its slack (50 us by default) to
    // save wake-ups; the relay's delays are meant to the microsecond.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::vector<std::unique_ptr<TConnection>> connections;
    const TClock::time_point end = TClock::now() + FLimits.Lifetime;
    std::vector<pollfd> fds;
    bool expired = false;
    for (;;) {
        TClock::time_point now = TClock::now();
        if (now >= end) {
            expired = true;
            break;
        }
        // What to wait for: new connections, readable sources, and destinations with data due;
        // until the next piece of data falls due.
        TClock::time_point wake = end;
        fds.assign({{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}});
        for (const auto& c : connections) {
            for (const TDirection* d : {&c->Up, &c->Down})
                if (!d->Waiting.empty()) wake = std::min(wake, d->Waiting.front().Due);
            short client = (c->Up.MayRead() ? POLLIN : 0) | (c->Down.Due(now) ? POLLOUT : 0);
            short server = (c->Down.MayRead() ? POLLIN : 0) | (c->Up.Due(now) ? POLLOUT : 0);
            fds.push_back({c->Client, client, 0});
            fds.push_back({c->Server, server, 0});
        }
        // The last moments before data falls due are spun through rather than slept: a wake-up
        // comes late by tens of microseconds or more on a busy machine.
        if (wake != end && wake - now <= SpinBefore) {
            while (TClock::now() < wake) {
            }
            now = wake;
        }
        const TClock::time_point sleepUntil = wake == end ? end : wake - SpinBefore;
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(sleepUntil - now, TClock::duration(0)));
        timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                         static_cast<long>(wait.count() % 1000000000)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) break;
        if (fds[0].revents) break; // the owner goes

        now = TClock::now();
        const std::chrono::microseconds delay(FDelay.load());
        for (size_t i = 0; i < connections.size(); ++i) {
            TConnection& c = *connections[i];
            short client = fds[2 + 2 * i].revents, server = fds[3 + 2 * i].revents;
            if ((client | server) & (POLLERR | POLLNVAL)) c.Broken = true;
            if (!c.Broken && (client & (POLLIN | POLLHUP)) && c.Up.MayRead()) {
                size_t before = c.Up.Waiting.size();
                c.Broken = !ReadInto(c.Up, now, delay);
                if (c.Up.Waiting.size() > before && c.ClientTurn) {
                    ++FRoundTrips;
                    c.ClientTurn = false;
                }
            }
            if (!c.Broken && (server & (POLLIN | POLLHUP)) && c.Down.MayRead())
                c.Broken = !ReadInto(c.Down, now, delay);
            // Whatever is due goes, also what fell due while this round ran.
            int up = c.Broken ? 0 : WriteDue(c.Up, now);
            int down = c.Broken || up < 0 ? 0 : WriteDue(c.Down, now);
            if (up < 0 || down < 0) c.Broken = true;
            if (down > 0) c.ClientTurn = true;
        }
        std::erase_if(connections, [](const auto& c) { return c->Done(); });

        if (fds[1].revents & POLLIN) {
            for (;;) {
                int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) break;
                ++FAccepted;
                int server = static_cast<int>(connections.size()) < FLimits.Connections
                                 ? ConnectToLoopback(FTargetPort)
                                 : -1;
                if (server < 0) {
                    close(client);
                    continue;
                }
                NoDelay(client);
                NonBlocking(client);
                NonBlocking(server);
                connections.push_back(std::make_unique<TConnection>(client, server));
            }
        }
    }
    // No new connection once the first of the old ones sees the end.
    close(FListen);
    FListen = -1;
    FEnded = expired;
    connections.clear();
}

std::string WithPort(const std::string& ConnInfo, int Port) {
    std::string s = " " + ConnInfo;
    size_t at = s.find(" port=");
    if (at == std::string::npos) throw std::runtime_error("no port in the connection string");
    size_t end = std::min(s.find(' ', at + 1), s.size());
    s.replace(at, end - at, " port=" + std::to_string(Port));
    return s.substr(1);
}
