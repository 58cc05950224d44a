// `CServiceProviderSMSLibertel` (type 61): the Dutch SMS service reached by
// modem and operated through its text menu instead of TAP. After the base
// connect (open port, initialise the modem, dial) it runs
//
//   "SendMessage"  187 WaitConnect, 188 SendNumber, 189 CheckNumber,
//                  190 SendMessage, 191 SendConfirmation
//
// The menu asks for the number (country code, area code and subscriber
// number run together) behind its prompt "\r\n>", answers it with "Typ uw
// bericht in" and a second prompt, or refuses it ("Ongeldig nummer
// ingetypt", result 40, before any character of the text); the text (160
// characters, each echoed) ends with CR, and "Bericht geaccepteerd" is
// confirmed with CR. The menu's texts are recognised by the modem layer's
// user prompts; the typing is `CMenuTyping`'s (raw bytes, so "^" and "~"
// stay themselves), driven by `CServiceProviderMenuSms`.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/menu/service_provider_menu_sms.h"

class CServiceProviderSMSLibertel : public CServiceProviderMenuSms {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSLibertel)

public:
    static constexpr std::uint16_t kTypeId = 61;

    static constexpr std::int32_t kStateWaitConnect = 187;
    static constexpr std::int32_t kStateSendNumber = 188;
    static constexpr std::int32_t kStateCheckNumber = 189;
    static constexpr std::int32_t kStateSendMessage = 190;
    static constexpr std::int32_t kStateSendConfirmation = 191;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetDefaultRecipientPrefix() const override;
    [[nodiscard]] int GetNetworkPrefixCount() const override;
    [[nodiscard]] std::string GetNetworkPrefix(int index) const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "SMS Libertel"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Libertel (NL)"; }
    // "EFG": country code, area code and subscriber number.
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

private:
    [[nodiscard]] const AutomatStateRecord* MenuStates() const override;
    void EnterState(std::int32_t id) override;

    void StateWaitConnect();
    void StateSendNumber();
    void StateCheckNumber();
    void StateSendMessage();
    void StateSendConfirmation();

    friend struct SmsLibertelStates;
};
