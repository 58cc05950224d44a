/*
 * Cuts the incoming bytes into framed telegrams, records each with the verdict on its checksum,
 * and sends back an acknowledgement and perhaps a reply. OnByte gathers a frame and hands it to
 * OnTelegram, which takes the next queued answer. Neither locks, while the public methods that
 * share their members do, so both must run with m_mutex held.
 */
#include "server/providers/paging/tests/support/bosch_message_server_simulator.h"

#include <cstdio>

namespace paging_test {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kAck = '\x06';
const std::string kFrameEnd = "\r\n\x03";

} // namespace

BoschMessageServerSimulator::BoschMessageServerSimulator(int fd) : StreamSimulator(fd) {
    StartThread();
}

BoschMessageServerSimulator::~BoschMessageServerSimulator() {
    StopThread();
}

// The sum is kept modulo 256, so 255 - sum fits two digits. For "rB", 0x72 + 0x42 = 0xB4, and 0xFF
// - 0xB4 gives "4B"; an empty body gives "FF".
std::string BoschMessageServerSimulator::ChecksumOf(const std::string& body) {
    unsigned sum = 0;
    for (const char c : body) {
        sum = (sum + static_cast<unsigned char>(c)) % 256;
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", 255 - sum);
    return digits;
}

std::string BoschMessageServerSimulator::Reply(const std::string& body) {
    return kStx + body + ChecksumOf(body) + kFrameEnd;
}

std::string BoschMessageServerSimulator::ReplyWithBadChecksum(const std::string& body) {
    std::string checksum = ChecksumOf(body);
    // Changes just the last digit to one that surely differs, so the frame stays well formed: "4B"
    // becomes "40".
    checksum[1] = checksum[1] == '0' ? '1' : '0';
    return kStx + body + checksum + kFrameEnd;
}

void BoschMessageServerSimulator::QueueAnswer(BoschAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::vector<BoschTelegram> BoschMessageServerSimulator::Telegrams() const {
    std::lock_guard lock(m_mutex);
    return m_telegrams;
}

int BoschMessageServerSimulator::AcksReceived() const {
    std::lock_guard lock(m_mutex);
    return m_acks;
}

void BoschMessageServerSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    // An STX starts afresh even inside a telegram, dropping what was gathered.
    if (c == kStx) {
        m_current = std::string(1, kStx);
        m_inTelegram = true;
        return;
    }
    if (!m_inTelegram) {
        m_acks += c == kAck ? 1 : 0;
        return;
    }
    m_current += c;
    // An ETX ends the telegram only after CR LF; otherwise it stays part of the data. The least
    // length of 6 (STX, two digits, CR LF ETX) leaves OnTelegram the two checksum characters it
    // cuts off.
    if (c == kEtx && m_current.size() >= 1 + 2 + kFrameEnd.size() &&
        m_current.compare(m_current.size() - kFrameEnd.size(), kFrameEnd.size(), kFrameEnd) == 0) {
        m_inTelegram = false;
        OnTelegram();
    }
}

void BoschMessageServerSimulator::OnTelegram() {
    BoschTelegram telegram;
    telegram.raw = m_current;
    const std::string inner = m_current.substr(1, m_current.size() - 1 - kFrameEnd.size());
    telegram.body = inner.substr(0, inner.size() - 2);
    // The digits are compared as text, so lower-case ones count as wrong. A wrong checksum is only
    // recorded; the answer does not depend on it.
    telegram.checksumRight = inner.substr(inner.size() - 2) == ChecksumOf(telegram.body);
    m_telegrams.push_back(telegram);
    BoschAnswer answer = Ack("rB");
    if (!m_answers.empty()) {
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    QueueLocked(answer.acknowledge);
    // The reply goes out only behind an ACK. After a NAK or silence it is dropped, though the
    // answer is used up.
    if (!answer.acknowledge.empty() && answer.acknowledge[0] == kAck) {
        QueueLocked(answer.reply);
    }
}

} // namespace paging_test
