// The TAP dialogue over an ISDN data call: the sequence "SendMessageIsdn"
// on the telegram module TapProtTel.
#include "server/providers/tap/service_provider_tap_isdn.h"

#include <cstring>

#include "base/trace.h"
#include "platform/text_encoding.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_RUNTIME_CLASS(CServiceProviderTAPIsdn, CServiceProviderAutomatIsdn)

struct ServiceProviderTapIsdnStates {
    static CServiceProviderTAPIsdn& Of(CAutomat& a) {
        return static_cast<CServiceProviderTAPIsdn&>(a);
    }
    static void OpenTelegram(CAutomat& a) { Of(a).StateOpenTelegram(); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void RxActivate(CAutomat& a) { Of(a).StateRxActivate(); }
    static void TxRqSendMessage(CAutomat& a) { Of(a).StateTxRqSendMessage(); }
    static void RxTapReady(CAutomat& a) { Of(a).StateRxTapReady(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void Disconnect(CAutomat& a) { Of(a).StateDisconnect(); }
};

namespace {

using S = CServiceProviderTAPIsdn;
using States = ServiceProviderTapIsdnStates;

constexpr AutomatStateRecord kSendMessageIsdnStates[] = {
    {S::kStateOpenTelegram, &States::OpenTelegram, "OpenTelegram"},
    {S::kStateConnect, &States::Connect, "Connect"},
    {S::kStateRxActivate, &States::RxActivate, "RxActivate"},
    {S::kStateTxRqSendMessage, &States::TxRqSendMessage, "TxRqSendMessage"},
    {S::kStateRxTapReady, &States::RxTapReady, "RxTapReady"},
    {S::kStateSendMessage, &States::SendMessage, "SendMessage"},
    {S::kStateDisconnect, &States::Disconnect, "Disconnect"},
    kAutomatEndState};
constexpr int kSendAccepted = 0;
constexpr int kSendLoggedOff = 2;
constexpr int kSendNotAccepted = 10;
constexpr int kSendRefused = 20;

constexpr std::uint32_t kLogonReplyMs = 10000;
constexpr std::uint32_t kActivityWaitMs = 20000;
constexpr std::uint32_t kRequestWaitMs = 2000;
constexpr std::uint32_t kReadyWaitMs = 20000;
constexpr std::uint32_t kMessageReplyMs = 20000;
constexpr std::uint32_t kLogoffReplyMs = 10000;
constexpr std::int32_t kLogonRetries = 3;
constexpr std::int32_t kMessageRetries = 5;
constexpr std::size_t kReplyBufferSize = 160;
constexpr std::size_t kActivityBufferSize = 1024;

constexpr char kSendRequest[] = {'\x11', '\r'};
constexpr std::uint8_t kReadySequence[] = {0x1B, '[', 'p', '\r'};

} // namespace

CServiceProviderTAPIsdn::~CServiceProviderTAPIsdn() {
    m_sRecipient.clear();
    m_sMessage.clear();
    m_sLogonText.clear();
    CloseTelegram();
}

void CServiceProviderTAPIsdn::CloseTelegram() {
    if (m_nTelegram != 0 && TapProtTelIsOpen(m_nTelegram) != 0) {
        TapProtTelClose(m_nTelegram);
    }
    m_nTelegram = 0;
}

void CServiceProviderTAPIsdn::Stop() {
    CloseTelegram();
    CServiceProviderAutomatIsdn::Stop();
}

void CServiceProviderTAPIsdn::Finish(std::int32_t result) {
    CloseTelegram();
    CServiceProviderAutomatIsdn::Finish(result);
}

void* CServiceProviderTAPIsdn::Channel() const {
    return static_cast<telegram::ConnectionDataChannel*>(m_pConnection.get());
}

void CServiceProviderTAPIsdn::SendCall(CPageCall& call) {
    SendMessageIsdn(call, call.GetMessageText(true, true));
}

void CServiceProviderTAPIsdn::SendMessageIsdn(CPageCall& call, const std::string& text) {
    m_sMessage = text;
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    m_sMessage = m_bEscape ? tap::ConvertByEscapes(m_sMessage) : tap::ConvertByTable(m_sMessage);
    const CSetup* setup = GetInstalledSetup();
    m_bValidityOption = setup != nullptr && setup->m_useValidityPeriod != 0;
    m_validityEnd = call.m_signDeadline;
    m_sServiceCallId.clear();
    m_nRetryCounter = kLogonRetries;
    StartSequence("SendMessageIsdn", kSendMessageIsdnStates);
}

std::string CServiceProviderTAPIsdn::BuildMessageData() const {
    std::string message = m_sMessage;
    if (SupportsValidityPeriod() && m_bValidityOption) {
        message += tap::ValidityBlock(m_validityEnd);
    }
    return tap::MessageData(m_sRecipient, message);
}

void CServiceProviderTAPIsdn::StateOpenTelegram() {
    CloseTelegram();
    m_nTelegram = m_pConnection ? TapProtTelOpen(Channel(), 0) : 0;
    if (m_nTelegram == 0) {
        FinishWithError(kResultGeneralError,
                        "CServiceProviderTAPIsdn::OpenTelegram: Could not open protocol.");
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_nExtraReplySeconds != 0) {
        const auto low = static_cast<std::uint8_t>(m_nExtraReplySeconds & 0xFF);
        const std::uint8_t setup[2] = {low, low};
        (void)TapProtTelPutSetup(m_nTelegram, setup, sizeof setup);
    }
    GoState(m_bLogonPath ? kStateConnect : kStateRxActivate);
}

void CServiceProviderTAPIsdn::StateConnect() {
    if (TakeStateChanged()) {
        const std::string logon = platform::Utf8ToWindows1252(m_sLogonText);
        if (TapProtTelSend(m_nTelegram, TAP_KIND_LOGON, logon.data(),
                           static_cast<std::uint32_t>(logon.size())) == 0) {
            FinishWithError(kResultGeneralError,
                            "CServiceProviderTAPIsdn::Connect: Failed to send data.");
            return;
        }
        m_replyTimer.Start(static_cast<std::uint32_t>(m_nExtraReplySeconds) * 1000u +
                           kLogonReplyMs);
    }
    if (TapProtTelSendDone(m_nTelegram) != 0 && TapProtTelSendState(m_nTelegram) == kSendAccepted) {
        m_nRetryCounter = kMessageRetries;
        GoState(kStateSendMessage);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        if (m_nRetryCounter-- != 0) {
            TapProtTelReset(m_nTelegram);
            GoState(kStateConnect);
            return;
        }
        Finish(kResultNoAnswer);
    }
}

void CServiceProviderTAPIsdn::StateRxActivate() {
    if (TakeStateChanged()) {
        m_replyTimer.Start(kActivityWaitMs);
    }
    if (TapProtTelReceiveReady(m_nTelegram) != 0) {
        char discarded[kActivityBufferSize];
        std::int32_t kind = 0;
        (void)TapProtTelReceive(m_nTelegram, discarded, &kind, sizeof discarded);
        GoState(kStateTxRqSendMessage);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        Finish(kResultNoAnswer);
    }
}

void CServiceProviderTAPIsdn::StateTxRqSendMessage() {
    if (TakeStateChanged()) {
        if (TapProtTelSend(m_nTelegram, TAP_KIND_BLOCK, kSendRequest, sizeof kSendRequest) == 0) {
            FinishWithError(kResultGeneralError,
                            "CServiceProviderTAPIsdn::TyRqSendMessage: Failed to send data.");
            return;
        }
        m_replyTimer.Start(kRequestWaitMs);
    }
    if (TapProtTelSendDone(m_nTelegram) != 0 || m_replyTimer.IsExpired()) {
        GoState(kStateRxTapReady);
    }
}

void CServiceProviderTAPIsdn::StateRxTapReady() {
    if (TakeStateChanged()) {
        m_nRetryCounter = 0;
        m_replyTimer.Start(kReadyWaitMs);
    }
    // One byte a step, straight from the connection: the module would read
    // the sequence as a sign-off or drop it.
    if (m_pConnection && m_pConnection->ReceiveReady() > 0) {
        const auto byte = static_cast<std::uint8_t>(m_pConnection->ReceiveChar());
        if (byte == kReadySequence[m_nRetryCounter]) {
            ++m_nRetryCounter;
        } else {
            m_nRetryCounter = 0;
        }
        if (m_nRetryCounter > 3) {
            TapProtTelReset(m_nTelegram);
            GoState(kStateSendMessage);
        }
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        Finish(kResultNoAnswer);
    }
}

void CServiceProviderTAPIsdn::RetryMessage() {
    if (m_nRetryCounter-- != 0) {
        GoState(kStateSendMessage);
        return;
    }
    Finish(kResultNoAnswer);
}

void CServiceProviderTAPIsdn::StateSendMessage() {
    if (TakeStateChanged()) {
        TapProtTelReset(m_nTelegram);
        const std::string data = BuildMessageData();
        if (TapProtTelSend(m_nTelegram, TAP_KIND_BLOCK, data.data(),
                           static_cast<std::uint32_t>(data.size())) == 0) {
            FinishWithError(kResultGeneralError,
                            "CServiceProviderTAPIsdn::SendMessage: Failed to send data.");
            return;
        }
        m_replyTimer.Start(static_cast<std::uint32_t>(m_nExtraReplySeconds) * 1000u +
                           kMessageReplyMs);
    }
    const bool done = TapProtTelSendDone(m_nTelegram) != 0;
    const int state = TapProtTelSendState(m_nTelegram);
    if (done) {
        switch (state) {
        case kSendAccepted:
            GoState(kStateDisconnect);
            return;
        case kSendLoggedOff:
            Finish(kResultOk);
            return;
        case kSendNotAccepted:
            RetryMessage();
            return;
        case kSendRefused: {
            std::string reply;
            if (TapProtTelReceiveReady(m_nTelegram) != 0) {
                char buffer[kReplyBufferSize];
                std::memset(buffer, 0, sizeof buffer);
                std::int32_t kind = 0;
                const std::uint32_t length =
                    TapProtTelReceive(m_nTelegram, buffer, &kind, sizeof buffer);
                reply = tap::ReplyText(buffer, length, sizeof buffer);
            }
            FinishWithError(tap::ReplyCode(reply), reply);
            return;
        }
        default:
            Finish(kResultNoAnswer);
            return;
        }
    }
    if (state == kSendLoggedOff || !m_pConnection || !m_pConnection->IsCallActive()) {
        Finish(kResultConnectionDropped);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        RetryMessage();
    }
}

void CServiceProviderTAPIsdn::StateDisconnect() {
    if (TakeStateChanged()) {
        if (TapProtTelSend(m_nTelegram, TAP_KIND_LOGOFF, nullptr, 0) == 0) {
            FinishWithError(kResultGeneralError,
                            "CServiceProviderTAPIsdn::Disconnect: Failed to send data.");
            return;
        }
        m_replyTimer.Start(kLogoffReplyMs);
    }
    if (TapProtTelSendDone(m_nTelegram) != 0 &&
        TapProtTelSendState(m_nTelegram) == kSendLoggedOff) {
        Finish(kResultOk);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        // As over a modem: the centre has the message, a failure would
        // page twice.
        TracePrintf("CServiceProviderTAPIsdn::Disconnect: %s: no answer to the logoff; the "
                    "message was accepted\n",
                    GetName().c_str());
        Finish(kResultOk);
    }
}
