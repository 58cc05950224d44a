// The UCP/EMI dialogue that both UCP providers run: over a modem line with
// the telegram module `ucpTel` on the line's serial port, over ISDN with
// `UcpProtTel` on the connection's data channel. `UcpDialogueProvider` puts
// it on top of the provider base it is given; the kind (UcpModemKind,
// UcpIsdnKind) gives the state ids, the class name of the error texts and
// the few places where ISDN differs (no pause before a submission, the
// call asked for before abort and time-out in every wait, result 34).
//
//   "SendMessage"   OpenTelegram, SendMessage1 (operation 01) or
//                   SendMessage2 (operation 51), each answer waited for
//   "RequestState"  OpenTelegram2, RequestState (operation 55), WaitState
//                   (the centre's operation 57), SendStateAck ("R/57/A//")
//
// A telegram module instance lives for one dialogue: every finish closes
// it, and so do Stop and the destructor. Every telegram of a dialogue
// carries the same transaction reference, the dialogue count modulo 100.
// An operation goes out at most six times (five retries); a negative
// answer with code n ends with 128 + n. Results without a text of their
// own clear the text of an earlier sequence, so the ISDN base can show the
// connection's status text for 34.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "comm/timeout.h"
#include "platform/ole_date.h"
#include "server/model/call_result_codes.h"
#include "server/providers/base/service_provider_isdn.h"

class CPageCall;

struct UcpModemKind {
    static constexpr bool kIsdn = false;
    static constexpr const char* kClassName = "CServiceProviderUCP";
    static constexpr const char* kSendSequence = "SendMessage";
    static constexpr const char* kRequestSequence = "RequestState";
    static constexpr std::int32_t kOpenTelegram = 64;
    static constexpr std::int32_t kSendMessage1 = 65;
    static constexpr std::int32_t kSendMessage2 = 66;
    static constexpr std::int32_t kOpenTelegram2 = 68;
    static constexpr std::int32_t kRequestState = 69;
    static constexpr std::int32_t kWaitState = 70;
    static constexpr std::int32_t kSendStateAck = 71;
};

struct UcpIsdnKind {
    static constexpr bool kIsdn = true;
    static constexpr const char* kClassName = "CServiceProviderUCPIsdn";
    static constexpr const char* kSendSequence = "SendMessageIsdn";
    static constexpr const char* kRequestSequence = "RequestStateIsdn";
    static constexpr std::int32_t kOpenTelegram = 118;
    static constexpr std::int32_t kSendMessage1 = 119;
    static constexpr std::int32_t kSendMessage2 = 120;
    static constexpr std::int32_t kOpenTelegram2 = 122;
    static constexpr std::int32_t kRequestState = 123;
    static constexpr std::int32_t kWaitState = 124;
    static constexpr std::int32_t kSendStateAck = 125;
};

template <typename Base, typename Kind> class UcpDialogueProvider : public Base {
public:
    // The pause before the telegram module opens, unless the modem reported
    // an error-corrected connection.
    static constexpr std::uint32_t kOpenPauseMs = 3000;
    static constexpr std::int32_t kRetries = 5;
    static constexpr std::uint32_t kWaitStateMs = 60000;
    static constexpr std::uint32_t kStateAckMs = 20000;
    static constexpr std::size_t kReceiveBufferSize = 1024;

    UcpDialogueProvider() = default;
    ~UcpDialogueProvider() override;

    // Prepares the call (recipient, converted text, validity, flash flag,
    // reference into the call's ServicePassword) and starts "SendMessage".
    void SendCall(CPageCall& call) override;
    // The recipient, the reference and the service call id from the call;
    // starts "RequestState".
    void QueryDeliveryState(CPageCall& call) override;
    // TRUE when the service takes operation 51, FALSE for operation 01.
    [[nodiscard]] virtual bool UseExtendedSubmit() const = 0;

    // Closes the telegram module first.
    void Finish(std::int32_t result) override;
    void Stop() override;

    // What the dialogue keeps between its calls.
    [[nodiscard]] std::int32_t GetTransactionCounter() const { return m_nTransaction; }
    [[nodiscard]] const std::string& GetMessageReference() const { return m_sMessageReference; }
    [[nodiscard]] int GetTelegramHandle() const { return m_nTelegram; }
    [[nodiscard]] std::int32_t GetResponseTimeout() const { return m_nResponseTimeout; }

protected:
    // The AdC of a call, for the submission and the inquiry alike; the
    // base's recipient form here.
    [[nodiscard]] virtual std::string MakeRecipientAddress(CPageCall& call);
    // The call's message text as SendCall read it for the provider, before
    // any conversion: a variant that sends its own form of it takes it from
    // here, so the receiver's message handling runs once per send.
    [[nodiscard]] const std::string& GetProviderText() const { return m_sProviderText; }
    // The converted text the next submission sends; a variant may replace
    // it after SendCall (the message reference stays the one made by it).
    [[nodiscard]] const std::u32string& GetConvertedMessage() const { return m_sMessage; }
    void SetConvertedMessage(std::u32string text) { m_sMessage = std::move(text); }

    // Further parts of the call's message (converted texts), sent one after
    // another on the same dialogue; a variant fills them after SendCall.
    std::deque<std::u32string> m_pendingParts;
    // Seconds an operation waits for its answer.
    std::int32_t m_nResponseTimeout = 40;

private:
    using Self = UcpDialogueProvider<Base, Kind>;

    void StateOpenTelegram();
    void StateSendMessage(bool extended);
    void StateOpenTelegram2();
    void StateRequestState();
    void StateWaitState();
    void StateSendStateAck();

    static void OpenTelegram(CAutomat& a) { static_cast<Self&>(a).StateOpenTelegram(); }
    static void SendMessage1(CAutomat& a) { static_cast<Self&>(a).StateSendMessage(false); }
    static void SendMessage2(CAutomat& a) { static_cast<Self&>(a).StateSendMessage(true); }
    static void OpenTelegram2(CAutomat& a) { static_cast<Self&>(a).StateOpenTelegram2(); }
    static void RequestState(CAutomat& a) { static_cast<Self&>(a).StateRequestState(); }
    static void WaitState(CAutomat& a) { static_cast<Self&>(a).StateWaitState(); }
    static void SendStateAck(CAutomat& a) { static_cast<Self&>(a).StateSendStateAck(); }

    static constexpr AutomatStateRecord kSendStates[] = {
        {Kind::kOpenTelegram, &Self::OpenTelegram, "OpenTelegram"},
        {Kind::kSendMessage1, &Self::SendMessage1, "SendMessage1"},
        {Kind::kSendMessage2, &Self::SendMessage2, "SendMessage2"},
        kAutomatEndState};
    static constexpr AutomatStateRecord kRequestStates[] = {
        {Kind::kOpenTelegram2, &Self::OpenTelegram2, "OpenTelegram2"},
        {Kind::kRequestState, &Self::RequestState, "RequestState"},
        {Kind::kWaitState, &Self::WaitState, "WaitState"},
        {Kind::kSendStateAck, &Self::SendStateAck, "SendStateAck"},
        kAutomatEndState};

    // The transport of the kind.
    [[nodiscard]] int OpenModule();
    void CloseModule();
    [[nodiscard]] bool SendTelegram(const std::string& telegram, const std::string& shown);
    // A received telegram into the buffer; nullopt when none waits.
    [[nodiscard]] std::optional<std::string> ReceiveTelegram();
    [[nodiscard]] bool SendDone();
    // ISDN: the connection carries no call any more.
    [[nodiscard]] bool IsCallLost();
    // The pause before opening: none, or a time in ms.
    [[nodiscard]] std::optional<std::uint32_t> OpenPause(bool inquiry);

    void End(std::int32_t result, const std::string& text = std::string());
    [[nodiscard]] std::string ErrorText(const char* routine, const char* text) const;
    void OpenedTelegram(std::int32_t nextState);
    // A failed attempt: the same state again while retries are left, else
    // 13 (or 129 with the centre's text for error code 1).
    void FailedAttempt(std::int32_t retryState, bool errorCode1 = false,
                       const std::string& text = std::string());
    // A negative answer: code 1 is a failed attempt, code 2 ends with 13
    // where `code2NoAnswer`, everything else with 128 + code.
    void NegativeAnswer(int code, const std::string& text, std::int32_t retryState,
                        bool code2NoAnswer);
    void AnswerToSubmission(const std::string& text, bool extended);
    // Sends an operation and starts the wait for its answer; on failure
    // ends with 4 and the routine's text.
    [[nodiscard]] bool SendOperation(int operation, const char* routine);
    // A wait with no answer yet: the call lost (34), an abort, or the
    // answer's time up (another attempt).
    void AwaitAnswer(std::int32_t retryState);
    void TakeServiceCallId(const std::string& text);
    // The fields of the next operation; `shown` masks the authentication code.
    [[nodiscard]] std::string BuildOperation(int operation, bool shown) const;
    void PrepareRecipient(CPageCall& call);

    int m_nTelegram = 0;
    std::int32_t m_nRetries = 0;
    CTimeout m_tResponse;
    // After the acknowledgement of operation 57 left the module: its way
    // off the port before the module closes.
    CTimeout m_tDrain;
    std::string m_sRecipient;
    std::string m_sProviderText;
    std::u32string m_sMessage;
    std::string m_sMessageReference;
    bool m_bUseValidity = false;
    COleDateTime m_validityEnd;
    std::uint8_t m_bFlash = 0;
    std::int32_t m_nTransaction = 0;
    // The found flag of the delivery-state query: the centre still lists
    // the message.
    bool m_bFound = false;
    std::array<char, kReceiveBufferSize> m_receiveBuffer{};
};

extern template class UcpDialogueProvider<CServiceProviderAutomat, UcpModemKind>;
extern template class UcpDialogueProvider<CServiceProviderAutomatIsdn, UcpIsdnKind>;
