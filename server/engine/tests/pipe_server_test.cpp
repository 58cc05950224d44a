// The command pipe against a client written in Python from the wire form
// alone (AF_UNIX, SOCK_SEQPACKET): the check reply with CR LF and its zero
// byte, consecutive client ids of kind 4, the 10240-byte limit, a silent
// client that does not hold up the next, a peer of another user refused.
// The engine's thread runs turns all the while; the rights object, which
// every command asks, fails the test when a command runs inside a turn.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/shell_output.h"
#include "base/profile.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/pipe_server.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/recording_application.h"
#include "server/engine/tests/support/turn_driver.h"

namespace {

using namespace engine_test;

constexpr const char* kPython = "/usr/bin/python3";

// Grants every command; records who asked and whether a turn was running.
class TurnWatchingRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller& caller, const std::string& command, CommandRight) override {
        std::lock_guard lock(mutex);
        // The test's own calls from its thread do not count.
        if (inTurn.load() && caller.clientName.rfind("Pipe:", 0) == 0) {
            ++duringTurn;
        }
        callers.push_back({caller.clientId, caller.clientName, command});
        return true;
    }
    struct Asked {
        std::uint32_t clientId;
        std::string clientName;
        std::string command;
    };
    std::atomic<bool> inTurn{false};
    std::mutex mutex;
    int duringTurn = 0;
    std::vector<Asked> callers;
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

struct PipeBench {
    PipeBench() : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        engine->SetCapiDetected(false, false);
        engine->SetCommandRights(&rights);
        pipe = std::make_unique<CPipeServer>(*engine);
        pipe->SetAddress(
            platform::PipeAddress::AtPath(folder.Path("run/MoltraneCommands")).value());
        pipe->SetTimeouts(std::chrono::milliseconds(400), std::chrono::seconds(10));
        engine->SetCommandPipe(pipe.get());
    }
    ~PipeBench() {
        stop = true;
        if (loop.joinable()) {
            loop.join();
        }
        engine->Stop();
        EXPECT_FALSE(pipe->IsRunning()) << "the engine's stop joins the pipe thread";
        engine.reset();
    }

    // The engine's thread: turns, and between them the pipe's commands.
    void StartEngineThread() {
        ASSERT_TRUE(engine->Start());
        ASSERT_TRUE(pipe->IsRunning()) << pipe->GetLastError();
        loop = std::thread([this] {
            TurnDriver driver(*engine);
            while (!stop) {
                rights.inTurn = true;
                (void)driver.Turn();
                rights.inTurn = false;
                (void)pipe->RunPendingCommands();
                if (between) {
                    between();
                }
                pollfd wake{pipe->GetWakeDescriptor(), POLLIN, 0};
                (void)::poll(&wake, 1, 2);
            }
        });
    }

    // The Python client's output line.
    std::string Client(const std::string& kind, const std::string& value) {
        const std::string command = std::string("timeout 30 ") + kPython + " " +
                                    MOLTRANE_SOURCE_DIR +
                                    "/server/engine/tests/support/pipe_client.py " +
                                    pipe->GetSocketPath() + " " + kind + " '" + value + "' 2>&1";
        std::string text = ShellOutput(command);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    std::string ExpectedReply(const std::string& reply) {
        return Hex(reply + "\r\n" + std::string(1, '\0'));
    }

    TempFolder folder;
    CProfile settings;
    TurnWatchingRights rights;
    std::unique_ptr<CPageEngine> engine;
    std::unique_ptr<CPipeServer> pipe;
    std::atomic<bool> stop{false};
    // Runs on the engine's thread after each round of pipe commands.
    std::function<void()> between;
    std::thread loop;
};

bool PythonFound() {
    return ::access(kPython, X_OK) == 0;
}

TEST(PipeServer, AnswersEachClientWithCrLfAndZeroUnderConsecutiveIds) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    PipeBench bench;
    bench.StartEngineThread();
    const std::string check = bench.engine->ExecuteCommand(0, "test", "[check()]");
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(bench.Client("text", "[check()]"), bench.ExpectedReply(check));
    EXPECT_EQ(bench.Client("text", "[check()]"), bench.ExpectedReply(check));
    std::lock_guard lock(bench.rights.mutex);
    std::vector<TurnWatchingRights::Asked> pipeCallers;
    for (const auto& asked : bench.rights.callers) {
        if (asked.clientName.rfind("Pipe:", 0) == 0) {
            pipeCallers.push_back(asked);
        }
    }
    ASSERT_EQ(pipeCallers.size(), 2U);
    EXPECT_EQ(pipeCallers[0].clientId >> 24, 4U);
    EXPECT_EQ(pipeCallers[1].clientId, pipeCallers[0].clientId + 1);
    EXPECT_EQ(pipeCallers[0].clientName, "Pipe:1");
    EXPECT_EQ(pipeCallers[1].clientName, "Pipe:2");
    EXPECT_EQ(bench.rights.duringTurn, 0);
}

TEST(PipeServer, TakesTenKilobytesWholeAndRefusesOneByteMore) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    PipeBench bench;
    bench.StartEngineThread();
    // 10240 "a": no command, so the handler's negative reply; but it ran,
    // with the whole text.
    EXPECT_EQ(bench.Client("size", "10240"), bench.ExpectedReply(""));
    {
        std::lock_guard lock(bench.rights.mutex);
        bench.rights.callers.clear();
    }
    EXPECT_EQ(bench.Client("size", "10241"), bench.ExpectedReply(""));
    // The refused request reached no command and no right.
    std::lock_guard lock(bench.rights.mutex);
    EXPECT_TRUE(bench.rights.callers.empty());
}

TEST(PipeServer, ASilentClientIsDroppedAndTheNextServed) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    PipeBench bench;
    bench.StartEngineThread();
    platform::ChildSetup setup;
    setup.arguments = {
        kPython, std::string(MOLTRANE_SOURCE_DIR) + "/server/engine/tests/support/pipe_client.py",
        bench.pipe->GetSocketPath(), "silent", "60"};
    platform::Result<platform::ChildProcess> silent = platform::ChildProcess::Start(setup);
    ASSERT_TRUE(silent) << silent.error();
    // The silent client connects first (the server serves one at a time).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string check = bench.engine->ExecuteCommand(0, "test", "[check()]");
    EXPECT_EQ(bench.Client("text", "[check()]"), bench.ExpectedReply(check));
    EXPECT_FALSE(silent.value().Poll().has_value()) << "the silent client is still there";
    silent.value().Signal(SIGKILL);
    (void)silent.value().Wait(std::chrono::seconds(5));
}

TEST(PipeServer, RefusesAPeerOfAnotherUserBeforeReading) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    PipeBench bench;
    // The peer as another user and group would be seen.
    bench.pipe->SetPeerCheck([](const platform::PeerCredentials& peer) {
        platform::PeerCredentials foreign = peer;
        foreign.uid = ::geteuid() + 4242;
        foreign.gid = ::getegid() + 4242;
        return CPipeServer::IsTrustedPeer(foreign);
    });
    bench.StartEngineThread();
    EXPECT_EQ(bench.Client("text", "[check()]"), "CLOSED");
    std::lock_guard lock(bench.rights.mutex);
    EXPECT_TRUE(bench.rights.callers.empty());
}

TEST(PipeServer, TrustsOnlyItsOwnUserAndGroup) {
    const struct {
        uid_t uid;
        gid_t gid;
        bool trusted;
    } cases[] = {
        {::geteuid(), ::getegid() + 4242, true},
        {::geteuid() + 4242, ::getegid(), true},
        {::geteuid() + 4242, ::getegid() + 4242, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(CPipeServer::IsTrustedPeer({1, row.uid, row.gid}), row.trusted)
            << row.uid << "/" << row.gid;
    }
}

TEST(PipeServer, AStartThatCannotListenIsReportedAndTheEngineRuns) {
    PipeBench bench;
    // A file where the run-time folder should be.
    {
        FILE* file = std::fopen(bench.folder.Path("blocked").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    bench.pipe->SetAddress(
        platform::PipeAddress::AtPath(bench.folder.Path("blocked/MoltraneCommands")).value());
    EXPECT_TRUE(bench.engine->Start());
    EXPECT_FALSE(bench.pipe->IsRunning());
    EXPECT_FALSE(bench.pipe->GetLastError().empty());
}

TEST(PipeServer, ServesTheTcpFormOnlyWhenTheSettingAllowsIt) {
    CProfile settings(TempFolder().Path("x.ini"));
    EXPECT_FALSE(ReadPipeServerSettings(settings).tcpPort.has_value());
    PipeBench bench;
    (void)bench.settings.WriteInt("Settings", "CommandPipeTcpPort", FreeTcpPort());
    bench.pipe->SetSettings(ReadPipeServerSettings(bench.settings));
    EXPECT_EQ(bench.pipe->GetTcpPort(), 0);
    bench.StartEngineThread();
    ASSERT_NE(bench.pipe->GetTcpPort(), 0);
    platform::Result<platform::PipeAddress> remote =
        platform::PipeAddress::Remote("127.0.0.1", bench.pipe->GetTcpPort());
    ASSERT_TRUE(remote);
    platform::Result<platform::PipeConnection> connection = platform::PipeConnection::Connect(
        remote.value(), platform::PipeMode::Message, std::chrono::seconds(5));
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection.value().Send(std::string("[check()]") + '\0', std::chrono::seconds(5)));
    std::string reply;
    ASSERT_TRUE(connection.value().Receive(reply, 65536, std::chrono::seconds(10)));
    EXPECT_EQ(Hex(reply), bench.ExpectedReply(bench.engine->ExecuteCommand(0, "t", "[check()]")));
}

TEST(PipeServer, AForwardedCommandIsAnsweredWithTheRemotesAnswerWhileTurnsGoOn) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // A remote server on loopback that answers its one connection after a
    // moment: the greeting's line, then "1".
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string forwarded;
    std::thread remote([&] {
        pollfd entry{listener.Get(), POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1) {
            return;
        }
        platform::UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        char buffer[256];
        while (forwarded.find(")]") == std::string::npos) {
            const ssize_t got = ::recv(peer.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            forwarded.append(buffer, static_cast<std::size_t>(got));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string answer = "Moltrane\r\n1\r\n";
        (void)!::send(peer.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    });
    PipeBench bench;
    bench.engine->SetRemoteServer("127.0.0.1", ntohs(address.sin_port));
    (void)bench.engine->Activate(true); // before the engine's thread takes it over
    bench.StartEngineThread();
    EXPECT_EQ(bench.Client("text", "[sign(5)]"), bench.ExpectedReply("1"));
    remote.join();
    EXPECT_EQ(forwarded, "[sign(\"5\")]");
}

// The window program's "setuptarget" answers when its sheet closes: the
// reply waits for the answer given later on the engine's thread while the
// engine's rounds go on, and an answer after the execute time-out is
// dropped while the next client is served.
class LaterAnsweringApplication : public RecordingApplication {
public:
    explicit LaterAnsweringApplication(CPageEngine& engine) : m_engine(engine) {}
    std::string SetupTarget(const std::string& reference) override {
        (void)RecordingApplication::SetupTarget(reference);
        return m_engine.GetRemoteLink().AwaitLater(give);
    }
    CRemoteLink::GiveAnswer give; // the engine's thread only

private:
    CPageEngine& m_engine;
};

TEST(PipeServer, ASetupTargetReplyWaitsForTheLaterAnswerWhileTheEngineGoesOn) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    PipeBench bench;
    bench.pipe->SetTimeouts(std::chrono::milliseconds(400), std::chrono::seconds(3));
    LaterAnsweringApplication application(*bench.engine);
    bench.engine->SetApplication(&application);
    std::atomic<bool> answerNow{false};
    std::atomic<int> roundsWhileAsked{0};
    bench.between = [&] {
        if (!application.give) {
            return;
        }
        ++roundsWhileAsked;
        if (answerNow) {
            std::exchange(application.give, {})("Carol");
            (void)bench.engine->GetDurableReplies().Release();
        }
    };
    (void)bench.engine->Activate(true);
    bench.StartEngineThread();
    std::string waited;
    std::thread asking([&] { waited = bench.Client("text", "[setuptarget(Carol)]"); });
    // The engine's thread goes on round after round while the reply waits.
    for (int wait = 0; wait < 2000 && roundsWhileAsked < 20; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(roundsWhileAsked.load(), 20);
    answerNow = true;
    asking.join();
    EXPECT_EQ(waited, bench.ExpectedReply("Carol"));

    // Too late: the client gave up; the answer is dropped and the next is served.
    answerNow = false;
    roundsWhileAsked = 0;
    const std::string late = bench.Client("text", "[setuptarget(Carol)]");
    EXPECT_GT(roundsWhileAsked.load(), 0);
    EXPECT_EQ(late.find(Hex("Carol")), std::string::npos) << late;
    answerNow = true;
    EXPECT_EQ(bench.Client("text", "[check()]").rfind(Hex("Moltrane"), 0), 0U);
    bench.stop = true;
    bench.loop.join();
    bench.engine->SetApplication(nullptr);
}

} // namespace
