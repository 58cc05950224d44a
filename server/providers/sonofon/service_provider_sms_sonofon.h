// `CServiceProviderSMSSonofon` (type 25): the Danish SMS gateway dialled
// with an analog modem. After the base connect it runs
//
//   "SendMessage"  64 SendLogin, 65 SendPassword, 66 EstablishSession,
//                  67 SumbmitShortMessage, 68 TerminateSession
//
// the text login ("login:" answered with "dtomgc", the password prompt with
// CR alone), then one framed request per state: log-on with "BrugerID" and
// "PinCode", the submit, the log-off (sonofon_frame.h). Three retries serve
// the whole call. Once the gateway accepted the submit the message is out:
// a log-off left unanswered is traced and the call still succeeds, so the
// message is not sent again. The PIN is read as a protected setting and
// goes into no trace or error text.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_automat.h"

class CServiceProviderSMSSonofon : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSSonofon)

public:
    static constexpr std::uint16_t kTypeId = 25;

    static constexpr std::int32_t kStateSendLogin = 64;
    static constexpr std::int32_t kStateSendPassword = 65;
    static constexpr std::int32_t kStateEstablishSession = 66;
    static constexpr std::int32_t kStateSubmitShortMessage = 67;
    static constexpr std::int32_t kStateTerminateSession = 68;

    static constexpr std::int32_t kRetries = 3;
    static constexpr std::uint32_t kLoginWaitMs = 10000;
    static constexpr std::uint32_t kCarriageReturnMs = 2000;
    static constexpr std::uint32_t kAnswerWaitMs = 10000;
    static constexpr std::uint32_t kSubmitWaitMs = 30000;

    CServiceProviderSMSSonofon() = default;
    ~CServiceProviderSMSSonofon() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "SMS Sonofon"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Sonofon (DK)"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    [[nodiscard]] CPhoneNumber GetDefaultRecipientPrefix() const override;
    // "EFG": country code, area code and subscriber number written together.
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;
    void SendCall(CPageCall& call) override;

    // What the last SendCall prepared.
    [[nodiscard]] const std::string& GetRecipient() const { return m_sRecipient; }
    [[nodiscard]] const std::string& GetUserId() const { return m_sUserId; }
    [[nodiscard]] char GetPriorityDigit() const;

private:
    void EnterState(std::int32_t id);
    // A failed attempt: one from the budget; the state again while one is
    // left, else 13.
    void Retry(std::int32_t state);
    // Waiting bytes into the buffer up to and including an LF; true when
    // the buffer holds a complete line. A framed line longer than the
    // longest answer keeps its start and is marked overflowed (no valid
    // answer); a text line keeps its tail.
    bool ReceiveLine(bool framed);
    void SendText(const std::string& text);
    [[nodiscard]] std::string RequestBody(std::int32_t state) const;

    void StateSendLogin();
    void StateSendPassword();
    void StateRequest();

    std::string m_sPassword;
    std::string m_sUserId;
    std::string m_sPin;
    std::string m_sRecipient;
    std::string m_sMessage;
    std::int32_t m_nPriorityValue = 0;
    std::int32_t m_nRetries = 0;
    std::uint32_t m_nSequence = 1;
    // The digit of the request the running state waits to have answered.
    char m_cDigit = '0';
    CTimeout m_timeout;
    CTimeout m_repeatTimeout;
    std::string m_sReceived;
    bool m_bOverflow = false;
    static constexpr std::size_t kPromptTail = 64;

    friend struct SmsSonofonStates;
};
