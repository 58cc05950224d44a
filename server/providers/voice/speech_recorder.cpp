/*
 * Drives a voice modem over a serial port in short steps, to store received voice data in a file
 * or send a file out as voice. Record and Play open the file and start one state table; a state
 * sends its command, sets a deadline and returns, and later steps judge the answer that OnStep
 * left in m_nLastResult. While m_bStreaming is set the port carries voice data instead of answers,
 * so OnStep keeps off it and StoreReceived or SendNextBlock works on the port directly. Finish
 * releases the modem, the port and the file.
 */
#include "server/providers/voice/speech_recorder.h"

#include <algorithm>

#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/config/setup.h"
#include "server/lines/espa444.h"
#include "server/lines/modem_results.h"

// The state table holds plain function pointers, so each state needs a static function that leads
// back to the object. The downcast holds because only CSpeechRecorder starts a sequence with this
// table. Two entries share StateSelectDevice and differ in its argument.
struct SpeechRecorderStates {
    static CSpeechRecorder& R(CAutomat& a) { return static_cast<CSpeechRecorder&>(a); }
    static void OpenComm(CAutomat& a) { R(a).StateOpenComm(); }
    static void InitModem(CAutomat& a) { R(a).StateInitModem(); }
    static void EnterVoiceMode(CAutomat& a) { R(a).StateEnterVoiceMode(); }
    static void SelectRecordDevice(CAutomat& a) { R(a).StateSelectDevice(true); }
    static void RecordVoiceData(CAutomat& a) { R(a).StateRecordVoiceData(); }
    static void SelectPlayDevice(CAutomat& a) { R(a).StateSelectDevice(false); }
    static void PlayVoiceData(CAutomat& a) { R(a).StatePlayVoiceData(); }
    static void LeaveVoiceMode(CAutomat& a) { R(a).StateLeaveVoiceMode(); }
};

namespace {

using R = CSpeechRecorder;

// StartSequence gets this table and Reenter looks up the current state's id in it by index, so
// both must use the same one. The end record closes it.
constexpr AutomatStateRecord kStates[] = {
    {R::kOpenComm, &SpeechRecorderStates::OpenComm, "OpenComm"},
    {R::kInitModem, &SpeechRecorderStates::InitModem, "InitModem"},
    {R::kEnterVoiceMode, &SpeechRecorderStates::EnterVoiceMode, "EnterVoiceMode"},
    {R::kSelectRecordDevice, &SpeechRecorderStates::SelectRecordDevice, "SelectRecordDevice"},
    {R::kRecordVoiceData, &SpeechRecorderStates::RecordVoiceData, "RecordVoiceData"},
    {R::kSelectPlayDevice, &SpeechRecorderStates::SelectPlayDevice, "SelectPlayDevice"},
    {R::kPlayVoiceData, &SpeechRecorderStates::PlayVoiceData, "PlayVoiceData"},
    {R::kLeaveVoiceMode, &SpeechRecorderStates::LeaveVoiceMode, "LeaveVoiceMode"},
    kAutomatEndState};

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
// The result value under which the text "VCON" is registered with ModemSetUserPrompt; the states
// compare m_nLastResult with it.
constexpr std::uint32_t kVcon = 1 * MODEM_RESULT_PROMPT;
constexpr std::uint32_t kStepMs = 1000;
// Sent in this order by StateEnterVoiceMode, each after the OK to the one before. kSetUpCount must
// match the number of entries, since it bounds the index.
constexpr const char* kSetUp[] = {"AT&K3\r", "ATS30=60#VBT=7\r", "AT#VBS=4\r", "AT#BDR=16\r"};
constexpr int kSetUpCount = 4;
// Voice data that stop this long without their end are ended.
constexpr std::uint32_t kStreamSilenceMs = 10000;
constexpr const char* kNoVoiceText = "Modem does not support voice commands";

} // namespace

CSpeechRecorder::CSpeechRecorder() {
    if (const CSetup* setup = GetInstalledSetup()) {
        // Lines without a port are passed over: ports 0, 3, 4 give line index 1 and port 3.
        // Without a match the members keep their defaults.
        for (std::size_t i = 0; i < setup->m_lines.size(); ++i) {
            if (setup->m_lines[i].m_port > 0) {
                m_nLine = static_cast<int>(i);
                m_nPort = setup->m_lines[i].m_port;
                break;
            }
        }
    }
}

CSpeechRecorder::~CSpeechRecorder() {
    // The modem command was given a pointer to m_port, so it is stopped before the handles in
    // there are closed.
    m_modemCommand.Stop();
    CloseModemAndPort();
    CloseFile();
}

bool CSpeechRecorder::Record(const std::string& path, bool selectTwice) {
    // A file left from an earlier run is closed first, so the pointer is not overwritten while
    // still open.
    CloseFile();
    m_pFile = std::fopen(path.c_str(), "wb");
    if (m_pFile == nullptr) {
        return false;
    }
    m_bSelectTwice = selectTwice;
    m_nMode = 1;
    m_nPhase = 1;
    m_bStreaming = false;
    m_bStreamTimedOut = false;
    StartSequence("VoiceRecordPlay", kStates);
    return true;
}

bool CSpeechRecorder::Play(const std::string& path, bool selectTwice) {
    CloseFile();
    m_pFile = std::fopen(path.c_str(), "rb");
    if (m_pFile == nullptr) {
        return false;
    }
    m_bSelectTwice = selectTwice;
    m_nMode = 2;
    m_nPhase = 0;
    m_bStreaming = false;
    m_bStreamTimedOut = false;
    StartSequence("VoiceRecordPlay", kStates);
    return true;
}

void CSpeechRecorder::Stop() {
    // A running recording is only asked to end. The sequence goes on, so that the data still
    // arriving up to the end mark are stored and the modem leaves voice mode in the usual way.
    if (m_nMode == 1 && CanRun()) {
        if (m_port.serialHandle != 0) {
            (void)SerSendChar(m_port.serialHandle, '!');
        }
        return;
    }
    if (m_nMode == 2 && CanRun()) {
        Abort();
        return;
    }
    CAutomat::Stop();
    m_nMode = 0;
    CloseFile();
    CloseModemAndPort();
}

void CSpeechRecorder::Abort() {
    if (m_port.serialHandle != 0) {
        // Flushed first, so that the cancel bytes do not queue behind voice data that has not gone
        // out yet.
        SerSendFlush(m_port.serialHandle);
        const std::uint8_t cancel[] = {0x00, kDle, 0x18};
        (void)SerSendBuffer(m_port.serialHandle, cancel, 3);
    }
    // Doubled bytes kept for the next step must not follow the cancel sequence. The mode is
    // cleared here too, which is why the states test for an abort before they choose a path by
    // mode.
    m_sPending.clear();
    m_nMode = 0;
    m_modemCommand.Abort();
    CAutomat::Abort();
}

void CSpeechRecorder::Finish(std::int32_t result) {
    // Called for success and failure alike, so a finished sequence holds no handle and no file.
    // The next run opens everything again.
    CAutomat::Finish(result);
    CloseModemAndPort();
    CloseFile();
    m_nPhase = 0;
    m_bStreaming = false;
}

void CSpeechRecorder::OnStep() {
    // Polling the modem during a stream would take voice bytes for answers, and while
    // m_modemCommand runs the answers are its own. Zero matches none of the results the states
    // test for.
    if (m_bStreaming || m_modemCommand.CanRun() || m_port.modemHandle == 0) {
        m_nLastResult = 0;
        return;
    }
    ModemPoll(m_port.modemHandle);
    m_nLastResult = ModemResult(m_port.modemHandle);
}

void CSpeechRecorder::CloseModemAndPort() {
    // The modem is detached before the serial port it is connected to is closed. Zeroed handles
    // let this run again from Finish, Stop and the destructor without closing twice.
    if (m_port.modemHandle != 0) {
        ModemDisconnectSer(m_port.modemHandle);
        m_port.modemHandle = 0;
    }
    if (m_port.serialHandle != 0) {
        SerClose(m_port.serialHandle);
        m_port.serialHandle = 0;
    }
}

void CSpeechRecorder::CloseFile() {
    if (m_pFile != nullptr) {
        (void)std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool CSpeechRecorder::Entering() {
    // The flag is consumed by the call, so each state asks once, at its start. The entry branch
    // sends the command and returns, because the result fetched for that step still belongs to an
    // earlier command.
    return TakeStateChanged();
}

void CSpeechRecorder::Reenter() {
    // Tells the entry branch to keep the remaining retries; otherwise each repeat would set them
    // back to 3 and a silent modem would be asked forever.
    m_bReenter = true;
    GoState(kStates[GetStateIndex()].id);
}

void CSpeechRecorder::Send(const char* text) {
    if (m_port.modemHandle != 0) {
        (void)ModemSendCommand(m_port.modemHandle, text);
    }
}

void CSpeechRecorder::StateOpenComm() {
    if (m_port.modemHandle == 0) {
        SerParams params{};
        InitSerParams(params);
        params.port = static_cast<std::uint16_t>(m_nPort);
        params.baud = 38400;
        params.dataBits = 8;
        params.parity = 'N';
        params.handshake = SER_HANDSHAKE_RTS_CTS;
        std::uint32_t flags = 0;
        m_port.serialHandle = SerOpen(&params, &flags);
        if (m_port.serialHandle != 0) {
            m_port.modemHandle = ModemConnectSer(m_port.serialHandle);
        }
        if (m_port.serialHandle == 0 || m_port.modemHandle == 0) {
            // The port may have opened although the modem did not connect; both handles are given
            // back before the error is reported.
            CloseModemAndPort();
            FinishWithError(6, "CSpeechRecorder::OpenComm: the port or the modem did not open");
            return;
        }
    }
    (void)SerControl(m_port.serialHandle, SER_CONTROL_RTS_ON);
    (void)SerControl(m_port.serialHandle, SER_CONTROL_DTR_ON);
    GoState(kInitModem);
}

void CSpeechRecorder::StateInitModem() {
    // The initialisation is a sequence of its own, started once and then run one step per call
    // until it reports that it is done.
    if (Entering()) {
        m_modemCommand.StartInit(m_nLine, &m_port);
    }
    if (!m_modemCommand.Run()) {
        return;
    }
    if (IsAbortRequested()) {
        Finish(2);
        return;
    }
    if (m_modemCommand.GetResult() != 0) {
        FinishWithError(m_modemCommand.GetResult(), m_modemCommand.GetErrorText());
        return;
    }
    ModemResultReset(m_port.modemHandle);
    // Set here and not on entry to EnterVoiceMode, so that state's own repeats use them up.
    m_nRetries = 3;
    GoState(kEnterVoiceMode);
}

void CSpeechRecorder::StateEnterVoiceMode() {
    if (Entering()) {
        m_bReenter = false;
        // A repeat starts over with the first command, whichever set-up command went unanswered.
        m_nIndex = 0;
        Send("AT#CLS=8\r");
        m_tDeadline = TimerStart(kStepMs);
        return;
    }
    if (IsAbortRequested()) {
        GoState(kLeaveVoiceMode);
        return;
    }
    if (m_nLastResult == MODEM_RESULT_OK) {
        // Five OKs lead on: the first answers AT#CLS=8 and sends entry 0, the fourth sends entry
        // 3, and the fifth finds the index at 4.
        if (m_nIndex < kSetUpCount) {
            Send(kSetUp[m_nIndex++]);
            m_tDeadline = TimerStart(kStepMs);
            return;
        }
        GoState(m_nMode == 1 ? kSelectRecordDevice : kSelectPlayDevice);
        return;
    }
    if (m_nLastResult == MODEM_RESULT_ERROR) {
        FinishWithError(66, kNoVoiceText);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        // The count is tested before it is lowered, so 3 retries mean four attempts of at least 1
        // s each before result 7.
        if (m_nRetries-- > 0) {
            Reenter();
        } else {
            Finish(7);
        }
    }
}

void CSpeechRecorder::StateSelectDevice(bool record) {
    if (Entering()) {
        if (!m_bReenter) {
            m_nRetries = 3;
        }
        m_bReenter = false;
        m_nIndex = 0;
        ModemSetUserPrompt(m_port.modemHandle, kVcon, "VCON");
        Send(record ? "AT#VLS=3\r" : "AT#VLS=2\r");
        m_tDeadline = TimerStart(kStepMs);
        return;
    }
    if (IsAbortRequested()) {
        GoState(kLeaveVoiceMode);
        return;
    }
    const std::int32_t next = record ? kRecordVoiceData : kPlayVoiceData;
    if (!record && m_nLastResult == 't') {
        GoState(next);
        return;
    }
    if (m_nLastResult == MODEM_RESULT_ERROR) {
        Finish(8);
        return;
    }
    if (m_nLastResult == kVcon) {
        // With m_bSelectTwice the first VCON sends the second selection and only the next VCON
        // leads on. A repeat resets m_nIndex, so both selections are made again.
        if (m_bSelectTwice && m_nIndex == 0) {
            m_nIndex = 1;
            Send("AT#VLS=1\r");
            m_tDeadline = TimerStart(kStepMs);
            return;
        }
        GoState(next);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        if (m_nRetries-- > 0) {
            Reenter();
        } else {
            Finish(7);
        }
    }
}

void CSpeechRecorder::StateRecordVoiceData() {
    if (Entering()) {
        m_bStreaming = false;
        ModemSetUserPrompt(m_port.modemHandle, kVcon, nullptr);
        Send("AT#VTS=[1000,0,1]\r");
        m_tDeadline = TimerStart(kStepMs);
        // A DLE left over from an earlier recording must not pair with the first byte of this one.
        m_bDlePending = false;
        return;
    }
    if (IsAbortRequested()) {
        m_bStreaming = false;
        GoState(kLeaveVoiceMode);
        return;
    }
    if (m_bStreaming) {
        StoreReceived();
        // StoreReceived clears m_bStreaming when it meets the end mark, so the flag is read again:
        // an ended stream is not a silent one.
        if (m_bStreaming && TimerTimeout(m_tDeadline) != 0) {
            // A stream without its end: stopped as the user would, then
            // out of voice mode with the time-out as result.
            TracePrintf("CSpeechRecorder::RecordVoiceData: the voice data did not end\n");
            (void)SerSendChar(m_port.serialHandle, '!');
            m_bStreaming = false;
            // LeaveVoiceMode would otherwise finish with 0 once the modem answers OK; this makes
            // it 7.
            m_bStreamTimedOut = true;
            GoState(kLeaveVoiceMode);
        }
        return;
    }
    switch (m_nLastResult) {
    case MODEM_RESULT_ERROR:
        Finish(8);
        return;
    case MODEM_RESULT_OK:
        // The OK answers the tone command. Only now is receiving started, and VCON from here on
        // means that the recording is over.
        ModemSetUserPrompt(m_port.modemHandle, kVcon, "VCON");
        Send("AT#VRX\r");
        m_tDeadline = TimerStart(kStepMs);
        return;
    case MODEM_RESULT_CONNECT:
        // The beep that goes with it is the dialog's.
        m_nPhase = 2;
        m_nDropBytes = 2;
        m_bStreaming = true;
        m_tDeadline = TimerStart(kStreamSilenceMs);
        // Voice data may already wait behind the CONNECT line, so they are fetched in this same
        // step.
        StoreReceived();
        return;
    case kVcon:
        m_nPhase = 3;
        GoState(kLeaveVoiceMode);
        return;
    default:
        break;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        Finish(7);
    }
}

// The waiting bytes; a DLE at the end of one step pairs with the first
// byte of the next.
void CSpeechRecorder::StoreReceived() {
    const int waiting = SerReceiveReady(m_port.serialHandle);
    if (waiting <= 0) {
        return;
    }
    // One byte at a time: what follows the end of the data stays for the
    // modem's answers.
    std::string stored;
    // Renewed whenever bytes are waiting, so the limit measures silence and not the length of the
    // recording.
    m_tDeadline = TimerStart(kStreamSilenceMs);
    for (int i = 0; i < waiting && m_bStreaming; ++i) {
        std::uint8_t c = 0;
        if (SerReceiveBuffer(m_port.serialHandle, &c, 1) != 1) {
            break;
        }
        if (m_nDropBytes > 0) {
            --m_nDropBytes;
            continue;
        }
        // Example: 41 10 at the end of one step and 03 at the start of the next store 41 and end
        // the stream. 10 followed by any other byte stores both.
        if (m_bDlePending) {
            m_bDlePending = false;
            if (c == kEtx) {
                m_bStreaming = false;
                // The stream is over but the state is not: this is the time left for VCON to
                // arrive as an ordinary answer.
                m_tDeadline = TimerStart(10000);
                break;
            }
            stored += static_cast<char>(kDle);
            stored += static_cast<char>(c);
            continue;
        }
        if (c == kDle) {
            m_bDlePending = true;
            continue;
        }
        stored += static_cast<char>(c);
    }
    if (!stored.empty() && m_pFile != nullptr &&
        std::fwrite(stored.data(), 1, stored.size(), m_pFile) != stored.size()) {
        TracePrintf("CSpeechRecorder::StoreReceived: the file could not be written\n");
        if (m_port.serialHandle != 0) {
            (void)SerSendChar(m_port.serialHandle, '!');
        }
    }
    // The file stays open until Finish, so the data are flushed as soon as they are complete.
    if (!m_bStreaming && m_pFile != nullptr) {
        (void)std::fflush(m_pFile);
    }
}

void CSpeechRecorder::StatePlayVoiceData() {
    if (Entering()) {
        long length = 0;
        if (m_pFile != nullptr) {
            (void)std::fseek(m_pFile, 0, SEEK_END);
            length = std::ftell(m_pFile);
            (void)std::fseek(m_pFile, 0, SEEK_SET);
        }
        // A failed ftell gives -1 and counts as an empty file. With 0 bytes left SendNextBlock
        // sends the end mark at once and does not read.
        m_nBytesLeft = length > 0 ? static_cast<std::uint32_t>(length) : 0;
        m_bStreaming = false;
        m_sPending.clear();
        ModemSetUserPrompt(m_port.modemHandle, kVcon, "VCON");
        Send("AT#VTX\r");
        m_tDeadline = TimerStart(kStepMs);
        return;
    }
    if (IsAbortRequested()) {
        m_bStreaming = false;
        GoState(kLeaveVoiceMode);
        return;
    }
    if (m_bStreaming) {
        SendNextBlock();
        return;
    }
    if (m_nLastResult == MODEM_RESULT_CONNECT) {
        m_bStreaming = true;
        SendNextBlock();
        return;
    }
    if (m_nLastResult == MODEM_RESULT_ERROR) {
        Finish(8);
        return;
    }
    if (m_nLastResult == kVcon) {
        GoState(kLeaveVoiceMode);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        Finish(7);
    }
}

// Every byte goes out: the doubled DLE bytes the port has no room for now
// go first on the next step.
void CSpeechRecorder::SendNextBlock() {
    const int serial = m_port.serialHandle;
    std::size_t room = static_cast<std::size_t>(std::max(SerSendReady(serial), 0));
    if (!m_sPending.empty()) {
        const std::size_t n = std::min(room, m_sPending.size());
        const int sent =
            n == 0 ? 0
                   : SerSendBuffer(serial, reinterpret_cast<const std::uint8_t*>(m_sPending.data()),
                                   static_cast<int>(n));
        m_sPending.erase(0, static_cast<std::size_t>(std::max(sent, 0)));
        // New data may not overtake older bytes, so nothing is read from the file until the
        // remainder is gone.
        if (!m_sPending.empty()) {
            return;
        }
        // Reached only when the whole remainder went out, so sent is positive here and the
        // subtraction cannot wrap.
        room -= static_cast<std::size_t>(sent);
    }
    if (m_nBytesLeft == 0) {
        Send(" \x10\x03\r");
        m_tDeadline = TimerStart(30000);
        m_bStreaming = false;
        return;
    }
    const std::size_t n = std::min<std::size_t>(room, m_nBytesLeft);
    if (n == 0) {
        return;
    }
    std::string raw(n, '\0');
    if (std::fread(raw.data(), 1, n, m_pFile) != n) {
        // A short read takes the playing branch of Stop, which is an abort; the next step then
        // leaves voice mode.
        Stop();
        return;
    }
    std::string block;
    block.reserve(2 * n);
    for (const char c : raw) {
        block += c;
        if (static_cast<std::uint8_t>(c) == kDle) {
            block += c;
        }
    }
    // Doubling can make the block larger than the room. With room for 4, the raw bytes 10 41 10 42
    // become 10 10 41 10 10 42; four go out and 10 42 wait in m_sPending.
    const std::size_t now = std::min(room, block.size());
    const int sent = SerSendBuffer(serial, reinterpret_cast<const std::uint8_t*>(block.data()),
                                   static_cast<int>(now));
    m_sPending = block.substr(static_cast<std::size_t>(std::max(sent, 0)));
    // Counts raw file bytes, not doubled ones. Bytes in m_sPending are already taken off, so the
    // end mark needs both a zero count and an empty m_sPending.
    m_nBytesLeft -= static_cast<std::uint32_t>(n);
    if (m_nBytesLeft == 0 && m_sPending.empty()) {
        Send(" \x10\x03\r");
        m_tDeadline = TimerStart(30000);
        m_bStreaming = false;
    }
}

void CSpeechRecorder::StateLeaveVoiceMode() {
    if (Entering()) {
        if (!m_bReenter) {
            m_nRetries = 3;
        }
        m_bReenter = false;
        Send("AT#CLS=0\r");
        m_tDeadline = TimerStart(kStepMs);
        return;
    }
    if (m_nLastResult == MODEM_RESULT_OK) {
        // An abort that led here stays an abort.
        Finish(IsAbortRequested() ? 2 : m_bStreamTimedOut ? 7 : 0);
        return;
    }
    if (m_nLastResult == MODEM_RESULT_ERROR) {
        Finish(8);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        // An abort gets one attempt only, so it finishes with 2 after a single time-out instead of
        // using the retries.
        if (IsAbortRequested()) {
            Finish(2);
        } else if (m_nRetries-- > 0) {
            if (m_port.serialHandle != 0) {
                SerSendFlush(m_port.serialHandle);
            }
            // Unsent output is dropped and the end mark sent ahead of the next AT#CLS=0, so that a
            // modem still taking voice data can see their end before the command.
            Send(" \x10\x03");
            Reenter();
        } else {
            Finish(7);
        }
    }
}
