// The SMS providers of GSM and TETRA modems: a call's message
// goes as one short message through the modem of the provider's line with
// "AT+CMGS". No number is dialled: the connect opens the port and
// initialises the modem, and the provider then counts as connected.
//
//   CServiceProviderSmsGsm         44 "SMS GSM"          the recipient's number
//   CServiceProviderEmailGsm       54 "EMAIL GSM"        the operator's e-mail
//                                                        gateway, the address
//                                                        in front of the text
//   CServiceProviderSmsTetraModem  114 "SDS TETRA Modem" short data through a
//                                                        TETRA radio
//
// The line's "MessageFormat" 1 chooses the TETRA short-data forms with a
// length in bits; on a GSM line with "Unicode" the text goes as UCS-2
// (at most 70 UTF-16 units); otherwise in the GSM alphabet (at most 160
// characters). The forms are those of sms_forms.h.
//
// One state, 60 "SendMessage" of the sequence "SendSms", hands the command
// to the modem, writes the payload at the modem's ">" prompt and ends it
// with Ctrl-Z, then waits at most 30 s for "+CMGS:" or an error; a refusal
// 500 or 521 and a time-out are retried (3 retries per message). A retry
// after a time-out first sends ESC, so that a modem still taking text does
// not take the new command as text. A message after one that ended at
// "+CMGS:" first waits (at most as long) for that one's final "OK", so that
// it does not take that "OK" for its own answer. The destination is checked
// before the modem is used: only digits, "*", "#" and a leading "+" stand
// inside the command's quotation marks.
//
// Results: 0 accepted, 2 aborted, 5 no valid destination, 8 the modem's error, 11 no
// modem or a bare "ERROR" (the line is then marked for the full modem
// initialisation), 13 no answer. Everything runs on the engine's thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/model/call_result_codes.h"
#include "server/providers/base/service_provider_automat.h"

class CPageCall;

class CServiceProviderSmsGsm : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CServiceProviderSmsGsm)

public:
    static constexpr std::int32_t kStateSendMessage = 60;
    static constexpr std::uint32_t kSendTimeoutMs = 30000;
    static constexpr std::int32_t kRetryBudget = 3;

    CServiceProviderSmsGsm() = default;
    ~CServiceProviderSmsGsm() override;

    // A number whose subscriber part is "-": the base checks see an access
    // number, and none is dialled.
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 44; }
    [[nodiscard]] std::string GetName() const override { return "SMS GSM"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "SMS GSM"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindGsm; }

    // The base's connect without dialling, with 120 s for the modem.
    void ConnectToService() override;
    // The destination is the recipient's subscriber number.
    void SendCall(CPageCall& call) override;
    // Polls the modem unless its command automaton still runs.
    void OnStep() override;
    // Without an open modem finishes with 11; else starts "SendSms".
    void StartSend();

    // What the last SendCall built.
    [[nodiscard]] const std::string& GetDestination() const { return m_sDestination; }
    [[nodiscard]] const std::string& GetPayload() const { return m_sPayload; }
    [[nodiscard]] std::int32_t GetPayloadBits() const { return m_nPayloadBits; }
    // The characters of the last text-mode payload that were replaced,
    // and whether the last text was cut.
    [[nodiscard]] std::size_t GetReplacedCharacters() const { return m_nReplaced; }
    [[nodiscard]] bool WasTextCut() const { return m_bTextCut; }
    // The deadline of the current wait (a Tambrel timer), 0 for none.
    [[nodiscard]] std::uint32_t GetSendDeadline() const {
        return m_tEscapeWait != 0 ? m_tEscapeWait : m_tTimeout;
    }

protected:
    // Builds the payload of `text` for the line and starts the send to
    // `destination`; a destination that cannot stand in the command ends
    // the call with 5 before the modem is used.
    void SendText(CPageCall& call, const std::string& destination, std::string text);

    // The line's forms: the TETRA short-data form ("MessageFormat" 1), and
    // the UCS-2 text form (a serial port, "GSM" and "Unicode", not the
    // short-data form).
    [[nodiscard]] bool UsesShortDataForm() const;
    [[nodiscard]] bool UsesUcs2Form() const;

    std::string m_sDestination;
    std::string m_sMessageText;
    std::string m_sPayload;
    std::int32_t m_nPayloadBits = 0;
    std::int32_t m_nRetries = 0;
    bool m_bSent = false;
    std::uint32_t m_tTimeout = 0;
    // The last wait ended by its deadline: the next command goes after ESC,
    // once the modem answered it (or this deadline passed).
    bool m_bAfterTimeout = false;
    std::uint32_t m_tEscapeWait = 0;
    // The command went to the modem in this state's current run.
    bool m_bCommandSent = false;
    // The last message ended at "+CMGS:": the modem's final "OK" may still
    // be on its way, and the next command waits for it (or the escape wait's
    // deadline), so that neither that "OK" nor its line end counts for the
    // next message.
    bool m_bFinalPending = false;
    std::size_t m_nReplaced = 0;
    bool m_bTextCut = false;

private:
    friend struct SmsGsmStates;

    void StateSendMessage();
    void EnterSendMessage();
    void SendCommand();
    void OnPrompt();
    void OnError();
    void FinishSend(std::int32_t result, const std::string& errorText = std::string());
    // ESC to the modem when it may still take text.
    void CancelTextEntry();
};

class CServiceProviderEmailGsm : public CServiceProviderSmsGsm {
    DECLARE_CREATABLE_CLASS(CServiceProviderEmailGsm)

public:
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 54; }
    [[nodiscard]] std::string GetName() const override { return "EMAIL GSM"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "E-Mail GSM"; }

    // The destination is the setting "AccessNumber" of the section "EMAIL
    // GSM" (empty: the call ends with 5); the text is the recipient's
    // address, a blank unless the address ends with "#", then the message,
    // expanded once in the side-effect-free mode while script processing
    // is on.
    void SendCall(CPageCall& call) override;

    // The engine's script-processing switch as these providers see it (on
    // by default); the engine sets it.
    static void SetScriptProcessing(bool on);
    [[nodiscard]] static bool IsScriptProcessing();
};

class CServiceProviderSmsTetraModem : public CServiceProviderSmsGsm {
    DECLARE_CREATABLE_CLASS(CServiceProviderSmsTetraModem)

public:
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 114; }
    [[nodiscard]] std::string GetName() const override { return "SDS TETRA Modem"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "SDS TETRA Modem"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindTetra; }
};
