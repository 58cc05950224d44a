// The TELEPAGEswiss providers: the Swiss table, the number ranges of the
// second dial-in number, and the checks and sends of the four classes.
#include "server/providers/ucp/telepage_swiss.h"

#include <array>
#include <span>
#include <utility>

#include "base/text.h"
#include "platform/text_encoding.h"
#include "server/model/page_call.h"
#include "server/providers/ucp/ucp_calling_number.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderTELEPAGEswissAlpha, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderTELEPAGEswissNumeric, CServiceProviderTELEPAGEswissAlpha)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderTELEPAGEswissAlphaIsdn, CServiceProviderUCPIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderTELEPAGEswissNumericIsdn,
                          CServiceProviderTELEPAGEswissAlphaIsdn)

namespace {

struct SwissRow {
    char32_t character;
    char sentAs;
};

// Searched in this order; the second "#" row is never reached.
constexpr std::array<SwissRow, 87> kSwissTable = {{
    {U'\u00E4', 0x7B}, {U'\u00F6', 0x7C}, {U'\u00FC', 0x7D}, {U'\u00C4', 0x41}, {U'\u00D6', 0x4F},
    {U'\u00DC', 0x55}, {U'@', 0x2A},      {U'#', 0x2B},      {U'\u00A7', 0x24}, {U'\u00A1', 0x21},
    {U'\u00A2', 0x63}, {U'\u00A3', 0x4C}, {U'\u00A4', 0x6F}, {U'\u00A5', 0x59}, {U'\u00A6', 0x21},
    {U'\u00A8', 0x22}, {U'\u00A9', 0x43}, {U'\u00AA', 0x61}, {U'\u00AB', 0x3C}, {U'\u00AE', 0x52},
    {U'\u00B2', 0x32}, {U'\u00B3', 0x33}, {U'\u00B5', 0x75}, {U'\u00B9', 0x31}, {U'\u00BA', 0x6F},
    {U'\u00BB', 0x3E}, {U'\u00BF', 0x3F}, {U'\u00C0', 0x41}, {U'\u00C1', 0x41}, {U'\u00C2', 0x41},
    {U'\u00C3', 0x41}, {U'\u00C5', 0x41}, {U'\u00C6', 0x41}, {U'\u00C7', 0x43}, {U'\u00C8', 0x45},
    {U'\u00C9', 0x45}, {U'\u00CA', 0x45}, {U'\u00CB', 0x45}, {U'\u00CC', 0x49}, {U'\u00CD', 0x49},
    {U'\u00CE', 0x49}, {U'\u00CF', 0x49}, {U'\u00D0', 0x44}, {U'\u00D1', 0x4E}, {U'\u00D2', 0x4F},
    {U'\u00D3', 0x4F}, {U'\u00D4', 0x4F}, {U'\u00D5', 0x4F}, {U'\u00D7', 0x78}, {U'\u00D9', 0x55},
    {U'\u00DA', 0x55}, {U'\u00DB', 0x55}, {U'\u00DD', 0x59}, {U'\u00E0', 0x40}, {U'\u00E1', 0x61},
    {U'\u00E2', 0x61}, {U'\u00E3', 0x61}, {U'\u00E5', 0x61}, {U'\u00E7', 0x5C}, {U'\u00E8', 0x5F},
    {U'\u00E9', 0x5B}, {U'\u00EA', 0x5D}, {U'\u00EB', 0x65}, {U'\u00EC', 0x69}, {U'\u00ED', 0x69},
    {U'\u00EE', 0x5E}, {U'\u00EF', 0x69}, {U'\u00F1', 0x6E}, {U'\u00F2', 0x6F}, {U'\u00F3', 0x6F},
    {U'\u00F4', 0x60}, {U'\u00F5', 0x6F}, {U'\u00F7', 0x2F}, {U'\u00F9', 0x23}, {U'\u00FA', 0x75},
    {U'\u00FB', 0x7E}, {U'\u00FD', 0x79}, {U'\u00FF', 0x79}, {U'#', 0x2B},      {U'[', 0x28},
    {U'\\', 0x2F},     {U']', 0x29},      {U'^', 0x20},      {U'_', 0x2D},      {U'{', 0x28},
    {U'|', 0x21},      {U'}', 0x29},
}};

// The recipient ranges reached through the second number (bounds included).
constexpr std::array<std::pair<std::int32_t, std::int32_t>, 7> kSecondNumberRanges = {{
    {120000, 129999},
    {220000, 299999},
    {320000, 399999},
    {520000, 599999},
    {780000, 799999},
    {890000, 899999},
    {910000, 999999},
}};

constexpr std::size_t kRecipientDigits = 7;
constexpr std::string_view kPlaceholderStart = "1111";
constexpr std::string_view kSecondNumberEnd = "2222";

std::u32string ToCodePoints(std::string_view text) {
    std::u32string points;
    for (std::size_t pos = 0; pos < text.size();) {
        points += platform::DecodeUtf8(text, pos);
    }
    return points;
}

std::u32string SwissConverted(const std::string& text) {
    std::u32string converted = ToCodePoints(text);
    MapSwissText(converted);
    return converted;
}

} // namespace

void MapSwissText(std::u32string& text) {
    for (char32_t& c : text) {
        bool found = false;
        for (const SwissRow& row : kSwissTable) {
            if (row.character == c) {
                c = static_cast<unsigned char>(row.sentAs);
                found = true;
                break;
            }
        }
        if (!found && (c < 0x20 || c > 0x7F)) {
            c = U' ';
        }
    }
}

bool IsSwissPlaceholder(const CPhoneNumber& accessNumber) {
    return accessNumber.GetNumber().starts_with(kPlaceholderStart);
}

std::string FillSwissRecipient(std::string address) {
    if (address.size() < kRecipientDigits) {
        address.insert(0, kRecipientDigits - address.size(), '0');
    }
    return address;
}

CPhoneNumber ChooseSwissAccessNumber(const CPhoneNumber& configured, std::string_view recipient) {
    if (!IsSwissPlaceholder(configured)) {
        return configured;
    }
    // Decimal: a national number's leading "0" is no octal marker.
    const std::int32_t value = TextToLong(recipient, 10);
    bool second = false;
    for (const auto& [low, high] : kSecondNumberRanges) {
        second = second || (value >= low && value <= high);
    }
    if (!second) {
        return configured;
    }
    const std::string& subscriber = configured.GetNumber();
    CPhoneNumber chosen(configured.GetCountryCode(), configured.GetAreaCode(),
                        subscriber.substr(0, subscriber.size() - kSecondNumberEnd.size()) +
                            std::string(kSecondNumberEnd),
                        configured.IsInternal());
    chosen.SetTemplates(configured.GetInternationalTemplate(), configured.GetNationalTemplate(),
                        configured.GetLocalTemplate());
    return chosen;
}

template <typename Base> void TelepageSwissOf<Base>::SendCall(CPageCall& call) {
    Base::SendCall(call);
    this->SetConvertedMessage(SwissConverted(SwissText(call)));
}

template <typename Base> std::string TelepageSwissOf<Base>::SwissText(CPageCall& /*call*/) const {
    return this->GetProviderText();
}

template class TelepageSwissOf<CUcpModemVariant>;
template class TelepageSwissOf<CUcpIsdnVariant>;

// --- the constants -----------------------------------------------------------------

namespace {

constexpr std::span<const std::string_view> kNoPrefixes;

// The four rows differ only in their id, their names and the dial-in number.
constexpr UcpVariantRow SwissRow(std::uint16_t id, const char* name, const char* displayName,
                                 const char* accessNumber) {
    return {{id, name, displayName, "41", "74", accessNumber, "", "", "", kNoPrefixes}, false, 10};
}

const UcpVariantRow kRowAlpha =
    SwissRow(6, "TELEPAGEswiss Alpha", "TELEPAGEswiss (Alphanumerik) (CH)", "0900103");
const UcpVariantRow kRowNumeric =
    SwissRow(18, "TELEPAGEswiss Numerik", "TELEPAGEswiss (Numerik) (CH)", "0900103");
const UcpVariantRow kRowAlphaIsdn =
    SwissRow(73, "TELEPAGEswiss Alpha ISDN", "TELEPAGEswiss (Alphanumerik) /ISDN/ (CH)", "0900108");
const UcpVariantRow kRowNumericIsdn =
    SwissRow(74, "TELEPAGEswiss Numerik ISDN", "TELEPAGEswiss (Numerik) /ISDN/ (CH)", "0900108");

} // namespace

const UcpVariantRow& CServiceProviderTELEPAGEswissAlpha::Row() const {
    return kRowAlpha;
}
const UcpVariantRow& CServiceProviderTELEPAGEswissNumeric::Row() const {
    return kRowNumeric;
}
const UcpVariantRow& CServiceProviderTELEPAGEswissAlphaIsdn::Row() const {
    return kRowAlphaIsdn;
}
const UcpVariantRow& CServiceProviderTELEPAGEswissNumericIsdn::Row() const {
    return kRowNumericIsdn;
}

// --- over a modem line ---------------------------------------------------------------

bool CServiceProviderTELEPAGEswissAlpha::CheckCall(CPageCall& call) {
    if (!CUcpModemVariant::CheckCall(call)) {
        return false;
    }
    m_chosenAccessNumber = ChooseSwissAccessNumber(CUcpModemVariant::GetAccessNumber(),
                                                   FormatRecipientNumber(call.GetReceiverNumber()));
    return true;
}

CPhoneNumber CServiceProviderTELEPAGEswissAlpha::GetAccessNumber() const {
    return m_chosenAccessNumber ? *m_chosenAccessNumber : CUcpModemVariant::GetAccessNumber();
}

std::string CServiceProviderTELEPAGEswissAlpha::MakeRecipientAddress(CPageCall& call) {
    std::string address = CUcpModemVariant::MakeRecipientAddress(call);
    return IsSwissPlaceholder(CUcpModemVariant::GetAccessNumber())
               ? address
               : FillSwissRecipient(std::move(address));
}

std::string CServiceProviderTELEPAGEswissNumeric::SwissText(CPageCall& call) const {
    return call.m_numericMessage;
}

// --- over ISDN -------------------------------------------------------------------------

bool CServiceProviderTELEPAGEswissAlphaIsdn::CheckCall(CPageCall& call) {
    // No caller id of an earlier call stays behind.
    SetCallingNumber(std::string());
    if (!CUcpIsdnVariant::CheckCall(call)) {
        return false;
    }
    SetCallingNumber(AllowedCallingNumber(call, GetLine(), GetName()));
    return true;
}

std::string CServiceProviderTELEPAGEswissAlphaIsdn::MakeRecipientAddress(CPageCall& call) {
    return FillSwissRecipient(CUcpIsdnVariant::MakeRecipientAddress(call));
}

std::string CServiceProviderTELEPAGEswissNumericIsdn::SwissText(CPageCall& call) const {
    return call.m_numericMessage;
}
