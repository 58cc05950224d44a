// The fax provider: the fax file of a call, and the class 1 and class 2
// sequences that send it.
#include "server/providers/fax/service_provider_fax.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/charset.h"
#include "base/files.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "comm/tambrel.h"
#include "script/value_storage.h"
#include "server/config/setup.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/standard_messages.h"
#include "server/providers/fax/fax_page_encoder.h"

// Turns a call into a fax file and drives a fax modem step by step until the page is confirmed or
// has failed. CheckCall picks a ready fax file or encodes the text into a temporary one; SendCall,
// which needs the path found there, opens it and starts the class 1 or class 2 state table. OnStep
// fetches one modem result into m_nLastModemResult, and the current state function reacts to it,
// with m_nStep as its place in the exchange and m_deadline as its time limit. Both classes send
// the data through SendPageBlock, and the send sequences end through FinishFax.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderFax, CServiceProviderAutomat)

struct FaxStates {
    // The state tables hold plain functions that take the base class, so each one here casts back
    // and calls the member. The cast is right because the tables are handed over by this class
    // itself.
    static void C1Called(CAutomat& a) {
        static_cast<CServiceProviderFax&>(a).StateClass1GetCalledInfo();
    }
    static void C1Caller(CAutomat& a) {
        static_cast<CServiceProviderFax&>(a).StateClass1SendCallerInfo();
    }
    static void C1Page(CAutomat& a) {
        static_cast<CServiceProviderFax&>(a).StateClass1SendPageData();
    }
    static void C1End(CAutomat& a) { static_cast<CServiceProviderFax&>(a).StateClass1EndPage(); }
    static void C2Called(CAutomat& a) {
        static_cast<CServiceProviderFax&>(a).StateClass2GetCalledInfo();
    }
    static void C2Message(CAutomat& a) {
        static_cast<CServiceProviderFax&>(a).StateClass2SendMessage();
    }
    static void C2Page(CAutomat& a) {
        static_cast<CServiceProviderFax&>(a).StateClass2SendPageData();
    }
    static void C2End(CAutomat& a) { static_cast<CServiceProviderFax&>(a).StateClass2EndPage(); }
};

namespace {

using Fax = CServiceProviderFax;

// The usual path runs from top to bottom. FTT and RTN lead back to the caller info, a repeated NSF
// or CSI back to the called info.
constexpr AutomatStateRecord kClass1States[] = {
    {Fax::kStateClass1GetCalledInfo, &FaxStates::C1Called, "Class1GetCalledInfo"},
    {Fax::kStateClass1SendCallerInfo, &FaxStates::C1Caller, "Class1SendCallerInfo"},
    {Fax::kStateClass1SendPageData, &FaxStates::C1Page, "Class1SendPageData"},
    {Fax::kStateClass1EndPage, &FaxStates::C1End, "Class1EndPage"},
    kAutomatEndState};

constexpr AutomatStateRecord kClass2States[] = {
    {Fax::kStateClass2GetCalledInfo, &FaxStates::C2Called, "Class2GetCalledInfo"},
    {Fax::kStateClass2SendMessage, &FaxStates::C2Message, "Class2SendMessage"},
    {Fax::kStateClass2SendPageData, &FaxStates::C2Page, "Class2SendPageData"},
    {Fax::kStateClass2EndPage, &FaxStates::C2End, "Class2EndPage"},
    kAutomatEndState};

// Results that ModemPoll can report for the three prompts set with ModemSetUserPrompt. The same
// number stands for different report names from state to state, so each state sets its prompts on
// entry.
constexpr std::uint32_t kPrompt1 = 1 * MODEM_RESULT_PROMPT;
constexpr std::uint32_t kPrompt2 = 2 * MODEM_RESULT_PROMPT;
constexpr std::uint32_t kPrompt3 = 3 * MODEM_RESULT_PROMPT;
constexpr std::uint32_t kFaxCategory = 0x10;
constexpr std::uint32_t kStepMs = 20000;
constexpr std::uint32_t kClass2StepMs = 30000;
// The limit for a whole page, not for one block. The error texts quote it as 480 s.
constexpr std::uint32_t kPageMs = 480000;
constexpr std::uint32_t kCallerInfoPauseMs = 200;
constexpr std::uint32_t kRefusedFtsPauseMs = 80;

// Frame control fields as a class 1 modem hands them over.
constexpr std::uint8_t kNsf = 0x20;
constexpr std::uint8_t kCsi = 0x40;
// T.30 writes these codes with the first bit sent on the left, while the modem puts that bit in
// bit 0: DIS, 0000 0001, arrives as 0x80.
constexpr std::uint8_t kDis = 0x80;
constexpr std::uint8_t kFtt = 0x44;
constexpr std::uint8_t kCfr = 0x84;
constexpr std::uint8_t kMcf = 0x8C;
constexpr std::uint8_t kRtn = 0x4C;
constexpr std::uint8_t kDcn = 0xFA;

// Inside page data DLE announces a control code, so a data byte of this value has to be sent
// twice.
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

constexpr const char* kDefaultHeader = ":{{$STATIONNAME}} * {{$DATE}} {{$TIME}}";

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (text.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Only the text is converted to upper case, so the suffix must be given in capitals to
        // match.
        if (std::toupper(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

const char* TrainCommand(int rate) {
    // Rounds down to a speed in the list: 7200 trains at 4800. Training and page data both use
    // this function and so get the same modulation.
    return rate >= 9600 ? "AT+FTM=96\r" : rate >= 4800 ? "AT+FTM=48\r" : "AT+FTM=24\r";
}

} // namespace

// The frame is given the address of the port handle, not its present value, so m_linePort has to
// stay in place as long as the frame is used.
CServiceProviderFax::CServiceProviderFax() : m_frame(&m_linePort.serialHandle) {}

CServiceProviderFax::~CServiceProviderFax() {
    // The file has to go first, because rmdir removes only an empty folder.
    DeleteFaxFile();
    if (!m_sPrivateFolder.empty()) {
        (void)::rmdir(m_sPrivateFolder.c_str());
    }
}

void CServiceProviderFax::FaxTrace(const char* format, ...) {
    if ((TraceGetMask() & kFaxCategory) == 0) {
        return;
    }
    // Longer texts are cut to 4096 characters; vsnprintf still ends them with a zero.
    char text[4097];
    va_list args;
    va_start(args, format);
    (void)std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TraceCategoryPrintf(kFaxCategory, "FAX: %s", text);
}

void CServiceProviderFax::Stop() {
    // After this a page made from text no longer exists, so another SendCall needs a new CheckCall
    // first.
    DeleteFaxFile();
    CServiceProviderAutomat::Stop();
}

void CServiceProviderFax::OnStep() {
    // Leaves the modem alone while the modem command is still at work on it, and when there is no
    // modem.
    if (m_modemCommand.CanRun() || m_linePort.modemHandle == 0) {
        return;
    }
    ModemPoll(m_linePort.modemHandle);
    // While a frame comes in, its bytes are the frame's, not results.
    if (m_bReceiving) {
        // Cleared so that a state does not take the result from before the frame for a new one.
        m_nLastModemResult = 0;
        return;
    }
    m_nLastModemResult = ModemResult(m_linePort.modemHandle);
}

void CServiceProviderFax::ConnectToService() {
    CServiceProviderAutomat::ConnectToService();
    // Set after the base class call so that these values hold over whatever it has set.
    m_modemCommand.m_nDialMode = CModemCommand::kDialFax;
    m_modemCommand.m_nConnectWait = 120;
}

// --- the fax file -----------------------------------------------------------

std::string CServiceProviderFax::PrivateFolder() {
    // Made on first use and kept until the destructor. mkdtemp fills in the X characters and opens
    // the folder to its owner alone. On failure the name stays empty, which CheckCall reports, and
    // the next call tries again.
    if (m_sPrivateFolder.empty()) {
        std::string pattern = GetTempDirectory() + "moltrane-fax-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_sPrivateFolder = pattern;
        }
    }
    return m_sPrivateFolder;
}

std::string CServiceProviderFax::ResolveTextFile(const std::string& name) const {
    return ResolveInsideFolder(
        m_sTextFolder.empty() ? AppendPath(GetDataDirectory(), "Texts") : m_sTextFolder, name);
}

std::string CServiceProviderFax::ResolveFaxFile(const std::string& name) const {
    // Accepts a bare file name only; anything that could lead out of the folder gives an empty
    // path, and CheckCall then sends the name as text.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return {};
    }
    std::string folder = m_sSpeechFolder;
    if (folder.empty()) {
        // The sign file matters only for the folder it lies in; without one the Speech folder of
        // the data directory is used.
        const std::string any = GetEngineServices().GetSignFileName(1);
        folder = any.empty() ? AppendPath(GetDataDirectory(), "Speech") : GetDirectoryPart(any);
    }
    return AppendPath(folder, name);
}

bool CServiceProviderFax::OpenFaxFile(const std::string& path) {
    CloseFaxFile();
    m_pFaxFile = std::fopen(path.c_str(), "rb");
    if (m_pFaxFile == nullptr) {
        return false;
    }
    (void)std::fseek(m_pFaxFile, 0, SEEK_END);
    const long length = std::ftell(m_pFaxFile);
    (void)std::fseek(m_pFaxFile, 0, SEEK_SET);
    // A failed measurement, or a length that does not fit 32 bits, counts as 0. The function still
    // returns true, and it is CheckCall that refuses the length 0.
    m_nFileLength = length > 0 && length < 0x7FFFFFFF ? static_cast<std::int32_t>(length) : 0;
    m_nBytesLeft = m_nFileLength;
    return true;
}

void CServiceProviderFax::CloseFaxFile() {
    if (m_pFaxFile != nullptr) {
        (void)std::fclose(m_pFaxFile);
        m_pFaxFile = nullptr;
    }
}

void CServiceProviderFax::DeleteFaxFile() {
    CloseFaxFile();
    // Holds a name only for a file made by CheckCall, so a ready fax file is closed but not
    // removed.
    if (!m_sTempFile.empty()) {
        (void)::unlink(m_sTempFile.c_str());
        m_sTempFile.clear();
    }
}

bool CServiceProviderFax::CreateFaxFile(const std::string& path, std::string text,
                                        bool endOfDocument) {
    // An empty setting means a page without header.
    std::string header = GetSetting("FaxHeader", kDefaultHeader);
    if (!header.empty()) {
        // The configured header is the operator's: the full language.
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        {
            ScopedLock lock(store.GetEvaluationLock());
            store.ExpandText(header, false, 1, ScriptMode::Full);
        }
        // The dashes with CR LF are the pattern that the encoder's RenderText draws as a black
        // bar, so the header stands between two bars. It is put in front only after the message
        // has been expanded, which keeps the message out of the full script language used above.
        text = "------\r\n" + header + "\r\n------\r\n" + text;
    }
    text += "\r\n";
    FaxPageEncoder encoder;
    encoder.SelectFont(GetSettingLong("FaxFontType", 1));
    encoder.SetScale(GetSettingLong("FaxFontSize", 2));
    return encoder.EncodeText(path, text, endOfDocument);
}

bool CServiceProviderFax::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomat::CheckCall(call)) {
        return false;
    }
    // Starts a sequence without states only to end it at once with a file error. Returning false
    // lets the checks below leave with a single statement.
    const auto fail = [this](const std::string& text) {
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultFileError, text);
        return false;
    };
    m_recipient = call.GetReceiverNumber();
    m_sMessageText = call.GetMessageText(true, true);
    // Removes the temporary page of the previous call. With the path cleared too, SendCall cannot
    // send an old page if this check fails.
    DeleteFaxFile();
    m_sFaxPath.clear();
    bool configured = false;
    if (const CSetup* setup = GetInstalledSetup()) {
        const std::string fileText = GetStdMessageFileText(setup->GetStdMessages(), m_sMessageText);
        if (!fileText.empty()) {
            m_sMessageText = fileText;
            // A path that comes from the setup is used as it stands; a name from the message
            // itself must pass the Resolve functions.
            configured = true;
        }
    }
    // If the name is refused or the file does not open, m_pFaxFile stays null and the name itself
    // is sent as the text further down.
    if (EndsWithNoCase(m_sMessageText, ".FAX")) {
        const std::string path = configured ? m_sMessageText : ResolveFaxFile(m_sMessageText);
        if (path.empty()) {
            FaxTrace("CServiceProviderFax::CheckCall: \"%s\" is no bare name in the speech "
                     "folder: sent as text\n",
                     m_sMessageText.c_str());
        } else if (OpenFaxFile(path)) {
            m_sFaxPath = path;
        }
    } else if (EndsWithNoCase(m_sMessageText, ".TXT")) {
        const std::string path = configured ? m_sMessageText : ResolveTextFile(m_sMessageText);
        std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (path.empty()) {
            FaxTrace("CServiceProviderFax::CheckCall: \"%s\" is no file of the texts folder: "
                     "sent as text\n",
                     m_sMessageText.c_str());
        }
        if (file != nullptr) {
            // Asks for one byte more than allowed: getting it shows that the file is longer than
            // the limit and has been cut.
            std::string bytes(kMaxTextFileBytes + 1, '\0');
            const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
            (void)std::fclose(file);
            if (n > kMaxTextFileBytes) {
                FaxTrace("CServiceProviderFax::CheckCall: \"%s\" cut to %zu bytes\n", path.c_str(),
                         kMaxTextFileBytes);
            }
            bytes.resize(std::min(n, kMaxTextFileBytes));
            // The encoder reads UTF-8, so the file's 8-bit text is converted first.
            m_sMessageText = ConvertCharsetToUtf8(CHARSET_ANSI, bytes);
        }
    }
    if (m_pFaxFile == nullptr) {
        const std::string folder = PrivateFolder();
        if (folder.empty()) {
            return fail("CServiceProviderFax::CheckCall: no private folder for the fax file");
        }
        std::string name = AppendPath(folder, "MTFXXXXXX");
        // mkstemp creates the file under a free name. The descriptor is not needed, since the
        // encoder opens the file again by name.
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            return fail("CServiceProviderFax::CheckCall: the fax file cannot be created");
        }
        (void)::close(fd);
        // Noted before anything is written, so that DeleteFaxFile also removes a half-written
        // page.
        m_sTempFile = name;
        std::string text = m_sMessageText;
        {
            // The message text came from outside: it may read values, never act.
            CDataValueStorage& store = GetEngineServices().GetValueStorage();
            // Setting the call's variables and expanding the text share one lock, so no other
            // holder can change the variables in between. The block ends before CreateFaxFile,
            // which takes the same lock for the header.
            ScopedLock lock(store.GetEvaluationLock());
            call.SetScriptVariables(store);
            store.ExpandText(text, false, 2, ScriptMode::SideEffectFree);
        }
        if (!CreateFaxFile(m_sTempFile, text, true) || !OpenFaxFile(m_sTempFile)) {
            return fail("CServiceProviderFax::CheckCall: the fax file cannot be written");
        }
        m_sFaxPath = m_sTempFile;
    }
    const std::int32_t length = m_nFileLength;
    // Opened here just to prove that it can be read and to get its length; SendCall opens it
    // again.
    CloseFaxFile();
    if (length == 0) {
        return fail("CServiceProviderFax::CheckCall: the fax file is empty");
    }
    return true;
}

void CServiceProviderFax::SendCall(CPageCall& /*call*/) {
    const bool class1 = m_modemCommand.m_bFaxClass1 != 0;
    StartSequence(class1 ? "Class1SendFax" : "Class2SendFax",
                  class1 ? kClass1States : kClass2States);
    if (m_sFaxPath.empty() || !OpenFaxFile(m_sFaxPath)) {
        FinishFax(kResultFileError, "CServiceProviderFax::SendCall: the fax file does not open");
        return;
    }
    // Rounds down to a speed that TrainCommand knows: 57600 gives 9600, 7200 gives 4800.
    m_nBitRate = m_nBaudRate >= 9600 ? 9600 : m_nBaudRate >= 4800 ? 4800 : 2400;
    // Starting values for the class 1 exchange. The far end's DIS can lower speed and resolution
    // and lengthen the line time, but not the other way round.
    m_bFine = true;
    m_nScanLineMs = 20;
    // Class 1 counts entries into its first state with this, class 2 the repeats of AT+FDT.
    m_nRetries = 3;
    m_nTraining = 0;
    m_bClass20 = m_modemCommand.m_bFaxClass20 != 0;
    m_bReceiving = false;
    m_bRelisten = false;
    m_pause.Stop();
    if (m_linePort.modemHandle != 0) {
        ModemResultReset(m_linePort.modemHandle);
    }
}

void CServiceProviderFax::Command(const char* text) {
    (void)ModemSendCommand(m_linePort.modemHandle, text);
}

// DLE ETX through the modem's queue, which no later step polls.
void CServiceProviderFax::EndPageData() {
    // Without this the modem would stay in data mode and take the next command for page data.
    const int modem = m_linePort.modemHandle;
    Command("^P^C");
    // The sequence is about to end, so the queue is pushed along here. Eight tries at most keep a
    // stuck modem from holding up the caller.
    for (int i = 0; i < 8 && ModemSendCommandDone(modem) == 0; ++i) {
        ModemPoll(modem);
    }
}

void CServiceProviderFax::FinishFax(std::int32_t result, const std::string& errorText) {
    // Lets OnStep fetch modem results again. The temporary file is closed but stays on disk until
    // DeleteFaxFile.
    m_bReceiving = false;
    CloseFaxFile();
    if (errorText.empty()) {
        Finish(result);
    } else {
        FinishWithError(result, errorText);
    }
}

CHdlcFrame::ReceiveState CServiceProviderFax::TakeFrame() {
    // The first call for a frame starts the reception, and later calls carry it on, one piece per
    // step.
    if (!m_frame.IsReceiving()) {
        m_frame.BeginReceive();
    }
    const CHdlcFrame::ReceiveState state = m_frame.ReceiveStep();
    if (state == CHdlcFrame::ReceiveState::Pending) {
        return state;
    }
    // The frame is over, good or bad: results count again, and the next exchange gets a fresh 20
    // seconds.
    m_bReceiving = false;
    m_deadline.Start(kStepMs);
    if (state == CHdlcFrame::ReceiveState::Bad) {
        // As T.30 treats a frame that did not come: listen again.
        FaxTrace("CServiceProviderFax::TakeFrame: frame refused: %s\n", m_frame.GetRefusal());
        // The calling state sends AT+FRH=3 again once the modem reports OK or ERROR.
        m_bRelisten = true;
    }
    return state;
}

// --- class 1 ----------------------------------------------------------------

void CServiceProviderFax::StateClass1GetCalledInfo() {
    if (TakeStateChanged()) {
        // Starting from 3, the first three entries leave 2, 1 and 0; the fourth finds 0 and gives
        // up.
        if (m_nRetries-- <= 0) {
            FinishFax(33, "CServiceProviderFax::Class1GetCalledInfo: DIS phase entered a fourth "
                          "time");
            return;
        }
        m_nTraining = 0;
        m_nStep = 0;
        m_deadline.Start(kStepMs);
        // Right after the dial the first frame follows the CONNECT; a
        // later entry waits for the modem's OK behind the last frame.
        m_bReceiving = m_nRetries == 2;
        m_bRelisten = false;
        if (m_bReceiving) {
            return;
        }
        // The OK behind the frame that brought us back may be this step's.
    }
    if (IsAbortRequested()) {
        FinishFax(kResultAborted);
        return;
    }
    if (m_bReceiving) {
        const CHdlcFrame::ReceiveState state = TakeFrame();
        if (state != CHdlcFrame::ReceiveState::Good) {
            return;
        }
        // Bytes 0 and 1 are the HDLC address and control fields; the third says which frame it is.
        const std::uint8_t fcf = m_frame.GetData()[2];
        if (fcf == kNsf) {
            FaxTrace("[NSF]\n");
            // In this state m_nStep is a set of bits for the frames seen: 1 NSF, 2 CSI, 4 DIS.
            // Only DIS is required to go on.
            m_nStep |= 1;
        } else if (fcf == kCsi) {
            FaxTrace("[CSI]\n");
            m_nStep |= 2;
        } else if (fcf == kDis) {
            m_nStep |= 4;
            int rate = 0;
            int fine = 0;
            int lineMs = 0;
            m_frame.ParseDIS(rate, fine, lineMs);
            FaxTrace("[DIS] Baud=%d, HighRes=%d, LineTime=%d\n", rate, fine, lineMs);
            // Both sides must manage the result, so the lower speed and the longer line time win:
            // 9600 here against 4800 there gives 4800. The values outlast a return to this state,
            // so a repeated DIS cannot raise them.
            m_nBitRate = std::min(m_nBitRate, rate);
            if (fine == 0) {
                m_bFine = false;
            }
            m_nScanLineMs = std::max(m_nScanLineMs, lineMs);
            FaxTrace("Used Baud=%d, HighRes=%d, LineTime=%d\n", m_nBitRate, m_bFine ? 1 : 0,
                     m_nScanLineMs);
        } else if (fcf == kDcn) {
            FaxTrace("[DCN]\n");
            FinishFax(kResultTransmissionFailed,
                      "CServiceProviderFax::Class1GetCalledInfo: the far end sent DCN");
            return;
        } else {
            FaxTrace("[COMMAND = %02X]\n", fcf);
        }
        // The last frame of the far end's group ends its turn. Until then the OK behind each frame
        // leads to another AT+FRH=3.
        if (m_frame.IsFinal()) {
            if ((m_nStep & 4) != 0) {
                GoState(kStateClass1SendCallerInfo);
            } else {
                FinishFax(kResultNoAnswer,
                          "CServiceProviderFax::Class1GetCalledInfo: a final frame without DIS");
            }
        }
        return;
    }
    // An ERROR counts only behind a refused frame, where it is the modem's own report of the same
    // bad reception.
    if (m_nLastModemResult == MODEM_RESULT_OK ||
        (m_bRelisten && m_nLastModemResult == MODEM_RESULT_ERROR)) {
        m_bRelisten = false;
        Command("AT+FRH=3\r");
    } else if (m_nLastModemResult == MODEM_RESULT_CONNECT) {
        m_bReceiving = true;
    } else if (m_deadline.IsExpired()) {
        FinishFax(kResultNoAnswer, "CServiceProviderFax::Class1GetCalledInfo: no DIS");
    }
}

void CServiceProviderFax::EnterCallerInfo() {
    // Drops older results first, so that a late OK is not taken for the answer to the command sent
    // below.
    ModemResultReset(m_linePort.modemHandle);
    m_bRelisten = false;
    m_bReceiving = false;
    m_deadline.Start(kStepMs);
    // First try: the station number (TSI) goes ahead of the DCS. Repeats enter at step 1 and send
    // the DCS alone.
    if (m_nTraining == 0) {
        m_nStep = 0;
        Command("AT+FTH=3\r");
        return;
    }
    // A repeat may follow a page that was already sent and refused, so reading starts again from
    // the beginning.
    m_nBytesLeft = m_nFileLength;
    if (m_pFaxFile != nullptr) {
        (void)std::fseek(m_pFaxFile, 0, SEEK_SET);
    }
    // The first failure is retried at the same speed. The second lowers it, and since the count
    // goes back to 1 each further one does too: 9600, 9600, 4800, 2400, then the call fails.
    if (m_nTraining >= 2) {
        --m_nTraining;
        if (m_nBitRate <= 2400) {
            FinishFax(kResultTransmissionFailed,
                      "CServiceProviderFax::Class1SendCallerInfo: training failed at 2400 bit/s");
            return;
        }
        // 7200 goes to 2400, because TrainCommand has already used 4800 for it.
        m_nBitRate = m_nBitRate >= 9600 ? 4800 : 2400;
    }
    Command("AT+FTH=3\r");
    m_nStep = 1;
}

void CServiceProviderFax::StateClass1SendCallerInfo() {
    if (TakeStateChanged()) {
        // Step -1 is the pause before the first command. Then 0 and 1 send TSI and DCS, 2 and 3
        // switch the carrier, 4 and 5 send the training, 6 and 7 wait for the reply, and 8 means
        // that the far end is ready.
        m_nStep = -1;
        m_bReceiving = false;
        m_pause.Start(kCallerInfoPauseMs);
        return;
    }
    if (m_nStep == -1) {
        if (!m_pause.IsExpired()) {
            return;
        }
        m_pause.Stop();
        EnterCallerInfo();
        return;
    }
    // The opening pause was stopped above, so a pause running here is the one that replaces a
    // refused AT+FTS=8.
    if (m_pause.IsRunning()) {
        // After a refused AT+FTS=8.
        if (!m_pause.IsExpired()) {
            return;
        }
        m_pause.Stop();
        Command(TrainCommand(m_nBitRate));
        m_nStep = 4;
        return;
    }
    if (m_bReceiving) {
        const CHdlcFrame::ReceiveState state = TakeFrame();
        if (state != CHdlcFrame::ReceiveState::Good) {
            return;
        }
        const std::uint8_t fcf = m_frame.GetData()[2];
        // The far end is introducing itself again, so it did not take our DCS. Going back reads
        // its whole group once more.
        if (fcf == kNsf || fcf == kCsi) {
            FaxTrace(fcf == kNsf ? "[NSF]\n" : "[CSI]\n");
            GoState(kStateClass1GetCalledInfo);
        } else if (fcf == kFtt) {
            FaxTrace("[FTT]\n");
            ++m_nTraining;
            // Entering the same state again brings back the pause and EnterCallerInfo, which
            // decides on the speed from m_nTraining.
            GoState(kStateClass1SendCallerInfo);
        } else if (fcf == kCfr) {
            FaxTrace("[CFR]\n");
            // Page data must wait for the OK behind this frame; step 8 remembers that it was a
            // CFR.
            m_nStep = 8;
        } else if (fcf == kDcn) {
            FaxTrace("[DCN]\n");
            FinishFax(kResultTransmissionFailed,
                      "CServiceProviderFax::Class1SendCallerInfo: the far end sent DCN");
        } else {
            FaxTrace("[COMMAND = %02X]\n", fcf);
        }
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    if (result == MODEM_RESULT_CONNECT) {
        if (m_nStep == 0) {
            FaxTrace("<TSI>\n");
            const CSetup* setup = GetInstalledSetup();
            // Not marked as the final frame, so the modem answers with CONNECT for the DCS. The
            // DCS is final and brings an OK instead.
            m_frame.BuildTSI(false, setup != nullptr ? setup->GetStationNumber() : std::string());
            m_frame.Send();
            m_nStep = 1;
        } else if (m_nStep == 1) {
            m_nScanLineMs = std::max(m_nScanLineMs, 20);
            FaxTrace("<DCS> Baud=%d, HighRes=%d, LineTime=%d\n", m_nBitRate, m_bFine ? 1 : 0,
                     m_nScanLineMs);
            m_frame.BuildDCS(true, m_nBitRate, m_bFine, m_nScanLineMs);
            m_frame.Send();
            m_nStep = 2;
        } else if (m_nStep == 4) {
            FaxTrace("<TCF>\n");
            // Zeros for 1.5 seconds: 9600 × 3 / 16 = 1800 bytes, or 14400 bits. They contain no
            // DLE and need no doubling.
            const std::size_t zeros = static_cast<std::size_t>(m_nBitRate) * 3 / 16;
            const std::vector<std::uint8_t> training(zeros, 0);
            (void)SerSendBuffer(m_linePort.serialHandle, training.data(),
                                static_cast<int>(training.size()));
            Command("^P^C");
            m_nStep = 5;
        } else if (m_nStep == 6) {
            m_bReceiving = true;
            m_nStep = 7;
        }
    } else if (result == MODEM_RESULT_OK || (m_bRelisten && result == MODEM_RESULT_ERROR)) {
        // Tested before the steps, because after a refused frame both OK and ERROR mean only that
        // the modem can listen again.
        if (m_bRelisten) {
            m_bRelisten = false;
            Command("AT+FRH=3\r");
            m_nStep = 6;
        } else if (m_nStep == 2) {
            // Asks the modem for 80 ms of silence (8 × 10 ms) between the DCS and the training.
            Command("AT+FTS=8\r");
            m_nStep = 3;
        } else if (m_nStep == 3) {
            Command(TrainCommand(m_nBitRate));
            m_nStep = 4;
        } else if (m_nStep == 5) {
            Command("AT+FRH=3\r");
            m_nStep = 6;
        } else if (m_nStep == 8) {
            GoState(kStateClass1SendPageData);
        }
    } else if (result == MODEM_RESULT_ERROR) {
        if (m_nStep == 3) {
            // Some modems refuse AT+FTS; the same 80 ms are then waited here, and the pause branch
            // above sends the training command.
            m_pause.Start(kRefusedFtsPauseMs);
        } else {
            FinishFax(kResultNoAnswer, "CServiceProviderFax::Class1SendCallerInfo: ERROR");
        }
    } else if (m_deadline.IsExpired()) {
        // An abort does not cut the handshake short; it decides which result is reported when the
        // time is up.
        FinishFax(IsAbortRequested() ? kResultAborted : kResultNoAnswer);
    }
}

bool CServiceProviderFax::SendPageBlock(bool class20) {
    const int free = SerSendReady(m_linePort.serialHandle);
    // True also means nothing to do for now; the caller tries again at its next step.
    if (free <= 10 || m_nBytesLeft <= 0) {
        return true;
    }
    // Part of the free space is kept back for doubled DLE bytes and the closing pair: 130 free
    // bytes allow a block of 100.
    const std::int32_t block = std::min({kMaxBlock, m_nBytesLeft, (free - 10) * 5 / 6});
    if (block <= 0) {
        return true;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(block));
    // The length was measured on opening, so a short read means that the file has changed or
    // failed. The sequence is already finished when this returns false.
    if (m_pFaxFile == nullptr ||
        std::fread(data.data(), 1, data.size(), m_pFaxFile) != data.size()) {
        m_nBytesLeft = 0;
        FinishFax(kResultFileError,
                  "CServiceProviderFax::SendPageBlock: the fax file cannot be read");
        return false;
    }
    m_block.clear();
    m_block.reserve(data.size() * 2 + 2);
    for (const std::uint8_t byte : data) {
        if (byte == kDle) {
            m_block.push_back(kDle);
        }
        m_block.push_back(byte);
    }
    // Counts bytes of the file, not the doubled ones that went to the port.
    m_nBytesLeft -= block;
    if (m_nBytesLeft == 0) {
        m_block.push_back(kDle);
        // DLE ETX ends the data in class 1 and class 2. Class 2.0 uses DLE and a full stop, which
        // also tells the modem that no further page follows.
        m_block.push_back(class20 ? static_cast<std::uint8_t>('.') : kEtx);
        if (class20) {
            // A 2.0 modem reports the page as soon as the data ends: its
            // report must find the prompt already set.
            ModemSetUserPrompt(m_linePort.modemHandle, kPrompt1, "+FPS:");
        }
    }
    (void)SerSendBuffer(m_linePort.serialHandle, m_block.data(), static_cast<int>(m_block.size()));
    return true;
}

void CServiceProviderFax::StateClass1SendPageData() {
    if (TakeStateChanged()) {
        m_deadline.Start(kPageMs);
        m_nStep = 0;
        // The same speed that the far end has just confirmed with CFR.
        Command(TrainCommand(m_nBitRate));
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    // After the closing DLE ETX the modem sends what it still holds and only then reports OK, so
    // this OK marks the real end of the page.
    if (result == MODEM_RESULT_OK) {
        GoState(kStateClass1EndPage);
        return;
    }
    if (result == MODEM_RESULT_CONNECT) {
        m_nStep = 1;
        FaxTrace("<page data>\n");
    } else if (result == MODEM_RESULT_ERROR) {
        FinishFax(kResultNoAnswer, "CServiceProviderFax::Class1SendPageData: ERROR");
        return;
    }
    if (m_deadline.IsExpired()) {
        FinishFax(kResultNoConfirmation,
                  "CServiceProviderFax::Class1SendPageData: page data took longer than 480 s");
        return;
    }
    if (IsAbortRequested()) {
        // With nothing left to send, SendPageBlock has already closed the data; a second end mark
        // would reach the modem as a stray command.
        if (m_nBytesLeft > 0) {
            EndPageData();
        }
        FinishFax(kResultAborted);
        return;
    }
    // One block per step keeps the abort and deadline checks above running during a long page.
    if (m_nStep == 1 && m_nBytesLeft > 0) {
        (void)SendPageBlock(false);
    }
}

void CServiceProviderFax::StateClass1EndPage() {
    if (TakeStateChanged()) {
        // Steps 0 and 1 send EOP, 2 and 3 wait for the reply, 4 means that the page was confirmed,
        // and 5 and 6 send the closing DCN.
        m_nStep = 0;
        Command("AT+FTH=3\r");
        // A line time of 20 ms gives 40000 ms. After the reply TakeFrame sets the usual 20
        // seconds.
        m_deadline.Start(static_cast<std::uint32_t>(m_nScanLineMs + 20) * 1000u);
        m_bReceiving = false;
        m_bRelisten = false;
        return;
    }
    if (m_bReceiving) {
        const CHdlcFrame::ReceiveState state = TakeFrame();
        if (state != CHdlcFrame::ReceiveState::Good) {
            return;
        }
        const std::uint8_t fcf = m_frame.GetData()[2];
        if (fcf == kRtn) {
            FaxTrace("[RTN]\n");
            // RTN shares the counter with failed training: the page is sent again from the start,
            // at a lower speed if it fails repeatedly, and not without end.
            ++m_nTraining;
            GoState(kStateClass1SendCallerInfo);
        } else if (fcf == kMcf) {
            FaxTrace("[MCF]\n");
            // The page has arrived, but success is reported only after DCN has been sent to end
            // the call properly.
            m_nStep = 4;
        } else if (fcf == kDcn) {
            FaxTrace("[DCN]\n");
            FinishFax(kResultTransmissionFailed,
                      "CServiceProviderFax::Class1EndPage: the far end sent DCN");
        } else {
            FaxTrace("[COMMAND = %02X]\n", fcf);
        }
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    if (result == MODEM_RESULT_CONNECT) {
        if (m_nStep == 0) {
            FaxTrace("<EOP>\n");
            m_frame.BuildEOP(true);
            m_frame.Send();
            m_nStep = 1;
        } else if (m_nStep == 2) {
            m_bReceiving = true;
            m_nStep = 3;
        } else if (m_nStep == 5) {
            FaxTrace("<DCN>\n");
            m_frame.BuildDCN(true);
            m_frame.Send();
            m_nStep = 6;
        }
    } else if (result == MODEM_RESULT_OK || (m_bRelisten && result == MODEM_RESULT_ERROR)) {
        if (m_bRelisten) {
            m_bRelisten = false;
            Command("AT+FRH=3\r");
            m_nStep = 2;
        } else if (m_nStep == 1) {
            Command("AT+FRH=3\r");
            m_nStep = 2;
        } else if (m_nStep == 4) {
            Command("AT+FTH=3\r");
            m_nStep = 5;
        } else if (m_nStep == 6) {
            FinishFax(kResultOk);
        }
    } else if (m_deadline.IsExpired()) {
        FinishFax(IsAbortRequested() ? kResultAborted : kResultNoAnswer);
    }
}

// --- class 2 and class 2.0 --------------------------------------------------

long CServiceProviderFax::ReadHangUp(int length, bool hexadecimal) {
    // The prompt has used up the name of the report, so what waits in the port is the rest of that
    // line, with the code in it.
    std::string rest;
    const int port = m_linePort.serialHandle;
    // What the modem sent of the report line; a report comes as a whole line.
    while (static_cast<int>(rest.size()) < length && SerReceiveReady(port) > 0) {
        const int c = SerReceiveChar(port);
        if (c < 0 || c == '\r') {
            break;
        }
        rest += static_cast<char>(c);
    }
    // Callers pass this on as the error text; the prefix is the same for class 2 and class 2.0.
    m_sHangUpText = "FHNG: " + rest;
    std::string digits = rest;
    TrimText(digits);
    // Class 2.0 writes the code in hexadecimal, so "10" is 16 there and 10 in class 2. A line
    // without digits gives 0.
    return std::strtol(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
}

void CServiceProviderFax::StateClass2GetCalledInfo() {
    const int modem = m_linePort.modemHandle;
    if (TakeStateChanged()) {
        // Class 2.0 renamed the reports of class 2, but their meaning in this sequence is the
        // same. The modem handles the T.30 frames itself and just reports them here.
        ModemSetUserPrompt(modem, kPrompt1, m_bClass20 ? "+FCI:" : "+FCSI:");
        ModemSetUserPrompt(modem, kPrompt2, m_bClass20 ? "+FIS:" : "+FDIS:");
        ModemSetUserPrompt(modem, kPrompt3, m_bClass20 ? "+FHS:" : "+FHNG:");
        m_nStep = 0;
        m_deadline.Start(kClass2StepMs);
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    if (result == kPrompt1 || result == kPrompt2) {
        const std::string line = ReadReportLine(40);
        FaxTrace("%s%s\n", result == kPrompt1 ? "[CSI]" : "[DIS]", line.c_str());
        // Only an OK behind such a report moves on, so an OK left over from before is ignored.
        m_nStep = 1;
    } else if (result == MODEM_RESULT_OK && m_nStep == 1) {
        GoState(kStateClass2SendMessage);
    } else if (result == kPrompt3) {
        (void)ReadHangUp(40, m_bClass20);
        FinishFax(kResultNoAnswer, m_sHangUpText);
    } else if (m_deadline.IsExpired()) {
        FinishFax(IsAbortRequested() ? kResultAborted : kResultNoAnswer);
    }
}

std::string CServiceProviderFax::ReadReportLine(int length) {
    std::string line;
    const int port = m_linePort.serialHandle;
    // Takes what has arrived, up to the CR or the given length, and does not wait for more.
    while (static_cast<int>(line.size()) < length && SerReceiveReady(port) > 0) {
        const int c = SerReceiveChar(port);
        if (c < 0 || c == '\r') {
            break;
        }
        line += static_cast<char>(c);
    }
    return line;
}

void CServiceProviderFax::StateClass2SendMessage() {
    const int modem = m_linePort.modemHandle;
    if (TakeStateChanged()) {
        ModemSetUserPrompt(modem, kPrompt1, m_bClass20 ? "+FCS:" : "+FDCS:");
        ModemSetUserPrompt(modem, kPrompt2, nullptr);
        ModemSetUserPrompt(modem, kPrompt3, m_bClass20 ? "+FHS:" : "+FHNG:");
        // The modem now agrees on speed and training with the far end by itself and answers
        // CONNECT when it wants the page.
        Command("AT+FDT\r");
        m_deadline.Start(kClass2StepMs);
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    if (result == MODEM_RESULT_CONNECT) {
        GoState(kStateClass2SendPageData);
    } else if (result == kPrompt1) {
        const std::string line = ReadReportLine(40);
        FaxTrace("[DCS]%s\n", line.c_str());
    } else if (result == kPrompt3) {
        (void)ReadHangUp(40, m_bClass20);
        FinishFax(kResultNoAnswer, m_sHangUpText);
    } else if (IsAbortRequested()) {
        FinishFax(kResultAborted);
    } else if (m_deadline.IsExpired()) {
        // Three repeats after the first try make four waits of 30 seconds at most.
        if (m_nRetries-- > 0) {
            GoState(kStateClass2SendMessage);
        } else {
            FinishFax(kResultNoAnswer, "CServiceProviderFax::Class2SendMessage: no CONNECT");
        }
    }
}

void CServiceProviderFax::StateClass2SendPageData() {
    if (TakeStateChanged()) {
        // The DCS report is over. In class 2.0 SendPageBlock uses this prompt again for the page
        // report.
        ModemSetUserPrompt(m_linePort.modemHandle, kPrompt1, nullptr);
        m_deadline.Start(kPageMs);
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    if (result == MODEM_RESULT_OK) {
        GoState(kStateClass2EndPage);
        return;
    }
    if (result == MODEM_RESULT_NO_CARRIER) {
        FinishFax(158, "CServiceProviderFax::Class2SendPageData: NO CARRIER");
        return;
    }
    if (result == kPrompt3) {
        const long code = ReadHangUp(20, false);
        FinishFax(code == 43 ? 37 : kResultNoAnswer, m_sHangUpText);
        return;
    }
    if (m_deadline.IsExpired()) {
        FinishFax(kResultNoConfirmation,
                  "CServiceProviderFax::Class2SendPageData: page data took longer than 480 s");
        return;
    }
    if (IsAbortRequested()) {
        if (m_nBytesLeft > 0) {
            EndPageData();
        }
        FinishFax(kResultAborted);
        return;
    }
    // In class 2.0 the next thing to expect is the page report, so the state changes as soon as
    // the last block is out. Class 2 stays until the OK above. CanRun guards against changing the
    // state of a finished sequence.
    if (m_nBytesLeft > 0 && SendPageBlock(m_bClass20) && m_bClass20 && m_nBytesLeft == 0 &&
        CanRun()) {
        GoState(kStateClass2EndPage);
    }
}

void CServiceProviderFax::StateClass2EndPage() {
    const int modem = m_linePort.modemHandle;
    if (TakeStateChanged()) {
        ModemSetUserPrompt(modem, kPrompt1, m_bClass20 ? "+FPS:" : "+FPTS:");
        m_deadline.Start(kStepMs);
        if (!m_bClass20) {
            // Tells a class 2 modem that no page follows; it then asks the far end for its
            // confirmation.
            Command("AT+FET=2\r");
            return;
        }
        // A 2.0 modem answered the end of the data unasked: what came is its answer.
    }
    const std::uint32_t result = m_nLastModemResult;
    if (result == MODEM_RESULT_OK) {
        FinishFax(kResultOk);
    } else if (result == kPrompt1) {
        std::string line = ReadReportLine(10);
        TrimText(line);
        FaxTrace("[PTS]%s\n", line.c_str());
        // The first digit is the far end's verdict: 1, 3 and 5 accept the page, 2 and 4 do not.
        // After an accepted page the state goes on waiting for OK or the hang-up report.
        if (line.empty() || (line[0] != '1' && line[0] != '3' && line[0] != '5')) {
            // The result is settled, so the hang-up report still to come is no longer watched for.
            ModemSetUserPrompt(modem, kPrompt3, nullptr);
            FinishFax(kResultTransmissionFailed,
                      "CServiceProviderFax::Class2EndPage: page rejected: " + line);
        }
    } else if (result == kPrompt3) {
        const long code = ReadHangUp(10, m_bClass20);
        // Code 0 is a normal end of the call, which at this point counts as success even without
        // an OK.
        if (code == 0) {
            ModemSetUserPrompt(modem, kPrompt3, nullptr);
            FinishFax(kResultOk);
        } else {
            FinishFax(kResultTransmissionFailed, m_sHangUpText);
        }
    } else if (m_deadline.IsExpired()) {
        FinishFax(IsAbortRequested() ? kResultAborted : kResultNoAnswer);
    }
}
