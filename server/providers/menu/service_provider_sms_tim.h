// `CServiceProviderSMSTIM` (type 84): the Italian SMS service reached by
// modem and operated through its VT100 screen instead of TAP. After the
// base connect (open port, initialise the modem, dial) it runs
//
//   "SendMessage"  69 WaitConnect, 70 SendNumber, 71 SendMessage,
//                  72 CheckResult
//
// The screen shows "VT100" and wants carriage returns (one at once, then
// one a second, at most ten) until its form "Testo messaggio" comes; after
// a 3 s pause the recipient (area code and subscriber number) is typed,
// five tabs move to the text, the text (160 characters, each echoed) ends
// with TAB CR, and the screen's last line is the outcome; "qY" leaves it.
// The menu's texts are recognised by the modem layer's user prompts; the
// typing is `CMenuTyping`'s (raw bytes, so "^" and "~" stay themselves),
// driven by `CServiceProviderMenuSms`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/providers/menu/service_provider_menu_sms.h"

class CServiceProviderSMSTIM : public CServiceProviderMenuSms {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSTIM)

public:
    static constexpr std::uint16_t kTypeId = 84;

    static constexpr std::int32_t kStateWaitConnect = 69;
    static constexpr std::int32_t kStateSendNumber = 70;
    static constexpr std::int32_t kStateSendMessage = 71;
    static constexpr std::int32_t kStateCheckResult = 72;

    // The carriage returns WaitConnect sends at most.
    static constexpr std::int32_t kMaxCarriageReturns = 10;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetDefaultRecipientPrefix() const override;
    [[nodiscard]] int GetNetworkPrefixCount() const override { return 1; }
    [[nodiscard]] std::string GetNetworkPrefix(int index) const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "TIM"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "TIM (I)"; }
    // "FG": area code and subscriber number.
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

private:
    [[nodiscard]] const AutomatStateRecord* MenuStates() const override;
    void EnterState(std::int32_t id) override;
    void SendCarriageReturn();

    void StateWaitConnect();
    void StateSendNumber();
    void StateSendMessage();
    void StateCheckResult();

    CTimeout m_repeatTimeout;

    friend struct SmsTimStates;
};
