// Which backend reaches a computer for the power control: this computer
// through the local backend; another through ssh once the settings name a
// key (section "RemoteControl": "SshKeyFile", "SshPort", and "KnownHosts",
// by default "known_hosts" in the server's own folder); otherwise none, and
// the connection fails as a class that is not registered.
#pragma once

#include <memory>
#include <string>

#include "platform/wmi.h"

class CProfile;

inline constexpr const char* kRemoteControlSection = "RemoteControl";

class CWmiBackends {
public:
    // `settings` may be none (no ssh); `ownFolder` holds the default
    // known-hosts file.
    CWmiBackends(const CProfile* settings, const std::string& ownFolder);
    CWmiBackends(const CWmiBackends&) = delete;
    CWmiBackends& operator=(const CWmiBackends&) = delete;
    ~CWmiBackends();

    [[nodiscard]] platform::WmiBackend* For(const std::string& host) const;

private:
    std::unique_ptr<platform::WmiBackend> m_local;
    std::unique_ptr<platform::WmiBackend> m_ssh;
};

// "", ".", "localhost", a loopback address or this computer's name.
[[nodiscard]] bool IsLocalHost(const std::string& host);
