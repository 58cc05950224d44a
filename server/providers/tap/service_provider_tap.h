// `CServiceProviderTAP`: the abstract base of the paging and SMS services
// reached by modem and spoken to in TAP. The modem base dials the centre and
// hangs up; this class runs the TAP dialogue on the open serial port through
// the telegram module `tapTel`, in the sequence
//
//   "SendMessage"  59 OpenTelegram, 60 Connect, 61 SendMessage, 62 Disconnect
//
// (log on after a one-second pause, the message block, log off), once per
// message. Every way out of the sequence closes the telegram instance.
// The operator variants answer the constants and may set the extra reply
// time, the logon text and the escape flag; the paging services without
// logon run their own sequence on the states of `NoLogonDialogue`.
//
// The logon text is a password of the centre: it goes only into the logon
// telegram, never into a trace or an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "platform/ole_date.h"
#include "server/providers/base/service_provider_automat.h"

class CServiceProviderTAP : public CServiceProviderAutomat {
    DECLARE_RUNTIME_CLASS(CServiceProviderTAP)

public:
    static constexpr std::int32_t kStateOpenTelegram = 59;
    static constexpr std::int32_t kStateConnect = 60;
    static constexpr std::int32_t kStateSendMessage = 61;
    static constexpr std::int32_t kStateDisconnect = 62;

    // The part of the message the centre takes over a modem.
    static constexpr std::size_t kMaxMessageCharacters = 160;

    // The dialogue without logon of the paging services: three 01 bytes,
    // the centre's greeting block answered with DC1 CR, a wait, the message
    // block, the logoff. A service gives its states, its wait before the
    // block and how often one step polls the module; error texts and traces
    // name `owner` and the running state.
    struct NoLogonDialogue {
        const char* owner;
        std::int32_t validateState;
        std::int32_t readyState;
        std::int32_t sendState;
        std::int32_t disconnectState;
        std::uint32_t readyWaitMs;
        int polls;
    };

    CServiceProviderTAP() = default;
    // Closes a telegram instance still open.
    ~CServiceProviderTAP() override;

    // Closes the telegram instance, then finishes.
    void Finish(std::int32_t result) override;
    // A sequence stopped from outside releases its telegram instance too.
    void Stop() override;

    // Recipient, message (160 characters, converted unless the line is a
    // DAVedez gateway line), validity option and end; then "SendMessage".
    void SendCall(CPageCall& call) override;
    // TAP cannot ask the centre: a variant with the validity block takes
    // over the call's data; both finish at once with 0.
    void QueryDeliveryState(CPageCall& call) override;

    // True when the centre takes the validity block after the text.
    [[nodiscard]] virtual bool SupportsValidityPeriod() const = 0;

    // What a call's sequence works on (for the variants and the tests).
    [[nodiscard]] const std::string& GetRecipient() const { return m_sRecipient; }
    [[nodiscard]] const std::string& GetMessage() const { return m_sMessage; }
    [[nodiscard]] int GetTelegramHandle() const { return m_nTelegram; }

protected:
    // A line with a serial port and the DAVedez flag.
    [[nodiscard]] bool IsDAVedezLine() const;
    // The message telegram's data, with the validity block where it goes.
    [[nodiscard]] std::string BuildMessageData() const;

    // The reply telegram waiting in the module, at most `bufferSize` bytes,
    // as text; empty when none waits.
    [[nodiscard]] static std::string TakeReply(int handle, std::size_t bufferSize);
    // The centre's answer to the block the variant sent: accepted goes on
    // to `acceptedState`; not accepted, or no answer before `timeout`,
    // repeats `retryState` while retries remain; a refusal finishes with the
    // reply's code; an abort while waiting with 2.
    void EvaluateBlockAnswer(bool sendDone, const CTimeout& timeout, std::int32_t acceptedState,
                             std::int32_t retryState);

    void StateOpenTelegram();
    void StateConnect();
    void StateSendMessage();
    void StateDisconnect();

    // The states of the dialogue without logon, for a service's table.
    void NoLogonOpenTelegram(const NoLogonDialogue& dialogue);
    void NoLogonGetValidateData(const NoLogonDialogue& dialogue);
    void NoLogonWaitReady(const NoLogonDialogue& dialogue);
    void NoLogonSendMessage(const NoLogonDialogue& dialogue);
    void NoLogonDisconnect(const NoLogonDialogue& dialogue);

    // Fields after the base's.
    std::int32_t m_nExtraReplySeconds = 0;
    int m_nTelegram = 0;
    std::int32_t m_nRetryCounter = 0;
    CTimeout m_startTimer;
    CTimeout m_replyTimer;
    std::string m_sRecipient;
    std::string m_sMessage;
    std::string m_sLogonText;
    bool m_bValidityOption = false;
    COleDateTime m_validityEnd;
    bool m_bEscape = false;

private:
    // The same retry after send state 10 and a reply time-out: `retryState`
    // again while retries remain, else 13.
    void RetryOrFail(std::int32_t retryState);
    // A block the centre did not accept (the module's `sendState`): retried,
    // finished with the code of the refusal's reply (at most `bufferSize`
    // bytes), or with 13.
    void EvaluateNotAccepted(int sendState, std::int32_t retryState, std::size_t bufferSize);
    void CloseTelegram();
    // Hands a telegram of `kind` to the module; when it refuses, finishes
    // with 4 and "<where>: Failed to send data.".
    bool SendTelegram(std::int32_t kind, const std::string& data, const std::string& where);
    // "<owner>::<running state>", where an error text or a trace comes from.
    [[nodiscard]] std::string Where(const char* owner);
    // The logoff state: the logoff telegram, then its answer, polled `polls`
    // times a step; without one the accepted message still counts.
    void StepLogoff(const char* owner, int polls);

    friend struct ServiceProviderTapStates;
};
