// The WIBOND displays: the serial telegrams on the acknowledged automaton
// and the network telegram queue.
#include "server/providers/display/service_provider_display_wibond.h"

#include "base/charset.h"
#include "comm/tambrel.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/display/display_page.h"
#include "server/providers/display/display_telegrams.h"

// Turns a laid-out page into telegrams for two kinds of link. The serial provider passes the page
// to its base through SendMessage, and its overrides work on the first line of m_page: StartLine
// resets the step, SendData writes that step's telegram, and Confirmed goes to the next step or
// removes the line. The network provider builds its whole queue in SendCall, and only then starts
// the paced sending.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderLocalDisplayWIBOND, CServiceProviderAcknowledgedDisplay)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderNetDisplayWIBOND, CServiceProviderNetDisplay)

namespace {

// Stops at the first byte the port refuses, which SerSendChar reports as 0; the bytes before it
// have already been handed over.
bool SendBytes(int portHandle, const std::string& telegram) {
    for (const char byte : telegram) {
        if (SerSendChar(portHandle, static_cast<std::uint8_t>(byte)) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool WibondSendEffect(int portHandle, std::int32_t address, std::int32_t /*row*/,
                      std::int32_t attribute) {
    return SendBytes(portHandle, display::WibondEffectTelegram(address, attribute));
}

bool WibondSendColours(int portHandle, std::int32_t address, std::int32_t row,
                       std::int32_t attribute, const std::string& text) {
    return SendBytes(portHandle, display::WibondColoursTelegram(address, row, attribute, text));
}

bool WibondSendText(int portHandle, std::int32_t address, std::int32_t row, std::int32_t attribute,
                    const std::string& text) {
    return SendBytes(portHandle, display::WibondTextTelegram(address, row, attribute, text));
}

CServiceProviderLocalDisplayWIBOND::~CServiceProviderLocalDisplayWIBOND() {
    Stop();
}

void CServiceProviderLocalDisplayWIBOND::SendCall(CPageCall& call) {
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"WIBOND", "ATTRIB"});
    SendMessage(texts.recipient, texts.attributeList, texts.messageText);
}

// Returns false when no line is left. Otherwise the step goes back to 0, since the line before
// left it at 3.
bool CServiceProviderLocalDisplayWIBOND::StartLine() {
    if (m_page.IsEmpty()) {
        return false;
    }
    m_nStep = 0;
    return true;
}

void CServiceProviderLocalDisplayWIBOND::SendData() {
    const CLargeDisplayLine& line = m_page.GetAt(0);
    // Attribute 0 skips effect and colours. The step is changed here and not only in the switch,
    // so that the one confirmation which follows completes the line.
    if (m_nStep == 0 && line.m_nAttribute == 0) {
        m_nStep = 2;
    }
    const int port = GetPortHandle();
    // The step moves on only in Confirmed, so a repeated call writes the same telegram again.
    switch (m_nStep) {
    case 0:
        (void)WibondSendEffect(port, line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute);
        break;
    case 1:
        (void)WibondSendColours(port, line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute,
                                line.m_text);
        break;
    default:
        (void)WibondSendText(port, line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute,
                             line.m_text);
        break;
    }
}

// An empty page has no first line to ask, so it gives address 0.
std::int32_t CServiceProviderLocalDisplayWIBOND::CurrentAddress() const {
    return m_page.IsEmpty() ? 0 : m_page.GetAt(0).m_nDisplayAddress;
}

// A line with an attribute goes through steps 0, 1 and 2 and is removed at the third confirmation;
// one with attribute 0 starts at 2 and is removed at the first.
std::int32_t CServiceProviderLocalDisplayWIBOND::Confirmed() {
    if (++m_nStep < 3) {
        return kStateSendData;
    }
    // Removing the first line moves the next one to index 0, where the other overrides look for
    // it.
    m_page.RemoveAt(0);
    return kStateSendLine;
}

CServiceProviderNetDisplayWIBOND::CServiceProviderNetDisplayWIBOND() {
    m_connectText = ConnectText::WithSocketError;
    m_nResetPort = kDefaultResetPort;
}

CServiceProviderNetDisplayWIBOND::~CServiceProviderNetDisplayWIBOND() {
    Stop();
}

CPhoneNumber CServiceProviderNetDisplayWIBOND::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderNetDisplayWIBOND::ReadLinkSettings() {
    CServiceProviderNetDisplay::ReadLinkSettings();
    m_nResetPort = GetSettingLong("ResetPort", kDefaultResetPort);
}

// Only the "c" escapes 1, 2 and 4 have a control byte; any other command or number gives an empty
// string.
std::string CServiceProviderNetDisplayWIBOND::EscapeSequence(char command, int number) {
    if (command != 'c') {
        return {};
    }
    switch (number) {
    case 1:
        return "\x11";
    case 2:
        return "\x12";
    case 4:
        return "\x13";
    default:
        return {};
    }
}

void CServiceProviderNetDisplayWIBOND::BuildTelegram(std::int32_t /*address*/, std::int32_t row,
                                                     std::int32_t attribute, char mode,
                                                     const std::string& text) {
    m_telegrams.push_back(display::WibondNetTelegram(row, attribute, mode, text));
}

void CServiceProviderNetDisplayWIBOND::RenderLine(const CLargeDisplayLine& line, CPageCall& call) {
    // Looked for in the raw text, because EscapeSequence gives nothing for "i" and the rendered
    // line would no longer show it. Blink goes into the mode character and so applies to the whole
    // telegram, wherever the escape stands.
    const bool blink = line.m_text.find("\\i001") != std::string::npos;
    const std::optional<std::string> rendered =
        display::RenderTemplateLine(line.m_text, call, &EscapeSequence);
    // A line that gives no rendered text adds no telegram; the other lines still go out.
    if (!rendered) {
        return;
    }
    BuildTelegram(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute,
                  display::WibondModeCharacter(line.m_nTemplateAttribute, blink),
                  ConvertUtf8ToCharset(CHARSET_ANSI, *rendered));
}

void CServiceProviderNetDisplayWIBOND::SendCall(CPageCall& call) {
    StartSequence("SendCall", nullptr);
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"WIBOND", "ATTRIB", true});
    m_sReceiverName = texts.receiverName;
    const CLargeDisplay page = display::BuildPage(m_sLayoutSpecification, texts);
    // Removes telegrams left from an earlier call, before the empty page check can end this one.
    m_telegrams.clear();
    if (page.IsEmpty()) {
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderNetDisplayWIBOND::SendCall: the layout \"" +
                            m_sLayoutSpecification + "\" gives no line");
        return;
    }
    for (std::size_t i = 0; i < page.GetSize(); ++i) {
        const CLargeDisplayLine& line = page.GetAt(i);
        // The template's lines come first on the page. The lines after them hold message text, so
        // they are not rendered: a backslash or brace there is plain text, and the mode is 0.
        if (i < page.GetTemplateLineCount()) {
            RenderLine(line, call);
        } else {
            BuildTelegram(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute, 0,
                          ConvertUtf8ToCharset(CHARSET_ANSI, line.m_text));
        }
    }
    StartSendDisplayData(Pacing::FromFront, kFromFrontDelayMs, false);
}
