// The UCP automaton. Progress (true) and wait (false) are the handler
// results of the run rule; a byte is taken when it is read off the
// transport and dropped when it is taken and ignored. The received
// checksum covers every byte taken from the first number digit through the
// "/" before the checksum, stray bytes included, as the sender counted
// them.
#include "server/lines/telegram/ucp_instance.h"

#include <algorithm>
#include <string>

#include "base/hex_codec.h"

namespace telegram {
namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;

constexpr std::int32_t kSendWritten = 0;
constexpr std::int32_t kSendWriting = 1;

constexpr std::int32_t kReceiveDelivered = 0;
constexpr std::int32_t kReceiveBusy = 1;
constexpr std::int32_t kReceiveTooLong = 10;
constexpr std::int32_t kReceiveLate = 13;

constexpr std::uint32_t kFrameMs = 2000;
// The characters a frame adds to its body: number, length, checksum and
// their three separators.
constexpr std::uint32_t kFrameOverhead = 12;
// Error codes of the negative answer.
constexpr const char* kChecksumError = "01";
constexpr const char* kSyntaxError = "02";

bool IsDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}

} // namespace

UcpInstance::UcpInstance(const TelegramFamily& family, TelegramTransport transport,
                         std::intptr_t callerValue, bool ownsPort, int handle)
    : TelegramInstance(family, transport, callerValue, ownsPort, handle) {}

void UcpInstance::RestartProtocol() {
    m_fields = Fields{};
    m_handler = &UcpInstance::UcpIdle;
}

// Refused outright, since the frame could not carry them: a number outside
// the two digits, a body longer than the far end's buffer of the same
// family, a body with STX or ETX (it would cut the frame).
bool UcpInstance::AcceptsTelegram(std::int32_t kind, const std::uint8_t* data,
                                  std::uint32_t length) {
    if (kind < 0 || kind > 99) {
        TraceProblem("UcpInstance::AcceptsTelegram", "transaction number %d is not 00 to 99", kind);
        return false;
    }
    if (length > m_family.bufferSize) {
        TraceProblem("UcpInstance::AcceptsTelegram", "body of %u bytes, at most %u", length,
                     m_family.bufferSize);
        return false;
    }
    if (data != nullptr && (std::find(data, data + length, kStx) != data + length ||
                            std::find(data, data + length, kEtx) != data + length)) {
        TraceProblem("UcpInstance::AcceptsTelegram", "body holds STX or ETX; not sent");
        return false;
    }
    return true;
}

// Long enough for a frame being received (2000 ms) and the longest frame
// being written at a slow line speed.
std::uint32_t UcpInstance::WaitBoundMilliseconds() const {
    return 30000;
}

bool UcpInstance::WaitForFrameByte() {
    if (m_fields.receiveTimeout.IsExpired()) {
        TraceProblem("UcpInstance::WaitForFrameByte", "frame not complete within %u ms", kFrameMs);
        m_receiveState = kReceiveLate;
        return Go(&UcpInstance::UcpIdle);
    }
    return false;
}

bool UcpInstance::EndMalformed(const char* field) {
    TraceProblem("UcpInstance::EndMalformed", "byte 0x%02X in the %s field", PeekByte(), field);
    m_fields.errorCode = kSyntaxError;
    return Go(&UcpInstance::UcpReplyError);
}

bool UcpInstance::UcpIdle() {
    if (HasInput()) {
        if (PeekByte() == kStx && StartAssembly()) {
            (void)TakeByte();
            m_fields.receiveTimeout.Start(kFrameMs);
            m_fields.transactionNumber = 0;
            m_fields.digitCount = 0;
            m_fields.checksum = m_fields.checksumStart;
            m_fields.errorCode = kSyntaxError;
            m_fields.malformed = false;
            m_receiveState = kReceiveBusy;
            return Go(&UcpInstance::UcpReceiveTrn);
        }
        (void)TakeByte();
        return false;
    }
    if (TakeCallerTelegram()) {
        m_sendState = kSendWriting;
        return Go(&UcpInstance::UcpSendHeader);
    }
    return false;
}

bool UcpInstance::UcpReceiveTrn() {
    if (m_fields.digitCount == 2) {
        (void)BufferSetStation(&m_assembly, static_cast<std::int32_t>(m_fields.transactionNumber));
        return Go(&UcpInstance::UcpReceiveLengthSep);
    }
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    if (!IsDigit(PeekByte())) {
        return EndMalformed("transaction number");
    }
    const std::uint8_t b = TakeByte();
    m_fields.checksum += b;
    ++m_fields.digitCount;
    m_fields.transactionNumber = m_fields.transactionNumber * 10 + (b - '0');
    return true;
}

bool UcpInstance::UcpReceiveLengthSep() {
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    const std::uint8_t b = TakeByte();
    if (b == kEtx) {
        return Go(&UcpInstance::UcpReplyError);
    }
    m_fields.checksum += b;
    if (b == '/') {
        m_fields.lengthField = 0;
        m_fields.digitCount = 0;
        return Go(&UcpInstance::UcpReceiveLength);
    }
    return false;
}

bool UcpInstance::UcpReceiveLength() {
    if (m_fields.digitCount == 5) {
        return Go(&UcpInstance::UcpReceiveBodySep);
    }
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    const std::uint8_t b = TakeByte();
    if (b == kEtx) {
        return Go(&UcpInstance::UcpReplyError);
    }
    // Counted whatever it is, so that the frame runs on to its end and its
    // operation type reaches the negative answer; it is never delivered.
    if (!IsDigit(b) && !m_fields.malformed) {
        TraceProblem("UcpInstance::UcpReceiveLength", "byte 0x%02X in the length field", b);
        m_fields.malformed = true;
    }
    m_fields.checksum += b;
    ++m_fields.digitCount;
    m_fields.lengthField = m_fields.lengthField * 10 + (static_cast<std::uint32_t>(b) - '0');
    return true;
}

bool UcpInstance::UcpReceiveBodySep() {
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    const std::uint8_t b = TakeByte();
    if (b == kEtx) {
        return Go(&UcpInstance::UcpReplyError);
    }
    m_fields.checksum += b;
    if (b == '/') {
        return Go(&UcpInstance::UcpReceiveBody);
    }
    return false;
}

bool UcpInstance::UcpReceiveBody() {
    if (AssemblyOverflowed()) {
        TraceProblem("UcpInstance::UcpReceiveBody", "body longer than %u bytes", m_assembly.size);
        m_receiveState = kReceiveTooLong;
        return Go(&UcpInstance::UcpIdle);
    }
    // A length field below 12 is never reached: ETX ends that frame.
    if (static_cast<std::int64_t>(m_assembly.length) ==
        static_cast<std::int64_t>(m_fields.lengthField) - kFrameOverhead) {
        return Go(&UcpInstance::UcpReceiveChecksumSep);
    }
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    const std::uint8_t b = TakeByte();
    if (b == kEtx) {
        return Go(&UcpInstance::UcpReplyError);
    }
    m_fields.checksum += b;
    (void)BufferPut(&m_assembly, b);
    return true;
}

bool UcpInstance::UcpReceiveChecksumSep() {
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    const std::uint8_t b = TakeByte();
    if (b == kEtx) {
        return Go(&UcpInstance::UcpReplyError);
    }
    m_fields.checksum += b;
    if (b == '/') {
        m_fields.receivedChecksum = 0;
        m_fields.digitCount = 0;
        return Go(&UcpInstance::UcpReceiveChecksum);
    }
    return false;
}

bool UcpInstance::UcpReceiveChecksum() {
    if (m_fields.digitCount == 2) {
        return Go(&UcpInstance::UcpReceiveEnd);
    }
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    if (PeekByte() == kEtx) {
        (void)TakeByte();
        return Go(&UcpInstance::UcpReplyError);
    }
    const int value = HexDigitValue(static_cast<char>(PeekByte()));
    if (value < 0) {
        return EndMalformed("checksum");
    }
    (void)TakeByte();
    ++m_fields.digitCount;
    m_fields.receivedChecksum = m_fields.receivedChecksum * 16 + static_cast<std::uint32_t>(value);
    return true;
}

bool UcpInstance::UcpReceiveEnd() {
    if (!HasInput()) {
        return WaitForFrameByte();
    }
    if (TakeByte() != kEtx) {
        TraceProblem("UcpInstance::UcpReceiveEnd", "no ETX after the checksum");
        return Go(&UcpInstance::UcpReplyError);
    }
    if (m_fields.malformed) {
        return Go(&UcpInstance::UcpReplyError);
    }
    if (m_fields.receivedChecksum != (m_fields.checksum & 0xFF)) {
        TraceProblem("UcpInstance::UcpReceiveEnd", "checksum %02X, the frame sums to %02X",
                     m_fields.receivedChecksum, m_fields.checksum & 0xFF);
        m_fields.errorCode = kChecksumError;
        return Go(&UcpInstance::UcpReplyError);
    }
    return Go(&UcpInstance::UcpReceiveDeliver);
}

// The caller still holds the previous telegram: input is dropped until it
// takes it (the centre repeats an operation that got no answer).
bool UcpInstance::UcpReceiveDeliver() {
    if (DeliverAssembly()) {
        m_receiveState = kReceiveDelivered;
        return Go(&UcpInstance::UcpIdle);
    }
    if (HasInput()) {
        (void)TakeByte();
    }
    return false;
}

// The operation type is the body's third and fourth byte, a zero byte for
// each that never came (a frame cut in its header).
bool UcpInstance::UcpReplyError() {
    const std::uint32_t received =
        m_assembly.data == nullptr ? 0 : std::min(m_assembly.length, m_assembly.size);
    std::string answer = "R/";
    for (std::uint32_t at = 2; at < 4; ++at) {
        answer += at < received ? static_cast<char>(m_assembly.data[at]) : '\0';
    }
    answer += "/N/";
    answer += m_fields.errorCode;
    answer += '/';
    TraceProblem("UcpInstance::UcpReplyError", "frame %02u answered with the error %s",
                 m_fields.transactionNumber, m_fields.errorCode);
    if (!FillWorking(static_cast<std::int32_t>(m_fields.transactionNumber), answer)) {
        return Go(&UcpInstance::UcpIdle);
    }
    return Go(&UcpInstance::UcpSendHeader);
}

void UcpInstance::AddWritten(std::uint8_t byte) {
    WriteByte(byte);
    m_fields.checksum += byte;
}

bool UcpInstance::UcpSendHeader() {
    m_fields.transactionNumber = static_cast<std::uint32_t>(m_working.station);
    m_fields.lengthField = m_working.length + kFrameOverhead;
    WriteByte(kStx);
    m_fields.checksum = m_fields.checksumStart;
    AddWritten(static_cast<std::uint8_t>('0' + m_fields.transactionNumber / 10 % 10));
    AddWritten(static_cast<std::uint8_t>('0' + m_fields.transactionNumber % 10));
    AddWritten('/');
    for (std::uint32_t divisor = 10000; divisor > 0; divisor /= 10) {
        AddWritten(static_cast<std::uint8_t>('0' + m_fields.lengthField / divisor % 10));
    }
    AddWritten('/');
    m_working.position = 0;
    return Go(&UcpInstance::UcpSendBody);
}

bool UcpInstance::UcpSendBody() {
    if (BufferRemain(&m_working) == 0) {
        return Go(&UcpInstance::UcpSendTrailer);
    }
    if (!CanWrite()) {
        return false;
    }
    AddWritten(static_cast<std::uint8_t>(BufferGet(&m_working)));
    return true;
}

bool UcpInstance::UcpSendTrailer() {
    AddWritten('/');
    WriteByte(static_cast<std::uint8_t>(HexDigitChar(m_fields.checksum >> 4)));
    WriteByte(static_cast<std::uint8_t>(HexDigitChar(m_fields.checksum)));
    WriteByte(kEtx);
    m_sendState = kSendWritten;
    return Go(&UcpInstance::UcpIdle);
}

} // namespace telegram
