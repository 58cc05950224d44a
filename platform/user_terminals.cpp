// Short texts to the terminals of logged-in users.
#include "platform/user_terminals.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// A record's line names a device below the folder: no absolute path, no
// way up, nothing empty.
bool IsPlainLine(std::string_view line) {
    if (line.empty() || line.front() == '/' || line.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
    });
}

std::string Field(const char* field, std::size_t size) {
    return std::string(field, ::strnlen(field, size));
}

} // namespace

std::vector<UserTerminal> UserTerminals::Find(const std::string& user) const {
    std::vector<UserTerminal> found;
    // The login records are read through the C library's one cursor; only
    // the engine's thread reads them.
    if (!m_setup.utmpPath.empty() && ::utmpxname(m_setup.utmpPath.c_str()) != 0) {
        return found;
    }
    ::setutxent();
    while (const struct utmpx* entry = ::getutxent()) {
        if (entry->ut_type != USER_PROCESS) {
            continue;
        }
        const std::string name = Field(entry->ut_user, sizeof entry->ut_user);
        const std::string line = Field(entry->ut_line, sizeof entry->ut_line);
        if ((!user.empty() && name != user) || !IsPlainLine(line)) {
            continue;
        }
        UserTerminal terminal{name, m_setup.deviceFolder + "/" + line};
        const bool known = std::any_of(found.begin(), found.end(), [&](const UserTerminal& t) {
            return t.device == terminal.device;
        });
        if (!known) {
            found.push_back(std::move(terminal));
        }
    }
    ::endutxent();
    if (!m_setup.utmpPath.empty()) {
        (void)::utmpxname(_PATH_UTMPX);
    }
    return found;
}

TerminalDelivery UserTerminals::Write(const std::vector<UserTerminal>& terminals,
                                      std::string_view text) const {
    TerminalDelivery delivery;
    for (const UserTerminal& terminal : terminals) {
        struct stat info {};
        if (::stat(terminal.device.c_str(), &info) != 0) {
            ++delivery.failed;
            continue;
        }
        if (!S_ISCHR(info.st_mode) || (info.st_mode & S_IWGRP) == 0) {
            ++delivery.refusing;
            continue;
        }
        UniqueFd fd(::open(terminal.device.c_str(),
                           O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            ++delivery.failed;
            continue;
        }
        // The device itself, not what the name named a moment ago.
        if (::fstat(fd.Get(), &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(fd.Get()) ||
            (info.st_mode & S_IWGRP) == 0) {
            ++delivery.refusing;
            continue;
        }
        ssize_t n = -1;
        do {
            n = ::write(fd.Get(), text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(text.size())) {
            ++delivery.written;
        } else if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            ++delivery.busy;
        } else {
            ++delivery.failed;
        }
    }
    return delivery;
}

std::string UserTerminals::HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}

bool UserTerminals::NamesThisMachine(const std::string& name) {
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    const std::string asked = lower(name);
    if (asked == "." || asked == "localhost" || asked == "127.0.0.1" || asked == "::1") {
        return true;
    }
    const std::string own = lower(HostName());
    return !asked.empty() && !own.empty() &&
           (asked == own || asked == own.substr(0, own.find('.')));
}

bool UserTerminals::IsLocalUser(const std::string& user) {
    if (user.empty()) {
        return false;
    }
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
           result != nullptr;
}

} // namespace platform
