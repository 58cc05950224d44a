// The VISUAL displays: the framed line, its confirmation matched byte by
// byte on a serial port or a TCP connection, three attempts per line.
#include "server/providers/display/service_provider_display_visual.h"

#include <utility>

#include "comm/tambrel.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/display/display_page.h"
#include "server/providers/display/display_telegrams.h"

// Sends a laid-out page one line at a time and moves on only when the line's confirmation has
// arrived in full. On the serial side the provider's state steps a page object, which in turn
// steps one line object at a time. On the network side CheckCall splits the number into host and
// layout, SendCall starts the first line, and the state first pumps the telegram out and then
// matches the reply. No step waits: place, attempt and matched bytes are kept in members between
// steps. SendCall uses the layout that CheckCall stored, so CheckCall has to come first.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderLocalDisplayVISUAL, CServiceProviderSerialDisplay)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderNetDisplayVISUAL, CServiceProviderNetDisplay)

struct VisualStates {
    // The state table holds plain functions on CAutomat, and this friend struct is how they reach
    // the private state methods. The static cast checks nothing, so an entry may run only on the
    // class it casts to.
    static void SendPage(CAutomat& a) {
        static_cast<CServiceProviderLocalDisplayVISUAL&>(a).StateSendPage();
    }
    static void SendLine(CAutomat& a) {
        static_cast<CServiceProviderNetDisplayVISUAL&>(a).StateSendLine();
    }
};

namespace {

constexpr AutomatStateRecord kSendPageStates[] = {
    {CServiceProviderLocalDisplayVISUAL::kStateSendPage, &VisualStates::SendPage, "SendPage"},
    kAutomatEndState};
constexpr AutomatStateRecord kSendLineStates[] = {
    {CServiceProviderNetDisplayVISUAL::kStateSendLine, &VisualStates::SendLine, "SendLine"},
    kAutomatEndState};

// Control characters are taken out before the layout because STX and ETX frame the text in the
// telegram; one inside the message would read as framing.
std::vector<CLargeDisplayLine> LayOut(const std::string& layoutSpecification,
                                      const std::string& attributeList, const std::string& text) {
    CLargeDisplay page(1, CLargeDisplay::kDefaultLineWidth);
    page.LayoutText(layoutSpecification, attributeList, display::WithoutControlCharacters(text));
    return page.GetLines();
}

} // namespace

// --- serial -------------------------------------------------------------------

CVisualLineSend::CVisualLineSend(int portHandle, std::int32_t address, std::int32_t row,
                                 std::int32_t attribute, const std::string& text)
    : m_nPort(portHandle), m_telegram(display::VisualTelegram(address, row, attribute, text)),
      m_confirmation(display::VisualConfirmation(address)) {}

void CVisualLineSend::Send() {
    // A late answer to the previous attempt would otherwise be matched against the new one.
    while (SerReceiveReady(m_nPort) > 0) {
        (void)SerReceiveChar(m_nPort);
    }
    ++m_nAttempt;
    m_nMatched = 0;
    m_bSent = true;
    // The frame and fields byte by byte, the text as one block.
    const std::size_t textEnd = m_telegram.size() - 1;
    // The five single bytes are STX, address, "0", row and attribute; the last byte is ETX. With
    // the text "HELLO" the telegram has 11 bytes: 0 to 4 go singly, 5 to 9 as the block, 10
    // singly. The write results are dropped, so a line the port did not take shows as a failed
    // confirmation and costs an attempt.
    for (std::size_t i = 0; i < 5; ++i) {
        (void)SerSendChar(m_nPort, static_cast<std::uint8_t>(m_telegram[i]));
    }
    (void)SerSendBuffer(m_nPort, reinterpret_cast<const std::uint8_t*>(m_telegram.data() + 5),
                        static_cast<int>(textEnd - 5));
    (void)SerSendChar(m_nPort, static_cast<std::uint8_t>(m_telegram[textEnd]));
    // Started after the writes, so handing the telegram to the port does not use up the waiting
    // time.
    m_deadline.Start(kConfirmMs);
}

std::optional<std::int32_t> CVisualLineSend::Step() {
    if (!m_bSent) {
        Send();
        return std::nullopt;
    }
    std::optional<std::int32_t> failure;
    // Takes only what is waiting; m_nMatched keeps the place when a confirmation arrives spread
    // over several steps.
    while (!failure && SerReceiveReady(m_nPort) > 0) {
        const int byte = SerReceiveChar(m_nPort);
        // The cast keeps the comparison unsigned. With a signed char, an address byte of 200 would
        // be held as -56 and never equal the received 200.
        if (byte != static_cast<std::uint8_t>(m_confirmation[m_nMatched])) {
            failure = kResultTransmissionFailed;
        } else if (++m_nMatched == m_confirmation.size()) {
            return kResultOk;
        }
    }
    // Checked after the waiting bytes, so a confirmation that is already in the port counts even
    // if the deadline has passed.
    if (!failure && m_deadline.IsExpired()) {
        failure = kResultNoConfirmation;
    }
    if (!failure) {
        return std::nullopt;
    }
    // Send has already counted the attempt, so the third failure ends the line here, with the
    // reason of that last attempt.
    if (m_nAttempt >= kAttempts) {
        return failure;
    }
    Send();
    return std::nullopt;
}

CVisualPageSend::CVisualPageSend(int portHandle, std::vector<CLargeDisplayLine> lines)
    : m_nPort(portHandle), m_lines(std::move(lines)) {}

std::optional<std::int32_t> CVisualPageSend::Step() {
    if (m_lines.empty()) {
        return kResultBadConfiguration;
    }
    // The line object is built when its turn comes and lives until it has a result, so its
    // attempts and matched bytes survive between steps.
    if (!m_line) {
        const CLargeDisplayLine& line = m_lines[m_nLine];
        m_line = VisualSendLine(m_nPort, line.m_nDisplayAddress, line.m_nLineNumber,
                                line.m_nAttribute, line.m_text);
    }
    const std::optional<std::int32_t> result = m_line->Step();
    if (!result) {
        return std::nullopt;
    }
    // Dropped before the result is judged; the next step then builds the following line with a
    // fresh attempt count.
    m_line.reset();
    // The index advances only after a confirmed line. With two lines, the first success gives 1
    // and the page goes on; the second gives 2 and returns 0. A failure returns at once and the
    // remaining lines are not sent.
    if (*result != kResultOk || ++m_nLine >= m_lines.size()) {
        return result;
    }
    return std::nullopt;
}

CVisualPageSend VisualSendPage(int portHandle, const std::string& layoutSpecification,
                               const std::string& attributeList, const std::string& text) {
    return CVisualPageSend(portHandle, LayOut(layoutSpecification, attributeList, text));
}

CVisualLineSend VisualSendLine(int portHandle, std::int32_t address, std::int32_t row,
                               std::int32_t attribute, const std::string& text) {
    return CVisualLineSend(portHandle, address, row, attribute, text);
}

CServiceProviderLocalDisplayVISUAL::~CServiceProviderLocalDisplayVISUAL() {
    Stop();
}

void CServiceProviderLocalDisplayVISUAL::SendCall(CPageCall& call) {
    StartSequence("SendPage", kSendPageStates);
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"VISUAL", "ATTRIB"});
    m_send =
        VisualSendPage(GetPortHandle(), texts.recipient, texts.attributeList, texts.messageText);
}

void CServiceProviderLocalDisplayVISUAL::StateSendPage() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    const std::optional<std::int32_t> result = m_send.Step();
    if (result) {
        Finish(*result);
    }
}

// --- network ------------------------------------------------------------------

CServiceProviderNetDisplayVISUAL::CServiceProviderNetDisplayVISUAL() {
    m_ownClient = MakeCounted<CSocketClient>();
    m_nResetPort = kDefaultResetPort;
}

CServiceProviderNetDisplayVISUAL::~CServiceProviderNetDisplayVISUAL() {
    Stop();
}

CPhoneNumber CServiceProviderNetDisplayVISUAL::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// The base reads its settings first, so the reset port set here is the one that stands.
void CServiceProviderNetDisplayVISUAL::ReadLinkSettings() {
    CServiceProviderNetDisplay::ReadLinkSettings();
    m_nResetPort = GetSettingLong("ResetPort", kDefaultResetPort);
}

bool CServiceProviderNetDisplayVISUAL::CheckCall(CPageCall& call) {
    ReadLinkSettings();
    if (call.GetReceiverNumber().GetNumber().empty()) {
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultBadConfiguration, "No target number specified");
        return false;
    }
    const std::string number = FormatRecipientNumber(call.GetReceiverNumber());
    // The last "[" counts, and only when the number ends in "]". "panel[1-2]" has 10 characters
    // with the bracket at 5, so the host is "panel" and the layout the 3 characters "1-2";
    // "a[b][c]" gives "a[b]" and "c".
    const std::size_t open = number.rfind('[');
    if (!number.empty() && number.back() == ']' && open != std::string::npos) {
        m_sHost = number.substr(0, open);
        m_sLayoutSpecification = number.substr(open + 1, number.size() - open - 2);
    } else {
        m_sHost = number;
        // Cleared so that a layout from an earlier call is not used for this one.
        m_sLayoutSpecification.clear();
    }
    m_sReceiverName = call.GetReceiverFullName();
    return true;
}

void CServiceProviderNetDisplayVISUAL::ReleaseCall(CPageCall& /*call*/) {}

void CServiceProviderNetDisplayVISUAL::SendCall(CPageCall& call) {
    StartSequence("SendLine", kSendLineStates);
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"VISUAL", "ATTRIB"});
    m_sReceiverName = texts.receiverName;
    m_lines = LayOut(m_sLayoutSpecification, texts.attributeList, texts.messageText);
    m_nLine = 0;
    // Must come before the access to the first line below.
    if (m_lines.empty()) {
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderNetDisplayVISUAL::SendCall: the layout \"" +
                            m_sLayoutSpecification + "\" gives no line");
        return;
    }
    const CLargeDisplayLine& line = m_lines[0];
    SendLine(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute, line.m_text);
    m_nAttempt = 1;
}

// Starts one attempt without counting it: the callers set or raise m_nAttempt. Waiting is switched
// off, so no byte is matched until the telegram has gone out.
void CServiceProviderNetDisplayVISUAL::SendLine(std::int32_t address, std::int32_t row,
                                                std::int32_t attribute, const std::string& text) {
    m_confirmation = display::VisualConfirmation(address);
    m_nMatched = 0;
    m_bWaiting = false;
    BeginTelegram(display::VisualTelegram(address, row, attribute, text));
}

// Sends the current line again from its first byte, up to three attempts in all; after that the
// call ends with the last attempt's result.
void CServiceProviderNetDisplayVISUAL::Retry(std::int32_t result) {
    if (m_nAttempt >= kAttempts) {
        FinishWithError(result, result == kResultNoConfirmation
                                    ? "CServiceProviderNetDisplayVISUAL::SendLine: no confirmation"
                                    : "CServiceProviderNetDisplayVISUAL::SendLine: a wrong "
                                      "confirmation");
        return;
    }
    ++m_nAttempt;
    const CLargeDisplayLine& line = m_lines[m_nLine];
    SendLine(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute, line.m_text);
}

void CServiceProviderNetDisplayVISUAL::StateSendLine() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (IsTelegramInFlight()) {
        const Progress progress = PumpTelegram();
        if (progress == Progress::Pending) {
            return;
        }
        if (progress != Progress::Done) {
            FinishWithError(kResultTransmissionFailed,
                            "CServiceProviderNetDisplayVISUAL::SendLine: the connection did not "
                            "take the line");
            return;
        }
        // The time for the confirmation runs from the moment the whole telegram is written, not
        // from its start.
        m_bWaiting = true;
        m_confirmDeadline.Start(kConfirmMs);
    }
    if (!m_bWaiting) {
        return;
    }
    // Only as many bytes as the confirmation still lacks: what follows
    // it is the next line's.
    while (m_client.Get() != nullptr && m_client->GetPendingBytes() > 0) {
        // Holds a full confirmation of STX, address, "A" and ETX, so the count asked for below
        // must not exceed four. After one matched byte it is three.
        char bytes[4];
        const std::size_t want = m_confirmation.size() - m_nMatched;
        const std::size_t got = m_client->Receive(bytes, want);
        if (got == 0) {
            break;
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (bytes[i] != m_confirmation[m_nMatched]) {
                Retry(kResultTransmissionFailed);
                return;
            }
            ++m_nMatched;
        }
        if (m_nMatched == m_confirmation.size()) {
            if (++m_nLine >= m_lines.size()) {
                Finish(kResultOk);
                return;
            }
            // Attempts are counted per line, so retries of one line do not shorten the next one's.
            m_nAttempt = 1;
            const CLargeDisplayLine& line = m_lines[m_nLine];
            SendLine(line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute, line.m_text);
            return;
        }
    }
    // Reached when the bytes so far matched but the confirmation is still incomplete.
    if (m_confirmDeadline.IsExpired()) {
        Retry(kResultNoConfirmation);
    }
}
