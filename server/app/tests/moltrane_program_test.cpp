// The built server as an operator starts it with `make run`: a fresh own
// folder, the service manager's notification socket and a system log of
// the test's own, then a client on the TCP command port and SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/odbc.h"
#include "platform/tests/support/system_log_sink.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/terminal_child.h"
#include "server/model/call_log_database.h"
#include "server/app/tests/support/server_run.h"

namespace {

// Upper bound for the waits on a start or an end. The waits return as soon as their condition
// holds, so the full minute passes only when something fails.
constexpr int kStartWaitMs = 60000; // a sanitizer build on a busy machine

// The service manager's end of NOTIFY_SOCKET.
class NotifyListener {
public:
    // Binding creates the socket file at `path`, which has to exist before a server that is to
    // report there starts. A failed bind is only remembered in `m_bound`, so a test that depends
    // on the messages can assert `IsBound()` first.
    explicit NotifyListener(std::string path) : m_path(std::move(path)) {
        m_fd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        m_bound = ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    [[nodiscard]] bool IsBound() const { return m_bound; }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    // Waits for a message that contains `text`; every message is kept.
    bool WaitFor(const std::string& text, int waitMs, TerminalChild* child = nullptr) {
        // Kept messages are searched before the deadline is looked at, so a message read by an
        // earlier call counts at once. A wait of 0 therefore reads nothing from the socket and
        // answers only from what was already received. The steady clock keeps a change of the
        // system time from stretching or cutting the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            for (const std::string& message : m_messages) {
                if (message.find(text) != std::string::npos) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            if (child != nullptr) {
                (void)child->Output(); // keeps its pipe from filling
                // A server that has ended ends the wait early instead of using up the full time.
                // `Wait(0)` gives an optional, so an exit code of 0 counts as ended too.
                if (child->Wait(0)) {
                    return false;
                }
            }
            pollfd p{m_fd.Get(), POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline and the child about
            // ten times a second even when nothing arrives.
            if (::poll(&p, 1, 100) == 1) {
                char buffer[4096];
                const ssize_t got = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
                if (got > 0) {
                    // A datagram socket gives one whole message per `recv`, so one element is one
                    // notification; `Count` relies on that. The length is passed because the bytes
                    // carry no terminating NUL.
                    m_messages.emplace_back(buffer, static_cast<std::size_t>(got));
                }
            }
        }
    }
    // Compares whole messages, where `WaitFor` looks for a part: "READY=1" sent together with
    // other lines in one datagram would not count here. Only messages that `WaitFor` has already
    // received are counted; the socket is not read.
    [[nodiscard]] int Count(const std::string& text) const {
        int count = 0;
        for (const std::string& message : m_messages) {
            count += message == text ? 1 : 0;
        }
        return count;
    }

private:
    std::string m_path;
    platform::UniqueFd m_fd;
    bool m_bound = false;
    std::vector<std::string> m_messages;
};

using server_run::FreePort;

// A TCP client of the command server: what arrives within the wait.
class CommandClient {
public:
    bool Connect(std::uint16_t port) {
        m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool Send(const std::string& text) {
        // With MSG_NOSIGNAL a connection closed by the server makes `send` return -1 instead of
        // killing the test process with SIGPIPE. A partial send counts as a failure.
        return ::send(m_fd.Get(), text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Reads until `count` replies (each ended by CR LF) came or the wait ended.
    std::string ReadReplies(int count, int waitMs) {
        // `count` is the total since the client was made, not the number of new replies, because
        // `m_received` is never cleared. A test that has read 2 replies and sends one more command
        // asks for 3, and the returned text holds all of them.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (Replies() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd.Get(), POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                char buffer[4096];
                const ssize_t got = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
                // 0 means the server closed the connection and a negative value an error; either
                // way no more can come, so what has arrived so far is returned.
                if (got <= 0) {
                    break;
                }
                m_received.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return m_received;
    }

private:
    [[nodiscard]] int Replies() const {
        int count = 0;
        // Searching on from `at + 2` steps over the pair just found. An empty reply counts as
        // well: "a;1\r\n\r\n" has pairs at 3 and 5 and gives 2.
        for (std::size_t at = m_received.find("\r\n"); at != std::string::npos;
             at = m_received.find("\r\n", at + 2)) {
            ++count;
        }
        return count;
    }
    platform::UniqueFd m_fd;
    std::string m_received;
};

// Reads until one wait on the sink brings nothing. The entries are taken out of the sink, so a
// second call returns only what was logged since; a test that needs them twice must keep the
// vector.
std::vector<std::string> Drain(SystemLogSink& sink) {
    std::vector<std::string> entries;
    while (std::optional<std::string> entry = sink.Next(200)) {
        entries.push_back(*entry);
    }
    return entries;
}

bool AnyContains(const std::vector<std::string>& entries, const std::string& text) {
    for (const std::string& entry : entries) {
        if (entry.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that cannot be examined gives 0, so a comparison with 0600 fails for a missing file as
// well.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// GoogleTest builds a new fixture for each test, so each one has its own folder, log socket and
// notification socket. `m_home` is only a name at this point: the folder is made by the server or
// by a test that has to write settings before the start.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest()
        : m_home(m_folder.Path("home")), m_sink(m_folder.Path("syslog")),
          m_notify(m_folder.Path("notify")) {}

    // MOLTRANE_HOME has to stay the first pair, because a test replaces it through
    // `environment[0]`. WATCHDOG_USEC is in microseconds: 300000 is 0.3 s, which leaves ample room
    // for a keep-alive message within the 5 s a test waits for it.
    std::vector<std::pair<std::string, std::string>> Environment(bool watchdog = false) {
        return {{"MOLTRANE_HOME", m_home},
                {"NOTIFY_SOCKET", m_notify.Path()},
                {"MOLTRANE_SYSTEM_LOG", m_sink.Path()},
                {"WATCHDOG_USEC", watchdog ? "300000" : ""},
                {"WATCHDOG_PID", ""},
                {"INVOCATION_ID", ""},
                {"TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")}};
    }

    // Members are initialised in the order of declaration, and the three below take their paths
    // from `m_folder`, so it must stay first. It is also destroyed last, after the sockets that
    // lie in it.
    TempFolder m_folder;
    std::string m_home;
    SystemLogSink m_sink;
    NotifyListener m_notify;
};

// The steps build on each other in one folder: a first start makes the settings and the database,
// a second one runs on a changed port, a third is refused while the second lives, and after a
// SIGKILL a fourth has to come up. Moving a step changes what the later ones find.
TEST_F(ProgramTest, AFreshFolderServesUntilSigterm) {
    ASSERT_TRUE(m_sink.IsBound());
    ASSERT_TRUE(m_notify.IsBound());

    // First start: the own folder is made.
    {
        TerminalChild server(MOLTRANE_PROGRAM, {}, Environment());
        ASSERT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
        // The wait of 0 demands that the status was received no later than the message with
        // READY=1.
        EXPECT_TRUE(m_notify.WaitFor("STATUS=Systemstart 6.3", 0));
        EXPECT_TRUE(std::filesystem::is_directory(m_home + "/log"));
        EXPECT_TRUE(std::filesystem::is_directory(m_home + "/Speech"));
        const std::string settings = m_home + "/moltrane.cfg";
        EXPECT_EQ(ModeOf(settings), 0600U);
        const CProfile profile(settings);
        // The default passed here is empty, so a setting that was not written to the file fails
        // the comparison instead of being covered by a default.
        EXPECT_EQ(profile.GetString("Settings", "SocketPort", ""), "20000");
        EXPECT_EQ(profile.GetString("Settings", "CallLogConnection", ""),
                  "Driver=SQLite3;Database=" + m_home + "/PageCalls.db");
        // The database is opened while the server is still running, so the tables must stem from
        // the start and not from the shutdown.
        platform::OdbcConnection database;
        ASSERT_TRUE(database.Connect("Driver=SQLite3;Database=" + m_home + "/PageCalls.db"));
        auto tables = database.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                     "name LIKE 'PageCall%' ORDER BY name");
        ASSERT_TRUE(tables) << tables.error();
        EXPECT_EQ(tables->size(), 3U);

        ASSERT_TRUE(server.Signal(SIGTERM));
        EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
        // The message stays queued in the socket after its sender has gone. The child is not
        // passed here: it has already ended, and `WaitFor` would give up before reading the queue.
        EXPECT_TRUE(m_notify.WaitFor("STOPPING=1", 1000));
        const std::string status = ReadFile(m_home + "/log/Moltrane.sts");
        // Four leading bytes and seven characters of two bytes each make 18. The length is given
        // because the text holds NUL bytes, at which a plain conversion would stop. The literal is
        // split before the digits because "\0" followed by "7" in the same literal would be read
        // as the single octal escape \07.
        EXPECT_EQ(status.substr(0, 18), std::string("\xFF\xFE\xFF\x07v\0a\0s\0k\0"
                                                    "7\0"
                                                    "5\0"
                                                    "0\0",
                                                    18));
        EXPECT_EQ(ModeOf(m_home + "/log/Moltrane.sts"), 0600U);
        // Drained after the process has ended, so the entries of the start and of the end are both
        // there, and the sink is empty for the next start.
        const std::vector<std::string> entries = Drain(m_sink);
        EXPECT_TRUE(AnyContains(entries, "moltrane[")) << ::testing::PrintToString(entries);
        EXPECT_TRUE(AnyContains(entries, "Systemstart 6.3")) << ::testing::PrintToString(entries);
        EXPECT_TRUE(AnyContains(entries, "Programm beendet")) << ::testing::PrintToString(entries);
    }

    // The operator gives it a port of its own: it answers there.
    const std::uint16_t port = FreePort();
    {
        // The block destroys the profile object before the file is examined and the next server
        // reads it.
        CProfile profile(m_home + "/moltrane.cfg");
        ASSERT_TRUE(profile.WriteString("Settings", "SocketPort", std::to_string(port).c_str()));
    }
    // Taken after the test's own change and before the start. Replacing the file by a new one
    // would change the inode, and writing it in place would change the modification time, so the
    // two comparisons cover both ways.
    struct stat before {};
    ASSERT_EQ(::stat((m_home + "/moltrane.cfg").c_str(), &before), 0);
    TerminalChild server(MOLTRANE_PROGRAM, {}, Environment(true));
    ASSERT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
    EXPECT_TRUE(m_notify.WaitFor("WATCHDOG=1", 5000, &server));
    // "CurrentVersion" is already the program's: the start writes nothing.
    struct stat after {};
    ASSERT_EQ(::stat((m_home + "/moltrane.cfg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    CommandClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("[check()]\r\n"));
    // The server's own "[check()]" for a new client, then ours.
    const std::string replies = client.ReadReplies(2, 10000);
    EXPECT_GE(std::count(replies.begin(), replies.end(), '\n'), 2) << replies;

    // A second start in the same folder ends at once and names the first.
    {
        TerminalChild second(MOLTRANE_PROGRAM, {}, Environment());
        // No value means the second process is still running after the wait. The assertion then
        // stops the test before the empty optional is dereferenced.
        const std::optional<int> status = second.Wait(kStartWaitMs);
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_NE(second.Output().find("(pid " + std::to_string(server.GetPid()) + ")"),
                  std::string::npos)
            << second.Output();
    }
    ASSERT_TRUE(client.Send("[check()]\r\n"));
    // The same connection is used again, so the total rises to 3: the two replies from before and
    // the new one. This shows that the refused second start did not disturb the client of the
    // first.
    const std::string later = client.ReadReplies(3, 10000);
    EXPECT_GE(std::count(later.begin(), later.end(), '\n'), 3) << later; // still serving

    // A message to a target that does not exist: a failed call, logged in
    // the text call log and the call-log database at once.
    ASSERT_TRUE(client.Send("[send(E|Nobody|Hello world|||||)]\r\n"));
    (void)client.ReadReplies(4, 10000);
    const std::string callLog = m_home + "/log/moltrane.tsv";
    // Polls the file up to 100 times with pauses of 100 ms, about 10 s in all, because the reply
    // to the client does not prove that the line is already written.
    for (int i = 0; i < 100 && ReadFile(callLog).find("Nobody") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string logged = ReadFile(callLog);
    // `rfind` with position 0 can match only at the very beginning, so this tests that the file
    // starts with the header line.
    EXPECT_EQ(logged.rfind("DATE\tTIME\tTRIGGER\t", 0), 0U) << logged;
    EXPECT_NE(logged.find("Nobody"), std::string::npos) << logged;
    // The trigger is the road the command came by.
    {
        // Goes back from the name to the preceding line break and one further, to the start of
        // that line. Without a line break before it, npos + 1 wraps to 0, the start of the file.
        const std::size_t at = logged.rfind('\n', logged.find("Nobody")) + 1;
        const std::string line = logged.substr(at, logged.find('\n', at) - at);
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        // Cuts out the third field. For "a\tb\tNET\tc" the tabs are at 1, 3 and 7, so it starts at
        // 3 + 1 = 4 and is 7 - 3 - 1 = 3 characters long.
        EXPECT_EQ(line.substr(second + 1, line.find('\t', second + 1) - second - 1), "NET") << line;
    }
    {
        platform::OdbcConnection database;
        ASSERT_TRUE(database.Connect("Driver=SQLite3;Database=" + m_home + "/PageCalls.db"));
        // Engine log entries (group type -1) have rows of their own.
        auto rows = database.Query("SELECT COUNT(*) FROM PageCallBase WHERE GroupType <> -1");
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1U);
        EXPECT_EQ((*rows)[0][0].value_or("0"), "1"); // the failed call's base row
    }

    // Killed outright, it leaves its lock: the next start is not blocked.
    ASSERT_TRUE(server.Signal(SIGKILL));
    (void)server.Wait(kStartWaitMs);
    TerminalChild next(MOLTRANE_PROGRAM, {}, Environment());
    // The READY=1 of the earlier starts is still among the kept messages, so a plain
    // `WaitFor("READY=1")` would succeed at once. Only a higher count proves the new start. Taking
    // the count after the launch is fine, since nothing is received between the two lines.
    const int readyBefore = m_notify.Count("READY=1");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    // The text "\x01" is one that no message is expected to hold, so `WaitFor` merely collects
    // messages for 100 ms per turn. The loop also ends when the new process does, and the check
    // below then fails with its output.
    while (m_notify.Count("READY=1") == readyBefore && std::chrono::steady_clock::now() < end &&
           !next.Wait(0)) {
        (void)m_notify.WaitFor("\x01", 100, &next);
    }
    EXPECT_GT(m_notify.Count("READY=1"), readyBefore) << next.Output();
    // SIGINT has to end the server as cleanly as SIGTERM does, with exit code 0.
    ASSERT_TRUE(next.Signal(SIGINT));
    EXPECT_EQ(next.Wait(kStartWaitMs), 0) << next.Output();
}

// Waits for an entry holding `text`; every entry read is kept in `entries`.
bool WaitForEntry(SystemLogSink& sink, const std::string& text, int waitMs,
                  std::vector<std::string>& entries, TerminalChild* child = nullptr) {
    // `entries` is searched before the sink is read, so an entry collected by an earlier call is
    // found at once. To find out whether a text comes again, pass a fresh vector.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!AnyContains(entries, text)) {
        if (std::chrono::steady_clock::now() >= end || (child != nullptr && child->Wait(0))) {
            return false;
        }
        if (child != nullptr) {
            (void)child->Output();
        }
        if (std::optional<std::string> entry = sink.Next(100)) {
            entries.push_back(*entry);
        }
    }
    return true;
}

// A mistake in the settings is said in the system log, naming the setting
// and the file and what the server does instead.
class ConfigMistakes : public ProgramTest {
protected:
    // Makes the folder, because the tests write the file before the server has had a chance to.
    // Only the name is returned; the file itself does not exist yet.
    std::string SettingsFile() {
        std::filesystem::create_directories(m_home);
        return m_home + "/moltrane.cfg";
    }
    // Runs until the entry came, then stops; the entries seen.
    std::vector<std::string> RunUntil(const std::string& text) {
        // Waits for the entry and also for READY=1, so a mistake in the settings must not keep the
        // server from starting. Log and notifications arrive on separate sockets and are queued
        // there, so their order does not matter. The checks are EXPECT_ ones because GoogleTest
        // allows ASSERT_ only in functions that return void.
        TerminalChild server(MOLTRANE_PROGRAM, {}, Environment());
        std::vector<std::string> entries;
        EXPECT_TRUE(WaitForEntry(m_sink, text, kStartWaitMs, entries, &server))
            << server.Output() << ::testing::PrintToString(entries);
        EXPECT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
        EXPECT_TRUE(server.Signal(SIGTERM));
        EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
        return entries;
    }
};

TEST_F(ConfigMistakes, ABrokenSectionHeaderIsSaidAndNoFirstStartIsAppended) {
    const std::string file = SettingsFile();
    const std::string content =
        "[Settings\nSocketPort=" + std::to_string(FreePort()) + "\nLogCount=5\n";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server reads it.
    std::ofstream(file) << content;
    (void)RunUntil("line 1 (\"[Settings\") of " + file +
                   " is no section header (its \"]\" is missing)");
    // The file must be unchanged byte for byte: with its only section header broken, it must not
    // be taken for a file that still needs the settings of a first start.
    EXPECT_EQ(ReadFile(file), content);
}

TEST_F(ConfigMistakes, APortThatIsNoNumberIsSaidWithThePortTakenInstead) {
    const std::string file = SettingsFile();
    std::ofstream(file) << "[Settings]\nSocketPort=abc\n";
    (void)RunUntil("the setting SocketPort=abc in " + file +
                   " is no port number (1 to 65535); the TCP command server listens on port "
                   "20000 instead");
}

TEST_F(ConfigMistakes, AnUnusableCallLogDatabaseIsSaidWhenItGoesAndWhenItComesBack) {
    const std::string file = SettingsFile();
    // The folder "later" does not exist yet. SQLite creates a missing database file but not a
    // missing folder, so opening it fails until the test makes the folder.
    const std::string database = m_folder.Path("later/PageCalls.db");
    const std::string connection = "Driver=SQLite3;Database=" + database;
    std::ofstream(file) << "[Settings]\nSocketPort=" << FreePort()
                        << "\nCallLogConnection=" << connection << "\n";
    TerminalChild server(MOLTRANE_PROGRAM, {}, Environment());
    std::vector<std::string> entries;
    const std::string gone =
        "the call-log database of the setting CallLogConnection in " + file + " does not work";
    ASSERT_TRUE(WaitForEntry(m_sink, gone, kStartWaitMs, entries, &server))
        << server.Output() << ::testing::PrintToString(entries);
    // Said once, not at every turn that tries again.
    std::vector<std::string> later;
    (void)WaitForEntry(m_sink, "\x01", 1000, later, &server);
    // The search for "\x01" only collects entries for one second. They go into a vector of their
    // own because `entries` already holds the first report and would always match.
    EXPECT_FALSE(AnyContains(later, gone)) << ::testing::PrintToString(later);

    std::filesystem::create_directories(m_folder.Path("later"));
    {
        // The database gets its tables from the program's own statements while the server keeps
        // running, so it has to notice the repair without a restart.
        platform::OdbcConnection odbc;
        ASSERT_TRUE(odbc.Connect(connection));
        for (const std::string& statement : CCallLogDatabase::GetCreateTableStatements(false)) {
            ASSERT_TRUE(odbc.Execute(statement));
        }
    }
    EXPECT_TRUE(WaitForEntry(m_sink,
                             "the call-log database of the setting CallLogConnection in " + file +
                                 " works again",
                             kStartWaitMs, entries, &server))
        << server.Output() << ::testing::PrintToString(entries);
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
}

// The terminal tells what the server runs with and a line per call; a
// target specification whose number no modem dials is refused before a
// call exists: the empty reply, and the refusal with its reason in the log.
TEST_F(ProgramTest, TheTerminalTellsTheStartEachCallAndARefusedTargetSpecification) {
    const std::uint16_t port = FreePort();
    std::filesystem::create_directories(m_home);
    std::ofstream(m_home + "/moltrane.cfg") << "[Settings]\nSocketPort=" << port << "\n";
    // Lies at the path that TAMBREL_SYSTEM_INI names. The mapping of COM1 is what the expected
    // line "modem on serial port 1, /dev/ttyGSM7" is checked against.
    std::ofstream(m_folder.Path("SYSTEM.INI")) << "[Ports]\nCOM1=/dev/ttyGSM7\n";
    std::vector<std::pair<std::string, std::string>> environment = Environment();
    // A server without a desktop: no session bus.
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "");
    environment.emplace_back("XDG_RUNTIME_DIR", "");
    environment.emplace_back("MOLTRANE_BUS", "");
    TerminalChild server(MOLTRANE_PROGRAM, {}, environment);
    ASSERT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
    CommandClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("[send(S|Dave:44:0171-CALL-ME:|Hello|||||)]\r\n"));
    const std::string replies = client.ReadReplies(2, 10000);
    // The text ends with the server's greeting, whose last field may be 1 or 0, and its line end,
    // followed by a bare line end: the empty reply to the refused command. `ReadReplies` counts
    // these as 2.
    EXPECT_TRUE(replies.ends_with(";1\r\n\r\n") || replies.ends_with(";0\r\n\r\n")) << replies;
    std::vector<std::string> entries;
    EXPECT_TRUE(WaitForEntry(m_sink, "the target \"Dave:44:0171-CALL-ME:\" from NET:", kStartWaitMs,
                             entries, &server))
        << ::testing::PrintToString(entries);
    // Looks only at what has been collected so far, so the reason must be in the same entry as the
    // target or in an earlier one.
    EXPECT_TRUE(AnyContains(entries, "CALL-ME\" holds what no modem dials; nothing is sent"))
        << ::testing::PrintToString(entries);
    ASSERT_TRUE(client.Send("[send(E|Nobody|Hello|||||)]\r\n"));
    // Waiting for this entry before SIGTERM makes sure that the call was handled, since its line
    // is expected in the terminal output below.
    EXPECT_TRUE(
        WaitForEntry(m_sink, "CMoltraneApp::WriteCallLog: call ", kStartWaitMs, entries, &server))
        << ::testing::PrintToString(entries);
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
    // Read after the end, so it is complete. The check needs `Output()` to return the text from
    // the start on, although the waits above have already called it.
    const std::string output = server.Output();
    // The elements of a braced list in a range-for must have one type, so the plain literals are
    // wrapped in `std::string` to match the concatenated ones.
    for (const std::string& text :
         {"own folder " + m_home,
          "TCP command port " + std::to_string(port) + " on every interface",
          std::string("line 1: modem on serial port 1, /dev/ttyGSM7"),
          std::string("no message bus for the automation class"),
          std::string("CMoltraneApp::WriteCallLog: call ")}) {
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
    for (const char* text : {"CapiDebug", "COM-Error"}) {
        EXPECT_EQ(output.find(text), std::string::npos) << text << "\n" << output;
    }
    // Open beyond loopback without a command password: a warning says so.
    bool beyondLoopback = false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // Looks for at least one IPv4 or IPv6 address on an interface that is not loopback.
        // `ifa_addr` may be null for an interface without an address, so it is tested before its
        // family is read.
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            beyondLoopback =
                beyondLoopback ||
                (entry->ifa_addr != nullptr && (entry->ifa_flags & IFF_LOOPBACK) == 0 &&
                 (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6));
        }
        ::freeifaddrs(list);
    }
    // Compared for equality, so the check works both ways: on a machine with loopback only, such
    // as an isolated container, the warning must be absent.
    EXPECT_EQ(output.find("not only on loopback, and no command password is set") !=
                  std::string::npos,
              beyondLoopback)
        << output;
}

TEST_F(ConfigMistakes, ATakenPortIsSaidPlainlyAndTheServerRunsOn) {
    // Keeps the port occupied until the end of the test, so it has to outlive the server.
    platform::UniqueFd holder(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    // The port in `address` is still 0, so the kernel picks a free one; `getsockname` reads it
    // back below for the settings file.
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder.Get(), 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin6_port);
    std::filesystem::create_directories(m_home);
    {
        CProfile profile(m_home + "/moltrane.cfg");
        ASSERT_TRUE(profile.WriteString("Settings", "SocketPort", std::to_string(port).c_str()));
    }

    TerminalChild server(MOLTRANE_PROGRAM, {}, Environment());
    ASSERT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
    const std::string plain = "TCP port " + std::to_string(port) +
                              " is already in use by another program; the TCP command server "
                              "does not run, the server runs on without it (the setting "
                              "SocketPort in " +
                              m_home + "/moltrane.cfg chooses the port)";
    EXPECT_NE(server.Output().find(plain), std::string::npos) << server.Output();
    EXPECT_TRUE(AnyContains(Drain(m_sink), plain));
}

// Who is the service: what systemd started (its invocation id), not root
// without a terminal. The start entry, the end entry and the files' modes
// follow from it.
class SystemServiceRule : public ProgramTest {
protected:
    // The program without a controlling terminal, as a script or cron runs it.
    static std::function<int()> WithoutTerminal(std::vector<std::string> arguments = {}) {
        return [arguments] {
            // A session leader that gives up its controlling terminal causes a SIGHUP to the
            // foreground process group, which would end this process before it reaches `execv`.
            std::signal(SIGHUP, SIG_IGN);
            (void)::ioctl(STDIN_FILENO, TIOCNOTTY);
            // An ignored signal stays ignored across `execv`, so without this line the server
            // would start with SIGHUP ignored.
            std::signal(SIGHUP, SIG_DFL);
            std::vector<char*> argv{const_cast<char*>(MOLTRANE_PROGRAM)};
            for (const std::string& argument : arguments) {
                // The pointers lead into the strings captured by copy, which live until `execv`
                // replaces the process. The casts are needed because `execv` takes pointers to
                // non-const characters.
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(MOLTRANE_PROGRAM, argv.data());
            // Reached only if `execv` failed; 127 is the shell's exit code for a command that was
            // not found.
            return 127;
        };
    }
    // Starts, stops, and gives the system log's entries.
    std::vector<std::string> RunOnce(std::vector<std::pair<std::string, std::string>> environment) {
        // Points to a socket path that is not there, so the run does not depend on a message bus
        // of the machine.
        environment.emplace_back("MOLTRANE_BUS", "unix:path=/nonexistent/moltrane-tests/bus");
        TerminalChild server(WithoutTerminal(), environment);
        EXPECT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
        EXPECT_TRUE(server.Signal(SIGTERM));
        EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
        return Drain(m_sink);
    }
};

TEST_F(SystemServiceRule, WithoutInvocationIdEvenRootWithoutATerminalStartsByHand) {
    std::vector<std::pair<std::string, std::string>> environment = Environment();
    // No MOLTRANE_HOME: the own folder is the user's, never /var/lib/moltrane.
    environment[0] = {"MOLTRANE_HOME", ""};
    // With MOLTRANE_HOME empty the own folder is expected beneath this one, as "data/moltrane", so
    // the test leaves the real user's data alone.
    environment.emplace_back("XDG_DATA_HOME", m_folder.Path("data"));
    const std::vector<std::string> entries = RunOnce(environment);
    EXPECT_TRUE(AnyContains(entries, "Systemstart 6.3")) << ::testing::PrintToString(entries);
    EXPECT_TRUE(AnyContains(entries, "Programm beendet")) << ::testing::PrintToString(entries);
    EXPECT_FALSE(AnyContains(entries, "Service ")) << ::testing::PrintToString(entries);
    const std::string home = m_folder.Path("data/moltrane");
    EXPECT_EQ(ModeOf(home + "/moltrane.cfg"), 0600U);
    EXPECT_EQ(ModeOf(home + "/log/Moltrane.sts"), 0600U);
    EXPECT_EQ(ModeOf(home + "/log/moltrane.tsv"), 0600U);
}

TEST_F(SystemServiceRule, WithInvocationIdTheServiceMakesItsFilesForItsGroup) {
    // The server started by the test inherits its control group. Beneath a user's own manager it
    // does not count as the system service even with an invocation id, so the expectations below
    // would not hold.
    if (ReadFile("/proc/self/cgroup").find("/user@") != std::string::npos) {
        GTEST_SKIP() << "a unit of a user's own manager is never the system service";
    }
    std::vector<std::pair<std::string, std::string>> environment = Environment();
    // Changes the existing pair instead of appending a second one, so the name occurs once in the
    // environment.
    for (auto& [name, value] : environment) {
        if (name == "INVOCATION_ID") {
            value = "0123456789abcdef0123456789abcdef";
        }
    }
    const std::vector<std::string> entries = RunOnce(environment);
    EXPECT_TRUE(AnyContains(entries, "Service gestartet 6.3")) << ::testing::PrintToString(entries);
    EXPECT_TRUE(AnyContains(entries, "Service beendet")) << ::testing::PrintToString(entries);
    EXPECT_FALSE(AnyContains(entries, "Systemstart")) << ::testing::PrintToString(entries);
    // 0640 is 0600 plus read access for the group; a start by hand is expected to give 0600 for
    // the same three files.
    EXPECT_EQ(ModeOf(m_home + "/moltrane.cfg"), 0640U);
    EXPECT_EQ(ModeOf(m_home + "/log/Moltrane.sts"), 0640U);
    EXPECT_EQ(ModeOf(m_home + "/log/moltrane.tsv"), 0640U);
}

// --help and --version print and end at once; they make no own folder.
class CommandLineHelp : public ProgramTest {};

TEST_F(CommandLineHelp, HelpAndVersionPrintAndEndWithZero) {
    struct Case {
        const char* item;
        std::vector<const char*> expected;
    };
    const Case cases[] = {
        {"--help",
         {"Moltrane 6.3", "Aufruf / usage: moltrane", "-PATH:ORDNER", "another own folder",
          "--version", "SIGTERM"}},
        {"--version", {"Moltrane 6.3.0.0"}},
        {"-VERSION", {"Moltrane 6.3.0.0"}},
    };
    for (const Case& c : cases) {
        TerminalChild child(MOLTRANE_PROGRAM, {c.item}, Environment());
        EXPECT_EQ(child.Wait(kStartWaitMs), 0) << c.item;
        const std::string output = child.Output();
        for (const char* text : c.expected) {
            EXPECT_NE(output.find(text), std::string::npos) << c.item << ": " << output;
        }
        EXPECT_EQ(output.find("Systemstart"), std::string::npos) << output;
    }
    // The three runs share one folder name, so a single check after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(m_home));
    EXPECT_FALSE(m_notify.WaitFor("READY=1", 0));
}

TEST_F(CommandLineHelp, AnUnknownSwitchIsIgnoredWithOneLogLineNamingIt) {
    TerminalChild server(MOLTRANE_PROGRAM, {"-BOGUS", "/Frobnicate"}, Environment());
    ASSERT_TRUE(m_notify.WaitFor("READY=1", kStartWaitMs, &server)) << server.Output();
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.Wait(kStartWaitMs), 0) << server.Output();
    const std::vector<std::string> entries = Drain(m_sink);
    for (const char* name : {"\"-BOGUS\" is unknown", "\"-Frobnicate\" is unknown"}) {
        // Exactly one entry for each switch: neither silence nor a repetition passes.
        // "/Frobnicate" is expected with a leading "-", so the log names a switch in that form
        // whichever sign it was given with.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [&](const std::string& entry) {
                                    return entry.find(name) != std::string::npos;
                                }),
                  1)
            << name << ::testing::PrintToString(entries);
    }
}

} // namespace
