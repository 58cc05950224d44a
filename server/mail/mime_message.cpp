// The MIME message: its header lines and the multipart body around its
// parts, each written by the agent the registry finds for it.
#include "server/mail/mime_message.h"

#include <memory>

#include "server/mail/mime_type_manager.h"

namespace {

// A text of blanks only gives an empty view. Otherwise the second search must succeed, since the
// first one found a character.
std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// A boundary counts only at the start of a line, so both boundary writers call this first.
void EndLine(std::string& body) {
    if (!body.ends_with("\r\n")) {
        body += "\r\n";
    }
}

} // namespace

CMIMEMessage::CMIMEMessage() {
    CMIMETypeManager& registry = CMIMETypeManager::Process();
    // The text agent keeps the line length of the message that registers it; later messages find
    // the code taken and share that agent.
    const int lineLength = GetLineLength();
    registry.RegisterIfMissing(
        kMimeTextPlain, [&] { return std::make_unique<CTextPlain>(kMimeTextPlain, lineLength); });
    registry.RegisterIfMissing(
        kMimeAppOctetStream, [] { return std::make_unique<CAppOctetStream>(kMimeAppOctetStream); });
    registry.RegisterIfMissing(kMimeTextHtml,
                               [] { return std::make_unique<CTextHTML>(kMimeTextHtml, 72); });
}

void CMIMEMessage::Clear() {
    m_parts.clear();
    m_composeError.clear();
    CMailMessage::Clear();
}

int CMIMEMessage::AddMIMEPart(std::string_view content, int contentType,
                              std::string_view parameters, int encoding, bool isPath) {
    CMIMEPart part{encoding, contentType, std::string(parameters), isPath,
                   std::string(Trimmed(content))};
    // Each plain text goes in front of the earlier ones, so adding A and then B gives the order B,
    // A.
    if (contentType == kMimeTextPlain) {
        m_parts.insert(m_parts.begin(), std::move(part));
    } else {
        m_parts.push_back(std::move(part));
    }
    return 1;
}

// FindAgent returns the first agent that answers to a code, so an agent added for a code already
// registered is not the one it finds.
void CMIMEMessage::RegisterContentAgent(std::unique_ptr<CMIMEContentAgent> agent) {
    CMIMETypeManager::Process().RegisterAgent(std::move(agent));
}

void CMIMEMessage::PrepareHeader() {
    AddStandardHeaderLines();
    AddHeaderLine("MIME-Version: 1.0");
    // The boundary stands without quotes, so it may hold only characters that a header value
    // allows unquoted, and it must not change before the body is built.
    AddHeaderLine("Content-Type: " + m_multipartType + "; boundary=" + m_boundary);
}

void CMIMEMessage::PrepareBody() {
    m_composeError.clear();
    // The text must become a part before m_body is overwritten below, as the same string then
    // takes the finished multipart body. An empty text adds no part.
    if (!m_body.empty()) {
        AddMIMEPart(m_body, m_textContentType, "", kMimeQuotedPrintable, false);
    }
    m_body = m_preamble + "\r\n\r\n";
    AppendMimeParts();
    AppendClosingBoundary(m_body);
    CMailMessage::PrepareBody();
}

void CMIMEMessage::AppendMimeParts() {
    CMIMETypeManager& registry = CMIMETypeManager::Process();
    for (const CMIMEPart& part : m_parts) {
        CMIMEContentAgent* agent = registry.FindAgent(part.m_contentType);
        // The agent is looked up before the boundary is written, so a part without an agent leaves
        // no empty section behind.
        if (agent == nullptr) {
            continue;
        }
        AppendBoundary(m_body);
        std::string failure;
        // A part that fails does not stop the others, and only the first reason is kept.
        if (agent->AppendPart(part.m_content, part.m_parameters, part.m_encoding, part.m_isPath,
                              m_body, failure) == 0 &&
            m_composeError.empty()) {
            m_composeError = failure;
        }
    }
}

void CMIMEMessage::AppendBoundary(std::string& body) const {
    EndLine(body);
    body += "--" + m_boundary + "\r\n";
}

void CMIMEMessage::AppendClosingBoundary(std::string& body) const {
    EndLine(body);
    // The two hyphens at the end tell the reader that no further part follows.
    body += "--" + m_boundary + "--\r\n";
}
