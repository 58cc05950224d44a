// An ascom paging system's serial host interface in its line protocol, on
// the far end of a byte stream: a telegram runs from "<" to ">", its fields
// split at "/" (recipient, text and, for an urgent call, "0"), and the
// system answers each telegram with one character: "A" accepted, "N"
// refused. What it answers is queued by the test as raw bytes (other
// bytes, or nothing at all, are possible); "A" when nothing is queued.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace paging_test {

struct AscomTelegram {
    std::string raw; // from "<" through ">"
    std::vector<std::string> fields;
};

class AscomHostSimulator final : public simulator::StreamSimulator {
public:
    explicit AscomHostSimulator(int fd);
    ~AscomHostSimulator() override;

    // The bytes that answer the next telegram; empty: silence.
    void QueueAnswer(std::string bytes);
    [[nodiscard]] std::vector<AscomTelegram> Telegrams() const;

private:
    void OnByte(std::uint8_t byte) override;

    std::deque<std::string> m_answers;
    std::string m_current;
    bool m_inTelegram = false;
    std::vector<AscomTelegram> m_telegrams;
};

} // namespace paging_test
