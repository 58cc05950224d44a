// System, service, shell and socket-security functions: whether the process
// runs as a system service, the state of a systemd service and starting or
// stopping one with a bounded wait, opening or printing a file or address
// through the desktop's association, the per-user, common and program
// folders, and the owner and mode of the local command sockets.
//
// Outside programs (systemctl, xdg-open, lp) are started directly, never
// through a command line a shell would interpret, and are waited for with a
// bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/child_process.h"
#include "platform/local_access.h"

// True when systemd started the process as a system service: its
// invocation id is set and the process is no unit of a user's own manager.
// Root without a terminal (a script, cron) is a start by hand too, and so
// is a process that only has NOTIFY_SOCKET (a supervisor or a test).
[[nodiscard]] bool IsRunningAsSystem();

// The one mode of every private file the server makes (settings, status
// file, call and charge logs, recorded connections): 0600 by hand, 0640
// for the service, whose group may read them.
[[nodiscard]] mode_t PrivateFileMode();

// Service states as the service manager reports them; 0 when the service
// cannot be found or queried.
inline constexpr int kServiceStopped = 1;
inline constexpr int kServiceStartPending = 2;
inline constexpr int kServiceStopPending = 3;
inline constexpr int kServiceRunning = 4;

// The system's service manager through its command-line client. A service
// name without a unit suffix means "NAME.service".
class ServiceControl {
public:
    explicit ServiceControl(std::string systemctl = "/usr/bin/systemctl");

    [[nodiscard]] int GetServiceState(const std::string& service) const;
    // True only when the service runs within the wait. A refused or failed
    // start is false; so is any start with a wait of 0, for which no state
    // is read.
    bool StartServiceAndWait(const std::string& service, int waitMs) const;
    // True only when the service is stopped within the wait (at once for a
    // service that is not running); a refused stop is false.
    bool StopServiceAndWait(const std::string& service, int waitMs) const;

private:
    std::string m_systemctl;
};

[[nodiscard]] int GetServiceState(const std::string& service);
bool StartServiceAndWait(const std::string& service, int waitMs);
bool StopServiceAndWait(const std::string& service, int waitMs);

// Results of ShellExecuteFile.
inline constexpr int kShellSuccess = 0;
inline constexpr int kShellNotFound = 1;
inline constexpr int kShellNoAssociation = 2;
inline constexpr int kShellAccessDenied = 3;
inline constexpr int kShellFailed = 4;

// Opens (mode 0) a file or address with the program the desktop associates
// with it, or prints (mode 1) a file. The programs are waited for at most
// `waitMs`; one still running then (a viewer that stays in the foreground)
// goes on by itself and counts as success.
class DesktopShell {
public:
    explicit DesktopShell(std::string opener = "/usr/bin/xdg-open",
                          std::string printer = "/usr/bin/lp", int waitMs = 5000);

    [[nodiscard]] int ShellExecuteFile(const std::string& target, int mode) const;
    // The same checks, but the program is only started: `child` gets it (the
    // caller learns its end from it), or with none it is left to the reaper.
    // kShellSuccess once started; no wait for its end.
    [[nodiscard]] int StartExecuteFile(const std::string& target, int mode,
                                       platform::ChildProcess* child) const;
    [[nodiscard]] const std::string& GetOpener() const { return m_opener; }
    [[nodiscard]] const std::string& GetPrinter() const { return m_printer; }

private:
    // The program and its one argument, or a kShell... failure.
    [[nodiscard]] int PrepareExecute(const std::string& target, int mode,
                                     std::vector<std::string>& arguments,
                                     std::string& folder) const;

    std::string m_opener;
    std::string m_printer;
    int m_waitMs;
};

int ShellExecuteFile(const std::string& target, int mode);

// The command line of the desktop file associated with the extension's
// media type ($XDG_CONFIG_HOME and $XDG_DATA_DIRS mimeapps.list); its field
// codes are removed. Only the verb "open" has one; empty when unknown.
[[nodiscard]] std::string GetShellVerbCommand(const std::string& extension,
                                              const std::string& verb);

// $XDG_DATA_HOME (per user) or /var/lib (common), joined with the
// sub-folder and created; the sub-folder alone when the folder is unknown.
[[nodiscard]] std::string GetAppDataFolder(const std::string& subFolder, bool common);
// /opt joined with the sub-folder, created when missing.
[[nodiscard]] std::string GetProgramFilesFolder(const std::string& subFolder);

// Who may reach a local command socket.
enum class SocketAccess { OwnerAndGroup, Everyone };

// The security of a command socket: the socket belongs to the server's user
// and group (the group "moltrane" when it exists and may be used, else the
// process's), mode 0660 in a folder of mode 0750, with no world access
// unless a setting asks for Everyone. Only the owner can change the mode,
// so no client can widen its own access.
class CPipeSecurityAttributes {
public:
    explicit CPipeSecurityAttributes(SocketAccess access = SocketAccess::OwnerAndGroup);

    // Resolves owner and group. False (with the system error kept) when the
    // group cannot be looked up.
    bool Create();

    // The run-time folder's one rule (platform::PrepareRuntimeFolder) with
    // this socket's group and folder mode.
    bool PrepareFolder(const std::string& folder);
    // Gives a bound socket file its group and mode.
    bool ApplyToSocket(const std::string& socketPath);
    // True for the owner, root and members of the group.
    [[nodiscard]] bool IsAllowedPeer(uid_t uid, gid_t gid) const;

    [[nodiscard]] uid_t GetOwner() const { return m_owner; }
    [[nodiscard]] gid_t GetGroup() const { return m_group; }
    [[nodiscard]] mode_t GetSocketMode() const;
    [[nodiscard]] mode_t GetFolderMode() const;
    [[nodiscard]] int GetLastError() const { return m_lastError; }

private:
    SocketAccess m_access;
    uid_t m_owner;
    gid_t m_group;
    int m_lastError = 0;
};

// The peer of a connected Unix socket (the platform's one reader).
using platform::PeerCredentials;
[[nodiscard]] inline std::optional<PeerCredentials> GetPeerCredentials(int socket) {
    return platform::ReadPeerCredentials(socket);
}
// The user name of a user id, or its number as text.
[[nodiscard]] std::string GetUserNameOf(uid_t uid);
