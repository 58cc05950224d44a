/*
 * Tests service control, opening documents, desktop associations, standard folders and the command
 * socket without touching the machine's own services or desktop. Shell scripts written to a
 * temporary folder stand in for systemctl, the opener and the print client. They take their
 * behaviour from small files beside them and leave their results there, so a test sets up files,
 * calls the code and then compares return values, files and elapsed time. The socket tests use
 * real sockets and folders instead.
 */
#include "base/system.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

namespace {

// The inner block closes the stream, and so flushes it, before the mode changes and before a
// caller runs the file as a script. The explicit chmod makes the mode independent of the umask.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// lstat looks at the path itself, not at the target of a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits; a path that can't be read gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A service manager of our own on the far side of the systemctl command
// line: each unit is a state file beside the script; "UNIT.delay" holds the
// seconds a start or stop takes, "UNIT.refuse" makes it refuse requests.
class FakeServiceManager {
public:
    // The script skips its options up to "--" and takes the word behind it as the unit. An unknown
    // unit is reported as not-found by show, but makes start and stop exit with 5. A refused
    // request exits with 1 before the state file changes, and a unit already in the wanted state
    // exits with 0 without any delay. Otherwise the file holds activating or deactivating during
    // the sleep, which is what a polling caller sees in between.
    FakeServiceManager() {
        WriteFile(m_folder.Path("systemctl"), R"SH(#!/bin/sh
dir=$(dirname "$0")
command=$1
while [ "$1" != "--" ]; do shift; done
unit=$2
case $command in
show)
    if [ -f "$dir/$unit.state" ]; then
        echo LoadState=loaded; echo "ActiveState=$(cat "$dir/$unit.state")"
    else
        echo LoadState=not-found; echo ActiveState=inactive
    fi ;;
start|stop)
    [ -f "$dir/$unit.state" ] || exit 5
    [ -f "$dir/$unit.refuse" ] && exit 1
    if [ $command = start ]; then busy=activating; done=active; else busy=deactivating; done=inactive; fi
    [ "$(cat "$dir/$unit.state")" = $done ] && exit 0
    echo $busy > "$dir/$unit.state"
    sleep "$(cat "$dir/$unit.delay" 2>/dev/null || echo 0)"
    echo $done > "$dir/$unit.state" ;;
*) exit 2 ;;
esac
)SH",
                  0755);
    }

    // The unit needs its full name with ".service", since the script looks for exactly that file.
    // The delay is handed to sleep as text, so fractions such as "0.2" work where sleep takes
    // them.
    void AddService(const std::string& unit, const std::string& state, const char* delay = "0") {
        WriteFile(m_folder.Path(unit + ".state"), state + "\n");
        WriteFile(m_folder.Path(unit + ".delay"), delay);
    }
    // An empty file is enough: the script only tests that it exists.
    void Refuse(const std::string& unit) { WriteFile(m_folder.Path(unit + ".refuse"), ""); }

    // The control refers to the script by path, so the manager has to outlive it: its folder,
    // script included, is deleted with it.
    [[nodiscard]] ServiceControl Control() const {
        return ServiceControl(m_folder.Path("systemctl"));
    }

private:
    TempFolder m_folder;
};

TEST(SystemTests, ServiceStates) {
    FakeServiceManager manager;
    manager.AddService("a.service", "active");
    manager.AddService("b.service", "inactive");
    manager.AddService("c.service", "activating");
    manager.AddService("d.service", "deactivating");
    manager.AddService("e.service", "failed");
    const ServiceControl control = manager.Control();
    // Only "a.service" exists as a state file, so finding "a" shows that the suffix is added; the
    // next line shows that a given suffix is not doubled.
    EXPECT_EQ(control.GetServiceState("a"), kServiceRunning);
    EXPECT_EQ(control.GetServiceState("b.service"), kServiceStopped);
    EXPECT_EQ(control.GetServiceState("c"), kServiceStartPending);
    EXPECT_EQ(control.GetServiceState("d"), kServiceStopPending);
    // A failed unit counts as stopped; 0 is kept for units that are unknown, names that are not
    // accepted and a tool that can't be run.
    EXPECT_EQ(control.GetServiceState("e"), kServiceStopped);
    EXPECT_EQ(control.GetServiceState("missing"), 0);
    EXPECT_EQ(control.GetServiceState("--help"), 0) << "never an option of systemctl";
    EXPECT_EQ(control.GetServiceState("a;reboot"), 0);
    EXPECT_EQ(ServiceControl("/nonexistent/systemctl").GetServiceState("a"), 0);
}

// The bounds below are generous on purpose: a dozen copies of the suite may
// run at once on a small machine, and every fake systemctl is a shell.
TEST(SystemTests, StartWaitsWithABound) {
    FakeServiceManager manager;
    manager.AddService("quick.service", "inactive", "0.2");
    // Already starting, and its start never ends within the test: the state
    // does not depend on how soon the fake tool gets to run.
    manager.AddService("slow.service", "activating", "60");
    manager.AddService("refusing.service", "inactive");
    manager.Refuse("refusing.service");
    const ServiceControl control = manager.Control();

    // The unit is activating for 0.2 s before it becomes active, so success here needs more than
    // the state right after the request.
    EXPECT_TRUE(control.StartServiceAndWait("quick", 20000));
    EXPECT_EQ(control.GetServiceState("quick"), kServiceRunning);
    EXPECT_TRUE(control.StartServiceAndWait("quick", 20000)) << "running already";

    const auto start = std::chrono::steady_clock::now();
    // The state stays activating far beyond the 300 ms, so the wait has to give up and report
    // failure. The unit itself is left as it is, still pending, as the check below shows.
    EXPECT_FALSE(control.StartServiceAndWait("slow", 300));
    EXPECT_LT(MillisecondsSince(start), 20000) << "the wait bounds the start";
    EXPECT_EQ(control.GetServiceState("slow"), kServiceStartPending);

    EXPECT_FALSE(control.StartServiceAndWait("refusing", 20000)) << "a refused start fails";
    EXPECT_FALSE(control.StartServiceAndWait("missing", 20000));
    manager.AddService("other.service", "inactive");
    // The unit has no delay and would start, yet a wait of 0 gives false because success is only
    // reported for a state that was read.
    EXPECT_FALSE(control.StartServiceAndWait("other", 0)) << "no wait: no state is read";
}

TEST(SystemTests, StopWaitsWithABound) {
    FakeServiceManager manager;
    manager.AddService("stopped.service", "inactive");
    manager.AddService("running.service", "active", "0.1");
    manager.AddService("refusing.service", "active");
    manager.Refuse("refusing.service");
    const ServiceControl control = manager.Control();

    const auto start = std::chrono::steady_clock::now();
    // The limit of 60 s is well above the 20 s checked next, so a call that used up its wait
    // instead of returning at once would be noticed.
    EXPECT_TRUE(control.StopServiceAndWait("stopped", 60000));
    EXPECT_LT(MillisecondsSince(start), 20000) << "a service that is not running: at once";
    EXPECT_TRUE(control.StopServiceAndWait("running", 20000));
    EXPECT_EQ(control.GetServiceState("running"), kServiceStopped);
    EXPECT_FALSE(control.StopServiceAndWait("refusing", 20000)) << "a refused stop fails";
    // The script refuses before it writes a state, so the unit must still be active.
    EXPECT_EQ(control.GetServiceState("refusing"), kServiceRunning);
}

// A desktop opener and a print client of our own that note what they got.
class FakeDesktop {
public:
    // Both programs are the same script and differ only by the name in $0, which selects their
    // files. The note holds the argument count, the first argument and the working folder. It is
    // written before the sleep, so it can be read while the program still runs, and every run
    // overwrites the one before.
    FakeDesktop() {
        for (const char* name : {"open", "print"}) {
            WriteFile(m_folder.Path(name),
                      "#!/bin/sh\necho \"$# $1 $(pwd)\" > \"$0.args\"\n"
                      "sleep \"$(cat \"$0.sleep\" 2>/dev/null || echo 0)\"\n"
                      "exit \"$(cat \"$0.exit\" 2>/dev/null || echo 0)\"\n",
                      0755);
        }
    }
    // The code stays in force for all later runs of that program until it is set again.
    void ExitWith(const char* program, int code) {
        WriteFile(m_folder.Path(std::string(program) + ".exit"), std::to_string(code));
    }
    void StayFor(const char* program, const char* seconds) {
        WriteFile(m_folder.Path(std::string(program) + ".sleep"), seconds);
    }
    // A program that has not run has no note; the tests rely on ReadFile giving an empty text
    // then.
    [[nodiscard]] std::string Arguments(const char* program) const {
        return ReadFile(m_folder.Path(std::string(program) + ".args"));
    }
    // The wait is how long the shell watches the started program for an early failure; the tests
    // shorten it for programs that stay open.
    [[nodiscard]] DesktopShell Shell(int waitMs = 5000) const {
        return DesktopShell(m_folder.Path("open"), m_folder.Path("print"), waitMs);
    }
    [[nodiscard]] const TempFolder& Folder() const { return m_folder; }

private:
    TempFolder m_folder;
};

TEST(SystemTests, ShellExecuteFile) {
    FakeDesktop desktop;
    TempFolder documents;
    // The leading "-" would look like an option if only the name were passed; the full path starts
    // with "/".
    const std::string document = documents.Path("-report.pdf");
    WriteFile(document, "%PDF");
    const DesktopShell shell = desktop.Shell();

    EXPECT_EQ(shell.ShellExecuteFile(documents.Path("missing.pdf"), 0), kShellNotFound);
    EXPECT_EQ(desktop.Arguments("open"), "") << "nothing started for a missing document";
    EXPECT_EQ(shell.ShellExecuteFile(document, 0), kShellSuccess);
    EXPECT_EQ(desktop.Arguments("open"), "1 " + document + " " + documents.Root() + "\n")
        << "one argument, the full path, in the document's folder";
    // The second argument chooses the action: 0 opens, 1 prints, and 2 is rejected further down.
    EXPECT_EQ(shell.ShellExecuteFile(document, 1), kShellSuccess);
    EXPECT_EQ(desktop.Arguments("print"), "1 " + document + " " + documents.Root() + "\n");
    EXPECT_EQ(shell.ShellExecuteFile("http://example.org/a b?x=$(id)", 0), kShellSuccess);
    // The 32 characters are the count, a space and the whole address; the working folder behind
    // them is cut off. That "$(id)" arrives unchanged shows that no shell expanded it.
    EXPECT_EQ(desktop.Arguments("open").substr(0, 32), "1 http://example.org/a b?x=$(id)");
    EXPECT_EQ(shell.ShellExecuteFile("http://example.org/", 1), kShellNoAssociation);
    EXPECT_EQ(shell.ShellExecuteFile(document, 2), kShellFailed);

    // Exit codes of the opener are translated: 3 means no association, 2 not found and 4 a general
    // failure. An opener that can't be run at all counts as no association too.
    desktop.ExitWith("open", 3);
    EXPECT_EQ(shell.ShellExecuteFile(document, 0), kShellNoAssociation);
    desktop.ExitWith("open", 2);
    EXPECT_EQ(shell.ShellExecuteFile(document, 0), kShellNotFound);
    desktop.ExitWith("open", 4);
    EXPECT_EQ(shell.ShellExecuteFile(document, 0), kShellFailed);
    desktop.ExitWith("print", 1);
    EXPECT_EQ(shell.ShellExecuteFile(document, 1), kShellFailed);
    EXPECT_EQ(DesktopShell("/nonexistent/xdg-open").ShellExecuteFile(document, 0),
              kShellNoAssociation);
}

TEST(SystemTests, AViewerThatStaysOpenIsNotWaitedFor) {
    FakeDesktop desktop;
    desktop.StayFor("open", "30");
    // This code would turn the result into a failure if the call waited for the end, so success
    // proves that it stopped watching after 200 ms.
    desktop.ExitWith("open", 4);
    TempFolder documents;
    WriteFile(documents.Path("a.txt"), "a");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(desktop.Shell(200).ShellExecuteFile(documents.Path("a.txt"), 0), kShellSuccess);
    EXPECT_LT(MillisecondsSince(start), 10000) << "the viewer stays for 30 s";
}

TEST(SystemTests, StartExecuteFileOnlyStartsAndHandsTheChildOver) {
    FakeDesktop desktop;
    desktop.StayFor("print", "30");
    TempFolder documents;
    WriteFile(documents.Path("a.txt"), "a");
    const auto start = std::chrono::steady_clock::now();
    platform::ChildProcess child;
    EXPECT_EQ(desktop.Shell().StartExecuteFile(documents.Path("a.txt"), 1, &child), kShellSuccess);
    EXPECT_LT(MillisecondsSince(start), 10000) << "the printer stays for 30 s";
    EXPECT_TRUE(child.IsStarted());
    // No exit status yet: the print client is still in its 30 s sleep. The caller owns the child
    // now and has to end it.
    EXPECT_FALSE(child.Poll().has_value());
    child.Kill();
    // A null child pointer is allowed when the caller has no use for the process.
    EXPECT_EQ(desktop.Shell().StartExecuteFile(documents.Path("missing.txt"), 0, nullptr),
              kShellNotFound);
    EXPECT_EQ(desktop.Shell().StartExecuteFile("http://example.org/", 1, nullptr),
              kShellNoAssociation);
    EXPECT_EQ(
        DesktopShell("/nonexistent/xdg-open").StartExecuteFile("https://example.org/", 0, nullptr),
        kShellNoAssociation);
    platform::ChildProcess opener;
    EXPECT_EQ(desktop.Shell().StartExecuteFile("https://example.org/x y", 0, &opener),
              kShellSuccess);
    // The start returns without waiting, so the note can only be relied on after the program has
    // ended.
    ASSERT_TRUE(opener.Wait(std::chrono::milliseconds(5000)).has_value());
    EXPECT_EQ(desktop.Arguments("open").substr(0, 27), "1 https://example.org/x y ");
}

TEST(SystemTests, ShellVerbCommandFromTheDesktopAssociation) {
    TempFolder xdg;
    // All four variables point into the test folder, and "none" is never created, so the
    // associations of the machine can't influence the result. They are declared after the folder
    // and therefore go before it does.
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", xdg.Path("data"));
    ScopedEnvironmentVariable dataDirs("XDG_DATA_DIRS", xdg.Path("none"));
    ScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", xdg.Path("config"));
    ScopedEnvironmentVariable configDirs("XDG_CONFIG_DIRS", xdg.Path("none"));
    ASSERT_TRUE(CreateDirectories(xdg.Path("data/mime")));
    ASSERT_TRUE(CreateDirectories(xdg.Path("data/applications")));
    ASSERT_TRUE(CreateDirectories(xdg.Path("config")));
    // A line of globs2 is weight, type and pattern; this one maps ".mtx" to the type for which
    // mimeapps.list names viewer.desktop first.
    WriteFile(xdg.Path("data/mime/globs2"), "# comment\n50:text/x-moltrane:*.mtx\n");
    WriteFile(xdg.Path("config/mimeapps.list"),
              "[Default Applications]\ntext/x-moltrane=viewer.desktop;other.desktop;\n");
    WriteFile(xdg.Path("data/applications/viewer.desktop"),
              "[Desktop Entry]\nType=Application\nExec=/usr/bin/viewer --new %U 100%%\n");
    // Without a document "%U" becomes nothing, which leaves the two spaces around it, and "%%"
    // becomes a single "%". The entry defines no print command, so that verb gives an empty text.
    EXPECT_EQ(GetShellVerbCommand(".mtx", "open"), "/usr/bin/viewer --new  100%");
    EXPECT_EQ(GetShellVerbCommand(".mtx", "print"), "");
    EXPECT_EQ(GetShellVerbCommand(".unknown-extension", "open"), "");
}

TEST(SystemTests, Folders) {
    TempFolder xdg;
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", xdg.Root());
    // The folder is not only named but also created, as the next check shows; the flag true
    // selects the machine-wide place instead of the user's.
    EXPECT_EQ(GetAppDataFolder("Valdrin/Moltrane", false), xdg.Path("Valdrin/Moltrane"));
    EXPECT_TRUE(DirectoryExists(xdg.Path("Valdrin/Moltrane")));
    EXPECT_EQ(GetAppDataFolder("", true), "/var/lib");
    EXPECT_EQ(GetProgramFilesFolder(""), "/opt");
}

TEST(SystemTests, CommandSocketOwnerModeAndPeer) {
    TempFolder folder;
    CPipeSecurityAttributes security;
    ASSERT_TRUE(security.Create());
    EXPECT_EQ(security.GetOwner(), ::geteuid());
    const std::string run = folder.Path("run/moltrane");
    // Neither "run" nor "moltrane" exists yet, so the missing parent has to be created as well.
    ASSERT_TRUE(security.PrepareFolder(run));
    EXPECT_EQ(ModeOf(run), 0750U);

    const std::string path = run + "/MoltraneCommands";
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array; snprintf keeps within it and always terminates the text.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    // Comes after bind, because bind creates the socket file whose owner and mode are set here.
    ASSERT_TRUE(security.ApplyToSocket(path));
    EXPECT_EQ(ModeOf(path), 0660U) << "owner and group only, no world access";

    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can play both sides: the kernel completes the connection into the listen queue
    // before accept4 takes it out.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const auto peer = GetPeerCredentials(accepted);
    ASSERT_TRUE(peer.has_value());
    // Both ends belong to this process, so the peer must have its own user and process number.
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_TRUE(security.IsAllowedPeer(peer->uid, peer->gid));
    EXPECT_FALSE(security.IsAllowedPeer(54321, 54321)) << "a stranger";
    EXPECT_FALSE(GetUserNameOf(peer->uid).empty());
    // A user number without an account is given back as decimal text; the test assumes that 54321
    // has none.
    EXPECT_EQ(GetUserNameOf(54321), "54321");
    EXPECT_FALSE(GetPeerCredentials(-1).has_value());
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(GetPeerCredentials(tcp).has_value()) << "not a local socket";
    ::close(tcp);
    ::close(accepted);
    ::close(client);
    ::close(server);

    CPipeSecurityAttributes everyone(SocketAccess::Everyone);
    ASSERT_TRUE(everyone.Create());
    // Closing the server does not remove its socket file, so the same path can be widened here.
    ASSERT_TRUE(everyone.ApplyToSocket(path));
    EXPECT_EQ(ModeOf(path), 0666U) << "only when a setting widens it";
    EXPECT_FALSE(security.ApplyToSocket(folder.Path("run"))) << "not a socket";
}

TEST(SystemTests, AFolderSomeoneElsePreparedIsRefused) {
    TempFolder folder;
    CPipeSecurityAttributes security;
    ASSERT_TRUE(security.Create());
    ASSERT_TRUE(CreateDirectories(folder.Path("elsewhere")));
    ASSERT_EQ(::symlink(folder.Path("elsewhere").c_str(), folder.Path("link").c_str()), 0);
    // The link is refused although its target is a folder of our own.
    EXPECT_FALSE(security.PrepareFolder(folder.Path("link")));
    // One of ours that others could write to may hold a socket planted
    // there: refused like a foreign one, not quietly repaired.
    ASSERT_TRUE(CreateDirectories(folder.Path("open")));
    // Set by chmod, since a mode given at creation would be reduced by the umask.
    ASSERT_EQ(::chmod(folder.Path("open").c_str(), 0777), 0);
    EXPECT_FALSE(security.PrepareFolder(folder.Path("open")));
    EXPECT_EQ(security.GetLastError(), EPERM);
    // One of ours that is merely too closed gets the mode.
    ASSERT_TRUE(CreateDirectories(folder.Path("closed")));
    ASSERT_EQ(::chmod(folder.Path("closed").c_str(), 0700), 0);
    EXPECT_TRUE(security.PrepareFolder(folder.Path("closed")));
    EXPECT_EQ(ModeOf(folder.Path("closed")), 0750U);
    // Giving a folder to another user normally takes root, so this case is left out for other
    // users.
    if (::geteuid() == 0) {
        ASSERT_TRUE(CreateDirectories(folder.Path("foreign")));
        ASSERT_EQ(::chown(folder.Path("foreign").c_str(), 54321, 54321), 0);
        EXPECT_FALSE(security.PrepareFolder(folder.Path("foreign")));
    }
}

} // namespace
