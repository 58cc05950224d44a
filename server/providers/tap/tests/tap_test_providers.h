// TAP variants of the tests: the constants of a plain operator variant,
// with the knobs the variants have (validity block, escape flag, extra
// reply time, logon text) set per object or, for the objects the line
// automaton makes through the registry, by the test beforehand.
#pragma once

#include "server/providers/tap/service_provider_tap.h"
#include "server/providers/tap/service_provider_tap_isdn.h"

namespace tap_test {

// The number behind which the terminal answers.
inline constexpr const char* kModemDial = "5559876";

struct TapKnobs {
    bool validity = false;
    bool escape = false;
    std::int32_t extraSeconds = 0;
    std::string logonText;
};

// What a registry-made object starts with.
TapKnobs& DefaultKnobs();

class CTestTapProvider : public CServiceProviderTAP {
    DECLARE_CREATABLE_CLASS(CTestTapProvider)

public:
    static constexpr std::uint16_t kTypeId = 8;
    CTestTapProvider();

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        return CPhoneNumber("49", "30", "555 98-76", false);
    }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "TestTAP"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Test TAP"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindModem; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return knobs.validity; }

    void Apply();
    [[nodiscard]] bool StartPauseRunning() const { return m_startTimer.IsRunning(); }

    TapKnobs knobs;
};

class CTestTapIsdnProvider : public CServiceProviderTAPIsdn {
    DECLARE_CREATABLE_CLASS(CTestTapIsdnProvider)

public:
    static constexpr std::uint16_t kTypeId = 68;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        return CPhoneNumber("49", "89", "987-65 43", false);
    }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "TestTAP ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Test TAP /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    void SetLogonPath(bool logon) { m_bLogonPath = logon; }
};

} // namespace tap_test
