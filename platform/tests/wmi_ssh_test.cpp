#include "platform/wmi_ssh.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

namespace {

using namespace platform;

int FreeTcpPort() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RunQuietly(std::vector<std::string> arguments) {
    ChildSetup setup;
    setup.arguments = std::move(arguments);
    auto child = ChildProcess::Start(setup);
    if (!child) {
        return false;
    }
    const auto end = child->Wait(std::chrono::seconds(20));
    return end && end->exitCode == 0;
}

std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteScript(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A private sshd on 127.0.0.1 and a free port, with host and client keys
// made here and stand-in systemctl, loginctl and printargs first in the
// remote PATH; each writes its name and its arguments, one a line in
// brackets, to calls.log.
class SshServer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
            if (!std::filesystem::exists(tool)) {
                GTEST_SKIP() << tool << " not found: install openssh-server and openssh-client";
            }
        }
        std::error_code error;
        std::filesystem::create_directories("/run/sshd", error);
        if (!std::filesystem::exists("/run/sshd")) {
            GTEST_SKIP() << "sshd needs /run/sshd, which cannot be made here";
        }
        const passwd* me = ::getpwuid(::getuid());
        ASSERT_NE(me, nullptr);
        user = me->pw_name;
        for (const char* key : {"host_key", "client_key", "other_key"}) {
            ASSERT_TRUE(RunQuietly({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                    "test", "-f", folder.Path(key)}));
        }
        std::filesystem::copy_file(folder.Path("client_key.pub"), folder.Path("authorized_keys"));
        std::filesystem::create_directory(folder.Path("bin"));
        for (const char* tool : {"systemctl", "loginctl", "printargs"}) {
            WriteScript(folder.Path(std::string("bin/") + tool),
                        std::string("#!/bin/sh\n{ echo ") + tool +
                            "; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> " +
                            folder.Path("calls.log") + "\n");
        }
        port = FreeTcpPort();
        std::ofstream(folder.Path("sshd_config"))
            << "Port " << port << "\nListenAddress 127.0.0.1\n"
            << "HostKey " << folder.Path("host_key") << "\n"
            << "AuthorizedKeysFile " << folder.Path("authorized_keys") << "\n"
            << "PidFile " << folder.Path("sshd.pid") << "\n"
            << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
            << "SetEnv PATH=" << folder.Path("bin") << ":/usr/bin:/bin\n";
        ChildSetup setup;
        setup.arguments = {
            "/usr/sbin/sshd",       "-D", "-e", "-f", folder.Path("sshd_config"), "-E",
            folder.Path("sshd.log")};
        auto child = ChildProcess::Start(setup);
        ASSERT_TRUE(child) << child.error();
        server = std::move(*child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(port) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(Accepts(port)) << Read(folder.Path("sshd.log"));
        std::ofstream(folder.Path("known_hosts"))
            << "[127.0.0.1]:" << port << " " << Read(folder.Path("host_key.pub"));
        std::ofstream(folder.Path("no_hosts")) << "";
    }
    void TearDown() override {
        if (server.IsStarted()) {
            (void)server.Kill();
        }
    }

    SshWmiSettings Settings(const std::string& key = "client_key",
                            const std::string& hosts = "known_hosts") {
        SshWmiSettings settings;
        settings.knownHostsFile = folder.Path(hosts);
        settings.identityFile = folder.Path(key);
        settings.port = static_cast<std::uint16_t>(port);
        settings.connectTimeout = std::chrono::seconds(5);
        return settings;
    }
    WmiCredentials Credentials() const {
        WmiCredentials credentials;
        credentials.host = "127.0.0.1";
        credentials.user = user;
        credentials.domain = "127.0.0.1";
        credentials.fullUser = "127.0.0.1\\" + user;
        return credentials;
    }
    // calls.log once it holds `lines` lines (a started process runs on
    // after the call returned), at most 5 s.
    std::string Calls(std::size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string text;
        do {
            text = Read(folder.Path("calls.log"));
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return text;
    }

    TempFolder folder;
    ChildProcess server;
    std::string user;
    int port = 0;
};

TEST_F(SshServer, PowerAndProcessStartArriveWithTheirArguments) {
    const auto backend = MakeSshWmiBackend(Settings());
    std::unique_ptr<WmiServices> services;
    ASSERT_EQ(backend->ConnectServer(Credentials(), kWmiConnectUseMaxWait, services), S_OK)
        << Read(folder.Path("sshd.log"));
    ASSERT_NE(services, nullptr);
    std::uint32_t code = 99;
    EXPECT_EQ(services->Shutdown(kWmiShutdown, code), S_OK);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(services->Shutdown(kWmiReboot | kWmiForce, code), S_OK);
    EXPECT_EQ(services->Shutdown(kWmiLogOff, code), S_OK);
    EXPECT_EQ(services->Shutdown(3, code), kWbemInvalidParameter);
    EXPECT_EQ(Calls(7),
              "systemctl\n[poweroff]\nsystemctl\n[reboot]\nloginctl\n[terminate-user]\n[" + user +
                  "]\n");
    std::filesystem::remove(folder.Path("calls.log"));

    EXPECT_EQ(services->CreateProcess(R"(printargs "it's; rm -rf x" \"q\" $HOME `id`)", code),
              S_OK);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Calls(5), "printargs\n[it's; rm -rf x]\n[\"q\"]\n[$HOME]\n[`id`]\n");
    std::filesystem::remove(folder.Path("calls.log"));
    EXPECT_EQ(services->CreateProcess("RunDll32.exe PowrProf.dll,SetSuspendState 1,0,0", code),
              S_OK);
    EXPECT_EQ(Calls(2), "systemctl\n[hibernate]\n");
    EXPECT_EQ(services->CreateProcess("no-such-program --x", code), S_OK);
    EXPECT_EQ(code, kCreatePathNotFound);
}

TEST_F(SshServer, AnUnknownHostKeyAndARefusedKeyFail) {
    std::unique_ptr<WmiServices> services;
    EXPECT_EQ(MakeSshWmiBackend(Settings("client_key", "no_hosts"))
                  ->ConnectServer(Credentials(), 0, services),
              kSshHostKeyUnknown);
    EXPECT_EQ(MakeSshWmiBackend(Settings("other_key"))->ConnectServer(Credentials(), 0, services),
              kAccessDenied);
    WmiCredentials dashed = Credentials();
    dashed.host = "-oProxyCommand=touch " + folder.Path("hit");
    EXPECT_EQ(MakeSshWmiBackend(Settings())->ConnectServer(dashed, 0, services),
              kWbemInvalidParameter);
    EXPECT_EQ(services, nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("hit")));
    EXPECT_TRUE(Read(folder.Path("calls.log")).empty());
}

TEST(SshCommandLine, SplitAndQuote) {
    EXPECT_EQ(SplitCommandLine(R"(a  "b c" d\"e "")"),
              (std::vector<std::string>{"a", "b c", "d\"e", ""}));
    EXPECT_TRUE(SplitCommandLine("   ").empty());
    EXPECT_EQ(QuoteForRemoteShell("it's"), R"('it'\''s')");
}

} // namespace
