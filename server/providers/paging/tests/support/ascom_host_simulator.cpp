/*
 * Collects telegrams byte by byte on the simulator's thread and answers each one as soon as its
 * ">" arrives. OnByte takes no lock itself, though it touches the same answers and telegrams as
 * the two public methods, so it must run with m_mutex held.
 */
#include "server/providers/paging/tests/support/ascom_host_simulator.h"

namespace paging_test {

AscomHostSimulator::AscomHostSimulator(int fd) : StreamSimulator(fd) {
    StartThread();
}

AscomHostSimulator::~AscomHostSimulator() {
    // The thread calls OnByte, which uses this class's members, so it must end before they are
    // destroyed.
    StopThread();
}

void AscomHostSimulator::QueueAnswer(std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(bytes));
}

std::vector<AscomTelegram> AscomHostSimulator::Telegrams() const {
    std::lock_guard lock(m_mutex);
    return m_telegrams;
}

void AscomHostSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (c == '<') {
        // A new start drops a telegram that never ended.
        m_current.assign(1, c);
        m_inTelegram = true;
        return;
    }
    if (!m_inTelegram) {
        return;
    }
    m_current += c;
    if (c != '>') {
        return;
    }
    m_inTelegram = false;
    AscomTelegram telegram;
    telegram.raw = m_current;
    // Drops "<" and ">": "<12/Hello/0>" becomes "12/Hello/0" and gives the fields "12", "Hello"
    // and "0". "<>" still gives one field, an empty one.
    const std::string inner = m_current.substr(1, m_current.size() - 2);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = inner.find('/', start);
        telegram.fields.push_back(inner.substr(start, slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    m_telegrams.push_back(std::move(telegram));
    // A queued answer serves one telegram. An empty one is used up as well, so silence does not
    // turn into "A".
    std::string answer = "A";
    if (!m_answers.empty()) {
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    QueueLocked(answer);
}

} // namespace paging_test
