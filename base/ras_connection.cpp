/*
 * Runs one PPP link at a time through platform::PppDialer and reports its phase as RASCS_ codes.
 * Dial keeps the entry name and the dialer, HangUp drops both, and GetState asks the dialer afresh
 * on each call.
 */
#include "base/ras_connection.h"

#include <utility>

CRasConnection::CRasConnection() : CRasConnection(platform::PppSetup{}) {}

CRasConnection::CRasConnection(platform::PppSetup setup) : m_setup(std::move(setup)) {}

CRasConnection::~CRasConnection() {
    HangUp();
}

bool CRasConnection::IsRasInstalled() const {
    return platform::PppDialer::IsInstalled(m_setup);
}

int CRasConnection::GetEntries(std::vector<std::string>& entries) const {
    const std::vector<std::string> peers = platform::PppDialer::ListPeers(m_setup);
    // Appends to what the caller's list already holds, but the result counts this call's peers
    // alone: 2 names present and 3 peers give 5 entries and return 3.
    entries.insert(entries.end(), peers.begin(), peers.end());
    return static_cast<int>(peers.size());
}

bool CRasConnection::Dial(const std::string& entry, const std::string& password) {
    // A link that ended by itself still occupies the object, so HangUp must come before the next
    // Dial. This refusal leaves the last error text as it was.
    if (!m_strEntry.empty() || m_pConnection) {
        return false;
    }
    auto connection = std::make_unique<platform::PppDialer>(m_setup);
    const platform::Status started = connection->Start(entry, password);
    if (!started) {
        m_strLastError = started.error();
        return false;
    }
    // Members are set only after Start succeeded, so a failed Dial can be repeated without HangUp.
    m_strLastError.clear();
    m_strEntry = entry;
    m_pConnection = std::move(connection);
    return true;
}

std::uint32_t CRasConnection::GetState() {
    if (m_strEntry.empty() || !m_pConnection) {
        return RASCS_Disconnected;
    }
    switch (m_pConnection->GetPhase()) {
    case platform::PppPhase::Starting:
        return RASCS_OpenPort;
    case platform::PppPhase::DeviceConnected:
        return RASCS_DeviceConnected;
    case platform::PppPhase::LinkUp:
        return RASCS_AllDevicesConnected;
    case platform::PppPhase::Authenticated:
        return RASCS_Authenticated;
    case platform::PppPhase::Connected:
        return RASCS_Connected;
    case platform::PppPhase::Ended:
        break;
    }
    return RASCS_Disconnected;
}

bool CRasConnection::IsStalled() {
    // pppd never waits for interactive input or an expired password, so the
    // only stall is a connection that cannot be read any more.
    return !m_pConnection || !m_pConnection->IsRunning();
}

bool CRasConnection::HangUp() {
    m_strEntry.clear();
    if (!m_pConnection) {
        return false;
    }
    m_pConnection->Stop();
    // Copied before reset destroys the dialer, so GetLastErrorText can still give the final
    // message afterwards.
    m_strLastError = m_pConnection->GetLastMessage();
    m_pConnection.reset();
    return true;
}

std::string CRasConnection::GetLastErrorText() {
    if (m_pConnection && !m_pConnection->IsRunning()) {
        return m_pConnection->GetLastMessage();
    }
    return m_strLastError;
}
