// System functions on Linux: systemd stands in for the service control
// manager, the desktop's association (xdg-open, mimeapps.list) for the
// shell's, and the owner and mode of a socket file for a pipe's security
// descriptor.
#include "base/system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/files.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "base/profile.h"
#include "base/text.h"

namespace {

// The unified cgroup path of the process ("0::/system.slice/x.service").
std::string ReadOwnCgroup() {
    // Under cgroup v2 the entry has hierarchy number 0 and an empty controller list, so it starts
    // with "0::"; cutting those 3 characters leaves the path. A system with only v1 hierarchies
    // has no such line and gives an empty string, which IsRunningAsSystem takes as "not a system
    // service".
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("0::")) {
            return line.substr(3);
        }
    }
    return {};
}

// The fields depend on each other: without `started` the rest keep their defaults, and `exitCode`
// stays -1 until `finished` is true. Callers therefore have to test them in that order.
struct ProgramResult {
    bool started = false;
    bool finished = false; // false: still running when the wait ended
    int exitCode = -1;
    std::string output;
};

// What RunProgram does with a program that outlives its wait: the systemctl clients are killed,
// while a viewer or print program opened for the user goes on.
enum class OnTimeout { Kill, LeaveRunning };

// Runs the program with the arguments (no shell), its standard output
// collected, for at most `waitMs`.
ProgramResult RunProgram(const std::vector<std::string>& arguments, int waitMs, OnTimeout onTimeout,
                         const std::string& workingFolder = {}) {
    ProgramResult result;
    int pipeEnds[2];
    // Close-on-exec keeps another program started at the same moment from inheriting the write
    // end, which would hold the pipe open and delay the end of output.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return result;
    }
    platform::UniqueFd readEnd(pipeEnds[0]);
    platform::UniqueFd writeEnd(pipeEnds[1]);
    platform::ChildSetup setup;
    setup.arguments = arguments;
    setup.workingFolder = workingFolder;
    setup.standardOutput = writeEnd.Get();
    // Its own group, so that a kill at the end of the wait reaches what it started.
    setup.ownProcessGroup = true;
    auto started = platform::ChildProcess::Start(setup);
    // The parent has to drop its own write end; otherwise the read below would never see the end
    // of the output and the loop would always last until the deadline.
    writeEnd.Reset();
    if (!started) {
        return result;
    }
    platform::ChildProcess& child = started.value();
    result.started = true;
    // One deadline covers both reading the output and waiting for the exit, so the two together
    // stay within `waitMs`. The steady clock keeps a change of the system time from stretching or
    // cutting it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const auto remaining = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without limit, so a passed deadline counts as 0
        // ms left.
        return std::max(left, std::chrono::milliseconds(0));
    };
    // Output until the program closes it or the wait ends.
    for (bool open = true; open;) {
        pollfd entry{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(remaining().count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the deadline passed, a negative value a poll error. Either way the program may
        // already have ended, for instance when a child of its own still holds the output open, so
        // the exit status is asked for below all the same.
        if (ready <= 0) {
            break;
        }
        char block[4096];
        const ssize_t got = ::read(readEnd.Get(), block, sizeof block);
        // The size is tested before the append, so the text can pass 1 MiB by up to 4095 bytes.
        // Beyond that, output is still read but dropped, because a full pipe would block the
        // program and keep it from ending.
        if (got > 0 && result.output.size() < 1024 * 1024) {
            result.output.append(block, static_cast<std::size_t>(got));
        }
        // A read of 0 bytes means every write end is closed; an interrupted read is simply tried
        // again.
        open = got > 0 || (got < 0 && errno == EINTR);
    }
    readEnd.Reset();
    if (const auto exit = child.Wait(remaining())) {
        result.finished = true;
        result.exitCode = exit->exitCode;
        return result;
    }
    if (onTimeout == OnTimeout::LeaveRunning) {
        child.LeaveRunning();
        return result;
    }
    child.Kill();
    return result;
}

// Unit names as systemd allows them; anything else never reaches systemctl.
std::optional<std::string> UnitName(const std::string& service) {
    // A leading '-' would look like an option, and the missing '/' in the allowed set rules out
    // paths. The 255 limit applies to the name as given, before a suffix is added.
    if (service.empty() || service.size() > 255 || service.front() == '-' ||
        service.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789:-_.\\@") != std::string::npos) {
        return std::nullopt;
    }
    // Any dot counts as the start of a suffix: "web" becomes "web.service", while "backup.timer"
    // and "my.app" stay as they are.
    return service.find('.') == std::string::npos ? service + ".service" : service;
}

// Bounds state queries and the start and stop requests sent without waiting for the job; a start
// or stop that does wait uses the caller's time instead.
constexpr int kQueryWaitMs = 5000;

// The user's account entry: name and home folder.
struct Account {
    std::string name;
    std::string home;
    // The primary group from the account entry, which getgrouplist takes as a starting point and
    // includes in its result.
    gid_t group = 0;
};

// The strings are copied into the Account because the passwd fields point into `buffer`, which
// goes away on return. A failed lookup and an unknown id both give nullopt, so callers can't tell
// them apart.
std::optional<Account> AccountOf(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return Account{found->pw_name, found->pw_dir != nullptr ? found->pw_dir : "", found->pw_gid};
}

// HOME wins when it is an absolute path; if it is unset, empty or relative, the account entry of
// the effective user decides. The result is empty when that user has no entry either.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    const auto account = AccountOf(::geteuid());
    return account ? account->home : std::string();
}

// Relative values are ignored, as the XDG base directory rules ask. The result is empty only when
// the variable is unusable and no home folder is known, so callers have to check for that before
// joining a path to it.
std::string XdgFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
        return value;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : AppendPath(home, underHome);
}

// An empty variable counts as unset and yields the defaults. A variable that holds only relative
// entries yields no folders at all, since the defaults are chosen before the entries are filtered.
std::vector<std::string> XdgFolders(const char* variable, const char* defaults) {
    const char* value = std::getenv(variable);
    std::vector<std::string> folders;
    SplitText(value != nullptr && *value != '\0' ? value : defaults, folders, ':');
    std::erase_if(folders, [](const std::string& f) { return f.empty() || f.front() != '/'; });
    return folders;
}

// The media type of an extension ("htm" -> "text/html").
std::string MediaTypeOf(const std::string& extension) {
    std::vector<std::string> globFiles;
    globFiles.push_back(AppendPath(XdgFolder("XDG_DATA_HOME", ".local/share"), "mime/globs2"));
    for (const auto& folder : XdgFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        globFiles.push_back(AppendPath(folder, "mime/globs2"));
    }
    const std::string glob = "*." + extension;
    // The user's own globs2 comes before the system ones, and the first line with exactly this
    // glob wins. For "htm" the line "50:text/html:*.htm" matches on its third token and returns
    // the second.
    for (const auto& file : globFiles) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            // weight:type:glob[:flags]
            if (GetToken(line, 3, ':') == glob && !line.starts_with("#")) {
                return GetToken(line, 2, ':');
            }
        }
    }
    std::ifstream types("/etc/mime.types");
    std::string line;
    while (std::getline(types, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::vector<std::string> fields;
        // Splits at spaces and tabs. Runs of them give no empty fields, because a separator found
        // right at `at` is only stepped over; the last field has no separator behind it and ends
        // the loop.
        for (std::size_t at = 0; at < line.size();) {
            const auto end = line.find_first_of(" \t", at);
            if (end != at) {
                fields.push_back(line.substr(at, end - at));
            }
            at = end == std::string::npos ? line.size() : end + 1;
        }
        // The first field is the media type, so the search starts behind it: "text/html html htm"
        // finds "htm" and returns "text/html". The offset is 0 for a line of blanks only, whose
        // field list is empty.
        if (std::find(fields.begin() + (fields.empty() ? 0 : 1), fields.end(), extension) !=
            fields.end()) {
            return fields.front();
        }
    }
    return {};
}

// The desktop file that mimeapps.list names first for the media type.
std::string DefaultApplicationOf(const std::string& mediaType) {
    // The order of this list is the precedence: user configuration, system configuration, user
    // data, system data. The first list with an entry for the type decides, so a user's choice
    // overrides the system's.
    std::vector<std::string> lists;
    const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        lists.push_back(AppendPath(config, "mimeapps.list"));
    }
    for (const auto& folder : XdgFolders("XDG_CONFIG_DIRS", "/etc/xdg")) {
        lists.push_back(AppendPath(folder, "mimeapps.list"));
    }
    const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (!data.empty()) {
        lists.push_back(AppendPath(data, "applications/mimeapps.list"));
    }
    for (const auto& folder : XdgFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        lists.push_back(AppendPath(folder, "applications/mimeapps.list"));
    }
    for (const auto& list : lists) {
        const CProfile profile(list);
        const std::string desktop =
            GetToken(profile.GetString("Default Applications", mediaType.c_str(), ""), 1, ';');
        if (!desktop.empty()) {
            return desktop;
        }
    }
    return {};
}

// The user's data folder is searched before the system ones, so a user's own desktop file hides a
// system file of the same name.
std::string DesktopFilePath(const std::string& desktop) {
    std::vector<std::string> folders;
    const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (!data.empty()) {
        folders.push_back(data);
    }
    for (const auto& folder : XdgFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        const std::string path = AppendPath(AppendPath(folder, "applications"), desktop);
        if (FileExists(path)) {
            return path;
        }
    }
    return {};
}

// Removes the field codes (%f, %U, ...) of a desktop file's Exec line.
std::string WithoutFieldCodes(const std::string& exec) {
    std::string command;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%' && i + 1 < exec.size()) {
            // The increment takes the character after '%' along, so a field code vanishes whole
            // and "%%" leaves one '%': "viewer %U" becomes "viewer" after the trim. A '%' at the
            // very end has nothing behind it and is kept.
            if (exec[++i] == '%') {
                command += '%';
            }
            continue;
        }
        command += exec[i];
    }
    TrimText(command);
    return command;
}

bool IsAddress(const std::string& target) {
    const auto colon = target.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    const std::string scheme = target.substr(0, colon);
    const bool schemeLike =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        scheme.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
            std::string::npos;
    return schemeLike && (target.compare(colon, 3, "://") == 0 || scheme == "mailto");
}

// The user's groups include `group`.
bool IsMemberOf(uid_t uid, gid_t primary, gid_t group) {
    // The cheap test comes first: a matching primary group needs no account lookup, so it also
    // holds for a user id without an entry.
    if (primary == group) {
        return true;
    }
    const auto user = AccountOf(uid);
    if (!user) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too little room getgrouplist returns -1 and writes the needed count to `count`, so the
    // list is enlarged once and read again. A second failure counts as no membership, which
    // refuses access rather than granting it.
    if (::getgrouplist(user->name.c_str(), user->group, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->name.c_str(), user->group, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

bool IsRunningAsSystem() {
    // systemd gives every unit it starts an invocation id; units of a user's
    // own manager live below its "user@UID.service".
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation != nullptr && *invocation != '\0') {
        const std::string cgroup = ReadOwnCgroup();
        if (!cgroup.empty() && cgroup.find("/user@") == std::string::npos) {
            return true;
        }
    }
    return false;
}

mode_t PrivateFileMode() {
    return IsRunningAsSystem() ? 0640 : 0600;
}

ServiceControl::ServiceControl(std::string systemctl) : m_systemctl(std::move(systemctl)) {}

int ServiceControl::GetServiceState(const std::string& service) const {
    const auto unit = UnitName(service);
    if (!unit) {
        return 0;
    }
    // The "--" ends the options, so the unit name can only be read as a name. The client is killed
    // after kQueryWaitMs, and an unfinished query counts as state 0.
    const ProgramResult result = RunProgram(
        {m_systemctl, "show", "--no-pager", "--property=LoadState,ActiveState", "--", *unit},
        kQueryWaitMs, OnTimeout::Kill);
    if (!result.finished || result.exitCode != 0) {
        return 0;
    }
    std::string load, active;
    std::vector<std::string> lines;
    SplitText(result.output, lines, '\n');
    for (std::string line : lines) {
        TrimText(line);
        if (line.starts_with("LoadState=")) {
            load = line.substr(10);
        } else if (line.starts_with("ActiveState=")) {
            active = line.substr(12);
        }
    }
    // systemctl show also succeeds for a unit that doesn't exist and reports it as inactive, so
    // without this test an unknown service would look like a stopped one.
    if (load.empty() || load == "not-found" || load == "bad-setting" || load == "error") {
        return 0;
    }
    if (active == "active" || active == "reloading") {
        return kServiceRunning;
    }
    if (active == "activating") {
        return kServiceStartPending;
    }
    if (active == "deactivating") {
        return kServiceStopPending;
    }
    // A failed service has no running process left, so it counts as stopped; StopServiceAndWait
    // then reports success for it.
    if (active == "inactive" || active == "failed") {
        return kServiceStopped;
    }
    return 0;
}

bool ServiceControl::StartServiceAndWait(const std::string& service, int waitMs) const {
    const auto unit = UnitName(service);
    if (!unit) {
        return false;
    }
    // The request is only queued and its outcome not looked at. The result is false even if the
    // service comes up later, so callers that don't wait learn nothing from it.
    if (waitMs <= 0) {
        RunProgram({m_systemctl, "start", "--no-block", "--no-ask-password", "--", *unit},
                   kQueryWaitMs, OnTimeout::Kill);
        return false;
    }
    // systemctl itself waits for the start job; the wait bounds it. A client
    // ended early leaves the job to systemd, and the state tells the rest.
    const ProgramResult result = RunProgram(
        {m_systemctl, "start", "--no-ask-password", "--", *unit}, waitMs, OnTimeout::Kill);
    if (!result.started || (result.finished && result.exitCode != 0)) {
        return false;
    }
    // A client that ran out of time is no failure yet, so the state has the last word: a unit
    // still activating gives false, one that just became active gives true. This query has its own
    // bound, so the call can last up to about 5000 ms longer than `waitMs`.
    return GetServiceState(service) == kServiceRunning;
}

bool ServiceControl::StopServiceAndWait(const std::string& service, int waitMs) const {
    const auto unit = UnitName(service);
    if (!unit) {
        return false;
    }
    if (waitMs <= 0) {
        RunProgram({m_systemctl, "stop", "--no-block", "--no-ask-password", "--", *unit},
                   kQueryWaitMs, OnTimeout::Kill);
        return false;
    }
    const ProgramResult result = RunProgram({m_systemctl, "stop", "--no-ask-password", "--", *unit},
                                            waitMs, OnTimeout::Kill);
    // As for a start, only a refused request ends here; a client killed at the end of its wait
    // still leads to the state query, which may find the service stopped.
    if (!result.started || (result.finished && result.exitCode != 0)) {
        return false;
    }
    return GetServiceState(service) == kServiceStopped;
}

int GetServiceState(const std::string& service) {
    return ServiceControl().GetServiceState(service);
}

bool StartServiceAndWait(const std::string& service, int waitMs) {
    return ServiceControl().StartServiceAndWait(service, waitMs);
}

bool StopServiceAndWait(const std::string& service, int waitMs) {
    return ServiceControl().StopServiceAndWait(service, waitMs);
}

DesktopShell::DesktopShell(std::string opener, std::string printer, int waitMs)
    : m_opener(std::move(opener)), m_printer(std::move(printer)), m_waitMs(waitMs) {}

// Shared by both ways of starting, so they accept the same targets. The checks run from the target
// to the program, so a missing file is reported as such even when no opener is installed. `folder`
// is set only for files and left untouched for an address.
int DesktopShell::PrepareExecute(const std::string& target, int mode,
                                 std::vector<std::string>& arguments, std::string& folder) const {
    if ((mode != 0 && mode != 1) || target.empty()) {
        return kShellFailed;
    }
    const bool address = IsAddress(target);
    // An address has no file that could be handed to the print program.
    if (address && mode == 1) {
        return kShellNoAssociation;
    }
    std::string argument = target;
    if (!address) {
        if (::access(target.c_str(), F_OK) != 0) {
            // EACCES here means a folder on the way can't be searched, so whether the file exists
            // is unknown; other errors are reported as not found.
            return errno == EACCES ? kShellAccessDenied : kShellNotFound;
        }
        if (::access(target.c_str(), R_OK) != 0) {
            return kShellAccessDenied;
        }
        // An absolute path never reads as an option of the program.
        argument = GetFullPath(target);
        folder = GetDirectoryPart(argument);
    }
    const std::string& program = mode == 1 ? m_printer : m_opener;
    // access takes a path and doesn't search PATH, so the opener and printer have to be given with
    // their folder. A program that isn't there or can't be run counts as no association.
    if (::access(program.c_str(), X_OK) != 0) {
        return kShellNoAssociation;
    }
    arguments = {program, argument};
    return kShellSuccess;
}

// Doesn't go through RunProgram: the output isn't collected and `m_waitMs` plays no part. Failures
// after the start show only in the exit status, which a caller that passes no `child` doesn't get.
int DesktopShell::StartExecuteFile(const std::string& target, int mode,
                                   platform::ChildProcess* child) const {
    std::vector<std::string> arguments;
    std::string folder;
    if (const int prepared = PrepareExecute(target, mode, arguments, folder);
        prepared != kShellSuccess) {
        return prepared;
    }
    platform::ChildSetup setup;
    setup.arguments = std::move(arguments);
    setup.workingFolder = folder;
    setup.ownProcessGroup = true;
    auto started = platform::ChildProcess::Start(setup);
    if (!started) {
        return kShellNoAssociation;
    }
    if (child != nullptr) {
        *child = std::move(started.value());
    } else {
        started.value().LeaveRunning();
    }
    return kShellSuccess;
}

int DesktopShell::ShellExecuteFile(const std::string& target, int mode) const {
    std::vector<std::string> arguments;
    std::string folder;
    if (const int prepared = PrepareExecute(target, mode, arguments, folder);
        prepared != kShellSuccess) {
        return prepared;
    }
    const ProgramResult result = RunProgram(arguments, m_waitMs, OnTimeout::LeaveRunning, folder);
    if (!result.started) {
        return kShellNoAssociation;
    }
    // An unfinished program has to be caught before its exit code is read, because that code is
    // still -1 and would count as a failure.
    if (!result.finished || result.exitCode == 0) {
        return kShellSuccess;
    }
    if (mode == 0) {
        // xdg-open: 2 the file does not exist, 3 no program for it, 4 the
        // program failed.
        switch (result.exitCode) {
        case 2:
            return kShellNotFound;
        case 3:
            return kShellNoAssociation;
        default:
            return kShellFailed;
        }
    }
    return kShellFailed;
}

int ShellExecuteFile(const std::string& target, int mode) {
    return DesktopShell().ShellExecuteFile(target, mode);
}

// Follows a chain in which every step can end with an empty result: ".htm" loses its dot, "htm"
// gives "text/html", that type names a desktop file, and the Exec line of that file is the
// command.
std::string GetShellVerbCommand(const std::string& extension, const std::string& verb) {
    if (verb != "open") {
        return {};
    }
    const std::string type =
        MediaTypeOf(extension.starts_with('.') ? extension.substr(1) : extension);
    if (type.empty()) {
        return {};
    }
    const std::string desktop = DefaultApplicationOf(type);
    // The name is joined to the applications folders, so one with a '/' is refused; "../x.desktop"
    // would otherwise lead out of them.
    if (desktop.empty() || desktop.find('/') != std::string::npos) {
        return {};
    }
    const std::string path = DesktopFilePath(desktop);
    if (path.empty()) {
        return {};
    }
    const CProfile file(path);
    return WithoutFieldCodes(file.GetString("Desktop Entry", "Exec", ""));
}

std::string GetAppDataFolder(const std::string& subFolder, bool common) {
    const std::string base =
        common ? std::string("/var/lib") : XdgFolder("XDG_DATA_HOME", ".local/share");
    // Without a base the sub-folder comes back as a relative path, and nothing is created.
    if (base.empty()) {
        return subFolder;
    }
    const std::string folder = subFolder.empty() ? base : AppendPath(base, subFolder);
    // The path is returned whether or not the folder could be made, so callers notice a failure
    // only when they use it.
    CreateDirectories(folder);
    return folder;
}

std::string GetProgramFilesFolder(const std::string& subFolder) {
    const std::string folder =
        subFolder.empty() ? std::string("/opt") : AppendPath("/opt", subFolder);
    CreateDirectories(folder);
    return folder;
}

// Starts with the process's own effective user and group, so before Create the object stands for
// the plain process without the service's group.
CPipeSecurityAttributes::CPipeSecurityAttributes(SocketAccess access)
    : m_access(access), m_owner(::geteuid()), m_group(::getegid()) {}

bool CPipeSecurityAttributes::Create() {
    m_lastError = 0;
    // Both ids are read afresh, so a repeated call doesn't keep a group found earlier, and a
    // failed lookup leaves the process's own group in place.
    m_owner = ::geteuid();
    m_group = ::getegid();
    group entry;
    group* found = nullptr;
    std::vector<char> buffer(16384);
    const int error = ::getgrnam_r("moltrane", &entry, buffer.data(), buffer.size(), &found);
    // Depending on the name service, a missing group is reported as 0 with no entry, ENOENT or
    // ESRCH. All three mean that the process's group stays; other errors are real lookup failures.
    if (error != 0 && error != ENOENT && error != ESRCH) {
        m_lastError = error;
        return false;
    }
    // The service's group, when this process may hand files to it.
    if (found != nullptr && (m_owner == 0 || IsMemberOf(m_owner, m_group, found->gr_gid))) {
        m_group = found->gr_gid;
    }
    return true;
}

// On Linux, connecting needs write permission on the socket file and search permission on its
// folder, so this mode and GetFolderMode have to widen together for Everyone.
mode_t CPipeSecurityAttributes::GetSocketMode() const {
    return m_access == SocketAccess::Everyone ? 0666 : 0660;
}

mode_t CPipeSecurityAttributes::GetFolderMode() const {
    return m_access == SocketAccess::Everyone ? 0755 : 0750;
}

bool CPipeSecurityAttributes::PrepareFolder(const std::string& folder) {
    m_lastError = 0;
    if (!platform::PrepareRuntimeFolder(folder, {GetFolderMode(), m_group})) {
        // EPERM fills in when errno is 0, so that GetLastError is never 0 after a failure.
        m_lastError = errno != 0 ? errno : EPERM;
        return false;
    }
    return true;
}

// Needs the socket to be bound already, since bind creates the file. lstat doesn't follow a
// symbolic link, so a link fails the socket test below instead of passing for its target.
bool CPipeSecurityAttributes::ApplyToSocket(const std::string& socketPath) {
    m_lastError = 0;
    struct stat info;
    if (::lstat(socketPath.c_str(), &info) != 0) {
        m_lastError = errno;
        return false;
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != m_owner) {
        m_lastError = EPERM;
        return false;
    }
    // The group is set before the mode, so that the group write bit is granted only once the
    // intended group holds the file. A user id of -1 leaves the owner as it is, and a group that
    // already fits needs no chown.
    if ((info.st_gid != m_group &&
         ::chown(socketPath.c_str(), static_cast<uid_t>(-1), m_group) != 0) ||
        ::chmod(socketPath.c_str(), GetSocketMode()) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool CPipeSecurityAttributes::IsAllowedPeer(uid_t uid, gid_t gid) const {
    if (m_access == SocketAccess::Everyone || uid == m_owner || uid == 0) {
        return true;
    }
    // Membership comes from the account database, not from the peer's process, so a user added to
    // the group counts without a new login. A peer whose user id has no entry passes only if `gid`
    // itself is the group.
    return IsMemberOf(uid, gid, m_group);
}

std::string GetUserNameOf(uid_t uid) {
    const auto account = AccountOf(uid);
    return account ? account->name : std::to_string(uid);
}
