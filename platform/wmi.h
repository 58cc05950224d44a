// The management service of a computer as the power control needs it: a
// connection with explicit credentials, over which the computer is logged
// off, shut down or restarted, a program is started, or objects are
// queried. A backend stands for one way of reaching computers:
//
// - the ssh backend (wmi_ssh.h) runs the OpenSSH client, without a shell on
//   our side, against hosts that run an ssh server;
// - the local backend answers the operating-system query of this computer
//   from /proc and sysinfo.
//
// Results are COM-style codes; a method's own return value (non-zero is a
// failure) comes back beside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com_error.h"

namespace platform {

inline constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT kWbemFailed = static_cast<HRESULT>(0x80041001);
inline constexpr HRESULT kWbemNotFound = static_cast<HRESULT>(0x80041002);
inline constexpr HRESULT kWbemAccessDenied = static_cast<HRESULT>(0x80041003);
inline constexpr HRESULT kWbemInvalidParameter = static_cast<HRESULT>(0x80041008);
inline constexpr HRESULT kWbemInvalidQuery = static_cast<HRESULT>(0x80041017);
inline constexpr HRESULT kWbemLocalCredentials = static_cast<HRESULT>(0x80041064);
inline constexpr HRESULT kWbemTimedOut = static_cast<HRESULT>(0x80043001);

// Asks the service to wait at most its own maximum time while connecting.
inline constexpr std::uint32_t kWmiConnectUseMaxWait = 0x80;

// Win32Shutdown flags.
inline constexpr std::int32_t kWmiLogOff = 0;
inline constexpr std::int32_t kWmiShutdown = 1;
inline constexpr std::int32_t kWmiReboot = 2;
inline constexpr std::int32_t kWmiForce = 4;
inline constexpr std::int32_t kWmiPowerOff = 8;

struct WmiCredentials {
    std::string host;
    std::string user;     // without the domain
    std::string fullUser; // domain\user; empty without a user
    std::string domain;
    std::string password;
};

// One object: its properties as texts.
struct WmiObject {
    std::map<std::string, std::string> properties;
};

// The namespace of one connected computer.
class WmiServices {
public:
    virtual ~WmiServices() = default;
    // Win32_OperatingSystem.Win32Shutdown(flags).
    [[nodiscard]] virtual HRESULT Shutdown(std::int32_t flags, std::uint32_t& returnValue) = 0;
    // Win32_Process.Create(commandLine).
    [[nodiscard]] virtual HRESULT CreateProcess(const std::string& commandLine,
                                                std::uint32_t& returnValue) = 0;
    [[nodiscard]] virtual HRESULT ExecQuery(const std::string& query,
                                            std::vector<WmiObject>& objects) = 0;
    [[nodiscard]] virtual HRESULT GetObject(const std::string& path, WmiObject& object) = 0;
};

class WmiBackend {
public:
    virtual ~WmiBackend() = default;
    // Connects to ROOT\CIMV2 of `credentials.host` as `fullUser` (none:
    // our own account); `services` is set on success only.
    [[nodiscard]] virtual HRESULT ConnectServer(const WmiCredentials& credentials,
                                                std::uint32_t flags,
                                                std::unique_ptr<WmiServices>& services) = 0;
};

// This computer: the query "Select * from Win32_OperatingSystem" answered
// from /proc and sysinfo. Credentials are refused (local credentials);
// power operations and process starts are not offered here.
[[nodiscard]] std::unique_ptr<WmiBackend> MakeLocalWmiBackend();

} // namespace platform
