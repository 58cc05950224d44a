// `CServiceProviderDAVedez` (type 119): messages through a DAVedez security
// gateway, a device on a line's serial port driven like a modem and spoken
// to in TAP. It runs only on DAVedez lines (line-kind mask 1024), where the
// TAP base sends the text without the character conversion, and it keeps a
// service call id of the recipient, a tab and the first 150 characters of
// the message.
#pragma once

#include <cstddef>

#include "server/providers/tap/service_provider_tap.h"

class CServiceProviderDAVedez : public CServiceProviderTAP {
    DECLARE_CREATABLE_CLASS(CServiceProviderDAVedez)

public:
    static constexpr std::uint16_t kTypeId = 119;
    static constexpr std::size_t kCallIdTextCharacters = 150;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "DAVedez"; }
    [[nodiscard]] std::string GetDisplayName() const override {
        return "DAVedez Sicherheitsgareway";
    }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindDAVedez; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    void SendCall(CPageCall& call) override;
};
