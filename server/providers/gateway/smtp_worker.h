// The worker thread on which the e-mail provider runs its SMTP client, so
// that a server's waits never hold the engine thread: the provider starts
// one operation, its state polls for the answer in later steps, and Stop
// cancels a wait in progress and joins the thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "server/mail/smtp.h"

namespace gateway {

class SmtpWorker {
public:
    explicit SmtpWorker(CSMTP& client) : m_client(client) {}
    // Cancels and joins.
    ~SmtpWorker();
    SmtpWorker(const SmtpWorker&) = delete;
    SmtpWorker& operator=(const SmtpWorker&) = delete;

    // Runs `operation` on a new thread; false while one still runs. The
    // client belongs to the thread until TakeAnswer answered.
    bool Start(std::function<bool(CSMTP&)> operation);
    [[nodiscard]] bool IsRunning() const { return m_thread.joinable(); }
    // The operation's answer once it ended (the thread joined), else none.
    [[nodiscard]] std::optional<bool> TakeAnswer();
    // Ends the client's wait in progress; the operation answers false soon.
    void Cancel();
    // Cancel, then join: the client is the caller's again.
    void Stop();

private:
    CSMTP& m_client;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    bool m_answer = false;
};

} // namespace gateway
