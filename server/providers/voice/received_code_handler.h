// What the acknowledgement listener of a modem line hands to the engine:
// the short messages it read and the ring sequences it counted. The engine
// decides what a text means and what its sender may do with it.
#pragma once

#include <string>

class ReceivedCodeHandler {
public:
    ReceivedCodeHandler() = default;
    ReceivedCodeHandler(const ReceivedCodeHandler&) = delete;
    ReceivedCodeHandler& operator=(const ReceivedCodeHandler&) = delete;
    virtual ~ReceivedCodeHandler() = default;

    // One received short message; `source` is the line label, ":" and the
    // sender. The text is data: it is never expanded.
    virtual void HandleReceivedText(const std::string& source, const std::string& sender,
                                    const std::string& text) = 0;
    // "WaitRings" rings counted on a mobile line: the code "*" from the
    // caller the modem reported (empty: none reported).
    virtual void HandleRingCode(const std::string& source, const std::string& caller) = 0;
    // A ring sequence ended unanswered: the remote-control command "*".
    virtual void HandleUnansweredRings(const std::string& source, const std::string& caller) = 0;
};
