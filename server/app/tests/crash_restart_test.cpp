// Accepted means kept, against the built server: one client sends over TCP
// and another over the command pipe, each recording every job id it was
// answered; the server is killed (SIGKILL) at random moments and started
// again. After each start every id answered so far must end in the call
// logs: ended before the kill, or pending in the lists the restart read
// and then carried out. The randomness is seeded and printed
// (MOLTRANE_CRASH_SEED repeats a run).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/message_pipe.h"
#include "platform/odbc.h"
#include "platform/tests/support/system_log_sink.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/tests/support/terminal_child.h"

namespace {

using namespace std::chrono_literals;

// Drives a server process through repeated kill and restart cycles and compares two sets: the job
// ids the clients received and the job ids found in the call log database. A round starts the
// server, waits until it serves, checks the ids gathered so far, and only then lets two sender
// threads add more until the kill. The senders share one id collection and one stop flag with the
// test body, and are joined before the next round starts. The collection only grows, so a later
// round checks the ids of earlier rounds again. One start ahead of the rounds prepares the folder
// that the port setting is written to.
constexpr int kStartWaitMs = 60000;
constexpr int kRounds = 20;

// A job id, as the server answers a send: a GUID's hex digits.
bool IsJobId(const std::string& reply) {
    // The length bound keeps short hex-looking answers out: "0" or "DEAD" pass the character test
    // below but are no ids.
    if (reply.size() < 16) {
        return false;
    }
    for (const char c : reply) {
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '{' && c != '}') {
            return false;
        }
    }
    return true;
}

// The ids every client was answered, kept across the rounds.
class AnsweredIds {
public:
    void Add(const std::string& id) {
        // Both sender threads add here while the test body may read, hence the lock in both
        // methods.
        std::lock_guard lock(m_lock);
        m_ids.insert(id);
    }
    std::set<std::string> Get() {
        std::lock_guard lock(m_lock);
        // Returns a copy made under the lock, so the caller can walk it while senders go on
        // adding.
        return m_ids;
    }

private:
    std::mutex m_lock;
    std::set<std::string> m_ids;
};

// Sends one message after the other over TCP until told to stop or cut off.
void SendOverTcp(std::uint16_t port, const std::atomic<bool>& stop, AnsweredIds& ids, int round) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect ends this sender for the round without failing the test; the count check at
    // the very end catches clients that sent too little.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return;
    }
    std::string received;
    for (int n = 0; !stop.load(); ++n) {
        const std::string command =
            "[send(E|Nobody|tcp " + std::to_string(round) + "/" + std::to_string(n) + "|||||)]\r\n";
        // A few in flight, so the queue always holds work.
        for (int k = 0; k < 4; ++k) {
            // Without MSG_NOSIGNAL, writing to the connection of the killed server could raise
            // SIGPIPE and end the test process itself. With it the call returns -1 and the thread
            // just finishes.
            if (::send(fd.Get(), command.data(), command.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
        // Only lines that look like job ids count towards the four, so other text from the server
        // is skipped. The next batch leaves once four ids have arrived.
        for (int lines = 0; lines < 4 && !stop.load();) {
            pollfd p{fd.Get(), POLLIN, 0};
            // The short timeout lets the loop look at the stop flag about every 50 ms even when
            // the server sends nothing.
            if (::poll(&p, 1, 50) != 1) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
            // Zero is a closed connection and a negative value an error, the usual end after the
            // kill. Ids read up to here stay recorded and must survive.
            if (got <= 0) {
                return;
            }
            received.append(buffer, static_cast<std::size_t>(got));
            // TCP keeps no line boundaries: one read may bring two and a half replies. The two
            // whole lines are taken out and the half stays in the buffer until the next read
            // completes it.
            for (std::size_t end = received.find("\r\n"); end != std::string::npos;
                 end = received.find("\r\n")) {
                const std::string line = received.substr(0, end);
                received.erase(0, end + 2);
                if (IsJobId(line)) {
                    ids.Add(line);
                    ++lines;
                }
            }
        }
    }
}

// One request per connection over the command pipe.
void SendOverPipe(const std::string& socketPath, const std::atomic<bool>& stop, AnsweredIds& ids,
                  int round) {
    auto address = platform::PipeAddress::AtPath(socketPath);
    if (!address) {
        return;
    }
    for (int n = 0; !stop.load(); ++n) {
        auto connection =
            platform::PipeConnection::Connect(*address, platform::PipeMode::Message, 500ms);
        // After the kill connecting fails until the stop flag is set; the pause keeps this loop
        // from spinning meanwhile.
        if (!connection) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        std::string request =
            "[send(E|Nobody|pipe " + std::to_string(round) + "/" + std::to_string(n) + "|||||)]";
        // The terminating NUL is added to the string itself so that it counts in the message's
        // length.
        request.push_back('\0');
        if (!connection->Send(request, 1000ms).ok()) {
            continue;
        }
        std::string reply;
        // A request without a received answer leaves no id behind, so the test demands nothing for
        // it, whether or not the server had taken it.
        if (!connection->Receive(reply, 10240, 10000ms).ok()) {
            continue;
        }
        const std::size_t end = reply.find("\r\n");
        if (end != std::string::npos && IsJobId(reply.substr(0, end))) {
            ids.Add(reply.substr(0, end));
        }
    }
}

class CrashRestartTest : public ::testing::Test {
protected:
    CrashRestartTest()
        : m_home(m_folder.Path("home")), m_runtime(m_folder.Path("run")),
          m_sink(m_folder.Path("syslog")) {
        std::filesystem::create_directories(m_runtime);
    }

    std::vector<std::pair<std::string, std::string>> Environment() {
        // The same paths go to each start, so a restarted server works on the files its killed
        // predecessor left.
        return {{"MOLTRANE_HOME", m_home},
                {"MOLTRANE_RUNTIME_DIR", m_runtime},
                {"MOLTRANE_SYSTEM_LOG", m_sink.Path()},
                {"NOTIFY_SOCKET", ""},
                {"WATCHDOG_USEC", ""},
                {"INVOCATION_ID", ""},
                {"TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")}};
    }

    // Started when its TCP port answers.
    bool WaitServing(TerminalChild& server, std::uint16_t port) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            (void)server.Output();
            // A server that has already exited ends the wait at once instead of using up the full
            // minute.
            if (server.Wait(0)) {
                return false;
            }
            platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Both ways in are needed, since the senders start right after this and the TCP one
            // does not retry its connect.
            if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                std::filesystem::exists(m_runtime + "/MoltraneCommands")) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The job ids of the call logs' rows.
    std::set<std::string> LoggedJobIds() {
        std::set<std::string> ids;
        platform::OdbcConnection database;
        // A database that cannot be opened or queried yields an empty set. The caller then counts
        // the answered ids as missing and asks again until its time is up.
        if (!database.Connect("Driver=SQLite3;Database=" + m_home + "/PageCalls.db")) {
            return ids;
        }
        auto rows = database.Query("SELECT JobID FROM PageCallBase");
        if (!rows) {
            return ids;
        }
        for (const auto& row : *rows) {
            if (!row.empty() && row[0]) {
                ids.insert(*row[0]);
            }
        }
        return ids;
    }

    // Every answered id ends in the call logs within the wait; the missing ones.
    std::vector<std::string> MissingAfterRestart(const std::set<std::string>& answered,
                                                 TerminalChild& server) {
        std::vector<std::string> missing;
        const auto end = std::chrono::steady_clock::now() + 20s;
        // Checks at least once. With no answered ids, as in the first round, the first pass finds
        // nothing missing and returns.
        do {
            (void)server.Output();
            const std::set<std::string> logged = LoggedJobIds();
            // Rebuilt on each pass, so the result describes only the latest look at the logs.
            missing.clear();
            for (const std::string& id : answered) {
                if (!logged.contains(id)) {
                    missing.push_back(id);
                }
            }
            if (missing.empty()) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return missing;
    }

    // Must stay the first member: the paths and the log sink below are initialised from it, in
    // order of declaration.
    TempFolder m_folder;
    std::string m_home;
    std::string m_runtime;
    SystemLogSink m_sink;
};

TEST_F(CrashRestartTest, EveryAnsweredJobIdSurvivesSigkillAtRandomMoments) {
    const char* given = std::getenv("MOLTRANE_CRASH_SEED");
    const std::uint32_t seed = given != nullptr
                                   ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                   : std::random_device{}();
    std::printf("CrashRestartTest: seed %u (MOLTRANE_CRASH_SEED repeats it)\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Both bounds are inclusive. The seed fixes these run times, not how the threads and the
    // server interleave, so a repeated seed gives the same delays but not necessarily the same
    // ids.
    std::uniform_int_distribution<int> runMs(100, 600);

    // The first start makes the own folder; then the port of its own.
    const std::uint16_t port = server_run::FreePort();
    {
        TerminalChild first(MOLTRANE_PROGRAM, {}, Environment());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
        while (!std::filesystem::exists(m_runtime + "/MoltraneCommands") &&
               std::chrono::steady_clock::now() < end && !first.Wait(0)) {
            (void)first.Output();
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(std::filesystem::exists(m_runtime + "/MoltraneCommands")) << first.Output();
        // This start is ended with SIGTERM and must exit with 0 before the settings file is
        // written.
        ASSERT_TRUE(first.Signal(SIGTERM));
        ASSERT_EQ(first.Wait(kStartWaitMs), 0) << first.Output();
    }
    {
        CProfile profile(m_home + "/moltrane.cfg");
        // Has to be in place before the rounds, because WaitServing and the TCP sender use this
        // port.
        ASSERT_TRUE(profile.WriteString("Settings", "SocketPort", std::to_string(port).c_str()));
    }

    AnsweredIds answered;
    std::size_t answeredBefore = 0;
    for (int round = 0; round < kRounds; ++round) {
        TerminalChild server(MOLTRANE_PROGRAM, {}, Environment());
        ASSERT_TRUE(WaitServing(server, port)) << "round " << round << "\n" << server.Output();
        // What was answered before the last kill is pending or ended.
        const std::vector<std::string> missing = MissingAfterRestart(answered.Get(), server);
        ASSERT_TRUE(missing.empty())
            << "round " << round << " (seed " << seed << "): " << missing.size() << " of "
            << answered.Get().size() << " answered ids lost, e.g. " << missing.front();

        std::atomic<bool> stop{false};
        std::thread tcp(SendOverTcp, port, std::cref(stop), std::ref(answered), round);
        std::thread pipe(SendOverPipe, m_runtime + "/MoltraneCommands", std::cref(stop),
                         std::ref(answered), round);
        std::this_thread::sleep_for(std::chrono::milliseconds(runMs(random)));
        // The kill comes while both senders are still running; setting the stop flag first would
        // let the traffic run dry and miss the moments between accepting and storing.
        ASSERT_TRUE(server.Signal(SIGKILL));
        (void)server.Wait(kStartWaitMs);
        // Needed to end the pipe sender, which otherwise retries its connection forever.
        stop.store(true);
        tcp.join();
        pipe.join();
        // Taken after the joins, when no thread can add another id.
        answeredBefore = answered.Get().size();
    }
    // The last round's answers, after one more start.
    TerminalChild server(MOLTRANE_PROGRAM, {}, Environment());
    ASSERT_TRUE(WaitServing(server, port)) << server.Output();
    const std::vector<std::string> missing = MissingAfterRestart(answered.Get(), server);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answeredBefore
                                 << " answered ids lost (seed " << seed << ")";
    // Guards against an empty success: with no ids answered, nothing could be missing. With 20
    // rounds at least 21 ids are required.
    EXPECT_GT(answeredBefore, static_cast<std::size_t>(kRounds)); // the clients did send
    std::printf("CrashRestartTest: %zu answered ids over %d kills, none lost\n", answeredBefore,
                kRounds);
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
}

} // namespace
