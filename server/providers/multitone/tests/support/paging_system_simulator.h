// The on-site paging system on the far end of a byte stream (a pty master):
// the caller's ENQ gets the next scripted answer, a frame SOH ... ETX with
// its exclusive-or check byte gets the next scripted answer to frames (a
// wrong check byte gets NAK), and the caller's NAK (its refusal of the
// system's own ENQ) is counted. An empty answer is silence; an answer may
// hold several bytes (a stream of NAKs). What arrived is kept with the time
// of a clock the test gives, so the times of the ENQs can be checked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace multitone_test {

struct PagingSystemScript {
    // The answers to the caller's ENQs, in order; then `enqAnswer`.
    std::deque<std::string> enqAnswers;
    std::string enqAnswer = "\x06";
    // The answers to the frames with a right check byte, in order; then
    // `frameAnswer`.
    std::deque<std::string> frameAnswers;
    std::string frameAnswer = "\x06";
};

// A frame as it arrived, taken apart.
struct ReceivedFrame {
    std::string bytes; // SOH through the check byte
    char mode = 0;
    std::string address;
    std::string message;
    char priority = 0;
    bool operator==(const ReceivedFrame&) const = default;
};

class PagingSystemSimulator final : public simulator::StreamSimulator {
public:
    PagingSystemSimulator(int fd, PagingSystemScript script, std::function<std::uint32_t()> clock);
    ~PagingSystemSimulator() override;

    [[nodiscard]] std::vector<ReceivedFrame> Frames() const;
    [[nodiscard]] int BadFrames() const;
    // The clock's time of each ENQ of the caller.
    [[nodiscard]] std::vector<std::uint32_t> EnqTimes() const;
    [[nodiscard]] int CallerNaks() const;

private:
    void OnByte(std::uint8_t byte) override;
    void OnFrame();

    PagingSystemScript m_script;
    std::function<std::uint32_t()> m_clock;
    bool m_inFrame = false;
    bool m_awaitCheck = false;
    std::string m_frame;
    std::vector<ReceivedFrame> m_frames;
    int m_badFrames = 0;
    std::vector<std::uint32_t> m_enqTimes;
    int m_callerNaks = 0;
};

} // namespace multitone_test
