// The client of the time-control program: one request document per pipe
// connection to its local pipe "ValdrinChronvale", one reply of at most
// 4000 bytes. Every wait is bounded (a busy pipe, the reply), so the engine
// thread never hangs on the program; a reply counts only from a peer that
// runs as the server's own user or the configured one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

struct TimeControlLink {
    static constexpr std::size_t kMaxReply = 4000;
    std::string pipeName = "ValdrinChronvale";
    int attempts = 3;
    // How long a busy pipe is waited for, per attempt.
    std::chrono::milliseconds busyWait{1000};
    // Beyond this the request counts as unanswered.
    std::chrono::milliseconds replyWait{3000};
    // The user the program runs as when it is not the server's own.
    std::optional<uid_t> allowedUser;
};

// Whether the program's socket is there to be asked.
[[nodiscard]] bool IsChronvaleListening(const TimeControlLink& link);

// The reply to `request` (8-bit texts in Windows-1252, the request sent
// with its terminating NUL, the reply up to its first NUL); empty on every
// failure.
[[nodiscard]] std::string SendChronvaleRequest(const std::string& request,
                                               const TimeControlLink& link = {});

// A user name or number of the settings; none for an empty or unknown one.
[[nodiscard]] std::optional<uid_t> ResolveUser(const std::string& text);
