// The app clients' network provider: the outgoing call connection stepped
// on the engine's thread, and the listener whose handlers cut the received
// text into elements and hand each to the engine's thread.
#include "server/providers/network/service_provider_quorvane_net.h"

#include <netdb.h>
#include <netinet/in.h>

#include <utility>

#include "base/charset.h"
#include "base/host_lookup.h"
#include "base/socket_common.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/model/signalling_xml.h"
#include "server/model/target_list.h"
#include "server/xml/xml_document.h"

// Carries calls out over one client socket and takes XML elements in through a listener. CheckCall
// picks host and port, ConnectToService opens m_client, SendCall writes the element to it and
// DisconnectFromService closes it; the connect and send steps poll the socket and return, so they
// must be called again until they finish. Activate gathers the receivers' hosts into a context
// that outlives the listening, and the handlers test each peer against it before reading. Accepted
// elements are checked as XML on the handler's thread, then queued as text for the engine.
IMPLEMENT_RUNTIME_CLASS(CQuorvaneSocketServer, CSocketListener)
IMPLEMENT_CREATABLE_CLASS(CQuorvaneSocketHandler, CSocketServer)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderQuorvaneNet, CServiceProviderAutomatOffline)

struct QuorvaneStates {
    using C = CServiceProviderQuorvaneNet;
    // The cast holds because the state tables below are started only by this class's own methods.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void Send(CAutomat& a) { Of(a).StateSend(); }
};

namespace {

using C = CServiceProviderQuorvaneNet;
using S = QuorvaneStates;

constexpr AutomatStateRecord kConnectStates[] = {{C::kStateConnect, &S::Connect, "Connect"},
                                                 kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {{C::kStateSend, &S::Send, "Send"}, kAutomatEndState};

// The address as the listener's peers show it: IPv4 dotted, IPv6 as text.
void AddAddresses(const std::string& host, std::set<std::string>& addresses) {
    // Both address families are asked for, so a host with an IPv4 and an IPv6 address is
    // recognised by either. Only the addresses matter, hence service "0" and the unused port
    // below.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    std::vector<ResolvedAddress> found;
    if (LookUpHost(host, "0", hints, found) != 0) {
        TraceCategoryPrintf(C::kTraceCategory,
                            "CQuorvanePeerFilter::Allows: \"%s\" does not resolve\n", host.c_str());
        // A host that does not resolve adds nothing; the other hosts still count.
        return;
    }
    for (const ResolvedAddress& address : found) {
        std::string text;
        std::uint16_t port = 0;
        if (socket_detail::FormatAddress(address.address, text, port)) {
            addresses.insert(text);
        }
    }
}

} // namespace

// --- peer filter -------------------------------------------------------------

void CQuorvanePeerFilter::SetHosts(std::vector<std::string> hosts) {
    // Clearing the addresses along with the flag makes the next Allows look up the new hosts and
    // forget the old ones.
    std::lock_guard lock(m_mutex);
    m_hosts = std::move(hosts);
    m_addresses.clear();
    m_bResolved = false;
}

bool CQuorvanePeerFilter::Allows(const std::string& address) {
    // The lock is held during the lookup, so connections arriving meanwhile wait for its result
    // instead of being judged against a half-filled set.
    std::lock_guard lock(m_mutex);
    if (!m_bResolved) {
        for (const std::string& host : m_hosts) {
            AddAddresses(host, m_addresses);
        }
        // Set even when some host did not resolve: such a host stays out until SetHosts is called
        // again.
        m_bResolved = true;
    }
    // The comparison is on exact text, so the peer's address must be formatted as AddAddresses
    // formats it. An empty address is refused.
    return !address.empty() && m_addresses.count(address) != 0;
}

// --- listener and handlers ---------------------------------------------------------

CQuorvaneSocketServer::~CQuorvaneSocketServer() {
    (void)Stop();
}

void CQuorvaneSocketHandler::OnConnect() {
    auto* context = static_cast<QuorvaneListenerContext*>(m_pContext);
    std::uint16_t port = 0;
    if (GetPeerAddress(m_sAddress, port) && m_sAddress.find(':') == std::string::npos) {
        m_sPeer = m_sAddress + ":" + std::to_string(port);
    }
    // The id is taken before the filter decides, so a refused connection holds one too and
    // OnDisconnect gives it back.
    PageEngineServices& services = GetEngineServices();
    m_nClientId = services.NewNetworkClientId();
    m_sClientName = services.GetNetworkClientName(m_nClientId, m_sPeer);
    if (context == nullptr || !context->filter.Allows(m_sAddress)) {
        // Text may still be delivered after the stop is requested; the flag makes OnReceiveText
        // swallow it.
        m_bRefused = true;
        TraceCategoryPrintf(CServiceProviderQuorvaneNet::kTraceCategory,
                            "%s: Quorvane refused %s: no receiver names that host\n",
                            context != nullptr ? context->tracePrefix.c_str() : "",
                            m_sAddress.c_str());
        (void)Stop();
    }
}

void CQuorvaneSocketHandler::OnDisconnect() {
    if (m_nClientId != 0) {
        GetEngineServices().ReleaseNetworkClientId(m_nClientId);
        // Zero marks the id as returned, so a second call does not release it twice.
        m_nClientId = 0;
    }
}

bool CQuorvaneSocketHandler::OnReceiveText(const std::string& text) {
    if (m_bRefused) {
        return true;
    }
    auto* context = static_cast<QuorvaneListenerContext*>(m_pContext);
    const std::string prefix = context != nullptr ? context->tracePrefix : std::string();
    std::lock_guard lock(m_lock);
    TraceCategoryPrintf(CServiceProviderQuorvaneNet::kTraceCategory,
                        "%s: Quorvane RX(%s)[%d]: %s\n", prefix.c_str(), m_sPeer.c_str(),
                        static_cast<int>(text.size()), text.c_str());
    // The received text need not line up with elements: one call can yield none, one or several,
    // so the reader is a member and lives as long as the connection.
    CElementReader::Outcome outcome = m_reader.Feed(text);
    for (std::size_t i = 0; i < outcome.dropped; ++i) {
        TraceCategoryPrintf(CServiceProviderQuorvaneNet::kTraceCategory,
                            "%s: Quorvane RX(%s): an element above %zu bytes was dropped\n",
                            prefix.c_str(), m_sPeer.c_str(), CXmlElementScanner::kDefaultLimit);
    }
    for (std::string& element : outcome.elements) {
        // Converted per whole element, after cutting; the parser and the engine both get UTF-8.
        std::string xml = ConvertCharsetToUtf8(CHARSET_ANSI, element);
        CXmlDocument document;
        // The parsed document serves only as a check and is discarded; the engine receives the
        // text. A refused element does not stop the ones after it.
        if (!document.LoadXml(xml)) {
            TraceCategoryPrintf(CServiceProviderQuorvaneNet::kTraceCategory,
                                "%s: Quorvane RX(%s): not a document, refused\n", prefix.c_str(),
                                m_sPeer.c_str());
            continue;
        }
        const std::string source = "QuorvaneNet/" + m_sPeer;
        // The lambda owns its strings and does not capture this, because the handler may be gone
        // by the time the engine runs it.
        if (!GetEngineServices().PostEngineWork([source, peer = m_sPeer, xml = std::move(xml)] {
                GetEngineServices().ExecuteQuorvaneCommand(source, peer, xml);
            })) {
            TraceCategoryPrintf(CServiceProviderQuorvaneNet::kTraceCategory,
                                "%s: Quorvane RX(%s): the engine took no more, refused\n",
                                prefix.c_str(), m_sPeer.c_str());
        }
    }
    return true;
}

// --- the provider --------------------------------------------------------------------

CServiceProviderQuorvaneNet::~CServiceProviderQuorvaneNet() {
    // Listening ends while m_context still exists, since the handlers use it through a raw
    // pointer.
    Deactivate();
    m_client.Close();
    if (m_pListener) {
        (void)m_pListener->Stop();
    }
}

CPhoneNumber CServiceProviderQuorvaneNet::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderQuorvaneNet::ReadSettings() const {
    if (m_bSettingsRead) {
        return;
    }
    // Settings are read on first use and then kept, so a later change of "Port" is not seen by
    // this object. The fields are mutable to let const getters trigger the read.
    m_bSettingsRead = true;
    m_nPort = GetSettingLong("Port", kDefaultPort);
}

std::int32_t CServiceProviderQuorvaneNet::GetConfiguredPort() const {
    ReadSettings();
    return m_nPort;
}

std::uint32_t CServiceProviderQuorvaneNet::GetCapabilities() const {
    ReadSettings();
    // The two values differ by 4, the resident bit: 11 + 4 = 15.
    return m_nPort != 0 ? 15 : 11;
}

std::string CServiceProviderQuorvaneNet::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("G:F");
}

std::string CServiceProviderQuorvaneNet::HostOfNumber(const CPhoneNumber& number) {
    std::vector<std::string> fields;
    if (SplitText(number.GetNumber(), fields, ':') == 2) {
        return fields[0];
    }
    return number.GetNumber();
}

bool CServiceProviderQuorvaneNet::CheckCall(CPageCall& call) {
    ReadSettings();
    const CPhoneNumber number = call.GetReceiverNumber();
    m_sHost = number.GetNumber();
    // Each call starts from the configured port: one recipient's port does
    // not stick to the next.
    m_nCallPort = m_nPort;
    if (!number.GetAreaCode().empty()) {
        m_nCallPort = TextToLong(number.GetAreaCode(), 0);
    }
    std::vector<std::string> fields;
    if (SplitText(m_sHost, fields, ':') == 2) {
        m_sHost = fields[0];
        m_nCallPort = TextToLong(fields[1], 0);
    }
    return true;
}

void CServiceProviderQuorvaneNet::ConnectToService() {
    StartSequence("ConnectToService", kConnectStates);
    // Checked before the cast to 16 bits, which would turn 65537 into port 1. Host and port come
    // from CheckCall, which must have run for this call.
    if (m_nCallPort <= 0 || m_nCallPort > 65535) {
        FinishWithError(kResultNoConnection, FormatText("invalid port %ld", long{m_nCallPort}));
        return;
    }
    m_client.StartConnect(m_sHost, static_cast<std::uint16_t>(m_nCallPort));
    m_deadline.Start(kConnectTimeoutMs);
}

void CServiceProviderQuorvaneNet::StateConnect() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        m_client.Close();
        Finish(kResultAborted);
        return;
    }
    const CNonBlockingSocketClient::State state = m_client.Poll();
    // Tested before the deadline, so a connection that completes on the last poll still counts.
    // While the connect is pending, nothing is finished and the next step polls again.
    if (state == CNonBlockingSocketClient::State::Connected) {
        m_bConnected = true;
        FinishWithError(kResultOk, std::string());
        return;
    }
    if (state == CNonBlockingSocketClient::State::Failed ||
        state == CNonBlockingSocketClient::State::Closed || m_deadline.IsExpired()) {
        const std::string why = state == CNonBlockingSocketClient::State::Failed
                                    ? m_client.GetLastErrorText()
                                    : std::string("no connection within 2000 ms");
        m_client.Close();
        FinishWithError(kResultNoConnection, why);
    }
}

void CServiceProviderQuorvaneNet::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    call.m_signallingKind = kSignallingLength;
    m_sText = call.GetMessageText(true, true);
    TraceCategoryPrintf(kTraceCategory, "%s: Quorvane TX(%s:%ld)[%d]: %s\n",
                        GetEngineServices().GetProgramName().c_str(), m_sHost.c_str(),
                        static_cast<long>(m_nCallPort), static_cast<int>(m_sText.size()),
                        m_sText.c_str());
    // The socket gets the ANSI form, while the trace above shows the UTF-8 text and its length.
    if (!m_client.Send(ConvertUtf8ToCharset(CHARSET_ANSI, m_sText))) {
        m_client.Close();
        FinishWithError(kResultTransmissionFailed, "send failed");
        return;
    }
    m_deadline.Start(kSendTimeoutMs);
    // The first step runs at once, so an element the socket takes immediately finishes within this
    // call.
    StateSend();
}

void CServiceProviderQuorvaneNet::StateSend() {
    (void)TakeStateChanged();
    const CNonBlockingSocketClient::State state = m_client.Poll();
    // Success means the socket took all the output, not that the app client has answered. It is
    // tested before the abort, so an element already handed over is reported as sent.
    if (state == CNonBlockingSocketClient::State::Connected && m_client.GetPendingOutput() == 0) {
        FinishWithError(kResultOk, std::string());
        return;
    }
    if (state != CNonBlockingSocketClient::State::Connected || m_deadline.IsExpired()) {
        m_client.Close();
        FinishWithError(kResultTransmissionFailed, "send failed");
        return;
    }
    if (IsAbortRequested()) {
        m_client.Close();
        Finish(kResultAborted);
    }
}

void CServiceProviderQuorvaneNet::DisconnectFromService() {
    m_client.Close();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

void CServiceProviderQuorvaneNet::Stop() {
    m_client.Close();
    CServiceProviderAutomatOffline::Stop();
}

void CServiceProviderQuorvaneNet::Activate() {
    ReadSettings();
    // Returning while already listening also keeps m_context from being replaced under running
    // handlers.
    if (m_nPort <= 0 || m_nPort > 65535 || m_bListening) {
        return;
    }
    std::vector<std::string> hosts;
    if (PageJobServices* jobs = GetJobServices(); jobs != nullptr) {
        for (const CCountedObjectPtr<CCallTarget>& target : jobs->GetTargetList().GetSnapshot()) {
            // Groups are skipped before the cast below, which is valid only for a receiver.
            if (!IsValidCallTarget(target.Get()) || target->IsGroup()) {
                continue;
            }
            const auto* receiver = static_cast<const CReceiver*>(target.Get());
            if (receiver->m_providerType == kTypeId) {
                const std::string host = HostOfNumber(receiver->m_phoneNumber);
                if (!host.empty()) {
                    hosts.push_back(host);
                }
            }
        }
    }
    m_context = std::make_unique<QuorvaneListenerContext>();
    // The filter and the prefix are filled before Start, because a handler may read them as soon
    // as the port is open. The hosts are a snapshot: a receiver added later is not admitted until
    // the provider is deactivated and activated again.
    m_context->filter.SetHosts(std::move(hosts));
    m_context->tracePrefix = GetEngineServices().GetProgramName();
    if (!m_pListener) {
        m_pListener = std::make_unique<CQuorvaneSocketServer>();
    }
    m_bListening = m_pListener->Start(static_cast<std::uint16_t>(m_nPort),
                                      RUNTIME_CLASS(CQuorvaneSocketHandler), m_context.get());
    if (!m_bListening) {
        TraceCategoryPrintf(kTraceCategory, "%s: Quorvane cannot listen on port %ld\n",
                            m_context->tracePrefix.c_str(), static_cast<long>(m_nPort));
    }
}

void CServiceProviderQuorvaneNet::Deactivate() {
    if (!m_bListening) {
        return;
    }
    (void)m_pListener->Stop();
    // The listener object is kept, and a later Activate starts it again.
    m_bListening = false;
}

std::uint16_t CServiceProviderQuorvaneNet::GetListenerPort() const {
    // The flag also guards the pointer, which is null until the first Activate that gets as far as
    // listening.
    return m_bListening ? m_pListener->GetLocalPort() : 0;
}
