// The Danish SMS gateway's login and framed dialogue.
#include "server/providers/sonofon/service_provider_sms_sonofon.h"

#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/config/setup.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/sonofon/sonofon_frame.h"

// Sends one page as a polled dialogue, first a text login and then framed requests. SendCall fills
// the fields and resets the retry budget and the sequence counter, after which the automat runs
// the handler that kStates lists for the current state. A handler takes the bytes that have
// arrived, then moves on through EnterState or looks at the abort request and the deadlines.
// EnterState clears the receive buffer, sends what the state has to send and starts its deadline,
// so a state must be changed through it. Failures go through Retry, which spends one budget shared
// by the states.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSSonofon, CServiceProviderAutomat)

struct SmsSonofonStates {
    using C = CServiceProviderSMSSonofon;
    // The cast is unchecked, so kStates may only be started by a CServiceProviderSMSSonofon. These
    // static functions give the table plain function pointers to the private handlers.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void SendLogin(CAutomat& a) { Of(a).StateSendLogin(); }
    static void SendPassword(CAutomat& a) { Of(a).StateSendPassword(); }
    static void Request(CAutomat& a) { Of(a).StateRequest(); }
};

namespace {

using C = CServiceProviderSMSSonofon;
using S = SmsSonofonStates;

// The three framed states share one handler, which asks IsInState which of them is running. Their
// numbers must stay consecutive and in this order, because the handler moves on with state + 1.
constexpr AutomatStateRecord kStates[] = {
    {C::kStateSendLogin, &S::SendLogin, "SendLogin"},
    {C::kStateSendPassword, &S::SendPassword, "SendPassword"},
    {C::kStateEstablishSession, &S::Request, "EstablishSession"},
    {C::kStateSubmitShortMessage, &S::Request, "SumbmitShortMessage"},
    {C::kStateTerminateSession, &S::Request, "TerminateSession"},
    kAutomatEndState};

constexpr std::uint32_t kTraceCategory = trace::kCategoryProtocolStates;
// The gateway's installations log on with these unless configured.
constexpr const char* kDefaultUserId = "71392917";
constexpr const char* kDefaultPin = "2917";
// The highest priority ("*", 0) through 4 go out as urgent.
constexpr std::uint16_t kLastUrgentPriority = 4;

// A frame for a trace line: control bytes as "{%02X}".
std::string Shown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        // Without the cast a byte above 0x7F could be negative and would be printed with its sign
        // bits. SOH becomes "{01}" and LF "{0A}", so a frame stays on one trace line.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            shown += FormatText("{%02X}", static_cast<unsigned>(byte));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

CServiceProviderSMSSonofon::~CServiceProviderSMSSonofon() {
    // The PIN does not outlive the provider in freed memory.
    m_sPin.assign(m_sPin.size(), '\0');
}

CPhoneNumber CServiceProviderSMSSonofon::GetDefaultAccessNumber() const {
    return CPhoneNumber("45", "40", "593333", false);
}

CPhoneNumber CServiceProviderSMSSonofon::GetDefaultRecipientPrefix() const {
    return CPhoneNumber("45", "", "", false);
}

std::string CServiceProviderSMSSonofon::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("EFG");
}

char CServiceProviderSMSSonofon::GetPriorityDigit() const {
    return m_nPriorityValue == 15 ? 'F' : '0';
}

void CServiceProviderSMSSonofon::SendCall(CPageCall& call) {
    // Control bytes go before the text is framed, since an LF inside the message would end the
    // frame early: "hel\r\nlo" is sent as "hello".
    m_sRecipient = sonofon::WithoutControls(FormatRecipientNumber(call.GetReceiverNumber()));
    m_sMessage = sonofon::WithoutControls(call.GetMessageText(true, true));
    m_nPriorityValue = call.GetPriority() <= kLastUrgentPriority ? 15 : 0;
    m_sPassword.clear();
    m_sUserId = GetSetting("BrugerID", kDefaultUserId);
    m_sPin = GetSetting("PinCode", kDefaultPin);
    // The reveal needs the settings file of an installed setup. Without one, or with an empty PIN,
    // the value is used as it was read.
    if (const CSetup* setup = GetInstalledSetup(); setup != nullptr && !m_sPin.empty()) {
        CProfile profile(setup->GetSettingsFilePath());
        m_sPin = RevealProtectedSetting(CSection(profile, "Settings"), m_sPin);
    }
    // Both counters belong to one call. Without the reset a second page would start with the spent
    // budget and the running digit of the first.
    m_nRetries = kRetries;
    m_nSequence = 1;
    StartSequence("SendMessage", kStates);
    if (const int port = GetLinePort().serialHandle; port != 0) {
        ModemResultReset(port);
    }
    EnterState(kStateSendLogin);
}

void CServiceProviderSMSSonofon::SendText(const std::string& text) {
    // With no open port, or nothing to send, the call does nothing and reports nothing. The
    // state's deadline is then what ends the wait, and the result of the send is ignored for the
    // same reason.
    const int port = GetLinePort().serialHandle;
    if (port == 0 || text.empty()) {
        return;
    }
    (void)SerSendBuffer(port, reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<int>(text.size()));
}

std::string CServiceProviderSMSSonofon::RequestBody(std::int32_t state) const {
    switch (state) {
    case kStateEstablishSession:
        return "0001"
               "00"
               "45" +
               m_sUserId + m_sPin;
    case kStateSubmitShortMessage:
        // For recipient 4540123456, priority 2 and the text "hello" the body is
        // "00034540123456Fhello". The message comes last and has no length field, so the frame's
        // end marks its end.
        return "0003" + m_sRecipient + GetPriorityDigit() + m_sMessage;
    default:
        return "0002";
    }
}

void CServiceProviderSMSSonofon::EnterState(std::int32_t id) {
    GoState(id);
    // Leftovers of the previous state must not be taken for an answer in this one, such as the
    // half line of an answer that never got its LF.
    m_sReceived.clear();
    m_bOverflow = false;
    switch (id) {
    case kStateSendLogin:
        SendText("\r");
        m_timeout.Start(kLoginWaitMs);
        m_repeatTimeout.Start(kCarriageReturnMs);
        break;
    case kStateSendPassword:
        m_timeout.Start(kLoginWaitMs);
        break;
    default: {
        // Each request takes a fresh digit, a repeated one too, so a late answer to the earlier
        // attempt no longer matches m_cDigit. After digit F the sequence goes on with 0.
        m_cDigit = sonofon::SequenceDigit(m_nSequence);
        ++m_nSequence;
        const std::string body = RequestBody(id);
        SendText(sonofon::BuildFrame(m_cDigit, body));
        // The log-on's fields and check are kept out of the trace: the
        // check alone would give the PIN away.
        const std::string shown = id == kStateEstablishSession
                                      ? std::string(1, m_cDigit) + "0001 (log-on)"
                                      : Shown(std::string(1, m_cDigit) + body);
        TraceCategoryPrintf(kTraceCategory, "CServiceProviderSMSSonofon::EnterState: %s sent\n",
                            shown.c_str());
        m_timeout.Start(id == kStateSubmitShortMessage ? kSubmitWaitMs : kAnswerWaitMs);
        break;
    }
    }
}

void CServiceProviderSMSSonofon::Retry(std::int32_t state) {
    // The budget is counted down before the test, so 3 allows two repeats: 3 to 2 and 2 to 1 enter
    // the state again, and the third failure reaches 0 and ends the call with kResultNoAnswer.
    --m_nRetries;
    if (m_nRetries > 0) {
        TraceCategoryPrintf(kTraceCategory,
                            "CServiceProviderSMSSonofon::Retry: state %d again, %d left\n",
                            static_cast<int>(state), static_cast<int>(m_nRetries));
        EnterState(state);
        return;
    }
    FinishWithError(kResultNoAnswer,
                    FormatText("CServiceProviderSMSSonofon::Retry: no valid answer of the "
                               "gateway in state %d",
                               static_cast<int>(state)));
}

bool CServiceProviderSMSSonofon::ReceiveLine(bool framed) {
    const int port = GetLinePort().serialHandle;
    if (port == 0) {
        return false;
    }
    // Takes only what is already waiting and never blocks; an unfinished line stays in m_sReceived
    // for the next poll. Bytes after an LF are left in the port for the following call.
    while (SerReceiveReady(port) > 0) {
        std::uint8_t byte = 0;
        if (SerReceiveBuffer(port, &byte, 1) != 1) {
            break;
        }
        if (byte == static_cast<std::uint8_t>(sonofon::kLf)) {
            m_sReceived += sonofon::kLf;
            return true;
        }
        // The buffer takes 256 bytes before this limit acts. A text line is then cut to its last
        // 64, enough to keep a prompt that is arriving in pieces.
        if (m_sReceived.size() < sonofon::kMaxAnswer) {
            m_sReceived += static_cast<char>(byte);
        } else if (framed) {
            // Too long for an answer: the rest up to its LF is dropped.
            m_bOverflow = true;
        } else {
            // A prompt comes last: the text before it can go.
            m_sReceived.erase(0, m_sReceived.size() - kPromptTail);
            m_sReceived += static_cast<char>(byte);
        }
    }
    return false;
}

void CServiceProviderSMSSonofon::StateSendLogin() {
    const bool line = ReceiveLine(false);
    // The prompt ends without an LF, so the buffer is searched on every poll and not only when a
    // line is complete.
    if (m_sReceived.find("login:") != std::string::npos) {
        SendText("dtomgc\r");
        EnterState(kStateSendPassword);
        return;
    }
    // Another complete line shows the gateway is still talking, so the next CR is put off by a
    // full interval. A silent gateway gets one about every 2 s until the 10 s deadline.
    if (line) {
        m_sReceived.clear();
        m_repeatTimeout.Start(kCarriageReturnMs);
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_timeout.IsExpired()) {
        Retry(kStateSendLogin);
    } else if (m_repeatTimeout.IsExpired()) {
        SendText("\r");
        m_repeatTimeout.Start(kCarriageReturnMs);
    }
}

void CServiceProviderSMSSonofon::StateSendPassword() {
    const bool line = ReceiveLine(false);
    if (m_sReceived.find("password:") != std::string::npos ||
        m_sReceived.find("Password:") != std::string::npos) {
        SendText(m_sPassword + "\r");
        EnterState(kStateEstablishSession);
        return;
    }
    // The login name was sent in lower case, so a mere echo of it does not match here.
    if (m_sReceived.find("DTOMGC\n") != std::string::npos) {
        EnterState(kStateEstablishSession);
        return;
    }
    if (line) {
        m_sReceived.clear();
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_timeout.IsExpired()) {
        // The password state cannot be repeated alone, because the prompt comes only after the
        // login name. The retry therefore starts again at the login.
        Retry(kStateSendLogin);
    }
}

void CServiceProviderSMSSonofon::StateRequest() {
    const std::int32_t state = IsInState(kStateEstablishSession)     ? kStateEstablishSession
                               : IsInState(kStateSubmitShortMessage) ? kStateSubmitShortMessage
                                                                     : kStateTerminateSession;
    if (ReceiveLine(true)) {
        // Any complete line counts as the answer, even an empty one. If it is overflowed, fails
        // the check or carries another digit, it costs a retry like a refusal does.
        const std::optional<int> status =
            m_bOverflow ? std::nullopt : sonofon::AnswerStatus(m_sReceived, m_cDigit);
        TraceCategoryPrintf(kTraceCategory, "CServiceProviderSMSSonofon::StateRequest: %s\n",
                            Shown(m_sReceived).c_str());
        if (status && *status == 0) {
            if (state == kStateTerminateSession) {
                Finish(kResultOk);
            } else {
                EnterState(state + 1);
            }
        } else if (state == kStateTerminateSession && m_nRetries <= 1) {
            // The gateway took the message; sending it again would repeat it.
            TraceCategoryPrintf(kTraceCategory,
                                "CServiceProviderSMSSonofon::StateRequest: log-off refused, "
                                "the message was accepted\n");
            Finish(kResultOk);
        } else {
            Retry(state);
        }
        return;
    }
    // Here an abort is looked at only once the deadline has passed, so an answer to the log-off
    // that still arrives decides the result first.
    if (state == kStateTerminateSession) {
        if (m_timeout.IsExpired()) {
            if (IsAbortRequested()) {
                Finish(kResultAborted);
            } else {
                TraceCategoryPrintf(kTraceCategory,
                                    "CServiceProviderSMSSonofon::StateRequest: no answer to the "
                                    "log-off, the message was accepted\n");
                Finish(kResultOk);
            }
        }
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_timeout.IsExpired()) {
        Retry(state);
    }
}
