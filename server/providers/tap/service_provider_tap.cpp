// The TAP dialogue over a modem line: the sequence "SendMessage" on the
// telegram module tapTel.
#include "server/providers/tap/service_provider_tap.h"

#include <cstring>

#include "base/trace.h"
#include "platform/text_encoding.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_RUNTIME_CLASS(CServiceProviderTAP, CServiceProviderAutomat)

struct ServiceProviderTapStates {
    static CServiceProviderTAP& Of(CAutomat& a) { return static_cast<CServiceProviderTAP&>(a); }
    static void OpenTelegram(CAutomat& a) { Of(a).StateOpenTelegram(); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void Disconnect(CAutomat& a) { Of(a).StateDisconnect(); }
};

namespace {

constexpr AutomatStateRecord kSendMessageStates[] = {
    {CServiceProviderTAP::kStateOpenTelegram, &ServiceProviderTapStates::OpenTelegram,
     "OpenTelegram"},
    {CServiceProviderTAP::kStateConnect, &ServiceProviderTapStates::Connect, "Connect"},
    {CServiceProviderTAP::kStateSendMessage, &ServiceProviderTapStates::SendMessage, "SendMessage"},
    {CServiceProviderTAP::kStateDisconnect, &ServiceProviderTapStates::Disconnect, "Disconnect"},
    kAutomatEndState};
constexpr int kSendAccepted = 0;
constexpr int kSendLoggedOff = 2;
constexpr int kSendNotAccepted = 10;
constexpr int kSendRefused = 20;

constexpr std::uint32_t kStartPauseMs = 1000;
constexpr std::uint32_t kLogonReplyMs = 10000;
constexpr std::uint32_t kMessageReplyMs = 20000;
constexpr std::uint32_t kLogoffReplyMs = 10000;
constexpr std::int32_t kLogonRetries = 3;
constexpr std::int32_t kMessageRetries = 5;
constexpr std::size_t kReplyBufferSize = 160;
// The variants without logon read shorter replies.
constexpr std::size_t kVariantReplyBufferSize = 80;
constexpr std::uint32_t kGreetingWaitMs = 30000;

} // namespace

std::string CServiceProviderTAP::TakeReply(int handle, std::size_t bufferSize) {
    if (tapTelReceiveReady(handle) == 0) {
        return {};
    }
    std::string buffer(bufferSize, '\0');
    std::int32_t kind = 0;
    const std::uint32_t length =
        tapTelReceive(handle, buffer.data(), &kind, static_cast<std::uint32_t>(buffer.size()));
    return tap::ReplyText(buffer.data(), length, buffer.size());
}

void CServiceProviderTAP::EvaluateBlockAnswer(bool sendDone, const CTimeout& timeout,
                                              std::int32_t acceptedState, std::int32_t retryState) {
    if (sendDone) {
        if (const int state = tapTelSendState(m_nTelegram); state == kSendAccepted) {
            GoState(acceptedState);
        } else {
            EvaluateNotAccepted(state, retryState, kVariantReplyBufferSize);
        }
        return;
    }
    if (timeout.IsExpired()) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
        } else {
            RetryOrFail(retryState);
        }
    }
}

CServiceProviderTAP::~CServiceProviderTAP() {
    m_sRecipient.clear();
    m_sMessage.clear();
    m_sLogonText.clear();
    CloseTelegram();
}

bool CServiceProviderTAP::SendTelegram(std::int32_t kind, const std::string& data,
                                       const std::string& where) {
    if (tapTelSend(m_nTelegram, kind, data.data(), static_cast<std::uint32_t>(data.size())) != 0) {
        return true;
    }
    FinishWithError(kResultGeneralError, where + ": Failed to send data.");
    return false;
}

void CServiceProviderTAP::CloseTelegram() {
    if (m_nTelegram != 0) {
        tapTelClose(m_nTelegram);
        m_nTelegram = 0;
    }
}

void CServiceProviderTAP::Stop() {
    CloseTelegram();
    CServiceProviderAutomat::Stop();
}

void CServiceProviderTAP::Finish(std::int32_t result) {
    CloseTelegram();
    CServiceProviderAutomat::Finish(result);
}

bool CServiceProviderTAP::IsDAVedezLine() const {
    const CLineSetup* line = FindLineSetup();
    return line != nullptr && line->m_port >= 1 && line->m_davedez;
}

void CServiceProviderTAP::SendCall(CPageCall& call) {
    m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
    m_sMessage = tap::FirstCharacters(call.GetMessageText(true, true), kMaxMessageCharacters);
    if (!IsDAVedezLine()) {
        m_sMessage =
            m_bEscape ? tap::ConvertByEscapes(m_sMessage) : tap::ConvertByTable(m_sMessage);
    }
    const CSetup* setup = GetInstalledSetup();
    m_bValidityOption = setup != nullptr && setup->m_useValidityPeriod != 0;
    m_validityEnd = call.m_signDeadline;
    m_sServiceCallId.clear();
    m_nRetryCounter = kLogonRetries;
    StartSequence("SendMessage", kSendMessageStates);
}

void CServiceProviderTAP::QueryDeliveryState(CPageCall& call) {
    if (SupportsValidityPeriod()) {
        m_sRecipient = FormatRecipientNumber(call.GetReceiverNumber());
        m_sMessage = call.GetMessageText(true, true);
        m_sLogonText = call.m_servicePassword;
        m_sServiceCallId = call.m_serviceCallId;
    }
    // The centre cannot be asked: the result of an earlier sequence must
    // not stand for this call, and the line waits for a finish.
    CServiceProviderAutomat::QueryDeliveryState(call);
}

std::string CServiceProviderTAP::BuildMessageData() const {
    std::string message = m_sMessage;
    if (SupportsValidityPeriod() && m_bValidityOption) {
        message += tap::ValidityBlock(m_validityEnd);
    }
    return tap::MessageData(m_sRecipient, message);
}

void CServiceProviderTAP::StateOpenTelegram() {
    CloseTelegram();
    (void)SerReceiveFlush(m_linePort.serialHandle);
    m_nTelegram = tapTelOpen(m_linePort.serialHandle, 0);
    if (m_nTelegram == 0) {
        FinishWithError(kResultGeneralError,
                        "CServiceProviderTAP::OpenTelegram: Could not open protocol.");
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_nExtraReplySeconds != 0) {
        const auto low = static_cast<std::uint8_t>(m_nExtraReplySeconds & 0xFF);
        const std::uint8_t setup[2] = {low, low};
        (void)tapTelPutSetup(m_nTelegram, setup, sizeof setup);
    }
    GoState(kStateConnect);
}

void CServiceProviderTAP::StateConnect() {
    if (TakeStateChanged()) {
        m_startTimer.Start(kStartPauseMs);
    }
    if (m_startTimer.IsRunning()) {
        if (m_startTimer.IsExpired()) {
            const std::string logon = platform::Utf8ToWindows1252(m_sLogonText);
            if (!SendTelegram(TAP_KIND_LOGON, logon, "CServiceProviderTAP::Connect")) {
                return;
            }
            m_replyTimer.Start(static_cast<std::uint32_t>(m_nExtraReplySeconds) * 1000u +
                               kLogonReplyMs);
            m_startTimer.Stop();
        }
        return;
    }
    if (tapTelSendDone(m_nTelegram) != 0 && tapTelSendState(m_nTelegram) == kSendAccepted) {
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
            tapTelReset(m_nTelegram);
            GoState(kStateConnect);
            return;
        }
        Finish(kResultNoAnswer);
    }
}

void CServiceProviderTAP::RetryOrFail(std::int32_t retryState) {
    if (m_nRetryCounter-- != 0) {
        GoState(retryState);
        return;
    }
    Finish(kResultNoAnswer);
}

void CServiceProviderTAP::EvaluateNotAccepted(int sendState, std::int32_t retryState,
                                              std::size_t bufferSize) {
    switch (sendState) {
    case kSendNotAccepted:
        RetryOrFail(retryState);
        return;
    case kSendRefused: {
        const std::string reply = TakeReply(m_nTelegram, bufferSize);
        FinishWithError(tap::ReplyCode(reply), reply);
        return;
    }
    default:
        Finish(kResultNoAnswer);
        return;
    }
}

void CServiceProviderTAP::StateSendMessage() {
    if (TakeStateChanged()) {
        tapTelReset(m_nTelegram);
        const std::string data = BuildMessageData();
        if (!SendTelegram(TAP_KIND_BLOCK, data, "CServiceProviderTAP::SendMessage")) {
            return;
        }
        m_replyTimer.Start(static_cast<std::uint32_t>(m_nExtraReplySeconds) * 1000u +
                           kMessageReplyMs);
    }
    if (tapTelSendState(m_nTelegram) == kSendLoggedOff) {
        Finish(kResultConnectionDropped);
        return;
    }
    if (tapTelSendDone(m_nTelegram) != 0) {
        if (const int state = tapTelSendState(m_nTelegram); state != kSendAccepted) {
            EvaluateNotAccepted(state, kStateSendMessage, kReplyBufferSize);
            return;
        }
        const std::string reply = TakeReply(m_nTelegram, kReplyBufferSize);
        if (!reply.empty()) {
            if (const std::int32_t code = tap::ReplyCode(reply); code != tap::kReplyUnknown) {
                FinishWithError(code, reply);
                return;
            }
        }
        GoState(kStateDisconnect);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_replyTimer.IsExpired()) {
        RetryOrFail(kStateSendMessage);
    }
}

void CServiceProviderTAP::StateDisconnect() {
    StepLogoff("CServiceProviderTAP", 1);
}

void CServiceProviderTAP::StepLogoff(const char* owner, int polls) {
    if (TakeStateChanged()) {
        if (!SendTelegram(TAP_KIND_LOGOFF, {}, Where(owner))) {
            return;
        }
        m_replyTimer.Start(kLogoffReplyMs);
    }
    for (int i = 0; i < polls; ++i) {
        if (tapTelSendDone(m_nTelegram) != 0 && tapTelSendState(m_nTelegram) == kSendLoggedOff) {
            Finish(kResultOk);
            return;
        }
    }
    if (m_replyTimer.IsExpired()) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        // The centre took the message already: a failure here would page
        // the receiver a second time.
        TracePrintf("%s: %s: no answer to the logoff; the message was accepted\n",
                    Where(owner).c_str(), GetName().c_str());
        Finish(kResultOk);
    }
}

// --- the dialogue without logon ---------------------------------------------------

std::string CServiceProviderTAP::Where(const char* owner) {
    return std::string(owner) + "::" + GetCurrentStateName();
}

void CServiceProviderTAP::NoLogonOpenTelegram(const NoLogonDialogue& dialogue) {
    for (int i = 0; i < 3; ++i) {
        (void)SerSendChar(m_linePort.serialHandle, 0x01);
    }
    m_nTelegram = tapTelOpen(m_linePort.serialHandle, 0);
    if (m_nTelegram == 0) {
        FinishWithError(kResultGeneralError, Where(dialogue.owner) + ": Could not open protocol.");
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    GoState(dialogue.validateState);
}

void CServiceProviderTAP::NoLogonGetValidateData(const NoLogonDialogue& dialogue) {
    if (TakeStateChanged()) {
        m_replyTimer.Start(kGreetingWaitMs);
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    for (int i = 0; i < dialogue.polls; ++i) {
        if (tapTelReceiveReady(m_nTelegram) != 0) {
            (void)TakeReply(m_nTelegram, kVariantReplyBufferSize);
            (void)SerSendChar(m_linePort.serialHandle, 0x11);
            (void)SerSendChar(m_linePort.serialHandle, 0x0D);
            GoState(dialogue.readyState);
            return;
        }
    }
    if (m_replyTimer.IsExpired()) {
        Finish(kResultNoAnswer);
    }
}

void CServiceProviderTAP::NoLogonWaitReady(const NoLogonDialogue& dialogue) {
    if (TakeStateChanged()) {
        m_replyTimer.Start(dialogue.readyWaitMs);
    }
    if (m_replyTimer.IsExpired()) {
        SerReceiveFlush(m_linePort.serialHandle);
        GoState(dialogue.sendState);
    }
}

void CServiceProviderTAP::NoLogonSendMessage(const NoLogonDialogue& dialogue) {
    if (TakeStateChanged()) {
        const std::string data = tap::MessageData(m_sRecipient, m_sMessage);
        if (!SendTelegram(TAP_KIND_BLOCK, data, Where(dialogue.owner))) {
            return;
        }
        m_replyTimer.Start(kMessageReplyMs);
    }
    bool done = false;
    for (int i = 0; i < dialogue.polls && !done; ++i) {
        done = tapTelSendDone(m_nTelegram) != 0;
    }
    EvaluateBlockAnswer(done, m_replyTimer, dialogue.disconnectState, dialogue.sendState);
}

void CServiceProviderTAP::NoLogonDisconnect(const NoLogonDialogue& dialogue) {
    StepLogoff(dialogue.owner, dialogue.polls);
}
