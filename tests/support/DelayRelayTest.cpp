// The slow link: what goes through arrives whole and in order, later by at least its delay;
// its round trips are counted; it keeps to its bounds and stops by itself. Times are checked
// only from below: a busy machine makes everything slower, never faster.
#include "DelayRelay.h"
#include "PgServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Sends back whatever each connection sends, until it closes.
class TEchoServer {
public:
    TEchoServer() {
        FListen = ListenOnLoopback(Port);
        FAcceptor = std::thread([this] {
            for (;;) {
                int c = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard lock(FMutex);
                FEchoes.emplace_back([c] {
                    char buf[8192];
                    for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
                        if (send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
                    close(c);
                });
            }
        });
    }
    ~TEchoServer() {
        shutdown(FListen, SHUT_RDWR); // ends the acceptor's wait
        FAcceptor.join();
        close(FListen);
        for (auto& t : FEchoes)
            t.join();
    }
    int Port = 0;

private:
    int FListen = -1;
    std::mutex FMutex;
    std::thread FAcceptor;
    std::vector<std::thread> FEchoes;
};

struct TSocket {
    int Fd;
    explicit TSocket(int F) : Fd(F) {}
    ~TSocket() {
        if (Fd >= 0) close(Fd);
    }
};

// Reads exactly Size bytes; fewer at the end of the stream.
std::string ReadExactly(int Fd, size_t Size) {
    std::string r;
    char buf[65536];
    while (r.size() < Size) {
        ssize_t n = read(Fd, buf, std::min(sizeof buf, Size - r.size()));
        if (n <= 0) break;
        r.append(buf, static_cast<size_t>(n));
    }
    return r;
}

// Sends a byte and waits for it to come back.
bool Exchange(int Fd) {
    char c = 'x';
    return send(Fd, &c, 1, MSG_NOSIGNAL) == 1 && ReadExactly(Fd, 1) == "x";
}

// Whether the stream ended (or broke): the relay closed it.
bool Ends(int Fd) {
    char c;
    return read(Fd, &c, 1) <= 0;
}
} // namespace

TEST(DelayRelayTest, EveryByteArrivesUnchangedAndInOrderBothWays) {
    TEchoServer echo;
    TDelayRelay relay(echo.Port, 1ms);
    TSocket client(ConnectToLoopback(relay.Port()));
    ASSERT_GE(client.Fd, 0);
    std::string sent(3 << 20, '\0');
    std::mt19937 random(7);
    for (auto& c : sent)
        c = static_cast<char>(random());
    // Pieces of every size, written while the echo is read.
    std::thread writer([&] {
        std::mt19937 sizes(11);
        for (size_t at = 0; at < sent.size();) {
            size_t n = std::min<size_t>(sizes() % 70000 + 1, sent.size() - at);
            ssize_t w = send(client.Fd, sent.data() + at, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            at += static_cast<size_t>(w);
        }
    });
    std::string back = ReadExactly(client.Fd, sent.size());
    writer.join();
    EXPECT_EQ(back.size(), sent.size());
    EXPECT_TRUE(back == sent) << "the echo differs from what was sent";
}

TEST(DelayRelayTest, ARoundTripTakesAtLeastTheDelayBothWaysAndIsCounted) {
    TEchoServer echo;
    TDelayRelay relay(echo.Port, 15ms);
    TSocket client(ConnectToLoopback(relay.Port()));
    ASSERT_GE(client.Fd, 0);
    constexpr int Rounds = 5;
    for (int i = 0; i < Rounds; ++i) {
        auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(Exchange(client.Fd));
        EXPECT_GE(std::chrono::steady_clock::now() - began, 30ms);
    }
    EXPECT_EQ(relay.RoundTrips(), Rounds);
    // A new delay holds for what is read from then on.
    relay.SetDelay(40ms);
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exchange(client.Fd));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 80ms);
    EXPECT_EQ(relay.RoundTrips(), Rounds + 1);
}

TEST(DelayRelayTest, ConnectionsBeyondItsBoundAreClosedAtOnce) {
    TEchoServer echo;
    TDelayRelay relay(echo.Port, 0ms, {.Connections = 2});
    TSocket first(ConnectToLoopback(relay.Port())), second(ConnectToLoopback(relay.Port()));
    ASSERT_TRUE(Exchange(first.Fd));
    ASSERT_TRUE(Exchange(second.Fd));
    TSocket third(ConnectToLoopback(relay.Port()));
    EXPECT_TRUE(third.Fd < 0 || Ends(third.Fd));
    EXPECT_TRUE(Exchange(first.Fd)) << "the others go on";
    EXPECT_TRUE(Exchange(second.Fd));
    EXPECT_EQ(relay.Accepted(), 3);
}

TEST(DelayRelayTest, ItStopsAtTheEndOfItsLifetime) {
    TEchoServer echo;
    TDelayRelay relay(echo.Port, 0ms, {.Lifetime = 300ms});
    TSocket client(ConnectToLoopback(relay.Port()));
    ASSERT_GE(client.Fd, 0);
    EXPECT_TRUE(Ends(client.Fd)); // waits for the end
    EXPECT_TRUE(relay.Ended());
    EXPECT_LT(ConnectToLoopback(relay.Port()), 0) << "it listens no more";
}

TEST(DelayRelayTest, ItStopsWhenItsOwnerGoes) {
    TEchoServer echo;
    auto relay = std::make_unique<TDelayRelay>(echo.Port, 5ms);
    int port = relay->Port();
    TSocket client(ConnectToLoopback(port));
    ASSERT_TRUE(Exchange(client.Fd));
    relay.reset();
    EXPECT_TRUE(Ends(client.Fd));
    EXPECT_LT(ConnectToLoopback(port), 0);
}

// The private server over TLS through the relay: TLS notices any byte changed or out of place.
TEST(DelayRelayTest, CarriesATlsConnectionToTheTestServer) {
    TPgServer server(TPgServer::TDurability::Fast, TPgServer::TNetwork::Tls);
    TDelayRelay relay(server.Port(), 2ms);
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(
        PQconnectdb(WithPort(server.ConnInfo(), relay.Port()).c_str()), PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    EXPECT_EQ(PQsslInUse(c.get()), 1);
    int64_t connecting = relay.RoundTrips();
    // The request for TLS, the handshake, the start-up message and the two password steps.
    EXPECT_GE(connecting, 4);
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexec(c.get(), "SELECT string_agg(g::text, ',') FROM generate_series(1, 20000) g"), PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK);
    std::string expected;
    for (int i = 1; i <= 20000; ++i)
        expected += (i > 1 ? "," : "") + std::to_string(i);
    EXPECT_EQ(PQgetvalue(r.get(), 0, 0), expected);
    EXPECT_EQ(relay.RoundTrips(), connecting + 1);
}
