// The bus policy of dist/dbus-1/system.d/org.moltrane.conf on a private
// dbus-daemon with the rules of a system bus: the server's user owns the
// service name and calls it, a member of the server's group calls it, any
// other user can neither call nor own a Moltrane name. The file is used as
// installed, with the server's user and group replaced by ones this machine
// has (the test's own user; "nogroup", the group of "nobody"). The other
// users' part needs root, to run a client as them.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dde_bus_client.h"
#include "platform/dde_bus_server.h"
#include "platform/tests/support/private_bus.h"

namespace {

using platform::DdeBusCaller;
using platform::DdeStatus;

// The rules of Debian's system bus that matter here.
constexpr const char* kSystemRules = R"(  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
)";

class OneItem : public platform::IDdeBusHandler {
public:
    bool HasTopic(const std::string& topic) override { return topic == "System"; }
    std::vector<std::string> ListTopics() override { return {"System"}; }
    DdeStatus ListItems(const DdeBusCaller&, const std::string&,
                        std::vector<std::string>& items) override {
        items = {"Shift"};
        return DdeStatus::Ok;
    }
    DdeStatus Request(const DdeBusCaller&, const std::string&, const std::string& item,
                      std::string& value) override {
        if (item != "Shift") {
            return DdeStatus::NoItem;
        }
        value = "2";
        return DdeStatus::Ok;
    }
    DdeStatus Poke(const DdeBusCaller&, const std::string&, const std::string&,
                   const std::string&) override {
        return DdeStatus::Ok;
    }
    DdeStatus Execute(const DdeBusCaller&, const std::string&, const std::string&) override {
        return DdeStatus::Ok;
    }
    DdeStatus Advise(const DdeBusCaller&, const std::string&, const std::string&, bool) override {
        return DdeStatus::Ok;
    }
    void OnConnectionGone(const std::string&) override {}
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

class BusPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string installed =
            ReadFile(std::string(MOLTRANE_SOURCE_DIR) + "/dist/dbus-1/system.d/org.moltrane.conf");
        ASSERT_NE(installed.find("<busconfig>"), std::string::npos);
        const passwd* self = ::getpwuid(::geteuid());
        ASSERT_NE(self, nullptr);
        std::string policy =
            Replaced(installed, "user=\"moltrane\"", std::string("user=\"") + self->pw_name + "\"");
        policy = Replaced(policy, "group=\"moltrane\"", "group=\"nogroup\"");
        const std::string copy = bus.Folder() + "/org.moltrane.conf";
        std::ofstream(copy) << policy;
        ASSERT_TRUE(
            bus.Start("system", std::string(kSystemRules) + "  <include>" + copy + "</include>\n"))
            << bus.LastError();
        // Other users reach the socket, as they reach /run/dbus.
        ASSERT_EQ(::chmod(bus.Folder().c_str(), 0755), 0);
        ASSERT_TRUE(server.Open(bus.Location(), "Moltrane").ok());
    }

    // The result of a request made by a client running as `user`: 0 the
    // value came, 1 the bus refused, 2 anything else, -1 no such user; with
    // `change` a poke and an execute instead: 0 both taken, 7 both refused
    // by the server.
    int RequestAs(const char* user, const char* ownName = nullptr, bool change = false) {
        const passwd* account = ::getpwnam(user);
        if (account == nullptr) {
            return -1;
        }
        const uid_t uid = account->pw_uid;
        const gid_t gid = account->pw_gid;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(3);
            }
            platform::DdeBusClient client;
            if (!client.Open(bus.Location()).ok()) {
                ::_exit(4);
            }
            if (ownName != nullptr) {
                platform::DdeBusServer other(handler);
                if (!other.Open(bus.Location(), ownName).ok()) {
                    ::_exit(4);
                }
                ::_exit(other.OwnsServiceName() ? 0 : 1);
            }
            if (change) {
                const platform::DdeBusReply poke = client.Poke("Moltrane", "System", "Shift", "3");
                const platform::DdeBusReply run = client.Execute("Moltrane", "System", "[Run]");
                if (poke.ok() && run.ok()) {
                    ::_exit(0);
                }
                ::_exit(poke.status == DdeStatus::AccessDenied &&
                                run.status == DdeStatus::AccessDenied
                            ? 7
                            : 2);
            }
            const platform::DdeBusReply reply = client.Request("Moltrane", "System", "Shift");
            if (reply.ok() && reply.value == "2") {
                ::_exit(0);
            }
            ::_exit(reply.errorName == "org.freedesktop.DBus.Error.AccessDenied" ? 1 : 2);
        }
        // The server answers while the child asks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                (void)::waitpid(child, &status, 0);
                return 5;
            }
            if (server.Process(10) == 0) {
                ::usleep(2000);
            }
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 6;
    }

    PrivateBus bus;
    OneItem handler;
    platform::DdeBusServer server{handler};
};

TEST_F(BusPolicy, TheServersUserOwnsTheNameAndCallsIt) {
    EXPECT_TRUE(server.OwnsServiceName());
    platform::DdeBusClient client;
    ASSERT_TRUE(client.Open(bus.Location()).ok());
    client.SetWaitHook([this] { (void)server.Process(10); });
    const platform::DdeBusReply reply = client.Request("Moltrane", "System", "Shift");
    ASSERT_TRUE(reply.ok()) << reply.errorName << ": " << reply.errorText;
    EXPECT_EQ(reply.value, "2");
}

TEST_F(BusPolicy, TheGroupCallsAndEveryoneElseIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running clients as other users needs root";
    }
    EXPECT_EQ(RequestAs("nobody"), 0);             // in the group "nogroup"
    EXPECT_EQ(RequestAs("daemon"), 1);             // in no group of ours
    EXPECT_EQ(RequestAs("daemon", "Imposter"), 1); // nor may it own a name of ours
    EXPECT_EQ(RequestAs("nobody", "Imposter"), 1); // the group calls, but owns nothing
}

TEST_F(BusPolicy, PokesAndExecutesComeOnlyFromTheServersUserOrGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running clients as other users needs root";
    }
    // The policy lets "nogroup" call, but it is not the server's group: it
    // reads and may change nothing.
    EXPECT_EQ(RequestAs("nobody"), 0);
    EXPECT_EQ(RequestAs("nobody", nullptr, true), 7);
    // The server's own user, in another process, is trusted.
    const passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(RequestAs(self->pw_name, nullptr, true), 0);
}

} // namespace
