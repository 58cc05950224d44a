// The Siebert displays: line commands written into the serial port's queue.
#include "server/providers/display/service_provider_display_siebert.h"

#include <cstdio>

#include "base/charset.h"
#include "comm/tambrel.h"
#include "server/model/call_result_codes.h"
#include "server/providers/display/display_page.h"
#include "server/providers/display/display_telegrams.h"

// Writes a whole page into the serial port's send queue in one go, then waits for the queue to
// drain. SendCall reads the call's texts and passes them to SiebertSendPage, which selects each
// display and writes its lines through SiebertSendLine and SiebertSendString. The wait state then
// polls the port, because the call must not end, and the port not close, while bytes are still
// queued. The free functions need only an open port handle and keep no state between calls.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderLocalDisplaySiebert, CServiceProviderSerialDisplay)

struct SiebertStates {
    static void WaitSent(CAutomat& a) {
        static_cast<CServiceProviderLocalDisplaySiebert&>(a).StateWaitSent();
    }
};

namespace {

constexpr AutomatStateRecord kSendStates[] = {
    {CServiceProviderLocalDisplaySiebert::kStateWaitSent, &SiebertStates::WaitSent, "WaitSent"},
    kAutomatEndState};

// 9600 baud: about a millisecond a byte, and a margin.
constexpr std::uint32_t kSentMarginMs = 2000;

} // namespace

bool SiebertSendString(int portHandle, const std::string& text) {
    const std::string bytes = ConvertUtf8ToCharset(CHARSET_ANSI, text);
    // Counted after the conversion, as the lengths differ: "ü" is two bytes in UTF-8 but one in a
    // Western code page.
    const int count = static_cast<int>(bytes.size());
    return SerSendBuffer(portHandle, reinterpret_cast<const std::uint8_t*>(bytes.data()), count) ==
           count;
}

// The address is not used, because the caller has already selected the display. Pieces queued
// before a refused one stay in the queue.
std::int32_t SiebertSendLine(int portHandle, std::int32_t /*address*/, std::int32_t row,
                             std::int32_t attribute, const std::string& text) {
    for (const std::string& piece : display::SiebertLineStrings(row, attribute, text)) {
        if (!SiebertSendString(portHandle, piece)) {
            return kResultTransmissionFailed;
        }
    }
    return kResultOk;
}

std::int32_t SiebertSendPage(int portHandle, const std::string& layoutSpecification,
                             const std::string& attributeList, const std::string& text) {
    CLargeDisplay page(1, CLargeDisplay::kDefaultLineWidth);
    page.LayoutText(layoutSpecification, attributeList, display::WithoutControlCharacters(text));
    const std::string cr(1, display::kCr);
    // No line has been written yet, so the first one selects its display even when the address is
    // 0.
    std::int32_t lastAddress = -1;
    for (std::size_t i = 0; i < page.GetSize(); ++i) {
        const CLargeDisplayLine& line = page.GetAt(i);
        // Only a change of address selects again. Lines for displays 1, 1 and 2 give "01", two
        // lines, a carriage return, "02", one line and the closing carriage return.
        if (line.m_nDisplayAddress != lastAddress) {
            lastAddress = line.m_nDisplayAddress;
            char address[16];
            std::snprintf(address, sizeof address, "%02d", static_cast<int>(lastAddress));
            if ((i != 0 && !SiebertSendString(portHandle, cr)) ||
                !SiebertSendString(portHandle, address)) {
                return kResultTransmissionFailed;
            }
        }
        const std::int32_t result = SiebertSendLine(
            portHandle, line.m_nDisplayAddress, line.m_nLineNumber, line.m_nAttribute, line.m_text);
        if (result != kResultOk) {
            return result;
        }
    }
    return SiebertSendString(portHandle, cr) ? kResultOk : kResultTransmissionFailed;
}

CServiceProviderLocalDisplaySiebert::~CServiceProviderLocalDisplaySiebert() {
    Stop();
}

void CServiceProviderLocalDisplaySiebert::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(*this, call, display::AttributeSource{"SIEBERT"});
    const std::int32_t result =
        SiebertSendPage(GetPortHandle(), texts.recipient, texts.attributeList, texts.messageText);
    if (result != kResultOk) {
        FinishWithError(result,
                        "CServiceProviderLocalDisplaySiebert::SendCall: the port did not take "
                        "the page");
        return;
    }
    // The queue size less its free space is what is still to go: with 31767 bytes free, 1000 are
    // queued and the deadline is 3000 ms. The test for a positive count keeps a port reporting
    // more room than was asked for from turning into a huge unsigned time.
    const int queued = kSendQueueBytes - SerSendReady(GetPortHandle());
    m_sentDeadline.Start(kSentMarginMs + static_cast<std::uint32_t>(queued > 0 ? queued : 0));
}

void CServiceProviderLocalDisplaySiebert::StateWaitSent() {
    (void)TakeStateChanged();
    // Asked before the deadline, so a page that has gone out by the last step still counts as
    // sent. If neither holds, the state stays and the next step asks again.
    if (SerSendDone(GetPortHandle()) != 0) {
        Finish(kResultOk);
        return;
    }
    if (m_sentDeadline.IsExpired()) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderLocalDisplaySiebert::SendCall: the port did not send "
                        "the page in time");
    }
}
