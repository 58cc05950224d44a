// WAKEONLAN's power control of a computer: wake it (wake-on-LAN), or log
// off, suspend, hibernate, shut down or restart it through its management
// service (wmi_client.h). The action's last two digits choose the
// operation, its hundreds digit, when odd, asks for a ping of 100 ms first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class WmiBackend;
}

inline constexpr std::uint32_t kPowerPingTimeoutMs = 100;

// What the power control reaches; tests give their own.
struct PowerControlLinks {
    // The management backend for a computer name (none: not registered).
    std::function<platform::WmiBackend*(const std::string& computer)> backendFor;
    // CPing::Ping's answer: a round trip, or -1, -2, -3.
    std::function<float(const std::string& computer, std::uint32_t timeoutMs)> ping;
};

// The host text up to its first ":" or "/".
[[nodiscard]] std::string PowerComputerName(const std::string& host);

// TRUE on success. On failure `result` holds the reason (a ping text or
// the system's text of the management service's last result); for an
// action without an operation it is left as it is.
bool PowerControl(std::string& result, std::int32_t action, const std::string& user,
                  const std::string& password, const std::string& host, const std::string& mac,
                  const PowerControlLinks& links);
