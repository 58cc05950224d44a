/*
 * Plays the paging system's side of the line. Bytes arrive one at a time in OnByte, which answers
 * a lone ENQ, counts a NAK and gathers a frame from SOH to the check byte after ETX. OnFrame then
 * tests the frame, takes it apart and queues the next answer. The constructor starts the base
 * class's thread once the script and clock are in place, and the destructor stops it before they
 * go. The getters lock m_mutex and return copies, so a test can read while bytes still arrive.
 */
#include "server/providers/multitone/tests/support/paging_system_simulator.h"

#include <utility>

namespace multitone_test {
namespace {

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEnq = '\x05';
constexpr char kNak = '\x15';
constexpr char kRs = '\x1E';
constexpr char kUs = '\x1F';

std::string Next(std::deque<std::string>& answers, const std::string& otherwise) {
    if (answers.empty()) {
        return otherwise;
    }
    std::string answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

// The field between `start` and the next RS or ETX.
std::string FieldAt(const std::string& frame, std::size_t& pos) {
    // With no separator left, end is npos: substr takes the rest and pos stops at frame.size(), so
    // a further call gives an empty field instead of throwing.
    const std::size_t end = frame.find_first_of(std::string{kRs, kEtx}, pos);
    std::string field = frame.substr(pos, end - pos);
    pos = end == std::string::npos ? frame.size() : end + 1;
    return field;
}

} // namespace

PagingSystemSimulator::PagingSystemSimulator(int fd, PagingSystemScript script,
                                             std::function<std::uint32_t()> clock)
    : StreamSimulator(fd), m_script(std::move(script)), m_clock(std::move(clock)) {
    StartThread();
}

PagingSystemSimulator::~PagingSystemSimulator() {
    StopThread();
}

void PagingSystemSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    // The check byte comes before all other tests because it can have any value, SOH and ETX
    // included.
    if (m_awaitCheck) {
        m_frame += c;
        m_awaitCheck = false;
        m_inFrame = false;
        OnFrame();
        return;
    }
    if (m_inFrame) {
        m_frame += c;
        m_awaitCheck = c == kEtx;
        return;
    }
    switch (c) {
    case kSoh:
        m_inFrame = true;
        m_frame.assign(1, c);
        return;
    case kEnq:
        m_enqTimes.push_back(m_clock());
        QueueLocked(Next(m_script.enqAnswers, m_script.enqAnswer));
        return;
    case kNak:
        ++m_callerNaks;
        return;
    default:
        return;
    }
}

// "P" STX mode US address RS "M" US message RS "P" US letter ETX check.
void PagingSystemSimulator::OnFrame() {
    std::uint8_t check = 0;
    // The check covers everything after SOH up to and including ETX; in a frame of 8 bytes these
    // are indexes 1 to 6.
    for (std::size_t i = 1; i + 1 < m_frame.size(); ++i) {
        check ^= static_cast<std::uint8_t>(m_frame[i]);
    }
    const bool shaped =
        m_frame.size() >= 8 && m_frame[1] == 'P' && m_frame[2] == kStx && m_frame[4] == kUs;
    if (!shaped || check != static_cast<std::uint8_t>(m_frame.back())) {
        ++m_badFrames;
        QueueLocked(std::string(1, kNak));
        return;
    }
    ReceivedFrame frame;
    frame.bytes = m_frame;
    frame.mode = m_frame[3];
    // Index 5 follows the US at index 4. FieldAt moves pos past each separator, so the three calls
    // must keep this order.
    std::size_t pos = 5;
    frame.address = FieldAt(m_frame, pos);
    const std::string message = FieldAt(m_frame, pos);
    frame.message = message.size() >= 2 && message[0] == 'M' && message[1] == kUs
                        ? message.substr(2)
                        : "?" + message;
    const std::string priority = FieldAt(m_frame, pos);
    frame.priority =
        priority.size() == 3 && priority[0] == 'P' && priority[1] == kUs ? priority[2] : '?';
    m_frames.push_back(frame);
    QueueLocked(Next(m_script.frameAnswers, m_script.frameAnswer));
}

std::vector<ReceivedFrame> PagingSystemSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

int PagingSystemSimulator::BadFrames() const {
    std::lock_guard lock(m_mutex);
    return m_badFrames;
}

std::vector<std::uint32_t> PagingSystemSimulator::EnqTimes() const {
    std::lock_guard lock(m_mutex);
    return m_enqTimes;
}

int PagingSystemSimulator::CallerNaks() const {
    std::lock_guard lock(m_mutex);
    return m_callerNaks;
}

} // namespace multitone_test
