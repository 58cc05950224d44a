// The Cityruf paging providers: text, numeric and tone pagers, each over a
// modem line and over ISDN.
//
// Over a modem the service is reached in one of two ways, chosen by the
// provider setting "UseTAP" (default 1), read once when the object is made:
//
//   "TapSendMessage"  62 TapOpenTelegram, 63 TapGetValidateData,
//                     64 TapWaitReady, 65 TapSendMessage, 66 TapDisconnect
//       the TAP base's dialogue without logon: three 01 bytes, the
//       centre's greeting block, DC1 CR, a 10 s wait, the message block,
//       the logoff;
//   "SendMessage"     68 WaitConnect, 69 SendNumber, 70 CheckNumber,
//                     71 SendMessage, 72 SendConfirmation
//       the service's German text menu, driven through the modem layer's
//       user prompts (prompt n gives the result n << 16); number and text
//       are typed one character at a time, each waiting for its echo.
//
// The typing (raw bytes behind the modem layer's command text, each waiting
// for its echo) is `CMenuTyping`'s, driven by `CServiceProviderMenu`.
// Over ISDN the three classes hand the message to the TAP-over-ISDN core
// after three 01 bytes, whatever "UseTAP" says.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/tap/service_provider_menu.h"
#include "server/providers/tap/service_provider_tap_isdn.h"

class CServiceProviderCityrufText : public CServiceProviderMenu {
    DECLARE_CREATABLE_CLASS(CServiceProviderCityrufText)

public:
    static constexpr std::uint16_t kTypeId = 28;

    static constexpr std::int32_t kStateTapOpenTelegram = 62;
    static constexpr std::int32_t kStateTapGetValidateData = 63;
    static constexpr std::int32_t kStateTapWaitReady = 64;
    static constexpr std::int32_t kStateTapSendMessage = 65;
    static constexpr std::int32_t kStateTapDisconnect = 66;
    static constexpr std::int32_t kStateWaitConnect = 68;
    static constexpr std::int32_t kStateSendNumber = 69;
    static constexpr std::int32_t kStateCheckNumber = 70;
    static constexpr std::int32_t kStateMenuSendMessage = 71;
    static constexpr std::int32_t kStateSendConfirmation = 72;

    static constexpr std::size_t kMaxTextCharacters = 80;

    // Reads "UseTAP" of the provider's section.
    CServiceProviderCityrufText();

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Cityruf Text"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Cityruf (Text)"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    // The base connect; the full initialisation sends the line's "T70On"
    // and not its "CnAnalog".
    void ConnectToService() override;
    // Recipient and text (80 characters), then "TapSendMessage" or the
    // menu's "SendMessage".
    void SendCall(CPageCall& call) override;
    // In the menu, the modem's command text and result before every step.
    void OnStep() override;

    [[nodiscard]] bool UsesTap() const { return m_bUseTap; }

protected:
    // The text a numeric or tone pager gets instead; the text class keeps it.
    virtual void PrepareMessage(CPageCall& call);

    bool m_bUseTap = true;
    bool m_bTone = false;

private:
    void SetPrompt(int n, const char* text) const { m_typing.SetPrompt(n, text); }
    void SendCommand(const char* text) { m_typing.SendCommand(text); }
    [[nodiscard]] const AutomatStateRecord* MenuStates() const override;
    void EnterState(std::int32_t id) override;
    // The state behind the typed number: a tone pager has no text.
    [[nodiscard]] std::int32_t AfterNumber() const;

    void StateWaitConnect();
    void StateSendNumber();
    void StateCheckNumber();
    void StateMenuSendMessage();
    void StateSendConfirmation();

    friend struct CityrufStates;
};

class CServiceProviderCityrufNumeric : public CServiceProviderCityrufText {
    DECLARE_CREATABLE_CLASS(CServiceProviderCityrufNumeric)

public:
    static constexpr std::uint16_t kTypeId = 17;

    CServiceProviderCityrufNumeric();

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Cityruf Numeric"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Cityruf (Numerisch)"; }

protected:
    void PrepareMessage(CPageCall& call) override;
};

class CServiceProviderCityrufTone : public CServiceProviderCityrufNumeric {
    DECLARE_CREATABLE_CLASS(CServiceProviderCityrufTone)

public:
    static constexpr std::uint16_t kTypeId = 42;

    CServiceProviderCityrufTone();

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Cityruf Tone"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Cityruf (Ton)"; }
};

class CServiceProviderCityrufTextIsdn : public CServiceProviderTAPIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderCityrufTextIsdn)

public:
    static constexpr std::uint16_t kTypeId = 85;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Cityruf Text ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Cityruf (Text) /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    // The pager kind's text, three 01 bytes, then the core's dialogue.
    void SendCall(CPageCall& call) override;

protected:
    [[nodiscard]] virtual std::string MessageOf(CPageCall& call) const;
};

class CServiceProviderCityrufNumericIsdn : public CServiceProviderCityrufTextIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderCityrufNumericIsdn)

public:
    static constexpr std::uint16_t kTypeId = 90;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Cityruf Numeric ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override {
        return "e*Cityruf (Numerisch) /ISDN/";
    }

protected:
    [[nodiscard]] std::string MessageOf(CPageCall& call) const override;
};

class CServiceProviderCityrufToneIsdn : public CServiceProviderCityrufNumericIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderCityrufToneIsdn)

public:
    static constexpr std::uint16_t kTypeId = 91;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Cityruf Tone ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Cityruf (Ton) /ISDN/"; }

protected:
    [[nodiscard]] std::string MessageOf(CPageCall& call) const override;
};
