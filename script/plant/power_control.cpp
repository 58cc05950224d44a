/*
 * Turns one action number into a wake-up packet or into a call on a computer's management service.
 * PowerControl splits the number, pings first if asked, and then either hands over to WakeOnLan or
 * opens a CWmiConnection for the chosen operation. A failure of the management service is turned
 * into text from the connection's last result, so that result has to be read before the connection
 * goes out of scope.
 */
#include "script/plant/power_control.h"

#include <cstdio>

#include "script/plant/wake_on_lan.h"
#include "script/plant/wmi_client.h"

namespace {

// Passed to the power layer as they stand; the backend knows them.
constexpr const char* kSuspendCommand = "RunDll32.exe Kernel32.dll,SetSystemPowerState 1,0";
constexpr const char* kHibernateCommand = "RunDll32.exe PowrProf.dll,SetSuspendState 1,0,0";

// The system's message for a result of the management service. Linux has
// no message table for these codes: the ones the power layer gives are
// named here, any other is shown as its number.
std::string PowerErrorText(HRESULT result) {
    // HRESULT is signed and these codes have the top bit set; the cast lets them match the
    // unsigned case labels.
    switch (static_cast<std::uint32_t>(result)) {
    case 0x80040154U:
        return "Class not registered";
    case 0x80070005U:
        return "Access is denied.";
    case 0x80041001U:
        return "Generic failure";
    case 0x80041002U:
        return "Not found";
    case 0x80041003U:
        return "Access denied";
    case 0x80041008U:
        return "Invalid parameter";
    case 0x80041017U:
        return "Invalid query";
    case 0x80041064U:
        return "User credentials cannot be used for local connections";
    case 0x80043001U:
    case 0x800705B4U:
        return "This operation returned because the timeout period expired.";
    case 0x800704C9U:
        return "The remote computer refused the network connection.";
    case 0x800B0109U:
        return "A certificate chain processed, but terminated in a root certificate which is "
               "not trusted by the trust provider.";
    default:
        break;
    }
    char text[32];
    // Small positive results are shown in decimal, so 5 gives "Error 5". All others, zero and
    // negative ones included, are shown as eight hex digits, such as "Error 0x80041010".
    if (result > 0 && result < 0x10000) {
        std::snprintf(text, sizeof text, "Error %d", static_cast<int>(result));
    } else {
        std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(result));
    }
    return text;
}

} // namespace

// Without a separator find_first_of gives npos and the whole text is kept. "pc7:9" and "pc7/24"
// both give "pc7"; a text that starts with a separator gives an empty name.
std::string PowerComputerName(const std::string& host) {
    return host.substr(0, host.find_first_of(":/"));
}

bool PowerControl(std::string& result, std::int32_t action, const std::string& user,
                  const std::string& password, const std::string& host, const std::string& mac,
                  const PowerControlLinks& links) {
    const std::string computer = PowerComputerName(host);
    // Action 104 gives selector 4 and option 1: ping, then shut down. Action 204 gives option 2,
    // which is even, so the shutdown goes ahead without a ping.
    const std::int32_t selector = action % 100;
    const std::int32_t option = action / 100;
    if (selector != 0 && option % 2 != 0) {
        // With no ping link set, the answer counts as -2, an unknown host, and the action stops
        // here.
        const float answer = links.ping ? links.ping(computer, kPowerPingTimeoutMs) : -2.0f;
        if (answer < 0) {
            // Exact float comparison works because -1, -2 and -3 have exact float values. Any
            // other negative answer also stops the action but leaves `result` as it was.
            if (answer == -1.0f) {
                result = "PING: No response";
            } else if (answer == -2.0f) {
                result = "PING: Unknown host";
            } else if (answer == -3.0f) {
                result = "PING: Destination unreachable";
            }
            return false;
        }
    }
    if (selector == 0) {
        // The host text whole: a port or mask suffix is the packet's.
        return WakeOnLan(host, mac);
    }
    // This comes after the ping, so action 106 still pings before it is turned down.
    if (selector < 1 || selector > 5) {
        return false;
    }
    CWmiConnection connection(computer, user, password,
                              links.backendFor ? links.backendFor(computer) : nullptr);
    bool ok = false;
    switch (selector) {
    case 1:
        ok = connection.Shutdown(platform::kWmiLogOff);
        break;
    case 2:
        // CreateProcess runs only after Connect has succeeded; when Connect fails, its result is
        // the one reported below.
        ok = connection.Connect() && connection.CreateProcess(kSuspendCommand);
        break;
    case 3:
        ok = connection.Connect() && connection.CreateProcess(kHibernateCommand);
        break;
    case 4:
        ok = connection.Shutdown(platform::kWmiShutdown);
        break;
    // Only selector 5 gets here, since the range check above has turned down the rest.
    default:
        ok = connection.Shutdown(platform::kWmiReboot);
        break;
    }
    if (!ok) {
        result = PowerErrorText(connection.GetLastResult());
    }
    return ok;
}
