/*
 * Reads the credentials the kernel recorded for a Unix socket's peer and, separately, creates or
 * vets a run-time folder. The folder's path runs from lstat, through creation if nothing is there,
 * to checks of type, owner and write permission; group and mode change only after those pass.
 * Failures go through two helpers that leave the cause in errno beside the returned text.
 */
#include "platform/local_access.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

Error Failure(const std::string& text, int error) {
    errno = error;
    return Error{"PrepareRuntimeFolder: " + text};
}

Error SystemFailure(const std::string& what, const std::string& folder) {
    // Saved first, since building the text may overwrite errno.
    const int error = errno;
    return Failure(what + " " + folder + ": " + std::strerror(error), error);
}

// mkdir -p with `mode` for each folder made; EEXIST is fine.
bool MakeFolders(const std::string& folder, mode_t mode) {
    // Starting at 1 skips the root slash: "/run/a/b" makes "/run", "/run/a", then the whole path
    // once find returns npos.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

} // namespace

std::optional<PeerCredentials> ReadPeerCredentials(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (socket < 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_UNIX) {
        return std::nullopt;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

Status PrepareRuntimeFolder(const std::string& folder, const RuntimeFolderRule& rule) {
    if (folder.empty()) {
        return Failure("empty run-time folder", EINVAL);
    }
    struct stat info {};
    // lstat does not follow a link, so a link in the folder's place fails the directory test
    // below.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || !MakeFolders(folder, rule.mode)) {
            return SystemFailure("cannot create", folder);
        }
        // Read even after a successful creation: EEXIST is accepted, so the folder may be someone
        // else's.
        if (::lstat(folder.c_str(), &info) != 0) {
            return SystemFailure("cannot read", folder);
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return Failure("run-time folder is not a directory: " + folder, EPERM);
    }
    const uid_t self = ::geteuid();
    if (info.st_uid != self && info.st_uid != 0) {
        return Failure("run-time folder belongs to another user: " + folder, EPERM);
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return Failure("run-time folder is writable by others: " + folder, EPERM);
    }
    if (info.st_uid != self) {
        return {}; // root's: not ours to change
    }
    // The umask may have taken bits away from a new folder: exactly the mode.
    if (rule.group.has_value() && info.st_gid != *rule.group &&
        ::chown(folder.c_str(), static_cast<uid_t>(-1), *rule.group) != 0) {
        return SystemFailure("cannot give the group to", folder);
    }
    // The mask drops the file type bits. With umask 077 a 0750 folder is made as 0700 and widened
    // here, after its group is right.
    if ((info.st_mode & 07777) != rule.mode && ::chmod(folder.c_str(), rule.mode) != 0) {
        return SystemFailure("cannot set the mode of", folder);
    }
    return {};
}

} // namespace platform
