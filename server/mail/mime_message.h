// CMIMEMessage: a CMailMessage whose body goes as a "multipart/mixed" MIME
// body. The message text becomes a part of its own (a plain text the first,
// an HTML text the last), file attachments become base64 parts, and each
// part is written by the content agent of its content type code, found in
// the process-wide CMIMETypeManager. The SMTP client sends it like a plain
// message: composing builds the MIME header lines and the multipart body.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/mail/mail_message.h"
#include "server/mail/mime_content_agent.h"

struct CMIMEPart {
    int m_encoding = kMime7Bit;
    int m_contentType = kMimeTextPlain;
    std::string m_parameters; // appended after the content type
    bool m_isPath = false;    // the content is a file path
    std::string m_content;    // the text, or the file path
};

class CMIMEMessage : public CMailMessage {
public:
    // Registers the three agents with the registry when it has none for
    // their codes.
    CMIMEMessage();

    // Removes the parts, then CMailMessage::Clear.
    void Clear() override;

    // The content is trimmed; a part with code 0 (text/plain) goes to the
    // front of the list, any other to the end. Always 1.
    int AddMIMEPart(std::string_view content, int contentType, std::string_view parameters,
                    int encoding, bool isPath);
    void RegisterContentAgent(std::unique_ptr<CMIMEContentAgent> agent);

    [[nodiscard]] const std::vector<CMIMEPart>& GetParts() const { return m_parts; }
    // Why the last compose could not write a part (an attachment that
    // cannot be read); empty when every part was written.
    [[nodiscard]] const std::string& GetComposeError() const { return m_composeError; }

    int m_textContentType = kMimeTextPlain; // 2 for an HTML text
    std::string m_preamble = "This is a multi-part message in MIME format.";
    std::string m_boundary = "Kelmo_MAIL_PaRt_BoUnDaRy_05151998";
    std::string m_multipartType = "multipart/mixed";

protected:
    // The lines of the plain mail, "MIME-Version: 1.0" and the multipart
    // Content-Type.
    void PrepareHeader() override;
    // The body as a part, then the preamble, every part between boundaries
    // and the closing boundary.
    void PrepareBody() override;
    virtual void AppendMimeParts();
    void AppendBoundary(std::string& body) const;
    void AppendClosingBoundary(std::string& body) const;

private:
    std::vector<CMIMEPart> m_parts;
    std::string m_composeError;
};
