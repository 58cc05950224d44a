// The ITENOS XML gateway: the submit stepped on the engine's thread, the
// alive check stepped by the resident object's Poll, and the XML-IN
// handlers, which answer at once and hand the engine's part to its thread.
#include "server/providers/network/service_provider_itenos_xml.h"

#include <utility>

#include "base/charset.h"
#include "base/password.h"
#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/web_text.h"
#include "script/value_storage.h"
#include "server/config/setup.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/xml/xml_document.h"

IMPLEMENT_CREATABLE_CLASS(CItenosSocketHandler, CSocketServer)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderItenosXML, CServiceProviderAutomatOffline)

struct ItenosStates {
    using C = CServiceProviderItenosXML;
    // The cast is unchecked. It holds because only CServiceProviderItenosXML passes the two state
    // tables below to StartSequence.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
};

namespace {

using C = CServiceProviderItenosXML;

// Each sequence has a single state, which is stepped again and again until it calls Finish;
// nothing in it may block.
constexpr AutomatStateRecord kConnectStates[] = {
    {C::kStateConnect, &ItenosStates::Connect, "Connect"}, kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateSendMessage, &ItenosStates::SendMessage, "SendMessage"}, kAutomatEndState};

// The codes in the order the sender applies them; the text is UTF-8 here.
constexpr std::pair<const char*, const char*> kCodes[] = {
    {"#", "#23"},        {"\"", "#22"},       {"&", "#26"},        {";", "#3B"},
    {"<", "#3C"},        {">", "#3E"},        {"\xC3\xA4", "#E4"}, {"\xC3\xB6", "#F6"},
    {"\xC3\xBC", "#FC"}, {"\xC3\x9F", "#DF"}, {"\xC3\x84", "#C4"}, {"\xC3\x96", "#D6"},
    {"\xC3\x9C", "#DC"}};

// What every object of the type shares; the listener's handlers read it too.
struct ItenosProcess {
    // Guards values, listening and warned, and the start and stop of listener. It may be held
    // while nameLock is taken, never the other way round.
    std::mutex lock;
    C::Shared values;
    CSocketListener listener;
    bool listening = false;
    CQuorvanePeerFilter peers;
    // The "host:port" strings whose connect note is already in the log.
    std::set<std::string> warned;
    // Under their own lock: traces are written while `lock` is held.
    std::mutex nameLock;
    std::string tracePrefix;
    std::string computerName;
};

// Built on first use, and the language makes that first use safe for several threads at once.
ItenosProcess& Process() {
    static ItenosProcess process;
    return process;
}

// The handler threads read the prefix that Initialize took on the engine's
// thread; they never reach into the engine's objects.
std::string Prefix() {
    ItenosProcess& process = Process();
    std::lock_guard lock(process.nameLock);
    return process.tracePrefix;
}

// The text goes in as an argument of "%s", so a percent sign in received data is not read as a
// format.
void TraceItenos(const std::string& text) {
    TraceCategoryPrintf(C::kTraceCategory, "%s", (Prefix() + text).c_str());
}

// Reads the settings file on each call, so a changed number goes out with the next submit; without
// an installed setup it is empty.
std::string OwnNumber() {
    const CSetup* setup = GetInstalledSetup();
    if (setup == nullptr) {
        return std::string();
    }
    CProfile profile(setup->GetSettingsFilePath());
    return profile.GetString("Settings", "Number", "");
}

// From the engine's value store, on the engine's thread.
std::string ReadComputerName() {
    std::string name;
    if (!GetEngineServices().GetValueStorage().GetValue("COMPUTERNAME", name)) {
        name.clear();
    }
    return name;
}

// A copy made under nameLock, because handler threads call this while Initialize may be writing
// the name.
std::string ComputerName() {
    ItenosProcess& process = Process();
    std::lock_guard lock(process.nameLock);
    return process.computerName;
}

} // namespace

// --- the XML-IN handler ----------------------------------------------------------

void CItenosSocketHandler::OnConnect() {
    std::string address;
    std::uint16_t port = 0;
    const bool known = GetPeerAddress(address, port);
    m_sPeer = known ? address + ":" + std::to_string(port) : std::string();
    TraceItenos(": ITENOS XML-IN: Connected(" + m_sPeer + ")\n");
    // A peer whose address cannot be read is refused like a wrong one. The flag is set before
    // Stop, so that text still delivered for this connection is ignored by OnReceiveText.
    if (!known || !Process().peers.Allows(address)) {
        m_bRefused = true;
        TraceItenos(": ITENOS XML-IN: refused " + m_sPeer + ": not the gateway's address\n");
        (void)Stop();
    }
}

void CItenosSocketHandler::OnDisconnect() {
    TraceItenos(": ITENOS XML-IN: Disconnected\n");
}

bool CItenosSocketHandler::OnReceiveText(const std::string& text) {
    if (m_bRefused) {
        return true;
    }
    // m_reader keeps an unfinished element from one call to the next, so two chunks must not be
    // fed at the same time.
    std::lock_guard lock(m_lock);
    TraceItenos(FormatText(": ITENOS XML-IN RX(%d): ", static_cast<int>(text.size())) + text +
                "\n");
    CElementReader::Outcome outcome = m_reader.Feed(text);
    for (std::size_t i = 0; i < outcome.dropped; ++i) {
        TraceItenos(FormatText(": ITENOS XML-IN RX(%s): an element above %zu bytes was dropped\n",
                               m_sPeer.c_str(), CXmlElementScanner::kDefaultLimit));
    }
    for (const std::string& element : outcome.elements) {
        std::int32_t status = 0;
        // The empty source name marks XML-IN: a deliver's source then begins with "/". A false
        // result, for a foreign document or an acknowledgement, means that no reply is sent.
        if (!CServiceProviderItenosXML::HandleIncoming(ConvertCharsetToUtf8(CHARSET_ANSI, element),
                                                       m_sPeer, std::string(), status)) {
            continue;
        }
        // The reply stays UTF-8 for the trace and is converted to the ANSI charset only for the
        // wire, the reverse of what was done to the element.
        const std::string reply = CServiceProviderItenosXML::BuildReply(status, ComputerName());
        TraceItenos(": ITENOS XML-IN TX: " + reply + "\n");
        (void)SendText(ConvertUtf8ToCharset(CHARSET_ANSI, reply));
    }
    return true;
}

// --- the provider ------------------------------------------------------------------

CServiceProviderItenosXML::Shared CServiceProviderItenosXML::GetShared() {
    // Callers get a copy and work on it without the lock, so a later Initialize cannot change
    // values in the middle of a step.
    ItenosProcess& process = Process();
    std::lock_guard lock(process.lock);
    return process.values;
}

// The submit uses these values of the object itself; the listener and the alive check use the
// shared ones that Initialize reads.
CServiceProviderItenosXML::CServiceProviderItenosXML() {
    m_sServer = GetSetting("Server", "");
    m_nPort = GetSettingLong("Port", 8000);
    m_sPassword = CPassword(GetSetting("Password", "")).GetPassword();
}

CServiceProviderItenosXML::~CServiceProviderItenosXML() {
    m_client.Close();
    m_checkClient.Close();
    // The listener belongs to the whole process. Only the object that started it may stop it, or
    // the end of some other object would cut off XML-IN.
    if (m_bListenerOwner) {
        Terminate();
    }
}

CPhoneNumber CServiceProviderItenosXML::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::uint32_t CServiceProviderItenosXML::GetCapabilities() const {
    // Only a missing server or a port of 0 is ruled out here; the full port range is checked in
    // ConnectToService.
    return !m_sServer.empty() && m_nPort != 0 ? 4 : 0;
}

void CServiceProviderItenosXML::Trace(const std::string& text) const {
    TraceCategoryPrintf(kTraceCategory, "%s",
                        (GetEngineServices().GetProgramName() + text).c_str());
}

std::string CServiceProviderItenosXML::OutTag() const {
    return FormatText(": ITENOS XML-OUT[%d]", GetLine() + 1);
}

std::string CServiceProviderItenosXML::EscapeText(const std::string& text) {
    std::string decoded = text;
    // Entities are decoded first, so that "&amp;" becomes "&" and then "#26"; otherwise its "&"
    // and ";" would be coded one by one.
    DecodeHtmlEntities(decoded);
    std::string escaped;
    // One pass over the source: the "#" of a code just written is never coded again. "a<b#"
    // becomes "a#3Cb#23". Bytes that start no pattern are copied as they are, and an umlaut is
    // matched as its two UTF-8 bytes.
    for (std::size_t i = 0; i < decoded.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kCodes) {
            const std::string_view pattern(from);
            if (decoded.compare(i, pattern.size(), pattern) == 0) {
                escaped += to;
                i += pattern.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            escaped += decoded[i++];
        }
    }
    return escaped;
}

std::string CServiceProviderItenosXML::UnescapeText(const std::string& text) {
    // One scan from the left: a decoded character is never read again.
    std::string plain;
    // "#2322" gives "#22" and not a quotation mark, because the scan goes on behind the decoded
    // "#". An unknown code such as "#41" stays as it is, and so does "#3c", since the comparison
    // is case-sensitive.
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '#') {
            for (const auto& [character, code] : kCodes) {
                if (text.compare(i, 3, code) == 0) {
                    plain += character;
                    i += 3;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            plain += text[i++];
        }
    }
    return plain;
}

// The gateway's status is the index into the table: 0 and 6 give kResultOk, 1 gives 130, 7 gives
// kResultReceiverBusy. Any other value, such as 8 or -1, becomes kResultGeneralError, and only
// then is statusText extended with the number.
std::int32_t CServiceProviderItenosXML::MapStatus(std::int32_t status, std::string& statusText) {
    static constexpr std::int32_t kResults[] = {kResultOk,
                                                130,
                                                135,
                                                kResultFileError,
                                                kResultRecipientUnknown,
                                                kResultBadConfiguration,
                                                kResultOk,
                                                kResultReceiverBusy};
    if (status >= 0 && status < static_cast<std::int32_t>(std::size(kResults))) {
        return kResults[status];
    }
    statusText += FormatText(" - Unexpected StatusCode=%d", status);
    return kResultGeneralError;
}

std::string CServiceProviderItenosXML::BuildReply(std::int32_t status, const std::string& host) {
    CXmlMessageBag bag("sms_message");
    CXmlNode ack = bag.AppendNode("ack");
    (void)ack.SetChildInt("status", status);
    (void)ack.SetChildText("status_text", "Success");
    // An empty host, as when the engine has no COMPUTERNAME, leaves the element out altogether.
    if (!host.empty()) {
        (void)ack.SetChildText("hostname", host);
    }
    return std::string(kDocumentStart) + bag.GetXml();
}

// Tells the state of the process, so it is true for an object that did not start the listener
// itself.
bool CServiceProviderItenosXML::IsListening() const {
    ItenosProcess& process = Process();
    std::lock_guard lock(process.lock);
    return process.listening;
}

std::uint16_t CServiceProviderItenosXML::GetListenerPort() const {
    ItenosProcess& process = Process();
    std::lock_guard lock(process.lock);
    // The port is asked of the listener and not of the settings; 0 means that nothing is
    // listening.
    return process.listening ? process.listener.GetLocalPort() : 0;
}

void CServiceProviderItenosXML::Initialize() {
    const std::string prefix = GetEngineServices().GetProgramName();
    const std::string computerName = ReadComputerName();
    ItenosProcess& process = Process();
    {
        // The names are set before the listener starts, since its handlers use them at once. The
        // block gives nameLock back before the process lock is taken.
        std::lock_guard names(process.nameLock);
        process.tracePrefix = prefix;
        process.computerName = computerName;
    }
    std::lock_guard lock(process.lock);
    // A reference into the shared values: they are read anew on every Initialize, even when the
    // listener already runs and the function then returns early.
    Shared& values = process.values;
    values.server = GetSetting("Server", "");
    values.port = GetSettingLong("Port", 8000);
    values.maxRetries = GetSettingLong("MaxRetries", 3);
    values.resultResponse = GetSettingLong("ResultResponse", 10);
    values.aliveIntervalOk = GetSettingLong("AliveIntervalOk", 600);
    values.aliveIntervalFailure = GetSettingLong("AliveIntervalFailure", 60);
    // The range test must come before the cast below, which would turn 65536 into port 0.
    if (values.server.empty() || values.port <= 0 || values.port > 65535 || process.listening) {
        return;
    }
    TraceItenos(": ITENOS XML-IN Start listening\n");
    // The allowed peer has to be in place before Start, because OnConnect asks for it as soon as a
    // connection comes in.
    process.peers.SetHosts({values.server});
    process.listening = process.listener.Start(static_cast<std::uint16_t>(values.port),
                                               RUNTIME_CLASS(CItenosSocketHandler), nullptr);
    // Reached only by the object that tried to start the listener; an object that found it running
    // has returned above and does not become its owner.
    m_bListenerOwner = process.listening;
    if (!process.listening) {
        TraceItenos(FormatText(": ITENOS XML-IN cannot listen on port %ld\n", long{values.port}));
    }
}

// Calling it again does nothing. The listener is stopped with the process lock held, so the
// handlers must not take that lock; the code they run here takes only nameLock and their own
// m_lock.
void CServiceProviderItenosXML::Terminate() {
    ItenosProcess& process = Process();
    std::lock_guard lock(process.lock);
    if (!process.listening) {
        return;
    }
    TraceItenos(": ITENOS XML-IN Stop listening\n");
    (void)process.listener.Stop();
    process.listening = false;
    m_bListenerOwner = false;
}

void CServiceProviderItenosXML::Activate() {
    const Shared values = GetShared();
    // A gateway failure that is already set makes the first check come after the failure interval.
    // With the defaults this is 60 s (60000 ms) instead of 600 s.
    const bool failed = GetEngineServices().IsLineFailureSet(-1, kGatewayFailure);
    m_aliveDeadline.Start(
        static_cast<std::uint32_t>(failed ? values.aliveIntervalFailure : values.aliveIntervalOk) *
        1000U);
}

// Drops a running check without a verdict: the failure state stays as it was, and the Idle step
// lets the next check start from the beginning.
void CServiceProviderItenosXML::Deactivate() {
    m_aliveDeadline.Stop();
    m_checkClient.Close();
    m_checkStep = CheckStep::Idle;
}

// --- XML-OUT ---------------------------------------------------------------------

void CServiceProviderItenosXML::ConnectToService() {
    // The sequence is started before anything can go wrong, so that the early Finish below has a
    // sequence to end.
    StartSequence("ConnectToService", kConnectStates);
    // An element left half received by an earlier connection must not run into the first bytes of
    // this one.
    m_reader.Reset();
    m_sSourceName =
        FormatText("ITENOS XML/%s:%lu", m_sServer.c_str(), static_cast<unsigned long>(m_nPort));
    if (m_nPort <= 0 || m_nPort > 65535 || m_sServer.empty()) {
        Trace(OutTag() + FormatText(" Connect(%s:%d) failed\n", m_sServer.c_str(), m_nPort));
        Finish(kResultNoConnection);
        return;
    }
    // Only begins to connect; StateConnect polls the socket until it is connected, has failed or
    // the deadline runs out.
    m_client.StartConnect(m_sServer, static_cast<std::uint16_t>(m_nPort));
    m_connectDeadline.Start(kConnectTimeoutMs);
}

void CServiceProviderItenosXML::StateConnect() {
    (void)TakeStateChanged();
    // An abort is looked at before the socket, so it wins even if the connection has come up in
    // the meantime.
    if (IsAbortRequested()) {
        m_client.Close();
        Finish(kResultAborted);
        return;
    }
    // Connected is tested before the deadline, so a connection that is up at this step counts even
    // if the time has just run out.
    const CNonBlockingSocketClient::State state = m_client.Poll();
    if (state == CNonBlockingSocketClient::State::Connected) {
        Trace(OutTag() + FormatText(" Connected(%s:%d)\n", m_sServer.c_str(), m_nPort));
        const std::string where = m_sServer + ":" + std::to_string(m_nPort);
        bool first = false;
        {
            ItenosProcess& process = Process();
            std::lock_guard lock(process.lock);
            // insert reports true only for a new "host:port", so the log gets its entry once per
            // gateway and process. The block ends before WriteLog, which is thus called without
            // the lock.
            first = process.warned.insert(where).second;
        }
        if (first) {
            GetEngineServices().WriteLog(
                CCallResult(kResultOk, ""),
                "CServiceProviderItenosXML::StateConnect: the gateway " + where +
                    " takes plain TCP only: its password crosses unencrypted\n");
        }
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    // A refused, a closed and a timed-out connect all end alike, with kResultNoConnection.
    if (state == CNonBlockingSocketClient::State::Failed ||
        state == CNonBlockingSocketClient::State::Closed || m_connectDeadline.IsExpired()) {
        m_client.Close();
        Trace(OutTag() + FormatText(" Connect(%s:%d) failed\n", m_sServer.c_str(), m_nPort));
        Finish(kResultNoConnection);
    }
}

void CServiceProviderItenosXML::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    std::string recipient = FormatRecipientNumber(call.GetReceiverNumber());
    // Spaces from the number's format are taken out: "0123 456" is sent as "0123456". A number
    // with nothing left ends the call as kResultRecipientUnknown before anything is sent.
    std::erase(recipient, ' ');
    if (recipient.empty()) {
        Finish(kResultRecipientUnknown);
        return;
    }
    // Only the id is kept, not the call: each later step looks the call up again, as it may be
    // gone by then.
    m_sCallId = call.GetCallId();
    // A name ending in "!" selects the flag "D" below, any other name "A".
    m_bExclamation = call.GetReceiverFullName().ends_with('!');
    const std::string text = EscapeText(call.GetMessageText(true, true));
    // The connection was made in an earlier sequence and may have been lost since.
    if (!m_client.IsConnected()) {
        Finish(kResultNoConnection);
        return;
    }
    static constexpr const char* kPlaceholder = "{{$MESSAGE}}";
    CXmlMessageBag bag("sms_message");
    CXmlNode submit = bag.AppendNode("submit");
    if (!m_sPassword.empty()) {
        (void)submit.SetChildText("password", m_sPassword);
    }
    (void)submit.SetChildText("msg", kPlaceholder);
    (void)submit.SetChildText("to", recipient);
    (void)submit.SetChildText("from", OwnNumber());
    (void)submit.SetChildText("flags", m_bExclamation ? "D" : "A");
    m_sDocument = std::string(kDocumentStart) + bag.GetXml();
    // The text is put in after the XML has been written, so the codes of EscapeText go out exactly
    // as built. It holds no raw "<", ">" or "&", so it cannot break the document.
    const std::size_t at = m_sDocument.find(kPlaceholder);
    if (at != std::string::npos) {
        m_sDocument.replace(at, std::string_view(kPlaceholder).size(), text);
    }
    // Counts the repeats, not the first send: with the default of 3 the document goes out up to
    // four times before kResultNoConfirmation.
    m_nRetriesLeft = GetShared().maxRetries;
    EnterSendMessage();
}

// Serves the first send and each repeat, which sends the same m_sDocument once more. On failure it
// has already called Finish, so callers must return right after it.
void CServiceProviderItenosXML::EnterSendMessage() {
    // The masking is done on a copy, since m_sDocument has to keep the real password for the wire.
    std::string traced = m_sDocument;
    if (!m_sPassword.empty()) {
        const std::string element = "<password>" + m_sPassword + "</password>";
        if (const std::size_t at = traced.find(element); at != std::string::npos) {
            traced.replace(at, element.size(), "<password>****</password>");
        }
    }
    Trace(OutTag() + " TX: " + MaskTraceSecrets(traced, {m_sPassword}) + "\n");
    // A failed send ends the call at once; the repeats are only for a gateway that does not
    // answer.
    if (!m_client.Send(ConvertUtf8ToCharset(CHARSET_ANSI, m_sDocument))) {
        DisconnectFromService();
        Finish(kResultTransmissionFailed);
        return;
    }
    // Starts afresh with each send, so every repeat gets the full time: 10 s with the default
    // setting.
    m_responseDeadline.Start(static_cast<std::uint32_t>(GetShared().resultResponse) * 1000U);
}

// The step does not learn the result from HandleElement directly. That method marks the call as
// done, and the call's state, read afterwards, decides whether to wait, repeat or finish.
void CServiceProviderItenosXML::StateSendMessage() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        DisconnectFromService();
        Finish(kResultAborted);
        return;
    }
    (void)m_client.Poll();
    std::string bytes;
    // A lost connection gives no result of its own here: nothing is read, and the call goes on
    // waiting until the response deadline.
    if (m_client.IsConnected()) {
        (void)m_client.Receive(bytes);
    }
    if (!bytes.empty()) {
        Trace(OutTag() + FormatText(" RX(%d): ", static_cast<int>(bytes.size())) + bytes + "\n");
        // Bytes are handled before the deadline is looked at, so an answer that arrives in the
        // last step still counts. A partial element waits in m_reader for the next step.
        CElementReader::Outcome outcome = m_reader.Feed(bytes);
        for (std::size_t i = 0; i < outcome.dropped; ++i) {
            Trace(OutTag() + FormatText(" RX: an element above %zu bytes was dropped\n",
                                        CXmlElementScanner::kDefaultLimit));
        }
        for (const std::string& element : outcome.elements) {
            HandleElement(ConvertCharsetToUtf8(CHARSET_ANSI, element));
        }
    }
    PageJobServices* jobs = GetJobServices();
    CCountedObjectPtr<CPageCall> call;
    if (jobs != nullptr) {
        call = jobs->FindCall(m_sCallId, 0, 0, true);
    }
    // The call has vanished, so there is nothing left to put a result on; only the connection and
    // the sequence are ended.
    if (!IsValidPageCall(call.Get())) {
        DisconnectFromService();
        Finish(kResultTransmissionFailed);
        return;
    }
    if (call->m_state == kCallAbortedOld) {
        DisconnectFromService();
        Finish(kResultAborted);
        return;
    }
    // Still on line means that no acknowledgement has settled the call yet. Within the deadline
    // the step simply returns and is run again.
    if (call->m_state == kCallOnLine) {
        if (!m_responseDeadline.IsExpired()) {
            return;
        }
        if (m_nRetriesLeft > 0) {
            --m_nRetriesLeft;
            EnterSendMessage();
            return;
        }
        DisconnectFromService();
        Finish(kResultNoConfirmation);
        return;
    }
    // In any other state the call has been settled, normally by Done in HandleElement, and its own
    // result code becomes that of the sequence.
    DisconnectFromService();
    Finish(call->m_result.GetCode());
}

// Both directions share this connection: an "ack" answers our submit, while any other sms_message
// is passed on as incoming.
void CServiceProviderItenosXML::HandleElement(const std::string& xml) {
    CXmlMessageBag bag;
    if (!bag.LoadXml(xml) || bag.GetName() != "sms_message") {
        Trace(OutTag() + " RX: not an sms_message document from " + m_sServer + ", dropped\n");
        return;
    }
    const CXmlNode ack = bag.GetNode("ack");
    if (ack.IsEmpty()) {
        // HandleIncoming needs a place for the status, but it is not used, as no reply goes out on
        // this connection.
        std::int32_t status = 0;
        (void)HandleIncoming(xml, m_sServer, m_sSourceName, status);
        return;
    }
    PageJobServices* jobs = GetJobServices();
    CCountedObjectPtr<CPageCall> call;
    if (jobs != nullptr) {
        call = jobs->FindCall(m_sCallId, 0, 0, true);
    }
    if (!IsValidPageCall(call.Get())) {
        return;
    }
    const std::int32_t status = ack.GetChildInt("status", 0);
    std::string statusText = ack.GetChildText("status_text", "");
    const std::string elementId = ack.GetChildText("elementid", "");
    // The gateway's id is kept by the provider and by the call, even when the call is already
    // finished.
    SetServiceCallId(elementId);
    call->m_serviceCallId = elementId;
    // Must run before the CCallResult is built, because it may append to statusText.
    const std::int32_t code = MapStatus(status, statusText);
    // After a repeat the gateway may acknowledge the same call twice; the first answer to settle
    // it stands.
    if (!call->IsFinished() && call->m_state != kCallFailed) {
        call->Done(CCallResult(code, statusText), true);
    }
}

// Runs on handler threads as well as on the engine's thread, so it is static and leaves all work
// on engine objects to posted work. True means that the peer is due a reply with the status; on
// false the status is not set.
bool CServiceProviderItenosXML::HandleIncoming(const std::string& xml, const std::string& peer,
                                               const std::string& sourceName,
                                               std::int32_t& status) {
    CXmlMessageBag bag;
    if (!bag.LoadXml(xml) || bag.GetName() != "sms_message") {
        TraceItenos(": ITENOS XML-IN: a document from " + peer + " was refused\n");
        return false;
    }
    if (!bag.GetNode("ack").IsEmpty()) {
        // No call is sent on XML-IN: an acknowledgement there finishes nothing.
        return false;
    }
    // Stays for a document with neither notify nor deliver: it is still answered, with -1. A
    // notify gets 0 and has no further effect.
    status = -1;
    if (!bag.GetNode("notify").IsEmpty()) {
        status = 0;
    } else if (const CXmlNode deliver = bag.GetNode("deliver"); !deliver.IsEmpty()) {
        status = 0;
        // With "ITENOS XML/gw:8000", the host "h1" and the sender "123" the source is "ITENOS
        // XML/gw:8000/h1/123"; on XML-IN it is just "/h1/123".
        const std::string source = sourceName + "/" + deliver.GetChildText("hostname", "") + "/" +
                                   deliver.GetChildText("from", "");
        std::string from = deliver.GetChildText("from", "");
        std::string text = UnescapeText(deliver.GetChildText("msg", ""));
        // The strings are captured by value because the work runs later on the engine's thread,
        // when this function's own are gone.
        if (!GetEngineServices().PostEngineWork(
                [source, from = std::move(from), text = std::move(text)] {
                    HandleDeliver(source, from, text);
                })) {
            TraceItenos(": ITENOS XML-IN: the engine took no more, a deliver from " + peer +
                        " was dropped\n");
        }
    }
    return true;
}

// Runs as posted engine work, which is why it may search the engine's calls and receivers. Either
// search may find nothing; the code is still passed on, with an empty call or a null receiver.
void CServiceProviderItenosXML::HandleDeliver(const std::string& source, const std::string& from,
                                              const std::string& text) {
    PageEngineServices& services = GetEngineServices();
    CCountedObjectPtr<CPageCall> call = services.FindActiveCallByText(text, 0);
    CReceiver* receiver = nullptr;
    if (PageJobServices* jobs = GetJobServices(); jobs != nullptr) {
        receiver = jobs->GetTargetList().FindByNumber(from);
    }
    if (receiver == nullptr) {
        TraceItenos(": ITENOS XML: No Receiver with number \"" + from + "\" found.\n");
    }
    std::string tracePrefix;
    // The prefix stays empty while the category is switched off.
    if ((TraceGetMask() & kTraceCategory) != 0) {
        TraceSetCategory(kTraceCategory);
        tracePrefix = Prefix() + ": ITENOS XML:";
    }
    services.HandleReceivedCode(source, from, text, call.Get(), receiver, tracePrefix);
}

// Closes the connection but does not end the sequence; the callers in the send path call Finish
// after it.
void CServiceProviderItenosXML::DisconnectFromService() {
    Trace(OutTag() + " Disconnect\n");
    m_client.Close();
    m_bConnected = false;
}

void CServiceProviderItenosXML::Stop() {
    // Closes the submit's connection only; the alive check's own client is left to Deactivate and
    // the destructor.
    m_client.Close();
    CServiceProviderAutomatOffline::Stop();
}

// --- XML-CHECK -----------------------------------------------------------------------

void CServiceProviderItenosXML::Poll() {
    // A check under way is stepped regardless of the alive deadline, which only decides when the
    // next one starts.
    if (m_checkStep != CheckStep::Idle) {
        StepCheck();
        return;
    }
    if (!m_aliveDeadline.IsExpired()) {
        return;
    }
    // These fields belong to the whole check with all its attempts; m_bCheckReceived is reset for
    // each attempt instead.
    m_sCheckError.clear();
    m_bCheckAnswered = false;
    m_nCheckAttempt = 0;
    StartCheckAttempt();
    // If every attempt has already failed on a bad port, the step is Idle again and this call does
    // nothing.
    StepCheck();
}

void CServiceProviderItenosXML::StartCheckAttempt() {
    // Counted before anything can fail. With a bad port this method and EndCheckAttempt call each
    // other, and the count is what ends that.
    ++m_nCheckAttempt;
    // Read again for each attempt, so changed settings apply from the next one on.
    const Shared values = GetShared();
    m_bCheckReceived = false;
    m_checkStep = CheckStep::Connecting;
    if (values.port <= 0 || values.port > 65535) {
        EndCheckAttempt(FormatText("Connect(%s:%d) failed\n", values.server.c_str(), values.port));
        return;
    }
    m_checkClient.StartConnect(values.server, static_cast<std::uint16_t>(values.port));
    m_checkDeadline.Start(kConnectTimeoutMs);
}

// Runs one case per call and never waits: Connecting, Pausing, then Waiting. The three share
// m_checkDeadline, so each change of step starts it anew with its own time.
void CServiceProviderItenosXML::StepCheck() {
    const Shared values = GetShared();
    switch (m_checkStep) {
    case CheckStep::Idle:
        return;
    case CheckStep::Connecting: {
        const CNonBlockingSocketClient::State state = m_checkClient.Poll();
        if (state == CNonBlockingSocketClient::State::Connected) {
            // The alive text is not sent at once: the connection first rests for kCheckPauseMs.
            m_checkStep = CheckStep::Pausing;
            m_checkDeadline.Start(kCheckPauseMs);
        } else if (state == CNonBlockingSocketClient::State::Failed ||
                   state == CNonBlockingSocketClient::State::Closed ||
                   m_checkDeadline.IsExpired()) {
            const std::string error =
                FormatText("Connect(%s:%d) failed\n", values.server.c_str(), values.port);
            TraceItenos(": ITENOS XML-CHECK " + error);
            EndCheckAttempt(error);
        }
        return;
    }
    case CheckStep::Pausing:
        if (!m_checkDeadline.IsExpired()) {
            return;
        }
        // Leftovers of an earlier attempt must not be joined to this answer.
        m_checkReader.Reset();
        TraceItenos(std::string(": ITENOS XML-CHECK TX: ") + kAliveText + "\n");
        if (!m_checkClient.Send(kAliveText)) {
            // The error number is read before EndCheckAttempt closes the client.
            EndCheckAttempt(FormatText("Send failed (%d)", m_checkClient.GetLastError()));
            return;
        }
        m_checkStep = CheckStep::Waiting;
        m_checkDeadline.Start(static_cast<std::uint32_t>(values.resultResponse) * 1000U);
        return;
    case CheckStep::Waiting: {
        (void)m_checkClient.Poll();
        std::string bytes;
        if (m_checkClient.IsConnected()) {
            (void)m_checkClient.Receive(bytes);
        }
        if (!bytes.empty()) {
            // Remembers that bytes came at all, so that a timeout can tell "Invalid response data"
            // from "No response".
            m_bCheckReceived = true;
            TraceItenos(FormatText(": ITENOS XML-CHECK RX(%d): ", static_cast<int>(bytes.size())) +
                        bytes + "\n");
            CElementReader::Outcome outcome = m_checkReader.Feed(bytes);
            for (const std::string& element : outcome.elements) {
                CXmlMessageBag bag;
                // Any well-formed sms_message counts as a sign of life; its content is not looked
                // at.
                if (bag.LoadXml(ConvertCharsetToUtf8(CHARSET_ANSI, element)) &&
                    bag.GetName() == "sms_message") {
                    m_bCheckAnswered = true;
                }
            }
        }
        // Tested before the deadline, so an answer read in this very step is not lost to the
        // timeout.
        if (m_bCheckAnswered) {
            m_checkClient.Close();
            EndCheck(true);
        } else if (m_checkDeadline.IsExpired()) {
            EndCheckAttempt(m_bCheckReceived ? "Invalid response data" : "No response");
        }
        return;
    }
    }
}

void CServiceProviderItenosXML::EndCheckAttempt(const std::string& error) {
    m_checkClient.Close();
    // Each attempt overwrites the text, so the failure reported in the end carries the error of
    // the last one.
    m_sCheckError = error;
    // The next attempt starts at once, without waiting for the alive interval.
    if (m_nCheckAttempt < kCheckAttempts) {
        StartCheckAttempt();
        return;
    }
    EndCheck(false);
}

void CServiceProviderItenosXML::EndCheck(bool answered) {
    m_checkStep = CheckStep::Idle;
    PageEngineServices& services = GetEngineServices();
    const Shared values = GetShared();
    // The failure is touched only when it changes: it is set by the first check that fails and
    // cleared by the first one answered, so repeated failures do not report it again.
    if (answered) {
        if (services.IsLineFailureSet(-1, kGatewayFailure)) {
            (void)services.SetFailure(-1, kGatewayFailure, 0, nullptr, true);
        }
    } else if (!services.IsLineFailureSet(-1, kGatewayFailure)) {
        (void)services.SetFailure(-1, kGatewayFailure, kGatewayFailureValue, m_sCheckError.c_str(),
                                  true);
    }
    // The next check is timed from the end of this one; after a failure the failure interval
    // applies, 60 s by default.
    m_aliveDeadline.Start(static_cast<std::uint32_t>(answered ? values.aliveIntervalOk
                                                              : values.aliveIntervalFailure) *
                          1000U);
}
