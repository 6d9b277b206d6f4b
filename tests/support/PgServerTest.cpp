// The private server itself: it answers on its socket, survives a stop and a start, and
// leaves nothing behind.
#include "PgServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <filesystem>

namespace {
bool Answers(const std::string& ConnInfo) {
    PGconn* c = PQconnectdb(ConnInfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(c, "SELECT 41 + 1");
        ok = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "42";
        PQclear(r);
    }
    PQfinish(c);
    return ok;
}
} // namespace

TEST(PgServerTest, AnswersStopsStartsAndLeavesNothingBehind) {
    std::string folder;
    {
        TPgServer server;
        folder = server.Folder();
        EXPECT_TRUE(std::filesystem::exists(folder + "/.s.PGSQL.5432"));
        EXPECT_TRUE(Answers(server.ConnInfo()));
        std::string db = server.CreateDatabase("other");
        EXPECT_TRUE(Answers(db));
        server.Stop(TPgServer::TStopMode::Immediate);
        EXPECT_FALSE(Answers(server.ConnInfo()));
        server.Start();
        EXPECT_TRUE(Answers(db));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// In Tls mode the server takes TCP connections on 127.0.0.1 with TLS and a password only; its
// key and the password file are for their owners' eyes, and everything goes with the object.
TEST(PgServerTest, TlsModeTakesOnlyEncryptedConnectionsWithThePassword) {
    std::string folder;
    {
        TPgServer server(TPgServer::TDurability::Fast, TPgServer::TNetwork::Tls);
        folder = server.Folder();
        EXPECT_GT(server.Port(), 0);
        EXPECT_TRUE(Answers(server.ConnInfo()));
        EXPECT_TRUE(Answers(server.CreateDatabase("other")));
        EXPECT_FALSE(Answers(server.ConnInfo() + " sslmode=disable"));
        for (const std::string& file : {server.PassFile(), folder + "/tls/server.key"}) {
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
        EXPECT_FALSE(std::filesystem::exists(folder + "/tls/ca.key")) << "the authority signs nothing more";
        // A stop and a start keep the port, as a restarted office server does.
        server.Stop();
        EXPECT_FALSE(Answers(server.ConnInfo()));
        server.Start();
        EXPECT_TRUE(Answers(server.ConnInfo()));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}
