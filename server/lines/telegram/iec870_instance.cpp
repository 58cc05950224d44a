// The FT 1.2 automaton. Progress (true) and wait (false) are the handler
// results of the run rule; a byte is taken when it is read off the
// connection and dropped when it is taken and ignored.
#include "server/lines/telegram/iec870_instance.h"

namespace telegram {
namespace {

constexpr std::uint8_t kFixedStart = 0x10;
constexpr std::uint8_t kVariableStart = 0x68;
constexpr std::uint8_t kEnd = 0x16;

constexpr std::int32_t kSendWritten = 0;
constexpr std::int32_t kSendWriting = 1;
constexpr std::int32_t kSendRefused = 10;

constexpr std::uint32_t kByteMs = 1000;
constexpr std::uint32_t kFixedUserBytes = 2;
constexpr std::uint32_t kLargestTelegram = 255;

} // namespace

Iec870Instance::Iec870Instance(const TelegramFamily& family, TelegramTransport transport,
                               std::intptr_t callerValue, bool ownsPort, int handle)
    : TelegramInstance(family, transport, callerValue, ownsPort, handle) {}

void Iec870Instance::RestartProtocol() {
    m_fields = Fields{};
    m_handler = &Iec870Instance::IecIdle;
}

// A frame being received (at most 261 bytes, 1000 ms apart) and one being
// written.
std::uint32_t Iec870Instance::WaitBoundMilliseconds() const {
    return 30000;
}

bool Iec870Instance::Discard(const char* why) {
    TraceProblem("Iec870Instance::Discard", "frame discarded: %s", why);
    return Go(&Iec870Instance::IecIdle);
}

bool Iec870Instance::TakeUserByte() {
    const std::uint8_t b = TakeByte();
    m_fields.checksum += b;
    (void)BufferPut(&m_assembly, b);
    m_fields.byteTimeout.Start(kByteMs);
    return true;
}

bool Iec870Instance::IecIdle() {
    if (HasInput()) {
        const std::uint8_t b = PeekByte();
        if (b == kFixedStart || b == kVariableStart) {
            (void)TakeByte();
            (void)StartAssembly();
            m_fields.checksum = m_fields.checksumStart;
            m_fields.byteTimeout.Start(kByteMs);
            return Go(b == kFixedStart ? &Iec870Instance::IecReceiveFixed
                                       : &Iec870Instance::IecReceiveLength);
        }
        // The single control character among them.
        (void)TakeByte();
        return false;
    }
    if (TakeCallerTelegram()) {
        m_sendState = kSendWriting;
        return Go(&Iec870Instance::IecSendStart);
    }
    return false;
}

bool Iec870Instance::IecReceiveFixed() {
    if (m_assembly.length >= kFixedUserBytes) {
        return Go(&Iec870Instance::IecReceiveChecksum);
    }
    if (!HasInput()) {
        return m_fields.byteTimeout.IsExpired() ? Discard("fixed frame not complete") : false;
    }
    return TakeUserByte();
}

bool Iec870Instance::IecReceiveLength() {
    if (!HasInput()) {
        return m_fields.byteTimeout.IsExpired() ? Discard("no length") : false;
    }
    m_fields.length = TakeByte();
    m_fields.byteTimeout.Start(kByteMs);
    return Go(&Iec870Instance::IecReceiveLengthRepeat);
}

// A byte that does not fit is left for the idle state, which drops it or
// begins a new frame with it once the time-out has passed. The time-out
// counts here even while that byte waits, or the line would hang on it.
bool Iec870Instance::IecReceiveLengthRepeat() {
    if (HasInput() && PeekByte() == m_fields.length) {
        (void)TakeByte();
        m_fields.byteTimeout.Start(kByteMs);
        return Go(&Iec870Instance::IecReceiveStart2);
    }
    return m_fields.byteTimeout.IsExpired() ? Discard("repeated length missing") : false;
}

bool Iec870Instance::IecReceiveStart2() {
    if (HasInput() && PeekByte() == kVariableStart) {
        (void)TakeByte();
        m_fields.checksum = m_fields.checksumStart;
        m_fields.byteTimeout.Start(kByteMs);
        return Go(&Iec870Instance::IecReceiveVariable);
    }
    return m_fields.byteTimeout.IsExpired() ? Discard("second start byte missing") : false;
}

bool Iec870Instance::IecReceiveVariable() {
    if (m_assembly.length >= m_fields.length) {
        return Go(&Iec870Instance::IecReceiveChecksum);
    }
    if (AssemblyOverflowed()) {
        return Discard("longer than the buffer");
    }
    if (!HasInput()) {
        return m_fields.byteTimeout.IsExpired() ? Discard("variable frame not complete") : false;
    }
    return TakeUserByte();
}

bool Iec870Instance::IecReceiveChecksum() {
    if (!HasInput()) {
        return m_fields.byteTimeout.IsExpired() ? Discard("no checksum") : false;
    }
    const std::uint8_t b = TakeByte();
    if (b != (m_fields.checksum & 0xFF)) {
        TraceProblem("Iec870Instance::IecReceiveChecksum",
                     "checksum 0x%02X, the frame sums to 0x%02X", b, m_fields.checksum & 0xFF);
        return Go(&Iec870Instance::IecIdle);
    }
    m_fields.byteTimeout.Start(kByteMs);
    return Go(&Iec870Instance::IecReceiveEnd);
}

bool Iec870Instance::IecReceiveEnd() {
    if (!HasInput()) {
        return m_fields.byteTimeout.IsExpired() ? Discard("no end byte") : false;
    }
    if (TakeByte() != kEnd) {
        return Discard("wrong end byte");
    }
    return Go(&Iec870Instance::IecReceiveDeliver);
}

// While the caller holds the previous telegram, input is dropped: the
// partner's link layer repeats what got no answer.
bool Iec870Instance::IecReceiveDeliver() {
    if (DeliverAssembly()) {
        return Go(&Iec870Instance::IecIdle);
    }
    if (HasInput()) {
        (void)TakeByte();
    }
    return false;
}

bool Iec870Instance::IecSendStart() {
    const std::uint32_t length = m_working.length;
    if (length < kFixedUserBytes || length > kLargestTelegram) {
        TraceProblem("Iec870Instance::IecSendStart", "telegram of %u bytes not sent (2 to %u)",
                     length, kLargestTelegram);
        m_sendState = kSendRefused;
        return Go(&Iec870Instance::IecIdle);
    }
    if (length == kFixedUserBytes) {
        WriteByte(kFixedStart);
    } else {
        const auto l = static_cast<std::uint8_t>(length);
        WriteByte(kVariableStart);
        WriteByte(l);
        WriteByte(l);
        WriteByte(kVariableStart);
    }
    m_working.position = 0;
    m_fields.checksum = m_fields.checksumStart;
    return Go(&Iec870Instance::IecSendData);
}

bool Iec870Instance::IecSendData() {
    if (BufferRemain(&m_working) == 0) {
        WriteByte(static_cast<std::uint8_t>(m_fields.checksum & 0xFF));
        WriteByte(kEnd);
        m_sendState = kSendWritten;
        return Go(&Iec870Instance::IecIdle);
    }
    if (!CanWrite()) {
        return false;
    }
    const auto b = static_cast<std::uint8_t>(BufferGet(&m_working));
    m_fields.checksum += b;
    WriteByte(b);
    return true;
}

} // namespace telegram
