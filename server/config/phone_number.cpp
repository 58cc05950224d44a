// Telephone numbers: dial strings relative to the own location, the
// canonical "+" form and the status-file record.
#include "server/config/phone_number.h"

#include <algorithm>
#include <utility>

#include "platform/archive.h"
#include "server/config/setup.h"

namespace {

// Turns a number's parts into a dialable text, and a written number into its "+" form, both by way
// of the own location's templates. GetDialString picks a template by comparing country and area
// code with the own location, ApplyTemplate fills in the parts, and the mode then decides which
// characters are stripped. CanonicalizeNumber goes the other way and recognises the prefixes the
// templates begin with. Store and Load match their fields by position alone, so a change to one
// needs the same change in the other.
void ReplaceEvery(std::string& text, char placeholder, const std::string& value) {
    std::string out;
    out.reserve(text.size() + value.size());
    for (const char c : text) {
        if (c == placeholder) {
            out += value;
        } else {
            out += c;
        }
    }
    text = std::move(out);
}

// The characters are a set, not a sequence: ",W" removes each comma and each "W" wherever it
// stands.
void RemoveEvery(std::string& text, std::string_view characters) {
    text.erase(std::remove_if(
                   text.begin(), text.end(),
                   [characters](char c) { return characters.find(c) != std::string_view::npos; }),
               text.end());
}

bool IsEmptyPart(const std::string& part) {
    return part.empty() || part == "-";
}

// The part of a template before its first placeholder; none without one.
std::string PrefixBefore(const std::string& pattern, char placeholder) {
    // A placeholder at the very start gives an empty prefix as well, so callers must take empty as
    // "nothing to match".
    const std::size_t at = pattern.find(placeholder);
    return at == std::string::npos ? std::string() : pattern.substr(0, at);
}

} // namespace

CPhoneNumber::CPhoneNumber(std::string countryCode, std::string areaCode, std::string number,
                           bool internal)
    : m_number(std::move(number)), m_areaCode(std::move(areaCode)),
      m_countryCode(std::move(countryCode)), m_internal(internal) {}

void CPhoneNumber::SetTemplates(std::string international, std::string national,
                                std::string local) {
    m_internationalTemplate = std::move(international);
    m_nationalTemplate = std::move(national);
    m_localTemplate = std::move(local);
}

void CPhoneNumber::Empty() {
    *this = CPhoneNumber();
}

bool CPhoneNumber::IsEmpty() const {
    return IsEmptyPart(m_countryCode) && IsEmptyPart(m_areaCode) && IsEmptyPart(m_number);
}

std::string CPhoneNumber::ApplyTemplate(const std::string& pattern) const {
    // Each pass also sees what the earlier ones inserted, so a code or dial prefix must not
    // contain a later placeholder letter. "00EFG" with 49, 30 and 1234 gives "0049301234".
    std::string text = pattern;
    ReplaceEvery(text, 'E', m_countryCode);
    ReplaceEvery(text, 'F', m_areaCode);
    ReplaceEvery(text, 'G', m_number);
    return text;
}

std::string CPhoneNumber::GetDialString(int mode, const std::string& prefix) const {
    return GetDialString(mode, prefix, GetCurrentOwnLocationNumber());
}

std::string CPhoneNumber::GetDialString(int mode, const std::string& prefix,
                                        const CPhoneNumber& ownLocation) const {
    // Seen from 49/30 with the default templates and the prefix "0,": 43/1/555 becomes
    // "0,00431555", 49/89/555 becomes "0,089555" and 49/30/555 becomes "0,555". A number without
    // an area code gets the local template, even if its country differs.
    std::string pattern;
    if (m_internal) {
        pattern = "G";
    } else if (m_countryCode != ownLocation.m_countryCode && !m_countryCode.empty() &&
               !m_areaCode.empty()) {
        pattern = prefix + ownLocation.m_internationalTemplate;
    } else if (m_areaCode != ownLocation.m_areaCode && !m_areaCode.empty()) {
        pattern = prefix + ownLocation.m_nationalTemplate;
    } else {
        pattern = prefix + (ownLocation.m_localTemplate.empty() ? std::string("G")
                                                                : ownLocation.m_localTemplate);
    }
    std::string dial = ApplyTemplate(pattern);
    // Stripping comes after the template is filled, so it also covers the prefix and the
    // template's own characters: "0,089-555" becomes "0,089555" for a modem and "0089555" for
    // ISDN.
    if (mode == kModeIsdn) {
        RemoveEvery(dial, ",W");
    }
    if (mode == kModeModem || mode == kModeIsdn) {
        RemoveEvery(dial, "- ");
    }
    return dial;
}

void CPhoneNumber::Store(CArchive& archive) const {
    archive.WriteString(m_number);
    archive.WriteString(m_areaCode);
    archive.WriteString(m_countryCode);
    archive.WriteUInt8(m_internal ? 1 : 0);
    archive.WriteString(m_internationalTemplate);
    archive.WriteString(m_nationalTemplate);
    archive.WriteString(m_localTemplate);
}

void CPhoneNumber::Load(CArchive& archive) {
    m_number = archive.ReadString();
    m_areaCode = archive.ReadString();
    m_countryCode = archive.ReadString();
    m_internal = archive.ReadUInt8() != 0;
    m_internationalTemplate = archive.ReadString();
    m_nationalTemplate = archive.ReadString();
    m_localTemplate = archive.ReadString();
}

std::string CanonicalizeNumber(const std::string& text, const CPhoneNumber* number) {
    const CPhoneNumber own = number != nullptr ? *number : GetCurrentOwnLocationNumber();
    std::string result = text;
    const std::string international = PrefixBefore(own.GetInternationalTemplate(), 'E');
    // Every text starts with an empty prefix, so without the first test each number would gain a
    // "+".
    if (!international.empty() && result.starts_with(international)) {
        result = "+" + result.substr(international.size());
    }
    const std::string national = PrefixBefore(own.GetNationalTemplate(), 'F');
    // The international prefix has to be tried first, because "00" also starts with the national
    // "0". After that step the text begins with "+", which a "0" no longer matches. With the
    // defaults, "0043155" becomes "+43155" and "089555" becomes "+4989555".
    if (!national.empty() && result.starts_with(national)) {
        result = "+" + own.GetCountryCode() + result.substr(national.size());
    }
    return result;
}
