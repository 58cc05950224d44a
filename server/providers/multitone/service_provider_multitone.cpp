// The on-site paging system: its serial port from the settings, its framed
// protocol, or the TAP core on the same port.
#include "server/providers/multitone/service_provider_multitone.h"

#include "base/text.h"
#include "server/lines/espa444.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/multitone/multitone_frame.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderMultitone, CServiceProviderTAP)

struct MultitoneStates {
    using C = CServiceProviderMultitone;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void RequestState(CAutomat& a) { Of(a).StateRequestState(); }
    static void ReceiveMessage(CAutomat& a) { Of(a).StateReceiveMessage(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void WaitState(CAutomat& a) { Of(a).StateWaitState(); }
};

namespace {

using C = CServiceProviderMultitone;
using S = MultitoneStates;

constexpr AutomatStateRecord kStates[] = {
    {C::kStateRequestState, &S::RequestState, "RequestState"},
    {C::kStateReceiveMessage, &S::ReceiveMessage, "ReceiveMessage"},
    {C::kStateSendMessage, &S::SendMessage, "SendMessage"},
    {C::kStateWaitState, &S::WaitState, "WaitState"},
    kAutomatEndState};
constexpr std::uint32_t kRequestWaitMs = 10000;
constexpr std::uint32_t kAfterNakWaitMs = 5000;
constexpr std::uint32_t kFrameWaitMs = 10000;
constexpr std::uint32_t kPollMs = 1000;

// The "Port" setting counts from 0, so 32 is already out of range and the default 2 opens COM3.
constexpr std::int32_t kPortCount = 32;

// The defaults of the settings.
constexpr std::int32_t kDefaultPort = 2;
constexpr std::int32_t kDefaultBaud = 1200;
constexpr std::int32_t kDefaultDataBits = 7;
constexpr std::int32_t kDefaultParity = 1;
constexpr std::int32_t kDefaultStopBits = 2;
constexpr std::int32_t kDefaultProtocol = 0;

constexpr int kBusy = '2';

} // namespace

CPhoneNumber CServiceProviderMultitone::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// --- connect and disconnect --------------------------------------------------------

void CServiceProviderMultitone::ConnectToService() {
    StartSequence("ConnectToService", nullptr);
    // The protocol is read here and kept, so a changed setting leaves the open connection alone
    // and takes effect at the next connect.
    m_nProtocol = GetSettingLong("Protocol", kDefaultProtocol);
    // On failure the result stays as ConnectSerialFromSettings left it; only success is finished
    // here.
    if (ConnectSerialFromSettings("CServiceProviderMultitone::ConnectToService",
                                  {kDefaultPort, kDefaultBaud, kDefaultDataBits, kDefaultParity,
                                   kDefaultStopBits, kPortCount})) {
        FinishWithError(kResultOk, std::string());
    }
}

void CServiceProviderMultitone::DisconnectFromService() {
    StartSequence("DisconnectFromService", nullptr);
    CloseModemAndPort();
    m_bConnected = false;
    FinishWithError(kResultOk, std::string());
}

// --- send ----------------------------------------------------------------------------

void CServiceProviderMultitone::SendCall(CPageCall& call) {
    if (m_nProtocol == kProtocolTap) {
        CServiceProviderTAP::SendCall(call);
        return;
    }
    // Both fields in their wire form first (one byte a character).
    std::string address = multitone::FieldText(FormatRecipientNumber(call.GetReceiverNumber()));
    // The text is cut while still UTF-8, so the limit counts characters and no multi-byte one is
    // split: 80 characters become 60 bytes in the frame.
    m_sMessage = multitone::FieldText(
        tap::FirstCharacters(call.GetMessageText(true, true), multitone::kMaxMessageCharacters));
    m_nPriority = call.GetPriority();
    m_sServiceCallId.clear();
    m_cAddressMode = 0;
    // A refusal starts the sequence without a state table, so the call ends with a result and
    // nothing goes out on the port.
    const auto refuse = [this](const std::string& why) {
        StartSequence("SendMessage", nullptr);
        FinishWithError(kResultRecipientUnknown, "CServiceProviderMultitone::SendCall: " + why);
    };
    if (address.empty()) {
        refuse("the receiver has no pager address");
        return;
    }
    const auto first = static_cast<unsigned char>(address.front());
    if (first >= '0' && first <= '9') {
        if (address.size() > 4) {
            refuse("a numeric pager address has at most 4 characters");
            return;
        }
        m_cAddressMode = multitone::kModeNumeric;
    } else if (address.front() == 'T') {
        // The "T" only selects the form and is not sent as part of the address: "T12" gives mode
        // 'T' and address "12".
        address.erase(0, 1);
        if (address.size() > 2) {
            refuse("an address after \"T\" has at most 2 characters");
            return;
        }
        m_cAddressMode = multitone::kModeText;
    } else {
        refuse("a pager address starts with a digit or \"T\"");
        return;
    }
    m_sRecipient = address;
    // Three repetitions follow the first attempt: a silent system gets four ENQs, 10 seconds
    // apart, and the call ends after 40 seconds.
    m_nRetryCounter = kRepetitions;
    StartSequence("SendMessage", kStates);
}

// Takes one byte at most, so a state polls instead of waiting; -1 is handled like a byte the state
// does not know.
int CServiceProviderMultitone::ReceiveByte() const {
    if (SerReceiveReady(m_linePort.serialHandle) <= 0) {
        return -1;
    }
    return SerReceiveChar(m_linePort.serialHandle);
}

void CServiceProviderMultitone::FinishWithText(std::int32_t result, const char* routine,
                                               const char* text) {
    FinishWithError(result, FormatText("CServiceProviderMultitone::%s: %s", routine, text));
}

// Entering the current state again sets its change flag, so the state sends its bytes again and
// restarts its timer. With 3 left, four NAKs to the frame mean four frames, then `result`.
void CServiceProviderMultitone::Retry(std::int32_t state, std::int32_t result, const char* text) {
    if (m_nRetryCounter > 0) {
        --m_nRetryCounter;
        GoState(state);
        return;
    }
    FinishWithText(result, "SendMessage", text);
}

// NAK and "2" are left to the caller because SendMessage acts on them, while WaitState lets them
// pass until its timer expires.
bool CServiceProviderMultitone::FinishedByAnswer(int byte, const char* routine) {
    switch (byte) {
    case multitone::kAck:
        FinishWithError(kResultOk, std::string());
        return true;
    case 'B':
    case 'M':
        FinishWithText(kResultInvalidCharacter, routine, "the paging system refused the message");
        return true;
    case 'T':
    case 'U':
        FinishWithText(kResultRecipientUnknown, routine, "the paging system refused the address");
        return true;
    case 'f':
        FinishWithText(kResultTransmissionFailed, routine,
                       "the paging system could not send the page");
        return true;
    default:
        return false;
    }
}

void CServiceProviderMultitone::StateRequestState() {
    // True on the first run after the state was entered, so the ENQ goes out once per entry and
    // later runs only read.
    if (TakeStateChanged()) {
        (void)SerSendChar(m_linePort.serialHandle, multitone::kEnq);
        m_replyTimer.Start(kRequestWaitMs);
    }
    switch (ReceiveByte()) {
    case multitone::kEnq:
        GoState(kStateReceiveMessage);
        return;
    case multitone::kAck:
        GoState(kStateSendMessage);
        return;
    case multitone::kNak:
        // A refusal uses up a repetition: a system that keeps refusing
        // would otherwise hold the call for ever.
        if (m_nRetryCounter <= 0) {
            FinishWithText(kResultBusy, "RequestState", "the paging system refused the request");
            return;
        }
        // The pause ends in Retry below, which takes another repetition. One NAK to every ENQ thus
        // counts 3, 2, 1, 0: two ENQs, two pauses of 5 seconds, then kResultNoAnswer.
        --m_nRetryCounter;
        m_replyTimer.Start(kAfterNakWaitMs);
        break;
    default:
        break;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        Retry(kStateRequestState, kResultNoAnswer, "no answer from the paging system");
    }
}

// The system wants to send: the provider refuses and asks again. The
// refusal uses up a repetition, so a system that keeps asking ends the call.
void CServiceProviderMultitone::StateReceiveMessage() {
    (void)TakeStateChanged();
    (void)SerSendChar(m_linePort.serialHandle, multitone::kNak);
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // The NAK above goes out before this test, so the last request is refused too. Three rounds
    // spend the counter, and the fourth ENQ from the system ends the call.
    if (m_nRetryCounter <= 0) {
        FinishWithText(kResultBusy, "ReceiveMessage",
                       "the paging system kept sending instead of taking the page");
        return;
    }
    --m_nRetryCounter;
    GoState(kStateRequestState);
}

void CServiceProviderMultitone::StateSendMessage() {
    if (TakeStateChanged()) {
        const std::string frame =
            multitone::Frame(m_cAddressMode, m_sRecipient, m_sMessage, m_nPriority);
        for (const char c : frame) {
            (void)SerSendChar(m_linePort.serialHandle, static_cast<std::uint8_t>(c));
        }
        m_replyTimer.Start(kFrameWaitMs);
    }
    const int byte = ReceiveByte();
    if (FinishedByAnswer(byte, "SendMessage")) {
        return;
    }
    // A refused frame is sent again at once, without a new ENQ.
    if (byte == multitone::kNak) {
        Retry(kStateSendMessage, kResultTransmissionFailed, "the paging system refused the frame");
        return;
    }
    // Being busy costs no repetition by itself; the polls in WaitState do.
    if (byte == kBusy) {
        GoState(kStateWaitState);
        return;
    }
    // The abort is looked at after the answer, so a page the system has already acknowledged is
    // reported as sent, not as aborted.
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // Silence goes back to the ENQ, and the counter carries over: one unanswered frame leaves 2,
    // two NAKs to the next frames leave 0, and the third NAK ends the call.
    if (m_replyTimer.IsExpired()) {
        Retry(kStateRequestState, kResultNoAnswer, "no answer to the frame");
    }
}

// The frame is not sent again from here. ENQ now asks for the outcome, and ACK means the page is
// done, not that a frame may follow as in RequestState.
void CServiceProviderMultitone::StateWaitState() {
    if (TakeStateChanged()) {
        (void)SerSendChar(m_linePort.serialHandle, multitone::kEnq);
        m_replyTimer.Start(kPollMs);
    }
    if (FinishedByAnswer(ReceiveByte(), "WaitState")) {
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // Each second without a final answer spends a repetition: with 3 left, four polls go out and
    // the call ends after about 4 seconds.
    if (m_replyTimer.IsExpired()) {
        Retry(kStateWaitState, kResultNoAnswer, "the paging system stayed busy");
    }
}
