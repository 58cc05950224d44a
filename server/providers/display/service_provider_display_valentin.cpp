// The Valentin displays: the pixel-row telegram queue over TCP, and the
// serial provider that is only its base.
#include "server/providers/display/service_provider_display_valentin.h"

#include "base/charset.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/display/display_page.h"

// Turns a laid-out page into Valentin telegrams for the network display, and steps line by line
// through a page for the serial one. On the network side the link settings fill the pixel
// geometry, SendCall adds the page width, and each line becomes one entry in m_telegrams. Sending
// starts only after every line has been handled, so a line that does not fit stops the call before
// the first telegram. The serial class gives the acknowledged automaton its position, m_nLine,
// which moves on only with a confirmed reply.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderLocalDisplayValentin, CServiceProviderAcknowledgedDisplay)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderNetDisplayValentin, CServiceProviderNetDisplay)

CServiceProviderLocalDisplayValentin::~CServiceProviderLocalDisplayValentin() {
    Stop();
}

void CServiceProviderLocalDisplayValentin::ReadDisplaySettings() {
    m_nPixelOffset = GetSettingLong("PixelOffset", kDefaultPixelOffset);
    m_nPixelsPerLine = GetSettingLong("PixelPerLine", kDefaultPixelsPerLine);
}

void CServiceProviderLocalDisplayValentin::SendCall(CPageCall& call) {
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"VALENTIN", "ATTRIB"});
    SendMessage(texts.recipient, texts.attributeList, texts.messageText);
}

bool CServiceProviderLocalDisplayValentin::StartLine() {
    return m_nLine < m_page.GetSize();
}

std::int32_t CServiceProviderLocalDisplayValentin::CurrentAddress() const {
    // Past the last line there is no entry to read, so the address falls back to 0.
    return m_nLine < m_page.GetSize() ? m_page.GetAt(m_nLine).m_nDisplayAddress : 0;
}

std::int32_t CServiceProviderLocalDisplayValentin::Confirmed() {
    // One confirmation completes a line, so the next state is always the line entry. After the
    // second line of a two-line page m_nLine is 2, StartLine returns false and the call ends with
    // success.
    ++m_nLine;
    return kStateSendLine;
}

CServiceProviderNetDisplayValentin::CServiceProviderNetDisplayValentin() {
    m_bTildeAllowed = true;
}

CServiceProviderNetDisplayValentin::~CServiceProviderNetDisplayValentin() {
    Stop();
}

CPhoneNumber CServiceProviderNetDisplayValentin::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderNetDisplayValentin::ReadLinkSettings() {
    CServiceProviderNetDisplay::ReadLinkSettings();
    m_nLineDelayMs = GetSettingLong("LineDelay", kDefaultLineDelayMs);
    m_geometry.pixelOffset =
        GetSettingLong("PixelOffset", CServiceProviderLocalDisplayValentin::kDefaultPixelOffset);
    m_geometry.pixelsPerLine =
        GetSettingLong("PixelPerLine", CServiceProviderLocalDisplayValentin::kDefaultPixelsPerLine);
}

std::string CServiceProviderNetDisplayValentin::EscapeSequence(char command, int number) {
    if (command != 'c') {
        return {};
    }
    // The numbers are not passed through as they are: 4 becomes "3", while 3 and other unlisted
    // numbers give an empty string.
    switch (number) {
    case 1:
        // The literal is split because a hex escape takes every hex digit that follows; "\x101"
        // would be read as one character.
        return "\x10"
               "1";
    case 2:
        return "\x10"
               "2";
    case 4:
        return "\x10"
               "3";
    default:
        return {};
    }
}

bool CServiceProviderNetDisplayValentin::BuildTelegram(std::int32_t address, std::int32_t row,
                                                       std::int32_t attribute,
                                                       std::int32_t justification,
                                                       const std::string& text) {
    // The flag belongs to the current call's number, so it is copied for each telegram and not
    // with the settings.
    m_geometry.tilde = m_bTilde;
    std::optional<std::string> telegram =
        display::ValentinTelegram(m_geometry, address, row, attribute, justification, text);
    if (!telegram) {
        return false;
    }
    m_telegrams.push_back(std::move(*telegram));
    return true;
}

bool CServiceProviderNetDisplayValentin::RenderLine(const CLargeDisplayLine& line,
                                                    CPageCall& call) {
    const std::optional<std::string> rendered =
        display::RenderTemplateLine(line.m_text, call, &EscapeSequence);
    // A line that renders to nothing is left out and still counts as built, so the rest of the
    // page goes on.
    if (!rendered) {
        return true;
    }
    // Converted after rendering, so that text filled in from the call is converted together with
    // the template's own.
    return BuildTelegram(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute,
                         line.m_nTemplateAttribute, ConvertUtf8ToCharset(CHARSET_ANSI, *rendered));
}

void CServiceProviderNetDisplayValentin::SendCall(CPageCall& call) {
    StartSequence("SendCall", nullptr);
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"VALENTIN", "ATTRIB", true});
    m_sReceiverName = texts.receiverName;
    // Uses the layout part that was split from the host, not the whole recipient as the serial
    // display does.
    const CLargeDisplay page = display::BuildPage(m_sLayoutSpecification, texts);
    // Has to be set before the first telegram is built, since the geometry is handed to each one.
    m_geometry.width = page.GetLineWidth();
    m_telegrams.clear();
    if (page.IsEmpty()) {
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderNetDisplayValentin::SendCall: the layout \"" +
                            m_sLayoutSpecification + "\" gives no line");
        return;
    }
    for (std::size_t i = 0; i < page.GetSize(); ++i) {
        const CLargeDisplayLine& line = page.GetAt(i);
        const bool built =
            i < page.GetTemplateLineCount()
                ? RenderLine(line, call)
                : BuildTelegram(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute, 0,
                                ConvertUtf8ToCharset(CHARSET_ANSI, line.m_text));
        if (!built) {
            // Telegrams of the earlier lines are dropped too, so no part of a refused page stays
            // queued.
            m_telegrams.clear();
            FinishWithError(kResultBadConfiguration,
                            "CServiceProviderNetDisplayValentin::SendCall: row " +
                                std::to_string(line.m_nLineNumber) +
                                " lies outside the pixel rows 00 to FF");
            return;
        }
    }
    StartSendDisplayData(Pacing::ByPosition, static_cast<std::uint32_t>(m_nLineDelayMs), true);
}
