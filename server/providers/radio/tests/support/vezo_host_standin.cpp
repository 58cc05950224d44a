/*
 * Plays the host's half of the telegram exchange. Service takes the blocks that arrived, looks up
 * the scripted answers by each frame's two-byte code, queues them and lets out one telegram at a
 * time. Two counters hold the progress: frames handled and telegrams sent. Nothing moves between
 * calls of Service, so a test has to call it repeatedly.
 */
#include "server/providers/radio/tests/support/vezo_host_standin.h"

namespace radio_test {

std::string VezoHostStandIn::Word(std::uint16_t value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string VezoHostStandIn::Telegram(const std::string& code, std::uint16_t value,
                                      const std::string& rest) {
    return code + Word(value) + rest;
}

void VezoHostStandIn::AnswerAll(std::uint16_t tan) {
    Answer("LI", {Telegram("LJ", 0)});
    // "TE" has value 0 and carries the TAN in the word behind it, while "T3" and "T5" carry the
    // TAN as their value.
    Answer("TD", {Telegram("TE", 0, Word(tan)), Telegram("T3", tan)});
    Answer("TT", {Telegram("TU", 0), Telegram("T5", tan)});
    Answer("TX", {Telegram("TY", 0)});
    Answer("LO", {Telegram("LP", 0)});
    Answer("LA", {});
}

void VezoHostStandIn::Answer(const std::string& code, std::vector<std::string> telegrams) {
    m_answers[code] = std::move(telegrams);
}

void VezoHostStandIn::AnswerNext(const std::string& code, std::vector<std::string> telegrams) {
    m_next[code].push_back(std::move(telegrams));
}

void VezoHostStandIn::Push(std::string telegram) {
    m_queue.push_back(std::move(telegram));
}

void VezoHostStandIn::Service() {
    const std::vector<simulator::VezoBlock> blocks = Blocks();
    for (; m_handled < blocks.size(); ++m_handled) {
        const std::string code = blocks[m_handled].data.substr(0, 2);
        std::vector<std::string> answers;
        auto next = m_next.find(code);
        // A one-time answer is used up even when it is empty, which silences one frame; after that
        // the standing answers apply again.
        if (next != m_next.end() && !next->second.empty()) {
            answers = std::move(next->second.front());
            next->second.pop_front();
        } else if (auto found = m_answers.find(code); found != m_answers.end()) {
            answers = found->second;
        }
        m_queue.insert(m_queue.end(), answers.begin(), answers.end());
    }
    // Equal counts mean the last telegram was accepted. With two sent and one answered, the queue
    // waits.
    if (!m_queue.empty() && OwnBlockAnswers().size() == m_sent) {
        SendBlock(std::move(m_queue.front()));
        m_queue.pop_front();
        ++m_sent;
    }
}

bool VezoHostStandIn::IsIdle() const {
    return m_queue.empty() && OwnBlockAnswers().size() == m_sent && m_handled == Blocks().size() &&
           AllSent();
}

std::vector<std::string> VezoHostStandIn::Frames() const {
    std::vector<std::string> frames;
    for (const simulator::VezoBlock& block : Blocks()) {
        frames.push_back(block.data);
    }
    return frames;
}

std::vector<std::string> VezoHostStandIn::Codes() const {
    std::vector<std::string> codes;
    for (const std::string& frame : Frames()) {
        codes.push_back(frame.substr(0, 2));
    }
    return codes;
}

} // namespace radio_test
