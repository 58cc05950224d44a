// The TETRA interface connection, stepped by the resident provider's poll,
// and the provider that sends a call as one element and waits for the
// interface's result in its state.
#include "server/providers/network/service_provider_siemens_tetra.h"

#include <utility>

#include "base/charset.h"
#include "base/date_format.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/xml/xml_document.h"

// Keeps one TCP connection to the interface server for the whole process and sends calls over it
// as XML elements. The resident provider's Poll steps the shared interface object, which connects,
// retries, sends keepalives and hands received elements to HandleElement. SendCall builds the
// element for a call and, for ordinary messages, leaves StateSendMessage waiting; HandleElement
// puts the result into the call object, and the state reads it from there, so the two meet only
// through the call. A count of pending messages per radio, raised in SendCall and lowered on
// answers and on finishing, limits how many ordinary messages a radio gets at once.
IMPLEMENT_RUNTIME_CLASS(CSiemensTETRADevice, CObject)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSiemensTETRA, CServiceProviderAutomatOffline)

struct TetraStates {
    using C = CServiceProviderSiemensTETRA;
    // A friend of the provider, so the table below can reach the private state method through a
    // plain function pointer.
    static void SendMessage(CAutomat& a) { static_cast<C&>(a).StateSendMessage(); }
};

namespace {

using C = CServiceProviderSiemensTETRA;

constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateSendMessage, &TetraStates::SendMessage, "SendMessage"}, kAutomatEndState};

std::string Prefix() {
    return GetEngineServices().GetProgramName();
}

// The first `characters` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut therefore
        // falls on the first byte of the next character and never splits one: with a limit of 1,
        // an a-umlaut (two bytes) followed by b returns at index 2, the umlaut whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == characters) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

bool IsSource(const CPageCall& call, SpecialSource source) {
    // Special calls are told apart by the text in their source field alone.
    return call.m_source == GetSpecialSourceText(static_cast<int>(source));
}

} // namespace

// --- devices -----------------------------------------------------------------------

CSiemensTETRADevice& CSiemensTETRADeviceList::Get(const std::string& address) {
    for (const std::unique_ptr<CSiemensTETRADevice>& device : m_devices) {
        if (device->m_sAddress == address) {
            return *device;
        }
    }
    // Each device has its own allocation, so a reference handed out earlier, like the one SendCall
    // holds, stays valid when the vector grows.
    m_devices.push_back(std::make_unique<CSiemensTETRADevice>(address));
    return *m_devices.back();
}

const CSiemensTETRADevice* CSiemensTETRADeviceList::Find(const std::string& address) const {
    for (const std::unique_ptr<CSiemensTETRADevice>& device : m_devices) {
        if (device->m_sAddress == address) {
            return device.get();
        }
    }
    // Unlike Get, a lookup here leaves the list unchanged.
    return nullptr;
}

void CSiemensTETRADeviceList::Lower(CSiemensTETRADevice& device) {
    // The floor is needed because lowering is not paired with raising: "gone" and "proc" elements,
    // for example, lower the count without checking that a message was counted.
    if (device.m_nPending > 0) {
        --device.m_nPending;
    }
}

// --- the interface -------------------------------------------------------------------

CSiemensTETRAInterface& CSiemensTETRAInterface::Instance() {
    // Built on the first call; C++ guarantees that this happens once even if threads race for it.
    static CSiemensTETRAInterface instance;
    return instance;
}

void CSiemensTETRAInterface::Trace(const std::string& text) const {
    TraceCategoryPrintf(kTraceCategory, "%s%s", Prefix().c_str(), text.c_str());
}

void CSiemensTETRAInterface::Configure(const std::string& server, std::int32_t port,
                                       std::int32_t maxDeviceMessages) {
    // Only stored: an open connection stays as it is, and a new server or port takes effect at the
    // next Connect. The limit applies from the next SendCall.
    m_sServer = server;
    m_nPort = port;
    m_nMaxDeviceMessages = maxDeviceMessages;
}

bool CSiemensTETRAInterface::IsConnecting() const {
    const CNonBlockingSocketClient::State state = m_socket.GetState();
    return state == CNonBlockingSocketClient::State::Resolving ||
           state == CNonBlockingSocketClient::State::Connecting;
}

void CSiemensTETRAInterface::Connect(std::uint32_t timeoutMs) {
    Trace(FormatText(": SiemensTETRA Connect(%s:%d)\n", m_sServer.c_str(), m_nPort));
    // Drops what the reader still holds from the previous connection, so that half an element is
    // not joined to the first bytes of the new one.
    m_reader.Reset();
    // Becomes the front part of the signature source that HandleElement completes with the radio's
    // address, as in SiemensTETRA/host:9000/1234.
    m_sSource =
        FormatText("SiemensTETRA/%s:%lu", m_sServer.c_str(), static_cast<unsigned long>(m_nPort));
    // IsConfigured rules out only port 0, so negative and too large values get this far and have
    // to be stopped before the cast to 16 bits.
    if (m_nPort <= 0 || m_nPort > 65535) {
        m_socket.Close();
        return;
    }
    m_socket.StartConnect(m_sServer, static_cast<std::uint16_t>(m_nPort));
    // Nothing waits here; Poll compares this deadline on its later steps.
    m_connectDeadline.Start(timeoutMs);
}

void CSiemensTETRAInterface::Activate() {
    if (!IsConfigured()) {
        return;
    }
    Connect(kActivateTimeoutMs);
}

void CSiemensTETRAInterface::Deactivate() {
    if (!IsConfigured()) {
        return;
    }
    Trace(": SiemensTETRA Disconnect\n");
    m_socket.Close();
    m_connectDeadline.Stop();
    // Closed on purpose: the next activation starts afresh.
    m_bConnected = false;
    // The same timer paces keepalives and retries, so a leftover interval must not carry over into
    // the next activation.
    m_timer.Stop();
}

bool CSiemensTETRAInterface::Send(const std::string& text) {
    Trace(FormatText(": SiemensTETRA TX(%d): ", static_cast<int>(text.size())) + text + "\n");
    // Covers the timer and the close as well as the write, so one send's outcome is settled before
    // the next begins.
    std::lock_guard lock(m_lock);
    if (m_socket.Send(ConvertUtf8ToCharset(CHARSET_ANSI, text))) {
        // Every successful send pushes the keepalive back by a full interval, so it goes out only
        // after 60 s without traffic from this side.
        m_timer.Start(kIntervalMs);
        return true;
    }
    // m_bConnected is left set on purpose of the next Poll, which then traces the loss and goes on
    // to the retry.
    m_socket.Close();
    return false;
}

bool CSiemensTETRAInterface::Poll() {
    if (!IsConfigured()) {
        return false;
    }
    if (IsConnecting()) {
        // Poll runs first, so a connection that completes in this step wins over an expired
        // deadline.
        if (m_socket.Poll() != CNonBlockingSocketClient::State::Connected &&
            m_connectDeadline.IsExpired()) {
            // Still resolving or connecting means that time ran out; in another state the socket
            // has its own error text.
            Trace(": SiemensTETRA Connect failed: " +
                  (IsConnecting() ? std::string("no connection in time")
                                  : m_socket.GetLastErrorText()) +
                  "\n");
            m_socket.Close();
        }
    } else if (m_socket.IsConnected()) {
        (void)m_socket.Poll(); // what the socket did not take at once
    }
    if (!m_socket.IsConnected()) {
        if (m_bConnected) {
            Trace(": SiemensTETRA Connection lost\n");
        }
        m_bConnected = false;
        if (!IsConnecting()) {
            // While the connection is down the timer paces the retries. One still running from the
            // last send is left to run out; only a stopped timer, as after Deactivate, gets the 10
            // s delay.
            if (m_timer.IsExpired()) {
                Connect(kRetryTimeoutMs);
                // Started with the attempt and not with its failure, so further attempts follow 60
                // s apart.
                m_timer.Start(kIntervalMs);
            } else if (!m_timer.IsRunning()) {
                m_timer.Start(kFirstRetryMs);
            }
        }
        // Asked again because Connect may have changed the state; without a connection there is
        // nothing to send or read.
        if (!m_socket.IsConnected()) {
            return false;
        }
    }
    if (!m_bConnected) {
        // The first step that sees the connection. Restarting the timer replaces the retry
        // interval, so the first keepalive is due 60 s from now.
        m_bConnected = true;
        Trace(": SiemensTETRA Connected\n");
        m_timer.Start(kIntervalMs);
    }
    if (m_timer.IsExpired()) {
        (void)Send("<alive/>");
    }
    std::string bytes;
    (void)m_socket.Receive(bytes);
    if (!bytes.empty()) {
        CElementReader::Outcome outcome = m_reader.Feed(bytes);
        // One trace line for each element dropped for its size; the elements that fit are still
        // handled below.
        for (std::size_t i = 0; i < outcome.dropped; ++i) {
            Trace(FormatText(": SiemensTETRA RX: an element above %zu bytes from %s:%d was "
                             "dropped\n",
                             CXmlElementScanner::kDefaultLimit, m_sServer.c_str(), m_nPort));
        }
        for (const std::string& element : outcome.elements) {
            // Converted element by element, after the split, which is the reverse of the
            // conversion in Send.
            HandleElement(ConvertCharsetToUtf8(CHARSET_ANSI, element));
        }
    }
    // Not simply true: a failed keepalive above has closed the socket, and the provider should
    // learn of it in this same step.
    return m_socket.IsConnected();
}

void CSiemensTETRAInterface::HandleElement(const std::string& element) {
    Trace(FormatText(": SiemensTETRA RX(%d): ", static_cast<int>(element.size())) + element + "\n");
    CXmlMessageBag bag;
    if (!bag.LoadXml(element)) {
        Trace(FormatText(": SiemensTETRA RX: not a document from %s:%d, dropped\n",
                         m_sServer.c_str(), m_nPort));
        return;
    }
    const std::string address = bag.GetAttribute("", "addr");
    // Fetched before the call is looked up, so an address enters the list even if its element is
    // then dropped for an unknown id.
    CSiemensTETRADevice& device = m_devices.Get(address);
    const std::string signSource = m_sSource + "/" + address;
    PageJobServices* jobs = GetJobServices();
    if (jobs == nullptr) {
        return;
    }
    // The id is the short call id that SendCall put into the element, while StateSendMessage
    // searches with the full one.
    CCountedObjectPtr<CPageCall> call = jobs->FindCall(bag.GetAttribute("", "id"), 5, 0, true);
    if (!IsValidPageCall(call.Get())) {
        return;
    }
    const std::string& name = bag.GetName();
    if (name == "result") {
        const std::int32_t code = bag.GetAttributeInt("", "code", 0);
        // A non-zero code lowers the radio's count here; code 0 leaves it to the later steps.
        if (code != 0) {
            CSiemensTETRADeviceList::Lower(device);
        }
        // A late or repeated result must not complete a call a second time. Done stores the code
        // that StateSendMessage picks up once the call has left kCallOnLine.
        if (!call->IsFinished() && call->m_state != kCallFailed) {
            call->Done(CCallResult(code, ""), true);
        }
    } else if (name == "ack") {
        // With sign mode 2 the ack alone does not free the radio's place; "nak" and "done" lower
        // the count in every mode.
        if (call->GetReceiverSignMode() != 2) {
            CSiemensTETRADeviceList::Lower(device);
        }
        (void)call->SignWithCode(signSource, 1, std::string());
    } else if (name == "nak") {
        CSiemensTETRADeviceList::Lower(device);
        (void)call->SignWithCode(signSource, 0, std::string());
    } else if (name == "done") {
        CSiemensTETRADeviceList::Lower(device);
        (void)call->SignWithCode(signSource, 3, std::string());
    }
}

// --- the provider ----------------------------------------------------------------------

CServiceProviderSiemensTETRA::CServiceProviderSiemensTETRA() {
    // The interface is shared, so the provider object built last determines the settings for all
    // of them.
    CSiemensTETRAInterface::Instance().Configure(
        GetSetting("IfServer", ""), GetSettingLong("IfPort", 9000), GetSettingLong("MaxDevMsg", 1));
}

CServiceProviderSiemensTETRA::~CServiceProviderSiemensTETRA() = default;

CPhoneNumber CServiceProviderSiemensTETRA::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderSiemensTETRA::Activate() {
    CSiemensTETRAInterface::Instance().Activate();
}

void CServiceProviderSiemensTETRA::Deactivate() {
    CSiemensTETRAInterface::Instance().Deactivate();
}

void CServiceProviderSiemensTETRA::Poll() {
    PageEngineServices& services = GetEngineServices();
    if (CSiemensTETRAInterface::Instance().Poll()) {
        // Asked first so that the failure is reported only when it changes, not on each poll. The
        // value 0 takes it back; an interface that is not configured counts as not connected.
        if (services.IsLineFailureSet(-1, kInterfaceFailure)) {
            (void)services.SetFailure(-1, kInterfaceFailure, 0, nullptr, true);
        }
    } else if (!services.IsLineFailureSet(-1, kInterfaceFailure)) {
        (void)services.SetFailure(-1, kInterfaceFailure, kInterfaceFailureValue,
                                  "TETRA interface not connected", true);
    }
}

std::string CServiceProviderSiemensTETRA::PrepareText(const std::string& text) {
    static constexpr std::pair<const char*, const char*> kEscapes[] = {
        {"\"", "\\u0022"},       {"\xC3\xA4", "\\u00E4"}, {"\xC3\xB6", "\\u00F6"},
        {"\xC3\xBC", "\\u00FC"}, {"\xC3\x9F", "\\u00DF"}, {"\xC3\x84", "\\u00C4"},
        {"\xC3\x96", "\\u00D6"}, {"\xC3\x9C", "\\u00DC"}};
    // Cut before escaping, so the limit counts characters of the message and not of the output:
    // 118 double quotes become 708 characters.
    const std::string cut = FirstCharacters(text, kMaxTextCharacters);
    std::string result;
    // The index moves inside the body, by one byte for a copied byte and by the pattern's length
    // for an escape.
    for (std::size_t i = 0; i < cut.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kEscapes) {
            const std::string_view pattern(from);
            // Comparing at any byte is enough, because the lead byte 0xC3 never occurs inside
            // another UTF-8 character. At the end of the text fewer bytes are compared, so a
            // pattern cannot match past it.
            if (cut.compare(i, pattern.size(), pattern) == 0) {
                result += to;
                i += pattern.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            result += cut[i++];
        }
    }
    return result;
}

void CServiceProviderSiemensTETRA::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    CSiemensTETRAInterface& tetra = CSiemensTETRAInterface::Instance();
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    if (m_sRecipient.empty()) {
        Finish(kResultRecipientUnknown);
        return;
    }
    CSiemensTETRADevice& device = tetra.Devices().Get(m_sRecipient);
    // Kept as an id and not as a pointer: StateSendMessage looks the call up again on each step,
    // since it may be gone by then.
    m_sCallId = call.GetCallId();
    m_sShortCallId = call.GetShortCallId();
    const std::string text = PrepareText(call.GetMessageText(true, true));

    bool ordinary = false;
    std::unique_ptr<CXmlMessageBag> bag;
    if (IsSource(call, SpecialSource::Gone)) {
        CSiemensTETRADeviceList::Lower(device);
        bag = std::make_unique<CXmlMessageBag>("gone");
        (void)bag->SetAttribute("", "addr", m_sRecipient);
        (void)bag->SetAttribute("", "id", m_sShortCallId);
        (void)bag->SetAttributeInt("", "reason", call.m_noticeCode);
        (void)bag->SetAttribute("", "text", text);
    } else if (IsSource(call, SpecialSource::Option)) {
        // Nothing is sent for this source, so it succeeds even without a connection.
        Finish(kResultOk);
        return;
    } else if (IsSource(call, SpecialSource::Processing)) {
        CSiemensTETRADeviceList::Lower(device);
        bag = std::make_unique<CXmlMessageBag>("proc");
        (void)bag->SetAttribute("", "addr", m_sRecipient);
        (void)bag->SetAttribute("", "id", m_sShortCallId);
        (void)bag->SetAttribute("", "usr", call.GetReceiverFullName());
        (void)bag->SetAttribute("", "text", text);
    } else if (IsSource(call, SpecialSource::LogIn) || IsSource(call, SpecialSource::LogOut)) {
        // A login or logout starts the radio's count afresh, whatever answers are still
        // outstanding.
        device.m_nPending = 0;
        bag = std::make_unique<CXmlMessageBag>(IsSource(call, SpecialSource::LogIn) ? "login"
                                                                                    : "logout");
        (void)bag->SetAttribute("", "usr", call.GetReceiverFullName());
    } else {
        ordinary = true;
        // With the default limit of 1, one pending message is enough to report the radio as busy.
        // Special elements skip this check.
        if (device.m_nPending >= tetra.GetMaxDeviceMessages()) {
            Finish(kResultReceiverBusy);
            return;
        }
        // A repeated id is only logged; the message still goes out.
        if (m_sShortCallId == tetra.LastShortCallId()) {
            GetEngineServices().WriteLog(CCallResult(kResultOk, ""),
                                         "CServiceProviderSiemensTETRA::Send: duplicate send\n");
        }
        tetra.LastShortCallId() = m_sShortCallId;
        bag = std::make_unique<CXmlMessageBag>("msg");
        (void)bag->SetAttribute("", "addr", m_sRecipient);
        (void)bag->SetAttribute("", "id", m_sShortCallId);
        (void)bag->SetAttributeInt("", "prio", call.GetPriority());
        (void)bag->SetAttribute(
            "", "t",
            FormatLocaleDateTime(call.m_sendTime, kDatePartDate | kDatePartHour | kDatePartMinute |
                                                      kDatePartSecond));
        (void)bag->SetAttribute("", "text", text);
    }
    // Checked after the element is built, so the count changes made above for special sources stay
    // even if nothing can be sent.
    if (!tetra.IsConnected()) {
        Finish(kResultNoConnection);
        return;
    }
    if (!tetra.Send(bag->GetXml())) {
        Finish(kResultTransmissionFailed);
        return;
    }
    // Special elements get no result to wait for, so taking them is already success.
    if (!ordinary) {
        Finish(kResultOk);
        return;
    }
    // Counted only once the interface took the message.
    if (call.GetReceiverSignMode() != 0) {
        // Calls with sign mode 0 never raise the count and so do not use up the radio's limit.
        ++device.m_nPending;
    }
    m_deadline.Start(kResultWaitMs);
}

void CServiceProviderSiemensTETRA::StateSendMessage() {
    (void)TakeStateChanged();
    PageJobServices* jobs = GetJobServices();
    CCountedObjectPtr<CPageCall> call;
    if (jobs != nullptr) {
        call = jobs->FindCall(m_sCallId, 0, 0, true);
    }
    // -1 means undecided. The order below matters: an abort wins over everything, a missing call
    // comes before any look at its state, and a result that has arrived wins over an expired
    // deadline.
    std::int32_t result = -1;
    if (IsAbortRequested()) {
        result = kResultAborted;
    } else if (!IsValidPageCall(call.Get())) {
        result = kResultTransmissionFailed;
    } else if (call->m_state == kCallAbortedOld) {
        result = kResultAborted;
    } else if (call->m_state != kCallOnLine) {
        // The call has left the line, so its stored result decides, normally the code
        // HandleElement passed to Done.
        result = call->m_result.GetCode();
    } else if (m_deadline.IsExpired()) {
        result = kResultNoConfirmation;
    }
    if (result < 0) {
        return;
    }
    // Runs for every outcome, abort and timeout included, so a radio that never answers does not
    // stay busy.
    CSiemensTETRADeviceList::Lower(CSiemensTETRAInterface::Instance().Devices().Get(m_sRecipient));
    Finish(result);
}
