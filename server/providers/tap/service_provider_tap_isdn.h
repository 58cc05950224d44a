// `CServiceProviderTAPIsdn`: the abstract base of the TAP services reached
// over an ISDN line. The ISDN base dials the centre over the line's
// connection; this class speaks TAP over the connection's data channel
// through `TapProtTel`, in the sequence
//
//   "SendMessageIsdn"  106 OpenTelegram, 107 Connect, 108 RxActivate,
//                      109 TxRqSendMessage, 110 RxTapReady, 111 SendMessage,
//                      112 Disconnect
//
// It logs on with a logon telegram, or (logon path flag off) waits for the
// centre's first block, asks with DC1 CR and waits for the ready sequence
// ESC [ p CR. The text goes whole; texts, tables and the validity block are
// those of the modem form (tap_texts.h).
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "platform/ole_date.h"
#include "server/providers/base/service_provider_isdn.h"

class CServiceProviderTAPIsdn : public CServiceProviderAutomatIsdn {
    DECLARE_RUNTIME_CLASS(CServiceProviderTAPIsdn)

public:
    static constexpr std::int32_t kStateOpenTelegram = 106;
    static constexpr std::int32_t kStateConnect = 107;
    static constexpr std::int32_t kStateRxActivate = 108;
    static constexpr std::int32_t kStateTxRqSendMessage = 109;
    static constexpr std::int32_t kStateRxTapReady = 110;
    static constexpr std::int32_t kStateSendMessage = 111;
    static constexpr std::int32_t kStateDisconnect = 112;

    CServiceProviderTAPIsdn() = default;
    ~CServiceProviderTAPIsdn() override;

    // Closes the telegram instance when it is open, then finishes.
    void Finish(std::int32_t result) override;
    // A sequence stopped from outside releases its telegram instance too.
    void Stop() override;

    // The call's whole message text to SendMessageIsdn.
    void SendCall(CPageCall& call) override;

    [[nodiscard]] virtual bool SupportsValidityPeriod() const = 0;
    // Takes the text whole and starts "SendMessageIsdn"; variants change
    // the text or the recipient before.
    virtual void SendMessageIsdn(CPageCall& call, const std::string& text);

    [[nodiscard]] const std::string& GetRecipient() const { return m_sRecipient; }
    [[nodiscard]] const std::string& GetMessage() const { return m_sMessage; }

protected:
    [[nodiscard]] std::string BuildMessageData() const;

    void StateOpenTelegram();
    void StateConnect();
    void StateRxActivate();
    void StateTxRqSendMessage();
    void StateRxTapReady();
    void StateSendMessage();
    void StateDisconnect();

    // Fields after the base's.
    bool m_bLogonPath = true;
    std::int32_t m_nExtraReplySeconds = 0;
    int m_nTelegram = 0;
    // Remaining retries; in RxTapReady the match position.
    std::int32_t m_nRetryCounter = 0;
    CTimeout m_replyTimer;
    std::string m_sRecipient;
    std::string m_sMessage;
    std::string m_sLogonText;
    bool m_bValidityOption = false;
    COleDateTime m_validityEnd;
    bool m_bEscape = false;

private:
    void RetryMessage();
    void CloseTelegram();
    [[nodiscard]] void* Channel() const;

    friend struct ServiceProviderTapIsdnStates;
};
