// The value type of every telephone number of the server: a receiver's
// number, a service's dial-in number, the server's own location. A number
// has three parts (country code, area code, subscriber number) and an
// internal flag; it becomes a dialable text relative to the own location
// (CSetup::GetOwnLocationNumber) through that location's three dialling
// templates, in which "E" stands for the country code, "F" for the area
// code and "G" for the subscriber number. Numbers made from parts carry
// empty templates; only the own location's templates are used for dialling.
#pragma once

#include <string>

class CArchive;

class CPhoneNumber {
public:
    // Dial-string modes: 0 the text as built; 1 without "-" and blanks;
    // 2 also without "," and "W" (ISDN knows no dial pauses).
    static constexpr int kModePlain = 0;
    static constexpr int kModeModem = 1;
    static constexpr int kModeIsdn = 2;

    CPhoneNumber() = default;
    // Templates stay empty.
    CPhoneNumber(std::string countryCode, std::string areaCode, std::string number, bool internal);

    [[nodiscard]] const std::string& GetCountryCode() const { return m_countryCode; }
    [[nodiscard]] const std::string& GetAreaCode() const { return m_areaCode; }
    [[nodiscard]] const std::string& GetNumber() const { return m_number; }
    [[nodiscard]] bool IsInternal() const { return m_internal; }
    [[nodiscard]] const std::string& GetInternationalTemplate() const {
        return m_internationalTemplate;
    }
    [[nodiscard]] const std::string& GetNationalTemplate() const { return m_nationalTemplate; }
    [[nodiscard]] const std::string& GetLocalTemplate() const { return m_localTemplate; }
    void SetTemplates(std::string international, std::string national, std::string local);

    // All six texts empty, the flag cleared.
    void Empty();
    // Country code, area code and subscriber number each empty or "-".
    [[nodiscard]] bool IsEmpty() const;

    // The template with every "E" replaced by the country code, then every
    // "F" by the area code, then every "G" by the subscriber number.
    [[nodiscard]] std::string ApplyTemplate(const std::string& pattern) const;

    // The dialable text from the own location of the installed setup. An
    // internal number is its subscriber number alone, without the prefix;
    // otherwise the prefix (an outside-line code) and the own location's
    // international template when the country differs and both country and
    // area code are set, else its national template when the area code is
    // set and differs, else its local template ("G" when that is empty).
    [[nodiscard]] std::string GetDialString(int mode, const std::string& prefix) const;
    // The same from the given own location.
    [[nodiscard]] std::string GetDialString(int mode, const std::string& prefix,
                                            const CPhoneNumber& ownLocation) const;

    // The status-file form: subscriber number, area code, country code, the
    // flag as one byte, then the international, national and local
    // templates. A loaded flag byte other than 0 counts as set.
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    bool operator==(const CPhoneNumber&) const = default;

private:
    std::string m_internationalTemplate;
    std::string m_nationalTemplate;
    std::string m_localTemplate;
    std::string m_number;
    std::string m_areaCode;
    std::string m_countryCode;
    bool m_internal = false;
};

// The text in international form with "+": a leading international prefix
// (the international template before its first "E") becomes "+", then a
// leading national prefix (the national template before its first "F")
// becomes "+" and the country code. Templates and country code come from
// `number`, from the installed setup's own location when it is null.
[[nodiscard]] std::string CanonicalizeNumber(const std::string& text,
                                             const CPhoneNumber* number = nullptr);
