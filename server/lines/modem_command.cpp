// CModemCommand: the start operations, the shared steps (sending, the
// retries, the escape-and-reset recovery, reopening the port) and the
// states of the initialisation and hang-up sequences.
#include "server/lines/modem_command.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/trace.h"

#include "comm/tambrel.h"

#include "base/dial_string.h"
#include "server/lines/modem_command_states.h"
#include "server/lines/modem_results.h"

IMPLEMENT_CREATABLE_CLASS(CModemCommand, CModemAutomat)

namespace {

constexpr std::uint32_t kProtocolStates = 0x4;
// Shared by all states of one sequence: a start operation sets the budget and TakeRetry counts it
// down, so after three retries, in whatever states, the next request for one is refused.
constexpr int kRetriesPerRun = 3;
constexpr int kFlowHeld = 64;
constexpr std::uint32_t kFlowWaitMs = 1000;
// The flow-held wait reads the line state once a millisecond; the bound on
// the reads ends it even while the library's time stands still.
constexpr int kMaxFlowReads = 2000;
constexpr int kResponseSize = 20;

// The answer that follows a query's prompt, as "%d,%d".
bool ReadTwoNumbers(int modemHandle, int& first, int& second) {
    // The zero-filled buffer is one byte longer than the size passed on, which leaves room for the
    // closing zero that sscanf needs.
    char text[kResponseSize + 1] = {};
    (void)ModemResponse(modemHandle, text, kResponseSize, '\r');
    // Both numbers must be there: "17,0" gives 17 and 0, while "17" alone returns false although
    // first has already been overwritten.
    return std::sscanf(text, "%d,%d", &first, &second) == 2;
}

} // namespace

// --- start operations ----------------------------------------------------

// A start without a port, or while a sequence holds one, changes nothing.
void CModemCommand::StartShortInit(int lineIndex, CLinePort* port) {
    // StartModemSequence makes the same check, but it comes too late for the line index and the
    // retry count, which belong to the running sequence and must not change under it.
    if (port == nullptr || m_pPort != nullptr) {
        return;
    }
    m_nLine = lineIndex;
    m_nRetries = kRetriesPerRun;
    StartModemSequence("ModemShortInit", ModemCommandStates::kShortInitTable, lineIndex, port);
}

void CModemCommand::StartInit(int lineIndex, CLinePort* port) {
    if (port == nullptr || m_pPort != nullptr) {
        return;
    }
    m_nLine = lineIndex;
    m_nRetries = kRetriesPerRun;
    // Line() looks the setup up by m_nLine, so the index has to be stored before this test. Fail
    // raises the request and a completed full initialisation clears it, so a run that ended in
    // Fail is followed by a full one.
    if (Line().GetFullInitRequest()) {
        StartModemSequence("ModemFullInit", ModemCommandStates::kFullInitTable, lineIndex, port);
    } else {
        StartModemSequence("ModemShortInit", ModemCommandStates::kShortInitTable, lineIndex, port);
    }
}

void CModemCommand::StartDial(int lineIndex, CLinePort* port, const std::string& number) {
    if (port == nullptr || m_pPort != nullptr) {
        return;
    }
    m_nLine = lineIndex;
    m_sNumber = number;
    // Cleared before the start, so that values left from an earlier call are not taken for this
    // one's.
    m_bFaxClass1 = 0;
    m_bFaxClass20 = 0;
    m_bErrorCorrection = 0;
    m_bIsdnConnection = 0;
    m_nRetries = kRetriesPerRun;
    StartModemSequence("ModemDialOrAnswer", ModemCommandStates::kDialOrAnswerTable, lineIndex,
                       port);
    // The check follows the start because Finish needs a running sequence to end and a bound port
    // to release; the owner then gets the refusal as an ordinary result. An empty number passes,
    // since it stands for answering. The trace gives only the length, not the number.
    if (!number.empty() && !IsValidDialString(number)) {
        TraceCategoryPrintf(kProtocolStates,
                            "CModemCommand::StartDial: Line %d: number refused (%zu characters)\n",
                            m_nLine, number.size());
        Finish(modem_result::kInvalidNumberFormat);
    }
}

void CModemCommand::StartAnswer(int lineIndex, CLinePort* port) {
    StartDial(lineIndex, port, std::string());
}

void CModemCommand::StartHangUp(int lineIndex, CLinePort* port) {
    // Unlike the other starts, a null port is accepted here; only a sequence that holds a port
    // blocks the hang-up.
    if (m_pPort != nullptr) {
        return;
    }
    m_nLine = lineIndex;
    m_nRetries = kRetriesPerRun;
    if (port != nullptr && port->modemHandle != 0) {
        StartModemSequence("HangUp", ModemCommandStates::kHangUpTable, lineIndex, port);
        return;
    }
    // Without a modem layer there is nothing to send, so the sequence is started and finished
    // within this call. The owner still sees a "HangUp" run that succeeds, and m_pPort stays null
    // throughout.
    StartSequence("HangUp", ModemCommandStates::kHangUpTable);
    Finish(modem_result::kSuccess);
}

// --- shared steps -----------------------------------------------------------

std::uint32_t CModemCommand::ReopenPort() {
    if (m_pPort == nullptr) {
        return 0;
    }
    SerParams params{};
    params.size = sizeof params;
    if (SerGetParams(m_pPort->serialHandle, &params) == 0) {
        return 0;
    }
    // The parameters and both control lines must be read while the old handle is open; after
    // SerClose there is nothing left to ask.
    const bool rts = SerControl(m_pPort->serialHandle, SER_QUERY_RTS) != 0;
    const bool dtr = SerControl(m_pPort->serialHandle, SER_QUERY_DTR) != 0;
    // The modem layer sits on the serial handle, so it is closed first.
    ModemClose(m_pPort->modemHandle);
    SerClose(m_pPort->serialHandle);
    m_pPort->serialHandle = 0;
    m_pPort->modemHandle = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint32_t flags = 0;
    m_pPort->serialHandle = SerOpen(&params, &flags);
    // With any flag set, no modem layer is connected and modemHandle stays 0. The control lines
    // below are less strict: they are restored unless one of the error flags is set.
    if (flags == 0) {
        m_pPort->modemHandle = ModemConnectSer(m_pPort->serialHandle);
    }
    if ((flags & TAMBREL_FLAG_ERRORS) == 0) {
        (void)SerControl(m_pPort->serialHandle, rts ? SER_CONTROL_RTS_ON : SER_CONTROL_RTS_OFF);
        (void)SerControl(m_pPort->serialHandle, dtr ? SER_CONTROL_DTR_ON : SER_CONTROL_DTR_OFF);
    }
    TraceCategoryPrintf(kProtocolStates, "CModemCommand::ReopenPort: Line %d: flags %04X\n",
                        m_nLine, static_cast<unsigned>(flags));
    return flags;
}

// Adds up the pauses in a command text, three seconds for each "~": "~~ATZ~" gives 9. Callers add
// this to their answer time, because the modem cannot answer a command that still waits behind a
// pause.
std::int32_t CModemCommand::GetPauseSeconds(const std::string& command) {
    std::int32_t seconds = 0;
    for (const char c : command) {
        if (c == '~') {
            seconds += 3;
        }
    }
    return seconds;
}

// Estimates in milliseconds how long dialling takes. "W" and "," cost the same for every dial
// type; after them type 1 takes 100 ms a character, and other types take 100 ms times the digit.
// For ",25" that is 2000 + 100 + 100 = 2200 with type 1, and 2000 + 200 + 500 = 2700 otherwise.
std::int32_t CModemCommand::GetDialDuration(std::int32_t dialType, const std::string& number) {
    std::int32_t ms = 0;
    for (const char c : number) {
        if (c == 'W') {
            ms += 3000;
        } else if (c == ',') {
            ms += 2000;
        } else if (dialType == 1) {
            ms += 100;
        } else if (c >= '0' && c <= '9') {
            ms += (c - '0') * 100;
        }
    }
    return ms;
}

// Looked up afresh on each call by m_nLine, so a start operation must store the line index before
// anything here asks for the setup.
ModemLineSetup& CModemCommand::Line() const {
    return GetModemLineSetup(m_nLine);
}

bool CModemCommand::IsMobile() const {
    return Line().IsMobileLine();
}

// These lines are mobile as well, so IsMobile is also true for them. Where the two are handled
// differently, as in PostResetChoice, this test has to come first or be excluded explicitly.
bool CModemCommand::IsDAVedez() const {
    const ModemLineSetup& line = Line();
    return line.IsMobileLine() && line.HasModemFlag(ModemFlag::DAVedez);
}

void CModemCommand::Send(const std::string& text) {
    if (m_pPort == nullptr) {
        return;
    }
    // A text that could not be queued is only traced. The state is not told and notices through
    // its command time-out that no answer came.
    if (ModemSendCommand(m_pPort->modemHandle, text.c_str()) == 0) {
        TraceCategoryPrintf(kProtocolStates, "CModemCommand::Send: Line %d: not queued: %s\n",
                            m_nLine, MaskTraceSecrets(text).c_str());
    }
}

void CModemCommand::SendWithCr(const std::string& text) {
    Send(text);
    Send("\r");
}

void CModemCommand::StartCommandTimeout(std::uint32_t ms) {
    m_tCommandTimeout = TimerStart(ms);
}

bool CModemCommand::CommandTimedOut() const {
    // A timer value of 0 counts as no timer, so nothing times out before the first
    // StartCommandTimeout.
    return m_tCommandTimeout != 0 && TimerTimeout(m_tCommandTimeout) != 0;
}

// Uses up one retry and returns true, or returns false once the budget is spent. Call it only when
// a retry will really follow, because asking already costs one.
bool CModemCommand::TakeRetry() {
    if (m_nRetries <= 0) {
        return false;
    }
    --m_nRetries;
    return true;
}

void CModemCommand::SetFullInitRequest(bool request) {
    Line().SetFullInitRequest(request);
}

// Ends the sequence and makes the next StartInit choose the full initialisation, as the modem's
// state is in doubt. States call Finish directly where the request should stay as it is, for
// instance after an abort. Finish unbinds the port, so callers must return without touching
// m_pPort.
void CModemCommand::Fail(std::int32_t result) {
    SetFullInitRequest(true);
    Finish(result);
}

// Differs from RetryOrFail only when the budget is spent: this one leaves the full-initialisation
// request alone.
void CModemCommand::RetryOrFinish(std::int32_t retryState, std::int32_t result) {
    if (TakeRetry()) {
        GoState(retryState);
    } else {
        Finish(result);
    }
}

void CModemCommand::RetryOrFail(std::int32_t retryState, std::int32_t result) {
    if (TakeRetry()) {
        GoState(retryState);
    } else {
        Fail(result);
    }
}

void CModemCommand::TraceEntry() {
    TraceCategoryPrintf(kProtocolStates, "CModemCommand::%s: Line %d, retries %d\n",
                        GetCurrentStateName().c_str(), m_nLine, m_nRetries);
}

// Blocks the caller for about a second at most while a mobile modem holds the flow; other modems
// pass at the first read. When it returns false, Fail has already ended the sequence and m_pPort
// is null, so the caller must return at once.
bool CModemCommand::WaitWhileFlowHeld() {
    const std::uint32_t deadline = TimerStart(kFlowWaitMs);
    for (int reads = 0;; ++reads) {
        if ((SerState(m_pPort->serialHandle) & kFlowHeld) == 0 || !IsMobile()) {
            return true;
        }
        if (TimerTimeout(deadline) != 0 || reads >= kMaxFlowReads) {
            TraceCategoryPrintf(kProtocolStates, "CModemCommand::%s: Line %d: flow held\n",
                                GetCurrentStateName().c_str(), m_nLine);
            Fail(modem_result::kFlowHeld);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CModemCommand::EscapeAndReset() {
    // Commands still queued from the failed attempt are dropped, or they would go out ahead of the
    // recovery.
    ModemFlushCommand(m_pPort->modemHandle);
    // Checked for every kind of modem and without waiting. This path ends the sequence, so callers
    // do nothing more with the port after this method.
    if ((SerState(m_pPort->serialHandle) & kFlowHeld) != 0) {
        Fail(modem_result::kFlowHeld);
        return;
    }
    (void)ReopenPort();
    LeaveSpecialModeByEscape();
    // 0x11 is XON, which releases a modem that was stopped by software flow control. The bare
    // carriage return then closes any half-entered line, so that "AT" starts on a fresh one.
    Send("\x11");
    Send("\r");
    Send("AT");
    Send("\r");
    Send("~");
    const std::string reset = Line().GetModemText(ModemText::Reset);
    SendWithCr(reset);
    // Ten seconds on top of the pauses in the reset text, more than the five FullInitStart allows,
    // because the escape, the "AT" and a further pause go out ahead of the reset. A reset text
    // with one "~" gets 3 + 10 = 13 seconds.
    StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(reset) + 10) * 1000u);
}

// ESC ends a mobile modem's text input; a blank, DLE and ETX end another
// modem's data or voice transfer.
void CModemCommand::LeaveSpecialModeByEscape() {
    if (IsMobile()) {
        Send("\x1b");
    } else {
        SendWithCr(" ^P^C");
    }
    Send(Line().GetModemText(ModemText::Escape));
}

// After a retry the command waits behind the escape's guard pauses; its
// 3 s count from when it goes out, or the retried command would never be
// answered in time.
void CModemCommand::StartLeaveTimeout() {
    std::uint32_t ms = 3000;
    // A non-zero answer means that nothing is waiting, and the plain 3 s are enough. With an
    // escape text of "~+++~" still queued, the time becomes 3000 + 2 * 3000 = 9000 ms.
    if (ModemSendCommandDone(m_pPort->modemHandle) == 0) {
        ms += static_cast<std::uint32_t>(GetPauseSeconds(Line().GetModemText(ModemText::Escape))) *
              1000u;
    }
    StartCommandTimeout(ms);
}

// Picks the state after a successful reset. Mobile lines go through PIN, registration and signal
// quality before the init text; the PIN state is left out when no PIN is configured. The DAVedez
// test stands first because those lines are mobile too, yet go straight to the init text like an
// ordinary modem.
void CModemCommand::PostResetChoice() {
    if (IsDAVedez()) {
        GoState(kFullInitStep2);
    } else if (IsMobile()) {
        GoState(Line().GetModemText(ModemText::Pin).empty() ? kFullInitStep3b : kFullInitStep3a);
    } else {
        GoState(kFullInitStep2);
    }
}

// --- "ModemShortInit" ---------------------------------------------------------

void CModemCommand::ShortInit() {
    if (TakeStateChanged()) {
        TraceEntry();
        // Old commands and old answers are both discarded, so that the "OK" seen later can only
        // belong to what is sent from here on.
        ModemFlushCommand(m_pPort->modemHandle);
        ModemResultReset(m_pPort->modemHandle);
        if (!WaitWhileFlowHeld()) {
            return;
        }
        const std::string hangUp = Line().GetModemText(ModemText::HangUp);
        SendWithCr(hangUp);
        // Two seconds to answer after the pauses have passed: a hang-up text with two "~" gets 6 +
        // 2 = 8 seconds.
        StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(hangUp) + 2) * 1000u);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        // An "OK" to text sent before a pause is not the answer we wait for.
        if (ModemSendCommandDone(m_pPort->modemHandle) == 0) {
            return;
        }
        // Only ordinary mobile lines go on to read the signal quality; for all others the answered
        // hang-up completes the short initialisation.
        if (IsMobile() && !IsDAVedez()) {
            GoState(kShortInitStep3c);
        } else {
            Finish(modem_result::kSuccess);
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        RetryOrFail(kShortInit, modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        if (TakeRetry()) {
            // There is no GoState here, so the state is not entered again and the hang-up text is
            // not repeated. The next "OK" now answers the recovery and is handled by the branch
            // above, under the time-out that EscapeAndReset started.
            EscapeAndReset();
        } else {
            Fail(modem_result::kNoAnswer);
        }
    }
}

// Sub-state 1: the "+CSQ:" answer was seen.
void CModemCommand::SignalQualityStep(bool fullInit) {
    if (TakeStateChanged()) {
        TraceEntry();
        const int modem = m_pPort->modemHandle;
        ModemResultReset(modem);
        ModemSetUserPrompt(modem, 1 * MODEM_RESULT_PROMPT, "+CSQ:");
        // FullInitStep3a puts its own prompts into these slots; only slot 1 is wanted here, so the
        // others are passed null.
        for (std::uint32_t n = 2; n <= 6; ++n) {
            ModemSetUserPrompt(modem, n * MODEM_RESULT_PROMPT, nullptr);
        }
        SendWithCr("AT+CSQ");
        StartCommandTimeout(3000);
        m_nSubState = 0;
        return;
    }
    if (Result(1 * MODEM_RESULT_PROMPT)) {
        int strength = 0;
        int errorRate = 0;
        const bool read = ReadTwoNumbers(m_pPort->modemHandle, strength, errorRate);
        // Stored one higher, which leaves 0 to mean unknown: "+CSQ: 17,0" stores 18, 31 stores 32
        // and 99 stores 0.
        if (read) {
            // 99 is "not known"; V.250 gives 0 to 31.
            Line().SetSignalQuality(strength > 31 || strength < 0 ? 0 : strength + 1);
        }
        // The full initialisation goes on even when the numbers cannot be read. In the short one
        // the sub-state stays 0, the "OK" is ignored and the time-out leads to a retry.
        if (read || fullInit) {
            m_nSubState = 1;
        }
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        if (m_nSubState == 1) {
            SignalQualityDone(fullInit);
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Fail(modem_result::kModemError);
        return;
    }
    if (!CommandTimedOut()) {
        return;
    }
    // Sub-state 1 at the time-out means the value came and only the "OK" is missing, which is
    // accepted. Without a value, a retry does not repeat the query alone but goes back to the
    // hang-up text or to the extended reset.
    if (Aborted()) {
        Finish(modem_result::kAborted);
    } else if (m_nSubState == 1) {
        SignalQualityDone(fullInit);
    } else if (TakeRetry()) {
        GoState(fullInit ? kFullInitExtended : kShortInit);
    } else {
        Fail(modem_result::kNoAnswer);
    }
}

void CModemCommand::SignalQualityDone(bool fullInit) {
    if (fullInit) {
        GoState(kFullInitStep2);
    } else {
        Finish(modem_result::kSuccess);
    }
}

void CModemCommand::ShortInitStep3c() {
    SignalQualityStep(false);
}

// --- "ModemFullInit" ------------------------------------------------------------

void CModemCommand::FullInitStart() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemFlushCommand(m_pPort->modemHandle);
        ModemResultReset(m_pPort->modemHandle);
        if (!WaitWhileFlowHeld()) {
            return;
        }
        const std::string reset = Line().GetModemText(ModemText::Reset);
        SendWithCr(reset);
        // A reset text with one "~" gets 3 + 5 = 8 seconds.
        StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(reset) + 5) * 1000u);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        if (Aborted()) {
            // An "OK" that arrives while text is still queued answers something sent before a
            // pause; it is passed over and the state keeps waiting.
            Finish(modem_result::kAborted);
        } else if (ModemSendCommandDone(m_pPort->modemHandle) != 0) {
            PostResetChoice();
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        // The retry does not repeat the plain reset but takes the stronger way with reopening and
        // escape.
        RetryOrFail(kFullInitExtended, modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        if (Aborted()) {
            Finish(modem_result::kAborted);
        } else {
            RetryOrFail(kFullInitExtended, modem_result::kNoAnswer);
        }
    }
}

void CModemCommand::FullInitExtended() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        // May already have ended the sequence through Fail, so nothing may follow it here but the
        // return.
        EscapeAndReset();
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        // Whatever the recovery still has queued is dropped, so that it does not mix with the
        // commands of the next state.
        ModemFlushCommand(m_pPort->modemHandle);
        if (Aborted()) {
            Finish(modem_result::kAborted);
        } else {
            PostResetChoice();
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        RetryOrFail(kFullInitExtended, modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        if (Aborted()) {
            Finish(modem_result::kAborted);
        } else {
            RetryOrFail(kFullInitExtended, modem_result::kNoAnswer);
        }
    }
}

void CModemCommand::FullInitStep2() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        const std::string init = Line().GetModemText(ModemText::Init);
        SendWithCr(init);
        StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(init) + 5) * 1000u);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        // ISDN lines have two more states to pass, so their full-initialisation request stays set
        // until FullInitStep5 is through; for others this "OK" is the end.
        if (Line().HasModemFlag(ModemFlag::Isdn)) {
            GoState(kFullInitStep4);
        } else {
            SetFullInitRequest(false);
            Finish(modem_result::kSuccess);
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        // A modem that answers "ERROR" is still listening, so the init text alone is repeated.
        // After silence, below, the retry goes back to the extended reset.
        RetryOrFail(kFullInitStep2, modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        if (Aborted()) {
            Finish(modem_result::kAborted);
        } else {
            RetryOrFail(kFullInitExtended, modem_result::kNoAnswer);
        }
    }
}

// Sub-states: 0 no answer yet, 1 the SIM wants its PIN, 2 no PIN needed,
// 3 the PIN was sent, 4 the SIM wants a code the server does not have.
void CModemCommand::FullInitStep3a() {
    if (TakeStateChanged()) {
        TraceEntry();
        const int modem = m_pPort->modemHandle;
        ModemResultReset(modem);
        static constexpr const char* kPrompts[] = {"SIM PIN", "READY", "SIM PUK", "PH_SIM PIN",
                                                   "SIM PIN2", "SIM PUK2", "MS-PIN",
                                                   // the phone-lock request as 27.007 spells it
                                                   "PH-SIM PIN"};
        for (std::uint32_t n = 1; n <= 8; ++n) {
            // Slot n holds kPrompts[n - 1], and a match is reported as n * MODEM_RESULT_PROMPT.
            // The numbers tested below depend on the order of this table.
            ModemSetUserPrompt(modem, n * MODEM_RESULT_PROMPT, kPrompts[n - 1]);
        }
        SendWithCr("~AT+CPIN?");
        StartCommandTimeout(10000);
        m_nSubState = 0;
        return;
    }
    // Read before the prompt branch can restart the timer, so the rest of the step works with one
    // answer.
    const bool timedOut = CommandTimedOut();
    const std::uint32_t prompt = m_nLastResult / MODEM_RESULT_PROMPT;
    // A last result of 0 is divisible too; the lower bound keeps "no answer" from counting as a
    // prompt.
    const bool isPrompt = m_nLastResult % MODEM_RESULT_PROMPT == 0 && prompt >= 1 && prompt <= 8;
    if (isPrompt) {
        // A prompt only records what the SIM wants; the action waits for the "OK" that closes the
        // answer. Each known state gets a new 10 s for that, while the codes the server lacks keep
        // the running time.
        if (prompt == 1 || prompt == 7) {
            m_nSubState = 1;
            StartCommandTimeout(10000);
        } else if (prompt == 2) {
            m_nSubState = 2;
            StartCommandTimeout(10000);
        } else {
            m_nSubState = 4;
        }
        return;
    }
    // Once the SIM's wish is known, a missing "OK" does not hold things up: the time-out acts in
    // its place. An "OK" in sub-state 0 comes without any prompt and is ignored.
    if (Result(MODEM_RESULT_OK) || (timedOut && (m_nSubState == 1 || m_nSubState == 2))) {
        switch (m_nSubState) {
        case 1:
            SendPin();
            break;
        case 2:
        case 3:
            GoState(kFullInitStep3b);
            break;
        case 4:
            Fail(modem_result::kSimCode);
            break;
        default:
            break;
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        // In sub-state 3 the error answers the PIN itself. The PIN is remembered as refused before
        // failing, so that SendPin will not offer it again; a retry here could use up the SIM's
        // attempts. In other sub-states the query is simply repeated.
        if (m_nSubState == 3) {
            TraceCategoryPrintf(kProtocolStates,
                                "CModemCommand::FullInitStep3a: Line %d: PIN refused\n", m_nLine);
            Line().SetRefusedPin(Line().GetModemText(ModemText::Pin));
            Fail(modem_result::kSimCode);
        } else if (TakeRetry()) {
            GoState(kFullInitStep3a);
        } else {
            Fail(modem_result::kModemError);
        }
        return;
    }
    if (!timedOut) {
        return;
    }
    if (m_nSubState == 4) {
        Fail(modem_result::kSimCode);
    } else if (m_nSubState == 3) {
        // The PIN was neither confirmed nor refused; the registration query that follows shows
        // whether the SIM accepted it.
        GoState(kFullInitStep3b);
    } else if (Aborted()) {
        Finish(modem_result::kAborted);
    } else if (TakeRetry()) {
        GoState(kFullInitExtended);
    } else {
        Fail(modem_result::kNoAnswer);
    }
}

// A PIN the SIM refused before is not tried again: the SIM would count it.
// A PIN that cannot stand inside the quoted parameter as it is is not sent.
void CModemCommand::SendPin() {
    const std::string pin = Line().GetModemText(ModemText::Pin);
    if (Line().IsRefusedPin(pin)) {
        TraceCategoryPrintf(kProtocolStates,
                            "CModemCommand::FullInitStep3a: Line %d: the SIM refused this PIN "
                            "before; it is not sent again\n",
                            m_nLine);
        Fail(modem_result::kSimCode);
        return;
    }
    for (const char c : pin) {
        // A quote would end the parameter early, and "~" and "^" have a meaning of their own in
        // command texts, as a pause and as the start of a control character.
        if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '^' || c == '~') {
            TraceCategoryPrintf(kProtocolStates,
                                "CModemCommand::FullInitStep3a: Line %d: the PIN holds a "
                                "character that cannot be sent\n",
                                m_nLine);
            Fail(modem_result::kSimCode);
            return;
        }
    }
    // The PIN is handed over as a secret as well, so that the trace masks it.
    TraceCategoryPrintf(kProtocolStates, "CModemCommand::FullInitStep3a: Line %d: %s\n", m_nLine,
                        MaskTraceSecrets("AT+CPIN=\"" + pin + "\"", {pin}).c_str());
    SendWithCr("AT+CPIN=\"" + pin + "\"");
    StartCommandTimeout(10000);
    // From now on an "OK" leads to registration and an "ERROR" counts as a refused PIN.
    m_nSubState = 3;
}

// Sub-states: 0 no answer yet, 1 not registered yet, 2 registered (home
// network or roaming), 3 registration denied.
void CModemCommand::FullInitStep3b() {
    if (TakeStateChanged()) {
        TraceEntry();
        const int modem = m_pPort->modemHandle;
        ModemResultReset(modem);
        ModemSetUserPrompt(modem, 1 * MODEM_RESULT_PROMPT, "+CREG:");
        for (std::uint32_t n = 2; n <= 6; ++n) {
            ModemSetUserPrompt(modem, n * MODEM_RESULT_PROMPT, nullptr);
        }
        SendWithCr("AT+CREG?");
        StartCommandTimeout(3000);
        // Two times run side by side: 3 s for one query and 60 s for the whole registration.
        // Repeated queries renew only the first; entering the state again renews both.
        m_tRegistrationTimeout = TimerStart(60000);
        m_nSubState = 0;
        return;
    }
    if (Result(1 * MODEM_RESULT_PROMPT)) {
        int mode = 0;
        int status = 0;
        if (ReadTwoNumbers(m_pPort->modemHandle, mode, status)) {
            // "+CREG: 0,5" reads as mode 0 and status 5, roaming, and counts as registered just
            // like status 1. Text that does not parse leaves the sub-state as it was.
            if (status == 1 || status == 5) {
                m_nSubState = 2;
            } else if (status == 3) {
                m_nSubState = 3;
            } else {
                // Not registered yet, searching, or "unknown" (4): the modem
                // answered, so the query goes on until the registration time.
                m_nSubState = 1;
            }
        }
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        // In sub-state 1 the "OK" does nothing: the rest of the 3 s passes first, and that spaces
        // the queries out.
        if (m_nSubState == 2) {
            GoState(kFullInitStep3c);
        } else if (m_nSubState == 3) {
            Fail(modem_result::kNoConnection);
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Fail(modem_result::kModemError);
        return;
    }
    if (!CommandTimedOut()) {
        return;
    }
    // Looked at only when a query's time is up, so the state can outlast the 60 s by up to one
    // query. It comes before the sub-states and therefore also ends an endless "not registered
    // yet".
    if (TimerTimeout(m_tRegistrationTimeout) != 0) {
        Fail(modem_result::kNoConnection);
    } else if (m_nSubState == 1) {
        SendWithCr("AT+CREG?");
        StartCommandTimeout(3000);
        // Back to 0, so that silence after this query is treated as no answer and not as the
        // previous reply.
        m_nSubState = 0;
    } else if (m_nSubState == 2) {
        GoState(kFullInitStep3c);
    } else if (m_nSubState == 3) {
        Fail(modem_result::kNoConnection);
    } else if (Aborted()) {
        Finish(modem_result::kAborted);
    } else if (TakeRetry()) {
        GoState(kFullInitExtended);
    } else {
        Fail(modem_result::kNoAnswer);
    }
}

void CModemCommand::FullInitStep3c() {
    SignalQualityStep(true);
}

void CModemCommand::FullInitStep4() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        const std::string command =
            Line().GetModemText(m_nConnectionType == 1 ? ModemText::CnAnalog : ModemText::CnIsdn);
        // No text configured means nothing to switch; waiting for an "OK" would then only run into
        // the time-out.
        if (command.empty()) {
            GoState(kFullInitStep5);
            return;
        }
        SendWithCr(command);
        StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(command) + 2) * 1000u);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        GoState(kFullInitStep5);
    } else if (Result(MODEM_RESULT_ERROR)) {
        Fail(modem_result::kModemError);
    } else if (Aborted()) {
        Finish(modem_result::kAborted);
    } else if (CommandTimedOut()) {
        RetryOrFail(kFullInitExtended, modem_result::kNoAnswer);
    }
}

void CModemCommand::FullInitStep5() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        const std::string command =
            Line().GetModemText(m_nT70 == 1 ? ModemText::T70On : ModemText::T70Off);
        // This is the last state of the full initialisation, so with no text to send it is already
        // complete. The request is cleared on both successful ways out and stays set on failure or
        // abort.
        if (command.empty()) {
            SetFullInitRequest(false);
            Finish(modem_result::kSuccess);
            return;
        }
        SendWithCr(command);
        StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(command) + 2) * 1000u);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        SetFullInitRequest(false);
        Finish(modem_result::kSuccess);
    } else if (Result(MODEM_RESULT_ERROR)) {
        Fail(modem_result::kModemError);
    } else if (Aborted()) {
        Finish(modem_result::kAborted);
    } else if (CommandTimedOut()) {
        RetryOrFail(kFullInitExtended, modem_result::kNoAnswer);
    }
}

// --- "HangUp" ---------------------------------------------------------------------

void CModemCommand::LeaveSpecialMode2() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        (void)SerControl(m_pPort->serialHandle, SER_CONTROL_DTR_OFF);
        // Data and ring-only calls have no special mode to leave and go on at once; with no call
        // at all the sequence succeeds without sending anything.
        switch (m_nDialMode) {
        case kDialData:
        case kDialRingOnly:
            GoState(kHangUp);
            return;
        case kDialFax:
            SendWithCr("AT+FCLASS=0");
            break;
        case kDialVoice:
        case kDialDtmf:
            SendWithCr(m_nVoiceCommandSet == kVoicePlusVSet ? "AT+FCLASS=0" : "AT#CLS=0");
            break;
        case kDialNone:
            Finish(modem_result::kSuccess);
            return;
        default:
            Finish(modem_result::kUnknownDialMode);
            return;
        }
        StartLeaveTimeout();
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        if (Aborted()) {
            Finish(modem_result::kAborted);
        } else {
            GoState(kHangUp);
        }
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Finish(modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        if (TakeRetry()) {
            (void)ReopenPort();
            // The escape is queued first and the state entered again, so the class command goes
            // out behind it. StartLeaveTimeout adds the escape's pauses for exactly this case.
            LeaveSpecialModeByEscape();
            GoState(kLeaveSpecialMode2);
        } else {
            Finish(modem_result::kNoAnswer);
        }
    }
}

void CModemCommand::HangUp() {
    // Fetched on every step because both the entry and the repeat after an early "OK" send it.
    const std::string hangUp = Line().GetModemText(ModemText::HangUp);
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        Send(Line().GetModemText(ModemText::Escape));
        SendWithCr(hangUp);
        // The entry sends the escape and the hang-up together. The ten seconds beyond the
        // hang-up's own pauses also have to cover the escape and a possible repeat, which does not
        // restart the timer: "~ATH" gets 3 + 10 = 13 seconds in all.
        StartCommandTimeout(static_cast<std::uint32_t>(GetPauseSeconds(hangUp) + 10) * 1000u);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        if (ModemSendCommandDone(m_pPort->modemHandle) != 0) {
            Finish(modem_result::kSuccess);
        } else {
            // The "OK" answered the escape; the hang-up still waits behind
            // the escape's closing pause.
            ModemFlushCommand(m_pPort->modemHandle);
            SendWithCr(hangUp);
        }
        return;
    }
    // The modem reports that the connection is gone, which is what was wanted; a hang-up text
    // still queued is no longer needed and is dropped.
    if (Result(MODEM_RESULT_NO_CARRIER)) {
        ModemFlushCommand(m_pPort->modemHandle);
        Finish(modem_result::kSuccess);
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Finish(modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        // There is no retry here; the separate result tells the owner that the hang-up went
        // unanswered.
        Finish(modem_result::kHangUpNotAnswered);
    }
}
