// The provider settings: each access opens the settings file anew, in the
// section of the provider's short name. No value reaches a trace: the
// providers keep their passwords and authentication codes here.
#include <sys/stat.h>

#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/config/setup.h"
#include "server/config/setup_file.h"

namespace {

// A file that holds secrets: a new one is created 0600, an existing one
// keeps the mode its owner gave it.
void CreateNewFileSecret(CProfile& profile) {
    // Must run before the write: once the file exists, it no longer counts as missing. An
    // unreadable file is treated like an existing one.
    profile.SetHoldsSecrets(ExamineSettingsFile(profile.GetFileName()) ==
                            SettingsFileState::Missing);
}

// The views need not end in a zero byte, so each is printed with its length. The value is
// deliberately not a parameter.
void TraceWriteFailure(const char* routine, std::string_view provider, std::string_view key,
                       const CProfile& profile) {
    TracePrintf("%s: key \"%.*s\" of section \"%.*s\" not written: %s", routine,
                static_cast<int>(key.size()), key.data(), static_cast<int>(provider.size()),
                provider.data(), profile.GetLastErrorText().c_str());
}

} // namespace

std::string CSetup::GetServiceSetting(std::string_view provider, std::string_view key,
                                      std::string_view defaultValue) const {
    const std::string path = GetSettingsFilePath();
    // Tested before the profile is opened, so that an unusable file leaves a trace and the caller
    // still gets its default.
    if (TraceUnusableSettingsFile("CSetup::GetServiceSetting", path)) {
        return std::string(defaultValue);
    }
    CProfile profile(path);
    const CSection section(profile, std::string(provider));
    return section.GetString(key, defaultValue);
}

std::int32_t CSetup::GetServiceSettingLong(std::string_view provider, std::string_view key,
                                           std::int32_t defaultValue) const {
    // The default makes the trip through text and back, so a missing key and an unusable file both
    // end in the same number.
    return TextToLong(GetServiceSetting(provider, key, LongToText(defaultValue)), 0);
}

bool CSetup::GetServiceSettingBool(std::string_view provider, std::string_view key,
                                   bool defaultValue) const {
    return GetServiceSettingLong(provider, key, defaultValue ? 1 : 0) != 0;
}

bool CSetup::SetServiceSetting(std::string_view provider, std::string_view key,
                               std::string_view value, std::string_view defaultValue) {
    // Taken before the file is examined and held until the return, so the check, the write and the
    // new time stamp are one step for everyone using this lock. A caller may already hold it, as
    // the mutex is recursive.
    const auto writers = LockSettingsWriters();
    CProfile profile(GetSettingsFilePath());
    CreateNewFileSecret(profile);
    CSection section(profile, std::string(provider));
    const bool written = section.WriteString(key, value, defaultValue);
    if (!written) {
        TraceWriteFailure("CSetup::SetServiceSetting", provider, key, profile);
    }
    // Comes after the write so that the stamp describes the file with this change in it; it is
    // refreshed after a failed write too.
    UpdateConfigTimeStamp();
    return written;
}

bool CSetup::SetServiceSettingLong(std::string_view provider, std::string_view key,
                                   std::int32_t value, std::int32_t defaultValue) {
    // Both numbers get their text from the same function, so equal numbers are equal texts when
    // compared with the default.
    return SetServiceSetting(provider, key, LongToText(value), LongToText(defaultValue));
}

bool CSetup::SetServiceSettingBool(std::string_view provider, std::string_view key, bool value,
                                   bool defaultValue) {
    return SetServiceSettingLong(provider, key, value ? 1 : 0, defaultValue ? 1 : 0);
}

// Keeps the order of SetServiceSetting: lock, open, mark, change, stamp.
bool CSetup::DeleteServiceSetting(std::string_view provider, std::string_view key) {
    const auto writers = LockSettingsWriters();
    CProfile profile(GetSettingsFilePath());
    CreateNewFileSecret(profile);
    CSection section(profile, std::string(provider));
    const bool deleted = section.DeleteKey(key);
    if (!deleted) {
        TraceWriteFailure("CSetup::DeleteServiceSetting", provider, key, profile);
    }
    UpdateConfigTimeStamp();
    return deleted;
}

ConfigTimeStamp ReadConfigFileStamp(const std::string& path) {
    struct stat info;
    ConfigTimeStamp stamp;
    if (::stat(path.c_str(), &info) != 0) {
        return stamp;
    }
    // Set only once stat has succeeded. Nanoseconds and size are kept besides the seconds, so two
    // writes within one second can still give different stamps.
    stamp.valid = true;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.size = info.st_size;
    return stamp;
}

void CSetup::UpdateConfigTimeStamp() {
    // The file is examined before the lock is taken, so readers of the stamp do not wait for the
    // disk.
    const ConfigTimeStamp stamp = ReadConfigFileStamp(GetSettingsFilePath());
    {
        std::lock_guard lock(m_stampLock);
        m_configTimeStamp = stamp;
    }
    // The listener runs on the calling thread with the stamp lock released, so it may ask for the
    // stamp itself. After a provider setting was written, the writers' lock is still held here.
    if (m_stampListener) {
        m_stampListener(stamp);
    }
}
