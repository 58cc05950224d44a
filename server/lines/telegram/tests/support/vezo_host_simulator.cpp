/*
 * Plays the host side of the block procedure byte by byte. OnByte drives a state machine: an
 * accepted STX leads through data, DLE ETX and check, while SendBlock or a scripted conflict leads
 * through the wait for DLE and the wait for the answer; both paths end in Idle. Scripts go in and
 * results come out under m_mutex, whereas OnByte and the handlers it calls take no lock of their
 * own.
 */
#include "server/lines/telegram/tests/support/vezo_host_simulator.h"

namespace simulator {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kDle = '\x10';
constexpr char kNak = '\x15';

} // namespace

VezoHostSimulator::VezoHostSimulator(int fd) : StreamSimulator(fd) {
    StartThread();
}

VezoHostSimulator::~VezoHostSimulator() {
    // The thread has to end before the script queues and block lists of this class are destroyed.
    StopThread();
}

std::uint8_t VezoHostSimulator::BlockCheck(std::string_view data) {
    std::uint8_t check = 0;
    for (const char c : data) {
        check ^= static_cast<std::uint8_t>(c);
    }
    // For "A" this gives 0x41 ^ 0x10 ^ 0x03 = 0x52; empty data gives 0x13.
    return static_cast<std::uint8_t>(check ^ kDle ^ kEtx);
}

std::string VezoHostSimulator::Framed(std::string_view data) {
    std::string out;
    for (const char c : data) {
        // Doubling keeps a DLE in the data from being read as the start of DLE ETX.
        if (c == kDle) {
            out += kDle;
        }
        out += c;
    }
    out += kDle;
    out += kEtx;
    out += static_cast<char>(BlockCheck(data));
    return out;
}

void VezoHostSimulator::QueueStxAnswer(VezoAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_stxAnswers.push_back(answer);
}

void VezoHostSimulator::QueueBlockAnswer(VezoAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_blockAnswers.push_back(answer);
}

void VezoHostSimulator::SetConflictBlock(std::string data) {
    std::lock_guard lock(m_mutex);
    m_conflictBlock = std::move(data);
}

void VezoHostSimulator::SendBlock(std::string data) {
    {
        std::lock_guard lock(m_mutex);
        m_ownBlock = std::move(data);
        // Set before the STX goes out: a quick DLE that still found Idle would be ignored and the
        // block never sent.
        m_state = State::AwaitDle;
    }
    SendRaw(std::string(1, kStx));
}

std::vector<VezoBlock> VezoHostSimulator::Blocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}

int VezoHostSimulator::StxCount() const {
    std::lock_guard lock(m_mutex);
    return m_stxCount;
}

std::vector<bool> VezoHostSimulator::OwnBlockAnswers() const {
    std::lock_guard lock(m_mutex);
    return m_ownAnswers;
}

VezoAnswer VezoHostSimulator::Next(std::deque<VezoAnswer>& queue) {
    if (queue.empty()) {
        return VezoAnswer::Accept;
    }
    const VezoAnswer answer = queue.front();
    queue.pop_front();
    return answer;
}

void VezoHostSimulator::OnStx() {
    ++m_stxCount;
    switch (Next(m_stxAnswers)) {
    case VezoAnswer::Accept:
        QueueLocked(std::string(1, kDle));
        m_current = VezoBlock{};
        m_state = State::Receiving;
        break;
    case VezoAnswer::Refuse:
        // The state stays Idle, so a repeated STX is counted and takes the next scripted answer.
        QueueLocked(std::string(1, kNak));
        break;
    case VezoAnswer::Silence:
        break;
    case VezoAnswer::Conflict:
        // Both want to send: the caller is to give way to this STX.
        QueueLocked(std::string(1, kStx));
        // A copy, so that a later conflict can send the same block again.
        m_ownBlock = m_conflictBlock;
        m_state = State::AwaitDle;
        break;
    }
}

void VezoHostSimulator::OnBlockCheck(std::uint8_t byte) {
    m_current.checkRight = byte == BlockCheck(m_current.data);
    // Recorded before the answer is chosen, so blocks with a wrong check or a scripted refusal are
    // kept too.
    m_blocks.push_back(m_current);
    VezoAnswer answer = Next(m_blockAnswers);
    // A wrong check still uses up one script entry, and turns only Accept into NAK; Silence stays
    // silent.
    if (answer == VezoAnswer::Accept && !m_current.checkRight) {
        answer = VezoAnswer::Refuse;
    }
    if (answer == VezoAnswer::Accept) {
        QueueLocked(std::string(1, kDle));
    } else if (answer == VezoAnswer::Refuse) {
        QueueLocked(std::string(1, kNak));
    }
    m_state = State::Idle;
}

void VezoHostSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    switch (m_state) {
    case State::Idle:
        if (c == kStx) {
            OnStx();
        }
        break;
    case State::Receiving:
        if (c == kDle) {
            m_state = State::ReceivingAfterDle;
        } else {
            m_current.data += c;
        }
        break;
    case State::ReceivingAfterDle:
        if (c == kDle) {
            m_current.data += kDle;
            m_state = State::Receiving;
        } else if (c == kEtx) {
            m_state = State::ReceivingCheck;
        } else {
            // The lone DLE is dropped and the byte behind it kept, so the block can still run to
            // its end.
            m_current.doublingRight = false;
            m_current.data += c;
            m_state = State::Receiving;
        }
        break;
    case State::ReceivingCheck:
        // Taken whatever its value: a check byte equal to DLE is not doubled.
        OnBlockCheck(byte);
        break;
    case State::AwaitDle:
        // Anything but DLE is ignored here, and the wait has no time limit.
        if (c == kDle) {
            QueueLocked(Framed(m_ownBlock));
            m_state = State::AwaitAnswer;
        }
        break;
    case State::AwaitAnswer:
        if (c == kDle || c == kNak) {
            m_ownAnswers.push_back(c == kDle);
            m_state = State::Idle;
        }
        break;
    }
}

} // namespace simulator
