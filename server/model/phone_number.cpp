/*
 * Builds the string to dial for a number as seen from a given location, and turns number text into
 * a form with "+". GetDialString compares country and area code with the location, expands the
 * matching template, adds the access prefix and drops characters by mode. Store and Load must keep
 * the same field order.
 */
#include "server/model/phone_number.h"

#include <algorithm>
#include <utility>

#include "platform/archive.h"
#include "server/model/engine_services.h"

CPhoneNumber::CPhoneNumber(std::string countryCode, std::string areaCode, std::string number,
                           bool internal)
    : m_countryCode(std::move(countryCode)), m_areaCode(std::move(areaCode)),
      m_number(std::move(number)), m_internal(internal) {}

void CPhoneNumber::SetTemplates(std::string international, std::string national,
                                std::string local) {
    m_internationalTemplate = std::move(international);
    m_nationalTemplate = std::move(national);
    m_localTemplate = std::move(local);
}

// Puts the country code for E, the area code for F and the number for G; other characters are
// copied. "00EFG" with 49, 30 and 1234 gives "0049301234". Inserted text is not scanned again.
std::string CPhoneNumber::ApplyTemplate(const std::string& pattern) const {
    std::string out;
    for (const char c : pattern) {
        if (c == 'E') {
            out += m_countryCode;
        } else if (c == 'F') {
            out += m_areaCode;
        } else if (c == 'G') {
            out += m_number;
        } else {
            out += c;
        }
    }
    return out;
}

std::string CPhoneNumber::GetDialString(int mode, const std::string& accessPrefix,
                                        const PhoneLocation& location) const {
    std::string dial;
    if (m_internal) {
        dial = m_number;
    } else if (!m_countryCode.empty() && m_countryCode != location.countryCode) {
        dial = ApplyTemplate(m_internationalTemplate.empty() ? location.internationalPrefix + "EFG"
                                                             : m_internationalTemplate);
    } else if (!m_areaCode.empty() && m_areaCode != location.areaCode) {
        dial = ApplyTemplate(m_nationalTemplate.empty() ? location.nationalPrefix + "FG"
                                                        : m_nationalTemplate);
    } else {
        dial = ApplyTemplate(m_localTemplate.empty() ? "G" : m_localTemplate);
    }
    // Added before the filters, so they apply to the prefix too: in ISDN mode "0,W" becomes "0".
    dial = accessPrefix + dial;
    const auto drop = [&dial](auto test) {
        dial.erase(std::remove_if(dial.begin(), dial.end(), test), dial.end());
    };
    // ISDN loses pause characters and separators, a modem just the separators; other modes keep
    // all.
    if (mode == kModeIsdn) {
        drop([](char c) { return c == ',' || c == 'W'; });
    }
    if (mode == kModeModem || mode == kModeIsdn) {
        drop([](char c) { return c == '-' || c == ' '; });
    }
    return dial;
}

std::string CPhoneNumber::GetDialString(int mode, const std::string& accessPrefix) const {
    return GetDialString(mode, accessPrefix, GetEngineServices().GetOwnLocation());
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

std::string CanonicalizeNumber(const std::string& text, const PhoneLocation& location) {
    const auto startsWith = [&text](const std::string& prefix) {
        return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
    };
    // Has to come before the national test, as that prefix may begin this one. With "00", "0" and
    // country 49, "004930" gives "+4930"; the other order would give "+4904930". Empty prefixes do
    // not match.
    if (startsWith(location.internationalPrefix)) {
        return "+" + text.substr(location.internationalPrefix.size());
    }
    if (startsWith(location.nationalPrefix)) {
        return "+" + location.countryCode + text.substr(location.nationalPrefix.size());
    }
    return text;
}
