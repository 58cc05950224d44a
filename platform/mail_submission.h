// MailSubmission hands one composed mail to the local mail transfer agent:
// `sendmail -t -i`, which takes the recipients from the mail's own header
// and reads the input to its end (a lone "." ends nothing). It stands in
// for the mail client interface of the system this one replaces.
//
// The program runs as a child without a shell. Its input is a socket of
// ours written without blocking from the owner's polls, so a program that
// reads slowly or stops early never holds the caller (and never raises
// SIGPIPE); its error output is a pipe drained at every poll, of which the
// first kMaxErrorBytes are kept and the rest dropped, so a flood costs no
// memory. Nothing here waits: the owner polls and ends the child when its
// own deadline passes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace platform {

struct MailSubmissionSetup {
    std::string program = "/usr/sbin/sendmail";
};

class MailSubmission {
public:
    static constexpr std::size_t kMaxErrorBytes = 1000;

    enum class State { Idle, Running, Ended, Failed };

    MailSubmission() = default;
    MailSubmission(const MailSubmission&) = delete;
    MailSubmission& operator=(const MailSubmission&) = delete;
    // A child still running is ended.
    ~MailSubmission();

    // True when `program` is a file we may run; else the reason in `error`.
    [[nodiscard]] static bool CanRun(const std::string& program, std::string& error);
    // The login name of the account we run under (its number without one),
    // which the mail system qualifies into the sender's address.
    [[nodiscard]] static std::string OwnLogin();

    // Starts `program -t -i` for the mail (header and body, lines ended
    // by LF or CR LF). False, with the reason in ErrorText, when it does
    // not start.
    bool Start(const std::string& program, std::string_view mail);
    // Writes what the child takes of the input, reads its error output and
    // reaps it once it has ended: Running until then, Ended with its exit
    // afterwards.
    State Poll();
    // Ends a running child.
    void Cancel();

    [[nodiscard]] State GetState() const { return m_state; }
    // How the child ended (Ended only).
    [[nodiscard]] const ChildExit& GetExit() const { return m_exit; }
    // The first line of what the child wrote to its error output.
    [[nodiscard]] std::string FirstErrorLine() const;
    // Everything kept of its error output (at most kMaxErrorBytes).
    [[nodiscard]] const std::string& ErrorOutput() const { return m_errorOutput; }
    // Why the child did not start.
    [[nodiscard]] const std::string& ErrorText() const { return m_errorText; }
    [[nodiscard]] std::size_t PendingInput() const { return m_input.size() - m_written; }

private:
    void WriteInput();
    void DrainErrors();
    void CloseAll();

    ChildProcess m_child;
    UniqueFd m_inputSocket;
    UniqueFd m_errorPipe;
    std::string m_input;
    std::size_t m_written = 0;
    std::string m_errorOutput;
    std::string m_errorText;
    ChildExit m_exit;
    State m_state = State::Idle;
};

} // namespace platform
