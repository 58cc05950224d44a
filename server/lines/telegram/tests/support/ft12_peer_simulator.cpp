#include "server/lines/telegram/tests/support/ft12_peer_simulator.h"

namespace simulator {
namespace {

constexpr std::uint8_t kFixedStart = 0x10;
constexpr std::uint8_t kVariableStart = 0x68;
constexpr std::uint8_t kEnd = 0x16;

} // namespace

Ft12PeerSimulator::Ft12PeerSimulator(int fd) : StreamSimulator(fd) {
    StartThread();
}

Ft12PeerSimulator::~Ft12PeerSimulator() {
    StopThread();
}

std::uint8_t Ft12PeerSimulator::Checksum(std::string_view user) {
    unsigned sum = 0;
    for (const char c : user) {
        sum += static_cast<std::uint8_t>(c);
    }
    return static_cast<std::uint8_t>(sum % 256);
}

std::string Ft12PeerSimulator::FixedFrame(std::uint8_t first, std::uint8_t second) {
    const std::string user{static_cast<char>(first), static_cast<char>(second)};
    return std::string(1, static_cast<char>(kFixedStart)) + user +
           static_cast<char>(Checksum(user)) + static_cast<char>(kEnd);
}

std::string Ft12PeerSimulator::VariableFrame(std::string_view user) {
    const auto length = static_cast<char>(user.size());
    std::string frame{static_cast<char>(kVariableStart), length, length,
                      static_cast<char>(kVariableStart)};
    frame += user;
    frame += static_cast<char>(Checksum(user));
    frame += static_cast<char>(kEnd);
    return frame;
}

std::vector<Ft12Frame> Ft12PeerSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::string Ft12PeerSimulator::Stray() const {
    std::lock_guard lock(m_mutex);
    return m_stray;
}

void Ft12PeerSimulator::OnByte(std::uint8_t byte) {
    if (m_frame.empty() && byte != kFixedStart && byte != kVariableStart) {
        m_stray += static_cast<char>(byte);
        return;
    }
    m_frame += static_cast<char>(byte);
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(m_frame[i]); };
    std::size_t total = 0;
    std::size_t userStart = 0;
    if (at(0) == kFixedStart) {
        total = 5;
        userStart = 1;
    } else {
        if (m_frame.size() < 4) {
            return;
        }
        total = 6 + at(1);
        userStart = 4;
    }
    if (m_frame.size() < total) {
        return;
    }
    Ft12Frame frame;
    frame.variable = at(0) == kVariableStart;
    frame.user = m_frame.substr(userStart, total - userStart - 2);
    frame.checksumRight = at(total - 2) == Checksum(frame.user) &&
                          (!frame.variable || (at(1) == at(2) && at(3) == kVariableStart));
    frame.endRight = at(total - 1) == kEnd;
    m_frames.push_back(frame);
    m_frame.clear();
}

} // namespace simulator
