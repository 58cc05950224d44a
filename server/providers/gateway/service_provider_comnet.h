// `CServiceProviderCOMNET` (type 104, "COMNET"): a call as an SMS through
// an HTTP SMS gateway that takes one GET per message, its query carrying
// the account ("cn"), the PIN ("pin"), the recipient ("number") and the
// text ("text"). An answer holding "SMS sent successfully." is a delivery;
// any other answer is the call's error text (18).
//
//   "ConnectCOMNET"     61 ConnectRAS, 62 ConnectServer
//   "SendCOMNET"        63 SendMessage
//   "DisconnectCOMNET"  64 DisconnectServer, 65 DisconnectRAS
//
// Every value of the query is percent-encoded in the gateway's single-byte
// form (characters beyond U+00FF go as "?"), the number's leading "+" as it
// is. The PIN appears in no error text and no trace.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/gateway/service_provider_gateway_http.h"

class CServiceProviderCOMNET : public CServiceProviderGatewayHttp {
    DECLARE_CREATABLE_CLASS(CServiceProviderCOMNET)

public:
    static constexpr std::uint16_t kTypeId = 104;
    static constexpr const char* kSuccessPhrase = "SMS sent successfully.";

    CServiceProviderCOMNET();
    ~CServiceProviderCOMNET() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "COMNET"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "COMNET"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // The template "+EFG".
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    [[nodiscard]] std::string GetAgentName() const override { return "ServiceProviderCOMNET"; }
    [[nodiscard]] std::string GetSequenceStem() const override { return "COMNET"; }
    // The gateway's script without a server: the operator names one.
    [[nodiscard]] std::string GetDefaultUrl() const override { return "/send.php"; }

    // The query the last SendCall built, and the characters it sent as "?".
    [[nodiscard]] const std::string& GetQuery() const { return m_sQuery; }
    [[nodiscard]] std::size_t GetReplacedCharacters() const { return m_nReplaced; }

    // The form of one query value: percent-encoded, blanks as "+",
    // characters beyond U+00FF as "?" (counted in `replaced`).
    [[nodiscard]] static std::string EncodeValue(const std::string& value, std::size_t& replaced);

protected:
    void BuildRequest(CPageCall& call, RequestParts& parts) override;
    void EvaluateResponse(long status, const std::string& response) override;
    // The request's object and query, the PIN's value left out.
    [[nodiscard]] std::string GetFailureDetail() const override;

private:
    std::string m_sQuery;
    std::string m_sDetail;
    std::size_t m_nReplaced = 0;
};
