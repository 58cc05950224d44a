// The configuration time stamp, its "LastChange" item, and the watch's test
// whether the settings file changed, with the second settings file that may
// replace it.
#include "server/app/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/date_format.h"
#include "base/file_replace.h"
#include "base/files.h"
#include "base/system.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/ole_date.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "server/engine/page_engine.h"

namespace {

// A settings file larger than this is no settings file.
constexpr off_t kMaxSecondFileSize = 64 * 1024 * 1024;
// The second file replaces ours only when it is this much newer.
constexpr std::int64_t kSecondFileLeadNanoseconds = 2'000'000'000;

std::int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t Nanoseconds(const ConfigTimeStamp& stamp) {
    return stamp.seconds * 1'000'000'000 + stamp.nanoseconds;
}

bool TrustedOwnerAndMode(const struct stat& info, uid_t serverUser, const char* what,
                         std::string& reason) {
    if (info.st_uid != serverUser && info.st_uid != 0) {
        reason = FormatText("its %s belongs to user %u", what, static_cast<unsigned>(info.st_uid));
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = FormatText("its %s is writable by others (mode %04o)", what,
                            static_cast<unsigned>(info.st_mode & 07777));
        return false;
    }
    return true;
}

bool TrustedFolder(const std::string& path, uid_t serverUser, std::string& reason) {
    struct stat folder;
    if (::stat(GetDirectoryPart(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        reason = "its folder cannot be examined";
        return false;
    }
    return TrustedOwnerAndMode(folder, serverUser, "folder", reason);
}

bool TrustedFile(const struct stat& file, uid_t serverUser, std::string& reason) {
    if (!S_ISREG(file.st_mode)) {
        reason = "it is no regular file";
        return false;
    }
    return TrustedOwnerAndMode(file, serverUser, "file", reason);
}

} // namespace

void CMoltraneConfiguration::UpdateConfigTimeStamp() {
    m_setup.UpdateConfigTimeStamp();
    m_engine.InvalidateSettings(); // the stamp moves only after a write
}

void CMoltraneConfiguration::PublishStamp(const ConfigTimeStamp& stamp) {
    const std::string text =
        stamp.valid ? FormatLocaleTime(CTime(stamp.seconds), kDatePartDateTime) : std::string();
    m_engine.SetDdeItem("Setup", "LastChange", text);
}

bool CMoltraneConfiguration::IsConfigFileChanged() {
    const std::string& path = m_settings.GetFileName();
    ConfigTimeStamp now = ReadConfigFileStamp(path);
    if (!now.valid) {
        // No change to act on; said once until the file is back.
        LogOnce(m_lastFileLog,
                FormatText("IsConfigFileChanged: the settings file \"%s\" cannot be examined",
                           path.c_str()));
        return false;
    }
    LogOnce(m_lastFileLog, std::string());

    if (!m_secondPath.empty() && FileExists(m_secondPath)) {
        // Opened once: every test below is made on what is then copied.
        platform::UniqueFd second(::open(m_secondPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info;
        std::string reason;
        if (!second.IsValid() || ::fstat(second.Get(), &info) != 0) {
            reason = FormatText("it cannot be opened: %s", std::strerror(errno));
        } else if (Nanoseconds(info.st_mtim) - Nanoseconds(now) <= kSecondFileLeadNanoseconds) {
            second = platform::UniqueFd();
        } else if (!TrustedFile(info, m_serverUser, reason) ||
                   !TrustedFolder(m_secondPath, m_serverUser, reason)) {
            // Whoever may write it could hand the server any configuration.
        } else if (info.st_size > kMaxSecondFileSize) {
            reason = "it is too large";
        } else {
            std::string content(static_cast<std::size_t>(info.st_size), '\0');
            std::size_t got = 0;
            while (got < content.size()) {
                const ssize_t n = ::read(second.Get(), content.data() + got, content.size() - got);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            struct stat target;
            FileReplaceOptions options;
            options.mode =
                ::stat(path.c_str(), &target) == 0 ? (target.st_mode & 07777) : PrivateFileMode();
            std::string error;
            const auto writers = LockSettingsWriters();
            if (got != content.size()) {
                reason = "it could not be read whole";
            } else if (!ReplaceFileContent(path, content, options, error)) {
                reason = error;
            } else {
                const struct timespec times[2] = {info.st_atim, info.st_mtim};
                (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
                now = ReadConfigFileStamp(path);
                TracePrintf("IsConfigFileChanged: the settings file was replaced by \"%s\"",
                            m_secondPath.c_str());
            }
        }
        if (!reason.empty()) {
            LogOnce(m_lastSecondLog,
                    FormatText("IsConfigFileChanged: the second settings file \"%s\" is not "
                               "taken: %s",
                               m_secondPath.c_str(), reason.c_str()));
        } else {
            LogOnce(m_lastSecondLog, std::string());
        }
    }

    const ConfigTimeStamp& stored = m_setup.GetConfigTimeStamp();
    return !(now.valid && stored.valid && now == stored);
}
