// The ISDN base: the connection it owns, ConnectIsdn and the wait for the
// call to come up.
#include "server/providers/base/service_provider_isdn.h"

#include "base/dial_string.h"
#include "base/text.h"
#include "server/lines/connection/connection_capi.h"
#include "server/model/call_result.h"
#include "server/config/setup.h"

IMPLEMENT_RUNTIME_CLASS(CServiceProviderAutomatIsdn, CServiceProviderAutomat)

struct ServiceProviderIsdnStates {
    static void WaitForConnect(CAutomat& a) {
        static_cast<CServiceProviderAutomatIsdn&>(a).StateWaitForConnect();
    }
};

namespace {

constexpr AutomatStateRecord kConnectIsdnStates[] = {
    {CServiceProviderAutomatIsdn::kStateWaitForConnect, &ServiceProviderIsdnStates::WaitForConnect,
     "WaitForConnect"},
    kAutomatEndState};

// The kinds CConnection::SetCallParameter takes.
bool IsCallParameterKind(std::int32_t kind) {
    return kind == 1 || kind == 2 || kind == 4 || kind == 16 || kind == 32;
}

} // namespace

CServiceProviderAutomatIsdn::~CServiceProviderAutomatIsdn() {
    m_pConnection.reset();
}

bool CServiceProviderAutomatIsdn::IsActive() {
    return m_pConnection && (m_pConnection->IsActive() || CAutomat::IsActive());
}

bool CServiceProviderAutomatIsdn::IsAbortRequested() {
    return m_pConnection && (m_pConnection->IsAbortRequested() || CAutomat::IsAbortRequested());
}

bool CServiceProviderAutomatIsdn::Run() {
    if (m_pConnection) {
        (void)m_pConnection->Run();
    }
    return CAutomat::Run();
}

void CServiceProviderAutomatIsdn::ConnectToService() {
    ConnectIsdn(kDataServiceMask, m_sCallingNumber, kConnectTimeoutSeconds);
}

void CServiceProviderAutomatIsdn::ConnectIsdn(std::int32_t serviceMask,
                                              const std::string& callingNumber,
                                              int timeoutSeconds) {
    if (!m_pConnection) {
        StartSequence("ConnectToIsdnService", kConnectIsdnStates);
        FinishWithError(kResultPortNotAvailable,
                        "CServiceProviderAutomatIsdn::ConnectIsdn: no connection (no line bound)");
        return;
    }
    std::string dialText;
    std::string errorText;
    const bool dialable = BuildDialText(CPhoneNumber::kModeIsdn, dialText, errorText);
    const CLineSetup* line = FindLineSetup();
    m_pConnection->SetController(line != nullptr ? line->m_controller : 1);
    (void)m_pConnection->Open();
    std::string calling = callingNumber;
    if (calling.empty()) {
        const CSetup* setup = GetInstalledSetup();
        const std::string own = setup != nullptr ? setup->GetIsdnOwnNumber(GetLine()) : "";
        if (!own.empty()) {
            calling = GetToken(own, 1, ';');
        }
    }
    if (!calling.empty() && IsCallParameterKind(serviceMask)) {
        (void)m_pConnection->SetCallParameter(serviceMask, calling);
    }
    // A refused call never ran: its mapped outcome would tell another story.
    const bool started = dialable && m_pConnection->Connect(dialText, serviceMask, timeoutSeconds);
    StartSequence("ConnectToIsdnService", kConnectIsdnStates);
    if (!dialable) {
        FinishWithError(kResultRecipientAddressInvalid,
                        "CServiceProviderAutomatIsdn::ConnectIsdn: " + errorText);
    } else if (!started) {
        FinishWithError(kResultRecipientAddressInvalid,
                        FormatText("CServiceProviderAutomatIsdn::ConnectIsdn: %s: the connection "
                                   "refused the call to the access number of section \"%s\"",
                                   GetName().c_str(), GetName().c_str()));
    }
}

void CServiceProviderAutomatIsdn::StateWaitForConnect() {
    // The conventions of the provider dialogues: every state tests the
    // abort flag. The call attempt is dropped with it.
    if (CAutomat::IsAbortRequested()) {
        (void)m_pConnection->Disconnect();
        Finish(kResultAborted);
        return;
    }
    if (m_pConnection->IsCallActive()) {
        Finish(kResultOk);
        return;
    }
    if (m_pConnection->GetConnectionState() == kConnStateConnecting) {
        return;
    }
    FinishWithError(MapAutomatResult(m_pConnection->GetResult()), m_pConnection->GetStatusText());
}

void CServiceProviderAutomatIsdn::DisconnectFromService() {
    if (m_pConnection) {
        (void)m_pConnection->Disconnect();
    }
}

bool CServiceProviderAutomatIsdn::IsConnected() const {
    return m_pConnection && m_pConnection->IsCallActive();
}

bool CServiceProviderAutomatIsdn::IsDisconnected() const {
    return !m_pConnection || m_pConnection->IsIdle();
}

void CServiceProviderAutomatIsdn::SetLine(int lineIndex) {
    SetConnection(std::make_unique<CConnectionCAPI>());
    CServiceProviderAutomat::SetLine(lineIndex);
}
