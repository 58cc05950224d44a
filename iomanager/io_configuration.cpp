// "QORV.CFG" beside the library: section "Pivdex", keys Service1 to
// Service20, each the file stem of one plug-in.
#include <mutex>
#include <string>

#include "base/profile.h"

#include "iomanager/io_manager.h"

namespace pivdex {

namespace {

constexpr const char* kSection = "Pivdex";

std::string ServiceKey(int index) {
    return "Service" + std::to_string(index + 1);
}

} // namespace

void CIoManager::ReadConfiguration() {
    const std::lock_guard lock(m_mutex);
    if (m_folder.empty()) {
        return;
    }
    const CProfile profile(ConfigurationPath());
    // Up to the first missing or empty key; the entries behind keep their names.
    for (int index = 0; index < kServiceCount; ++index) {
        std::string name = profile.GetString(kSection, ServiceKey(index).c_str(), "");
        if (name.empty()) {
            break;
        }
        m_services[static_cast<std::size_t>(index)].configuredName = std::move(name);
    }
}

bool CIoManager::WriteConfiguration() {
    const std::lock_guard lock(m_mutex);
    if (m_folder.empty()) {
        return false;
    }
    CProfile profile(ConfigurationPath());
    bool written = true;
    for (int index = 0; index < kServiceCount; ++index) {
        const std::string& name = m_services[static_cast<std::size_t>(index)].configuredName;
        // A null value removes the key of an empty entry.
        written = profile.WriteString(kSection, ServiceKey(index).c_str(),
                                      name.empty() ? nullptr : name.c_str()) &&
                  written;
    }
    return written;
}

} // namespace pivdex
