// The transfer encodings of mail share one base: a decoder reads a text and
// writes units, an encoder reads bytes and writes a text (CBase64,
// CQuotedPrintable). Both are small value objects made for one operation.
//
// A received text mixes two kinds of content: bytes that an encoding
// carried ("=FC", a base64 group), which are in the charset the message
// declares, and the text's own bytes copied through as they stood. The
// decoders keep the two apart in their units, so that the caller converts
// only the carried bytes from the declared charset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One unit of a decoder's output: a carried byte or a copied byte of the text.
class DecodedUnit {
public:
    constexpr DecodedUnit() = default;
    [[nodiscard]] static constexpr DecodedUnit Byte(unsigned char value) {
        return DecodedUnit(value);
    }
    [[nodiscard]] static constexpr DecodedUnit Copied(unsigned char value) {
        return DecodedUnit(static_cast<std::uint16_t>(kCopiedFlag | value));
    }

    [[nodiscard]] constexpr bool IsByte() const { return (m_value & kCopiedFlag) == 0; }
    [[nodiscard]] constexpr unsigned char GetValue() const {
        return static_cast<unsigned char>(m_value & 0xFF);
    }
    [[nodiscard]] constexpr bool IsZero() const { return m_value == 0; }
    friend constexpr bool operator==(DecodedUnit, DecodedUnit) = default;

private:
    static constexpr std::uint16_t kCopiedFlag = 0x100;
    constexpr explicit DecodedUnit(std::uint16_t value) : m_value(value) {}
    std::uint16_t m_value = 0;
};

class CMIMECode {
public:
    CMIMECode() = default;
    CMIMECode(const CMIMECode&) = default;
    CMIMECode& operator=(const CMIMECode&) = default;
    virtual ~CMIMECode() = default;

    // Writes at most `capacity` units to `out` and returns how many it wrote
    // (see each encoding for its errors and for a null `out`).
    virtual std::size_t Decode(std::string_view text, DecodedUnit* out, std::size_t capacity) = 0;
    [[nodiscard]] virtual std::string Encode(std::string_view bytes) = 0;
};

// Names the charsets that a mail text goes out in and comes back from.
inline constexpr std::string_view kCharsetLatin1 = "iso-8859-1";
inline constexpr std::string_view kCharsetUtf8 = "utf-8";

// A text ready for a mail: its bytes and the charset that names them. A text
// whose characters all exist in ISO-8859-1 goes in it (one byte each), any
// other as UTF-8, so the charset named is always the one whose bytes are sent.
struct MailCharsetText {
    std::string_view charset;
    std::string bytes;
};
[[nodiscard]] MailCharsetText ToMailCharset(std::string_view text);
[[nodiscard]] bool IsAsciiText(std::string_view text);

// The charsets whose bytes DecodedUnitsToText reads (any case): UTF-8, and
// US-ASCII, ISO-8859-1 and Windows-1252, all three read as Windows-1252.
[[nodiscard]] bool IsKnownMailCharset(std::string_view charset);
// The units as a UTF-8 text: carried bytes read in `charset` (a charset
// that is not known is read as Windows-1252), copied bytes as they were
// where they form UTF-8, else read in the charset too (a mailer that sent
// 8-bit text unencoded).
[[nodiscard]] std::string DecodedUnitsToText(const DecodedUnit* units, std::size_t count,
                                             std::string_view charset);
