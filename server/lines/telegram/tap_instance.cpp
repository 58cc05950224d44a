// The TAP automaton. Progress (true) and wait (false) are the handler
// results of the run rule; a byte is taken when it is read off the
// transport and dropped when it is taken and ignored.
#include "server/lines/telegram/tap_instance.h"

#include <algorithm>
#include <string>

namespace telegram {
namespace {

// Talks TAP to a paging terminal: logs on and off, sends blocks and takes in the blocks the
// terminal sends. The work is cut into handlers that each do a small step and name the next one
// with Go; exchanges begin in TapIdle and come back to it. A caller telegram in m_working passes
// through TapDispatch, while an STX from the line starts the receive chain, which collects into
// m_assembly. Outcomes are left in m_sendState and m_receiveState. The counters, checksum and
// timers in m_fields are shared, so each exchange sets the ones it needs when it starts.
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kRs = 0x1E;

// The kind of a caller telegram, read from the `station` field of m_working in TapDispatch.
constexpr std::int32_t kKindBlock = 0;
constexpr std::int32_t kKindLogon = 1;
constexpr std::int32_t kKindLogoff = 2;

// kSendLoggedOff is more than a result: TapDispatch reads it to decide whether a log-off makes
// sense. A failed log-on has its own code, while blocks and log-offs share kSendFailed.
constexpr std::int32_t kSendDone = 0;
constexpr std::int32_t kSendBusy = 1;
constexpr std::int32_t kSendLoggedOff = 2;
constexpr std::int32_t kSendFailed = 10;
constexpr std::int32_t kSendLogonFailed = 12;
constexpr std::int32_t kSendRefused = 20;

constexpr std::int32_t kReceiveDelivered = 0;
constexpr std::int32_t kReceiveBusy = 1;
constexpr std::int32_t kReceiveBad = 10;
constexpr std::int32_t kReceiveLate = 13;

// Repeats of CR (log-on) and of EOT CR (log-off) before giving up.
constexpr std::uint32_t kMaxRetries = 4;
// Transmissions of one block.
constexpr std::uint32_t kMaxBlockTransmissions = 4;
constexpr std::uint32_t kRepeatMs = 2000;
constexpr std::uint32_t kPromptWaitMs = 5000;
constexpr std::uint32_t kBlockReceiveMs = 2000;

// The telegram's bytes follow directly as the password, and a CR closes the line. The hex escape
// ends before P, which is not a hex digit.
constexpr char kLogonRequest[] = "\x1bPG1";

// A block with one of these would end its own frame early or read as a
// control sequence at the terminal.
bool HoldsFramingByte(const BufferRecord& block) {
    // Keeps the scan inside the buffer even if `length` is larger than `size`.
    const std::uint32_t length = std::min(block.length, block.size);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = block.data[i];
        if (b == kStx || b == kEtx || b == kEot || b == kEsc) {
            return true;
        }
    }
    return false;
}

// The TAP checksum of a block: the sum of every byte from STX through ETX,
// its low 12 bits as three characters 0x30 + one 4-bit group each, most
// significant first.
std::string TapChecksumCharacters(std::uint32_t sum) {
    // Example: STX, "123", CR, ETX sums to 2 + 49 + 50 + 51 + 13 + 3 = 168 = 0x0A8, which gives
    // "0:8". Groups above 9 become the characters from : to ?, not the letters A to F.
    std::string characters(3, '0');
    characters[0] = static_cast<char>(0x30 + ((sum >> 8) & 0x0F));
    characters[1] = static_cast<char>(0x30 + ((sum >> 4) & 0x0F));
    characters[2] = static_cast<char>(0x30 + (sum & 0x0F));
    return characters;
}

} // namespace

TapInstance::TapInstance(const TelegramFamily& family, TelegramTransport transport,
                         std::intptr_t callerValue, bool ownsPort, int handle)
    : TelegramInstance(family, transport, callerValue, ownsPort, handle) {}

void TapInstance::Start() {
    // Setup byte 0 is the wait for the go-ahead after the log-on line, byte 1 the wait for the
    // answer to a block, both in seconds: 5 and 20 here.
    ReplaceSetup(std::string_view("\x05\x14", 2));
    m_sendState = kSendLoggedOff;
}

void TapInstance::RestartProtocol() {
    // Clears counters, sums and timers only; the send and receive states are not touched here.
    m_fields = Fields{};
    m_handler = &TapInstance::TapIdle;
}

// A Send or Receive waits at most for the longest exchange: a block sent
// four times, each waiting its full answer time (or a log-on that repeats
// its CR four times with the prompt waits), and a margin.
std::uint32_t TapInstance::WaitBoundMilliseconds() const {
    const std::uint32_t longest = std::max<std::uint32_t>(SetupByte(0), SetupByte(1));
    // With the default setup the longer wait is 20 s: 4 * (20000 + 2000 + 5000) + 10000 = 118000
    // ms.
    return kMaxBlockTransmissions * (longest * 1000 + kRepeatMs + kPromptWaitMs) + 10000;
}

bool TapInstance::TapIdle() {
    // The STX is only peeked at until the assembly has started. If that fails, it stays in the
    // input and is dropped further down like any stray byte, unless a caller telegram goes first.
    if (HasInput() && PeekByte() == kStx && StartAssembly()) {
        (void)TakeByte();
        m_receiveState = kReceiveBusy;
        // STX is not stored in the assembly but counts in the checksum, so it is added here.
        m_fields.checksum = m_fields.checksumStart + kStx;
        return Go(&TapInstance::TapReceiveStart);
    }
    // A caller telegram goes first, even when a byte waits.
    if (TakeCallerTelegram()) {
        return Go(&TapInstance::TapDispatch);
    }
    if (!HasInput()) {
        return false;
    }
    if (TakeByte() == kEsc) {
        return Go(&TapInstance::TapIdleEsc);
    }
    return false;
}

bool TapInstance::TapDispatch() {
    switch (m_working.station) {
    case kKindBlock:
        // Checked before the first byte is written, so a refused block leaves no half frame on the
        // line.
        if (HoldsFramingByte(m_working)) {
            TraceProblem("TapInstance::TapDispatch", "block holds STX, ETX, EOT or ESC; not sent");
            m_sendState = kSendFailed;
            return Go(&TapInstance::TapIdle);
        }
        m_sendState = kSendBusy;
        m_fields.blockRepeatCount = 0;
        return Go(&TapInstance::TapBlockStart);
    case kKindLogon:
        m_sendState = kSendBusy;
        m_fields.matchCount = 0;
        m_fields.retryCount = 0;
        WriteByte(kCr);
        m_fields.dialogueTimeout.Start(kRepeatMs);
        return Go(&TapInstance::TapLogonWaitId);
    default:
        break;
    }
    // No log-off without a log-on; no other kinds at all.
    if (m_sendState == kSendLoggedOff || m_working.station != kKindLogoff) {
        // The telegram is dropped and the send state stays as it was.
        return Go(&TapInstance::TapIdle);
    }
    m_sendState = kSendBusy;
    m_fields.retryCount = 0;
    WriteBytes("\x04\r");
    m_fields.dialogueTimeout.Start(kRepeatMs);
    return Go(&TapInstance::TapLogoffWait);
}

// Both waiting states of the log-on end here, so the caller sees the same code whichever part went
// unanswered.
bool TapInstance::FinishLogonFailed() {
    m_sendState = kSendLogonFailed;
    return Go(&TapInstance::TapIdle);
}

// matchCount is the number of characters of "ID=" found so far; "IID=" runs 1, 1, 2, 3. Waiting
// input is used up before the count or the timer is looked at.
bool TapInstance::TapLogonWaitId() {
    if (HasInput()) {
        const std::uint8_t b = TakeByte();
        switch (b) {
        case 'I':
            // Every I may begin the prompt: "IID=" is found.
            m_fields.matchCount = 1;
            m_fields.dialogueTimeout.Start(kPromptWaitMs);
            return true;
        case 'D':
            m_fields.matchCount = m_fields.matchCount == 1 ? 2 : 0;
            return true;
        case '=':
            m_fields.matchCount = m_fields.matchCount == 2 ? 3 : 0;
            return true;
        default:
            return false;
        }
    }
    if (m_fields.matchCount == 3) {
        WriteBytes(kLogonRequest);
        // An empty telegram logs on without a password: the CR follows the request at once.
        if (m_working.length == 0) {
            WriteByte(kCr);
            m_fields.matchCount = 0;
            m_fields.dialogueTimeout.Start(SetupByte(0) * 1000u);
            return Go(&TapInstance::TapLogonWaitGoAhead);
        }
        return Go(&TapInstance::TapLogonSendPassword);
    }
    if (m_fields.dialogueTimeout.IsExpired()) {
        WriteByte(kCr);
        m_fields.dialogueTimeout.Start(kRepeatMs);
        ++m_fields.retryCount;
        m_fields.matchCount = 0;
        return true;
    }
    // With a silent terminal, CR goes out at 0, 2, 4, 6 and 8 s; after that fourth repeat the next
    // step that finds no input gives up.
    if (m_fields.retryCount < kMaxRetries) {
        return false;
    }
    return FinishLogonFailed();
}

bool TapInstance::TapLogonSendPassword() {
    if (BufferRemain(&m_working) > 0) {
        // One byte per step; a full transmit side makes the handler wait without taking the byte
        // from the buffer.
        if (!CanWrite()) {
            return false;
        }
        WriteByte(static_cast<std::uint8_t>(BufferGet(&m_working)));
        return true;
    }
    WriteByte(kCr);
    m_fields.matchCount = 0;
    m_fields.dialogueTimeout.Start(SetupByte(0) * 1000u);
    return Go(&TapInstance::TapLogonWaitGoAhead);
}

// Looks for ESC [ p CR, counted from 1 to 4 in matchCount. An ACK only extends the wait; it is not
// the go-ahead.
bool TapInstance::TapLogonWaitGoAhead() {
    if (HasInput()) {
        const std::uint8_t b = TakeByte();
        std::uint32_t& match = m_fields.matchCount;
        switch (b) {
        case kEsc:
            // As with the I of the prompt, every ESC may begin ESC [ p.
            match = 1;
            m_fields.dialogueTimeout.Start(kPromptWaitMs);
            return true;
        case '[':
            match = match == 1 ? 2 : 0;
            return true;
        case 'p':
            match = match == 2 ? 3 : 0;
            return true;
        case kCr:
            // Each line of the terminal's log-on messages restarts the wait.
            if (match == 3) {
                match = 4;
            } else {
                m_fields.dialogueTimeout.Start(kPromptWaitMs);
                match = 0;
            }
            return true;
        case kAck:
            m_fields.dialogueTimeout.Start(kPromptWaitMs);
            return true;
        default:
            return false;
        }
    }
    if (m_fields.matchCount == 4) {
        m_sendState = kSendDone;
        return Go(&TapInstance::TapIdle);
    }
    if (m_fields.dialogueTimeout.IsExpired()) {
        WriteByte(kCr);
        m_fields.matchCount = 0;
        m_fields.dialogueTimeout.Start(kRepeatMs);
        // The count is carried back into TapLogonWaitId, so both phases of the log-on share the
        // four repeats.
        ++m_fields.retryCount;
        return Go(&TapInstance::TapLogonWaitId);
    }
    if (m_fields.retryCount < kMaxRetries) {
        return false;
    }
    return FinishLogonFailed();
}

bool TapInstance::TapLogoffWait() {
    if (HasInput()) {
        if (TakeByte() == kEsc) {
            return Go(&TapInstance::TapLogoffWaitEot);
        }
        return false;
    }
    if (m_fields.dialogueTimeout.IsExpired()) {
        WriteBytes("\x04\r");
        m_fields.dialogueTimeout.Start(kRepeatMs);
        ++m_fields.retryCount;
        return true;
    }
    if (m_fields.retryCount < kMaxRetries) {
        return false;
    }
    // The state is now kSendFailed and not kSendLoggedOff, so the caller can request the log-off
    // again and TapDispatch will carry it out.
    m_sendState = kSendFailed;
    return Go(&TapInstance::TapIdle);
}

bool TapInstance::TapLogoffWaitEot() {
    if (!HasInput()) {
        return false;
    }
    if (TakeByte() == kEot) {
        m_sendState = kSendLoggedOff;
        return Go(&TapInstance::TapIdle);
    }
    // Some other sequence began with this ESC. The wait goes on with its timer and repeat count
    // unchanged.
    return Go(&TapInstance::TapLogoffWait);
}

// ESC EOT from the terminal: it signs off.
bool TapInstance::TapIdleEsc() {
    if (!HasInput()) {
        return false;
    }
    if (TakeByte() == kEot) {
        // From here on a log-off telegram is ignored until another request changes the state.
        m_sendState = kSendLoggedOff;
    }
    return Go(&TapInstance::TapIdle);
}

bool TapInstance::TapReceiveStart() {
    // Started once for the whole block: text, checksum and closing CR must all arrive within these
    // 2 s, however evenly the bytes come.
    m_fields.receiveTimeout.Start(kBlockReceiveMs);
    return Go(&TapInstance::TapReceiveBlock);
}

bool TapInstance::TapReceiveBlock() {
    // Tested before the next byte is taken, so the rest of an overlong block stays in the input
    // for TapIdle to deal with.
    if (AssemblyOverflowed()) {
        TraceProblem("TapInstance::TapReceiveBlock", "block longer than %u bytes", m_assembly.size);
        m_receiveState = kReceiveBad;
        return Go(&TapInstance::TapIdle);
    }
    if (HasInput()) {
        const std::uint8_t b = TakeByte();
        if (b == kEtx) {
            // ETX counts in the checksum but is not part of the telegram delivered.
            m_fields.checksum += kEtx;
            m_fields.checksumCount = 0;
            m_fields.receivedChecksum = 0;
            return Go(&TapInstance::TapReceiveChecksum);
        }
        m_fields.checksum += b;
        (void)BufferPut(&m_assembly, b);
        return true;
    }
    if (m_fields.receiveTimeout.IsExpired()) {
        m_receiveState = kReceiveLate;
        return Go(&TapInstance::TapIdle);
    }
    return false;
}

bool TapInstance::TapReceiveChecksum() {
    if (m_fields.checksumCount == 3) {
        return Go(&TapInstance::TapReceiveCheck);
    }
    if (HasInput()) {
        const std::uint8_t b = TakeByte();
        ++m_fields.checksumCount;
        // Reverses TapChecksumCharacters: "0:8" builds up 0, 0x0A, 0xA8. Only the low 4 bits of
        // each character are used.
        m_fields.receivedChecksum = m_fields.receivedChecksum * 16 + (b & 0x0F);
        return true;
    }
    if (m_fields.receiveTimeout.IsExpired()) {
        m_receiveState = kReceiveLate;
        return Go(&TapInstance::TapIdle);
    }
    return false;
}

bool TapInstance::TapReceiveCheck() {
    // The running sum is wider than the 12 bits transmitted, hence the mask. A mismatch is
    // answered with NAK at once, without waiting for the block's CR.
    if (m_fields.receivedChecksum != (m_fields.checksum & 0x0FFF)) {
        TraceProblem("TapInstance::TapReceiveCheck", "block with a wrong checksum");
        WriteBytes("\x15\r");
        m_receiveState = kReceiveBad;
        return Go(&TapInstance::TapIdle);
    }
    if (HasInput()) {
        if (TakeByte() == kCr) {
            // The ACK confirms a correct frame, not that the caller has taken the telegram.
            WriteBytes("\x06\r");
            return Go(&TapInstance::TapReceiveDeliver);
        }
        // Without the closing CR neither ACK nor NAK is written.
        m_receiveState = kReceiveBad;
        return Go(&TapInstance::TapIdle);
    }
    if (m_fields.receiveTimeout.IsExpired()) {
        m_receiveState = kReceiveLate;
        return Go(&TapInstance::TapIdle);
    }
    return false;
}

// The caller still holds the previous telegram: input is dropped until it
// takes it (the terminal repeats a block that got no answer).
bool TapInstance::TapReceiveDeliver() {
    if (DeliverAssembly()) {
        m_receiveState = kReceiveDelivered;
        return Go(&TapInstance::TapIdle);
    }
    if (HasInput()) {
        (void)TakeByte();
    }
    return false;
}

bool TapInstance::TapBlockStart() {
    // Only a NAK raises the count, so the fourth NAK ends the attempt.
    if (m_fields.blockRepeatCount >= kMaxBlockTransmissions) {
        TraceProblem("TapInstance::TapBlockStart", "block refused %u times",
                     m_fields.blockRepeatCount);
        m_sendState = kSendFailed;
        return Go(&TapInstance::TapIdle);
    }
    // A repeat reads the same buffer from its first byte and sums it afresh.
    m_working.position = 0;
    WriteByte(kStx);
    m_fields.checksum = m_fields.checksumStart + kStx;
    return Go(&TapInstance::TapBlockData);
}

bool TapInstance::TapBlockData() {
    if (BufferRemain(&m_working) > 0) {
        if (!CanWrite()) {
            return false;
        }
        const auto b = static_cast<std::uint8_t>(BufferGet(&m_working));
        WriteByte(b);
        m_fields.checksum += b;
        return true;
    }
    WriteByte(kEtx);
    // ETX must be added before the checksum characters are formed; the characters and the CR are
    // not summed.
    m_fields.checksum += kEtx;
    WriteBytes(TapChecksumCharacters(m_fields.checksum));
    WriteByte(kCr);
    (void)StartAssembly();
    // The assembly was restarted just before to collect the answer's text, which also discards
    // what came ahead of an earlier NAK.
    m_fields.answerTimeout.Start(SetupByte(1) * 1000u);
    return Go(&TapInstance::TapBlockWaitReply);
}

bool TapInstance::TapBlockWaitReply() {
    if (HasInput()) {
        const std::uint8_t b = TakeByte();
        switch (b) {
        case kAck:
        case kRs:
            // RS means the terminal refuses the block, so it is not repeated. The result is set
            // before the delivery and is visible even while the answer's text still waits for the
            // caller.
            m_sendState = b == kAck ? kSendDone : kSendRefused;
            return DeliverAssembly() ? Go(&TapInstance::TapIdle)
                                     : Go(&TapInstance::TapResponseDeliver);
        case kNak:
            ++m_fields.blockRepeatCount;
            return Go(&TapInstance::TapBlockStart);
        default:
            (void)BufferPut(&m_assembly, b);
            return true;
        }
    }
    // The timer is not restarted by incoming text, so the whole answer must fit into it. Silence
    // ends the block without a repeat.
    if (m_fields.answerTimeout.IsExpired()) {
        TraceProblem("TapInstance::TapBlockWaitReply", "no answer to the block");
        m_sendState = kSendFailed;
        return Go(&TapInstance::TapIdle);
    }
    return false;
}

// Input stays where it is meanwhile: nothing that follows is lost.
bool TapInstance::TapResponseDeliver() {
    // Returning false keeps this state, and the next step tries the delivery again.
    return DeliverAssembly() ? Go(&TapInstance::TapIdle) : false;
}

} // namespace telegram
