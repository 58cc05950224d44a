// The HTTP SMS gateway provider with a query.
#include "server/providers/gateway/service_provider_comnet.h"

#include "base/trace.h"
#include "base/web_text.h"
#include "server/model/call_result_codes.h"

// Turns one call into a single GET and reads the gateway's verdict out of the answer's text. The
// base class runs the connection and the states; it calls BuildRequest once the recipient and
// message are ready, then EvaluateResponse when the answer is in. BuildRequest leaves a second
// copy of the query without the PIN, which GetFailureDetail uses for trace and error texts.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCOMNET, CServiceProviderGatewayHttp)

CServiceProviderCOMNET::CServiceProviderCOMNET() = default;

CServiceProviderCOMNET::~CServiceProviderCOMNET() = default;

CPhoneNumber CServiceProviderCOMNET::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "", false);
}

std::string CServiceProviderCOMNET::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("+EFG");
}

// Adds to replaced rather than setting it, so BuildRequest zeroes the counter once and sums it
// over the values.
std::string CServiceProviderCOMNET::EncodeValue(const std::string& value, std::size_t& replaced) {
    std::size_t count = 0;
    std::string encoded = UrlEncodeSingleByte(value, &count);
    replaced += count;
    return encoded;
}

void CServiceProviderCOMNET::BuildRequest(CPageCall& /*call*/, RequestParts& parts) {
    m_nReplaced = 0;
    std::string number = m_sRecipient;
    // The gateway reads the number's leading "+" as it stands.
    const bool plus = !number.empty() && number.front() == '+';
    if (plus) {
        number.erase(0, 1);
    }
    const std::string user = EncodeValue(m_sUser, m_nReplaced);
    const std::string pin = EncodeValue(m_sPassword, m_nReplaced);
    const std::string recipient = (plus ? "+" : "") + EncodeValue(number, m_nReplaced);
    const std::string text = EncodeValue(m_sMessage, m_nReplaced);
    // With "/send.php" the query starts "?cn=", with "/send.php?id=1" it goes on "&cn="; since it
    // does not start with "/", SendCall appends it to the URL's object.
    const char* const start = GetUrl().object.find('?') == std::string::npos ? "?" : "&";
    m_sQuery = start + std::string("cn=") + user + "&pin=" + pin + "&number=" + recipient +
               "&text=" + text;
    m_sDetail =
        GetUrl().object + start + "cn=" + user + "&pin=&number=" + recipient + "&text=" + text;
    parts.verb = "GET";
    parts.object = m_sQuery;
    if (m_nReplaced > 0) {
        TraceText("CServiceProviderCOMNET::BuildRequest: " + std::to_string(m_nReplaced) +
                  " character(s) beyond the gateway's single-byte range sent as \"?\"\n");
    }
}

std::string CServiceProviderCOMNET::GetFailureDetail() const {
    return MaskSecrets(m_sDetail);
}

// The HTTP status is ignored: a 500 with the phrase is a delivery, a 200 without it a failure.
void CServiceProviderCOMNET::EvaluateResponse(long /*status*/, const std::string& response) {
    if (response.find(kSuccessPhrase) != std::string::npos) {
        Finish(kResultOk);
        return;
    }
    // A gateway that echoes the query must not carry the PIN into the log.
    FinishWithError(kResultTransmissionFailed, MaskSecrets(gateway::TextOfBytes(response)));
}
