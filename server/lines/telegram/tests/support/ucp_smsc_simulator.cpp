#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"

#include <cstdio>
#include <cstdlib>

namespace simulator {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

} // namespace

UcpSmscSimulator::UcpSmscSimulator(int fd, bool acknowledgeOperations)
    : StreamSimulator(fd), m_acknowledge(acknowledgeOperations) {
    StartThread();
}

UcpSmscSimulator::~UcpSmscSimulator() {
    StopThread();
}

std::string UcpSmscSimulator::Checksum(std::string_view header) {
    unsigned sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return digits;
}

std::string UcpSmscSimulator::Frame(int number, std::string_view body) {
    char header[16];
    std::snprintf(header, sizeof header, "%02d/%05zu/", number, body.size() + 12);
    std::string text = header;
    text.append(body);
    text += '/';
    return Framed(text + Checksum(text));
}

std::string UcpSmscSimulator::Framed(std::string_view text) {
    return kStx + std::string(text) + kEtx;
}

UcpMessage UcpSmscSimulator::Parse(std::string_view text) {
    UcpMessage message;
    message.text = std::string(text);
    if (text.size() < 12 || text[2] != '/' || text[8] != '/' || text[text.size() - 3] != '/') {
        return message;
    }
    if (AllDigits(text.substr(0, 2))) {
        message.number = std::atoi(std::string(text.substr(0, 2)).c_str());
    }
    message.body = std::string(text.substr(9, text.size() - 12));
    message.lengthRight =
        AllDigits(text.substr(3, 5)) &&
        std::atoi(std::string(text.substr(3, 5)).c_str()) == static_cast<int>(text.size());
    message.checksumRight =
        Checksum(text.substr(0, text.size() - 2)) == text.substr(text.size() - 2);
    return message;
}

void UcpSmscSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (c == kStx) {
        m_inFrame = true;
        m_text.clear();
        return;
    }
    if (!m_inFrame) {
        return;
    }
    if (c != kEtx) {
        m_text += c;
        return;
    }
    m_inFrame = false;
    UcpMessage message = Parse(m_text);
    if (m_acknowledge && message.checksumRight && message.body.size() >= 4 &&
        message.body.compare(0, 2, "O/") == 0) {
        QueueLocked(Frame(message.number, "R/" + message.body.substr(2, 2) + "/A//"));
    }
    m_messages.push_back(std::move(message));
}

std::vector<UcpMessage> UcpSmscSimulator::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

} // namespace simulator
