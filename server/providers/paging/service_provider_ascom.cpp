// The ascom host interface: its serial port from the settings, one
// telegram a call and its one-character answer.
#include "server/providers/paging/service_provider_ascom.h"

#include "base/charset.h"
#include "base/text.h"
#include "server/lines/espa444.h"
#include "server/model/page_call.h"

// SendCall checks the setup and the recipient, writes the telegram in one go and starts the reply
// deadline; the automaton then steps through StateReceiveReply until an answer, an abort or the
// deadline ends the sequence. ConnectToService has to run first, since it reads the protocol and
// opens the port. Connect and disconnect have no states and so pass no table to StartSequence. A
// refusal in SendCall ends the started sequence with a result before a byte is written.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderAscom, CServiceProviderAutomatOffline)

struct AscomStates {
    static void ReceiveReply(CAutomat& a) {
        static_cast<CServiceProviderAscom&>(a).StateReceiveReply();
    }
};

namespace {

constexpr AutomatStateRecord kStates[] = {
    {CServiceProviderAscom::kStateReceiveReply, &AscomStates::ReceiveReply, "ReceiveReply"},
    kAutomatEndState};

constexpr std::int32_t kPortCount = 999;

constexpr std::int32_t kDefaultPort = 2;
constexpr std::int32_t kDefaultBaud = 1200;
constexpr std::int32_t kDefaultDataBits = 7;
constexpr std::int32_t kDefaultParity = 1;
constexpr std::int32_t kDefaultStopBits = 1;
constexpr std::int32_t kLineProtocol = 0;

// A flooding line is read in slices, so that one step never takes long.
constexpr int kMaxBytesPerStep = 64;

// A field in Windows-1252 that cannot end the frame or a field early.
std::string FieldText(const std::string& utf8) {
    std::string field;
    for (const char c : ConvertUtf8ToCharset(CHARSET_ANSI, utf8)) {
        // The cast matters: where char is signed, "ä" (0xE4) would be negative, test below 0x20
        // and be dropped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            continue;
        }
        // A blank takes the place of the separator, so "1/2" becomes "1 2" and does not run
        // together as "12".
        field += c == '<' || c == '>' || c == '/' ? ' ' : c;
    }
    return field;
}

} // namespace

CPhoneNumber CServiceProviderAscom::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderAscom::BuildTelegram(const std::string& recipient,
                                                 const std::string& text, std::uint16_t priority) {
    std::string body = FieldText(text);
    // The cut comes after the conversion, where one character is one byte, so 74 counts characters
    // and none is split; a text of 80 keeps its first 74.
    if (body.size() > kMaxTextLength) {
        body.resize(kMaxTextLength);
    }
    std::string telegram = "<" + FieldText(recipient) + "/" + body;
    // Recipient "12" and text "Fire" give "<12/Fire/0>" at priority 4 and "<12/Fire>" at 5.
    if (priority < kFirstNormalPriority) {
        telegram += "/0";
    }
    return telegram + ">";
}

void CServiceProviderAscom::ConnectToService() {
    StartSequence("ConnectToService", nullptr);
    m_nProtocol = GetSettingLong("Protocol", kLineProtocol);
    if (ConnectSerialFromSettings("CServiceProviderAscom::ConnectToService",
                                  {kDefaultPort, kDefaultBaud, kDefaultDataBits, kDefaultParity,
                                   kDefaultStopBits, kPortCount})) {
        FinishWithError(kResultOk, std::string());
    }
}

void CServiceProviderAscom::DisconnectFromService() {
    StartSequence("DisconnectFromService", nullptr);
    CloseModemAndPort();
    m_bConnected = false;
    FinishWithError(kResultOk, std::string());
}

void CServiceProviderAscom::SendCall(CPageCall& call) {
    StartSequence("SendCall", kStates);
    if (m_nProtocol != kLineProtocol) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderAscom::SendCall: the setting \"Protocol\" of "
                                   "section \"%s\" is %d; only 0 (line) exists",
                                   GetName().c_str(), static_cast<int>(m_nProtocol)));
        return;
    }
    const std::string recipient = FormatRecipientNumber(call.GetReceiverNumber());
    // Tested on the cleaned field, because a number made up of control bytes is not empty itself
    // but would leave nothing between "<" and "/".
    if (FieldText(recipient).empty()) {
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderAscom::SendCall: the receiver has no recipient number");
        return;
    }
    if (m_linePort.serialHandle == 0) {
        FinishWithError(kResultPortNotAvailable, "CServiceProviderAscom::SendCall: not connected");
        return;
    }
    const std::string telegram =
        BuildTelegram(recipient, call.GetMessageText(true, true), call.GetPriority());
    // A late answer to an earlier call must not answer this one.
    SerReceiveFlush(m_linePort.serialHandle);
    (void)SerSendBuffer(m_linePort.serialHandle,
                        reinterpret_cast<const std::uint8_t*>(telegram.data()),
                        static_cast<int>(telegram.size()));
    // The deadline starts here and not in the state, as the telegram is written once and the state
    // has no entry work.
    m_replyTimeout.Start(kReplyWaitMs);
}

void CServiceProviderAscom::StateReceiveReply() {
    (void)TakeStateChanged();
    // Bytes are read before the abort and the deadline are tested, so an answer found in this
    // slice decides the call even when the deadline has passed. Skipped bytes use up the slice
    // too; what is left waits for the next step.
    for (int n = 0; n < kMaxBytesPerStep && SerReceiveReady(m_linePort.serialHandle) > 0; ++n) {
        const int byte = SerReceiveChar(m_linePort.serialHandle);
        if (byte == 'A') {
            FinishWithError(kResultOk, std::string());
            return;
        }
        if (byte == 'N') {
            FinishWithError(kResultTransmissionFailed,
                            "CServiceProviderAscom::ReceiveReply: the paging system refused the "
                            "call (N)");
            return;
        }
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimeout.IsExpired()) {
        FinishWithError(kResultNoConfirmation,
                        FormatText("CServiceProviderAscom::ReceiveReply: no \"A\" or \"N\" within "
                                   "%u ms",
                                   kReplyWaitMs));
    }
}
