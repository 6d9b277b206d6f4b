// The private server itself: it answers on its socket, survives a stop and a start, and
// leaves nothing behind.
#include "PgServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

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
