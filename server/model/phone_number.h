// Telephone numbers of receivers: country code, area code, subscriber
// number, the internal flag and three dialling templates, in which "E"
// stands for the country code, "F" for the area code and "G" for the
// subscriber number. The dial string depends on where the engine stands
// (`PhoneLocation`).
#pragma once

#include <string>

class CArchive;

struct PhoneLocation {
    std::string countryCode;                // the engine's own country, e.g. "49"
    std::string areaCode;                   // its own area, e.g. "30"
    std::string internationalPrefix = "00"; // dialled before a foreign country code
    std::string nationalPrefix = "0";       // dialled before another area code
};

class CPhoneNumber {
public:
    // Dial-string modes.
    static constexpr int kModePlain = 0;
    static constexpr int kModeModem = 1;
    static constexpr int kModeIsdn = 2;

    CPhoneNumber() = default;
    CPhoneNumber(std::string countryCode, std::string areaCode, std::string number, bool internal);

    [[nodiscard]] const std::string& GetCountryCode() const { return m_countryCode; }
    [[nodiscard]] const std::string& GetAreaCode() const { return m_areaCode; }
    [[nodiscard]] const std::string& GetNumber() const { return m_number; }
    [[nodiscard]] bool IsInternal() const { return m_internal; }
    [[nodiscard]] bool IsEmpty() const { return m_number.empty(); }

    // Empty templates fall back to the location's prefixes.
    void SetTemplates(std::string international, std::string national, std::string local);

    // The template with "E", "F" and "G" replaced by the number's parts.
    [[nodiscard]] std::string ApplyTemplate(const std::string& pattern) const;
    // The dialable text relative to the location, behind the access
    // prefix: an internal number is its subscriber number; otherwise the
    // local, national or international template by how far the number is.
    // Mode 2 removes every "," and "W", modes 1 and 2 every "-" and blank.
    [[nodiscard]] std::string GetDialString(int mode, const std::string& accessPrefix,
                                            const PhoneLocation& location) const;
    // GetDialString from where the engine stands.
    [[nodiscard]] std::string GetDialString(int mode, const std::string& accessPrefix) const;

    // Status-file record: number, area code, country code, internal flag
    // (8-bit), international, national and local template.
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    bool operator==(const CPhoneNumber&) const = default;

private:
    std::string m_countryCode;
    std::string m_areaCode;
    std::string m_number;
    bool m_internal = false;
    std::string m_internationalTemplate;
    std::string m_nationalTemplate;
    std::string m_localTemplate;
};

// "+", the country code and the rest: a leading international prefix
// becomes "+", a leading national prefix "+" and the own country code.
[[nodiscard]] std::string CanonicalizeNumber(const std::string& text,
                                             const PhoneLocation& location);
