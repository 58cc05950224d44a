// The sender's class on a private bus: each caller's connection, commands
// sent as they are, a failed transport as a bus error with its text, the
// switches, and the bus starting the program after RegServer.
#include "clients/quembly/quembly_com.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "clients/quembly/tests/support/quembly_run.h"
#include "clients/quembly/tests/support/test_command_server.h"
#include "platform/child_process.h"
#include "platform/com_bus_client.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComBusClient;
using platform::ComValue;

// Drives the sender's automation class on a private bus, as a child process of its own, and checks
// what its callers get back and which bytes it passes on. ServedClass prepares the folders,
// settings, bus and program; Caller holds one connection with its object, and takes from Method
// the descriptor for a call. A TestCommandServer plays the receiving end and records the command.
// Environment and settings must be in place before the program starts, since it takes both from
// there. The switch test needs neither bus nor program.
constexpr const char* kBusName = "org.moltrane.com.Valdrin_2EQuembly_2E1";

// Looks the descriptor up by name. A name not in the list gives the first method, so a misspelt
// name shows as a wrong call and not as a failed lookup.
const platform::ComBusMethod& Method(const char* name) {
    for (const platform::ComBusMethod& method : QuemblyBusInterface().methods) {
        if (method.name == name) {
            return method;
        }
    }
    return QuemblyBusInterface().methods.front();
}

// One caller: its own bus connection and object.
struct Caller {
    explicit Caller(const platform::BusLocation& bus) {
        // The server may still be coming up on the bus.
        for (int i = 0; i < 300 && !client; ++i) {
            auto created = ComBusClient::Create(bus, kQuemblyProgId);
            if (created) {
                client = std::move(created.value());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    // The reply is the first out value if that is a string, otherwise empty. It is assigned on
    // each call, so text from an earlier call can't be mistaken for this one's.
    HRESULT Send(const std::string& command, std::string& reply) {
        std::vector<ComValue> out;
        const HRESULT hr =
            client->Call(QuemblyBusInterface().name, Method("SendCommand"), {command}, out);
        const auto* text = out.empty() ? nullptr : std::get_if<std::string>(&out.front());
        reply = text != nullptr ? *text : std::string();
        return hr;
    }
    // As the tests use it, mode is either 1 for the pipe or the TCP port of the server.
    HRESULT Set(std::int32_t mode, const std::string& server) {
        std::vector<ComValue> out;
        return client->Call(QuemblyBusInterface().name, Method("SetConnection"), {mode, server},
                            out);
    }
    std::unique_ptr<ComBusClient> client;
};

struct ServedClass {
    ServedClass()
        : home("MOLTRANE_HOME", folder.Path("home")),
          runtime("MOLTRANE_RUNTIME_DIR", folder.Path("run")),
          data("XDG_DATA_HOME", folder.Path("data")) {
        std::filesystem::create_directories(folder.Path("home"));
        std::filesystem::create_directories(folder.Path("run"));
    }
    // The order matters: the bus must run and the settings must be written before the program
    // starts. False means that the bus or the program did not start.
    bool Start(int settingsPort) {
        if (!bus.Start()) {
            return false;
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program can read it.
        std::ofstream(folder.Path("home/Quembly.cfg"))
            << "[Settings]\nPort=" << settingsPort << "\nServer=127.0.0.1\nTimeout=3000\n";
        // Held by pointer because it is set here and not at construction; the child started below
        // inherits it.
        busChoice = std::make_unique<ScopedEnvironmentVariable>("MOLTRANE_BUS", bus.Address());
        platform::ChildSetup setup;
        setup.arguments = {QUEMBLY_PROGRAM, "-Embedding"};
        auto started = platform::ChildProcess::Start(setup);
        if (!started) {
            return false;
        }
        server = std::move(started.value());
        return true;
    }
    // Declared first because the variables below take their paths from it. Destruction runs
    // backwards, so the process object goes first, then the bus, and the folder last.
    TempFolder folder;
    ScopedEnvironmentVariable home;
    ScopedEnvironmentVariable runtime;
    ScopedEnvironmentVariable data;
    PrivateBus bus;
    std::unique_ptr<ScopedEnvironmentVariable> busChoice;
    platform::ChildProcess server;
};

TEST(QuemblyClass, EachCallerKeepsItsConnectionAndCommandsGoAsTheyAre) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    // Chosen before anything listens there, because the settings file must name the port when the
    // program starts. The two blocks below open their servers on this same port.
    const int settingsPort = TestCommandServer::FreePort();
    ServedClass served;
    ASSERT_TRUE(served.Start(settingsPort)) << served.bus.LastError();
    Caller first(served.bus.Location());
    Caller second(served.bus.Location());
    ASSERT_TRUE(first.client && second.client);

    std::string reply;
    {
        TestCommandServer::Behaviour atSettings;
        atSettings.port = settingsPort;
        TestCommandServer server(atSettings);
        // No short forms: "shift=3" goes as it is, ended by its line end.
        EXPECT_EQ(first.Send("shift=3", reply), S_OK);
        EXPECT_EQ(reply, "OK:shift=3");
        EXPECT_EQ(server.Received(), "shift=3\r\n");
    }
    // The second caller moves to another server; the first stays.
    TestCommandServer other({});
    EXPECT_EQ(second.Set(other.Port(), "127.0.0.1"), S_OK);
    EXPECT_EQ(second.Send("[check()]", reply), S_OK);
    EXPECT_EQ(reply, "OK:[check()]");
    // A bracket command arrives without a line end, unlike "shift=3" above, which got CR LF.
    EXPECT_EQ(other.Received(), "[check()]");
    {
        TestCommandServer::Behaviour atSettings;
        atSettings.port = settingsPort;
        // A new server on the settings' port. Had the second caller's SetConnection changed a
        // shared connection, this command would have gone to the other port.
        TestCommandServer server(atSettings);
        EXPECT_EQ(first.Send("[sign(1)]", reply), S_OK);
        EXPECT_EQ(server.Received(), "[sign(1)]");
    }
    // Mode 1 with no server is this computer's pipe; none serves here, so
    // the call fails with the transport's text.
    EXPECT_EQ(first.Set(1, ""), S_OK);
    EXPECT_TRUE(FAILED(first.Send("[check()]", reply)));
    // The error text is the result code, here E_FAIL, followed by the transport's own message.
    EXPECT_EQ(first.client->GetLastError(), "0x80004005: Could not connect to Pipe.");
    EXPECT_EQ(reply, "");

    // The last object released ends the server.
    first.client.reset();
    second.client.reset();
    // The wait is bounded, so a program that stays on fails the test instead of hanging it.
    const auto ended = served.server.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->exitCode, 0);
}

TEST(QuemblyClass, TheSwitchesInAnyCaseAndUnregServerFirst) {
    using S = QuemblySwitch;
    // Both "-" and "/" introduce a switch, and a bare word is none. A registration switch beats
    // "-embedding" even when it stands second; between two registration switches the first wins.
    // "/R" is not taken as short for "/RegServer".
    const std::pair<std::vector<std::string>, S> cases[] = {
        {{"-RegServer"}, S::RegServer},
        {{"/regserver"}, S::RegServer},
        {{"-UNREGSERVER"}, S::UnregServer}, // The first switch decides.
        {{"/RegServer", "-unregserver"}, S::RegServer},
        {{"-embedding", "/UnregServer"}, S::UnregServer},
        {{"-Embedding"}, S::Embedding},
        {{"/automation"}, S::Embedding},
        {{"RegServer"}, S::None},
        {{"/R", "sign=1"}, S::None},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(CQuemblyComServer::CheckSwitches(arguments), expected) << arguments.front();
    }
    // Mode 1 is the pipe, so the server becomes a prefix: empty gives \\. and "box" gives \\box.
    // With 20000, a TCP port, the name stays as it is.
    EXPECT_EQ(MakeQuemblyConnection(1, "").server, "\\\\.");
    EXPECT_EQ(MakeQuemblyConnection(1, "box").server, "\\\\box");
    EXPECT_EQ(MakeQuemblyConnection(20000, "box").server, "box");
}

TEST(QuemblyClass, AfterRegServerTheBusStartsTheProgramOnTheFirstCall) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    TempFolder folder;
    // Must be set before "/RegServer" runs: the service file is written below this folder, and the
    // bus is pointed at the same place later.
    ScopedEnvironmentVariable data("XDG_DATA_HOME", folder.Path("data"));
    ScopedEnvironmentVariable home("MOLTRANE_HOME", folder.Path("home"));
    std::filesystem::create_directories(folder.Path("home"));
    TestCommandServer server({});
    std::ofstream(folder.Path("home/Quembly.cfg"))
        << "[Settings]\nPort=" << server.Port() << "\nServer=127.0.0.1\n";
    ASSERT_EQ(RunQuembly({"/RegServer"}).exitCode, 0);
    const std::string serviceFile =
        folder.Path("data/dbus-1/services/" + std::string(kBusName) + ".service");
    ASSERT_TRUE(std::filesystem::exists(serviceFile));
    // With this switch in the service file, the program the bus starts serves the class instead of
    // treating its arguments as a command.
    EXPECT_NE(ReadFile(serviceFile).find("-Embedding"), std::string::npos);
    PrivateBus bus;
    // What the program the bus starts sees: the session bus is this one.
    ScopedEnvironmentVariable session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    // Without the variable the started program falls back to the session bus set above.
    ScopedEnvironmentVariable noChoice("MOLTRANE_BUS");
    noChoice.Unset();
    // The added servicedir lets the daemon find the registered file. The variables have to be set
    // by now, since the daemon hands its own environment to the programs it starts.
    ASSERT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy) + "  <servicedir>" +
                                         folder.Path("data/dbus-1/services") + "</servicedir>\n"))
        << bus.LastError();
    // busctl's call starts the program; its object goes with busctl's
    // connection, which ends the program again.
    if (::access("/usr/bin/busctl", X_OK) == 0) {
        const std::string outPath = folder.Path("busctl.out");
        const platform::UniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        platform::ChildSetup setup;
        setup.arguments = {"/usr/bin/busctl",
                           "--address=" + bus.Address(),
                           "call",
                           kBusName,
                           "/",
                           "org.moltrane.COM1",
                           "CreateInstance"};
        setup.standardOutput = out.Get();
        auto busctl = platform::ChildProcess::Start(setup);
        ASSERT_TRUE(busctl.ok()) << busctl.error();
        const auto ended = busctl.value().Wait(std::chrono::seconds(30));
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->exitCode, 0);
        // busctl prints the type before the value, "o" for an object path. Searching backwards
        // from position 0 can match only at the start, so this tests the beginning of the output.
        EXPECT_EQ(ReadFile(outPath).rfind("o \"/object/", 0), 0U) << ReadFile(outPath);
    }
    {
        // The program busctl started may still be leaving the bus: a call
        // it no longer answers is tried again, and the bus starts it anew.
        auto created =
            ComBusClient::Create(bus.Location(), kQuemblyProgId, std::chrono::milliseconds(3000));
        for (int i = 0; i < 10 && !created; ++i) {
            created = ComBusClient::Create(bus.Location(), kQuemblyProgId,
                                           std::chrono::milliseconds(3000));
        }
        ASSERT_TRUE(created.ok()) << created.error();
        std::vector<ComValue> out;
        EXPECT_EQ(created.value()->Call(QuemblyBusInterface().name, Method("SendCommand"),
                                        {std::string("[check()]")}, out),
                  S_OK);
        // Creating busctl's object sent nothing to the server, so this command is all it received.
        EXPECT_EQ(server.Received(), "[check()]");
    }
    // The block above has ended, so the client's object is released before the class is
    // unregistered.
    ASSERT_EQ(RunQuembly({"-unregserver"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(serviceFile));
    EXPECT_FALSE(std::filesystem::exists(
        folder.Path("data/moltrane/classes/{55C2A0B9-40A3-43E8-A6D6-E6A23E206B7F}.class")));
}

} // namespace
