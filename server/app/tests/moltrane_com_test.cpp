// The automation class on a private dbus-daemon, reached by clients
// written from the bus form alone (GLib's D-Bus client in Python, busctl)
// and by our own proxy: RunCommand with the object's client id, S_FALSE for
// an empty reply, every event to every client in queue order (ten per idle
// call), a killed client's object released, the command pipe and the class
// fed at once while turns run, and the bus starting the registered program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/child_process.h"
#include "platform/com_moltrane.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/moltrane_com.h"
#include "server/app/tests/support/terminal_child.h"
#include "server/engine/page_engine.h"
#include "server/engine/pipe_server.h"
#include "server/engine/remote_link.h"
#include "server/engine/tests/support/recording_application.h"
#include "server/app/page_engine_turn_steps.h"
#include "server/model/job_journal.h"

namespace {

// PeersFound names the same interpreter inside its shell command, so the two have to change
// together.
constexpr const char* kPython = "/usr/bin/python3";

// Helper scripts are run from the source tree; the name is relative to its server folder.
std::string Script(const char* name) {
    return std::string(MOLTRANE_SOURCE_DIR) + "/server/" + name;
}

// The client scripts print replies in this form, so a reply with line ends or a zero byte still
// fits on one line. "[" for example becomes "5b". The bytes are taken as unsigned, since a
// negative char would index before the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Port 0 in the address lets the kernel choose, and getsockname reads the choice. A failure gives
// 0.
std::uint16_t FreePort() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Grants every command; records who asked and whether a turn was running.
class TurnWatchingRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller& caller, const std::string&, CommandRight) override {
        // Commands may be checked on an engine thread while the test reads or clears the records,
        // so both sides take this mutex.
        std::lock_guard lock(mutex);
        // The test's own calls from its thread do not count.
        duringTurn += inTurn.load() && caller.clientName != "test" ? 1 : 0;
        callers.push_back(caller);
        return true;
    }
    // Set around the turn steps by the engine thread of the pipe test; in the other tests it stays
    // false and duringTurn cannot grow.
    std::atomic<bool> inTurn{false};
    std::mutex mutex;
    int duringTurn = 0;
    std::vector<CommandCaller> callers;
};

// A client program whose output lines the test reads with a bound.
class ClientProcess {
public:
    // Connects the child's standard output to a pipe read by ReadLine. If the pipe or the child
    // cannot be made, m_child stays empty and the test notices by the lines that never come.
    explicit ClientProcess(std::vector<std::string> arguments) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        m_output.Reset(ends[0]);
        // This end closes when the constructor returns, leaving the child with the only copy. Were
        // it kept open here, the reader would never see the end of the output.
        platform::UniqueFd write(ends[1]);
        platform::ChildSetup setup;
        setup.arguments = std::move(arguments);
        setup.standardOutput = write.Get();
        platform::Result<platform::ChildProcess> child = platform::ChildProcess::Start(setup);
        if (child) {
            m_child.emplace(std::move(child.value()));
        }
    }
    // The wait after the kill collects the child, so none is left behind as a zombie.
    ~ClientProcess() {
        if (m_child) {
            m_child->Signal(SIGKILL);
            (void)m_child->Wait(std::chrono::seconds(5));
        }
    }
    // The next line; none at the end or after `bound`, while `pump` runs.
    template <typename Pump>
    std::optional<std::string> ReadLine(std::chrono::milliseconds bound, Pump pump) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            // Buffered lines go out before the end and the deadline are looked at, so several
            // lines that arrived in the last chunk are still returned one by one. A last piece
            // without a line end is dropped.
            if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (m_ended || std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            // Runs on the caller's thread in each round, so a test can serve the very client whose
            // answer it is waiting for.
            pump();
            pollfd ready{m_output.Get(), POLLIN, 0};
            // The short wait keeps the pump running often. When the child closes its output, poll
            // reports that as well and the read returns 0, which marks the end.
            if (::poll(&ready, 1, 2) == 1) {
                char chunk[4096];
                const ssize_t got = ::read(m_output.Get(), chunk, sizeof chunk);
                if (got <= 0) {
                    m_ended = true;
                } else {
                    m_buffer.append(chunk, static_cast<std::size_t>(got));
                }
            }
        }
    }
    void Kill() {
        if (m_child) {
            m_child->Signal(SIGKILL);
            (void)m_child->Wait(std::chrono::seconds(5));
            // Without a child left, the destructor does not signal a process id that may already
            // belong to another process.
            m_child.reset();
        }
    }
    [[nodiscard]] bool Started() const { return m_child.has_value(); }

private:
    platform::UniqueFd m_output;
    std::optional<platform::ChildProcess> m_child;
    std::string m_buffer;
    bool m_ended = false;
};

// Looks for the daemon, the interpreter and its GLib binding in this order and stops at the first
// one missing. The last check starts Python and takes the exit status of the import.
bool PeersFound() {
    return PrivateBus::DaemonFound() && ::access(kPython, X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") == 0;
}

// One engine with the automation class on a private bus, without a thread of its own: bus calls
// are answered while somebody runs Pump. Settings and rights are declared before the engine that
// points to them, so they are destroyed after it.
struct ComBench {
    ComBench() : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "SocketPort", FreePort());
        engine = std::make_unique<CPageEngine>();
        engine->SetEngineName("Moltrane");
        engine->SetSettingsFile(&settings);
        // No ISDN hardware is assumed, so the tests do not depend on the machine.
        engine->SetCapiDetected(false, false);
        engine->SetCommandRights(&rights);
        com = std::make_unique<CMoltraneComServer>(*engine);
    }
    // The automation server holds a reference to the engine and therefore goes first; the engine
    // is stopped before it is destroyed.
    ~ComBench() {
        com.reset();
        engine->Stop();
        engine.reset();
    }
    // The daemon has to run before the server can connect to it, and both before a client is
    // started.
    void OpenBus() {
        ASSERT_TRUE(bus.Start()) << bus.LastError();
        ASSERT_TRUE(com->Open(bus.Location()).ok());
    }
    void Pump() { (void)com->Process(64); }
    std::vector<std::string> PythonClient(const std::string& mode, const std::string& value) {
        return {kPython, Script("app/tests/support/com_client.py"), bus.Address(), mode, value};
    }
    // The reply a client of the bus gets for `command`, in hex.
    std::string RunByPython(const std::string& command) {
        // The client is killed when this returns, so each call is a new client with an object of
        // its own. "none" cannot be mistaken for a reply, as it is not hexadecimal.
        ClientProcess client(PythonClient("run", command));
        return client.ReadLine(std::chrono::seconds(30), [this] { Pump(); }).value_or("none");
    }

    TempFolder folder;
    CProfile settings;
    TurnWatchingRights rights;
    PrivateBus bus;
    std::unique_ptr<CPageEngine> engine;
    std::unique_ptr<CMoltraneComServer> com;
};

TEST(AutomationClass, RunCommandAnswersEachClientUnderItsOwnComClientId) {
    if (!PeersFound()) {
        GTEST_SKIP() << "dbus-daemon, python3 or its GLib binding (python3-gi) is missing";
    }
    ComBench bench;
    bench.OpenBus();
    // The expected reply comes straight from the engine. That call is recorded by the rights too,
    // which is why the list is cleared before the clients ask.
    const std::string check = bench.engine->ExecuteCommand(0, "test", "[check()]");
    ASSERT_FALSE(check.empty());
    {
        std::lock_guard lock(bench.rights.mutex);
        bench.rights.callers.clear();
    }
    EXPECT_EQ(bench.RunByPython("[check()]"), Hex(check));
    EXPECT_EQ(bench.RunByPython("[check()]"), Hex(check));
    {
        std::lock_guard lock(bench.rights.mutex);
        // Has to hold before the two entries are indexed.
        ASSERT_EQ(bench.rights.callers.size(), 2U);
        // The top byte marks the kind of client: ids from 0x01000000 to 0x01FFFFFF all give 1. The
        // object's number appears in the name.
        EXPECT_EQ(bench.rights.callers[0].clientId >> 24, 1U);
        EXPECT_EQ(bench.rights.callers[0].clientName, "COM:1");
        EXPECT_EQ(bench.rights.callers[1].clientName, "COM:2");
    }
    // busctl makes an object too; it goes when busctl leaves the bus.
    const std::string busctl = "busctl --address=" + bench.bus.Address() +
                               " call org.moltrane.com.Valdrin_2EMoltrane_2E1 / "
                               "org.moltrane.COM1 CreateInstance 2>&1";
    std::string printed;
    // Reading from busctl blocks until the server answers, and the server answers only while this
    // thread pumps, hence the separate thread.
    std::thread caller([&] {
        FILE* output = ::popen(busctl.c_str(), "r");
        char line[256] = {};
        while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
            printed += line;
        }
        if (output != nullptr) {
            (void)::pclose(output);
        }
    });
    std::atomic<bool> done{false};
    // A std::thread cannot be joined with a time limit or asked whether it has ended. This second
    // thread does the joining and turns it into a flag, so that the loop below can keep pumping.
    std::thread joiner([&] {
        caller.join();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // printed is written by the caller thread without a lock, so it may be read only after this
    // join.
    joiner.join();
    // The two Python clients took the first two objects, so busctl gets number 3.
    EXPECT_NE(printed.find("o \"/object/3\""), std::string::npos) << printed;
    // The departure is noticed only while the bus is being processed; the loop allows 500 pauses
    // of 2 ms, about a second.
    for (int i = 0; i < 500 && bench.com->GetObjectCount() > 0; ++i) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(bench.com->GetObjectCount(), 0U);

    // Our proxy: an empty reply is S_FALSE with an empty text.
    std::atomic<bool> finished{false};
    // The start values differ from the expected ones, so a call that never took place fails the
    // checks below.
    HRESULT empty = E_FAIL;
    HRESULT full = E_FAIL;
    std::string emptyReply = "x";
    std::string fullReply;
    // RunCommand blocks until the reply is there, so the proxy is created, used and released on
    // its own thread while the test thread pumps.
    std::thread proxyThread([&] {
        platform::Result<platform::CMoltraneProxy*> proxy =
            platform::CMoltraneProxy::Create(bench.bus.Location());
        if (proxy) {
            empty = proxy.value()->RunCommand("", &emptyReply);
            full = proxy.value()->RunCommand("[check()]", &fullReply);
            proxy.value()->Release();
        }
        finished = true;
    });
    while (!finished) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    proxyThread.join();
    // S_FALSE counts as success in COM, so a caller has to compare with it explicitly to recognise
    // the empty reply.
    EXPECT_EQ(empty, S_FALSE);
    EXPECT_EQ(emptyReply, "");
    EXPECT_EQ(full, S_OK);
    EXPECT_EQ(fullReply, check);
}

TEST(AutomationClass, EveryClientGetsEveryEventInOrderTenPerCallAndAKilledOneIsReleased) {
    if (!PeersFound()) {
        GTEST_SKIP() << "dbus-daemon, python3 or its GLib binding (python3-gi) is missing";
    }
    ComBench bench;
    bench.OpenBus();
    auto pump = [&] { bench.Pump(); };
    // The 15 matches the number of events pushed below.
    ClientProcess first(bench.PythonClient("listen", "15"));
    ClientProcess second(bench.PythonClient("listen", "15"));
    ClientProcess killed(bench.PythonClient("hold", "0"));
    for (ClientProcess* client : {&first, &second, &killed}) {
        // Waiting for all three before the first event matters: an event fired earlier could miss
        // a client that is not listening yet. The pump serves all of them, whichever one is being
        // read.
        ASSERT_EQ(client->ReadLine(std::chrono::seconds(30), pump).value_or(""), "READY");
    }
    EXPECT_EQ(bench.com->GetObjectCount(), 3U);
    // SIGKILL leaves the client no chance to release its object, so the server has to learn of it
    // from the bus.
    killed.Kill();
    for (int i = 0; i < 2000 && bench.com->GetObjectCount() > 2; ++i) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(bench.com->GetObjectCount(), 2U) << "the killed client's object is released";

    std::vector<std::string> sent;
    for (int i = 1; i <= 15; ++i) {
        // Numbered texts make a lost, doubled or swapped event visible in the comparison.
        sent.push_back("[Event(" + std::to_string(i) + ")]");
        bench.engine->GetEventQueue().Push(sent.back(), "<PageEvent/>");
    }
    // The result counts events, not deliveries: with two clients listening it is still 10 of the
    // 15. The next call takes the remaining 5, and the one after finds the queue empty.
    EXPECT_EQ(bench.com->FireComEvents(), 10);
    EXPECT_EQ(bench.engine->GetEventQueue().GetCount(), 5U);
    EXPECT_EQ(bench.com->FireComEvents(), 5);
    EXPECT_EQ(bench.com->FireComEvents(), 0);
    for (ClientProcess* client : {&first, &second}) {
        std::vector<std::string> heard;
        // Ends when the client closes its output, or after 30 seconds without a line.
        while (std::optional<std::string> line = client->ReadLine(std::chrono::seconds(30), pump)) {
            heard.push_back(*line);
        }
        EXPECT_EQ(heard, sent);
    }
}

TEST(AutomationClass, PipeAndComCommandsAtOnceNeverRunInsideATurn) {
    if (!PeersFound()) {
        GTEST_SKIP() << "dbus-daemon, python3 or its GLib binding (python3-gi) is missing";
    }
    ComBench bench;
    bench.OpenBus();
    CPipeServer pipe(*bench.engine);
    pipe.SetAddress(
        platform::PipeAddress::AtPath(bench.folder.Path("run/MoltraneCommands")).value());
    // Set before the start, because the engine's Start also starts the pipe, as the check on
    // IsRunning shows.
    bench.engine->SetCommandPipe(&pipe);
    ASSERT_TRUE(bench.engine->Start());
    ASSERT_TRUE(pipe.IsRunning()) << pipe.GetLastError();
    const std::string check = bench.engine->ExecuteCommand(0, "test", "[check()]");
    {
        std::lock_guard lock(bench.rights.mutex);
        bench.rights.callers.clear();
    }

    // The engine's thread: turns, and between them the pipe and the bus.
    std::atomic<bool> stop{false};
    // From here until the join this thread alone drives the engine; the test thread only starts
    // clients and reads their output.
    std::thread engineThread([&] {
        while (!stop) {
            // A command run while the flag is set is counted in duringTurn. It is cleared before
            // the pipe and the bus get their turn, the only places where commands are meant to
            // run.
            bench.rights.inTurn = true;
            (void)bench.engine->DoCommandHandling();
            (void)bench.engine->DoJobHandling();
            bench.engine->PollProviders();
            (void)bench.engine->MoveDoneCallsToLog();
            bench.rights.inTurn = false;
            (void)pipe.RunPendingCommands();
            (void)bench.com->Process(64);
            // Either descriptor ends the wait early when a command arrives; otherwise the next
            // turn begins after 1 ms.
            pollfd ready[2] = {{pipe.GetWakeDescriptor(), POLLIN, 0},
                               {bench.com->GetBusServer().GetDescriptor(), POLLIN, 0}};
            (void)::poll(ready, 2, 1);
        }
    });
    const int kEach = 4;
    std::vector<std::unique_ptr<ClientProcess>> clients;
    // All eight clients are started before the first reply is read, so that their commands
    // overlap.
    for (int i = 0; i < kEach; ++i) {
        clients.push_back(std::make_unique<ClientProcess>(bench.PythonClient("run", "[check()]")));
        clients.push_back(std::make_unique<ClientProcess>(
            std::vector<std::string>{kPython, Script("engine/tests/support/pipe_client.py"),
                                     pipe.GetSocketPath(), "text", "[check()]"}));
    }
    int comReplies = 0;
    int pipeReplies = 0;
    for (const auto& client : clients) {
        // The pump is empty because the engine thread already serves the bus.
        const std::string line = client->ReadLine(std::chrono::seconds(30), [] {}).value_or("none");
        comReplies += line == Hex(check) ? 1 : 0;
        // The pipe adds a line end and a zero byte, so its hex text ends in 0d0a00. The zero is
        // built as a string of length one, since appending the literal "\0" would add nothing.
        pipeReplies += line == Hex(check + "\r\n" + std::string(1, '\0')) ? 1 : 0;
    }
    stop = true;
    // The engine is not stopped until the thread that drives it has ended.
    engineThread.join();
    bench.engine->Stop(); // joins the pipe's thread before the pipe goes
    EXPECT_EQ(comReplies, kEach);
    EXPECT_EQ(pipeReplies, kEach);
    std::lock_guard lock(bench.rights.mutex);
    EXPECT_EQ(bench.rights.duringTurn, 0);
    // Each of the 2 * 4 commands asks for its right exactly once.
    EXPECT_EQ(bench.rights.callers.size(), static_cast<std::size_t>(2 * kEach));
}

TEST(AutomationClass, AJobIdLeavesOnlyOnceTheJournalHasItOnDisk) {
    if (!PeersFound()) {
        GTEST_SKIP() << "dbus-daemon, python3 or its GLib binding (python3-gi) is missing";
    }
    ComBench bench;
    bench.OpenBus();
    ASSERT_TRUE(bench.engine->Start());
    (void)bench.engine->Activate(true);
    CJournalFile file;
    std::string error;
    ASSERT_TRUE(
        file.Start(bench.folder.Path("Moltrane.jnl"), {"1", bench.folder.Path("")}, {}, error))
        << error;
    // Journal and file are declared after the bench and so are destroyed before its engine, which
    // is why the test detaches the journal at its end.
    CJobJournal journal(file, GetStatusFileLists(*bench.engine));
    bench.engine->SetJobJournal(&journal);
    // Held before the command is sent, so that the job's record cannot reach the disk early.
    file.HoldFlush(true);

    std::atomic<bool> finished{false};
    std::string reply;
    std::thread proxyThread([&] {
        platform::Result<platform::CMoltraneProxy*> proxy =
            platform::CMoltraneProxy::Create(bench.bus.Location());
        if (proxy) {
            (void)proxy.value()->RunCommand("[send(E|Nobody|held|||||)]", &reply);
            proxy.value()->Release();
        }
        finished = true;
    });
    // The call ran and the job is there, but its id waits while the flush is held.
    for (int i = 0; i < 300 && file.GetLastSequence() == 0; ++i) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // About 100 ms of further pumping gives a reply that was not held the time to get through, so
    // the check on finished means something.
    for (int i = 0; i < 50; ++i) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(file.GetLastSequence(), 1U);
    EXPECT_FALSE(finished.load());
    EXPECT_EQ(bench.engine->GetDurableReplies().GetHeldCount(), 1U);

    // The order counts: let the flush go on, wait until record 1 is on disk, then release the held
    // replies. The pumping after that carries the id to the client.
    file.HoldFlush(false);
    ASSERT_TRUE(file.WaitDurable(1));
    (void)bench.engine->GetDurableReplies().Release();
    while (!finished) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    proxyThread.join();
    EXPECT_GE(reply.size(), 16U) << reply; // the job id
    // The engine must let go of the journal before the journal is destroyed at the end of this
    // scope.
    bench.engine->SetJobJournal(nullptr);
}

// "setuptarget" of the window program answers when its sheet closes: the
// delayed bus reply waits for that answer while another client is served.
TEST(AutomationClass, ASetupTargetReplyWaitsForTheSheetsAnswerWhileOthersAreServed) {
    if (!PeersFound()) {
        GTEST_SKIP() << "dbus-daemon, python3 or its GLib binding (python3-gi) is missing";
    }
    ComBench bench;
    bench.OpenBus();
    // Stands in for the window program: the request is recorded by the base class, and AwaitLater
    // hands out a function that supplies the answer at a later time.
    struct LaterApplication : engine_test::RecordingApplication {
        CPageEngine* engine = nullptr;
        CRemoteLink::GiveAnswer give;
        std::string SetupTarget(const std::string& reference) override {
            (void)RecordingApplication::SetupTarget(reference);
            return engine->GetRemoteLink().AwaitLater(give);
        }
    } application;
    application.engine = bench.engine.get();
    bench.engine->SetApplication(&application);
    ASSERT_TRUE(bench.engine->Start());
    (void)bench.engine->Activate(true);

    std::atomic<bool> finished{false};
    std::string reply;
    std::thread proxyThread([&] {
        platform::Result<platform::CMoltraneProxy*> proxy =
            platform::CMoltraneProxy::Create(bench.bus.Location());
        if (proxy) {
            (void)proxy.value()->RunCommand("[setuptarget(Carol)]", &reply);
            proxy.value()->Release();
        }
        finished = true;
    });
    // give stays empty until the command has reached SetupTarget, so it serves as the sign that
    // the request is pending.
    for (int i = 0; i < 3000 && !application.give; ++i) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(application.give);
    // Another client meanwhile.
    const std::string check = bench.RunByPython("[check()]");
    // Two digits per byte make a prefix of the text a prefix of its hex form: "Moltrane" is
    // 4d6f6c7472616e65.
    EXPECT_EQ(check.rfind(Hex("Moltrane"), 0), 0U) << check;
    EXPECT_FALSE(finished.load());
    // The other client's reply has gone out, so the one still held is that of setuptarget.
    EXPECT_EQ(bench.engine->GetDurableReplies().GetHeldCount(), 1U);

    // The slot is emptied before the function is called, so the answer can be given only once.
    // Release then lets the waiting reply go, and pumping delivers it.
    std::exchange(application.give, {})("Carol");
    (void)bench.engine->GetDurableReplies().Release();
    while (!finished) {
        bench.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    proxyThread.join();
    EXPECT_EQ(reply, "Carol");
    // The application object is destroyed before the bench, so the engine must not keep pointing
    // to it.
    bench.engine->SetApplication(nullptr);
}

// Whether the bus name has an owner, asked on our own connection.
bool NameHasOwner(const platform::BusLocation& bus, const char* name) {
    // The question goes to the bus daemon itself, so asking does not start the server registered
    // under the name. A bus that cannot be reached gives false as well.
    platform::Result<platform::BusConnection> connection = platform::BusConnection::Open(bus);
    if (!connection) {
        return false;
    }
    sd_bus_message* reply = nullptr;
    // sd-bus stores a boolean in an int, so a bool would be too small here.
    int owned = 0;
    if (sd_bus_call_method(connection.value().Native(), "org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", nullptr,
                           &reply, "s", name) >= 0) {
        (void)sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
    }
    return owned != 0;
}

// The process that owns the bus name; 0 when none.
pid_t OwnerProcess(const platform::BusLocation& bus, const char* name) {
    platform::Result<platform::BusConnection> connection = platform::BusConnection::Open(bus);
    if (!connection) {
        return 0;
    }
    sd_bus_message* reply = nullptr;
    // The daemon returns the process id as an unsigned 32-bit value, and the variable has to have
    // exactly that size.
    std::uint32_t pid = 0;
    if (sd_bus_call_method(connection.value().Native(), "org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", nullptr, &reply, "s", name) >= 0) {
        (void)sd_bus_message_read(reply, "u", &pid);
        sd_bus_message_unref(reply);
    }
    return static_cast<pid_t>(pid);
}

TEST(AutomationClass, AfterRegServerTheBusStartsTheServerOnTheFirstCall) {
    if (!PeersFound()) {
        GTEST_SKIP() << "dbus-daemon, python3 or its GLib binding (python3-gi) is missing";
    }
    TempFolder folder;
    PrivateBus bus;
    // The address of the bus is known before its daemon runs. Settings and environment can
    // therefore be completed first, and the daemon passes that environment on to the server it
    // starts.
    const std::string home = folder.Path("home");
    std::filesystem::create_directories(home);
    // The server the bus starts has no terminal: the setting names its bus.
    std::ofstream(home + "/moltrane.cfg")
        << "[Settings]\nSocketPort=" << FreePort() << "\nMessageBus=" << bus.Address() << "\n";
    // What the program and the bus (and the server it starts) see.
    ScopedEnvironmentVariable data("XDG_DATA_HOME", folder.Path("data"));
    ScopedEnvironmentVariable own("MOLTRANE_HOME", home);
    ScopedEnvironmentVariable run("MOLTRANE_RUNTIME_DIR", folder.Path("run"));
    ScopedEnvironmentVariable session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    ScopedEnvironmentVariable noChoice("MOLTRANE_BUS");
    noChoice.Unset();
    ScopedEnvironmentVariable invocation("INVOCATION_ID");
    // Together with NOTIFY_SOCKET below, this removes what systemd gives the processes of a unit,
    // so that neither the registration nor the started server takes itself for one.
    invocation.Unset();
    ScopedEnvironmentVariable notify("NOTIFY_SOCKET");
    notify.Unset();

    // Registered by hand, from a terminal: a user's registration.
    const auto byHand = [](const char* item) {
        // Runs the built program with this one switch and gives its exit status, or -1 when it
        // does not end within a minute.
        TerminalChild child(MOLTRANE_PROGRAM, {item});
        const std::optional<int> status = child.Wait(60000);
        return status.value_or(-1);
    };
    ASSERT_EQ(byHand("-RegServer"), 0);
    // In the file name each _2E stands for a dot, whose character code is 2E in hexadecimal.
    const std::string serviceFile =
        folder.Path("data/dbus-1/services/org.moltrane.com.Valdrin_2EMoltrane_2E1.service");
    ASSERT_TRUE(std::filesystem::exists(serviceFile));
    // The daemon is started only after the registration, with the folder of the new service file
    // added to its session policy.
    ASSERT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy) + "  <servicedir>" +
                                         folder.Path("data/dbus-1/services") + "</servicedir>\n"))
        << bus.LastError();

    // No server runs: the first call starts it.
    EXPECT_FALSE(NameHasOwner(bus.Location(), "org.moltrane.com.Valdrin_2EMoltrane_2E1"));
    {
        // No pumping is needed, as the server is a process of its own. The longer bound covers its
        // start as well as the reply.
        ClientProcess client({kPython, Script("app/tests/support/com_client.py"), bus.Address(),
                              "run", "[check()]"});
        const std::string reply = client.ReadLine(std::chrono::seconds(90), [] {}).value_or("none");
        EXPECT_EQ(reply.rfind(Hex("Moltrane "), 0), 0U) << reply;
    }
    // The started server ends as a service does, on SIGTERM.
    const pid_t server = OwnerProcess(bus.Location(), "org.moltrane.com.Valdrin_2EMoltrane_2E1");
    // Must be checked before any signal is sent: kill with 0 would reach the test's own process
    // group.
    ASSERT_GT(server, 0);
    // Whatever fails below, the server the bus started does not outlive the test.
    const std::unique_ptr<void, std::function<void(void*)>> reaper(
        reinterpret_cast<void*>(1), [server](void*) { (void)::kill(server, SIGKILL); });
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    // Signal 0 only asks whether the process exists. The server is the daemon's child and not the
    // test's, so it cannot be waited for directly; the loop allows 3000 pauses of 10 ms, about 30
    // seconds.
    for (int i = 0; i < 3000 && ::kill(server, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(NameHasOwner(bus.Location(), "org.moltrane.com.Valdrin_2EMoltrane_2E1"));
    // Its instance lock goes with its process.
    for (int i = 0; i < 60 && byHand("-UnregServer") != 0; ++i) {
        // The switch is tried up to 60 times with a quarter of a second in between, until it
        // succeeds.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Unregistering has to remove both traces, the service file for the bus and the class file
    // below.
    EXPECT_FALSE(std::filesystem::exists(serviceFile));
    EXPECT_FALSE(std::filesystem::exists(
        folder.Path("data/moltrane/classes/{92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}.class")));
}

} // namespace
