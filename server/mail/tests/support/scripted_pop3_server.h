// The scripted POP3 stand-in for what a real server will not do: the
// scripted loopback server of the SMTP tests (one connection at a time,
// every byte the client sent recorded) playing POP3 scripts written from
// RFC 1939: the greeting, CAPA, USER and PASS, and multi-line replies with
// their byte-stuffing and terminating line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/mail/tests/support/scripted_smtp_server.h"

using ScriptedPop3Server = ScriptedSmtpServer;

namespace pop3_script {
using smtp_script::Close;
using smtp_script::Endless;
using smtp_script::Join;
using smtp_script::Pause;
using smtp_script::Read;
using smtp_script::Say;
using smtp_script::Silence;

// A mail's lines with a "." put before each line that begins with one.
inline std::string Stuffed(std::string_view mail) {
    std::string stuffed;
    for (std::size_t i = 0; i < mail.size(); ++i) {
        if (mail[i] == '.' && (i == 0 || mail[i - 1] == '\n')) {
            stuffed += '.';
        }
        stuffed += mail[i];
    }
    return stuffed;
}

// The greeting, CAPA (with `capabilities`; none: CAPA is refused, as a
// server of RFC 1939 alone does) and the login.
inline std::vector<SmtpStep> Login(const std::vector<std::string>& capabilities = {"USER"}) {
    std::vector<SmtpStep> steps = {Say("+OK standin POP3 ready\r\n"), Read("CAPA")};
    if (capabilities.empty()) {
        steps.push_back(Say("-ERR unknown command\r\n"));
    } else {
        std::string reply = "+OK capabilities follow\r\n";
        for (const std::string& capability : capabilities) {
            reply += capability + "\r\n";
        }
        steps.push_back(Say(reply + ".\r\n"));
    }
    steps.insert(steps.end(), {Read("USER "), Say("+OK\r\n"), Read("PASS "),
                               Say("+OK maildrop locked and ready\r\n")});
    return steps;
}

// RETR `number` answered with `status` and the mail, stuffed and ended.
inline std::vector<SmtpStep> Retrieve(int number, const std::string& status,
                                      std::string_view mail) {
    return {Read("RETR " + std::to_string(number) + "\r\n"),
            Say(status + "\r\n" + Stuffed(mail) + ".\r\n")};
}

inline std::vector<SmtpStep> Quit() {
    return {Read("QUIT"), Say("+OK bye\r\n")};
}
} // namespace pop3_script
