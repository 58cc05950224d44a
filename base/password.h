// CPassword: a password and the mask of the numbered rights it protects,
// kept in the settings file as one text of upper-case hexadecimal digits.
// The text form is a reversible scrambling, not a cipher: it keeps the
// password from being read at a glance and finds damage and hand edits
// through a check sum. The user-rights object of the server derives from it.
//
// Stored form: 8 digits check sum XOR the check-sum key, 8 digits mask XOR
// the mask key, then 2 digits per character of the padded password, each
// XORed with its position key. A password of fewer than 32 characters is
// followed by the separator 7 and padding letters up to 32 characters.
//
// Characters up to U+00FF are stored as one 8-bit unit each, so texts of
// Latin-1 passwords read the same both ways. A password with a character
// beyond U+00FF is stored as its UTF-8 bytes followed by the separator 8
// (always, whatever its length), so it survives the 8-bit form whole.
//
// The separators 7 and 8 cannot be told from password characters when the
// form is read back, so a password holding either is refused (SetPassword
// is false) rather than stored and read back cut short.
//
// Passwords are never logged or traced; nothing here writes them anywhere.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime_class.h"

class CSection;

// The constants of the scrambler, the same for writer and reader. The
// defaults are the ones every settings file was written with; a site may
// set its own in its settings (FromSettings).
struct PasswordScrambler {
    std::uint32_t checkSumKey = 0x5A17C3E9;
    std::uint32_t maskKey = 0x2D94B61F;
    std::uint32_t positionAddend = 11;
    std::uint32_t positionStep = 23;
    std::uint32_t generatorMultiplier = 0x41C64E6D;

    // The keys "PasswordCheckSumKey", "PasswordMaskKey",
    // "PasswordPositionAddend", "PasswordPositionStep" and
    // "PasswordMultiplier" of the section, each with the default above.
    [[nodiscard]] static PasswordScrambler FromSettings(const CSection& section);

    [[nodiscard]] std::uint32_t PositionKey(std::uint32_t position) const {
        return (positionAddend + position) * positionStep;
    }
};

class CPassword : public CObject {
    DECLARE_RUNTIME_CLASS(CPassword)

public:
    // Empty password, every right protected.
    explicit CPassword(const PasswordScrambler& scrambler = PasswordScrambler());
    // From the stored form; a text that does not decode is itself taken as
    // the password, with every right protected.
    explicit CPassword(const std::string& stored,
                       const PasswordScrambler& scrambler = PasswordScrambler());

    // The stored form, padded from the millisecond tick count. A password
    // that is not storable (one taken from an undecodable stored text)
    // raises ComErrorException(E_INVALIDARG): it would read back as another.
    [[nodiscard]] std::string Encode() const;
    // The stored form with the padding generator started at `paddingSeed`.
    [[nodiscard]] std::string Encode(std::uint32_t paddingSeed) const;
    // True when the text is an intact stored form; then password and mask
    // come from it. A damaged text protects every right.
    bool Decode(const std::string& stored);

    // Exact, case-sensitive comparison in constant time. A null text raises
    // ComErrorException(E_FAIL).
    [[nodiscard]] bool CheckPassword(const char* typed) const;
    // Bit n (modulo 32) of the protection mask.
    [[nodiscard]] bool IsProtected(int right) const;

    // False, the password unchanged, for one the stored form cannot keep
    // whole (see IsStorable).
    [[nodiscard]] bool SetPassword(const std::string& password);
    // False for a password holding the character 7 or 8.
    [[nodiscard]] static bool IsStorable(const std::string& password);
    [[nodiscard]] const std::string& GetPassword() const { return m_password; }
    void SetProtectionMask(std::uint32_t mask) { m_protectionMask = mask; }
    [[nodiscard]] std::uint32_t GetProtectionMask() const { return m_protectionMask; }

protected:
    std::uint32_t m_protectionMask = 0xFFFFFFFF;
    std::string m_password;
    PasswordScrambler m_scrambler;
};
