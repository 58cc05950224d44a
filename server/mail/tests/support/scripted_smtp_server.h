// A scripted SMTP server on loopback for what a real server will not do:
// it serves one connection at a time with a script of steps written from
// RFC 5321 (say a reply, read a command line, read the mail data up to its
// lone "." line, fall silent, close, send without end) and records every
// byte the client sent. Its thread is stopped and joined when it goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

struct SmtpStep {
    enum class Kind {
        Say,      // send `text` as it stands
        Read,     // read one command line (it must begin with `text`)
        ReadData, // read the mail data up to and including "\r\n.\r\n"
        Silence,  // send nothing and read on until the client goes
        Close,    // close the connection
        Endless,  // send `text` over and over until the client goes
        Pause,    // let `text` milliseconds pass (short), so that the
                  // client reads what came before on its own
    };
    Kind kind;
    std::string text;
};

namespace smtp_script {
inline SmtpStep Say(std::string text) {
    return {SmtpStep::Kind::Say, std::move(text)};
}
inline SmtpStep Read(std::string prefix) {
    return {SmtpStep::Kind::Read, std::move(prefix)};
}
inline SmtpStep ReadData() {
    return {SmtpStep::Kind::ReadData, {}};
}
inline SmtpStep Silence() {
    return {SmtpStep::Kind::Silence, {}};
}
inline SmtpStep Close() {
    return {SmtpStep::Kind::Close, {}};
}
inline SmtpStep Endless(std::string text) {
    return {SmtpStep::Kind::Endless, std::move(text)};
}
inline SmtpStep Pause(int milliseconds) {
    return {SmtpStep::Kind::Pause, std::to_string(milliseconds)};
}
// The greeting, the EHLO exchange with `keywords` ("STARTTLS", "AUTH LOGIN").
std::vector<SmtpStep> Opening(const std::vector<std::string>& keywords = {});
// The steps of `first`, then those of `second`.
std::vector<SmtpStep> Join(std::vector<SmtpStep> first, const std::vector<SmtpStep>& second);
} // namespace smtp_script

class ScriptedSmtpServer {
public:
    // Every connection gets the same script.
    explicit ScriptedSmtpServer(std::vector<SmtpStep> script);
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;
    ~ScriptedSmtpServer();

    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    // Everything the clients sent, in order.
    [[nodiscard]] std::string Received() const;
    // Lines that did not begin as the script said, one text each.
    [[nodiscard]] std::vector<std::string> Mismatches() const;
    // Waits (at most 10 s) until `count` connections ended.
    bool WaitForConnections(int count);

private:
    void Serve();
    void Play(int fd);
    // One line (with its CR LF) from the client; false when it went.
    bool ReadLine(int fd, std::string& pending, std::string& line);
    bool WaitReadable(int fd);

    std::vector<SmtpStep> m_script;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_stopEvent;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_received;
    std::vector<std::string> m_mismatches;
    int m_connectionsEnded = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
