// A VEZO alarm and conference server on the far end of the host link: the
// block procedure of `simulator::VezoHostSimulator`, and on top of it the
// host's side of the telegrams. Each block the provider sends is a frame
// (its first two bytes the code); the host answers a frame with the
// telegrams the test set for its code, one block after the other, each
// sent once the provider has accepted the one before.
//
// Service runs on the test's thread, between the provider's steps.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/vezo_host_simulator.h"

namespace radio_test {

class VezoHostStandIn : public simulator::VezoHostSimulator {
public:
    explicit VezoHostStandIn(int fd) : VezoHostSimulator(fd) {}

    // A received telegram: code, 16-bit value (big-endian), further bytes.
    [[nodiscard]] static std::string Telegram(const std::string& code, std::uint16_t value,
                                              const std::string& rest = "");
    [[nodiscard]] static std::string Word(std::uint16_t value);

    // A host that does its part: the login accepted, the subscriber
    // reached under `tan`, the text delivered and hung up, the connection
    // cleared, the log-out confirmed; the poll goes unanswered.
    void AnswerAll(std::uint16_t tan);
    // The answers to every frame of `code` (none: silence).
    void Answer(const std::string& code, std::vector<std::string> telegrams);
    // The answers to the next frame of `code` only, ahead of Answer's.
    void AnswerNext(const std::string& code, std::vector<std::string> telegrams);
    // A telegram of the host's own, sent after what is already queued.
    void Push(std::string telegram);

    // Answers the frames that came, and sends the next queued telegram once
    // the last one was accepted.
    void Service();
    // Nothing queued, nothing under way, every frame answered.
    [[nodiscard]] bool IsIdle() const;

    // Every frame that came, in order.
    [[nodiscard]] std::vector<std::string> Frames() const;
    // The codes of those frames.
    [[nodiscard]] std::vector<std::string> Codes() const;

private:
    std::map<std::string, std::vector<std::string>> m_answers;
    std::map<std::string, std::deque<std::vector<std::string>>> m_next;
    std::deque<std::string> m_queue;
    std::size_t m_handled = 0;
    std::size_t m_sent = 0;
};

} // namespace radio_test
