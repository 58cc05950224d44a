// The serial display port and the acknowledged telegram automaton.
#include "server/providers/display/serial_display_link.h"

#include "base/text.h"
#include "comm/tambrel.h"
#include "server/lines/espa444.h"
#include "server/model/call_result_codes.h"
#include "server/providers/display/display_page.h"
#include "server/providers/display/display_telegrams.h"

// Opens the serial port around a call and drives a send-and-confirm loop over it. SendMessage lays
// the text out into m_page and starts the state table; the steps then go from line entry to
// sending to waiting for the reply, and Confirmed chooses whether the next step is a new line or
// another telegram of the same one. Derived classes supply the telegram, the address and the
// position, while the retry count, the reply matching and the discard are kept here. The port must
// be open before SendMessage, as the steps only use the stored handle.
IMPLEMENT_RUNTIME_CLASS(CServiceProviderSerialDisplay, CServiceProviderAutomatOffline)
IMPLEMENT_RUNTIME_CLASS(CServiceProviderAcknowledgedDisplay, CServiceProviderSerialDisplay)

struct AcknowledgedStates {
    using C = CServiceProviderAcknowledgedDisplay;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void SendLine(CAutomat& a) { Of(a).StateSendLine(); }
    static void SendData(CAutomat& a) { Of(a).StateSendData(); }
    static void WaitReply(CAutomat& a) { Of(a).StateWaitReply(); }
};

namespace {

using C = CServiceProviderAcknowledgedDisplay;
using S = AcknowledgedStates;

constexpr AutomatStateRecord kSendMessageStates[] = {
    {C::kStateSendLine, &S::SendLine, "SendLine"},
    {C::kStateSendData, &S::SendData, "SendData"},
    {C::kStateWaitReply, &S::WaitReply, "WaitRepy"},
    kAutomatEndState};

} // namespace

CServiceProviderSerialDisplay::~CServiceProviderSerialDisplay() {
    Stop();
    ClosePort();
}

CPhoneNumber CServiceProviderSerialDisplay::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// Handle 0 means no port, so the reset makes repeated calls harmless: connecting, disconnecting
// and the destructor all come through here.
void CServiceProviderSerialDisplay::ClosePort() {
    if (m_linePort.serialHandle != 0) {
        SerClose(m_linePort.serialHandle);
        m_linePort.serialHandle = 0;
    }
}

void CServiceProviderSerialDisplay::ConnectToService() {
    StartSequence("ConnectToService", nullptr);
    // A port left from an earlier call is closed first, since its handle would be overwritten
    // below and could not be closed any more.
    ClosePort();
    m_bConnected = false;
    const std::int32_t setting = GetSettingLong("Port", kDefaultPort);
    ReadDisplaySettings();
    SerParams params{};
    InitSerParams(params);
    // The setting counts from 0 and the port number from 1, so the default 2 opens port 3.
    params.port = static_cast<std::uint16_t>(setting + 1);
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = SER_HANDSHAKE_NONE;
    params.outQueueSize = static_cast<std::uint32_t>(kSendQueueBytes);
    std::uint32_t flags = 0;
    const int handle = OpenSerialPort(params, flags);
    // Any flag, a corrected value too, means the port is not as asked.
    if (flags != 0 || handle == 0) {
        // The handle is not yet in m_linePort, so ClosePort would miss it and it has to be closed
        // here.
        if (handle != 0) {
            SerClose(handle);
        }
        Finish(kResultPortNotAvailable);
        return;
    }
    m_linePort.serialHandle = handle;
    (void)SerControl(handle, SER_CONTROL_RTS_ON);
    (void)SerControl(handle, SER_CONTROL_DTR_ON);
    CServiceProviderAutomatOffline::ConnectToService();
}

void CServiceProviderSerialDisplay::DisconnectFromService() {
    ClosePort();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

CServiceProviderAcknowledgedDisplay::CServiceProviderAcknowledgedDisplay() = default;

CServiceProviderAcknowledgedDisplay::~CServiceProviderAcknowledgedDisplay() {
    Stop();
}

void CServiceProviderAcknowledgedDisplay::SendMessage(const std::string& layoutSpecification,
                                                      const std::string& attributeList,
                                                      const std::string& text) {
    StartSequence("SendMessage", kSendMessageStates);
    m_page.RemoveAll();
    m_page.LayoutText(layoutSpecification, attributeList, display::WithoutControlCharacters(text));
    if (m_page.IsEmpty()) {
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderAcknowledgedDisplay::SendMessage: the layout \"" +
                            layoutSpecification + "\" gives no line");
        return;
    }
    // Must follow every new layout: a position left at the end of the last page would make
    // StartLine report the new one as done, and the call would end with success and nothing sent.
    ResetPosition();
}

void CServiceProviderAcknowledgedDisplay::StateSendLine() {
    (void)TakeStateChanged();
    if (!StartLine()) {
        Finish(kResultOk);
        return;
    }
    // The tries are refilled per line, not per telegram; a line whose Confirmed goes straight back
    // to state 68 shares them among its telegrams.
    m_nRetries = kTries;
    GoState(kStateSendData);
}

void CServiceProviderAcknowledgedDisplay::StateSendData() {
    (void)TakeStateChanged();
    SendData();
    m_replyDeadline.Start(kReplyTimeoutMs);
    GoState(kStateWaitReply);
}

void CServiceProviderAcknowledgedDisplay::Retry(std::int32_t result) {
    // Counts down before the test: from 3, the first two failures send again and the third ends
    // the call.
    if (--m_nRetries <= 0) {
        Finish(result);
        return;
    }
    GoState(kStateSendData);
}

void CServiceProviderAcknowledgedDisplay::StateWaitReply() {
    // Only on entry, so that a resent telegram is matched from the first byte while later steps
    // keep the progress made, such as four bytes now and two in the next step.
    if (TakeStateChanged()) {
        m_expected = display::ExpectedReply(CurrentAddress());
        m_nReplyPosition = 0;
        m_bDiscarding = false;
    }
    const int port = GetPortHandle();
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // Drops the rest of a wrong reply for the whole discard time, so that its late bytes are not
    // matched against the answer to the next try.
    if (m_bDiscarding) {
        while (port != 0 && SerReceiveReady(port) > 0) {
            (void)SerReceiveChar(port);
        }
        if (m_discardDeadline.IsExpired()) {
            m_bDiscarding = false;
            Retry(m_nDiscardResult);
        }
        return;
    }
    // The deadline runs from the sending and is not extended by matching bytes, so the whole reply
    // has to arrive within it. With handle 0 nothing is read and the try ends here.
    if (m_replyDeadline.IsExpired()) {
        Retry(kResultNoConfirmation);
        return;
    }
    while (port != 0 && SerReceiveReady(port) > 0) {
        const int byte = SerReceiveChar(port);
        // The cast keeps expected bytes from 0x80 up positive; a signed char would compare as
        // negative and never equal the received value.
        if (byte == static_cast<std::uint8_t>(m_expected[m_nReplyPosition])) {
            if (++m_nReplyPosition == m_expected.size()) {
                // Confirmed; what follows belongs to the next reply.
                GoState(Confirmed());
                return;
            }
            continue;
        }
        // Position 2 means that the first two bytes matched, so this third one is read as the
        // display's status; a mismatch elsewhere is a plain transmission failure. The result is
        // reported only if no try is left.
        m_nDiscardResult = m_nReplyPosition == 2
                               ? display::ReplyStatusResult(static_cast<char>(byte))
                               : kResultTransmissionFailed;
        m_bDiscarding = true;
        m_discardDeadline.Start(kDiscardMs);
        return;
    }
}
