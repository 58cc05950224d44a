// The configuration watch: once a minute it asks whether the settings file
// was changed from outside and then reloads the configuration, but only
// once the file has stayed unchanged for a second, so a reload never reads
// a file another program is still writing. The wait is a deadline the loop
// polls between engine turns, not a sleep: the engine keeps running while
// the file settles, and no turn sees a half-loaded configuration. A file
// that keeps changing is reloaded after at most 10 s, with a log entry; a
// file that changed again during the reload is reloaded once more.
//
// The server's own writes stamp the file (UpdateConfigTimeStamp), so they
// are no change; a missing file is none either. The change test, the stamp
// and the loaders are the configuration load's, handed in by the
// application.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "comm/timeout.h"

class CProfile;

// What a reload runs, in this order; an empty function is skipped.
struct ConfigurationLoaders {
    std::function<bool()> isConfigFileChanged;
    std::function<void()> updateConfigTimeStamp;
    // "CurrentShift", "SystemProgram" and "SystemProgramCycle" to the engine.
    std::function<void()> applyShiftAndCycleProgram;
    std::function<void()> loadRights;
    std::function<void()> loadDbConnections;
    // The whole configuration; a reload never offers the quick configuration.
    std::function<void()> loadConfiguration;
    std::function<void()> loadTargets;
    std::function<void()> loadDefaultMessages;
    std::function<void()> loadSignals;
};

// The keys of section "Settings" that a reload hands to the engine itself.
struct ShiftAndCycleProgram {
    std::int32_t currentShift = 0; // "CurrentShift"
    std::string program;           // "SystemProgram", line breaks as "(*nl*)"
    std::int32_t period = 0;       // "SystemProgramCycle", seconds, 0 = off
};
[[nodiscard]] ShiftAndCycleProgram ReadShiftAndCycleProgram(const CProfile& settings);

class ConfigurationWatch {
public:
    static constexpr std::uint32_t kWatchPeriodMs = 60000;
    static constexpr std::uint32_t kSettleMs = 1000;
    static constexpr std::uint32_t kMaxSettleMs = 10000;

    // The first test comes a minute from now.
    ConfigurationWatch();
    ConfigurationWatch(const ConfigurationWatch&) = delete;
    ConfigurationWatch& operator=(const ConfigurationWatch&) = delete;

    void SetLoaders(ConfigurationLoaders loaders) { m_loaders = std::move(loaders); }

    // Between turns: the minute's test when due, the settle test when due,
    // the reload once the file is stable.
    void Step();
    // A reload on request (the network-operation command): it follows once
    // the file has stayed unchanged for a second.
    void ReloadConfiguration();
    // True from the request or the change seen until the reload is done.
    [[nodiscard]] bool IsReloadPending() const { return m_settling; }
    // Reloads done so far.
    [[nodiscard]] int GetReloadCount() const { return m_reloads; }

private:
    [[nodiscard]] bool IsChanged();
    void Stamp();
    void BeginSettle();
    void Reload();

    ConfigurationLoaders m_loaders;
    CTimeout m_watch;
    CTimeout m_settle;
    CTimeout m_settleLimit;
    bool m_settling = false;
    int m_reloads = 0;
};
