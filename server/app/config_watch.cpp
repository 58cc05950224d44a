/*
 * Notices a changed settings file and reloads it once it has stopped changing. Step does the work
 * and has to be called repeatedly: while idle it tests the file at each watch period, and while
 * settling it waits for a quiet interval before running the loaders. A request through
 * ReloadConfiguration takes the same path. The loaders come from outside, and one left empty is
 * skipped.
 */
#include "server/app/config_watch.h"

#include "base/profile.h"
#include "base/trace.h"
#include "server/model/call_result.h"
#include "server/model/engine_services.h"

namespace {

constexpr std::int32_t kGeneralError = 4;

void Run(const std::function<void()>& step) {
    if (step) {
        step();
    }
}

} // namespace

ShiftAndCycleProgram ReadShiftAndCycleProgram(const CProfile& settings) {
    ShiftAndCycleProgram read;
    read.currentShift = settings.GetInt("Settings", "CurrentShift", 0);
    read.program = settings.GetString("Settings", "SystemProgram", "");
    read.period = settings.GetInt("Settings", "SystemProgramCycle", 0);
    return read;
}

ConfigurationWatch::ConfigurationWatch() {
    m_watch.Start(kWatchPeriodMs);
}

bool ConfigurationWatch::IsChanged() {
    return m_loaders.isConfigFileChanged && m_loaders.isConfigFileChanged();
}

void ConfigurationWatch::Stamp() {
    Run(m_loaders.updateConfigTimeStamp);
}

void ConfigurationWatch::BeginSettle() {
    // The stamp makes the file's present state the reference, so the later test shows only changes
    // made since the settling began.
    Stamp();
    m_settle.Start(kSettleMs);
    m_settleLimit.Start(kMaxSettleMs);
    m_settling = true;
}

void ConfigurationWatch::ReloadConfiguration() {
    // A request during settling joins the reload already pending instead of pushing it back.
    if (!m_settling) {
        BeginSettle();
    }
}

void ConfigurationWatch::Step() {
    if (m_settling) {
        if (!m_settle.IsExpired()) {
            return;
        }
        if (IsChanged()) {
            // Each further change restarts the quiet interval but not the limit, so a file that is
            // written constantly is still reloaded in the end.
            if (!m_settleLimit.IsExpired()) {
                Stamp();
                m_settle.Start(kSettleMs);
                return;
            }
            TracePrintf("CMoltraneApp::ReloadConfiguration: the settings file keeps "
                        "changing; reloaded after 10 s\n");
            GetEngineServices().WriteLog(
                CCallResult(kGeneralError, ""),
                "CMoltraneApp::ReloadConfiguration: the settings file kept changing for 10 s; "
                "it is reloaded as it is now");
            Stamp();
        }
        Reload();
        // The last stamp was taken before the loaders ran, so a write during the reload is seen
        // here. Settling then starts anew, with a fresh limit.
        if (IsChanged()) {
            BeginSettle(); // changed during the reload: once more from the start
            return;
        }
        m_settling = false;
        m_watch.Start(kWatchPeriodMs);
        return;
    }
    if (!m_watch.IsExpired()) {
        return;
    }
    if (IsChanged()) {
        BeginSettle(); // the watch goes on when the reload is done
        return;
    }
    m_watch.Start(kWatchPeriodMs);
}

// The order is fixed: shift, rights and database connections are in place before the configuration
// is loaded, and the default messages follow it.
void ConfigurationWatch::Reload() {
    ++m_reloads;
    Run(m_loaders.applyShiftAndCycleProgram);
    Run(m_loaders.loadRights);
    Run(m_loaders.loadDbConnections);
    Run(m_loaders.loadConfiguration);
    Run(m_loaders.loadTargets);
    Run(m_loaders.loadDefaultMessages);
    Run(m_loaders.loadSignals);
}
