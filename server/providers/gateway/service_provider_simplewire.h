// `CServiceProviderSimpleWire` (type 110, "simplewire"): a call as an SMS
// through a gateway that takes one XML request per message by POST and
// answers with an XML document carrying an error code and a ticket.
//
//   "ConnectSimpleWire"     61 ConnectRAS, 62 ConnectServer
//   "SendSimpleWire"        63 SendMessage
//   "DisconnectSimpleWire"  64 DisconnectServer, 65 DisconnectRAS
//
// The request: <request version protocol type> with the children user,
// account (id, password), source (the engine's "Number"), destination and
// message, in UTF-8. The answer is read as XML without document types or
// entities: a code below 100 with a ticket is a delivery; 311, 321 and 322
// give 5, 410, 411, 420, 430 and 431 give 39, anything else 18, each with
// the answer as the error text.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/gateway/service_provider_gateway_http.h"

class CServiceProviderSimpleWire : public CServiceProviderGatewayHttp {
    DECLARE_CREATABLE_CLASS(CServiceProviderSimpleWire)

public:
    static constexpr std::uint16_t kTypeId = 110;
    static constexpr std::int32_t kResultRefused = 39;

    CServiceProviderSimpleWire();
    ~CServiceProviderSimpleWire() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "simplewire"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "simplewire"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // The template "+EFG".
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    [[nodiscard]] std::string GetAgentName() const override { return "ServiceProviderSimpleWire"; }
    [[nodiscard]] std::string GetSequenceStem() const override { return "SimpleWire"; }
    // The gateway's object without a server: the operator names one.
    [[nodiscard]] std::string GetDefaultUrl() const override { return "/wmp"; }

    // The result of a gateway's error code (a code below 100 only with a ticket is 0).
    [[nodiscard]] static std::int32_t ResultOfCode(std::int32_t code, bool ticket);

protected:
    // The request document replaces the prepared text.
    void BuildRequest(CPageCall& call, RequestParts& parts) override;
    void EvaluateResponse(long status, const std::string& response) override;
};
