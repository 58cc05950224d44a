// UserTerminals writes a short text to the terminals of users logged in on
// this machine, as write(1) does. It stands in for the messenger service of
// the system this one replaces.
//
// The terminals come from the login records (utmp, read with getutxent);
// only those that accept messages (the group write bit that `mesg y` sets)
// are written to. A terminal is opened without blocking and without
// becoming our controlling terminal, and one that does not take the whole
// text at once is skipped, so no write waits for a reader. Only character
// devices below the device folder count, whatever a record names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct UserTerminalsSetup {
    // The login records; empty: the system's.
    std::string utmpPath;
    // Where a record's terminal line lies.
    std::string deviceFolder = "/dev";
};

// One terminal of a logged-in user.
struct UserTerminal {
    std::string user;
    std::string device; // the full path
};

// What one write came to.
struct TerminalDelivery {
    std::size_t written = 0;  // terminals that took the whole text
    std::size_t busy = 0;     // took nothing or part of it at once
    std::size_t refusing = 0; // accept no messages (mesg n) or are no terminal
    std::size_t failed = 0;   // did not open or failed to write
};

class UserTerminals {
public:
    explicit UserTerminals(UserTerminalsSetup setup = {}) : m_setup(std::move(setup)) {}

    // The terminals of `user`, or of every user when it is empty, once each.
    [[nodiscard]] std::vector<UserTerminal> Find(const std::string& user) const;
    // `text` to each terminal.
    [[nodiscard]] TerminalDelivery Write(const std::vector<UserTerminal>& terminals,
                                         std::string_view text) const;

    // This machine's name, as gethostname gives it.
    [[nodiscard]] static std::string HostName();
    // ".", "localhost", a loopback address or this machine's name (with or
    // without its domain), in any case.
    [[nodiscard]] static bool NamesThisMachine(const std::string& name);
    // A user account of this machine.
    [[nodiscard]] static bool IsLocalUser(const std::string& user);

private:
    UserTerminalsSetup m_setup;
};

} // namespace platform
