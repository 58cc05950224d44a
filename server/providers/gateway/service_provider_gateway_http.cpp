// The HTTP gateway providers' shared skeleton.
#include "server/providers/gateway/service_provider_gateway_http.h"

#include "base/scoped_lock.h"
#include "base/trace.h"
#include "base/web_text.h"
#include "server/model/call_result.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

// Carries a call to an HTTP gateway in three sequences of states: connect (dial-up, then a probe
// of the server), send, and disconnect. ConnectToService has to come first, because it reads the
// settings, the URL and the secrets to mask that SendCall and the error texts rely on. The states
// do not wait: a step looks at the dial-up or at the one HttpTransfer, compares a deadline and
// returns. Derived classes supply the request in BuildRequest and judge the answer in
// EvaluateResponse, which has to finish the call, since StateSendMessage does nothing after it.
IMPLEMENT_RUNTIME_CLASS(CServiceProviderGatewayHttp, CServiceProviderAutomatOffline)

struct GatewayHttpStates {
    using C = CServiceProviderGatewayHttp;
    // The cast is unchecked, so these tables fit only objects derived from
    // CServiceProviderGatewayHttp.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void ConnectRAS(CAutomat& a) { Of(a).StateConnectRAS(); }
    static void ConnectServer(CAutomat& a) { Of(a).StateConnectServer(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void DisconnectServer(CAutomat& a) { Of(a).StateDisconnectServer(); }
    static void DisconnectRAS(CAutomat& a) { Of(a).StateDisconnectRAS(); }
};

namespace {

using C = CServiceProviderGatewayHttp;
using S = GatewayHttpStates;

constexpr AutomatStateRecord kConnectStates[] = {
    {C::kStateConnectRAS, &S::ConnectRAS, "ConnectRAS"},
    {C::kStateConnectServer, &S::ConnectServer, "ConnectServer"},
    kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateSendMessage, &S::SendMessage, "SendMessage"}, kAutomatEndState};
constexpr AutomatStateRecord kDisconnectStates[] = {
    {C::kStateDisconnectServer, &S::DisconnectServer, "DisconnectServer"},
    {C::kStateDisconnectRAS, &S::DisconnectRAS, "DisconnectRAS"},
    kAutomatEndState};

// The engine's clock keeps curl's bounds too, so that a test can move them.
constexpr std::uint32_t kConnectBoundMs = gateway::kHttpConnectTimeoutMs;
constexpr std::uint32_t kRequestBoundMs = gateway::kHttpRequestTimeoutMs;

// No host before the object ("/send.php", "http:///wmp") or nothing at all.
bool NamesNoServer(const std::string& setting) {
    std::string_view rest = setting;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    return rest.empty() || rest.front() == '/' || rest.front() == '\\' || rest.front() == '?';
}

} // namespace

CServiceProviderGatewayHttp::CServiceProviderGatewayHttp() = default;

CServiceProviderGatewayHttp::~CServiceProviderGatewayHttp() {
    // The transfer is cancelled before the line it may run over is hung up.
    Stop();
    m_dialUp.HangUp();
}

std::string CServiceProviderGatewayHttp::SequenceName(const char* verb) const {
    return verb + GetSequenceStem();
}

void CServiceProviderGatewayHttp::Stop() {
    if (m_pConnection) {
        m_pConnection->Cancel();
    }
    CServiceProviderAutomatOffline::Stop();
}

// Settings are read here and not per call, so a change takes effect at the next connect.
void CServiceProviderGatewayHttp::ConnectToService() {
    m_sUrl = GetSetting("URL", GetDefaultUrl());
    m_sUser = GetSetting("User", "");
    m_sPassword = gateway::DecodePasswordSetting(GetSetting("Password", ""));
    m_sRasName = GetSetting("RasName", "");
    m_sRasPassword = gateway::DecodePasswordSetting(GetSetting("RasPassword", ""));
    m_sCaFile = GetSetting("CAFile", "");
    m_secrets.clear();
    // The password is masked in its encoded forms too, because request URLs and echoed answers can
    // carry it that way.
    for (const std::string& secret :
         {m_sPassword, m_sRasPassword, UrlEncodeSingleByte(m_sPassword), UrlEncode(m_sPassword)}) {
        if (!secret.empty()) {
            m_secrets.push_back(secret);
        }
    }
    m_url = gateway::HttpUrl();
    m_sUrlError.clear();
    m_bNoServer = NamesNoServer(m_sUrl);
    // A URL that cannot be read does not stop the connect here; StateConnectServer reports the
    // error after the dial-up, and the raw setting stands in as host so that the message can name
    // it.
    if (!gateway::ParseGatewayUrl(m_sUrl, m_url, m_sUrlError)) {
        m_url.host = m_sUrl;
    }
    m_nRetries = kConnectRetries;
    m_nConnectAttempts = 0;
    m_sConnectName = SequenceName("Connect");
    StartSequence(m_sConnectName.c_str(), kConnectStates);
}

void CServiceProviderGatewayHttp::DisconnectFromService() {
    m_sDisconnectName = SequenceName("Disconnect");
    StartSequence(m_sDisconnectName.c_str(), kDisconnectStates);
}

void CServiceProviderGatewayHttp::SendCall(CPageCall& call) {
    m_sSendName = SequenceName("Send");
    StartSequence(m_sSendName.c_str(), kSendStates);
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    m_sMessage = call.GetMessageText(true, true);
    // Done before the expansion, so expressions inside the file are expanded as well, while a file
    // name that only an expression yields is not followed.
    gateway::ReplaceFileReference(m_sMessage);
    m_bHtml = IsHtmlText(m_sMessage);
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    {
        // The store is shared and SetScriptVariables puts this call's values into it; the lock
        // spans both steps so that no other holder of it can change them before the text is
        // expanded.
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        store.ExpandText(m_sMessage, m_bHtml, 1, ScriptMode::SideEffectFree);
        // One more pass for expressions that the first one brought in, and no further. The HTML
        // test is repeated because the expansion may have changed what the text is.
        if (store.HasExpression(m_sMessage)) {
            m_bHtml = IsHtmlText(m_sMessage);
            store.ExpandText(m_sMessage, m_bHtml, 1, ScriptMode::SideEffectFree);
        }
    }
    RequestParts parts;
    BuildRequest(call, parts);
    m_request = gateway::HttpRequest();
    // An object starting with "/" replaces the URL's own; anything else is appended: "/send.php"
    // and "?cn=a" give "/send.php?cn=a".
    std::string object = m_url.object;
    if (!parts.object.empty() && parts.object.front() == '/') {
        object = parts.object;
    } else {
        object += parts.object;
    }
    m_request.url =
        m_url.scheme + "://" +
        (m_url.host.find(':') != std::string::npos ? "[" + m_url.host + "]" : m_url.host) + ":" +
        std::to_string(m_url.port) + object;
    m_request.verb = parts.verb;
    m_request.headers = std::move(parts.headers);
    m_request.body = std::move(parts.body);
    m_request.caFile = m_sCaFile;
    WarnIfCredentialsInClear();
}

void CServiceProviderGatewayHttp::WarnIfCredentialsInClear() {
    if (m_url.scheme != "http" || (m_sUser.empty() && m_sPassword.empty())) {
        return;
    }
    // Take is reached only when credentials go over http, and answers true once per host and
    // process, so the log is not filled call by call.
    if (gateway::PeerWarnings::ClearText().Take("http " + m_url.host)) {
        GetEngineServices().WriteLog(CCallResult(kResultOk, ""),
                                     "CServiceProviderGatewayHttp::SendCall: " + GetName() +
                                         " sends its credentials to " + m_url.host +
                                         " over http, in clear text");
    }
}

std::string CServiceProviderGatewayHttp::GetFailureDetail() const {
    return MaskSecrets(m_url.text.empty() ? m_sUrl : m_url.text);
}

std::string CServiceProviderGatewayHttp::MaskSecrets(std::string_view text) const {
    return MaskTraceSecrets(text, std::span<const std::string>(m_secrets));
}

void CServiceProviderGatewayHttp::StateConnectRAS() {
    const bool entered = TakeStateChanged();
    if (entered && m_bNoServer) {
        // Nothing to dial for: the gateway's server is the operator's to name.
        FinishWithError(kResultBadConfiguration, "Could not connect: the URL \"" +
                                                     MaskSecrets(m_sUrl) +
                                                     "\" names no server, not configured");
        return;
    }
    // Step answers nothing while it dials, 0 to go on, and otherwise the result that ends the
    // call.
    if (const auto next = m_dialUp.Step(entered, m_sRasName, m_sRasPassword, kDialUpDeadlineMs,
                                        IsAbortRequested())) {
        *next == 0 ? GoState(kStateConnectServer) : Finish(*next);
    }
}

void CServiceProviderGatewayHttp::StateConnectServer() {
    if (TakeStateChanged()) {
        m_bAttemptRunning = false;
        m_bWaitingForCa = false;
        // Already expired, so the first attempt starts on the next step. The same deadline later
        // bounds a running attempt and then the pause before the next one.
        m_stepDeadline.Start(0);
        return;
    }
    const std::string failed = "Could not connect to " + m_url.host;
    if (!m_bAttemptRunning) {
        if (!m_stepDeadline.IsExpired()) {
            return;
        }
        if (!m_sUrlError.empty()) {
            FinishWithError(kResultNoConnection, failed + ": " + m_sUrlError);
            return;
        }
        if (!m_pConnection) {
            m_pConnection = std::make_unique<gateway::HttpTransfer>(
                gateway::HttpRoot::ForAgent(GetAgentName()));
        }
        const bool secure = m_url.scheme == "https";
        const std::shared_ptr<const gateway::CaCertificates> ca =
            secure ? gateway::HttpRoot::ForAgent(GetAgentName()).GetCa(m_sCaFile) : nullptr;
        if (secure && !ca) {
            // The certificates are read on the root's worker; the attempt
            // begins once they are there, within the connect bound.
            if (!m_bWaitingForCa) {
                // Armed on the first null only; arming it on each step would push the end away
                // forever. The wait uses up no attempt.
                m_bWaitingForCa = true;
                m_caDeadline.Start(kConnectBoundMs);
            } else if (m_caDeadline.IsExpired()) {
                FinishWithError(kResultNoConnection,
                                failed + " (the CA certificates were not read in time)");
            }
            return;
        }
        m_bWaitingForCa = false;
        gateway::HttpRequest probe;
        probe.url = m_url.text;
        probe.caFile = m_sCaFile;
        probe.ca = ca;
        probe.connectOnly = true;
        ++m_nConnectAttempts;
        // Start fails on handles, options or certificates, not on the network, so a failure here
        // ends the connect without retries.
        m_bAttemptRunning = m_pConnection->Start(probe);
        m_stepDeadline.Start(kConnectBoundMs);
        if (!m_bAttemptRunning) {
            FinishWithError(kResultNoConnection, failed + ": " + m_pConnection->GetErrorText());
            return;
        }
    }
    bool done = m_pConnection->Step() == gateway::HttpTransfer::Progress::Done;
    bool succeeded = done && m_pConnection->Succeeded();
    // Looked at after Step, so an attempt that ends in the same step still counts. Cancel leaves
    // the error text empty, and the message below then names only the server.
    if (!done && m_stepDeadline.IsExpired()) {
        m_pConnection->Cancel();
        done = true;
        succeeded = false;
    }
    if (!done) {
        return;
    }
    m_bAttemptRunning = false;
    if (succeeded) {
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    // With 2 retries the counter goes 1, 0, -1: the third failed attempt ends the connect.
    if (--m_nRetries < 0) {
        const std::string detail = MaskSecrets(m_pConnection->GetErrorText());
        FinishWithError(kResultNoConnection,
                        detail.empty() ? failed : failed + " (" + detail + ")");
        return;
    }
    m_stepDeadline.Start(kRetryPauseMs);
}

void CServiceProviderGatewayHttp::StateSendMessage() {
    // Built only when a text needs it: a long query is not copied every step.
    const auto detail = [this] { return GetFailureDetail(); };
    if (TakeStateChanged()) {
        m_sRequestError.clear();
        TraceText("CServiceProviderGatewayHttp::StateSendMessage: " + m_request.verb + " " +
                  detail() + "\n");
        // Null when no connect has got as far as creating the transfer; the later steps use the
        // pointer unchecked.
        if (!m_pConnection) {
            FinishWithError(kResultTransmissionFailed,
                            "OpenRequest: " + detail() + ": not connected");
            return;
        }
        if (!m_pConnection->Start(m_request)) {
            FinishWithError(kResultTransmissionFailed,
                            "OpenRequest: " + detail() + ": " +
                                MaskSecrets(m_pConnection->GetErrorText()));
            return;
        }
        m_stepDeadline.Start(kRequestBoundMs);
        return;
    }
    if (m_pConnection->Step() != gateway::HttpTransfer::Progress::Done) {
        if (m_stepDeadline.IsExpired()) {
            // The request is not sent again after a timeout: the gateway may already have taken
            // the message.
            m_pConnection->Cancel();
            FinishWithError(kResultTransmissionFailed,
                            "Request exception: " + detail() + ": no answer from " + m_url.host +
                                " within " + std::to_string(kRequestBoundMs) + " ms");
        }
        return;
    }
    // Tested before Succeeded, since a cut answer has failed as well and would otherwise get the
    // general text.
    if (m_pConnection->WasCut()) {
        FinishWithError(kResultTransmissionFailed,
                        "Request exception: " + detail() + ": " + m_pConnection->GetErrorText());
        return;
    }
    if (!m_pConnection->Succeeded()) {
        FinishWithError(kResultTransmissionFailed, "SendRequest: " + detail() + ": " +
                                                       MaskSecrets(m_pConnection->GetErrorText()));
        return;
    }
    EvaluateResponse(m_pConnection->GetStatus(), m_pConnection->GetResponse());
}

void CServiceProviderGatewayHttp::StateDisconnectServer() {
    (void)TakeStateChanged();
    // No server session has to be closed; the transfer object stays for the next connect.
    GoState(kStateDisconnectRAS);
}

void CServiceProviderGatewayHttp::StateDisconnectRAS() {
    (void)TakeStateChanged();
    // Hangs up only when an entry is set, so this sequence also runs through without a dial-up.
    m_dialUp.HangUp();
    m_bConnected = false;
    Finish(kResultOk);
}
