// Messages into an existing POSIX message queue.
#include "platform/posix_queue.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool PosixQueueSender::IsValidName(std::string_view name) {
    // The size test comes first, so front() is never called on an empty name. "/" is refused, "/a"
    // passes and "/a/b" is refused. A NUL is refused because c_str() would hand the system a name
    // cut off there.
    return name.size() >= 2 && name.size() <= 255 && name.front() == '/' &&
           name.find('/', 1) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool PosixQueueSender::Open(const std::string& name) {
    // A failed Open therefore leaves the sender closed, even when another queue was open before.
    Close();
    m_missing = false;
    m_errorText.clear();
    m_name = name;
    if (!IsValidName(name)) {
        m_errorText = "PosixQueueSender::Open: \"" + name + "\" is no queue name";
        return false;
    }
    const mqd_t queue = ::mq_open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) {
        m_missing = errno == ENOENT;
        m_errorText = "PosixQueueSender::Open: the queue " + name +
                      (m_missing ? " does not exist"
                                 : std::string(" does not open: ") + std::strerror(errno));
        return false;
    }
    struct mq_attr attributes {};
    // The descriptor stays local until the size limit is known, so a failure here closes it and
    // IsOpen stays false.
    if (::mq_getattr(queue, &attributes) != 0) {
        m_errorText = "PosixQueueSender::Open: the queue " + name +
                      " tells no attributes: " + std::strerror(errno);
        (void)::mq_close(queue);
        return false;
    }
    m_queue = queue;
    m_maxMessageSize = static_cast<std::size_t>(attributes.mq_msgsize);
    return true;
}

// Calling it again does nothing more; the error text and the missing flag survive it.
void PosixQueueSender::Close() {
    if (IsOpen()) {
        (void)::mq_close(m_queue);
        m_queue = static_cast<mqd_t>(-1);
    }
    m_maxMessageSize = 0;
}

PosixQueueSender::SendResult PosixQueueSender::Send(std::string_view bytes) {
    m_errorText.clear();
    if (!IsOpen()) {
        m_errorText = "PosixQueueSender::Send: no queue is open";
        return SendResult::Failed;
    }
    // A message of exactly the limit passes: with a limit of 8192, 8193 bytes is the first size
    // refused.
    if (bytes.size() > m_maxMessageSize) {
        m_errorText = "PosixQueueSender::Send: the message of " + std::to_string(bytes.size()) +
                      " bytes is longer than the " + std::to_string(m_maxMessageSize) +
                      " bytes the queue " + m_name + " takes";
        return SendResult::TooLong;
    }
    // Only an interrupted call is repeated. A failed mq_send has queued nothing, so the retry
    // cannot send the message twice.
    while (::mq_send(m_queue, bytes.data(), bytes.size(), 0) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // O_NONBLOCK, set in Open, turns a full queue into EAGAIN instead of a wait.
        if (errno == EAGAIN) {
            m_errorText = "PosixQueueSender::Send: the queue " + m_name + " is full";
            return SendResult::Full;
        }
        if (errno == EMSGSIZE) {
            m_errorText = "PosixQueueSender::Send: the queue " + m_name + " takes no message of " +
                          std::to_string(bytes.size()) + " bytes";
            return SendResult::TooLong;
        }
        m_errorText = "PosixQueueSender::Send: the queue " + m_name +
                      " refused the message: " + std::strerror(errno);
        return SendResult::Failed;
    }
    return SendResult::Sent;
}

} // namespace platform
