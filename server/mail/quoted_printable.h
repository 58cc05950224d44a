// Quoted-printable after RFC 2045 for mail bodies, and the "Q" encoded words
// of RFC 2047 that carry a Subject or a display name outside ASCII.
//
// The body encoder escapes every byte above 0x7F, "=", a fixed set of 16
// specials that mail gateways are known to mangle, a CR or LF that is not
// part of a CR LF, and a blank or tab that would end a line; lines stay within 76 characters with
// the soft break
// "=" CR LF, which never splits an escape. The decoder serves bodies and
// encoded words; only in an encoded word does "_" stand for a blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/mail/mime_code.h"
#include "server/mail/sequential_stream.h"

// Where a quoted-printable text comes from: a body, or the text of an
// encoded word, where "_" is a blank.
enum class QuotedPrintableForm { kBody, kHeaderWord };

class CQuotedPrintable : public CMIMECode {
public:
    explicit CQuotedPrintable(QuotedPrintableForm form = QuotedPrintableForm::kBody)
        : m_form(form) {}

    // Decodes `text`: "=" and two hexadecimal digits give that byte, "=" CR
    // LF and "=" LF (soft breaks) give nothing, every other byte of the text
    // is copied. An "=" that the text ends within is dropped; one followed
    // by no hexadecimal digits stays as it is. Occurrences of the skip
    // marker are passed over. Writes at most `capacity` units; with a null
    // `out` it only counts. Never more units than `text` has bytes.
    std::size_t Decode(std::string_view text, DecodedUnit* out, std::size_t capacity) override;
    // The body text of `bytes`, ending with CR LF.
    [[nodiscard]] std::string Encode(std::string_view bytes) override;

    // The stream forms work on bytes in and bytes out, for bodies only.
    void DecodeStream(SequentialStream& input, SequentialStream& output);
    // Replaces `text` by its decoded text up to the first zero unit, bytes
    // read as Windows-1252; returns the number of units decoded.
    std::size_t DecodeInPlace(std::string& text);
    // Like Encode, except that only bytes outside printable ASCII and "="
    // are escaped, a line holding only "." has its dot escaped, and the
    // final CR LF is added only when the text does not end with a line.
    void EncodeStream(SequentialStream& input, SequentialStream& output);

    // `bytes` in `charset` as encoded words of at most 75 characters, folded
    // with CR LF and a tab between words. A blank becomes "_", letters and
    // digits stay, every other byte is escaped; a UTF-8 character is never
    // split between two words.
    [[nodiscard]] std::string EncodeHeaderWord(std::string_view bytes,
                                               std::string_view charset = kCharsetLatin1) const;

    // True when `text` cannot go into a header as it stands: it holds
    // anything but ASCII letters, digits and "_".
    [[nodiscard]] static bool NeedsHeaderEncoding(std::string_view text);
    // "0"-"9", "A"-"F" and "a"-"f" give their value; any other character
    // its code minus the code of "0".
    [[nodiscard]] static int HexDigitValue(char32_t character);

    void SetSkipMarker(std::string marker) { m_skipMarker = std::move(marker); }
    [[nodiscard]] const std::string& GetSkipMarker() const { return m_skipMarker; }

private:
    std::string m_skipMarker;
    QuotedPrintableForm m_form;
};
