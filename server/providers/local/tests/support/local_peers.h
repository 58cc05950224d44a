// The peers of the local providers' tests and bench: the stand-in mail
// program in a folder of its own, exim4 in a private configuration that
// delivers into a folder (no network, no system spool), and the run of a
// small program whose output a test reads.
#pragma once

#include <string>
#include <vector>

namespace local_test {

// What a program wrote to its standard output; empty when it did not end
// within `timeoutMs`.
std::string RunForOutput(const std::vector<std::string>& arguments, int timeoutMs = 10000);

// The stand-in mail program (tests/support/sendmail_stand_in.py) as
// "sendmail" in `folder`, which it records into.
class MailStandIn {
public:
    explicit MailStandIn(std::string folder);
    [[nodiscard]] const std::string& Program() const { return m_program; }
    // The JSON cue of the next runs ("{}": accept every mail at once).
    void Cue(const std::string& json) const;
    // How many mails it got, and the arguments (JSON) and input of the n-th, from 1.
    [[nodiscard]] int Count() const;
    [[nodiscard]] std::string Arguments(int n) const;
    [[nodiscard]] std::string Input(int n) const;

private:
    std::string m_folder;
    std::string m_program;
};

// exim4 run as a mail program: "sendmail" in `folder` starts it with a
// private configuration whose only transport appends to the maildir
// `folder`/mail. Available is false when exim4 is not installed.
class PrivateExim {
public:
    static constexpr const char* kExim = "/usr/sbin/exim4";

    explicit PrivateExim(std::string folder);
    [[nodiscard]] bool Available() const { return m_available; }
    [[nodiscard]] const std::string& Program() const { return m_program; }
    // The mails delivered, each as read by Python's email package: lines
    // "header NAME VALUE" and "body TEXT".
    [[nodiscard]] std::vector<std::vector<std::string>> Mails() const;
    // exim's own log, for a failure's message.
    [[nodiscard]] std::string Log() const;

private:
    std::string m_folder;
    std::string m_program;
    bool m_available = false;
};

} // namespace local_test
