// The content agents. Text leaves in the charset it names (ISO-8859-1 when
// it fits, else UTF-8); a text that is ASCII keeps its plain form.
#include "server/mail/mime_content_agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>

#include "server/mail/base64.h"
#include "server/mail/mime_code.h"
#include "server/mail/quoted_printable.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool EndsWithCrLf(std::string_view text) {
    return text.size() >= 2 && text.ends_with(kCrLf);
}

// Gives nothing for an ASCII text. For any other it asks ToMailCharset, as MailBytes does for the
// same content, so the charset in the sub-header is the one the bytes are in.
std::string CharsetParameter(std::string_view content) {
    if (IsAsciiText(content)) {
        return {};
    }
    return "; charset=" + std::string(ToMailCharset(content).charset);
}

std::string MailBytes(std::string_view content) {
    return IsAsciiText(content) ? std::string(content) : ToMailCharset(content).bytes;
}

struct FileClose {
    // A unique_ptr calls its deleter only for a pointer that is not null, so a failed fopen never
    // gets here.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// "/var/spool/report.pdf" gives "report.pdf"; a path without a slash is returned whole, and one
// that ends in a slash gives an empty name.
std::string_view FileNamePart(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string_view TransferEncodingName(int encoding) {
    // The position in the table is the code, so the order must follow the kMime constants from 0
    // to 4.
    static constexpr std::array<std::string_view, 5> kNames = {"7bit", "8bit", "binary",
                                                               "quoted-printable", "base64"};
    return encoding >= 0 && encoding < static_cast<int>(kNames.size()) ? kNames[encoding]
                                                                       : std::string_view();
}

std::string FileNameParameter(std::string_view attribute, std::string_view name) {
    std::string clean;
    for (const char c : name) {
        // No control character may end the header line early.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            clean.push_back(c);
        }
    }
    std::string parameter(attribute);
    if (IsAsciiText(clean)) {
        parameter += "=\"";
        for (const char c : clean) {
            // Inside a quoted string a quote would end the value and a backslash would escape the
            // next character, so both get a backslash in front.
            if (c == '"' || c == '\\') {
                parameter.push_back('\\');
            }
            parameter.push_back(c);
        }
        parameter += '"';
        return parameter;
    }
    // RFC 2231: charset, empty language, then the octets, escaped unless
    // they are attribute characters.
    parameter += "*=utf-8''";
    // The percent sign, the apostrophe and the asterisk are left out because they have a meaning
    // of their own in this form, so they are escaped.
    static constexpr std::string_view kKept = "!#$&+-.^_`|~";
    for (const char c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        // The test against 0x80 keeps the locale from counting a byte of a UTF-8 character as a
        // letter. "ü.pdf" becomes "%C3%BC.pdf".
        if ((byte < 0x80 && std::isalnum(byte) != 0) || kKept.find(c) != std::string_view::npos) {
            parameter.push_back(c);
        } else {
            // Holds the percent sign, two hex digits and the terminating zero.
            std::array<char, 4> escape{};
            std::snprintf(escape.data(), escape.size(), "%%%02X", byte);
            parameter += escape.data();
        }
    }
    return parameter;
}

std::string CMIMEContentAgent::WrapText(std::string_view text, bool html) const {
    // With at least 2, half a line is at least 1, so each search below starts past the position
    // and every round moves forward.
    const std::size_t length = static_cast<std::size_t>(m_lineLength < 2 ? 2 : m_lineLength);
    std::string result;
    result.reserve(text.size() + text.size() / length * 2 + 2);
    std::size_t position = 0;
    while (position < text.size()) {
        // The line break counts as part of its line, so the length tested below includes those two
        // bytes.
        std::size_t end = text.find(kCrLf, position);
        if (end != std::string_view::npos) {
            end += kCrLf.size();
        }
        if (end == std::string_view::npos || end - position > length) {
            std::size_t found = std::string_view::npos;
            // With a length of 72 a break is looked for at offsets 36 to 72, which keeps lines
            // from becoming very short.
            const std::size_t from = position + length / 2;
            if (html) {
                const std::size_t tags = text.find("><", from);
                // The cut falls between the two characters, so ">" ends this line and "<" opens
                // the next, and no tag is split.
                if (tags != std::string_view::npos && tags + 1 - position <= length) {
                    found = tags + 1;
                }
            }
            if (found == std::string_view::npos) {
                const std::size_t blank = text.find(' ', from);
                if (blank != std::string_view::npos && blank - position <= length) {
                    // The line ends before the blank, which then opens the next line, so no
                    // character of the text is lost.
                    found = blank;
                }
            }
            end = found != std::string_view::npos ? found : position + length;
        }
        // A hard cut may point past the end of the text.
        end = std::min(end, text.size());
        // A break is added only between two pieces, and not after a piece that brought its own, so
        // the result gets none at its end.
        if (!result.empty() && !EndsWithCrLf(result)) {
            result += kCrLf;
        }
        result.append(text.substr(position, end - position));
        position = end;
    }
    return result;
}

std::string CTextPlain::BuildSubHeader(std::string_view content, std::string_view parameters,
                                       int encoding, bool) const {
    std::string header = "Content-Type: " + GetContentTypeString();
    // The parameters follow the type directly, so they must bring their own leading "; ".
    header += parameters;
    header += CharsetParameter(content);
    header += "\r\nContent-Transfer-Encoding: ";
    header += TransferEncodingName(encoding);
    header += "\r\n\r\n";
    return header;
}

int CTextPlain::AppendPart(std::string_view content, std::string_view parameters, int encoding,
                           bool isPath, std::string& body, std::string&) {
    // 7bit cannot carry a text outside ASCII: it goes quoted-printable.
    if (encoding == kMime7Bit && !IsAsciiText(content)) {
        // The change comes before the sub-header is built, so that the header names the encoding
        // that the switch then uses.
        encoding = kMimeQuotedPrintable;
    }
    body += BuildSubHeader(content, parameters, encoding, isPath);
    switch (encoding) {
    case kMimeQuotedPrintable:
        body += CQuotedPrintable().Encode(MailBytes(content));
        break;
    case kMimeBase64:
        body += WrapText(CBase64().Encode(MailBytes(content)), false);
        break;
    case kMime7Bit:
        // Only ASCII arrives here, because of the change above, so no charset conversion is
        // needed.
        body += WrapText(content, false);
        break;
    default:
        // 8bit and binary end here and go out unwrapped, with the line breaks the content has.
        body += MailBytes(content);
        break;
    }
    return 1;
}

// The encoding asked for is ignored: the content alone decides. AppendPart makes the same
// IsAsciiText test, and the two must stay alike, or the header would name another encoding than
// the body has.
std::string CTextHTML::BuildSubHeader(std::string_view content, std::string_view parameters, int,
                                      bool) const {
    std::string header = "Content-Type: " + GetContentTypeString();
    header += parameters;
    if (IsAsciiText(content)) {
        header += "\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
    } else {
        header += CharsetParameter(content);
        header += "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    }
    return header;
}

int CTextHTML::AppendPart(std::string_view content, std::string_view parameters, int encoding,
                          bool isPath, std::string& body, std::string&) {
    body += BuildSubHeader(content, parameters, encoding, isPath);
    if (IsAsciiText(content)) {
        body += WrapText(content, true);
    } else {
        body += CQuotedPrintable().Encode(ToMailCharset(content).bytes);
    }
    return 1;
}

std::string CAppOctetStream::BuildSubHeader(std::string_view content, std::string_view, int,
                                            bool) const {
    // Only the last part of the path goes into the mail, so the recipient does not see the local
    // directories.
    const std::string_view name = FileNamePart(content);
    std::string header = "Content-Type: " + GetContentTypeString() + "; ";
    header += FileNameParameter("file", name);
    header += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; ";
    header += FileNameParameter("filename", name);
    header += "\r\n\r\n";
    return header;
}

bool CAppOctetStream::AppendFileBase64(std::FILE* file, std::string& body) {
    struct stat status {};
    // The size serves only to reserve memory, so a failed or zero result does no harm. A block of
    // 54 bytes gives 72 characters and a line break, 74 in all: 100 bytes count as 100 / 54 + 1 =
    // 2 lines.
    if (::fstat(::fileno(file), &status) == 0 && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        body.reserve(body.size() + (size / 54 + 1) * 74 + 4);
    }
    CBase64 encoder;
    // The block size must stay a multiple of 3, because base64 turns 3 bytes into 4 characters:
    // any other size would put padding in the middle of the data.
    std::array<unsigned char, 54> block{};
    std::size_t read = 0;
    do {
        read = std::fread(block.data(), 1, block.size(), file);
        body += encoder.Encode(block.data(), read);
        body += kCrLf;
    } while (read == block.size());
    body += kCrLf;
    return std::ferror(file) == 0;
}

int CAppOctetStream::AppendPart(std::string_view content, std::string_view parameters, int encoding,
                                bool, std::string& body, std::string& failure) {
    const std::string path(content);
    // The file is opened before anything is appended, so a missing file adds no sub-header. The
    // "e" in the mode keeps the descriptor from being inherited by a program the process starts.
    const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rbe"));
    if (file == nullptr) {
        failure = "Unable to read the attachment " + path;
        return 0;
    }
    // Blocks of 54 bytes come from the stream's buffer, not one read each.
    std::setvbuf(file.get(), nullptr, _IOFBF, 65536);
    body += BuildSubHeader(content, parameters, encoding, true);
    if (!AppendFileBase64(file.get(), body)) {
        failure = "Unable to read the attachment " + path;
        return 0;
    }
    return 1;
}
