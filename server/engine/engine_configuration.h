// The engine's configuration as the application installs it: the setup
// (line ports, system messages, the call-log connection, the primary node)
// and the engine's settings, read from the settings file once and again
// only after the file changed. `CPageEngine` owns one; SetSetup,
// InvalidateSettings and GetSettings delegate to it.
//
// Thread contract: the application's thread installs the setup (the load
// and every reload) and marks the settings stale; any thread reads them (the
// model's calls on the command pipe and connection threads, the lines on
// the engine's thread). The setup lock guards the setup, the settings lock
// the cached settings; both are leaves of the engine's lock order, and a
// reader takes a copy, so no caller works under them. Reading the file
// again happens under the settings lock, once per change of the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "server/engine/engine_lock_order.h"
#include "server/engine/engine_neighbours.h"
#include "server/model/engine_services.h"
#include "server/model/message_limit.h"

class CProfile;

class CEngineConfiguration {
public:
    void SetSetup(EngineSetup setup);
    void SetLinePorts(std::vector<std::int32_t> ports);
    void SetCallLogConnection(std::string connection);
    // What `read` takes from the setup, under the setup's lock.
    template <class Read> auto ReadSetup(Read&& read) const {
        std::lock_guard lock(m_setupLock);
        return read(m_setup);
    }

    // The settings file changed: the next GetSettings reads it again.
    void InvalidateSettings() {
        m_settingsStale.store(true, std::memory_order_release);
        m_limitsStale.store(true, std::memory_order_release);
    }
    // The cached settings, from `file` (defaults without one) once stale.
    [[nodiscard]] EngineSettings GetSettings(const CProfile* file) const;
    // The message limits' settings, cached the same way: every call asks.
    [[nodiscard]] MessageLimitSettings GetMessageLimitSettings(const CProfile* file) const;

private:
    mutable OrderedMutex m_setupLock{enginelocks::kSetup};
    EngineSetup m_setup;
    mutable OrderedMutex m_settingsLock{enginelocks::kSettings};
    mutable EngineSettings m_settings;
    mutable std::atomic<bool> m_settingsStale{true};
    mutable MessageLimitSettings m_limits; // under m_settingsLock
    mutable std::atomic<bool> m_limitsStale{true};
};
