// The ESPA 4.4.4 provider: the process's port connections, the choice of
// the paging system and the supervised send on a shared port.
#include "server/providers/paging/service_provider_espa444.h"

#include <algorithm>
#include <cstdint>

#include "base/scoped_lock.h"
#include "base/regexp.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/value_storage.h"

// The ports live in one process-wide table that Activate builds and Deactivate empties, while a
// provider holds indexes into it together with the generation they belong to. CheckCall runs
// first: it picks the paging system and the call number on which connect and send rely.
// ConnectToService opens the chosen port; SendCall prepares the text and starts a sequence in
// which StateConnect waits until the shared port is free and StateSendMessage drives the send to
// its end. What a provider has opened or is sending is remembered apart from its choice, so a new
// choice does not lose it.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderESPA444, CServiceProviderAutomatOffline)

struct Espa444ProviderStates {
    using C = CServiceProviderESPA444;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
};

namespace {

using C = CServiceProviderESPA444;
using S = Espa444ProviderStates;

constexpr AutomatStateRecord kStates[] = {{C::kStateConnect, &S::Connect, "Connect"},
                                          {C::kStateSendMessage, &S::SendMessage, "SendMessage"},
                                          kAutomatEndState};

constexpr const char* kDefaultPort = "COM2";
constexpr std::int32_t kDefaultBaud = 1200;
constexpr std::int32_t kDefaultDataBits = 7;
constexpr std::int32_t kDefaultParity = 1;
constexpr std::int32_t kDefaultStopBits = 2;

} // namespace

EspaConnections& GetEspaConnections() {
    static EspaConnections connections;
    return connections;
}

CServiceProviderESPA444::~CServiceProviderESPA444() {
    EndOwnSend();
    ReleasePort();
}

CPhoneNumber CServiceProviderESPA444::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// --- the connections -----------------------------------------------------------------

void CServiceProviderESPA444::Activate() {
    EspaConnections& shared = GetEspaConnections();
    shared.serverIndexes.clear();
    shared.connections.clear();
    // A new generation makes the indexes that providers still hold invalid, even where the new
    // table has an entry at the same place.
    ++shared.generation;

    std::string ports = GetSetting("Port", kDefaultPort);
    // Without "COM" the setting is a number counted from 0 and names one port: "1" becomes
    // "COM2:".
    if (ports.find("COM") == std::string::npos) {
        ports = FormatText("COM%d:", static_cast<int>(TextToLong(ports) + 1));
    }
    std::vector<std::string> parts;
    (void)SplitText(ports, parts, ';');
    const std::int32_t baud = GetSettingLong("Baud", kDefaultBaud);
    const std::int32_t dataBits = GetSettingLong("DataBit", kDefaultDataBits);
    const std::int32_t parity = GetSettingLong("Parity", kDefaultParity);
    const std::int32_t stopBits = GetSettingLong("StopBit", kDefaultStopBits);

    CRegExp pattern("^COM([1-9][0-9]?[0-9]?):?");
    for (std::string& part : parts) {
        TrimText(part);
        if (!pattern.Match(part)) {
            TraceCategoryPrintf(trace::kCategoryProtocolStates,
                                "CServiceProviderESPA444::Activate: \"%s\" is no port, skipped\n",
                                part.c_str());
            // A skipped part takes no place in the numbering: in "COM2;LPT1;COM5" the port COM5 is
            // paging system 2.
            continue;
        }
        const std::int32_t port = TextToLong(pattern.GetSubMatch(1), 10);
        const auto found =
            std::find_if(shared.connections.begin(), shared.connections.end(),
                         [port](const CESPA444& cnn) { return cnn.GetPortNumber() == port; });
        int index = static_cast<int>(found - shared.connections.begin());
        // A port named twice is one connection with two numbers: "COM2;COM3;COM2" gives two
        // connections and the indexes 0, 1, 0.
        if (found == shared.connections.end()) {
            shared.connections.emplace_back(port, baud, dataBits, parity, stopBits);
            index = static_cast<int>(shared.connections.size()) - 1;
        }
        shared.serverIndexes.push_back(index);
    }
}

void CServiceProviderESPA444::Deactivate() {
    EspaConnections& shared = GetEspaConnections();
    for (CESPA444& cnn : shared.connections) {
        // Open ports are closed here because the providers can no longer do it: once the
        // generation moves on, their ReleasePort finds no connection.
        if (cnn.GetPortHandle() != 0) {
            cnn.Close();
        }
    }
    shared.serverIndexes.clear();
    shared.connections.clear();
    ++shared.generation;
}

CESPA444* CServiceProviderESPA444::FindConnection(int index, std::uint32_t generation) {
    EspaConnections& shared = GetEspaConnections();
    // The range alone is not enough: an index 0 taken in generation 4 is in range again after
    // Deactivate and Activate, but the table is then at 6 and the caller gets null instead of a
    // different connection. The index -1, which stands for none, ends here too.
    if (index < 0 || generation != shared.generation ||
        index >= static_cast<int>(shared.connections.size())) {
        return nullptr;
    }
    return &shared.connections[static_cast<std::size_t>(index)];
}

CESPA444* CServiceProviderESPA444::ChosenConnection() const {
    const EspaConnections& shared = GetEspaConnections();
    // The lookup has two steps: the paging system's number selects an entry of serverIndexes, and
    // that entry selects the connection, which several systems may share.
    if (m_nServerIndex < 0 || m_nServerIndex >= static_cast<int>(shared.serverIndexes.size())) {
        return nullptr;
    }
    return FindConnection(shared.serverIndexes[static_cast<std::size_t>(m_nServerIndex)],
                          m_nGeneration);
}

// --- the call ------------------------------------------------------------------------

bool CServiceProviderESPA444::CheckCall(CPageCall& call) {
    m_nServerIndex = 0;
    m_nGeneration = GetEspaConnections().generation;
    m_sCallNumber = FormatRecipientNumber(call.GetReceiverNumber());
    std::erase(m_sCallNumber, ' ');
    CRegExp pattern("^([1-9]+):([0-9]+)$");
    // "2:4711" selects index 1 and the number "4711"; a plain "4711" stays with index 0. The
    // blanks are gone by now, so "2: 47 11" is read the same way.
    if (pattern.Match(m_sCallNumber)) {
        // A run of digits too long for the number is out of range anyway.
        const std::string server = pattern.GetSubMatch(1);
        // Nine digits give at most 999999999, which fits 32 bits; longer runs become INT32_MAX,
        // which the range check below turns down.
        m_nServerIndex = server.size() > 9 ? INT32_MAX : TextToLong(server, 10) - 1;
        m_sCallNumber = pattern.GetSubMatch(2);
    }
    // The automaton drops control characters from the address; an address
    // that ends up empty would not mark the port busy.
    if (std::none_of(m_sCallNumber.begin(), m_sCallNumber.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20; })) {
        // An empty number comes here too, as none_of is true for an empty range. CheckCall starts
        // a sequence just to report a refusal; a call that passes returns true without one.
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderESPA444::CheckCall: the receiver has no call number");
        return false;
    }
    const auto servers = static_cast<int>(GetEspaConnections().serverIndexes.size());
    if (m_nServerIndex < 0 || m_nServerIndex >= servers) {
        StartSequence("CheckCall", nullptr);
        // The sum is taken in 64 bits because INT32_MAX + 1 would overflow; the text then shows
        // 2147483647.
        FinishWithError(kResultBadConfiguration,
                        FormatText("Server number (%d) not available",
                                   static_cast<int>(std::min<std::int64_t>(
                                       std::int64_t{m_nServerIndex} + 1, 0x7FFFFFFF))));
        return false;
    }
    return true;
}

void CServiceProviderESPA444::ConnectToService() {
    StartSequence("ConnectToService", nullptr);
    // A connect without a disconnect gives up the open before.
    ReleasePort();
    m_bConnected = false;
    CESPA444* cnn = ChosenConnection();
    if (cnn == nullptr) {
        FinishWithError(kResultPortNotAvailable,
                        FormatText("CServiceProviderESPA444::ConnectToService: paging system %d "
                                   "has no port (the engine is not active)",
                                   m_nServerIndex + 1));
        return;
    }
    if (!cnn->Open()) {
        FinishWithError(kResultPortNotAvailable,
                        FormatText("CServiceProviderESPA444::ConnectToService: port COM%d could "
                                   "not be opened",
                                   static_cast<int>(cnn->GetPortNumber())));
        return;
    }
    const EspaConnections& shared = GetEspaConnections();
    // Remembered for ReleasePort, as a later CheckCall may move m_nServerIndex to another paging
    // system while this port is still open.
    m_nOpenedConnection = shared.serverIndexes[static_cast<std::size_t>(m_nServerIndex)];
    m_nOpenedGeneration = shared.generation;
    m_bConnected = true;
    FinishWithError(kResultOk, std::string());
}

void CServiceProviderESPA444::SendCall(CPageCall& call) {
    m_sMessage = call.GetMessageText(true, true);
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        // The call's variables go into the engine's store, so setting and expanding them share one
        // lock; otherwise another call's values could get into this text. The block ends before
        // StartSequence and releases the lock there.
        ScopedLock evaluation(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        store.ExpandText(m_sMessage, false, 1, ScriptMode::SideEffectFree);
    }
    StartSequence("SendMessage", kStates);
    // The wait for a busy port counts too: no call waits for ever.
    m_sendTimeout.Start(kSendSupervisionMs);
}

void CServiceProviderESPA444::StateConnect() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    CESPA444* cnn = ChosenConnection();
    if (cnn == nullptr) {
        FinishWithError(kResultPortNotAvailable,
                        "CServiceProviderESPA444::Connect: the paging system's port is gone");
        return;
    }
    // A call address marks the port as taken by a send. Until it is cleared the state stays and
    // looks again at the next step.
    if (!cnn->GetCallAddress().empty()) {
        if (m_sendTimeout.IsExpired()) {
            FinishWithError(kResultTransmissionFailed,
                            FormatText("CServiceProviderESPA444::Connect: port COM%d stayed busy",
                                       static_cast<int>(cnn->GetPortNumber())));
        }
        return;
    }
    cnn->Send(m_sCallNumber, m_sMessage);
    // From here on the send is this provider's own. EndOwnSend goes by this pair, so a provider
    // that is still waiting in StateConnect does not abort the send it waits for.
    m_nSendingConnection =
        GetEspaConnections().serverIndexes[static_cast<std::size_t>(m_nServerIndex)];
    m_nSendingGeneration = m_nGeneration;
    GoState(kStateSendMessage);
}

void CServiceProviderESPA444::StateSendMessage() {
    (void)TakeStateChanged();
    CESPA444* cnn = FindConnection(m_nSendingConnection, m_nSendingGeneration);
    if (cnn == nullptr) {
        m_nSendingConnection = -1;
        FinishWithError(kResultPortNotAvailable,
                        "CServiceProviderESPA444::SendMessage: the paging system's port is gone");
        return;
    }
    if (IsAbortRequested()) {
        EndOwnSend();
        Finish(kResultAborted);
        return;
    }
    if (cnn->Run()) {
        // Frees the port for a provider waiting in StateConnect. The index is dropped with it, or
        // a later Stop would abort whatever send has the port by then.
        cnn->ClearCallAddress();
        m_nSendingConnection = -1;
        const std::int32_t result = cnn->GetResult();
        FinishWithError(result, result == kResultOk
                                    ? std::string()
                                    : FormatText("CServiceProviderESPA444::SendMessage: port COM%d "
                                                 "ended the call with %d",
                                                 static_cast<int>(cnn->GetPortNumber()),
                                                 static_cast<int>(result)));
        return;
    }
    // Tested after Run, so a send that ends in this step keeps its own result even past the
    // deadline.
    if (m_sendTimeout.IsExpired()) {
        EndOwnSend();
        FinishWithError(kResultTransmissionFailed,
                        FormatText("CServiceProviderESPA444::SendMessage: no end of the send "
                                   "on port COM%d within %u ms",
                                   static_cast<int>(cnn->GetPortNumber()), kSendSupervisionMs));
    }
}

void CServiceProviderESPA444::DisconnectFromService() {
    StartSequence("DisconnectFromService", nullptr);
    ReleasePort();
    m_bConnected = false;
    FinishWithError(kResultOk, std::string());
}

void CServiceProviderESPA444::Stop() {
    // The abort comes before the release, while this provider has not yet given up the port; the
    // base class stops last.
    EndOwnSend();
    ReleasePort();
    CServiceProviderAutomatOffline::Stop();
}

void CServiceProviderESPA444::EndOwnSend() {
    // May be called with no send under way: -1 or an old generation finds no connection, and a
    // second call does nothing more.
    if (CESPA444* cnn = FindConnection(m_nSendingConnection, m_nSendingGeneration)) {
        cnn->Abort();
        cnn->ClearCallAddress();
    }
    m_nSendingConnection = -1;
}

void CServiceProviderESPA444::ReleasePort() {
    if (CESPA444* cnn = FindConnection(m_nOpenedConnection, m_nOpenedGeneration)) {
        cnn->Close();
    }
    // Cleared so that one Open is answered by at most one Close, though connect, disconnect, Stop
    // and the destructor all come here.
    m_nOpenedConnection = -1;
}
