// The connection against a scripted server that answers as the server's
// TCP command interface does, with its faults: late, in pieces, never,
// too long, not text.
#include <gtest/gtest.h>

#include <atomic>

#include "clients/harbick/harbick_model.h"
#include "clients/harbick/moltrane_client.h"
#include "clients/harbick/tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// Points the client at the scripted server on loopback. The kernel picks the port at run time, and
// the cast loses nothing because a TCP port fits in 16 bits.
void Aim(CMoltraneClient& client, const ScriptedServer& server) {
    client.SetHost("127.0.0.1");
    client.SetPort(static_cast<std::uint16_t>(server.Port()));
}

TEST(MoltraneClient, ReadsEachReplyWholeHoweverItArrives) {
    struct Case {
        const char* what;
        ScriptedServer::Reply reply;
        std::chrono::milliseconds greetingDelay;
    };
    // The reply braces fill pieces, delay, pieceDelay and answer in that order. In the second case
    // "Pa" goes out at once, "g" 300 ms later and "er" with the line end after 600 ms, so a client
    // that took its first receive for the whole reply would return "Pa".
    const Case cases[] = {
        {"after one second", {{"Pager"}, 1000ms, 0ms, true}, 0ms},
        {"in three pieces", {{"Pa", "g", "er"}, 0ms, 300ms, true}, 0ms},
        {"after a late greeting", {{"Pager"}, 0ms, 0ms, true}, 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](const std::string&) { return c.reply; }, c.greetingDelay);
        CMoltraneClient client;
        Aim(client, server);
        EXPECT_EQ(client.GetTypeName(7), "Pager");
        EXPECT_EQ(client.GetFailure(), CMoltraneClient::Failure::None);
        // The server logs the exact bytes it received, so this also shows that waiting for a slow
        // reply did not make the client send the query twice.
        EXPECT_EQ(server.Commands(), std::vector<std::string>{"[GetTypeName(7)]"});
        // The next command on the same connection gets its own reply.
        EXPECT_EQ(client.GetTypeName(8), "Pager");
        EXPECT_EQ(server.Connections(), 1);
    }
}

// A state change goes out once and the connection is dropped, so that its
// late reply is not read as the next command's; a query is tried again.
TEST(MoltraneClient, NoAnswerSendsAChangeOnceAndDropsTheConnection) {
    // Atomic because the handler reads it on the server's thread while the test thread switches it
    // on.
    std::atomic<bool> answer{false};
    ScriptedServer server([&](const std::string& command) {
        // The text matters only once answer is true. Until then the server records the command,
        // stays silent and keeps the connection open, so the client has to end the wait itself.
        ScriptedServer::Reply reply =
            ScriptedServer::Line(command == "[GetTypeName(1)]" ? "T" : "1");
        reply.answer = answer.load();
        return reply;
    });
    CMoltraneClient client;
    Aim(client, server);
    // Five attempts below go unanswered, one for each change and three for the query, so a long
    // wait here would be paid five times over.
    client.SetReplyTimeout(300);
    EXPECT_FALSE(client.SetTargetActive("Anna", false));
    EXPECT_EQ(client.GetFailure(), CMoltraneClient::Failure::NoAnswer);
    EXPECT_FALSE(client.WriteGroupMembers("Team", "Anna"));
    EXPECT_EQ(client.GetTypeName(2), "");
    answer.store(true);
    EXPECT_EQ(client.GetTypeName(1), "T");
    // Commands are logged before the handler decides to answer, so the silent ones are listed too.
    // Two changes once each, one query three times and the answered query make 2 + 3 + 1 = 6
    // commands. Each of the first five costs its connection, which gives the same number below.
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"[ActivateTarget(Anna,0)]", "[HarbickMembers(Team,Anna)]",
                                        "[GetTypeName(2)]", "[GetTypeName(2)]", "[GetTypeName(2)]",
                                        "[GetTypeName(1)]"}));
    // A new connection after every time-out.
    EXPECT_EQ(server.Connections(), 6);
}

TEST(MoltraneClient, RefusesHostileRepliesAndUnsendableNames) {
    struct Case {
        const char* what;
        std::string reply;
        CMoltraneClient::Failure failure;
    };
    // The long line is 1,048,576 bytes before its line end. The byte 0xFC can't occur in UTF-8,
    // and 0xC0 0xAF is a two-byte spelling of "/", which UTF-8 allows only in its one-byte form.
    const Case cases[] = {
        {"a line of 1 MB", std::string(1 << 20, 'x'), CMoltraneClient::Failure::TooLong},
        {"bytes that are not UTF-8", "Gru\xfc\xdf", CMoltraneClient::Failure::NotUtf8},
        {"an overlong form", "\xc0\xaf", CMoltraneClient::Failure::NotUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](const std::string&) { return ScriptedServer::Line(c.reply); });
        CMoltraneClient client;
        Aim(client, server);
        EXPECT_EQ(client.GetTypeName(1), "");
        EXPECT_EQ(client.GetFailure(), c.failure);
        EXPECT_FALSE(client.GetFailureText().empty());
    }
    // This server would answer "1" to anything, so a false result below can only come from the
    // client refusing before it sends. The empty command log at the end confirms it.
    ScriptedServer server([](const std::string&) { return ScriptedServer::Line("1"); });
    CMoltraneClient client;
    Aim(client, server);
    // Brackets, commas and parentheses are the command's own syntax: "A,B" as a target name would
    // turn two arguments into three. The empty name would leave an argument blank.
    for (const char* name : {"A][B", "A,B", "A(B", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(client.SetTargetActive(name, true));
        EXPECT_EQ(client.GetFailure(), CMoltraneClient::Failure::Unsendable);
        EXPECT_FALSE(client.WriteGroupMembers(name, "Anna"));
        // The empty name is left out here, since joined to "Anna" and a tab it gives a list with a
        // valid first member, about which this test claims nothing.
        if (*name != '\0') {
            EXPECT_FALSE(client.WriteGroupMembers("Team", std::string("Anna\t") + name));
        }
    }
    EXPECT_TRUE(server.Commands().empty());
}

TEST(MoltraneClient, PrefixesTheCommandPasswordAndSkipsNotifications) {
    // Only the last piece gets a line end from the server, so the notification carries its own.
    // The client receives two lines for one command and must return the second.
    ScriptedServer server([](const std::string&) {
        return ScriptedServer::Reply{{"[ConfigChanged(D)]\r\n", "Pager"}};
    });
    CMoltraneClient client;
    Aim(client, server);
    client.SetCommandPassword("geheim");
    EXPECT_EQ(client.GetTypeName(3), "Pager");
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"geheim@[GetTypeName(3)]"});
}

// The inner scope starts a server only to learn a port and then destroys it, so nothing is
// listening there when the client connects.
TEST(MoltraneClient, UnreachableServerAnswersEmpty) {
    int port = 0;
    {
        ScriptedServer gone([](const std::string&) { return ScriptedServer::Line(""); });
        port = gone.Port();
    }
    CMoltraneClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(static_cast<std::uint16_t>(port));
    harbick::CReceiverArray model;
    // A row from before makes the last checks meaningful: a failed refresh must leave the model
    // empty and not show old receivers as if they were current.
    model.push_back({1, "Old", 1, "1"});
    EXPECT_FALSE(model.RefreshFromServer(client).empty());
    EXPECT_EQ(client.GetFailure(), CMoltraneClient::Failure::Unreachable);
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(client.GetLastChange(), "");
}

} // namespace
