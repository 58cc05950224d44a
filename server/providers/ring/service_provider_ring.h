// The ring-only and dial-up pager providers: the receiver's telephone rings
// for "RingingTime" seconds and the line is dropped again; the dial-up pager
// variants dial the call's numeric message after the pager's number. The
// whole delivery is the base's connection sequence; SendCall finishes with
// 0 at once.
//
//   type  class                             line    dialled
//   16    CServiceProviderRing              modem   number (";" on mobile lines)
//   86    CServiceProviderDialUpPager       modem   number ",," message (";")
//   82    CServiceProviderRingIsdn          ISDN    number
//   87    CServiceProviderDialUpPagerIsdn   ISDN    number message
//
// The numeric message is outside text: only digits, "*" and "#" within the
// dial length bound, else the call ends with 134 before anything is dialled.
// The ISDN variants present each call's own "MSN", else the line's number.
#pragma once

#include <cstdint>
#include <string>

#include "server/config/phone_number.h"
#include "server/providers/base/service_provider_automat.h"
#include "server/providers/base/service_provider_isdn.h"

class CPageCall;

// True for an empty numeric message or one of digits, "*" and "#" that
// fits an ISDN number.
[[nodiscard]] bool IsValidNumericMessage(const std::string& message);

class CServiceProviderRing : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CServiceProviderRing)

public:
    static constexpr std::int32_t kDefaultRingingTime = 20;

    CServiceProviderRing() = default;
    ~CServiceProviderRing() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_receiverNumber; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 16; }
    [[nodiscard]] std::string GetName() const override { return "RingOnly"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Ring Only"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override {
        return kLineKindModem | kLineKindAnalog | kLineKindGsm;
    }
    // The base connection in ring-only dial mode, its connect wait
    // "RingingTime" seconds.
    void ConnectToService() override;
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;

protected:
    // The subscriber number as dialled before a mobile line's ";".
    [[nodiscard]] virtual bool BuildSubscriberNumber(const CPageCall& call, std::string& number);
    bool FailCheck(std::int32_t result, const std::string& text);

    CPhoneNumber m_receiverNumber;
};

class CServiceProviderDialUpPager : public CServiceProviderRing {
    DECLARE_CREATABLE_CLASS(CServiceProviderDialUpPager)

public:
    CServiceProviderDialUpPager() = default;
    ~CServiceProviderDialUpPager() override;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return 86; }
    [[nodiscard]] std::string GetName() const override { return "DialUpPager"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "DialUp Pager"; }

protected:
    bool BuildSubscriberNumber(const CPageCall& call, std::string& number) override;
};

class CServiceProviderRingIsdn : public CServiceProviderAutomatIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderRingIsdn)

public:
    // The ISDN service mask of a call that only rings.
    static constexpr std::int32_t kRingServiceMask = 16;

    CServiceProviderRingIsdn() = default;
    ~CServiceProviderRingIsdn() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_receiverNumber; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 82; }
    [[nodiscard]] std::string GetName() const override { return "RingOnly ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Ring Only /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
    // ConnectIsdn with mask 16, the calling number and "RingingTime".
    void ConnectToService() override;
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;

protected:
    [[nodiscard]] virtual bool BuildSubscriberNumber(const CPageCall& call, std::string& number);
    bool FailCheck(std::int32_t result, const std::string& text);

    CPhoneNumber m_receiverNumber;
};

class CServiceProviderDialUpPagerIsdn : public CServiceProviderRingIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderDialUpPagerIsdn)

public:
    CServiceProviderDialUpPagerIsdn() = default;
    ~CServiceProviderDialUpPagerIsdn() override;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return 87; }
    [[nodiscard]] std::string GetName() const override { return "DialUpPager ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "DialUp Pager /ISDN/"; }

protected:
    bool BuildSubscriberNumber(const CPageCall& call, std::string& number) override;
};
