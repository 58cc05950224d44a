// The SMTP client's worker thread.
#include "server/providers/gateway/smtp_worker.h"

#include <chrono>
#include <utility>

namespace gateway {

SmtpWorker::~SmtpWorker() {
    Stop();
}

bool SmtpWorker::Start(std::function<bool(CSMTP&)> operation) {
    if (m_thread.joinable()) {
        return false;
    }
    m_done.store(false);
    m_thread = std::thread([this, operation = std::move(operation)] {
        m_answer = operation(m_client);
        m_done.store(true, std::memory_order_release);
    });
    return true;
}

std::optional<bool> SmtpWorker::TakeAnswer() {
    if (!m_thread.joinable() || !m_done.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    m_thread.join();
    return m_answer;
}

void SmtpWorker::Cancel() {
    if (m_thread.joinable()) {
        m_client.Cancel();
    }
}

void SmtpWorker::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    // A cancel that comes before the client opened its connection is
    // forgotten by the opening, so it is repeated until the thread ends.
    while (!m_done.load(std::memory_order_acquire)) {
        m_client.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_thread.join();
}

} // namespace gateway
