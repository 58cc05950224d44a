// Reading "Ostrix.cfg" beside the library.
#include "components/ostrix/ostrix_settings.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/profile.h"
#include "base/trace.h"

namespace {

// Decides from one number in a settings file whether a control subscribes to events.
// ReadHandleEvents checks the file's status, then reads the key, then parses it; a step that fails
// returns the default at once, so only a complete integer equal to 0 turns events off.
constexpr bool kDefaultHandleEvents = true;

// The result is a view into the caller's text, which must outlive it. " 0 " gives first = last = 1
// and so "0"; blanks alone give an empty view.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Why the file is not to be trusted, or empty.
std::string Distrust(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_size > kOstrixMaxSettingsBytes) {
        return "larger than " + std::to_string(kOstrixMaxSettingsBytes) + " bytes";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by others";
    }
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return "owned by another user";
    }
    return {};
}

} // namespace

std::string OstrixSettingsPath() {
    Dl_info info{};
    // The address of this very function makes dladdr name the module that holds it, not the
    // program that loaded it.
    if (::dladdr(reinterpret_cast<void*>(&OstrixSettingsPath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return kOstrixSettingsFile;
    }
    const std::string library = info.dli_fname;
    const auto slash = library.rfind('/');
    return slash == std::string::npos ? std::string(kOstrixSettingsFile)
                                      : AppendPath(library.substr(0, slash), kOstrixSettingsFile);
}

bool ReadHandleEvents(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // A missing file is the normal case and leaves no trace.
        if (errno != ENOENT) {
            TracePrintf("COstrixCtrl::ReadSettings: %s: %s\n", path.c_str(), std::strerror(errno));
        }
        return kDefaultHandleEvents;
    }
    const std::string distrust = Distrust(status);
    if (!distrust.empty()) {
        TracePrintf("COstrixCtrl::ReadSettings: %s is %s; HandleEvents stays 1\n", path.c_str(),
                    distrust.c_str());
        return kDefaultHandleEvents;
    }
    const CProfile profile(path);
    const std::string text = profile.GetString("Settings", "HandleEvents", "");
    const std::string_view value = Trimmed(text);
    if (value.empty()) {
        return kDefaultHandleEvents;
    }
    long number = 0;
    // from_chars takes a minus but no plus, so one leading plus is skipped: "+1" reads as 1.
    const char* begin = value.data() + (value.front() == '+' ? 1 : 0);
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(begin, end, number);
    // "0x" parses as 0 but stops at the x, "off" parses nothing, a lone "+" leaves begin at end,
    // and a number too big for long reports an error; all four keep the default.
    if (error != std::errc() || stop != end || begin == end) {
        TracePrintf("COstrixCtrl::ReadSettings: HandleEvents \"%.40s\" is no number; it stays 1\n",
                    text.c_str());
        return kDefaultHandleEvents;
    }
    return number != 0;
}
