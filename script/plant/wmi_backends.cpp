/*
 * Picks the backend for a host: the local one for this computer, else the ssh one, which exists
 * only when the settings name a key file. Both are chosen once in the constructor; For only
 * compares names and returns a pointer that this class still owns, or null.
 */
#include "script/plant/wmi_backends.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/profile.h"
#include "platform/wmi_ssh.h"

namespace {

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool IsLocalHost(const std::string& host) {
    const std::string name = Lower(host);
    if (name.empty() || name == "." || name == "localhost" || name == "::1" ||
        name.rfind("127.", 0) == 0) {
        return true;
    }
    // One byte is held back and the buffer zeroed, so a name that was cut short still ends in a
    // terminator.
    char own[256] = {};
    if (::gethostname(own, sizeof own - 1) != 0) {
        return false;
    }
    const std::string ownName = Lower(own);
    // A short name matches its full form either way round. The added dot keeps "pc1" from matching
    // "pc10.plant".
    return name == ownName || ownName.rfind(name + ".", 0) == 0 ||
           name.rfind(ownName + ".", 0) == 0;
}

CWmiBackends::CWmiBackends(const CProfile* settings, const std::string& ownFolder)
    : m_local(platform::MakeLocalWmiBackend()) {
    if (settings == nullptr) {
        return;
    }
    platform::SshWmiSettings ssh;
    ssh.identityFile = settings->GetString(kRemoteControlSection, "SshKeyFile", "");
    if (ssh.identityFile.empty()) {
        return;
    }
    const std::string folder =
        ownFolder.empty() || ownFolder.back() == '/' ? ownFolder : ownFolder + "/";
    ssh.knownHostsFile =
        settings->GetString(kRemoteControlSection, "KnownHosts", (folder + "known_hosts").c_str());
    const int port = settings->GetInt(kRemoteControlSection, "SshPort", 22);
    // The range is checked before the narrowing, which would turn 65536 into 0.
    ssh.port = static_cast<std::uint16_t>(port > 0 && port <= 65535 ? port : 22);
    m_ssh = platform::MakeSshWmiBackend(std::move(ssh));
}

CWmiBackends::~CWmiBackends() = default;

platform::WmiBackend* CWmiBackends::For(const std::string& host) const {
    return IsLocalHost(host) ? m_local.get() : m_ssh.get();
}
