// CModemCommand's "ModemDialOrAnswer" sequence: blind or tone dialling, the
// fax, voice and DTMF modes with their set-up tables, the dial or the
// answer, and the way back to data mode after an abort.
#include <algorithm>
#include <cstdio>

#include "base/trace.h"

#include "comm/tambrel.h"

#include "base/dial_string.h"
#include "server/lines/modem_command.h"
#include "server/lines/modem_results.h"

namespace {

// The class 2 entries take indexes 0 to 2 and their end mark index 3, so class 2.0 starts at 4. A
// command added to the class 2 part moves this number.
constexpr int kFaxClass20Start = 4;

// Class 2 from index 0, class 2.0 from index 4; an empty entry ends each.
// Index 0 and 4 get the station number.
constexpr const char* kFaxCommands[] = {
    "AT+FLID=", "AT+FDCC=1,3,0,2,0,0,0,0", "AT+FDIS=1,3,0,2,0,0,0,0", "",
    "AT+FLI=",  "AT+FCC=1,3,0,2,0,0,0,0",  "AT+FIS=1,3,0,2,0,0,0,0",  "AT+FNR=1,1,1,1",
    "",
};

// Both sets need the same number of entries, because EnterVoiceMode takes this count as the end of
// whichever set is in use.
constexpr int kVoiceCommandCount = 7;
constexpr int kVoiceRingbackIndex = 2;
// The order matters beyond the sending: EnterVoiceMode picks its answer to an "ERROR" by the
// position of the refused entry. Only the entry at kVoiceRingbackIndex goes through snprintf; the
// others are sent as they stand.
constexpr const char* kVoiceCommands[2][kVoiceCommandCount] = {
    {"AT&K3", "ATS30=60#VBT=10", "AT#VRN=%d", "AT#VTD=3F,3F,3F", "AT#VBS=4", "AT+VGT=255",
     "AT#BDR=16"},
    {"AT+FLO=2", "ATS30=60+VTD=100", "AT+VRN=%d", "AT+VEM=FFFFFFFC", "AT+VSM=132,7200",
     "AT+VGT=192", "AT+VPR=16"},
};

constexpr const char* kDtmfCommands[] = {
    "AT&K3", "ATS30=60#VBT=5", "AT#VRN=20", "AT#VTD=3F,3F,3F", "AT#VBS=4", "AT#BDR=16",
};
// Must equal the number of entries above, since EnterDTMFMode has no other end mark.
constexpr int kDtmfCommandCount = 6;

constexpr const char* kNoVoiceText = "Modem does not support voice commands";

// The shielded events of a voice modem: the character after DLE.
constexpr std::uint32_t kBusyTone = 'b';
constexpr std::uint32_t kDialTone = 'd';
constexpr std::uint32_t kRingback = 'r';

constexpr std::uint32_t kModeCommandMs = 1000;
constexpr std::uint32_t kRingbackGapMs = 6000;
// Used when the text of a "DELAYED" answer does not end in two digits.
constexpr int kDefaultRedialSeconds = 30;

// The station number inside a quoted parameter: quotation marks, pauses and
// control characters cannot stand there, and a caret is sent as itself.
std::string QuotedParameter(const std::string& text) {
    // For example, 12"3~4^5 becomes "1234^^5" with its enclosing quotation marks. An empty text
    // gives just the two marks.
    std::string quoted = "\"";
    for (const char c : text) {
        // The cast keeps characters above 127, which are negative where char is signed and would
        // otherwise be dropped as control characters.
        if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '~') {
            continue;
        }
        quoted += c;
        // A single caret would turn the character after it into a control character when the text
        // is sent; the doubled one stands for itself.
        if (c == '^') {
            quoted += '^';
        }
    }
    return quoted + "\"";
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// The index must be that of a real entry: InitFaxMode tests for the empty end mark before it calls
// this. Without an installed setup the station number is sent as an empty quoted parameter.
std::string CModemCommand::FaxCommand(int index) const {
    const std::string command = kFaxCommands[index];
    if (index == 0 || index == kFaxClass20Start) {
        const ModemSetup* setup = GetInstalledModemSetup();
        return command + QuotedParameter(setup != nullptr ? setup->GetStationNumber() : "");
    }
    return command;
}

// Gives one entry of the set in use, with the ringback wait filled in where the entry asks for it.
// That case also changes m_nRingbackWait, so the method is not a plain read.
std::string CModemCommand::VoiceCommand(int index) {
    const int set = m_nVoiceCommandSet == kVoicePlusVSet ? 1 : 0;
    if (index != kVoiceRingbackIndex) {
        return kVoiceCommands[set][index];
    }
    // The owner gives tenths of a second; both sets take whole seconds. No
    // wait at all asks for the longest.
    int value = m_nRingbackWait <= 0 ? 255 : std::clamp(m_nRingbackWait / 10, 1, 255);
    // The owner's value is replaced by the one the modem was given: 45 becomes 4 seconds and is
    // stored as 40, 5 is raised to 1 second and stored as 10, and 0 becomes 255 seconds and 2550.
    // A repeat of the voice set-up then arrives at the same number.
    m_nRingbackWait = value * 10;
    char text[32];
    std::snprintf(text, sizeof text, kVoiceCommands[set][index], value);
    return text;
}

// Sets how the modem treats a missing dial tone, then branches by dial mode. As in the other
// states here, the first call after a state change sends the command, and later calls look at the
// result or the deadline.
void CModemCommand::SelectBlindDial() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        (void)SerControl(m_pPort->serialHandle, SER_CONTROL_DTR_ON);
        (void)SerControl(m_pPort->serialHandle, SER_CONTROL_RTS_ON);
        // With kDialNone the run ends well once DTR and RTS are on; no command is sent.
        if (m_nDialMode == kDialNone) {
            Finish(modem_result::kSuccess);
            return;
        }
        const ModemSetup* setup = GetInstalledModemSetup();
        // Without an installed setup the modem waits for the dial tone, so the BlindOff text is
        // sent, "ATX4" by default.
        const bool waitForDialtone = setup == nullptr || setup->GetWaitForDialtone();
        SendWithCr(Line().GetModemText(waitForDialtone ? ModemText::BlindOff : ModemText::BlindOn));
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        // No fax or voice mode has been entered yet, so an abort can finish here without going
        // through LeaveSpecialMode1.
        if (Aborted()) {
            Finish(modem_result::kAborted);
            return;
        }
        // Data and ring-only calls need no mode of their own and go straight to the dial; the
        // other modes reach kDialNumber after their set-up.
        switch (m_nDialMode) {
        case kDialData:
        case kDialRingOnly:
            GoState(kDialNumber);
            break;
        case kDialFax:
            GoState(kEnterFaxMode);
            break;
        case kDialVoice:
            GoState(kEnterVoiceMode);
            break;
        case kDialDtmf:
            GoState(kEnterDTMFMode);
            break;
        default:
            Finish(modem_result::kUnknownDialMode);
            break;
        }
        return;
    }
    // A "RING" is expected while answering, where the number is empty. While dialling it means
    // that a call came in first, and the run gives way to it.
    if (Result(MODEM_RESULT_RING) && !m_sNumber.empty()) {
        Finish(modem_result::kIncomingCall);
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Finish(modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        RetryOrFinish(kSelectBlindDial, modem_result::kNoAnswer);
    }
}

// Index: 0 class 2 asked for, 1 class 2.0, 2 class 1.
void CModemCommand::EnterFaxMode() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        // Cleared on every entry, because a retry starts again at class 2 after an earlier attempt
        // may have got as far as class 1.
        m_bFaxClass1 = 0;
        m_nIndex = 0;
        SendWithCr("AT+FCLASS=2");
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    // Looked at before the result: the modem may have taken the class command already, so the way
    // out leads through the state that sets it back to data mode.
    if (Aborted()) {
        GoState(kLeaveSpecialMode1);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        GoState(kInitFaxMode);
        return;
    }
    if (Result(MODEM_RESULT_RING) && !m_sNumber.empty()) {
        Finish(modem_result::kIncomingCall);
        return;
    }
    // Each refusal moves on to the next class: 2, then 2.0, then 1. A third refusal ends the run
    // with 67.
    if (Result(MODEM_RESULT_ERROR)) {
        if (m_nIndex == 0) {
            SendWithCr("AT+FCLASS=2.0");
            m_nIndex = 1;
        } else if (m_nIndex == 1) {
            SendWithCr("AT+FCLASS=1");
            // Set when class 1 is asked for, not when it is granted; InitFaxMode reads it only
            // after the "OK".
            m_bFaxClass1 = 1;
            m_nIndex = 2;
        } else {
            Finish(modem_result::kNoFaxClass);
        }
        return;
    }
    if (CommandTimedOut()) {
        RetryOrFinish(kEnterFaxMode, modem_result::kNoAnswer);
    }
}

// Finds out which class is active, then sends that class's table one entry for each "OK". In class
// 2 the first "OK" sends entry 0 and the fourth meets the end mark at 3. In class 2.0 the index
// first jumps to 4, and the fifth "OK" meets the end mark at 8.
void CModemCommand::InitFaxMode() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        // Cleared before the class 1 exit below, so that no value from an earlier run is left for
        // the owner.
        m_bFaxClass20 = 0;
        if (m_bFaxClass1 != 0) {
            GoState(kDialNumber); // class 1 has no session parameters to set
            return;
        }
        m_nIndex = 0;
        // Has to be set before the query goes out, since the answer is recognised by this prompt.
        ModemSetUserPrompt(m_pPort->modemHandle, 1 * MODEM_RESULT_PROMPT, "2.0");
        SendWithCr("AT+FCLASS?");
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Aborted()) {
        GoState(kLeaveSpecialMode1);
        return;
    }
    // Only the start index changes here. The "OK" that closes the query's answer then sends the
    // first class 2.0 entry.
    if (Result(1 * MODEM_RESULT_PROMPT)) {
        m_bFaxClass20 = 1;
        m_nIndex = kFaxClass20Start;
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        if (kFaxCommands[m_nIndex][0] == '\0') {
            GoState(kDialNumber);
            return;
        }
        SendWithCr(FaxCommand(m_nIndex));
        ++m_nIndex;
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Result(MODEM_RESULT_RING) && !m_sNumber.empty()) {
        Finish(modem_result::kIncomingCall);
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Finish(modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        RetryOrFinish(kInitFaxMode, modem_result::kNoAnswer);
    }
}

// Index: the number of table entries sent.
void CModemCommand::EnterVoiceMode() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        // A retry enters here again and so begins with the "#" set, even if the attempt before had
        // changed to the other one.
        m_nVoiceCommandSet = kVoiceHashSet;
        m_nIndex = 0;
        SendWithCr("AT#CLS=8");
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Aborted()) {
        GoState(kLeaveSpecialMode1);
        return;
    }
    // At index 0 this "OK" belongs to the command that enters voice mode; after that, to entry
    // m_nIndex - 1. Each one releases the next entry, and the "OK" to the last entry leads to the
    // dial.
    if (Result(MODEM_RESULT_OK)) {
        if (m_nIndex >= kVoiceCommandCount) {
            GoState(kDialNumber);
            return;
        }
        SendWithCr(VoiceCommand(m_nIndex));
        ++m_nIndex;
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Result(MODEM_RESULT_RING) && !m_sNumber.empty()) {
        Finish(modem_result::kIncomingCall);
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        // The index has already been raised past the refused entry: 4 means that entry 3,
        // "AT+VEM", was refused. A bare "AT" in its place brings the "OK" that moves the table on,
        // so the refused setting is skipped.
        const bool plusV = m_nVoiceCommandSet == kVoicePlusVSet;
        // The mode command of the "#" set was refused, so the other set is tried before the modem
        // counts as having no voice commands.
        if (m_nIndex == 0 && !plusV) {
            m_nVoiceCommandSet = kVoicePlusVSet;
            SendWithCr("AT+FCLASS=8");
            StartCommandTimeout(kModeCommandMs);
        } else if (m_nIndex == 4 && plusV) {
            SendWithCr("AT"); // no event reporting
        } else if (m_nIndex == 5 && plusV) {
            SendWithCr("AT+VSM=141,7200");
        } else if (m_nIndex == 7 && plusV) {
            SendWithCr("AT");
        } else if (m_nIndex == 6) {
            SendWithCr("AT"); // the gain stays as it is
        } else if (m_nIndex == 0) {
            FinishWithError(modem_result::kNoVoiceCommands, kNoVoiceText);
        } else {
            Finish(modem_result::kModemError);
        }
        return;
    }
    if (CommandTimedOut()) {
        RetryOrFinish(kEnterVoiceMode, modem_result::kNoAnswer);
    }
}

// Works like EnterVoiceMode but knows the "#" commands only. A refused mode command ends with 66
// and a refused table entry with 8; nothing is skipped or replaced.
void CModemCommand::EnterDTMFMode() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        m_nIndex = 0;
        SendWithCr("AT#CLS=8");
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Aborted()) {
        GoState(kLeaveSpecialMode1);
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        if (m_nIndex >= kDtmfCommandCount) {
            GoState(kDialNumber);
            return;
        }
        SendWithCr(kDtmfCommands[m_nIndex]);
        ++m_nIndex;
        StartCommandTimeout(kModeCommandMs);
        return;
    }
    if (Result(MODEM_RESULT_RING) && !m_sNumber.empty()) {
        Finish(modem_result::kIncomingCall);
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        if (m_nIndex == 0) {
            FinishWithError(modem_result::kNoVoiceCommands, kNoVoiceText);
        } else {
            Finish(modem_result::kModemError);
        }
        return;
    }
    if (CommandTimedOut()) {
        RetryOrFinish(kEnterDTMFMode, modem_result::kNoAnswer);
    }
}

// Prepares the result prompts and the timers, then sends the dial or the answer. DialNumber runs
// it on each entry to the state, so a redial starts from the same clean values.
void CModemCommand::DialNumberEntry() {
    TraceEntry();
    const int modem = m_pPort->modemHandle;
    ModemResultReset(modem);
    // Zero means that a timer is not running; DialNumber tests for it before it asks whether the
    // time has passed.
    m_tRingbackTimer = 0;
    m_tDialDurationTimeout = 0;
    m_nSubState = 0;
    // DialNumber takes prompts 1 and 2 as a connection, but 3 and 4 only as reports about one.
    // Prompt 1 must be set anew in each mode, because InitFaxMode has used it for "2.0".
    switch (m_nDialMode) {
    case kDialData:
    case kDialRingOnly:
        ModemSetUserPrompt(modem, 1 * MODEM_RESULT_PROMPT, nullptr);
        ModemSetUserPrompt(modem, 2 * MODEM_RESULT_PROMPT, nullptr);
        ModemSetUserPrompt(modem, 3 * MODEM_RESULT_PROMPT, "LAPM");
        ModemSetUserPrompt(modem, 4 * MODEM_RESULT_PROMPT, "ISDN");
        break;
    case kDialFax:
        ModemSetUserPrompt(modem, 1 * MODEM_RESULT_PROMPT, "+FCON");
        ModemSetUserPrompt(modem, 2 * MODEM_RESULT_PROMPT, "+FCO");
        break;
    case kDialVoice:
    case kDialDtmf:
        ModemSetUserPrompt(modem, 1 * MODEM_RESULT_PROMPT, "VCON");
        ModemSetUserPrompt(modem, 2 * MODEM_RESULT_PROMPT, nullptr);
        break;
    default:
        Finish(modem_result::kUnknownDialMode);
        return;
    }
    // When answering, ten seconds apply instead of the connect wait. The dial duration timer stays
    // at zero, so DialNumber ignores a busy tone.
    if (m_sNumber.empty()) {
        SendWithCr(m_nVoiceCommandSet == kVoicePlusVSet ? std::string("AT+VLS=1")
                                                        : Line().GetModemText(ModemText::Answer));
        StartCommandTimeout(10000);
        return;
    }
    // The number goes out as it is, never read as a command text.
    if (!IsValidDialString(m_sNumber)) {
        Finish(modem_result::kInvalidNumberFormat);
        return;
    }
    const ModemSetup* setup = GetInstalledModemSetup();
    const std::int32_t dialType = setup != nullptr ? setup->GetDialType() : 1;
    if (dialType == 0) {
        Send("ATD");
    } else if (dialType == 1) {
        Send(Line().GetModemText(ModemText::DialTone));
    } else if (dialType == 2) {
        Send(Line().GetModemText(ModemText::DialPulse));
    }
    // The dial command, the number and the carriage return go out separately but form one command
    // line. A carriage return sent any earlier would cut the number off.
    Send(m_sNumber);
    Send("\r");
    StartCommandTimeout(static_cast<std::uint32_t>(m_nConnectWait) * 1000u);
    // Five seconds are added to the time the dialling itself takes: a number that needs 4000 ms
    // lets a busy tone count after 9 seconds.
    m_tDialDurationTimeout =
        TimerStart(static_cast<std::uint32_t>(GetDialDuration(dialType, m_sNumber)) + 5000u);
}

// Sub-state 1: the redial wait (the dial is repeated when the command
// time-out passes).
void CModemCommand::DialNumber() {
    if (TakeStateChanged()) {
        DialNumberEntry();
        return;
    }
    if (Aborted()) {
        Send("\r"); // any character ends the dialling
        Finish(modem_result::kAborted);
        return;
    }
    // Copied because the switch works on the result that this call began with, while OnStep below
    // may put a newer one in m_nLastResult.
    const std::uint32_t result = m_nLastResult;
    const bool dialling = !m_sNumber.empty();
    switch (result) {
    case MODEM_RESULT_CONNECT:
    case MODEM_RESULT_CARRIER:
    case MODEM_RESULT_COMPRESSION:
    case MODEM_RESULT_PROTOCOL:
    case 1 * MODEM_RESULT_PROMPT:
    case 2 * MODEM_RESULT_PROMPT:
        // A "LAPM" or "ISDN" report follows right behind the connect.
        OnStep();
        if (m_nLastResult == 3 * MODEM_RESULT_PROMPT) {
            m_bErrorCorrection = 1;
        } else if (m_nLastResult == 4 * MODEM_RESULT_PROMPT) {
            m_bIsdnConnection = 1;
        }
        Finish(modem_result::kSuccess);
        return;
    // A report that arrives ahead of the connect is only noted, and the wait goes on.
    case 3 * MODEM_RESULT_PROMPT:
        m_bErrorCorrection = 1;
        break;
    case 4 * MODEM_RESULT_PROMPT:
        m_bIsdnConnection = 1;
        break;
    case MODEM_RESULT_NO_DIALTONE:
        Finish(modem_result::kNoDialtone);
        return;
    case MODEM_RESULT_BUSY:
        Finish(modem_result::kBusy);
        return;
    case kBusyTone:
        // A busy tone while the number is still being dialled does not count.
        if (m_tDialDurationTimeout != 0 && TimerTimeout(m_tDialDurationTimeout) != 0) {
            Finish(modem_result::kBusy);
            return;
        }
        break;
    case MODEM_RESULT_OK:
        if (m_nDialMode == kDialRingOnly && !m_sNumber.empty() && m_sNumber.back() == ';') {
            // A mobile modem's voice call is placed: it rings until the connect wait ends.
            break;
        }
        // With the "+V" set an "OK" completes the dial or the answer. In the other cases it brings
        // no connection, so the dial is repeated while retries are left.
        if (m_nVoiceCommandSet == kVoicePlusVSet) {
            Finish(modem_result::kSuccess);
        } else if (TakeRetry()) {
            GoState(kDialNumber);
        } else {
            // A modem that answers every dial with "OK" is not redialled for ever.
            Finish(modem_result::kNoConnection);
        }
        return;
    case MODEM_RESULT_VOICE:
        // A voice at the far end is what a voice or ring-only call wants, but no use to a data,
        // fax or DTMF call.
        Finish(m_nDialMode == kDialVoice || m_nDialMode == kDialRingOnly
                   ? modem_result::kSuccess
                   : modem_result::kNoConnection);
        return;
    case MODEM_RESULT_NO_CARRIER:
    case MODEM_RESULT_NO_ANSWER:
        Finish(m_nDialMode == kDialRingOnly ? modem_result::kSuccess : modem_result::kNoConnection);
        return;
    case kRingback:
        // Every ringback starts the gap timer again, so it runs out only when the tone stops.
        // Until the first ringback it is zero and cannot end the call.
        if (m_nDialMode == kDialVoice) {
            m_tRingbackTimer = TimerStart(kRingbackGapMs);
        }
        break;
    case MODEM_RESULT_RING:
        if (dialling) {
            Finish(modem_result::kIncomingCall);
            return;
        }
        break;
    case MODEM_RESULT_DELAYED:
        if (!TakeRetry()) {
            Finish(modem_result::kDialHeldBack);
            return;
        }
        {
            char text[21] = {};
            const int length = ModemResponse(m_pPort->modemHandle, text, 20, '\r');
            int seconds = kDefaultRedialSeconds;
            // An answer ending in 45 gives a wait of 45 seconds. One that ends in a single digit
            // after a blank falls back to 30.
            if (length >= 2 && IsDigit(text[length - 2]) && IsDigit(text[length - 1])) {
                seconds = (text[length - 2] - '0') * 10 + (text[length - 1] - '0');
            }
            StartCommandTimeout(static_cast<std::uint32_t>(seconds) * 1000u);
            m_nSubState = 1;
        }
        break;
    case kDialTone:
        // A dial tone during the redial wait brings the connect wait back. When that passes, the
        // call ends instead of being dialled again.
        if (m_nSubState == 1) {
            m_nSubState = 0;
            StartCommandTimeout(static_cast<std::uint32_t>(m_nConnectWait) * 1000u);
        }
        break;
    case MODEM_RESULT_DIAL_LOCKED:
    case MODEM_RESULT_NO_MORE_DIALLING:
        if (!TakeRetry()) {
            Finish(modem_result::kDialHeldBack);
            return;
        }
        StartCommandTimeout(60000);
        m_nSubState = 1;
        break;
    case MODEM_RESULT_ERROR:
        // The carrier is asked for first, so no retry is spent when it is present; the run then
        // ends without a redial.
        if (SerControl(m_pPort->serialHandle, SER_QUERY_CARRIER) != 0 || !TakeRetry()) {
            Finish(modem_result::kNoConnection);
            return;
        }
        StartCommandTimeout(30000);
        m_nSubState = 1;
        break;
    default:
        break;
    }
    // Stands before the command time-out, so that a call picked up just as the connect wait ends
    // still counts as a success.
    if (m_tRingbackTimer != 0 && TimerTimeout(m_tRingbackTimer) != 0) {
        Finish(modem_result::kSuccess); // no ringback for 6 s: the far end picked up
        return;
    }
    if (!CommandTimedOut()) {
        return;
    }
    // Only a redial wait leads back to the dial. Otherwise the connect wait is over, which is a
    // success in ring-only mode alone.
    if (m_nSubState == 1) {
        GoState(kDialNumber);
    } else {
        Finish(m_nDialMode == kDialRingOnly ? modem_result::kSuccess : modem_result::kNoConnection);
    }
}

// The set-up states come here after an abort, so a modem that confirms with "OK" ends the run with
// 2, not with 0.
void CModemCommand::LeaveSpecialMode1() {
    if (TakeStateChanged()) {
        TraceEntry();
        ModemResultReset(m_pPort->modemHandle);
        (void)SerControl(m_pPort->serialHandle, SER_CONTROL_DTR_OFF);
        switch (m_nDialMode) {
        case kDialData:
        case kDialRingOnly:
            Finish(modem_result::kAborted);
            return;
        case kDialFax:
            SendWithCr("AT+FCLASS=0");
            break;
        case kDialVoice:
        case kDialDtmf:
            // The way out must belong to the command set that voice mode was entered with.
            SendWithCr(m_nVoiceCommandSet == kVoicePlusVSet ? "AT+FCLASS=0" : "AT#CLS=0");
            break;
        default:
            Finish(modem_result::kUnknownDialMode);
            return;
        }
        StartLeaveTimeout();
        return;
    }
    if (Result(MODEM_RESULT_OK)) {
        Finish(modem_result::kAborted);
        return;
    }
    if (Result(MODEM_RESULT_ERROR)) {
        Finish(modem_result::kModemError);
        return;
    }
    if (CommandTimedOut()) {
        if (TakeRetry()) {
            (void)ReopenPort();
            // A modem that did not answer may still be in its special mode. A mobile one gets an
            // escape character, the others DLE and ETX; the escape text follows, by default "+++"
            // with a 3-second pause on each side. The state is then entered again and repeats its
            // command.
            if (IsMobile()) {
                Send("\x1b");
            } else {
                Send(" ^P^C");
            }
            Send(Line().GetModemText(ModemText::Escape));
            GoState(kLeaveSpecialMode1);
        } else {
            Finish(modem_result::kNoAnswer);
        }
    }
}
