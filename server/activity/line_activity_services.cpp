/*
 * Reads the line settings from a profile and gives the default answers of LineActivityServices: no
 * sign-call provider, a real port check for installed lines, and control of the Windows
 * remote-access service.
 */
#include "server/activity/line_activity_services.h"

#include "base/profile.h"
#include "base/system.h"
#include "server/config/setup.h"

namespace {

// The Windows name of the remote-access service, as the settings know it.
constexpr const char* kRemoteAccessService = "RemoteAccess";

} // namespace

LineActivitySettings ReadLineActivitySettings(const CProfile& settings) {
    LineActivitySettings values;
    // The struct's own initial values serve as the defaults, so they stand in one place. Flags
    // pass through an integer: any value but 0 reads as true.
    values.checkPorts = settings.GetInt("Settings", "CheckPorts", values.checkPorts ? 1 : 0) != 0;
    values.checkPortsInterval =
        settings.GetInt("Settings", "CheckPortsInterval", values.checkPortsInterval);
    values.checkLines = settings.GetInt("Settings", "CheckLines", values.checkLines ? 1 : 0) != 0;
    values.checkLinesInterval =
        settings.GetInt("Settings", "CheckLinesInterval", values.checkLinesInterval);
    values.controlRasService =
        settings.GetInt("Settings", "ControlRasService", values.controlRasService ? 1 : 0) != 0;
    values.signModeLine = settings.GetInt("Settings", "SignModeLine", values.signModeLine);
    return values;
}

std::unique_ptr<ServiceProvider> LineActivityServices::CreateSignCallProvider(std::int32_t) {
    return nullptr;
}

std::unique_ptr<LinePortCheck> LineActivityServices::CreatePortCheck(int line) {
    const CSetup* installed = GetInstalledSetup();
    // Without an installed setup, or for a line it does not hold, the caller gets null and no
    // check.
    if (installed == nullptr || installed->FindLine(line) == nullptr) {
        return nullptr;
    }
    return std::make_unique<CPortCheck>();
}

bool LineActivityServices::IsRemoteAccessServiceRunning() {
    const int state = GetServiceState(kRemoteAccessService);
    // State 0 counts as not running, like stopped; every other state counts as running.
    return state != 0 && state != kServiceStopped;
}

void LineActivityServices::StopRemoteAccessService(int waitMs) {
    (void)StopServiceAndWait(kRemoteAccessService, waitMs);
}
