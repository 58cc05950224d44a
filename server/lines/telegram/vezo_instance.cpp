// The VEZO host automaton. Progress (true) and wait (false) are the handler
// results of the run rule; a byte is taken when it is read off the port and
// dropped when it is taken and ignored.
#include "server/lines/telegram/vezo_instance.h"

namespace telegram {
namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kNak = 0x15;

constexpr std::int32_t kSendAccepted = 0;
constexpr std::int32_t kSendBusy = 1;
constexpr std::int32_t kSendRetrying = 11;
constexpr std::int32_t kSendFailed = 12;

constexpr std::uint32_t kAttempts = 4;
constexpr std::uint32_t kFirstByteMs = 2000;
constexpr std::uint32_t kCharacterDelayMs = 250;
constexpr std::uint32_t kAnswerMs = 2000;
constexpr std::uint32_t kLargestTelegram = 1024;

} // namespace

VezoInstance::VezoInstance(const TelegramFamily& family, TelegramTransport transport,
                           std::intptr_t callerValue, bool ownsPort, int handle)
    : TelegramInstance(family, transport, callerValue, ownsPort, handle) {}

void VezoInstance::RestartProtocol() {
    m_fields = Fields{};
    m_handler = &VezoInstance::VezoIdle;
}

// The partner's buffer holds no more than ours.
bool VezoInstance::AcceptsTelegram(std::int32_t, const std::uint8_t*, std::uint32_t length) {
    if (length > kLargestTelegram) {
        TraceProblem("VezoInstance::AcceptsTelegram", "telegram of %u bytes, at most %u", length,
                     kLargestTelegram);
        return false;
    }
    return true;
}

// Four attempts of two answer times each, with a partner's block between.
std::uint32_t VezoInstance::WaitBoundMilliseconds() const {
    return 30000;
}

bool VezoInstance::BeginReceive() {
    WriteByte(kDle);
    (void)StartAssembly();
    m_fields.receiveCheck = m_fields.receiveCheckStart;
    m_fields.receiveTimeout.Start(kFirstByteMs);
    return Go(&VezoInstance::VezoReceiveData);
}

bool VezoInstance::Refuse(const char* why) {
    TraceProblem("VezoInstance::Refuse", "block refused: %s", why);
    WriteByte(kNak);
    return Go(&VezoInstance::VezoIdle);
}

bool VezoInstance::VezoIdle() {
    if (HasInput()) {
        if (TakeByte() == kStx) {
            return BeginReceive();
        }
        return false;
    }
    if (m_fields.resumeSend) {
        m_fields.resumeSend = false;
        return Go(&VezoInstance::VezoSendConnect);
    }
    if (TakeCallerTelegram()) {
        m_sendState = kSendBusy;
        m_fields.attemptCount = 0;
        return Go(&VezoInstance::VezoSendConnect);
    }
    return false;
}

// An overflow is noticed before anything else, so that no block longer
// than the buffer is ever accepted.
bool VezoInstance::VezoReceiveData() {
    if (AssemblyOverflowed()) {
        return Refuse("longer than the buffer");
    }
    if (!HasInput()) {
        if (m_fields.receiveTimeout.IsExpired()) {
            return Refuse("character delay exceeded");
        }
        return false;
    }
    const std::uint8_t b = TakeByte();
    if (b == kDle) {
        return Go(&VezoInstance::VezoReceiveDle);
    }
    m_fields.receiveCheck ^= b;
    (void)BufferPut(&m_assembly, b);
    m_fields.receiveTimeout.Start(kCharacterDelayMs);
    return true;
}

bool VezoInstance::VezoReceiveDle() {
    if (!HasInput()) {
        if (m_fields.receiveTimeout.IsExpired()) {
            return Refuse("character delay exceeded after DLE");
        }
        return false;
    }
    const std::uint8_t b = TakeByte();
    if (b == kDle) {
        m_fields.receiveCheck ^= kDle;
        (void)BufferPut(&m_assembly, kDle);
        m_fields.receiveTimeout.Start(kCharacterDelayMs);
        return Go(&VezoInstance::VezoReceiveData);
    }
    if (b == kEtx) {
        m_fields.receiveCheck ^= kDle ^ kEtx;
        m_fields.receiveTimeout.Start(kCharacterDelayMs);
        return Go(&VezoInstance::VezoReceiveBcc);
    }
    TraceProblem("VezoInstance::VezoReceiveDle", "DLE 0x%02X dropped", b);
    return Go(&VezoInstance::VezoReceiveData);
}

bool VezoInstance::VezoReceiveBcc() {
    if (AssemblyOverflowed()) {
        return Refuse("longer than the buffer");
    }
    if (!HasInput()) {
        if (m_fields.receiveTimeout.IsExpired()) {
            return Refuse("no block check");
        }
        return false;
    }
    const std::uint8_t b = TakeByte();
    if (b != (m_fields.receiveCheck & 0xFF)) {
        TraceProblem("VezoInstance::VezoReceiveBcc", "block check 0x%02X, the block gives 0x%02X",
                     b, m_fields.receiveCheck & 0xFF);
        WriteByte(kNak);
        return Go(&VezoInstance::VezoIdle);
    }
    WriteByte(kDle);
    return Go(&VezoInstance::VezoReceiveDeliver);
}

// Waiting input stays unread until the caller has taken its telegram.
bool VezoInstance::VezoReceiveDeliver() {
    if (!DeliverAssembly()) {
        return false;
    }
    return Go(&VezoInstance::VezoIdle);
}

bool VezoInstance::VezoSendConnect() {
    if (m_fields.attemptCount >= kAttempts) {
        TraceProblem("VezoInstance::VezoSendConnect", "telegram failed after %u attempts",
                     kAttempts);
        m_sendState = kSendFailed;
        return Go(&VezoInstance::VezoIdle);
    }
    ++m_fields.attemptCount;
    WriteByte(kStx);
    m_fields.sendTimeout.Start(kAnswerMs);
    return Go(&VezoInstance::VezoSendWaitDle);
}

bool VezoInstance::VezoSendWaitDle() {
    if (!HasInput()) {
        if (m_fields.sendTimeout.IsExpired()) {
            return Go(&VezoInstance::VezoSendConnect);
        }
        return false;
    }
    const std::uint8_t b = TakeByte();
    if (b == kStx) {
        // Both sent STX: the partner goes first, and this attempt is
        // given back for the retry after its block.
        --m_fields.attemptCount;
        m_fields.resumeSend = true;
        return BeginReceive();
    }
    if (b == kDle) {
        m_working.position = 0;
        m_fields.sendCheck = m_fields.sendCheckStart;
        return Go(&VezoInstance::VezoSendData);
    }
    return false;
}

bool VezoInstance::VezoSendData() {
    if (BufferRemain(&m_working) == 0) {
        WriteByte(kDle);
        WriteByte(kEtx);
        m_fields.sendCheck ^= kDle ^ kEtx;
        WriteByte(static_cast<std::uint8_t>(m_fields.sendCheck & 0xFF));
        m_fields.sendTimeout.Start(kAnswerMs);
        return Go(&VezoInstance::VezoSendWaitAck);
    }
    if (!CanWrite()) {
        return false;
    }
    const auto b = static_cast<std::uint8_t>(BufferGet(&m_working));
    if (b == kDle) {
        WriteByte(kDle);
    }
    m_fields.sendCheck ^= b;
    WriteByte(b);
    return true;
}

bool VezoInstance::VezoSendWaitAck() {
    if (!HasInput()) {
        if (m_fields.sendTimeout.IsExpired()) {
            m_sendState = kSendRetrying;
            return Go(&VezoInstance::VezoSendConnect);
        }
        return false;
    }
    if (TakeByte() == kDle) {
        m_sendState = kSendAccepted;
        return Go(&VezoInstance::VezoIdle);
    }
    m_sendState = kSendRetrying;
    return Go(&VezoInstance::VezoSendConnect);
}

} // namespace telegram
