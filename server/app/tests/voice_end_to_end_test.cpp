// Voice calls end to end: the built server as `make run` starts it, the
// speech converter started by a private session bus, the voice converter in
// a class folder of the test's own, and line 1 on the voice modem simulator
// of this process or on the simulated CAPI controller. A "[send(...)]" over
// the TCP command port to a voice receiver is spoken (no recording of the
// text exists), the far end keys the acknowledgement code, and the call
// ends acknowledged in the text call log and in the call-log database. An
// incoming ISDN call is announced to the TCP clients.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/tests/support/modem_command_sets.h"
#include "comm/tests/support/pty_modem_simulator.h"
#include "platform/com_in_process.h"
#include "platform/odbc.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/server_run.h"
#include "server/providers/voice/voice_files.h"

namespace {

using simulator::ModemCommandSets;
using simulator::ModemReply;
using simulator::PtyModemSimulator;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last state of the receiver's call in the text call log and in the
// database; empty while none.
std::string TextLogState(const std::string& callLog, const std::string& target) {
    std::string state;
    for (server_run::LogRow& row : server_run::ReadCallLogRows(callLog)) {
        if (row["TARGET"] == target) {
            state = row["STATE"];
        }
    }
    return state;
}

std::string DatabaseState(const std::string& database, const std::string& target) {
    platform::OdbcConnection odbc;
    if (!odbc.Connect("Driver=SQLite3;Database=" + database)) {
        return {};
    }
    auto rows = odbc.Query("SELECT s.State FROM PageCallBase b JOIN PageCallState s ON "
                           "s.CallID = b.CallID WHERE b.TargetName = '" +
                           target +
                           "' AND s.StateIndex = (SELECT MAX(StateIndex) FROM PageCallState t "
                           "WHERE t.CallID = b.CallID)");
    return rows && !rows->empty() ? (*rows)[0][0].value_or("") : std::string();
}

// A listening Unix socket at `path`, or an empty descriptor.
platform::UniqueFd Listen(const std::string& path) {
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!listener || path.size() >= sizeof address.sun_path) {
        return {};
    }
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 1) != 0) {
        return {};
    }
    return listener;
}

// What a connection sent so far, read on a thread of its own, so that the
// writer never waits on a full socket.
class Drain {
public:
    explicit Drain(int fd) : m_fd(fd), m_thread([this] { Run(); }) {}
    ~Drain() {
        m_stop = true;
        m_thread.join();
    }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    [[nodiscard]] std::string Text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) {
                continue;
            }
            char bytes[4096];
            const ssize_t n = ::read(m_fd, bytes, sizeof bytes);
            if (n <= 0) {
                return;
            }
            std::lock_guard lock(m_mutex);
            m_text.append(bytes, static_cast<std::size_t>(n));
        }
    }

    const int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_text;
    std::thread m_thread;
};

// The converters an operator installs: the voice converter's class and the
// speech converter's bus activation, both in the folder's data home.
class VoiceServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        std::filesystem::create_directories(data);
        int status = 0;
        (void)ShellOutput("XDG_DATA_HOME=" + data + " " SONELK_PROGRAM " -RegServer 2>&1", &status);
        ASSERT_EQ(status, 0);
        {
            ScopedEnvironmentVariable home("XDG_DATA_HOME", data);
            auto library = platform::ComInProcessLibrary::Load(ULMORA_LIBRARY);
            ASSERT_TRUE(library.ok() && library.value()->RegisterServer() == S_OK);
        }
        ASSERT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy) +
                                             "  <servicedir>" + data + "/dbus-1/services" +
                                             "</servicedir>\n"))
            << bus.LastError();
        ASSERT_TRUE(modem.IsRunning()) << modem.Error();
        modem.SetExtension(sets);
        run.pty = modem.DevicePath();
    }

    bool StartServer(const std::string& settings, const std::string& sections,
                     std::vector<std::pair<std::string, std::string>> environment = {}) {
        run.WriteSettings(settings, sections);
        environment.emplace_back("MOLTRANE_BUS", bus.Address());
        environment.emplace_back("XDG_DATA_HOME", data);
        return run.StartServer(environment);
    }

    // The simulated controller's B channel and far end: both sockets taken
    // once the server has loaded the controller.
    bool StartIsdnServer(const std::string& settings, const std::string& sections) {
        const std::string b3 = folder.Path("b3.sock");
        const std::string control = folder.Path("control.sock");
        platform::UniqueFd b3Listener = Listen(b3);
        platform::UniqueFd controlListener = Listen(control);
        if (!b3Listener || !controlListener ||
            !StartServer(settings, sections,
                         {{"MOLTRANE_CAPI_LIBRARY", CAPI_SIMULATOR},
                          {"MOLTRANE_CAPISIM_B3_PEER", b3},
                          {"MOLTRANE_CAPISIM_CONTROL", control}})) {
            return false;
        }
        return server_run::WaitUntil(
            [&] {
                if (!farData) {
                    farData.Reset(::accept4(b3Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                }
                if (!farControl) {
                    farControl.Reset(
                        ::accept4(controlListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                }
                return farData && farControl;
            },
            {&*run.server});
    }

    bool FarEnd(const std::string& command) const {
        const std::string line = command + "\n";
        return ::send(farControl.Get(), line.data(), line.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(line.size());
    }

    bool Send(const std::string& command) {
        const std::string line = command + "\r\n";
        return ::send(run.client.Get(), line.data(), line.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(line.size());
    }

    // The I/O manager the built server loads: a copy of the real library
    // with the simulated plug-in beside it, whose output writes go to
    // `outputs`.
    std::vector<std::pair<std::string, std::string>> IoEnvironment() {
        const std::string io = folder.Path("io");
        std::filesystem::create_directories(io);
        std::filesystem::copy_file(PIVDEX_LIBRARY, io + "/libpivdex.so");
        std::filesystem::copy_file(PIVDEX_SIMULATOR, io + "/SIMULATOR.IOS");
        std::ofstream(io + "/QORV.CFG") << "[Pivdex]\nService1=SIMULATOR\n";
        return {{"LD_LIBRARY_PATH", io}, {"SIMULATOR_IOS_OUTPUT_LOG", outputs}};
    }

    // Whether the modem got a command line holding `text`.
    bool ModemGot(const std::string& text) const {
        for (const auto& record : modem.Commands()) {
            if (record.line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool ModemGotLine(const std::string& line) const {
        for (const auto& record : modem.Commands()) {
            if (record.line == line) {
                return true;
            }
        }
        return false;
    }

    // Keys `keys` until the receiver's call is acknowledged in the text
    // call log, again should the first keys meet a state's entry.
    bool KeyUntilAcknowledged(const std::string& keys, const std::string& target) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            modem.SendUnsolicited(ModemCommandSets::Keys(keys, false));
            if (server_run::WaitUntil([&] { return TextLogState(run.callLog, target) == "1"; },
                                      {&*run.server}, std::chrono::seconds(10))) {
                return true;
            }
        }
        return false;
    }

    // How many command lines held `text`.
    [[nodiscard]] int ModemCount(const std::string& text) const {
        int count = 0;
        for (const auto& record : modem.Commands()) {
            count += record.line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    [[nodiscard]] std::string Trail() {
        std::string trail;
        for (const auto& record : modem.Commands()) {
            trail += record.line + "|";
        }
        return trail + "\n" + (run.server ? run.server->Output() : std::string());
    }

    TempFolder folder;
    const std::string data = folder.Path("data");
    const std::string outputs = folder.Path("outputs.log");
    PrivateBus bus;
    std::shared_ptr<ModemCommandSets> sets = std::make_shared<ModemCommandSets>();
    PtyModemSimulator modem;
    server_run::ServerRun run{folder.Path("run")};
    platform::UniqueFd farData;
    platform::UniqueFd farControl;
};

class VoiceModemEndToEnd : public VoiceServer {};
class VoiceIsdnEndToEnd : public VoiceServer {};

TEST_F(VoiceModemEndToEnd, ASpokenCallIsAcknowledgedByKeysAndLoggedTwice) {
    sets->SetVoiceSets(true, false);
    sets->QueueDialAnswer(ModemReply::Results({"VCON"}));
    ASSERT_TRUE(StartServer("\nNumber=+49 30 1234\nLanguage=0",
                            "[Receiver1]\nName=Voicer\nType=4\nNumber=4930555\nSign=123\n"
                            "[Modem]\nCommPort=1\n"))
        << Trail();
    ASSERT_TRUE(Send("[send(E|Voicer|Pump three has failed|||||)]"));

    // The message played, "#" during the pause after it asks for the code
    // (the beep, there being no prompt recording).
    ASSERT_TRUE(server_run::WaitUntil([&] { return ModemGot("#VTS=[1000,0,10]"); }, {&*run.server}))
        << Trail() << ReadAll(run.callLog);
    bool beeped = false;
    for (int attempt = 0; attempt < 3 && !beeped; ++attempt) {
        modem.SendUnsolicited(ModemCommandSets::Keys("#", false));
        beeped = server_run::WaitUntil([&] { return ModemGot("#VTS=[2000,0,1]"); }, {&*run.server},
                                       std::chrono::seconds(5));
    }
    ASSERT_TRUE(beeped) << Trail() << ReadAll(run.callLog);
    const std::vector<std::string> played = sets->Played();
    ASSERT_FALSE(played.empty());
    // Spoken: some seconds of 4-bit ADPCM at 7,200 samples a second, none of
    // it a recording (the speech folder holds none).
    EXPECT_GT(played[0].size(), 3600U);
    EXPECT_TRUE(ModemGot("DT4930555")) << Trail();
    // The same text from the espeak-ng program in the setup's language
    // (German), converted by the voice converter, is what the modem played.
    if (::access("/usr/bin/espeak-ng", X_OK) == 0) {
        const std::string wave = folder.Path("ref.wav");
        const std::string rockwell = folder.Path("ref.rw4");
        int status = 0;
        (void)ShellOutput("/usr/bin/espeak-ng -v gmw/de -s 145 -a 75 -w " + wave +
                              " 'Pump three has failed'",
                          &status);
        ASSERT_EQ(status, 0);
        ScopedEnvironmentVariable home("XDG_DATA_HOME", data);
        platform::ComInProcessLoader loader(false);
        ASSERT_TRUE(ConvertVoiceFile(loader, wave, rockwell, 2, true, true));
        EXPECT_EQ(played[0], ReadAll(rockwell));
    }

    ASSERT_TRUE(KeyUntilAcknowledged("123#", "Voicer")) << ReadAll(run.callLog) << Trail();
    ASSERT_TRUE(server_run::WaitUntil([&] { return DatabaseState(run.database, "Voicer") == "1"; },
                                      {&*run.server}))
        << Trail();
    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

// A call that nobody acknowledged while it played waits; the line listens
// meanwhile, and a caller acknowledges after two rings.
TEST_F(VoiceModemEndToEnd, ACallerOnTheIdleLineAcknowledgesAfterTwoRings) {
    sets->SetVoiceSets(true, false);
    sets->QueueDialAnswer(ModemReply::Results({"VCON"}));
    sets->SetReply("A", ModemReply::Results({"VCON"}));
    ASSERT_TRUE(
        StartServer("\nNumber=+49 30 1234\nLanguage=0\nSignModeLine=1\nRemoteControlPassword=4711",
                    "[Receiver1]\nName=Voicer\nType=4\nNumber=4930555\nSign=123\n"
                    "[Modem]\nCommPort=1\n",
                    IoEnvironment()))
        << Trail();
    ASSERT_TRUE(Send("[send(E|Voicer|Pump three has failed|||||)]"));
    // Played three times without a key: sent, waiting for the code.
    ASSERT_TRUE(server_run::WaitUntil([&] { return TextLogState(run.callLog, "Voicer") == "0"; },
                                      {&*run.server}))
        << Trail() << ReadAll(run.callLog);
    EXPECT_EQ(sets->Played().size(), 3U);

    // Rings a second apart until the listener answers.
    ASSERT_TRUE(server_run::WaitUntil(
        [&] {
            if (ModemGotLine("A")) {
                return true;
            }
            modem.Ring();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return ModemGotLine("A");
        },
        {&*run.server}))
        << Trail();
    ASSERT_TRUE(server_run::WaitUntil([&] { return ModemGot("#VTS=[2000,0,1]"); }, {&*run.server}))
        << Trail();
    // A caller nobody knows who did not key the password switches nothing:
    // the command is a wrong code, and the code is asked for again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    modem.SendUnsolicited(ModemCommandSets::Keys("10102#", false));
    ASSERT_TRUE(
        server_run::WaitUntil([&] { return ModemCount("#VTS=[2000,0,1]") >= 2; }, {&*run.server}))
        << Trail();
    EXPECT_EQ(ReadAll(outputs), "");
    ASSERT_TRUE(KeyUntilAcknowledged("123#", "Voicer")) << ReadAll(run.callLog) << Trail();
    ASSERT_TRUE(server_run::WaitUntil([&] { return DatabaseState(run.database, "Voicer") == "1"; },
                                      {&*run.server}))
        << Trail();
    EXPECT_EQ(ReadAll(outputs), "");
    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

// Remote control through a whole call: the called receiver keys the
// password, then a command, and the I/O manager of the built server (the
// real library with the simulated plug-in beside it) switches output 1.
TEST_F(VoiceModemEndToEnd, TheReceiverSwitchesAnOutputAfterThePassword) {
    sets->SetVoiceSets(true, false);
    sets->QueueDialAnswer(ModemReply::Results({"VCON"}));
    ASSERT_TRUE(StartServer("\nNumber=+49 30 1234\nLanguage=0\nRemoteControlPassword=4711",
                            "[Receiver1]\nName=Voicer\nType=4\nNumber=4930555\nSign=123\n"
                            "[Modem]\nCommPort=1\n",
                            IoEnvironment()))
        << Trail();
    ASSERT_TRUE(Send("[send(E|Voicer|Pump three has failed|||||)]"));
    ASSERT_TRUE(server_run::WaitUntil([&] { return ModemGot("#VTS=[1000,0,10]"); }, {&*run.server}))
        << Trail();
    // "#" after the message, the password at the beep, the command at the
    // next beep; each keyed again should it meet a state's entry.
    const auto keyAtBeep = [&](const std::string& keys, int beeps) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            modem.SendUnsolicited(ModemCommandSets::Keys(keys, false));
            if (server_run::WaitUntil([&] { return ModemCount("#VTS=[2000,0,1]") >= beeps; },
                                      {&*run.server}, std::chrono::seconds(5))) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(keyAtBeep("#", 1)) << Trail();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(keyAtBeep("4711#", 2)) << Trail();
    EXPECT_EQ(ReadAll(outputs), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(keyAtBeep("10102#", 3)) << Trail();
    ASSERT_TRUE(server_run::WaitUntil([&] { return ReadAll(outputs) == "0 1\n"; }, {&*run.server}))
        << ReadAll(outputs) << Trail() << ReadAll(run.callLog);
    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

TEST_F(VoiceIsdnEndToEnd, ASpokenCallIsAcknowledgedByDtmfAndLoggedTwice) {
    ASSERT_TRUE(StartIsdnServer("\nNumber=+49 30 1234\nLanguage=0",
                                "[Receiver1]\nName=Isdner\nType=66\nCountryCode=49\n"
                                "AreaCode=30\nNumber=555\nSign=123\n"
                                "[Modem]\nCommPort=-1\nController=1\n"))
        << Trail();
    Drain received(farData.Get());
    ASSERT_TRUE(Send("[send(E|Isdner|Pump three has failed|||||)]"));
    // Spoken: a second of A-law at 8,000 bytes a second at least.
    ASSERT_TRUE(
        server_run::WaitUntil([&] { return received.Text().size() > 8000; }, {&*run.server}))
        << Trail() << ReadAll(run.callLog);

    // The B channel carried the espeak-ng program's speech as A-law.
    if (::access("/usr/bin/espeak-ng", X_OK) == 0) {
        const std::string wave = folder.Path("ref.wav");
        const std::string alaw = folder.Path("ref.alw");
        int status = 0;
        (void)ShellOutput("/usr/bin/espeak-ng -v gmw/de -s 145 -a 75 -w " + wave +
                              " 'Pump three has failed'",
                          &status);
        ASSERT_EQ(status, 0);
        ScopedEnvironmentVariable home("XDG_DATA_HOME", data);
        platform::ComInProcessLoader loader(false);
        ASSERT_TRUE(ConvertVoiceFile(loader, wave, alaw, 3, true, false));
        const std::string expected = ReadAll(alaw);
        ASSERT_TRUE(server_run::WaitUntil([&] { return received.Text().size() >= expected.size(); },
                                          {&*run.server}));
        EXPECT_TRUE(received.Text().substr(0, expected.size()) == expected);
    }

    bool signedInLog = false;
    for (int attempt = 0; attempt < 5 && !signedInLog; ++attempt) {
        ASSERT_TRUE(FarEnd("DTMF 123#"));
        signedInLog =
            server_run::WaitUntil([&] { return TextLogState(run.callLog, "Isdner") == "1"; },
                                  {&*run.server}, std::chrono::seconds(10));
    }
    ASSERT_TRUE(signedInLog) << ReadAll(run.callLog) << Trail();
    ASSERT_TRUE(server_run::WaitUntil([&] { return DatabaseState(run.database, "Isdner") == "1"; },
                                      {&*run.server}))
        << Trail();
    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

// The acknowledgement listener of the ISDN line announces every offered
// call to the clients of the TCP command port, its own numbers' ("100;101")
// and others'.
TEST_F(VoiceIsdnEndToEnd, AnIncomingCallReachesTheTcpClients) {
    ASSERT_TRUE(StartIsdnServer("\nNumber=+49 30 1234\nSignModeLine=2\nWaitRings=1",
                                "[Modem]\nCommPort=-1\nController=1\nMSN=100;101\n"
                                "[Events]\nIncommingCall=1\n"))
        << Trail();
    Drain client(run.client.Get());
    // The listener takes calls once its line is idle: offered until it does.
    // A call for another number is announced too, and rejected.
    const auto announced = [&](const std::string& called) {
        const std::string text = "[IncommingCall(1," + called + ",5555)]";
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!FarEnd("INCOMING 1 1 5555 " + called)) {
                return false;
            }
            if (server_run::WaitUntil([&] { return client.Text().find(text) != std::string::npos; },
                                      {&*run.server}, std::chrono::seconds(3))) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(announced("102")) << client.Text() << Trail();
    ASSERT_TRUE(announced("101")) << client.Text() << Trail();
    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

} // namespace
