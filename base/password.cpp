/*
 * Turns a password and its rights mask into one line of hexadecimal digits and back, and checks
 * typed texts against the password. Encode brings the password to 8-bit units, adds separator and
 * padding where needed, sums the units with the mask and XORs the parts with the scrambler's keys.
 * Decode undoes this and accepts the text only when the sum agrees, so both sides must use the
 * same check-sum, mask and position keys.
 */
#include "base/password.h"

#include <algorithm>

#include "platform/com_error.h"
#include "platform/text_encoding.h"
#include "platform/tick_count.h"

#include "base/profile.h"
#include "base/text.h"

IMPLEMENT_RUNTIME_CLASS(CPassword, CObject)

namespace {

constexpr std::size_t kPaddedLength = 32;
constexpr char16_t kLatin1Separator = 7;
constexpr char16_t kUtf8Separator = 8;

// The password as 8-bit units, and the separator that says how to read them.
std::u16string PasswordUnits(const std::string& password, char16_t& separator) {
    std::u16string units;
    bool latin1 = true;
    for (std::size_t pos = 0; pos < password.size();) {
        // U+00E9 gives the single unit E9. With U+20AC in the text, the units collected here are
        // thrown away below and its bytes E2 82 AC are stored instead.
        const char32_t c = platform::DecodeUtf8(password, pos);
        latin1 = latin1 && c <= 0xFF;
        units += static_cast<char16_t>(c & 0xFF);
    }
    separator = kLatin1Separator;
    if (!latin1) {
        units.assign(password.begin(), password.end());
        // Where char is signed, a byte above 7F is widened with its sign: E2 would stay FFE2
        // without the mask.
        for (auto& unit : units) {
            unit &= 0xFF;
        }
        separator = kUtf8Separator;
    }
    return units;
}

std::uint32_t ReadHex(const std::string& text, std::size_t at, std::size_t digits) {
    return TextToULong(std::string_view(text).substr(at, digits), 16);
}

std::uint32_t ReadSetting(const CSection& section, const char* key, std::uint32_t defaultValue) {
    return TextToULong(section.GetString(key, FormatText("0x%08X", defaultValue)), 0);
}

} // namespace

PasswordScrambler PasswordScrambler::FromSettings(const CSection& section) {
    const PasswordScrambler defaults;
    PasswordScrambler scrambler;
    scrambler.checkSumKey = ReadSetting(section, "PasswordCheckSumKey", defaults.checkSumKey);
    scrambler.maskKey = ReadSetting(section, "PasswordMaskKey", defaults.maskKey);
    scrambler.positionAddend =
        ReadSetting(section, "PasswordPositionAddend", defaults.positionAddend);
    scrambler.positionStep = ReadSetting(section, "PasswordPositionStep", defaults.positionStep);
    scrambler.generatorMultiplier =
        ReadSetting(section, "PasswordMultiplier", defaults.generatorMultiplier);
    return scrambler;
}

CPassword::CPassword(const PasswordScrambler& scrambler) : m_scrambler(scrambler) {}

CPassword::CPassword(const std::string& stored, const PasswordScrambler& scrambler)
    : m_scrambler(scrambler) {
    if (!Decode(stored)) {
        m_password = stored;
    }
}

bool CPassword::IsStorable(const std::string& password) {
    return password.find_first_of(std::string{char(kLatin1Separator), char(kUtf8Separator)}) ==
           std::string::npos;
}

bool CPassword::SetPassword(const std::string& password) {
    if (!IsStorable(password)) {
        return false;
    }
    m_password = password;
    return true;
}

std::string CPassword::Encode() const {
    return Encode(platform::GetTickCount());
}

std::string CPassword::Encode(std::uint32_t paddingSeed) const {
    // SetPassword refuses such a password, but the constructor takes an undecodable text without
    // this test.
    if (!IsStorable(m_password)) {
        throw ComErrorException(E_INVALIDARG);
    }
    char16_t separator = kLatin1Separator;
    std::u16string units = PasswordUnits(m_password, separator);
    // A Latin-1 password of 32 or more units goes out bare, and one of 31 gets the separator but
    // no padding. The UTF-8 form needs its separator at any length, as only that tells Decode how
    // to read the bytes.
    if (units.size() < kPaddedLength || separator == kUtf8Separator) {
        units += separator;
        std::uint32_t value = paddingSeed;
        while (units.size() < kPaddedLength) {
            // Bit 15 picks the case and the remainder picks the letter: 27 gives 'b', 0x8000
            // (remainder 8) gives 'I'. A letter cannot be taken for a separator, so the first
            // separator Decode finds ends the password.
            const char base = (value & 0x8000) != 0 ? 'A' : 'a';
            units += static_cast<char16_t>(base + value % 26);
            value = (value * m_scrambler.generatorMultiplier) ^ m_scrambler.maskKey;
        }
    }
    // Starting from the mask makes the check sum cover it as well as the units, padding included.
    std::uint32_t checkSum = m_protectionMask;
    for (const char16_t unit : units) {
        checkSum += unit;
    }
    std::string stored = FormatText("%08X%08X", checkSum ^ m_scrambler.checkSumKey,
                                    m_protectionMask ^ m_scrambler.maskKey);
    // Only the low byte of the position key takes effect. With the default keys, position 0 gives
    // 11 * 23 = 253 (FD), so 'a' (61) is written as 9C; position 1 gives 276, low byte 14.
    for (std::uint32_t i = 0; i < units.size(); ++i) {
        stored += FormatText("%02X", (units[i] ^ m_scrambler.PositionKey(i)) & 0xFF);
    }
    return stored;
}

bool CPassword::Decode(const std::string& stored) {
    m_password.clear();
    // The first 16 digits are check sum and mask alone, so a form needs more; lower-case digits
    // are refused too.
    if (stored.size() <= 16 || stored.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        return false;
    }
    const std::uint32_t expected = ReadHex(stored, 0, 8) ^ m_scrambler.checkSumKey;
    m_protectionMask = ReadHex(stored, 8, 8) ^ m_scrambler.maskKey;
    std::string units;
    std::uint32_t checkSum = m_protectionMask;
    for (std::uint32_t i = 0; 16 + 2 * i + 1 < stored.size(); ++i) {
        const auto unit = static_cast<unsigned char>(
            (ReadHex(stored, 16 + 2 * i, 2) ^ m_scrambler.PositionKey(i)) & 0xFF);
        checkSum += unit;
        units += static_cast<char>(unit);
    }
    if (checkSum != expected) {
        // The mask was already overwritten from the text above, so a failed check must set it back
        // to protecting every right.
        m_protectionMask = 0xFFFFFFFF;
        return false;
    }
    const auto separator =
        units.find_first_of(std::string{char(kLatin1Separator), char(kUtf8Separator)});
    if (separator != std::string::npos && units[separator] == char(kUtf8Separator)) {
        m_password = units.substr(0, separator);
        return true;
    }
    // Each unit is a Latin-1 character and becomes UTF-8 again, E9 giving C3 A9. Without a
    // separator, substr takes all the units.
    for (const char unit : units.substr(0, separator)) {
        platform::AppendUtf8(m_password, static_cast<unsigned char>(unit));
    }
    return true;
}

bool CPassword::CheckPassword(const char* typed) const {
    if (typed == nullptr) {
        throw ComErrorException(E_FAIL);
    }
    // Every character is looked at, whatever the first difference, so the
    // time taken tells nothing about how much of a guess was right.
    const std::string_view guess = typed;
    const std::size_t length = std::max(guess.size(), m_password.size());
    // Positions past the end count as 0 below, so without this a text ending in a 0 byte would
    // equal the same text without it.
    unsigned difference = guess.size() == m_password.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = i < guess.size() ? static_cast<unsigned char>(guess[i]) : 0U;
        const auto b = i < m_password.size() ? static_cast<unsigned char>(m_password[i]) : 0U;
        difference |= a ^ b;
    }
    return difference == 0;
}

bool CPassword::IsProtected(int right) const {
    // In C++ the remainder of a negative number is not positive, and a negative shift count is
    // undefined. Adding 32 first brings the bit into 0 to 31: -1 reads bit 31, 33 reads bit 1.
    const int bit = ((right % 32) + 32) % 32;
    return (m_protectionMask >> bit) & 1U;
}
