/*
 * Drives WMI connections, the client that keeps them and the choice of backend, mostly against a
 * simulated server that returns scripted results and records the calls reaching it. A test sets
 * the server's fields, acts through a connection, then reads the returned value, the status, the
 * last result and the recorded calls. Process starts and queries need a Connect first, while
 * Shutdown connects by itself. The local backend test instead reads the machine it runs on.
 */
#include "script/plant/wmi_client.h"

#include <gtest/gtest.h>

#include "base/profile.h"
#include "base/profile.h"
#include "platform/tests/support/simulated_wmi.h"
#include "script/plant/wmi_backends.h"
#include "script/plant/wmi_backends.h"

namespace {

using namespace platform;

// The text is split at the first backslash and both parts are trimmed, while the full name keeps
// the text as typed. Without a backslash the host becomes the domain, but an empty text leaves all
// three empty. In "A\b\c" the user is "b" and the rest survives only in the full name. The split
// is done without a Connect, so no backend is needed.
TEST(WmiConnection, TheUserTextNamesDomainAndUser) {
    const struct {
        const char* user;
        const char* domain;
        const char* name;
        const char* full;
    } cases[] = {
        {"PLANT\\operator", "PLANT", "operator", "PLANT\\operator"},
        {"operator", "srv01", "operator", "srv01\\operator"},
        {" PLANT \\ operator ", "PLANT", "operator", " PLANT \\ operator "},
        {"A\\b\\c", "A", "b", "A\\b\\c"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        CWmiConnection connection("srv01", c.user, "pw", nullptr);
        EXPECT_EQ(connection.GetCredentials().domain, c.domain);
        EXPECT_EQ(connection.GetCredentials().user, c.name);
        EXPECT_EQ(connection.GetCredentials().fullUser, c.full);
        EXPECT_EQ(connection.GetCredentials().password, "pw");
    }
}

// Status 0 is connected, 1 an unregistered class, 2 either of the two access-denied codes and 3
// the other failures listed. The last result keeps the code of the final attempt, so a retry that
// succeeds ends with S_OK.
TEST(WmiConnection, ConnectResultsGiveTheirStatus) {
    const struct {
        std::vector<HRESULT> results;
        bool connected;
        int status;
        HRESULT last;
        std::size_t connects;
    } cases[] = {
        {{}, true, 0, S_OK, 1},
        {{kClassNotRegistered}, false, 1, kClassNotRegistered, 1},
        {{kAccessDenied}, false, 2, kAccessDenied, 1},
        {{kWbemAccessDenied}, false, 2, kWbemAccessDenied, 1},
        {{kWbemTimedOut}, false, 3, kWbemTimedOut, 1},
        // An older service refuses the wait flag: once more without it.
        {{kWbemInvalidParameter, S_OK}, true, 0, S_OK, 2},
        {{kWbemInvalidParameter, kWbemInvalidParameter}, false, 3, kWbemInvalidParameter, 2},
        // Refused local credentials fail; no second try under our account.
        {{kWbemLocalCredentials}, false, 3, kWbemLocalCredentials, 1},
        {{kWbemInvalidParameter, kWbemLocalCredentials}, false, 3, kWbemLocalCredentials, 2},
    };
    for (const auto& c : cases) {
        // The first row has no scripted result, so its trace falls back to 0 instead of indexing
        // an empty list.
        SCOPED_TRACE(c.results.size() ? c.results[0] : 0);
        SimulatedWmiServer server;
        server.connectResults.assign(c.results.begin(), c.results.end());
        CWmiConnection connection("srv01", "PLANT\\operator", "secret", &server);
        EXPECT_EQ(connection.Connect(), c.connected);
        EXPECT_EQ(connection.GetStatus(), c.status);
        EXPECT_EQ(connection.GetLastResult(), c.last);
        ASSERT_EQ(server.calls.size(), c.connects);
        EXPECT_EQ(server.calls[0].flags, kWmiConnectUseMaxWait);
        // The second attempt may drop the flag but must carry the same credentials as the first.
        for (const auto& call : server.calls) {
            EXPECT_EQ(call.credentials.fullUser, "PLANT\\operator");
            EXPECT_EQ(call.credentials.password, "secret");
        }
        if (c.connects == 2) {
            EXPECT_EQ(server.calls[1].flags, 0u);
        }
    }
}

// A null backend reports the same status and code as a class that is not registered, so callers
// handle one case. Shutdown fails in the same way.
TEST(WmiConnection, ANoBackendHostIsNotRegistered) {
    CWmiConnection connection("winbox", "operator", "pw", nullptr);
    EXPECT_FALSE(connection.Connect());
    EXPECT_EQ(connection.GetStatus(), CWmiConnection::kNotRegistered);
    EXPECT_EQ(connection.GetLastResult(), kClassNotRegistered);
    EXPECT_FALSE(connection.Shutdown(kWmiShutdown));
    EXPECT_FALSE(TestWmiConnection("winbox", "", "", nullptr));
}

TEST(WmiConnection, ShutdownReadsWhatTheMethodReturned) {
    SimulatedWmiServer server;
    CWmiConnection connection("srv01", "operator", "secret", &server);
    // Its own connection: no Connect needed, and none left behind.
    for (std::int32_t flags : {0, 1, 2, 4, 5, 6, 8, 12}) {
        SCOPED_TRACE(flags);
        // Cleared each round so that exactly two calls remain, the connect and then the shutdown
        // with its flags unchanged.
        server.calls.clear();
        EXPECT_TRUE(connection.Shutdown(flags));
        ASSERT_EQ(server.calls.size(), 2u);
        EXPECT_EQ(server.calls[1].what, "shutdown");
        EXPECT_EQ(server.calls[1].flags, static_cast<std::uint32_t>(flags));
        EXPECT_EQ(server.calls[1].credentials.fullUser, "srv01\\operator");
    }
    // Shutdown used a connection of its own, so this object's state is still unconnected.
    EXPECT_FALSE(connection.IsConnected());
    server.shutdownReturn = 1191; // the service refuses: not a success
    EXPECT_FALSE(connection.Shutdown(kWmiShutdown));
    EXPECT_EQ(connection.GetLastResult(), 1191);
    // Reset to success, so that the next failure can come only from the call itself and not from
    // the value the method returned. Both kinds end up in the last result.
    server.shutdownReturn = 0;
    server.methodResult = kWbemFailed;
    EXPECT_FALSE(connection.Shutdown(kWmiShutdown));
    EXPECT_EQ(connection.GetLastResult(), kWbemFailed);
    // A wrong password is access denied, and nothing is shut down.
    server.calls.clear();
    CWmiConnection refused("srv01", "operator", "wrong", &server);
    EXPECT_FALSE(refused.Shutdown(kWmiReboot));
    EXPECT_EQ(refused.GetStatus(), CWmiConnection::kDenied);
    // Only the connect was recorded: a refused login stops before the shutdown is sent.
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].what, "connect");
}

TEST(WmiConnection, ProcessStartAndQueriesNeedAConnection) {
    SimulatedWmiServer server;
    server.objects = {WmiObject{{{"Caption", "first"}}}, WmiObject{{{"Caption", "second"}}}};
    CWmiConnection connection("srv01", "", "", &server);
    EXPECT_FALSE(connection.CreateProcess("notepad.exe"));
    EXPECT_FALSE(connection.ExecQuery("Select * from Win32_OperatingSystem"));
    EXPECT_FALSE(connection.GetObject("Win32_OperatingSystem"));
    // The three refusals above are decided in the connection; nothing reached the server.
    EXPECT_TRUE(server.calls.empty());

    ASSERT_TRUE(connection.Connect());
    // The command line must arrive with its inner quotes untouched.
    EXPECT_TRUE(connection.CreateProcess("cmd /c \"a b\""));
    EXPECT_EQ(server.calls.back().detail, "cmd /c \"a b\"");
    // The call succeeds but the method returns 9. A nonzero return counts as failure and becomes
    // the last result.
    server.createReturn = 9; // path not found
    EXPECT_FALSE(connection.CreateProcess("missing.exe"));
    EXPECT_EQ(connection.GetLastResult(), 9);

    auto enumerator = connection.ExecQuery("Select * from Win32_OperatingSystem");
    ASSERT_TRUE(enumerator);
    EXPECT_EQ(connection.NextObject(*enumerator)->properties["Caption"], "first");
    EXPECT_EQ(connection.NextObject(*enumerator)->properties["Caption"], "second");
    // Past the second of two objects the enumerator yields nothing, which is how a caller sees the
    // end.
    EXPECT_FALSE(connection.NextObject(*enumerator));
    // Gives the first object again although the enumerator above is used up, so it does not share
    // that position.
    EXPECT_EQ(connection.GetObject("Win32_OperatingSystem")->properties["Caption"], "first");
    connection.Disconnect();
    EXPECT_FALSE(connection.CreateProcess("notepad.exe"));
}

// Host, user and password together select a connection and are compared exactly: another password
// or "SRV01" for "srv01" gives a different one. The same three return the same pointer.
TEST(WmiClient, ConnectionsByHostAndCredentials) {
    SimulatedWmiServer server;
    CWmiClient client(&server);
    CWmiConnection* a = client.GetConnection("srv01", "op", "secret");
    EXPECT_EQ(client.GetConnection("srv01", "op", "secret"), a);
    EXPECT_NE(client.GetConnection("srv01", "op", "other"), a);
    EXPECT_NE(client.GetConnection("SRV01", "op", "secret"), a);
    EXPECT_TRUE(server.calls.empty()); // made unconnected
    ASSERT_TRUE(a->Connect());
    // Closes the connections but keeps the entries, so the pointer can still be asked for its
    // state on the next line.
    client.DisconnectAll();
    EXPECT_FALSE(a->IsConnected());
    // The entry behind the pointer is removed here, so nothing below uses it.
    client.RemoveConnection("srv01", "op", "secret");
    EXPECT_TRUE(TestWmiConnection("srv01", "op", "secret", &server));
    EXPECT_FALSE(TestWmiConnection("srv01", "op", "wrong", &server));
}

TEST(WmiLocal, TheOperatingSystemQueryAndNoCredentials) {
    // Declared before the connections that receive its raw pointer, so it is destroyed after them.
    const auto backend = MakeLocalWmiBackend();
    CWmiConnection withUser("localhost", "operator", "pw", backend.get());
    // The local backend refuses a user name and password even for its own host; the connection
    // below succeeds with both empty.
    EXPECT_FALSE(withUser.Connect());
    EXPECT_EQ(withUser.GetLastResult(), kWbemLocalCredentials);

    CWmiConnection local("localhost", "", "", backend.get());
    ASSERT_TRUE(local.Connect());
    // Upper case and the double space are deliberate: the query must be recognised whatever its
    // case and spacing here.
    auto enumerator = local.ExecQuery("SELECT *  FROM Win32_OperatingSystem");
    ASSERT_TRUE(enumerator);
    const auto os = local.NextObject(*enumerator);
    ASSERT_TRUE(os);
    EXPECT_FALSE(os->properties.at("Caption").empty());
    // std::stoull throws on text that does not start with a number, so this also checks that the
    // property is numeric.
    EXPECT_GT(std::stoull(os->properties.at("TotalVisibleMemorySize")), 0u);
    EXPECT_FALSE(local.NextObject(*enumerator));
    // Another class is refused as an invalid query, which differs from an empty result. Starting a
    // process is reported as not implemented.
    EXPECT_FALSE(local.ExecQuery("Select * from Win32_Process"));
    EXPECT_EQ(local.GetLastResult(), kWbemInvalidQuery);
    EXPECT_FALSE(local.CreateProcess("true"));
    EXPECT_EQ(local.GetLastResult(), E_NOTIMPL);
}

TEST(WmiBackends, LocalHostsLocallyOthersOverSshOnceAKeyIsSet) {
    // Without settings there is no key, so only names of the local machine get a backend, whatever
    // their case; the empty host and "." count as local.
    CWmiBackends none(nullptr, "/var/lib/moltrane");
    for (const char* host : {"", ".", "localhost", "LOCALHOST", "127.0.0.1"}) {
        EXPECT_NE(none.For(host), nullptr) << host;
    }
    EXPECT_EQ(none.For("winbox"), nullptr);
    // The null backend goes straight into a connection, which turns it into the not-registered
    // status.
    CWmiConnection unreachable("winbox", "op", "pw", none.For("winbox"));
    EXPECT_FALSE(unreachable.Connect());
    EXPECT_EQ(unreachable.GetStatus(), CWmiConnection::kNotRegistered);

    const std::string file = ::testing::TempDir() + "wmi_backends.ini";
    {
        // The writer's scope ends before the second profile opens the same file.
        CProfile writer(file);
        ASSERT_TRUE(writer.WriteString(kRemoteControlSection, "SshKeyFile", "/etc/moltrane/key"));
    }
    CProfile settings(file);
    CWmiBackends ssh(&settings, "/var/lib/moltrane");
    EXPECT_NE(ssh.For("winbox"), nullptr);
    // A key adds a backend for remote hosts, and the local host must still get a different one.
    EXPECT_NE(ssh.For("winbox"), ssh.For("localhost"));
}

} // namespace
