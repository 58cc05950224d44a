// The pooled network display link: the recipient, the connect on the
// worker, the paced telegram queue and the trace of what is sent.
#include "server/providers/display/net_display_link.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/socket_client_cache.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/model/call_result.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

// Connects to a network display and sends it a queue of telegrams with a pause before each,
// without blocking the engine thread. CheckCall reads host, port and layout from the recipient,
// ConnectToService posts echo and connect to a worker, and StateConnect polls the shared
// ConnectAttempt until the worker is done. StartSendDisplayData then runs StateSendData, which
// begins a telegram once its delay is over and pumps it across as many calls as the socket needs.
// The connected client lies in m_client, which the sending states use and ReleaseCall and
// CloseClient give up.
IMPLEMENT_RUNTIME_CLASS(CServiceProviderNetDisplay, CServiceProviderAutomatOffline)

// What the worker answers for one connect. Written by the worker before it
// sets `done`; read by the engine thread after it saw `done`.
struct CServiceProviderNetDisplay::ConnectAttempt {
    std::atomic<bool> done{false};
    // Failure is the starting value, so an attempt that the worker finishes without connecting,
    // such as while stopping, reads as no connection.
    std::int32_t result = kResultNoConnection;
    std::string errorText;
    bool echoRefused = false;
    CCountedObjectPtr<CSocketClient> client;
};

// The state tables hold plain functions that take a CAutomat, and these forward to the member
// functions. The cast is unchecked, so the tables may only run on a CServiceProviderNetDisplay.
struct NetDisplayStates {
    using C = CServiceProviderNetDisplay;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void SendData(CAutomat& a) { Of(a).StateSendData(); }
};

namespace {

using C = CServiceProviderNetDisplay;
using S = NetDisplayStates;

constexpr AutomatStateRecord kConnectStates[] = {{C::kStateConnect, &S::Connect, "Connect"},
                                                 kAutomatEndState};
// Both send tables lead to the same handler, which tells the two ways apart by m_pacing; only the
// state number differs.
constexpr AutomatStateRecord kByPositionStates[] = {
    {C::kStateSendByPosition, &S::SendData, "SendData"}, kAutomatEndState};
constexpr AutomatStateRecord kFromFrontStates[] = {
    {C::kStateSendFromFront, &S::SendData, "SendData"}, kAutomatEndState};

// On the worker: the pooled client of host and port connected, or why not.
void Connect(CSocketClientCache& pool, CPing* pinger, const std::string& host, std::uint16_t port,
             std::uint16_t resetPort, bool withSocketError, CCountedObjectPtr<CSocketClient> own,
             C::ConnectAttempt& attempt) {
    // A client of its own is echoed and connected anew on every call.
    CCountedObjectPtr<CSocketClient> client =
        own.Get() != nullptr ? own : pool.GetClient(host, port);
    // A pooled connection that is still open is used again without echo or connect. IsPeerClosed
    // is asked as well because a client can still count as connected after the display has closed
    // its side.
    if (own.Get() == nullptr && client->HasSocket() && client->IsConnected()) {
        if (!client->IsPeerClosed()) {
            attempt.client = client;
            attempt.result = kResultOk;
            return;
        }
        // The display closed it meanwhile: a new client and a new echo.
        pool.RemoveClient(host, port);
        client = pool.GetClient(host, port);
    }
    if (pinger != nullptr) {
        // Without a usable echo service the connect is tried all the same and only the flag is
        // set. No reply and other negative results end the attempt with the default result; only
        // an unknown host gets a code of its own.
        const float echo = pinger->Ping(host, C::kEchoTimeoutMs);
        if (echo == CPing::kNotAvailable) {
            attempt.echoRefused = true;
        } else if (echo == CPing::kNoReply) {
            attempt.errorText = "PING: No response";
            return;
        } else if (echo == CPing::kBadAddress) {
            attempt.result = kResultRecipientUnknown;
            attempt.errorText = "PING: Unknown host";
            return;
        } else if (echo < 0) {
            attempt.errorText = "PING: Destination unreachable";
            return;
        }
    }
    bool connected = client->Connect(host, port, C::kConnectTimeoutMs);
    // With a reset port set, a failed connect is followed by a short connection to that port,
    // closed at once, and then one more try on the display port. A pooled client is not used for
    // the reset; a separate one is made.
    if (!connected && resetPort != 0) {
        CCountedObjectPtr<CSocketClient> reset =
            own.Get() != nullptr ? own : MakeCounted<CSocketClient>();
        if (reset->Connect(host, resetPort, C::kResetConnectTimeoutMs)) {
            reset->Close();
            connected = client->Connect(host, port, C::kConnectTimeoutMs);
        }
    }
    attempt.client = client;
    if (connected) {
        attempt.result = kResultOk;
        return;
    }
    attempt.errorText =
        withSocketError ? "CONNECT: " + std::to_string(client->GetLastError()) : "CONNECT";
}

} // namespace

CServiceProviderNetDisplay::CServiceProviderNetDisplay() : m_pinger(std::make_shared<CPing>()) {}

CServiceProviderNetDisplay::~CServiceProviderNetDisplay() {
    // Called here because the members of this class are gone by the time the base destructor runs.
    Stop();
}

void CServiceProviderNetDisplay::ReadLinkSettings() {
    m_nDisplayPort = GetSettingLong("Port", kDefaultPort);
}

bool CServiceProviderNetDisplay::CheckCall(CPageCall& call) {
    // Reading the settings for each call puts the port back to the configured one, so a port from
    // the previous recipient does not stay.
    ReadLinkSettings();
    if (call.GetReceiverNumber().GetNumber().empty()) {
        // A sequence without states is started only so that there is one to finish with the error.
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultBadConfiguration, "No target number specified");
        return false;
    }
    ReadRecipient(FormatRecipientNumber(call.GetReceiverNumber()));
    m_sReceiverName = call.GetReceiverFullName();
    return true;
}

// Splits the recipient into host, port and layout: "display:3001#2@20" gives the host "display",
// port 3001 and the layout "#2@20", which keeps its leading sign. Without a port the one from the
// settings stays.
void CServiceProviderNetDisplay::ReadRecipient(const std::string& recipient) {
    std::string number = recipient;
    m_bTilde = false;
    if (m_bTildeAllowed && number.find('~') != std::string::npos) {
        m_bTilde = true;
        std::erase(number, '~');
    }
    const std::size_t cut = number.find_first_of("#@!");
    m_sLayoutSpecification = cut == std::string::npos ? "" : number.substr(cut);
    const std::string address = number.substr(0, cut);
    // The last colon that digits follow ends the host.
    m_sHost = address;
    // Goes from the last colon to the first, and text without a fitting colon is all host. At
    // colon 0 the loop must end by itself: colon - 1 would wrap round to npos and start the search
    // at the end again.
    for (std::size_t colon = address.rfind(':'); colon != std::string::npos;
         colon = colon == 0 ? std::string::npos : address.rfind(':', colon - 1)) {
        if (colon + 1 < address.size() && address[colon + 1] >= '0' && address[colon + 1] <= '9') {
            m_sHost = address.substr(0, colon);
            m_nDisplayPort = TextToLong(std::string_view(address).substr(colon + 1), 0);
            break;
        }
    }
}

void CServiceProviderNetDisplay::ConnectToService() {
    StartSequence("ConnectDisplay", kConnectStates);
    m_client.Reset();
    // Each connect gets its own attempt, shared with the worker. If the engine gives up at the
    // deadline, the worker still writes into a live object and its late result is not read.
    m_attempt = std::make_shared<ConnectAttempt>();
    m_connectDeadline.Start(kConnectDeadlineMs);
    CSocketClientCache* pool = &GetEngineServices().GetClientSockets();
    // The job gets copies of the settings instead of `this`, so it reads no member while the
    // engine thread changes them. The pool is a plain pointer and has to outlive the job.
    m_worker.Post([pool, pinger = m_pinger, attempt = m_attempt, host = m_sHost,
                   port = static_cast<std::uint16_t>(m_nDisplayPort),
                   resetPort = static_cast<std::uint16_t>(m_nResetPort),
                   withError = m_connectText == ConnectText::WithSocketError,
                   own = m_ownClient](bool stopping) {
        if (!stopping) {
            Connect(*pool, pinger.get(), host, port, resetPort, withError, own, *attempt);
        }
        // Set last and also when stopping, since StateConnect waits for it. The release store
        // pairs with the acquire load there and makes the other fields visible.
        attempt->done.store(true, std::memory_order_release);
    });
}

void CServiceProviderNetDisplay::StateConnect() {
    (void)TakeStateChanged();
    if (!m_attempt->done.load(std::memory_order_acquire)) {
        if (m_connectDeadline.IsExpired()) {
            m_attempt.reset();
            FinishWithError(kResultNoConnection, "CONNECT");
        }
        return;
    }
    const std::shared_ptr<ConnectAttempt> attempt = std::move(m_attempt);
    // insert reports true only for a host not yet in the set, so the missing echo is logged once
    // per host and not at each connect.
    if (attempt->echoRefused && m_echoWarned.insert(m_sHost).second) {
        GetEngineServices().WriteLog(
            CCallResult(kResultOk, ""),
            "CServiceProviderNetDisplay::Connect: ICMP echo is not available to the service; " +
                m_sHost + " is connected without it");
    }
    if (attempt->result != kResultOk) {
        FinishWithError(attempt->result, attempt->errorText);
        return;
    }
    m_client = attempt->client;
    m_bConnected = true;
    Finish(kResultOk);
}

void CServiceProviderNetDisplay::ReleaseCall(CPageCall& /*call*/) {
    m_client.Reset();
    m_bConnected = false;
    CSocketClientCache* pool = &GetEngineServices().GetClientSockets();
    // The pooled client is removed on the worker, for the host and port copied now; a later
    // CheckCall may change the members before the job runs.
    m_worker.Post([pool, host = m_sHost, port = static_cast<std::uint16_t>(m_nDisplayPort)](
                      bool /*stopping*/) { pool->RemoveClient(host, port); });
}

void CServiceProviderNetDisplay::CloseClient() {
    if (m_client.Get() == nullptr) {
        return;
    }
    // The job holds its own reference, so the client lives until it is closed even though m_client
    // is dropped at once. From then on IsClientConnected answers false.
    m_worker.Post([client = m_client](bool /*stopping*/) { client->Close(); });
    m_client.Reset();
}

bool CServiceProviderNetDisplay::IsClientConnected() const {
    return m_client.Get() != nullptr && m_client->HasSocket() && m_client->IsConnected();
}

void CServiceProviderNetDisplay::TraceTelegram(const std::string& telegram) {
    // Leaves early when the category is off, so that the peer address is not fetched for nothing.
    if ((TraceGetMask() & 1) == 0) {
        return;
    }
    TraceSetCategory(1);
    const std::string peer = m_client.Get() != nullptr ? m_client->GetPeerAddress() : "";
    TracePrintf("DISPLAY(%s=%s):", m_sReceiverName.c_str(), peer.c_str());
    for (const char byte : telegram) {
        TraceDataByte(1, static_cast<std::uint8_t>(byte));
    }
    TraceText("\n");
}

// Keeps a copy of the telegram, because sending can take several calls. The deadline covers the
// whole telegram and is not restarted by partial progress. The trace shows what is about to be
// sent, not what has arrived.
void CServiceProviderNetDisplay::BeginTelegram(const std::string& telegram) {
    m_inFlight = telegram;
    m_nSent = 0;
    m_bInFlight = true;
    m_telegramDeadline.Start(kTelegramDeadlineMs);
    TraceTelegram(telegram);
}

CServiceProviderNetDisplay::Progress CServiceProviderNetDisplay::PumpTelegram() {
    if (!IsClientConnected()) {
        m_bInFlight = false;
        return Progress::Failed;
    }
    // The socket may take only a part. If it accepts 60 of 100 bytes, m_nSent is 60 and the next
    // try offers the remaining 40, in this call or a later one. An empty telegram is done at once.
    while (m_nSent < m_inFlight.size()) {
        std::size_t sent = 0;
        if (!m_client->SendSome(m_inFlight.data() + m_nSent, m_inFlight.size() - m_nSent, sent)) {
            m_bInFlight = false;
            return Progress::Failed;
        }
        if (sent == 0) {
            // The display does not read: its deadline decides.
            if (m_telegramDeadline.IsExpired()) {
                m_bInFlight = false;
                return Progress::Expired;
            }
            return Progress::Pending;
        }
        m_nSent += sent;
    }
    m_bInFlight = false;
    m_telegramDeadline.Stop();
    return Progress::Done;
}

// The telegrams must already be in m_telegrams. ByPosition walks over them and leaves them there;
// the other pacing removes each one from the front once it is sent. Clearing m_bInFlight drops a
// telegram left over from a broken-off sequence.
void CServiceProviderNetDisplay::StartSendDisplayData(Pacing pacing, std::uint32_t delayMs,
                                                      bool closeOnFailure) {
    m_pacing = pacing;
    m_nDelayMs = delayMs;
    m_bCloseOnFailure = closeOnFailure;
    m_nPosition = 0;
    m_bInFlight = false;
    StartSequence("SendDisplayData",
                  pacing == Pacing::ByPosition ? kByPositionStates : kFromFrontStates);
}

void CServiceProviderNetDisplay::StateSendData() {
    // The first call only starts the delay, so the first telegram waits as well.
    if (TakeStateChanged()) {
        m_sendDeadline.Start(m_nDelayMs);
        return;
    }
    if (!m_bInFlight) {
        if (!m_sendDeadline.IsExpired()) {
            return;
        }
        const bool atEnd = m_pacing == Pacing::ByPosition ? m_nPosition >= m_telegrams.size()
                                                          : m_telegrams.empty();
        // An empty queue ends here with success; after the last telegram of a filled one the
        // sequence finishes further down.
        if (atEnd) {
            Finish(kResultOk);
            return;
        }
        BeginTelegram(m_pacing == Pacing::ByPosition ? m_telegrams[m_nPosition]
                                                     : m_telegrams.front());
    }
    const Progress progress = PumpTelegram();
    if (progress == Progress::Pending) {
        return;
    }
    // Failed and Expired end the sequence alike. The telegram is neither passed over nor removed,
    // so with sending from the front it is still the first in the queue.
    if (progress != Progress::Done) {
        if (m_bCloseOnFailure) {
            CloseClient();
        }
        Finish(kResultTransmissionFailed);
        return;
    }
    bool last = false;
    if (m_pacing == Pacing::ByPosition) {
        last = ++m_nPosition >= m_telegrams.size();
    } else {
        m_telegrams.pop_front();
        last = m_telegrams.empty();
    }
    // Finishes right after the last telegram without another delay.
    if (last) {
        Finish(kResultOk);
        return;
    }
    // The pause counts from the end of the telegram just sent, so a slow one does not shorten the
    // gap to the next.
    m_sendDeadline.Start(m_nDelayMs);
}
