// The received-mail parser's helpers and bounds; the parser itself is
// CMailMessage::ParseHeader, ParseBody and ParseMultipart (received_mail.cpp).
//
// The header is unfolded first (RFC 5322) and its fields are found on any
// line, names in any case. Bodies and text parts in quoted-printable or
// base64 are decoded, and text in a declared charset becomes UTF-8. A
// hostile mail costs bounded memory and time: what lies beyond a bound is
// kept as body text as it stands, and m_parseStatus names the bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace received_mail {
// One header field, unfolded.
inline constexpr std::size_t kMaxHeaderField = 64U * 1024U;
// The header of one part, up to its empty line.
inline constexpr std::size_t kMaxPartHeader = 64U * 1024U;
// Multiparts inside multiparts, the message's own counted.
inline constexpr int kMaxMultipartDepth = 8;
inline constexpr std::size_t kMaxParts = 1000;
} // namespace received_mail

// Decodes `text` in place by its Content-Transfer-Encoding (quoted-printable
// or base64, names in any case; others leave the bytes) and turns the
// bytes of `charset` into UTF-8 (none: read as US-ASCII, 8-bit bytes that
// form UTF-8 kept). A base64 text that does not decode stays as it is.
void DecodeBodyText(std::string& text, std::string_view transferEncoding,
                    std::string_view charset = {});

// True with the first line (without its CR LF) when `text` holds a CR LF;
// `text` keeps what follows it. False and `text` unchanged otherwise.
bool TakeLine(std::string& text, std::string& line);

// The body with the POP3 byte-stuffing removed: a line that begins with "."
// loses that "." (RFC 1939 3).
[[nodiscard]] std::string RemoveByteStuffing(std::string_view body);
