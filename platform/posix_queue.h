// PosixQueueSender puts messages into an existing POSIX message queue of
// this machine. It stands in for the message queuing service of the system
// this one replaces.
//
// The queue is opened write-only and without blocking, and never created:
// a missing queue is the peer's fault, not ours to make. A message is sent
// whole or not at all; a full queue answers at once instead of waiting.
#pragma once

#include <mqueue.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class PosixQueueSender {
public:
    enum class SendResult { Sent, Full, TooLong, Failed };

    PosixQueueSender() = default;
    PosixQueueSender(const PosixQueueSender&) = delete;
    PosixQueueSender& operator=(const PosixQueueSender&) = delete;
    ~PosixQueueSender() { Close(); }

    // A queue name as the system takes it: "/" and at least one further
    // character, no other "/", at most 255 characters.
    [[nodiscard]] static bool IsValidName(std::string_view name);

    // Opens the queue `name` ("/name"); false with the reason in ErrorText
    // (IsMissing tells a queue that does not exist).
    bool Open(const std::string& name);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_queue != static_cast<mqd_t>(-1); }
    // The largest message the open queue takes.
    [[nodiscard]] std::size_t MaxMessageSize() const { return m_maxMessageSize; }

    // One message of priority 0.
    SendResult Send(std::string_view bytes);

    [[nodiscard]] bool IsMissing() const { return m_missing; }
    [[nodiscard]] const std::string& ErrorText() const { return m_errorText; }

private:
    mqd_t m_queue = static_cast<mqd_t>(-1);
    std::size_t m_maxMessageSize = 0;
    bool m_missing = false;
    std::string m_name;
    std::string m_errorText;
};

} // namespace platform
