#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"

namespace simulator {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kAck = '\x06';
constexpr char kCr = '\r';
constexpr char kNak = '\x15';
constexpr char kEsc = '\x1b';
constexpr char kRs = '\x1e';

} // namespace

TapTerminalSimulator::TapTerminalSimulator(int fd, TapTerminalScript script)
    : StreamSimulator(fd), m_script(std::move(script)) {
    {
        std::lock_guard lock(m_mutex);
        RunMenuLocked();
    }
    StartThread();
}

TapTerminalSimulator::~TapTerminalSimulator() {
    StopThread();
}

// The document's rule: the sum of the 7- or 8-bit values of every character
// of the block, STX and ETX included; its 12 low bits make three characters,
// each a 4-bit group plus 0x30, the most significant first.
std::string TapTerminalSimulator::Checksum(std::string_view stxThroughEtx) {
    unsigned sum = 0;
    for (const char c : stxThroughEtx) {
        sum += static_cast<unsigned char>(c);
    }
    sum &= 0xFFF;
    return {static_cast<char>(0x30 + (sum >> 8)), static_cast<char>(0x30 + ((sum >> 4) & 0xF)),
            static_cast<char>(0x30 + (sum & 0xF))};
}

std::string TapTerminalSimulator::Block(std::string_view text) {
    std::string frame;
    frame += kStx;
    frame.append(text);
    frame += kEtx;
    return frame + Checksum(frame) + kCr;
}

void TapTerminalSimulator::RunMenuLocked() {
    while (m_menuStep < m_script.menu.size() && m_script.menu[m_menuStep].expect.empty()) {
        QueueLocked(m_script.menu[m_menuStep].answer);
        ++m_menuStep;
        m_menuPos = 0;
    }
}

void TapTerminalSimulator::OnMenuByte(char c) {
    if (m_menuStep >= m_script.menu.size()) {
        m_menuUnexpected += c;
        return;
    }
    const TapMenuStep& step = m_script.menu[m_menuStep];
    if (step.expect[m_menuPos] != c) {
        m_menuUnexpected += c;
        return;
    }
    if (step.echo) {
        QueueLocked(std::string(1, c));
    }
    if (++m_menuPos == step.expect.size()) {
        QueueLocked(step.answer);
        ++m_menuStep;
        m_menuPos = 0;
        RunMenuLocked();
    }
}

void TapTerminalSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (!m_script.menu.empty()) {
        OnMenuByte(c);
        return;
    }
    if (m_script.greetingFirst && m_parse == Parse::Idle) {
        if (c == '\x01') {
            if (++m_sohs == 3) {
                m_sohs = 0;
                ++m_wakeups;
                QueueLocked(Block(m_script.greeting));
            }
            return;
        }
        m_sohs = 0;
        if (c == '\x11') {
            m_dc1 = true;
            return;
        }
        if (m_dc1 && c == kCr) {
            m_dc1 = false;
            ++m_readyRequests;
            QueueLocked(m_script.ready);
            return;
        }
        m_dc1 = false;
    }
    OnTapByte(c);
}

void TapTerminalSimulator::OnTapByte(char c) {
    switch (m_parse) {
    case Parse::Idle:
        if (c == kCr && !m_loggedOn && !m_script.greetingFirst) {
            ++m_crs;
            if (m_crs >= m_script.crsBeforePrompt) {
                QueueLocked(m_script.prompt);
            }
        } else if (c == kEsc) {
            m_field.clear();
            m_parse = Parse::Escape;
        } else if (c == kStx) {
            m_field.clear();
            m_parse = Parse::Block;
        } else if (c == kEot) {
            m_parse = Parse::Eot;
        } else if (c == kAck || c == kNak || c == kRs) {
            m_callerAnswers += c;
        }
        return;
    case Parse::Escape:
        m_field += c;
        if (std::string_view("PG1").substr(0, m_field.size()) != m_field) {
            m_parse = Parse::Idle;
        } else if (m_field.size() == 3) {
            m_field.clear();
            m_parse = Parse::Password;
        }
        return;
    case Parse::Password:
        if (c == kCr) {
            m_parse = Parse::Idle;
            LogOn(m_field);
        } else {
            m_field += c;
        }
        return;
    case Parse::Block:
        if (c == kEtx) {
            m_checksum.clear();
            m_parse = Parse::Checksum;
        } else {
            m_field += c;
        }
        return;
    case Parse::Checksum:
        m_checksum += c;
        if (m_checksum.size() == 3) {
            m_parse = Parse::BlockEnd;
        }
        return;
    case Parse::BlockEnd:
        m_parse = Parse::Idle;
        if (c == kCr) {
            AnswerBlock();
        }
        return;
    case Parse::Eot:
        m_parse = Parse::Idle;
        if (c == kCr) {
            ++m_logoffs;
            m_loggedOn = false;
            m_crs = 0;
            if (m_script.confirmLogoff) {
                QueueLocked(m_script.logoffText + kEsc + kEot + kCr);
            }
        }
        return;
    }
}

void TapTerminalSimulator::LogOn(const std::string& password) {
    m_logons.push_back(password);
    if (!m_script.answerLogon) {
        return;
    }
    if (m_script.password && *m_script.password != password) {
        QueueLocked(std::string(1, kNak) + kCr);
        return;
    }
    m_loggedOn = true;
    std::string answer = m_script.logonText + kAck + kCr;
    if (m_script.goAhead) {
        answer += std::string(1, kEsc) + "[p" + kCr;
    }
    QueueLocked(answer);
}

void TapTerminalSimulator::AnswerBlock() {
    const std::string frame = kStx + m_field + kEtx;
    if (Checksum(frame) != m_checksum) {
        ++m_badBlocks;
        QueueLocked(std::string(1, kNak) + kCr);
        return;
    }
    m_blocks.push_back(m_field);
    if (m_script.greetingFirst && m_field == "\x11\r") {
        // The request as a block: acknowledged; the ready sequence comes
        // when the test sends it, since the caller reads it past its module.
        ++m_readyRequests;
        QueueLocked(std::string(1, kAck) + kCr);
        return;
    }
    TapBlockAnswer answer{TapAnswer::Ack, m_script.acceptedText};
    if (!m_script.blockAnswers.empty()) {
        answer = m_script.blockAnswers.front();
        m_script.blockAnswers.pop_front();
    }
    switch (answer.answer) {
    case TapAnswer::Ack:
        QueueLocked(answer.text + kAck + kCr);
        break;
    case TapAnswer::Nak:
        QueueLocked(answer.text + kNak + kCr);
        break;
    case TapAnswer::Rs:
        QueueLocked(answer.text + kRs + kCr);
        break;
    case TapAnswer::Disconnect:
        QueueLocked(answer.text + kEsc + kEot + kCr);
        break;
    case TapAnswer::Silence:
        break;
    case TapAnswer::HangUp:
        QueueLocked(answer.text);
        if (m_script.hangUp) {
            m_script.hangUp();
        }
        break;
    }
}

std::vector<std::string> TapTerminalSimulator::Logons() const {
    std::lock_guard lock(m_mutex);
    return m_logons;
}

std::vector<std::string> TapTerminalSimulator::Blocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}

int TapTerminalSimulator::BadBlocks() const {
    std::lock_guard lock(m_mutex);
    return m_badBlocks;
}

int TapTerminalSimulator::Logoffs() const {
    std::lock_guard lock(m_mutex);
    return m_logoffs;
}

int TapTerminalSimulator::CarriageReturnsBeforeLogon() const {
    std::lock_guard lock(m_mutex);
    return m_crs;
}

int TapTerminalSimulator::Wakeups() const {
    std::lock_guard lock(m_mutex);
    return m_wakeups;
}

int TapTerminalSimulator::ReadyRequests() const {
    std::lock_guard lock(m_mutex);
    return m_readyRequests;
}

std::size_t TapTerminalSimulator::MenuStepsDone() const {
    std::lock_guard lock(m_mutex);
    return m_menuStep;
}

std::string TapTerminalSimulator::MenuUnexpected() const {
    std::lock_guard lock(m_mutex);
    return m_menuUnexpected;
}

std::string TapTerminalSimulator::CallerAnswers() const {
    std::lock_guard lock(m_mutex);
    return m_callerAnswers;
}

} // namespace simulator
