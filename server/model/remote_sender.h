// Who keyed a remote-control code or a remote query. The called receiver
// is the one in whose call the code arrived; the channel may also report
// the sender (the caller's number). Where it does, only a sender that is
// the called receiver is answered: a code keyed from another telephone
// into a call is refused.
#pragma once

#include <string>

struct RemoteSender {
    // The called receiver's number; empty when the code came in no call.
    std::string calledNumber;
    // The caller's number as the channel reports it; empty: not reported.
    std::string reportedNumber;
};

// TRUE when the channel reports no sender, or reports the called receiver.
[[nodiscard]] bool IsAllowedSender(const RemoteSender& sender);
