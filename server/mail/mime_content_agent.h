// Content agents write one part of a multipart MIME body: its sub-header and
// its content, by the part's content type code. CTextPlain writes text
// parts, CTextHTML HTML texts, CAppOctetStream file attachments in base64.
// The agents keep no state between parts, so several messages may use them
// at once; the process-wide CMIMETypeManager owns them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Content type codes.
inline constexpr int kMimeTextPlain = 0;
inline constexpr int kMimeAppOctetStream = 1;
inline constexpr int kMimeTextHtml = 2;

// Transfer encoding codes.
inline constexpr int kMime7Bit = 0;
inline constexpr int kMime8Bit = 1;
inline constexpr int kMimeBinary = 2;
inline constexpr int kMimeQuotedPrintable = 3;
inline constexpr int kMimeBase64 = 4;

// The name of a transfer encoding code; empty outside 0 to 4.
[[nodiscard]] std::string_view TransferEncodingName(int encoding);

class CMIMEContentAgent {
public:
    CMIMEContentAgent(int contentType, int lineLength = 72)
        : m_lineLength(lineLength), m_contentType(contentType) {}
    CMIMEContentAgent(const CMIMEContentAgent&) = delete;
    CMIMEContentAgent& operator=(const CMIMEContentAgent&) = delete;
    virtual ~CMIMEContentAgent() = default;

    // Appends the part to `body`: 1 when it was written, 0 when not (an
    // attachment that cannot be read; `body` then holds what was written of
    // it, and `failure` says why).
    virtual int AppendPart(std::string_view content, std::string_view parameters, int encoding,
                           bool isPath, std::string& body, std::string& failure) = 0;
    [[nodiscard]] virtual std::string GetContentTypeString() const = 0;
    // The part's header lines and the empty line after them.
    [[nodiscard]] virtual std::string BuildSubHeader(std::string_view content,
                                                     std::string_view parameters, int encoding,
                                                     bool isPath) const = 0;

    [[nodiscard]] bool QueryType(int contentType) const { return contentType == m_contentType; }
    // The text broken into lines of at most the line length: at its own
    // line breaks when they come in time, else at a blank (or, with `html`,
    // between "><" first) in the second half of the line, else hard.
    [[nodiscard]] std::string WrapText(std::string_view text, bool html) const;
    [[nodiscard]] int GetLineLength() const { return m_lineLength; }

protected:
    int m_lineLength;
    int m_contentType;
};

class CTextPlain : public CMIMEContentAgent {
public:
    CTextPlain(int contentType, int lineLength) : CMIMEContentAgent(contentType, lineLength) {}
    int AppendPart(std::string_view content, std::string_view parameters, int encoding, bool isPath,
                   std::string& body, std::string& failure) override;
    [[nodiscard]] std::string GetContentTypeString() const override { return "text/plain"; }
    [[nodiscard]] std::string BuildSubHeader(std::string_view content, std::string_view parameters,
                                             int encoding, bool isPath) const override;
};

// An HTML text in ASCII goes as it stands ("7Bit", broken between tags);
// one with other characters goes quoted-printable and names its charset.
class CTextHTML : public CMIMEContentAgent {
public:
    CTextHTML(int contentType, int lineLength) : CMIMEContentAgent(contentType, lineLength) {}
    int AppendPart(std::string_view content, std::string_view parameters, int encoding, bool isPath,
                   std::string& body, std::string& failure) override;
    [[nodiscard]] std::string GetContentTypeString() const override { return "text/HTML"; }
    [[nodiscard]] std::string BuildSubHeader(std::string_view content, std::string_view parameters,
                                             int encoding, bool isPath) const override;
};

// A file attachment: read in blocks of 54 bytes, each block one base64 line
// of 72 characters, so a file is never held whole.
class CAppOctetStream : public CMIMEContentAgent {
public:
    explicit CAppOctetStream(int contentType) : CMIMEContentAgent(contentType, 72) {}
    int AppendPart(std::string_view content, std::string_view parameters, int encoding, bool isPath,
                   std::string& body, std::string& failure) override;
    [[nodiscard]] std::string GetContentTypeString() const override {
        return "application/octet-stream";
    }
    [[nodiscard]] std::string BuildSubHeader(std::string_view content, std::string_view parameters,
                                             int encoding, bool isPath) const override;
    // The file's base64 lines; false when a read failed.
    virtual bool AppendFileBase64(std::FILE* file, std::string& body);
};

// A file name as a Content-Type or Content-Disposition parameter: quoted, or
// in the RFC 2231 form in UTF-8 when it is not ASCII.
[[nodiscard]] std::string FileNameParameter(std::string_view attribute, std::string_view name);
