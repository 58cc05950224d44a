// The HTTP/XML SMS gateway provider.
#include "server/providers/gateway/service_provider_simplewire.h"

#include "server/config/setup.h"
#include "server/model/call_result_codes.h"
#include "server/xml/xml_document.h"

// Turns one prepared call into an XML submit document and reads the gateway's XML answer back as a
// call result, while the base class runs the dial-up, the connection and the transfer.
// BuildRequest fills in the verb, headers and body. EvaluateResponse parses what came back, and
// ResultOfCode maps its error code and ticket to the result that finishes the send.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSimpleWire, CServiceProviderGatewayHttp)

CServiceProviderSimpleWire::CServiceProviderSimpleWire() = default;

CServiceProviderSimpleWire::~CServiceProviderSimpleWire() = default;

CPhoneNumber CServiceProviderSimpleWire::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "", false);
}

std::string CServiceProviderSimpleWire::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("+EFG");
}

// Code and ticket are judged together: code 0 with a ticket is a delivery, while code 0 without
// one matches no case and ends as a failed transmission. Code 410 is a refusal with or without a
// ticket.
std::int32_t CServiceProviderSimpleWire::ResultOfCode(std::int32_t code, bool ticket) {
    if (code < 100 && ticket) {
        return kResultOk;
    }
    switch (code) {
    case 311:
    case 321:
    case 322:
        return kResultBadConfiguration;
    case 410:
    case 411:
    case 420:
    case 430:
    case 431:
        return kResultRefused;
    default:
        return kResultTransmissionFailed;
    }
}

void CServiceProviderSimpleWire::BuildRequest(CPageCall& /*call*/, RequestParts& parts) {
    const CSetup* setup = GetInstalledSetup();
    CXmlMessageBag request("request");
    request.SetAttribute("", "version", "3.0");
    request.SetAttribute("", "protocol", "wmp");
    request.SetAttribute("", "type", "submit");
    request.SetAttribute("user", "agent", "XML/SMS/1.0.0");
    request.SetAttribute("account", "id", m_sUser);
    request.SetAttribute("account", "password", m_sPassword);
    request.SetAttributeInt("source", "ton", 0);
    // Without an installed setup the source address goes out empty and the request is still built.
    request.SetAttribute("source", "address", setup != nullptr ? setup->m_number : "");
    request.SetAttributeInt("destination", "ton", 0);
    request.SetAttribute("destination", "address", m_sRecipient);
    request.SetAttribute("message", "text", m_sMessage);
    // From here on m_sMessage holds the whole document, so a second call without fresh text would
    // wrap this document inside another one.
    m_sMessage = request.GetXml();
    parts.verb = "POST";
    // The length counts the UTF-8 bytes; no blank after its colon, as the
    // gateway's own clients send it.
    parts.headers = {"Content-Type: text/xml; charset=utf-8",
                     "Content-Length:" + std::to_string(m_sMessage.size())};
    parts.body = m_sMessage;
}

void CServiceProviderSimpleWire::EvaluateResponse(long /*status*/, const std::string& response) {
    // Only this masked copy goes into error texts, since the request carried the password and the
    // answer could repeat it. Parsing below uses the raw bytes, because masking could alter the
    // values.
    const std::string text = MaskSecrets(gateway::TextOfBytes(response));
    CXmlMessageBag answer;
    if (!answer.LoadXml(response)) {
        // Document types and entities are never read (no entity expansion,
        // no outside file); such an answer is refused as a whole.
        const bool declared = response.find("<!DOCTYPE") != std::string::npos ||
                              response.find("<!ENTITY") != std::string::npos;
        FinishWithError(kResultTransmissionFailed,
                        declared ? "the answer declares a document type or entities, which are "
                                   "refused: " +
                                       text
                                 : text);
        return;
    }
    if (answer.GetName() != "response") {
        FinishWithError(kResultTransmissionFailed, text);
        return;
    }
    // A missing code reads as 0, so the ticket has to prove the delivery: a response element with
    // neither of them ends as a failed transmission.
    const std::int32_t code = answer.GetAttributeInt("error", "code", 0);
    const bool ticket = !answer.GetAttribute("ticket", "id", "").empty();
    const std::int32_t result = ResultOfCode(code, ticket);
    if (result == kResultOk) {
        Finish(kResultOk);
        return;
    }
    FinishWithError(result, text);
}
