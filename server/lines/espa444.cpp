/*
 * Carries one paging call over a serial line as a small state machine. Send cleans and stores the
 * two texts and starts the sequence; each later step runs one state handler, which reads at most
 * one byte and then waits, repeats, changes state or finishes with a result. The handlers begin
 * with BeginStep, which does a state's entry work once, and they draw repeats from one counter
 * that Send refills. The port must have been opened before the sequence runs, as a step without a
 * handle ends the call as aborted.
 */
#include "server/lines/espa444.h"

#include <algorithm>
#include <cstring>

#include "base/charset.h"
#include "base/trace.h"
#include "base/trace_record.h"

namespace {

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kEnq = '\x05';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr char kRs = '\x1E';
constexpr char kUs = '\x1F';

constexpr std::int32_t kAttempts = 3;
constexpr std::uint32_t kSelectionAnswerMs = 1000;
constexpr std::uint32_t kRecordAnswerMs = 10000;
constexpr std::uint32_t kTransferMs = 10000;

constexpr const char* kParities = "NEOMS";

// Control characters would end a field or the record where the text
// stands; they are no part of a paging text.
std::string WithoutControlCharacters(std::string text) {
    // The cast matters where char is signed: 0xE4 would be negative there, compare below 0x20 and
    // be removed as if it were a control character.
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return text;
}

} // namespace

SerParams& InitSerParams(SerParams& params) {
    std::memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.port = 1;
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = 0;
    params.xonChar = 17;
    params.xoffChar = 19;
    params.outQueueSize = 1024;
    params.inQueueSize = 1024;
    params.xoffLimit = 128;
    params.xonLimit = 128;
    return params;
}

std::string ConvertTextToGerman7Bit(std::string_view text) {
    return ConvertCharsetString(CHARSET_ANSI, CHARSET_DIN, text);
}

// Wraps each private member handler in a plain function that the table can hold. The downcast is
// valid because the table is passed to StartSequence only by CESPA444 itself.
struct Espa444States {
    template <void (CESPA444::*Handler)()> static void Call(CAutomat& automat) {
        (static_cast<CESPA444&>(automat).*Handler)();
    }
    static const AutomatStateRecord kTable[];
};

const AutomatStateRecord Espa444States::kTable[] = {
    {CESPA444::kConnect, &Call<&CESPA444::Connect>, "Connect"},
    {CESPA444::kSendMessage, &Call<&CESPA444::SendMessage>, "SendMessage"},
    {CESPA444::kReceiveReply, &Call<&CESPA444::ReceiveReply>, "ReceiveReply"},
    kAutomatEndState,
};

IMPLEMENT_CREATABLE_CLASS(CESPA444, CAutomat)

CESPA444::CESPA444() = default;

CESPA444::CESPA444(int port, int baudRate, int dataBits, int parityIndex, int stopBits)
    : m_nPort(port), m_nBaudRate(baudRate), m_nDataBits(dataBits), m_nParityIndex(parityIndex),
      m_nStopBits(stopBits) {}

CESPA444::~CESPA444() {
    if (m_nPortHandle != 0) {
        SerClose(m_nPortHandle);
    }
}

// A line parameter left 0 keeps its default, so that an object made
// without parameters opens at 9600 8N1 rather than being refused.
bool CESPA444::Open() {
    // A further user only raises the count. The line parameters and a call in progress stay as
    // they are.
    if (m_nPortHandle != 0) {
        ++m_nUseCount;
        return true;
    }
    SerParams params;
    InitSerParams(params);
    // Limited before the narrowing, since 65537 would otherwise wrap to port 1. The caps of 127
    // below likewise keep the signed 8-bit fields from turning negative.
    params.port = static_cast<std::uint16_t>(std::clamp(m_nPort, 0, 0xFFFF));
    if (m_nBaudRate > 0) {
        params.baud = static_cast<std::uint32_t>(m_nBaudRate);
    }
    if (m_nDataBits > 0) {
        params.dataBits = static_cast<std::int8_t>(std::min(m_nDataBits, 127));
    }
    // An index outside the five letters leaves the 'N' of InitSerParams.
    if (m_nParityIndex >= 0 && m_nParityIndex < 5) {
        params.parity = kParities[m_nParityIndex];
    }
    if (m_nStopBits > 0) {
        params.stopBits = static_cast<std::int8_t>(std::min(m_nStopBits, 127));
    }
    std::uint32_t flags = 0;
    const int handle = SerOpen(&params, &flags);
    if (handle == 0 || (flags & TAMBREL_FLAG_ERRORS) != 0) {
        TraceCategoryPrintf(trace::kCategoryProtocolStates,
                            "CESPA444::Open: port %d not opened, flags %04X\n", m_nPort,
                            static_cast<unsigned>(flags));
        Finish(espa_result::kPortNotOpened);
        return false;
    }
    m_nPortHandle = handle;
    ++m_nUseCount;
    (void)SerControl(m_nPortHandle, 1);
    (void)SerControl(m_nPortHandle, 2);
    Finish(espa_result::kAccepted);
    return true;
}

// A Close too many leaves the count at 0. When the last user closes, the handle becomes 0, and a
// sequence still running ends as aborted at its next step.
void CESPA444::Close() {
    if (m_nUseCount > 0) {
        --m_nUseCount;
    }
    if (m_nUseCount == 0 && m_nPortHandle != 0) {
        SerClose(m_nPortHandle);
        m_nPortHandle = 0;
    }
}

void CESPA444::Send(const std::string& callAddress, const std::string& messageText) {
    m_sCallAddress = WithoutControlCharacters(ConvertUtf8ToCharset(CHARSET_ANSI, callAddress));
    // Control characters are removed after the conversion, so that those the conversion itself
    // might yield go too. The length limit follows last and counts only bytes that are sent.
    m_sMessage = WithoutControlCharacters(
        ConvertTextToGerman7Bit(ConvertUtf8ToCharset(CHARSET_ANSI, messageText)));
    if (m_sMessage.size() > kMaxTextLength) {
        m_sMessage.resize(kMaxTextLength);
    }
    TraceCategoryPrintf(trace::kCategorySerialData, "CESPA444::Send(%s,%s)\n",
                        m_sCallAddress.c_str(), m_sMessage.c_str());
    m_nAttemptsLeft = kAttempts;
    StartSequence("SendMessage", Espa444States::kTable);
}

std::string CESPA444::BuildRecord() const {
    std::string record;
    record += kSoh;
    record += '1';
    record += kStx;
    record += '1';
    record += kUs;
    record += m_sCallAddress;
    record += kRs;
    record += '2';
    record += kUs;
    record += m_sMessage;
    record += kEtx;
    char check = 0;
    // Starts at 1 to leave SOH out of the check. With address "12" and text "A" the bytes 31 02 31
    // 1F 31 32 1E 32 1F 41 03 give 6F.
    for (std::size_t i = 1; i < record.size(); ++i) {
        check = static_cast<char>(check ^ record[i]);
    }
    record += check;
    return record;
}

void CESPA444::Write(std::string_view bytes) {
    for (const char c : bytes) {
        (void)SerSendChar(m_nPortHandle, static_cast<std::uint8_t>(c));
    }
}

// The count covers repeats, not the first try: a selection that is never answered goes out four
// times, and the call fails after about four seconds.
bool CESPA444::UseAttempt() {
    if (m_nAttemptsLeft <= 0) {
        return false;
    }
    --m_nAttemptsLeft;
    return true;
}

// The order matters. The port is tested before anything is written, and the entry work takes a
// whole step, so a handler never looks at a deadline that its entry has not yet started. An abort
// request is therefore seen one step after a state change at the earliest.
bool CESPA444::BeginStep(void (CESPA444::*entry)()) {
    if (m_nPortHandle == 0) {
        Finish(espa_result::kAborted);
        return false;
    }
    if (TakeStateChanged()) {
        (this->*entry)();
        return false;
    }
    if (IsAbortRequested()) {
        Write(std::string_view(&kEot, 1));
        Finish(espa_result::kAborted);
        return false;
    }
    return true;
}

void CESPA444::EnterConnect() {
    // Drops bytes left from before, so that an old ACK is not taken as the answer to this
    // selection.
    SerReceiveFlush(m_nPortHandle);
    Write(std::string{kEot, '1', kEnq, '2', kEnq});
    m_nReceiveIndex = 0;
    m_answerTimeout.Start(kSelectionAnswerMs);
}

void CESPA444::Connect() {
    if (!BeginStep(&CESPA444::EnterConnect)) {
        return;
    }
    // Tested before the receive queue: a byte still waiting when the time is up is not read, and
    // the new selection flushes it.
    if (m_answerTimeout.IsExpired()) {
        if (!UseAttempt()) {
            Write(std::string_view(&kEot, 1));
            Finish(espa_result::kNoAnswer);
            return;
        }
        GoState(kConnect);
        return;
    }
    if (SerReceiveReady(m_nPortHandle) == 0) {
        return;
    }
    const auto b = static_cast<std::uint8_t>(SerReceiveChar(m_nPortHandle));
    // The index is 0 or 1; the buffer holds the answer's first bytes only.
    m_nReceiveIndex = std::min(m_nReceiveIndex, m_receiveBuffer.size() - 1);
    m_receiveBuffer[m_nReceiveIndex] = b;
    switch (static_cast<char>(b)) {
    case kAck:
        GoState(kSendMessage);
        break;
    case kNak:
        // The time-out then repeats the selection.
        if (!UseAttempt()) {
            Write(std::string_view(&kEot, 1));
            Finish(espa_result::kRefused);
        }
        break;
    case kEnq:
        // A '1' is stored at index 0 and moves the index to 1, so the ENQ after it lands at index
        // 1 and finds the '1' in front. A lone ENQ overwrites index 0 itself and is ignored.
        if (m_receiveBuffer[0] == '1') {
            // The paging system wants to send first.
            Write(std::string_view(&kAck, 1));
            GoState(kReceiveReply);
        }
        break;
    case '1':
        m_nReceiveIndex = 1;
        break;
    default:
        break;
    }
}

void CESPA444::EnterSendMessage() {
    // Built anew from the stored texts at each entry. The call address must therefore not be
    // cleared before the call has finished, or a repeat would go out without it.
    Write(BuildRecord());
    m_recordTimeout.Start(kRecordAnswerMs);
}

void CESPA444::SendMessage() {
    if (!BeginStep(&CESPA444::EnterSendMessage)) {
        return;
    }
    // Silence and NAK are handled alike. Any other byte is dropped and the deadline runs on
    // unchanged.
    bool repeat = m_recordTimeout.IsExpired();
    if (!repeat && SerReceiveReady(m_nPortHandle) > 0) {
        const char b = static_cast<char>(SerReceiveChar(m_nPortHandle));
        if (b == kAck) {
            Write(std::string_view(&kEot, 1));
            Finish(espa_result::kAccepted);
            return;
        }
        repeat = b == kNak;
    }
    if (!repeat) {
        return;
    }
    if (!UseAttempt()) {
        Write(std::string_view(&kEot, 1));
        Finish(espa_result::kRefused);
        return;
    }
    // Entering the same state again runs its entry work, which writes the record once more without
    // a new selection.
    GoState(kSendMessage);
}

void CESPA444::EnterReceiveReply() {
    // One deadline covers the system's whole transfer; neither a byte nor an acknowledged record
    // extends it.
    m_answerTimeout.Start(kTransferMs);
}

void CESPA444::ReceiveReply() {
    if (!BeginStep(&CESPA444::EnterReceiveReply)) {
        return;
    }
    if (SerReceiveReady(m_nPortHandle) > 0) {
        const char b = static_cast<char>(SerReceiveChar(m_nPortHandle));
        if (b == kEtx) {
            Write(std::string_view(&kAck, 1));
        } else if (b == kEot) {
            // Giving way costs an attempt too, so a system that asks to send at every selection
            // cannot hold the call for ever.
            if (!UseAttempt()) {
                Write(std::string_view(&kEot, 1));
                Finish(espa_result::kRefused);
                return;
            }
            GoState(kConnect);
            return;
        }
    }
    if (m_answerTimeout.IsExpired()) {
        Write(std::string_view(&kEot, 1));
        if (!UseAttempt()) {
            Finish(espa_result::kRefused);
            return;
        }
        GoState(kConnect);
    }
}
