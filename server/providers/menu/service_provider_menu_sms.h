// `CServiceProviderMenuSms`: what the menu-dialogue SMS services (TIM,
// Libertel) share beyond the text-menu provider: each runs a "SendMessage"
// of its own after the base connect; of the TAP core only the constants and
// the finish are used.
#pragma once

#include <cstdint>

#include "server/providers/tap/service_provider_menu.h"

class CServiceProviderMenuSms : public CServiceProviderMenu {
public:
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    // Recipient and text (160 characters), then "SendMessage" from its first
    // state.
    void SendCall(CPageCall& call) override;
};
