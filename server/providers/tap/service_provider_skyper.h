// The Skyper paging providers: every pager has a dial-in number of its own
// under the service's area code, and the service takes the text by TAP
// without a logon. Over a modem the provider runs
//
//   "SendMessage"  49 OpenTelegram, 50 GetValidateData, 51 WaitReady,
//                  52 SendMessage, 53 Disconnect
//
// (the TAP base's dialogue without logon: three 01 bytes, the centre's
// greeting block, DC1 CR, a 15 s wait, the block, the logoff); over ISDN the TAP-over-ISDN core
// with "T.70NL", without logon, after three 01 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "server/config/phone_number.h"
#include "server/providers/tap/service_provider_tap.h"
#include "server/providers/tap/service_provider_tap_isdn.h"

class CServiceProviderSkyper : public CServiceProviderTAP {
    DECLARE_CREATABLE_CLASS(CServiceProviderSkyper)

public:
    static constexpr std::uint16_t kTypeId = 9;

    static constexpr std::int32_t kStateOpenTelegram = 49;
    static constexpr std::int32_t kStateGetValidateData = 50;
    static constexpr std::int32_t kStateWaitReady = 51;
    static constexpr std::int32_t kStateSendMessage = 52;
    static constexpr std::int32_t kStateDisconnect = 53;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Skyper"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Skyper"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    // The base check, then the call's access number: the configured or
    // default one with the receiver's subscriber number.
    bool CheckCall(CPageCall& call) override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_accessNumber; }
    void SendCall(CPageCall& call) override;

private:
    CPhoneNumber m_accessNumber;

    friend struct SkyperStates;
};

class CServiceProviderSkyperIsdn : public CServiceProviderTAPIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderSkyperIsdn)

public:
    static constexpr std::uint16_t kTypeId = 92;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Skyper ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "e*Skyper /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    bool CheckCall(CPageCall& call) override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_accessNumber; }
    // "T.70NL", no logon, service mask 0 (no calling number), 120 s.
    void ConnectToService() override;
    // Three 01 bytes, then the core with the first 80 characters.
    void SendCall(CPageCall& call) override;

private:
    CPhoneNumber m_accessNumber;
};
