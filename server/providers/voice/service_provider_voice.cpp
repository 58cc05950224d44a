// The acknowledgement listener's mobile-line path: the modem initialisation
// and the wait for short messages and rings.
#include "server/providers/voice/service_provider_voice.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/charset.h"
#include "base/hex_codec.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "platform/text_encoding.h"
#include "server/lines/espa444.h"
#include "server/lines/modem_setup.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"

// Runs the idle-line listener as a sequence: WaitForSignCall clears the queues and opens the port,
// StateInitModem repeats the initialisation until it succeeds or the attempts run out, and
// StateWaitForCall handles one modem result per step. Message entries pass through ReadLine,
// SplitFields and ReadText to Deliver, which hands them to the handler. Reads and deletions wait
// in two queues, and OnOk sends one command for each answer, so no command of theirs overtakes the
// one before. m_taken holds the indexes in progress so that a repeated listing has no second
// effect. A timer member of 0 means that the timer is not running.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderVoice, CServiceProviderAutomat)

namespace {

// The four prompts are distinct multiples of MODEM_RESULT_PROMPT because StateWaitForCall uses
// them as case labels beside the modem layer's own results.
constexpr std::uint32_t kPromptNewMessage = 1 * MODEM_RESULT_PROMPT; // "+CMTI"
constexpr std::uint32_t kPromptList = 2 * MODEM_RESULT_PROMPT;       // "+CMGL:"
constexpr std::uint32_t kPromptRead = 3 * MODEM_RESULT_PROMPT;       // "+CMGR:"
constexpr std::uint32_t kPromptCaller = 4 * MODEM_RESULT_PROMPT;     // "+CLIP:"
// Counts all initialisations of one listening run, the first included.
constexpr int kAttemptBudget = 3;
// Ends with a semicolon so that SendListCommand can append "+CMGL=" to the same command line
// without a second "AT".
constexpr const char* kUcs2Parameters = "AT+CSMP=17,167,0,8;";

// An index field: digits only, else -1.
int ParseIndex(const std::string& field) {
    std::string text = field;
    TrimText(text);
    // At most five digits keeps atoi within the range of int; a sign fails the digit test, so -1
    // can only mean a refused field.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::atoi(text.c_str());
}

bool Contains(const std::deque<int>& list, int index) {
    return std::find(list.begin(), list.end(), index) != list.end();
}

} // namespace

// The handler is kept by reference and has to outlive the provider.
CServiceProviderVoice::CServiceProviderVoice(ReceivedCodeHandler& handler) : m_handler(handler) {
    m_nWaitPlay = GetSettingLong("WaitPlay", 6);
    m_nRepeatSetting = GetSettingLong("RepeatCount", 3);
    m_bListenPartial = GetSettingLong("ListenPartitial", 0) != 0;
}

CServiceProviderVoice::~CServiceProviderVoice() {
    ReleaseVoiceFile();
    if (!m_sPrivateFolder.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(m_sPrivateFolder, error);
    }
}

CPhoneNumber CServiceProviderVoice::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// Besides the choice of lines, this decides the baud rate in WaitForSignCall and whether OnRing
// answers the call or only reports it.
bool CServiceProviderVoice::IsMobileLine(const CLineSetup& setup) {
    return setup.m_gsm || setup.m_tetra || setup.m_davedez;
}

bool CServiceProviderVoice::IsGatewayLine() const {
    return m_pLine != nullptr && m_pLine->m_davedez;
}

// Takes the longer of the two configured periods in seconds and rounds it up past the next full
// hour: 3600 gives 2 and 7200 gives 3. A period below one hour would give 0 and yields 8 instead;
// without an installed setup 3600 is used.
long CServiceProviderVoice::GetGatewayWindowHours() {
    const CSetup* setup = GetInstalledSetup();
    const long period =
        setup != nullptr ? std::max(setup->m_callTiming[2], setup->m_callTiming2[2]) : 3600;
    const long hours = period / 3600;
    return hours == 0 ? 8 : hours + 1;
}

std::vector<std::string> CServiceProviderVoice::SplitFields(const std::string& line) {
    // Starts with one empty field, so the result is never empty and callers may use front() or
    // index 0 unchecked. Empty fields between commas are kept, so that positions stay fixed:
    // 3,"A,B",,x gives the four fields 3, A,B, an empty one and x.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    for (std::string& field : fields) {
        TrimText(field);
    }
    return fields;
}

bool CServiceProviderVoice::DecodeUcs2Hex(const std::string& hex, std::string& text) {
    text.clear();
    std::string bytes;
    // The length test guarantees whole units of two bytes, so the loop below may read bytes[i +
    // 1]. On failure the text stays empty.
    if (hex.size() % 4 != 0 || !DecodeHex(hex, bytes)) {
        return false;
    }
    std::u16string units;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // High byte first: "00480069" becomes 0x0048 and 0x0069, which is "Hi". The casts to
        // unsigned char keep bytes from 0x80 up from being sign-extended into the other half of
        // the unit.
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                       static_cast<unsigned char>(bytes[i + 1]));
    }
    std::optional<std::string> decoded = platform::Utf16ToUtf8Strict(units);
    if (!decoded) {
        return false;
    }
    text = std::move(*decoded);
    return true;
}

bool CServiceProviderVoice::DecodeByteHex(const std::string& hex, std::string& bytes) {
    return DecodeHex(hex, bytes);
}

// --- the sequence -------------------------------------------------------------

void CServiceProviderVoice::WaitForSignCall() {
    // Everything left from an earlier run is dropped, m_taken included, so messages still stored
    // in the modem count as new when they are listed again.
    m_bVoiceCall = false;
    m_readList.clear();
    m_deleteList.clear();
    m_taken.clear();
    m_nDeleting = -1;
    m_nBusy = 0;
    m_sCaller.clear();
    m_pLine = FindLineSetup();
    StartSequence("WaitForSignCall", GetListenerStates());
    const std::int32_t port = m_pLine != nullptr ? m_pLine->m_port : 0;
    if (port < 1 || port > 32) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderVoice::WaitForSignCall: line "
                                   "%d has no serial port",
                                   GetLine() + 1));
        return;
    }
    m_nAttempts = kAttemptBudget;
    // A modem still open on the same port is reused; only a change of the port number closes it
    // and leads to a new opening below.
    if (m_linePort.modemHandle != 0 && port != m_nPort) {
        CloseModemAndPort();
    }
    m_nPort = port;
    if (m_linePort.modemHandle == 0) {
        SerParams params{};
        InitSerParams(params);
        params.port = static_cast<std::uint16_t>(port);
        // Mobile lines use their configured rate, all others a fixed 38400.
        params.baud =
            IsMobileLine(*m_pLine) ? static_cast<std::uint32_t>(m_pLine->m_maxBaudRate) : 38400;
        params.dataBits = 8;
        params.parity = 'N';
        params.stopBits = 1;
        params.handshake = SER_HANDSHAKE_RTS_CTS;
        std::uint32_t flags = 0;
        const int handle = OpenSerialPort(params, flags);
        if (handle != 0 && (flags & TAMBREL_FLAG_ERRORS) == 0) {
            m_linePort.serialHandle = handle;
            m_linePort.modemHandle = ModemConnectSer(handle);
        }
        if (m_linePort.modemHandle == 0) {
            if ((flags & TAMBREL_FLAG_ALREADY_OPEN) == 0) {
                CloseModemAndPort();
            }
            m_linePort = CLinePort{};
            FinishWithError(kResultPortNotAvailable, FormatText("COM%d:", static_cast<int>(port)));
            return;
        }
    }
    (void)SerControl(m_linePort.serialHandle, SER_CONTROL_RTS_ON);
    (void)SerControl(m_linePort.serialHandle, SER_CONTROL_DTR_ON);
    // Set on each start, also when the open port is reused, since StartInit runs with this command
    // object afterwards.
    m_modemCommand.m_nDialMode = CModemCommand::kDialVoice;
    m_modemCommand.m_nConnectWait = 120;
}

void CServiceProviderVoice::StateInitModem() {
    if (TakeStateChanged()) {
        m_modemCommand.StartInit(GetLine(), &m_linePort);
    }
    // The command object does its work in small steps; until it reports its end, this state
    // returns and is called again. An abort is therefore noticed only after the running
    // initialisation has ended.
    if (!m_modemCommand.Run()) {
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    const std::int32_t result = m_modemCommand.GetResult();
    if (result == kResultOk) {
        GoState(kStateWaitForCall);
        return;
    }
    // With a budget of 3, the first failure leaves 2 and the second leaves 1, each starting
    // another try; the third leaves 0 and finishes with the last result and its text.
    if (--m_nAttempts > 0) {
        m_modemCommand.StartInit(GetLine(), &m_linePort);
        return;
    }
    FinishWithError(result, m_modemCommand.GetErrorText());
}

// Runs once on entering the waiting state. The first poll follows after kPollMs, while later ones
// on lines other than gateways use the longer kLongPollMs.
void CServiceProviderVoice::EnterWaitForCall() {
    const int modem = m_linePort.modemHandle;
    ModemResultReset(modem);
    ModemSetUserPrompt(modem, kPromptNewMessage, "+CMTI");
    ModemSetUserPrompt(modem, kPromptList, "+CMGL:");
    ModemSetUserPrompt(modem, kPromptRead, "+CMGR:");
    ModemSetUserPrompt(modem, kPromptCaller, "+CLIP:");
    m_nBusy = 0;
    m_tRingSequence = 0;
    m_tRingCode = 0;
    m_tList = 0;
    m_tPoll = TimerStart(kPollMs);
}

void CServiceProviderVoice::StateWaitForCall() {
    if (TakeStateChanged()) {
        EnterWaitForCall();
        return;
    }
    const int modem = m_linePort.modemHandle;
    std::uint32_t result = ModemResult(modem);
    // Deliver starts m_tList. When no "OK" has come by its end and reads or deletions are still
    // queued, the step acts as if it had come; otherwise a lost answer would stall the queues.
    if (m_tList != 0 && TimerTimeout(m_tList) && (!m_readList.empty() || !m_deleteList.empty())) {
        result = MODEM_RESULT_OK;
    }
    switch (result) {
    case MODEM_RESULT_OK:
        OnOk();
        break;
    case MODEM_RESULT_RING:
        OnRing();
        break;
    // Ends the listener at once, without sending the reads and deletions still queued.
    case MODEM_RESULT_ERROR: {
        GetModemLineSetup(GetLine()).SetFullInitRequest(true);
        FinishWithError(kResultModemError, "CServiceProviderVoice::WaitForCall: ERROR");
        return;
    }
    case kPromptNewMessage:
        OnNewMessage();
        break;
    case kPromptList:
        OnListEntry();
        break;
    case kPromptRead:
        OnReadEntry();
        break;
    case kPromptCaller: {
        const std::vector<std::string> fields = SplitFields(ReadLine());
        m_sCaller = fields.front();
        // A running m_tRingCode means that enough rings came and the code waits for this number.
        // Clearing it first keeps the timeout check further down from reporting the same ring
        // again. Otherwise the number is only kept for the end of the ring sequence.
        if (m_tRingCode != 0) {
            m_tRingCode = 0;
            m_handler.HandleRingCode(GetSource(), m_sCaller);
        }
        break;
    }
    default:
        break;
    }
    // An abort waits until the deletions are sent and the modem is done with its command, because
    // a message already handed over but left in the modem would be listed again in the next run.
    // Queued reads do not hold it up: those messages have not been handed over.
    if (IsAbortRequested() && m_deleteList.empty() && ModemSendCommandDone(modem) != 0) {
        Finish(kResultAborted);
        return;
    }
    if (m_tPoll != 0 && TimerTimeout(m_tPoll)) {
        // False means that PollMessages has finished the sequence, so the ring timers must not be
        // looked at any more.
        if (!PollMessages()) {
            return;
        }
    }
    if (m_tRingCode != 0 && TimerTimeout(m_tRingCode)) {
        // The modem reported no caller for the ring.
        m_tRingCode = 0;
        m_handler.HandleRingCode(GetSource(), std::string());
    }
    // Each ring restarts this timer, so its end means the caller gave up. The count goes back to 0
    // and the next ring starts a new sequence.
    if (m_tRingSequence != 0 && TimerTimeout(m_tRingSequence)) {
        m_tRingSequence = 0;
        m_nBusy = 0;
        const std::string caller = m_sCaller;
        m_sCaller.clear();
        m_handler.HandleUnansweredRings(GetSource(), caller);
    }
}

// Reads go before deletions. Index 7, for example, is taken from m_deleteList and sent as
// "AT+CMGD=7" while m_nDeleting holds 7; only the next answer removes it from m_taken, and from
// then on a new message stored under 7 is accepted.
void CServiceProviderVoice::OnOk() {
    m_tList = 0;
    if (m_nDeleting >= 0) {
        // The modem answered the deletion: a listing after it no longer
        // holds the message, and one before it has been read.
        m_taken.erase(m_nDeleting);
        m_nDeleting = -1;
    }
    const bool tetra = m_pLine != nullptr && m_pLine->m_tetra;
    const int modem = m_linePort.modemHandle;
    if (!m_readList.empty()) {
        const int index = m_readList.front();
        m_readList.pop_front();
        (void)ModemSendCommand(
            modem, FormatText(tetra ? "AT+CMGR=12,%d\r" : "AT+CMGR=%d\r", index).c_str());
    } else if (!m_deleteList.empty()) {
        const int index = m_deleteList.front();
        m_deleteList.pop_front();
        m_nDeleting = index;
        (void)ModemSendCommand(
            modem, FormatText(tetra ? "AT+CMGD=12,%d\r" : "AT+CMGD=%d\r", index).c_str());
    }
}

void CServiceProviderVoice::OnRing() {
    // The rest of the report is not read: the modem layer skips what it
    // does not match, and "+CLIP" is a prompt of its own. Reading it would
    // wait for a CR that a bare "RING" may never bring.
    ++m_nBusy;
    // At least one ring is required whatever the setup says; without an installed setup it takes
    // two.
    const std::int32_t waitRings = std::max<std::int32_t>(1, [] {
        const CSetup* setup = GetInstalledSetup();
        return setup != nullptr ? setup->m_waitRings : 2;
    }());
    // The caller's number follows the ring ("+CLIP"): the code goes with
    // it, or without one when none came in time.
    m_sCaller.clear();
    // Both tests compare for equality, so only the ring that reaches the limit acts; further rings
    // of the same sequence merely extend m_tRingSequence.
    if (m_nBusy == waitRings && m_pLine != nullptr && !IsMobileLine(*m_pLine)) {
        // An analog line answers the caller and asks for the code.
        m_dialogue.m_sCode.clear();
        GoState(kStateAnswerCall);
        return;
    }
    if (m_nBusy == waitRings) {
        // Gives "+CLIP" a second to arrive. StateWaitForCall then reports the code once, either
        // with the number or, at the timeout, with an empty one.
        m_tRingCode = TimerStart(kCallerWaitMs);
    }
    m_tRingSequence = TimerStart(kRingSequenceMs);
}

void CServiceProviderVoice::SendListCommand(bool read) {
    const bool tetra = m_pLine != nullptr && m_pLine->m_tetra;
    std::string command;
    if (tetra) {
        command = read ? "AT+CMGL=12,1\r" : "AT+CMGL=12,0\r";
    } else {
        // ReadText tests the same two flags to decide whether a text is decoded as UCS-2, so both
        // conditions have to change together.
        if (m_pLine != nullptr && m_pLine->m_gsm && m_pLine->m_unicode) {
            command = kUcs2Parameters;
            command += "+CMGL=";
        } else {
            command = "AT+CMGL=";
        }
        command += read ? "\"REC READ\"\r" : "\"REC UNREAD\"\r";
    }
    (void)ModemSendCommand(m_linePort.modemHandle, command.c_str());
}

// The rest of the indication is read only to remove it from the input; the index in it is not
// used, since the listing finds the message.
void CServiceProviderVoice::OnNewMessage() {
    (void)ReadLine();
    if (IsGatewayLine()) {
        m_tPoll = TimerStart(kGatewayIndicationPollMs);
        return;
    }
    SendListCommand(false);
    // The listing just sent stands in for the next poll, which is moved a full minute away.
    m_tPoll = TimerStart(kLongPollMs);
}

bool CServiceProviderVoice::PollMessages() {
    // Checked before anything is sent, as a command could not leave the port while the handshake
    // lines hold the output.
    if ((SerState(m_linePort.serialHandle) & SER_STATE_OUTPUT_HELD) != 0) {
        FinishWithError(kResultDeviceNotReady,
                        "CServiceProviderVoice::WaitForCall: the modem holds the output");
        return false;
    }
    if (IsGatewayLine()) {
        PollGateway();
        return true;
    }
    // Unread first: what came while the line carried a call, its
    // indication lost with it, is found at the first poll.
    SendListCommand(m_nListKind == 1);
    // On lines other than gateways m_nListKind only alternates between 0 for unread and 1 for
    // read, so each kind is listed at every second poll.
    m_nListKind = m_nListKind == 0 ? 1 : 0;
    m_tPoll = TimerStart(kLongPollMs);
    return true;
}

void CServiceProviderVoice::PollGateway() {
    // While no call waits for an acknowledgement, nothing is sent and the position in the list
    // cycle stays where it is.
    if (!m_handler.IsAnySignPending()) {
        m_tPoll = TimerStart(kLongPollMs);
        return;
    }
    static constexpr const char* kLists[] = {"STO UNSENT", "REC READ", "REC NEGACK"};
    // Advances before use: from 0 the polls ask for "REC READ", then "REC NEGACK", then nothing at
    // 3, then "STO UNSENT". Deliver takes the value as the list an arriving entry belongs to, so
    // it must change only together with a new request.
    m_nListKind = (m_nListKind + 1) % 4;
    if (m_nListKind < 3) {
        (void)ModemSendCommand(
            m_linePort.modemHandle,
            FormatText("AT+CMGL=\"%s\",-%ld\r", kLists[m_nListKind], GetGatewayWindowHours())
                .c_str());
    }
    m_tPoll = TimerStart(kPollMs);
}

std::string CServiceProviderVoice::ReadLine() {
    // One byte more than the longest read, so the buffer stays terminated.
    char buffer[kMaxLineLength + 1] = {};
    int count =
        ModemResponse(m_linePort.modemHandle, buffer, static_cast<int>(kMaxLineLength), '\r');
    // A negative count from the modem layer is treated as an empty line.
    std::string line(buffer, static_cast<std::size_t>(count < 0 ? 0 : count));
    bool cut = false;
    // A longer line is read to its end, so that no rest is taken for the
    // modem's next answer.
    while (count == static_cast<int>(kMaxLineLength)) {
        cut = true;
        count =
            ModemResponse(m_linePort.modemHandle, buffer, static_cast<int>(kMaxLineLength), '\r');
    }
    if (cut) {
        TracePrintf("CServiceProviderVoice: a modem line longer than %zu characters was cut\n",
                    kMaxLineLength);
    }
    // The modem ends its lines with CR LF and reading stops at the CR, so the LF is found at the
    // start of the next line.
    while (!line.empty() && (line.front() == '\n' || line.front() == '\r')) {
        line.erase(0, 1);
    }
    return line;
}

// Hexadecimal bytes take precedence over the UCS-2 form, and the GSM character set is the last
// resort. A line that is not valid hexadecimal is returned as received, so the message is not
// lost.
std::string CServiceProviderVoice::ReadText(bool bytesInHex) {
    const std::string line = ReadLine();
    if (bytesInHex) {
        std::string bytes;
        if (!DecodeByteHex(line, bytes)) {
            TracePrintf("CServiceProviderVoice: a message text is no hexadecimal bytes\n");
            return line;
        }
        return ConvertCharsetToUtf8(CHARSET_ANSI, bytes);
    }
    if (m_pLine != nullptr && m_pLine->m_gsm && m_pLine->m_unicode) {
        std::string text;
        if (DecodeUcs2Hex(line, text)) {
            return text;
        }
        // A text the modem did not give in UCS-2 stays as it came.
    }
    return ConvertCharsetToUtf8(CHARSET_GSM, line);
}

void CServiceProviderVoice::OnListEntry() {
    const bool tetra = m_pLine != nullptr && m_pLine->m_tetra;
    const std::vector<std::string> fields = SplitFields(ReadLine());
    if (tetra) {
        // A TETRA entry carries its index in the second field; its text is fetched later by OnOk
        // with "AT+CMGR", so nothing is delivered here.
        if (fields.size() > 3) {
            if (const int index = ParseIndex(fields[1]); index >= 0) {
                // A message listed again before it was read or deleted is
                // handled once.
                if (m_taken.insert(index).second) {
                    m_readList.push_back(index);
                }
            }
        }
        return;
    }
    if (fields.size() <= 2) {
        TracePrintf("CServiceProviderVoice: a +CMGL line without index and sender ignored\n");
        return;
    }
    const int index = ParseIndex(fields[0]);
    // Read before the index is checked, because the text line follows the entry in any case and
    // would otherwise be taken for the modem's next answer.
    const std::string text = ReadText(false);
    if (IsGatewayLine()) {
        // A status entry of the gateway: it stays there and may be listed
        // again; the engine finds its call only while the call is open.
        Deliver(fields[2], text);
        return;
    }
    if (index < 0) {
        TracePrintf("CServiceProviderVoice: a +CMGL line with the index \"%s\" ignored\n",
                    fields[0].c_str());
        return;
    }
    // The message is already waiting for its deletion or being deleted; its text has been read and
    // is dropped.
    if (!m_taken.insert(index).second) {
        return;
    }
    m_deleteList.push_back(index);
    Deliver(fields[2], text);
}

void CServiceProviderVoice::OnReadEntry() {
    const bool tetra = m_pLine != nullptr && m_pLine->m_tetra;
    const std::vector<std::string> fields = SplitFields(ReadLine());
    const bool hex = m_pLine != nullptr && m_pLine->m_messageFormat == 1;
    if (tetra) {
        if (fields.size() <= 4) {
            TracePrintf("CServiceProviderVoice: a +CMGR line without index and sender ignored\n");
            return;
        }
        const int index = ParseIndex(fields[1]);
        // Read before the duplicate check for the same reason as in OnListEntry: the line must
        // leave the input even when its text is not used.
        const std::string text = ReadText(hex);
        if (index >= 0) {
            // OnListEntry puts an index into m_taken when it queues the read, so one missing there
            // was not requested. One in m_deleteList has been delivered before.
            if (m_taken.count(index) == 0 || Contains(m_deleteList, index)) {
                // Not asked for, or read twice: handled once.
                return;
            }
            m_deleteList.push_back(index);
        }
        // A message whose index could not be read is still handed over, but it is not queued for
        // deletion.
        Deliver(fields[4], text);
        return;
    }
    // 27.005 text mode: <stat>,<oa>,[<alpha>],<scts>; no index in the answer.
    if (fields.size() < 2) {
        return;
    }
    Deliver(fields[1], ReadText(hex));
}

void CServiceProviderVoice::Deliver(const std::string& sender, const std::string& text) {
    // Each delivered entry restarts the wait, so the substitute "OK" in StateWaitForCall comes
    // only after a pause in the listing.
    m_tList = TimerStart(kListWaitMs);
    const std::string source = GetSource() + ":" + sender;
    if (IsGatewayLine()) {
        // At 3 no list was asked for, so an entry arriving then cannot be assigned to one and is
        // dropped.
        if (m_nListKind < 3) {
            m_handler.HandleDeliveryReport(
                source, sender, text, static_cast<ReceivedCodeHandler::DeliveryList>(m_nListKind));
        }
        return;
    }
    m_handler.HandleReceivedText(source, sender, text);
}

std::string CServiceProviderVoice::GetSource() const {
    return FormatText("Line%d", GetLine() + 1);
}
