// WAKEONLAN and its power control: the actions against the simulated
// management server and wake-on-LAN on loopback, the ping gate, the
// credentials from the store or the text, and no password in "$ERROR".
#include "script/plant/power_control.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/profile.h"
#include "platform/tests/support/simulated_wmi.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "script/plant/credential_store.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;

constexpr const char* kMac = "00:11:22:33:44:55";

// Magic packets on a free loopback port.
class PacketCounter {
public:
    PacketCounter() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(m_port) + "/32"; }
    int Take() {
        int count = 0;
        char buffer[256];
        while (::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT) == 102) {
            ++count;
        }
        return count;
    }

private:
    platform::UniqueFd m_socket;
    int m_port = 0;
};

// A store whose WAKEONLAN reaches the simulated server and a ping that
// answers as the test says, each recording what it was asked.
class PowerFixture : public ::testing::Test {
protected:
    PowerFixture() {
        PowerControlLinks links;
        links.backendFor = [this](const std::string& computer) {
            computers.push_back(computer);
            return &server;
        };
        links.ping = [this](const std::string& computer, std::uint32_t timeoutMs) {
            pings.push_back(computer + "/" + std::to_string(timeoutMs));
            return pingAnswer;
        };
        store.OwnBuiltins().SetPowerLinks(links);
    }
    // The value, then "$ERROR" as the script sees it afterwards.
    std::pair<std::string, std::string> Run(const std::string& script) {
        std::string value;
        std::string error;
        if (!store.EvaluateText(script + "; e := $ERROR; r", value, ScriptMode::Full, &error)) {
            return {"<error: " + error + ">", ""};
        }
        return {store.Variable("r"), store.Variable("e")};
    }
    // The server's calls as "what detail flags" words.
    std::string Calls() {
        std::string text;
        for (const auto& call : server.calls) {
            text += (text.empty() ? "" : ", ") + call.what +
                    (call.detail.empty() ? "" : " '" + call.detail + "'") + " " +
                    std::to_string(call.flags);
        }
        server.calls.clear();
        return text;
    }

    ScriptStore store;
    SimulatedWmiServer server;
    float pingAnswer = 0.4f;
    std::vector<std::string> pings;
    std::vector<std::string> computers;
};

TEST_F(PowerFixture, EachActionRunsItsOperation) {
    PacketCounter packets;
    struct Case {
        int action;
        bool pinged;
        std::string calls;
        const char* value;
        const char* error;
        int packets;
    };
    const std::string connect = "connect 128, ";
    for (const Case& c : std::initializer_list<Case>{
             {0, false, "", "1", "", 3},
             {1, false, connect + "shutdown 0", "1", "", 0},
             {101, true, connect + "shutdown 0", "1", "", 0},
             {201, false, connect + "shutdown 0", "1", "", 0},
             {301, true, connect + "shutdown 0", "1", "", 0},
             {2, false, connect + "create 'RunDll32.exe Kernel32.dll,SetSystemPowerState 1,0' 0",
              "1", "", 0},
             {3, false, connect + "create 'RunDll32.exe PowrProf.dll,SetSuspendState 1,0,0' 0", "1",
              "", 0},
             {4, false, connect + "shutdown 1", "1", "", 0},
             {5, false, connect + "shutdown 2", "1", "", 0},
             {42, false, "", "0", "", 0},
         }) {
        pings.clear();
        const auto [value, error] =
            Run("r := WAKEONLAN('User=ops;Password=secret', '" + packets.Host() + "', '" + kMac +
                "', " + std::to_string(c.action) + ")");
        EXPECT_EQ(value, c.value) << c.action;
        EXPECT_EQ(error, c.error) << c.action;
        EXPECT_EQ(Calls(), c.calls) << c.action;
        EXPECT_EQ(pings,
                  c.pinged ? std::vector<std::string>{"127.0.0.1/100"} : std::vector<std::string>{})
            << c.action;
        EXPECT_EQ(packets.Take(), c.packets) << c.action;
    }
    // The management service saw the computer name and the credentials.
    EXPECT_EQ(computers.back(), "127.0.0.1");
}

TEST_F(PowerFixture, FailuresGiveZeroAndTheirTextNeverThePassword) {
    // A ping that is not answered stops before the management service.
    struct PingCase {
        float answer;
        const char* error;
    };
    for (const PingCase& p : std::initializer_list<PingCase>{
             {-1.0f, "PING: No response"},
             {-2.0f, "PING: Unknown host"},
             {-3.0f, "PING: Destination unreachable"},
         }) {
        pingAnswer = p.answer;
        EXPECT_EQ(Run("r := WAKEONLAN('User=ops;Password=secret', 'pc7', '', 101)"),
                  std::make_pair(std::string("0"), std::string(p.error)));
        EXPECT_EQ(Calls(), "");
    }
    // Action 1 on the same silent host goes straight to the service.
    pingAnswer = -1.0f;
    EXPECT_EQ(Run("r := WAKEONLAN('User=ops;Password=secret', 'pc7', '', 1)").first, "1");
    EXPECT_EQ(Calls(), "connect 128, shutdown 0");

    // Refused credentials, a method that fails, no backend: the system's
    // text, never the password.
    const auto refused = Run("r := WAKEONLAN('User=ops;Password=Geheim42', 'pc7', '', 4)");
    EXPECT_EQ(refused, std::make_pair(std::string("0"), std::string("Access denied")));
    EXPECT_EQ(store.GetLastErrorText().find("Geheim42"), std::string::npos);
    server.shutdownReturn = 1191;
    EXPECT_EQ(Run("r := WAKEONLAN('User=ops;Password=secret', 'pc7', '', 5)"),
              std::make_pair(std::string("0"), std::string("Error 1191")));
    server.shutdownReturn = 0;
    server.createReturn = 9;
    EXPECT_EQ(Run("r := WAKEONLAN('User=ops;Password=secret', 'pc7', '', 2)"),
              std::make_pair(std::string("0"), std::string("Error 9")));
    PowerControlLinks none;
    none.ping = [](const std::string&, std::uint32_t) { return 1.0f; };
    std::string result = "unchanged";
    EXPECT_FALSE(PowerControl(result, 101, "ops", "secret", "pc7", "", none));
    EXPECT_EQ(result, "Class not registered");
}

TEST_F(PowerFixture, HostSuffixesAndCredentialsFromTheText) {
    // A port (and mask) reaches the wake-on-LAN whole; before the
    // management service it is cut at ":" or "/".
    PacketCounter packets;
    EXPECT_EQ(Run("r := WAKEONLAN('', '" + packets.Host() + "', '" + kMac + "', 0)").first, "1");
    EXPECT_EQ(packets.Take(), 3);
    EXPECT_EQ(Run("r := WAKEONLAN('User=ops;Password=secret', 'pc7:9', '', 4)").first, "1");
    EXPECT_EQ(Run("r := WAKEONLAN('User=ops;Password=secret', 'pc8/24', '', 104)").first, "1");
    EXPECT_EQ(computers, (std::vector<std::string>{"pc7", "pc8"}));
    EXPECT_EQ(pings, std::vector<std::string>{"pc8/100"});
    ASSERT_EQ(server.calls.size(), 4u);
    EXPECT_EQ(server.calls[0].credentials.host, "pc7");
    EXPECT_EQ(server.calls[0].credentials.fullUser, "pc7\\ops");
    EXPECT_EQ(server.calls[0].credentials.password, "secret");
    server.calls.clear();

    // Only a user: the password sent is empty.
    (void)Run("r := WAKEONLAN('User=ops', 'pc7', '', 4)");
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls[0].credentials.fullUser, "pc7\\ops");
    EXPECT_EQ(server.calls[0].credentials.password, "");
    server.calls.clear();
    // Entries end at ";", in any order, with a domain.
    (void)Run("r := WAKEONLAN('Password=secret;x=1;User=OPS\\admin;', 'pc7', '', 4)");
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls[0].credentials.fullUser, "OPS\\admin");
    EXPECT_EQ(server.calls[0].credentials.password, "secret");
}

TEST(PowerCredentials, AStoredIdentityWinsAndThePatternsFillItsGaps) {
    TempFolder folder;
    const std::string path = folder.Path(kCredentialStoreFile);
    std::ofstream(path) << "[Brisnal/Identities/0]\nName=plant-a\nUserName=OPS\\admin\n"
                           "Password=stored\n"
                           "[Brisnal/Identities/1]\nName=Plant-B\nUserName=ops\n"
                           "[Brisnal/Identities/2]\nName=pc9;Password=typed\nUserName=ops9\n";
    ::chmod(path.c_str(), 0600);
    struct Case {
        const char* text;
        const char* user;
        const char* password;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"plant-a", "OPS\\admin", "stored"},
             {"Plant-B", "ops", ""},                  // the pattern finds no password in the name
             {"pc9;Password=typed", "ops9", "typed"}, // the gap filled from the text
             {"PLANT-A", "", ""},                     // names are compared exactly
             {"User=u;Password=p", "u", "p"},         // not an identity: the patterns
         }) {
        const PowerCredentials got = ResolvePowerCredentials(path, c.text).value();
        EXPECT_EQ(got.user, c.user) << c.text;
        EXPECT_EQ(got.password, c.password) << c.text;
    }
    // A store others may read is not used.
    ::chmod(path.c_str(), 0640);
    EXPECT_EQ(LookupIdentity(path, "plant-a")->password, "");
    EXPECT_EQ(ResolvePowerCredentials(path, "plant-a;User=u")->user, "u");
    // No store at all: the text alone.
    EXPECT_EQ(ResolvePowerCredentials(folder.Path("none.ini"), "User=u")->user, "u");
}

TEST_F(PowerFixture, TheScriptFindsTheStoreBesideTheSettings) {
    TempFolder folder;
    const std::string path = folder.Path(kCredentialStoreFile);
    std::ofstream(path) << "[Brisnal/Identities/0]\nName=pc7-admin\nUserName=ops\n";
    ::chmod(path.c_str(), 0600);
    std::ofstream(folder.Path("Moltrane.ini")) << "[Settings]\n";
    const CProfile settings(folder.Path("Moltrane.ini"));
    store.SetSettings(&settings);
    (void)Run("r := WAKEONLAN('pc7-admin', 'pc7', '', 4)");
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls[0].credentials.fullUser, "pc7\\ops");
    EXPECT_EQ(server.calls[0].credentials.password, "");
    store.SetSettings(nullptr);
}

TEST(PowerControlPing, AnUnresolvableNameIsAnUnknownHost) {
    // The real ping: the name cannot resolve, so nothing is sent anywhere.
    ScriptStore store;
    std::string value;
    ASSERT_TRUE(store.EvaluateText("r := WAKEONLAN('User=u', 'nowhere.invalid:9', '', 101); "
                                   "e := $ERROR; r",
                                   value, ScriptMode::Full, nullptr));
    EXPECT_EQ(value, "0");
    EXPECT_EQ(store.Variable("e"), "PING: Unknown host");
}

} // namespace
