/*
 * Setters replace the whole setup or one part of it; getters return a cached copy and refill it
 * from the profile once its stale flag is set.
 */
#include "server/engine/engine_configuration.h"

#include <mutex>

#include "base/profile.h"

void CEngineConfiguration::SetSetup(EngineSetup setup) {
    std::lock_guard lock(m_setupLock);
    m_setup = std::move(setup);
}

void CEngineConfiguration::SetLinePorts(std::vector<std::int32_t> ports) {
    std::lock_guard lock(m_setupLock);
    m_setup.linePorts = std::move(ports);
}

void CEngineConfiguration::SetCallLogConnection(std::string connection) {
    std::lock_guard lock(m_setupLock);
    m_setup.callLogConnection = std::move(connection);
}

EngineSettings CEngineConfiguration::GetSettings(const CProfile* file) const {
    // Read once, and again only after the file changed: each read of the
    // file would stat it, and every call asks.
    std::lock_guard lock(m_settingsLock);
    // The exchange clears the flag before the read, so a change marked during the read sets it
    // again and the next call reads once more.
    if (m_settingsStale.exchange(false, std::memory_order_acq_rel)) {
        m_settings = file != nullptr ? ReadEngineSettings(*file) : EngineSettings();
    }
    return m_settings;
}

MessageLimitSettings CEngineConfiguration::GetMessageLimitSettings(const CProfile* file) const {
    std::lock_guard lock(m_settingsLock);
    // A flag of its own: with a shared one, whichever getter came first would leave the other's
    // cache old.
    if (m_limitsStale.exchange(false, std::memory_order_acq_rel)) {
        m_limits = file != nullptr ? ReadMessageLimitSettings(*file) : MessageLimitSettings();
    }
    return m_limits;
}
