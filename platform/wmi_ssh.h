// The management service of a remote computer over ssh: the OpenSSH
// client is run without a shell on our side, in batch mode (no prompt
// ever), with the host key checked against a known-hosts file of our own
// and the key of the settings. Power operations become systemctl and
// loginctl commands on the remote host, a process start a remote command;
// every remote argument is quoted for the remote shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wmi.h"

namespace platform {

struct SshWmiSettings {
    std::string program = "/usr/bin/ssh";
    // Hosts whose key is not in this file are refused.
    std::string knownHostsFile;
    // The private key; the connection's user names the remote account.
    std::string identityFile;
    std::uint16_t port = 22;
    std::chrono::seconds connectTimeout{10};
    // The longest a remote command may run before the client is stopped.
    std::chrono::seconds commandTimeout{30};
};

// The host key was not in the known-hosts file, or did not match it.
inline constexpr HRESULT kSshHostKeyUnknown = static_cast<HRESULT>(0x800B0109);
// The host refused the connection, or could not be reached in time.
inline constexpr HRESULT kSshConnectionRefused = static_cast<HRESULT>(0x800704C9);
inline constexpr HRESULT kSshTimedOut = static_cast<HRESULT>(0x800705B4);
// Win32_Process.Create's "path not found".
inline constexpr std::uint32_t kCreatePathNotFound = 9;

// Quoted for a POSIX shell: one word whatever it holds.
[[nodiscard]] std::string QuoteForRemoteShell(const std::string& argument);
// A command line split into its arguments: blanks separate, double quotes
// group, \" is a quote character.
[[nodiscard]] std::vector<std::string> SplitCommandLine(const std::string& commandLine);

[[nodiscard]] std::unique_ptr<WmiBackend> MakeSshWmiBackend(SshWmiSettings settings);

} // namespace platform
