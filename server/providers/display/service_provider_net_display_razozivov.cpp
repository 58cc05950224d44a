// The ANSI-terminal display: its telegrams and the send of a page.
#include "server/providers/display/service_provider_net_display_razozivov.h"

#include "base/charset.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/display/display_page.h"

// Writes a page to a terminal-like display as one escape-sequence telegram per line. SendCall lays
// out the page and fills m_telegrams; StateSendLines then writes the queue from the front, several
// telegrams in one step if the socket takes them. A telegram leaves the queue only when it is
// fully written, and m_nAttempts counts the failures of the one at the front.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderNetDisplayRazozivov, CServiceProviderNetDisplay)

struct RazozivovStates {
    using C = CServiceProviderNetDisplayRazozivov;
    static void SendLines(CAutomat& a) { static_cast<C&>(a).StateSendLines(); }
};

namespace {

using C = CServiceProviderNetDisplayRazozivov;

constexpr AutomatStateRecord kSendLinesStates[] = {
    {C::kStateSendLines, &RazozivovStates::SendLines, "SendLines"}, kAutomatEndState};

constexpr char kEscape = '\x1B';
constexpr int kWindowsCharset = 0;

} // namespace

CServiceProviderNetDisplayRazozivov::~CServiceProviderNetDisplayRazozivov() {
    Stop();
}

CPhoneNumber CServiceProviderNetDisplayRazozivov::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// Rows count from 0 in the page and from 1 on the terminal: row 0 with "Hi" gives ESC[1;1H,
// ESC[0m, ESC[0K, then Hi. Renditions go off before the erase, since some terminals erase with the
// current background colour.
std::string CServiceProviderNetDisplayRazozivov::BuildLineTelegram(std::int32_t row,
                                                                   const std::string& text) {
    const std::string telegram = std::string(1, kEscape) + "[" + std::to_string(row + 1) + ";1H" +
                                 kEscape + "[0m" + kEscape + "[0K" + text;
    return ConvertUtf8ToCharset(kWindowsCharset, telegram);
}

// The number of a "c" escape selects the colour: 2 gives ESC[32m, and 16 gives ESC[34m. Numbers
// not listed give nothing.
std::string CServiceProviderNetDisplayRazozivov::RenditionSequence(char command, int number) {
    const auto sgr = [](const char* parameter) {
        return std::string(1, kEscape) + "[" + parameter + "m";
    };
    switch (command) {
    case 'c':
        switch (number) {
        case 1:
            return sgr("31");
        case 2:
            return sgr("32");
        case 4:
            return sgr("33");
        case 16:
            return sgr("34");
        default:
            return {};
        }
    case 'i':
        // Parameter 0 switches every rendition off, so ending blink also ends a colour or bold set
        // earlier in the line; the same holds for "s" below.
        return sgr(number == 1 ? "5" : "0");
    case 's':
        return sgr(number == 1 ? "1" : "0");
    default:
        return {};
    }
}

void CServiceProviderNetDisplayRazozivov::SendCall(CPageCall& call) {
    StartSequence("SendLines", kSendLinesStates);
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"ATTRIB"});
    m_sReceiverName = texts.receiverName;
    const CLargeDisplay page = display::BuildPage(m_sLayoutSpecification, texts);
    // Queue and failure count start afresh, so nothing from an earlier call is sent or counted.
    m_telegrams.clear();
    m_nAttempts = 0;
    if (page.IsEmpty()) {
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderNetDisplayRazozivov::SendCall: the layout \"" +
                            m_sLayoutSpecification + "\" gives no line");
        return;
    }
    for (std::size_t i = 0; i < page.GetSize(); ++i) {
        const CLargeDisplayLine& line = page.GetAt(i);
        // A line the template did not write keeps the message's text, whose
        // escapes and braces are the sender's: it goes as it stands.
        if (i >= page.GetTemplateLineCount()) {
            m_telegrams.push_back(BuildLineTelegram(line.m_nLineNumber, line.m_text));
            continue;
        }
        const std::optional<std::string> rendered =
            display::RenderTemplateLine(line.m_text, call, &RenditionSequence);
        if (rendered) {
            m_telegrams.push_back(BuildLineTelegram(line.m_nLineNumber, *rendered));
        }
    }
}

void CServiceProviderNetDisplayRazozivov::StateSendLines() {
    (void)TakeStateChanged();
    for (;;) {
        if (!IsTelegramInFlight()) {
            if (m_telegrams.empty()) {
                Finish(kResultOk);
                return;
            }
            // Asked only before a new telegram; one already under way is judged by the progress it
            // reports.
            if (!IsClientConnected()) {
                break;
            }
            // The telegram stays at the front while it is written, so a failed one can be started
            // again from its first byte.
            BeginTelegram(m_telegrams.front());
        }
        const Progress progress = PumpTelegram();
        if (progress == Progress::Pending) {
            return;
        }
        if (progress == Progress::Done) {
            m_telegrams.pop_front();
            m_nAttempts = 0;
            continue;
        }
        // A failed write is tried again in the next step, while the client
        // says it is connected; a display that took nothing in time is not.
        if (progress == Progress::Failed && ++m_nAttempts < kSendAttempts && IsClientConnected()) {
            return;
        }
        break;
    }
    // The line may have been written in part, so the connection is closed before the call ends.
    CloseClient();
    Finish(kResultTransmissionFailed);
}
