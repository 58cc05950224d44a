// The local printer: a serial or parallel port through the message output
// destination, or a CUPS queue through `lp`.
#include "server/providers/output/service_provider_local_printer.h"

#include <cctype>

#include "base/charset.h"
#include "base/text.h"
#include "comm/tambrel.h"
#include "server/lines/espa444.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"

// Prints a call's text either through a port destination or as a job handed to `lp`, with the
// destination's kind field as the switch between the two. Checking a call only stores the receiver
// number as printer name. Connecting turns that name into a port or a print target, and sending
// starts the transfer and leaves a state to watch it. Each state is polled and returns without
// waiting, so progress depends on it being stepped repeatedly. Both paths share one send deadline.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderLocalPrinter, CServiceProviderAutomatOffline)

struct LocalPrinterStates {
    using C = CServiceProviderLocalPrinter;
    // The state table holds plain functions taking a CAutomat, so these static wrappers lead back
    // to the private state methods. The unchecked cast holds only while the table is started by
    // this provider.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void WaitForSend(CAutomat& a) { Of(a).StateWaitForSend(); }
    static void WaitForPrintJob(CAutomat& a) { Of(a).StateWaitForPrintJob(); }
};

namespace {

using C = CServiceProviderLocalPrinter;
using S = LocalPrinterStates;

constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateWaitForSend, &S::WaitForSend, "WaitForSend"},
    {C::kStateWaitForPrintJob, &S::WaitForPrintJob, "WaitForPrintJob"},
    kAutomatEndState};

// Port 256, the first parallel port, serves when neither the name nor the settings choose another.
constexpr std::int32_t kDefaultPort = CMsgDst::kFirstParallelPort;
constexpr std::int32_t kDefaultBaud = 9600;
constexpr std::int32_t kDefaultDataBits = 8;
constexpr std::int32_t kDefaultParity = 0;
constexpr std::int32_t kDefaultStopBits = 1;
constexpr std::int32_t kDefaultMode = SER_HANDSHAKE_RTS_CTS;
constexpr std::int32_t kDefaultCharacterSet = CHARSET_IBMPC;

bool StartsWithLpt(const std::string& name) {
    // The length test comes first so that the index accesses stay in range. The casts are needed
    // because toupper is undefined for negative char values.
    return name.size() >= 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'L' &&
           std::toupper(static_cast<unsigned char>(name[1])) == 'P' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'T';
}

// The parallel port number of "LPT1" to "LPT3" (a ":" may follow), else 0.
int ParallelPortOf(const std::string& name) {
    // Needs a name of at least three characters, since substr throws beyond the end. "LPT2:"
    // leaves "2:", then "2", and gives 2; "LPT12" and "LPT:" give 0.
    std::string rest = name.substr(3);
    if (!rest.empty() && rest.back() == ':') {
        rest.pop_back();
    }
    return rest.size() == 1 && rest[0] >= '1' && rest[0] <= '3' ? rest[0] - '0' : 0;
}

} // namespace

CServiceProviderLocalPrinter::CServiceProviderLocalPrinter() {
    m_destination.m_nKind = CMsgDst::kKindPort;
    // Port and rate are enough until a connect, which reads these two again together with the
    // other line parameters and the character set.
    m_nDefaultPort = GetSettingLong("Port", kDefaultPort);
    m_destination.m_nPort = m_nDefaultPort;
    m_destination.m_nBaudRate = GetSettingLong("Baud", kDefaultBaud);
}

CServiceProviderLocalPrinter::~CServiceProviderLocalPrinter() {
    m_printJob.Cancel();
}

CPhoneNumber CServiceProviderLocalPrinter::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

bool CServiceProviderLocalPrinter::CheckCall(CPageCall& call) {
    // The name is not judged here. A bad one is refused only when connecting, so this must run
    // before ConnectToService for the name to take effect.
    m_sPrinterName = call.GetReceiverNumber().GetNumber();
    return true;
}

// --- connect and disconnect --------------------------------------------------------

void CServiceProviderLocalPrinter::ReadSettings() {
    m_nDefaultPort = GetSettingLong("Port", kDefaultPort);
    m_destination.m_nBaudRate = GetSettingLong("Baud", kDefaultBaud);
    m_destination.m_nDataBits = GetSettingLong("DataBit", kDefaultDataBits);
    m_destination.m_nParity = GetSettingLong("Parity", kDefaultParity);
    // Any setting other than 1 counts as two stop bits.
    m_destination.m_nStopBits = GetSettingLong("StopBit", kDefaultStopBits) == 1 ? 1 : 2;
    m_destination.m_nHandshake = GetSettingLong("Mode", kDefaultMode);
    m_nCharacterSet = GetSettingLong("CharSet", kDefaultCharacterSet);
}

bool CServiceProviderLocalPrinter::SelectDestination() {
    const std::string& name = m_sPrinterName;
    // Resets what an earlier call may have left, so that a queue or port chosen then does not
    // carry over to a name that selects nothing.
    m_destination.m_nKind = CMsgDst::kKindPort;
    m_destination.m_sFileName.clear();
    m_destination.m_sEffectiveFileName.clear();
    m_destination.m_nPort = m_nDefaultPort;
    if (name.empty()) {
        return true;
    }
    if (CupsPrintJob::IsNetworkPath(name)) {
        std::string why;
        const auto target = CupsPrintJob::ParseNetworkPath(name, why);
        if (!target) {
            FinishWithError(kResultPortNotAvailable,
                            FormatText("CServiceProviderLocalPrinter::ConnectToService: printer "
                                       "\"%s\": %s",
                                       name.c_str(), why.c_str()));
            return false;
        }
        m_printTarget = *target;
        // The file kind only marks the queue path here: the destination is neither opened nor
        // written, and the job goes to m_printTarget, which is valid only with this kind.
        m_destination.m_nKind = CMsgDst::kKindFile;
        m_destination.m_sFileName = name;
        return true;
    }
    std::int32_t number = 0;
    // Must precede the LPT test: a bare "LPT" reads as 0 and so keeps the default port instead of
    // being refused.
    if (name.size() < 4) {
        number = TextToLong(name, 0);
    } else if (StartsWithLpt(name)) {
        const int parallel = ParallelPortOf(name);
        if (parallel == 0) {
            FinishWithError(kResultPortNotAvailable,
                            FormatText("CServiceProviderLocalPrinter::ConnectToService: printer "
                                       "\"%s\" is no printer port (LPT1 to LPT3)",
                                       name.c_str()));
            return false;
        }
        // One too high on purpose, because the shared step below subtracts 1: "LPT1" gives 1 + 256
        // = 257 and ends as port 256.
        number = parallel + CMsgDst::kFirstParallelPort;
    } else {
        number = TextToLong(std::string_view(name).substr(3), 0);
    }
    // Names count from 1 and ports from 0, so "COM3" becomes port 2. A number of 0 or less leaves
    // the default port set above.
    if (number > 0) {
        m_destination.m_nPort = number - 1;
    }
    return true;
}

void CServiceProviderLocalPrinter::ConnectToService() {
    StartSequence("ConnectToService", nullptr);
    // Ends whatever a previous connect or send left before the settings change, and clears the
    // connected flag so that each failing path below leaves it false.
    m_printJob.Cancel();
    m_destination.Close();
    m_bConnected = false;
    ReadSettings();
    if (!SelectDestination()) {
        // SelectDestination has already finished the sequence with its own error.
        return;
    }
    // A CUPS queue is reached when the job goes.
    if (m_destination.m_nKind == CMsgDst::kKindFile || m_destination.Open()) {
        m_bConnected = true;
        FinishWithError(kResultOk, std::string());
        return;
    }
    FinishWithError(kResultPortNotAvailable,
                    FormatText("CServiceProviderLocalPrinter::ConnectToService: printer \"%s\" "
                               "does not open: %s",
                               m_sPrinterName.c_str(), m_destination.LastErrorText().c_str()));
}

void CServiceProviderLocalPrinter::DisconnectFromService() {
    m_printJob.Cancel();
    m_destination.Close();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

void CServiceProviderLocalPrinter::Stop() {
    m_printJob.Cancel();
    CServiceProviderAutomatOffline::Stop();
}

// --- send ----------------------------------------------------------------------------

std::string CServiceProviderLocalPrinter::ConvertForPrinter(const std::string& text,
                                                            std::int32_t characterSet) {
    switch (characterSet) {
    case CHARSET_IBMPC:
        return ConvertUtf8ToCharset(CHARSET_IBMPC, text);
    case CHARSET_DIN:
        // The 7-bit conversion works on ANSI bytes, so the UTF-8 text passes through that set
        // first.
        return ConvertTextToGerman7Bit(ConvertUtf8ToCharset(CHARSET_ANSI, text));
    default:
        return text;
    }
}

void CServiceProviderLocalPrinter::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    std::string bytes = ConvertForPrinter(call.GetMessageText(true, true), m_nCharacterSet);
    // Taken before the transfer starts, so the time spent starting it counts towards the 10000 ms.
    m_tSendDeadline = TimerStart(kSendWaitMs);
    if (m_destination.m_nKind == CMsgDst::kKindFile) {
        // Only the queue path adds a form feed; a port gets the converted text alone.
        bytes.push_back(static_cast<char>(kFormFeed));
        if (!m_printJob.Start(m_printTarget, bytes)) {
            FinishWithError(kResultTransmissionFailed, m_printJob.ErrorText());
            return;
        }
        GoState(kStateWaitForPrintJob);
        return;
    }
    if (!m_destination.Write(bytes.data(), bytes.size(), nullptr, nullptr)) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderLocalPrinter::SendCall: " + m_destination.LastErrorText());
        return;
    }
    // A successful write may only have queued the block, so the result waits for the state.
    GoState(kStateWaitForSend);
}

void CServiceProviderLocalPrinter::StateWaitForSend() {
    if (IsAbortRequested()) {
        FinishWithError(kResultAborted, "CServiceProviderLocalPrinter::WaitForSend: aborted");
        return;
    }
    // This call also pushes the next piece out, so it must run on every step. Asking it before the
    // deadline lets a block that leaves on the last step still succeed.
    if (m_destination.IsSendDone()) {
        FinishWithError(kResultOk, std::string());
        return;
    }
    // Tested after IsSendDone, which may itself have met the failure. A parallel write has its own
    // 1000 ms limit and so normally ends here, well before the send deadline.
    if (m_destination.HasSendFailed()) {
        FinishWithError(kResultTransmissionFailed, "CServiceProviderLocalPrinter::WaitForSend: " +
                                                       m_destination.LastErrorText());
        return;
    }
    if (TimerTimeout(m_tSendDeadline) != 0) {
        FinishWithError(kResultNoConfirmation,
                        FormatText("CServiceProviderLocalPrinter::WaitForSend: printer \"%s\" has "
                                   "not taken the text within %u ms (%zu bytes left)",
                                   m_sPrinterName.c_str(), kSendWaitMs,
                                   m_destination.PendingBytes()));
    }
}

void CServiceProviderLocalPrinter::StateWaitForPrintJob() {
    if (IsAbortRequested()) {
        // The job is cancelled before the result is reported, here and on timeout, so that it does
        // not run on after the call has ended.
        m_printJob.Cancel();
        FinishWithError(kResultAborted, "CServiceProviderLocalPrinter::WaitForPrintJob: aborted");
        return;
    }
    switch (m_printJob.Poll()) {
    case CupsPrintJob::State::Accepted:
        FinishWithError(kResultOk, std::string());
        return;
    case CupsPrintJob::State::Running:
        break;
    // Any state other than accepted or running counts as a failed job.
    default:
        FinishWithError(kResultTransmissionFailed, m_printJob.ErrorText());
        return;
    }
    if (TimerTimeout(m_tSendDeadline) != 0) {
        m_printJob.Cancel();
        FinishWithError(kResultNoConfirmation,
                        FormatText("CServiceProviderLocalPrinter::WaitForPrintJob: lp for \"%s\" "
                                   "has not ended within %u ms",
                                   m_sPrinterName.c_str(), kSendWaitMs));
    }
}
