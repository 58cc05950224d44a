// The Bosch message server: its serial port, the telegram of a call and
// the acknowledged, supervised reply.
#include "server/providers/paging/service_provider_bosch.h"

#include "base/charset.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "server/lines/espa444.h"
#include "server/model/receiver.h"
#include "server/providers/paging/bosch_telegram.h"

// SendCall builds and stores the framed telegram without writing it; StateSendCommand writes it
// and waits for the ACK, StateReceiveReply collects the reply up to ETX, and CheckReply
// acknowledges and judges it. A failed attempt goes through Repeat, which returns to
// StateSendCommand, so m_sTelegram must keep its content until the call ends. The outcome is
// parked in m_nPendingResult and m_sPendingText until the ACK has left the port. ConnectToService
// must come first, as it reads the protocol that decides how the telegram is built and the reply
// is read.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderBosch, CServiceProviderAutomatOffline)

struct BoschStates {
    using C = CServiceProviderBosch;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void SendCommand(CAutomat& a) { Of(a).StateSendCommand(); }
    static void ReceiveReply(CAutomat& a) { Of(a).StateReceiveReply(); }
    static void CheckReply(CAutomat& a) {
        // The first step in the state judges the reply; later steps just wait for the ACK to
        // leave. Without this split each step would acknowledge the reply and sign the call again.
        if (Of(a).TakeStateChanged()) {
            Of(a).CheckReply();
            return;
        }
        Of(a).FinishOnceAcknowledged();
    }
};

namespace {

using C = CServiceProviderBosch;
using S = BoschStates;

constexpr AutomatStateRecord kStates[] = {{C::kStateSendCommand, &S::SendCommand, "SendCommand"},
                                          {C::kStateReceiveReply, &S::ReceiveReply, "ReceiveReply"},
                                          {C::kStateCheckReply, &S::CheckReply, "CheckReply"},
                                          kAutomatEndState};

constexpr std::int32_t kDefaultPort = 2;
constexpr std::int32_t kDefaultBaud = 9600;
constexpr std::int32_t kDefaultProtocol = 1;
constexpr std::int32_t kHighestPort = 999;

// A flooding line is read in slices, so that one step never takes long.
constexpr int kMaxBytesPerStep = 64;

// The reply as text for an error text: its printable bytes.
std::string ReplyText(const std::uint8_t* bytes, std::int32_t length) {
    std::string text;
    for (std::int32_t i = 0; i < length; ++i) {
        // Other bytes become a dot, so the text keeps the reply's length: the bytes 2, "r", "A", 3
        // read ".rA.".
        text += bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.';
    }
    return text;
}

} // namespace

CServiceProviderBosch::~CServiceProviderBosch() {
    CloseModemAndPort();
}

CPhoneNumber CServiceProviderBosch::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderBosch::ConnectToService() {
    StartSequence("ConnectToService", nullptr);
    const std::int32_t port = GetSettingLong("Port", kDefaultPort);
    const std::int32_t baud = GetSettingLong("Baud", kDefaultBaud);
    m_nProtocol = GetSettingLong("Protocol", kDefaultProtocol);
    TraceCategoryPrintf(trace::UserTraceCategory(1),
                        "CServiceProviderBosch::ConnectToService: COM%d, %ld\n",
                        static_cast<int>(port), static_cast<long>(baud));
    // The range is checked before the cast to 16 bits below; 65538 would otherwise wrap to 2 and
    // open COM2.
    if (port < 1 || port > kHighestPort) {
        FinishWithError(kResultPortNotAvailable,
                        FormatText("CServiceProviderBosch::ConnectToService: the setting \"Port\" "
                                   "of section \"%s\" is %d, not 1 to %d",
                                   GetName().c_str(), static_cast<int>(port), kHighestPort));
        return;
    }
    // A connect without a disconnect: the settings may name another port.
    CloseModemAndPort();
    m_bConnected = false;

    SerParams params{};
    InitSerParams(params);
    params.port = static_cast<std::uint16_t>(port);
    params.baud = static_cast<std::uint32_t>(baud);
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = SER_HANDSHAKE_NONE;
    std::uint32_t flags = 0;
    const int handle = OpenSerialPort(params, flags);
    if ((flags & TAMBREL_FLAG_ERRORS) != 0 || handle == 0) {
        FinishWithError(kResultPortNotAvailable,
                        FormatText("CServiceProviderBosch::ConnectToService: port COM%d could not "
                                   "be opened (0x%X)",
                                   static_cast<int>(port), flags));
        return;
    }
    m_nPort = port;
    m_linePort.serialHandle = handle;
    (void)SerControl(handle, SER_CONTROL_RTS_ON);
    (void)SerControl(handle, SER_CONTROL_DTR_ON);
    CServiceProviderAutomatOffline::ConnectToService();
}

void CServiceProviderBosch::DisconnectFromService() {
    CloseModemAndPort();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

void CServiceProviderBosch::SendCall(CPageCall& call) {
    StartSequence("SendAlpha", kStates);
    // The states need the call after SendCall has returned, so a counted pointer is kept; they
    // still test it with IsValidPageCall before use.
    m_pCall = &call;
    const std::string recipient =
        ConvertUtf8ToCharset(CHARSET_ANSI, FormatRecipientNumber(call.GetReceiverNumber()));
    const std::string text =
        bosch::CleanText(ConvertUtf8ToCharset(CHARSET_ANSI, call.GetMessageText(true, true)));
    if (recipient.empty()) {
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderBosch::SendCall: the receiver has no recipient number");
        return;
    }
    const std::optional<std::string> body =
        bosch::BuildBody(m_nProtocol, bosch::SplitRecipient(recipient), text);
    if (!body) {
        FinishWithError(kResultGeneralError,
                        FormatText("CServiceProviderBosch::SendCall: the setting \"Protocol\" of "
                                   "section \"%s\" is %d, not 0 to 3",
                                   GetName().c_str(), static_cast<int>(m_nProtocol)));
        return;
    }
    if (m_linePort.serialHandle == 0) {
        FinishWithError(kResultPortNotAvailable, "CServiceProviderBosch::SendCall: not connected");
        return;
    }
    // A refused call has returned above, so the telegram and the count change only for a call that
    // will be sent. StateSendCommand does the writing, at the first attempt and at each
    // repetition.
    m_sTelegram = bosch::Frame(*body);
    m_nRepetitionsLeft = kRepetitions;
}

void CServiceProviderBosch::Repeat(const char* why) {
    TraceCategoryPrintf(trace::kCategoryProtocolStates, "CServiceProviderBosch::Repeat: %s\n", why);
    // One count serves NAK, silence and bad replies alike. With kRepetitions at 3, the first three
    // failures find 3, 2 and 1 and send again; the fourth finds 0 and ends the call, and its text
    // names the last reason.
    if (m_nRepetitionsLeft <= 0) {
        FinishWithError(
            kResultTransmissionFailed,
            FormatText("CServiceProviderBosch::Repeat: %s, %d times", why, kRepetitions + 1));
        return;
    }
    --m_nRepetitionsLeft;
    GoState(kStateSendCommand);
}

void CServiceProviderBosch::StateSendCommand() {
    const int port = m_linePort.serialHandle;
    // True on the step that enters the state, also when Repeat comes back here, so each attempt
    // flushes, writes and starts the deadline once. The flush removes what a failed attempt left
    // in the port, such as the tail of an overlong reply, which could be taken for an ACK or NAK.
    if (TakeStateChanged()) {
        SerReceiveFlush(port);
        (void)SerSendBuffer(port, reinterpret_cast<const std::uint8_t*>(m_sTelegram.data()),
                            static_cast<int>(m_sTelegram.size()));
        m_acknowledgeTimeout.Start(kAcknowledgeWaitMs);
    }
    if (m_acknowledgeTimeout.IsExpired()) {
        Repeat("no ACK or NAK from the server");
        return;
    }
    for (int n = 0; n < kMaxBytesPerStep && SerReceiveReady(port) > 0; ++n) {
        const char byte = static_cast<char>(SerReceiveChar(port));
        if (byte == bosch::kAck) {
            // Reading stops at once: bytes behind the ACK may already belong to the reply and stay
            // in the port for StateReceiveReply.
            GoState(kStateReceiveReply);
            return;
        }
        if (byte == bosch::kNak) {
            Repeat("the server answered NAK");
            return;
        }
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    }
}

void CServiceProviderBosch::StateReceiveReply() {
    const int port = m_linePort.serialHandle;
    if (TakeStateChanged()) {
        m_reply.fill(0);
        m_nReplyLength = 0;
        m_replyTimeout.Start(kReplyWaitMs);
    }
    // The call can be finished elsewhere during the long wait; its own result is then passed on
    // and the reply is no longer awaited.
    if (IsValidPageCall(m_pCall.Get()) && m_pCall->IsFinished()) {
        FinishWithError(m_pCall->m_result.GetCode(), m_pCall->m_result.GetInfoText());
        return;
    }
    if (IsValidPageCall(m_pCall.Get()) && m_pCall->m_state == kCallAbortedOld) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimeout.IsExpired()) {
        Repeat("no reply from the server");
        return;
    }
    for (int n = 0; n < kMaxBytesPerStep && SerReceiveReady(port) > 0; ++n) {
        // Tested before the read, so nothing is stored past the buffer's end. An ETX as the 20th
        // byte still completes the reply, since the loop leaves for CheckReply before the test
        // below.
        if (m_nReplyLength >= static_cast<std::int32_t>(kReplyBufferSize)) {
            break;
        }
        const auto byte = static_cast<std::uint8_t>(SerReceiveChar(port));
        m_reply[static_cast<std::size_t>(m_nReplyLength++)] = byte;
        if (byte == static_cast<std::uint8_t>(bosch::kEtx)) {
            GoState(kStateCheckReply);
            return;
        }
    }
    if (m_nReplyLength >= static_cast<std::int32_t>(kReplyBufferSize)) {
        Repeat("the reply ran past 20 bytes without ETX");
    }
}

void CServiceProviderBosch::CheckReply() {
    (void)SerSendChar(m_linePort.serialHandle, static_cast<std::uint8_t>(bosch::kAck));
    const std::string reply(reinterpret_cast<const char*>(m_reply.data()),
                            static_cast<std::size_t>(m_nReplyLength));
    const std::optional<std::string> body = bosch::ReplyBody(reply);
    // The letter's position in the reply counts from its STX.
    const std::size_t letterAt = m_nProtocol == 3 ? 7 : 2;
    // A body of at least letterAt characters makes both indexes used below valid. With protocol 1
    // the body "rB" has size 2 and its letter at index 1; with protocol 3 the letter is at index
    // 6.
    if (!body || body->size() < letterAt) {
        Repeat("the reply is no frame or its checksum is wrong");
        return;
    }
    const std::string replyText = ReplyText(m_reply.data(), m_nReplyLength);
    const std::string unexpected =
        "CServiceProviderBosch::CheckReply: Unexpected response: " + replyText;
    const std::string outcome =
        "CServiceProviderBosch::CheckReply: the server answered " + replyText;
    const char kind = m_nProtocol == 0 ? 'l' : 'r';
    // A well-formed reply of the wrong kind is final; only a damaged one leads to a repetition.
    if ((*body)[0] != kind) {
        EndAfterAcknowledge(kResultNoAnswer, unexpected);
        return;
    }
    switch ((*body)[letterAt - 1]) {
    case 'A':
        EndAfterAcknowledge(kResultOutcomeA, outcome);
        return;
    case 'B':
        // The result is 0 whether or not the call is signed; a receiver without sign steps gets no
        // signature.
        if (IsValidPageCall(m_pCall.Get()) && IsValidReceiver(&m_pCall->GetReceiver()) &&
            m_pCall->GetReceiver().GetSignStepCount() >= 1) {
            (void)m_pCall->SignWithCode("BoschAlpha", 1, std::string());
        }
        EndAfterAcknowledge(kResultOk, std::string());
        return;
    case 'D':
        // With the other protocols "D" leaves the switch and ends as an unexpected response.
        if (m_nProtocol != 3) {
            break;
        }
        [[fallthrough]];
    case 'X':
        EndAfterAcknowledge(kResultBadConfiguration, outcome);
        return;
    default:
        break;
    }
    EndAfterAcknowledge(kResultNoAnswer, unexpected);
}

// The port's close purges its output: the ACK to the reply leaves first
// (it takes milliseconds; the bound is for a line held by flow control).
void CServiceProviderBosch::EndAfterAcknowledge(std::int32_t result, const std::string& text) {
    // Parked because the finish may come in a later step. The direct call below ends the sequence
    // now if the ACK is already out; otherwise BoschStates::CheckReply asks again at the following
    // steps.
    m_nPendingResult = result;
    m_sPendingText = text;
    m_acknowledgeTimeout.Start(kAcknowledgeSendMs);
    FinishOnceAcknowledged();
}

void CServiceProviderBosch::FinishOnceAcknowledged() {
    // Once the deadline has passed the result is given out even with the ACK still in the port, so
    // a held line delays the outcome but does not change it.
    if (SerSendDone(m_linePort.serialHandle) != 0 || m_acknowledgeTimeout.IsExpired()) {
        FinishWithError(m_nPendingResult, m_sPendingText);
    }
}
