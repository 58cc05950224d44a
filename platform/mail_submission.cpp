// One mail through the local mail transfer agent, polled by its owner.
#include "platform/mail_submission.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Mail on a local pipe ends its lines with LF alone.
std::string WithUnixLineEnds(std::string_view mail) {
    std::string out;
    out.reserve(mail.size());
    // Only a CR directly before an LF is dropped; a lone CR stays in the mail. "a\r\nb\rc" comes
    // out as "a\nb\rc", and "\r\r\n" as "\r\n".
    for (std::size_t i = 0; i < mail.size(); ++i) {
        if (mail[i] == '\r' && i + 1 < mail.size() && mail[i + 1] == '\n') {
            continue;
        }
        out.push_back(mail[i]);
    }
    return out;
}

} // namespace

MailSubmission::~MailSubmission() {
    Cancel();
}

bool MailSubmission::CanRun(const std::string& program, std::string& error) {
    struct stat info {};
    if (program.empty() || program.front() != '/') {
        error = "the mail program \"" + program + "\" is no absolute path";
        return false;
    }
    if (::stat(program.c_str(), &info) != 0) {
        error = "the mail program " + program + " is missing: " + std::strerror(errno);
        return false;
    }
    // The type has to be tested too, since access with X_OK also succeeds on a directory that may
    // be searched. stat follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        error = "the mail program " + program + " cannot be run";
        return false;
    }
    return true;
}

std::string MailSubmission::OwnLogin() {
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    // An account without an entry gives a return of 0 with a null result, so both are tested. The
    // name points into buffer and is copied into the returned string before buffer goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && entry.pw_name != nullptr && *entry.pw_name != '\0') {
        return entry.pw_name;
    }
    return std::to_string(::geteuid());
}

bool MailSubmission::Start(const std::string& program, std::string_view mail) {
    // Cancel comes first because it may set m_state and m_errorText, which are reset right after
    // it. The state is Failed until the child runs, so every early return below leaves it right.
    Cancel();
    m_state = State::Failed;
    m_errorText.clear();
    m_errorOutput.clear();
    m_exit = ChildExit{};
    m_input = WithUnixLineEnds(mail);
    m_written = 0;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        m_errorText = std::string("MailSubmission::Start: no socket pair: ") + std::strerror(errno);
        return false;
    }
    UniqueFd ours(sockets[0]);
    UniqueFd theirs(sockets[1]);
    // The child reads only.
    (void)::shutdown(theirs.Get(), SHUT_WR);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        m_errorText = std::string("MailSubmission::Start: no pipe: ") + std::strerror(errno);
        return false;
    }
    UniqueFd errorRead(errors[0]);
    // Our copies of the child's ends close when Start returns. If they stayed open, the error pipe
    // would not report its end after the child is gone, and the input socket would not report that
    // its reader has closed.
    UniqueFd errorWrite(errors[1]);
    // Only our two ends stop blocking; the child keeps ordinary blocking descriptors for its
    // standard input and error output.
    if (::fcntl(ours.Get(), F_SETFL, O_NONBLOCK) != 0 ||
        ::fcntl(errorRead.Get(), F_SETFL, O_NONBLOCK) != 0) {
        m_errorText = std::string("MailSubmission::Start: ") + std::strerror(errno);
        return false;
    }
    ChildSetup setup;
    setup.arguments = {program, "-t", "-i"};
    setup.standardInput = theirs.Get();
    setup.standardError = errorWrite.Get();
    setup.ownProcessGroup = true;
    auto child = ChildProcess::Start(setup);
    if (!child) {
        m_errorText = "MailSubmission::Start: " + child.error();
        return false;
    }
    m_child = std::move(*child);
    m_inputSocket = std::move(ours);
    m_errorPipe = std::move(errorRead);
    m_state = State::Running;
    // A mail that fits into the socket buffer is handed over whole here, with its end signalled,
    // before the first Poll.
    WriteInput();
    return true;
}

// Resumes at m_written, so a partial send goes on at the next call. Once the socket is reset a
// further call does nothing.
void MailSubmission::WriteInput() {
    while (m_inputSocket && m_written < m_input.size()) {
        const ssize_t n = ::send(m_inputSocket.Get(), m_input.data() + m_written,
                                 m_input.size() - m_written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // The child closed its input: what it says about it comes by its exit.
        m_inputSocket.Reset();
        return;
    }
    // An empty mail gets here without a single send, and its child reads the end of the input at
    // once.
    if (m_inputSocket && m_written == m_input.size()) {
        // The end of the input tells the program the mail is whole.
        m_inputSocket.Reset();
    }
}

void MailSubmission::DrainErrors() {
    // Bounded per poll, so that a child flooding its error output cannot
    // hold the caller; what stays in the pipe is read at the next poll.
    char buffer[4096];
    for (int reads = 0; reads < 16 && m_errorPipe; ++reads) {
        const ssize_t n = ::read(m_errorPipe.Get(), buffer, sizeof buffer);
        if (n > 0) {
            // The kept text never grows past kMaxErrorBytes, so this cannot wrap. With 900 bytes
            // kept and 300 read, 100 are added; at 1000 nothing is added, yet reading still
            // empties the pipe for the child.
            const std::size_t room = kMaxErrorBytes - m_errorOutput.size();
            m_errorOutput.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            m_errorPipe.Reset();
        }
        return;
    }
}

MailSubmission::State MailSubmission::Poll() {
    if (m_state != State::Running) {
        return m_state;
    }
    WriteInput();
    DrainErrors();
    const std::optional<ChildExit> exit = m_child.Poll();
    if (!exit) {
        return m_state;
    }
    // Whatever the child wrote between the drain above and its exit is still in the pipe, and
    // CloseAll would discard it.
    DrainErrors();
    m_exit = *exit;
    m_state = State::Ended;
    CloseAll();
    return m_state;
}

void MailSubmission::Cancel() {
    // Only a running child changes the state here: after Ended, the exit, the state and the kept
    // error output survive a Cancel.
    if (m_state == State::Running && m_child.IsStarted()) {
        // Ended without waiting for it: the reaper takes it once it is gone.
        m_child.Signal(SIGKILL);
        m_child.LeaveRunning();
        m_state = State::Failed;
        m_errorText = "MailSubmission::Cancel: the mail program was ended";
    }
    CloseAll();
}

void MailSubmission::CloseAll() {
    m_inputSocket.Reset();
    m_errorPipe.Reset();
    // Input and m_written go back together, since PendingInput subtracts them unsigned and would
    // wrap if an old m_written outlived the text.
    m_input.clear();
    m_input.shrink_to_fit();
    m_written = 0;
}

std::string MailSubmission::FirstErrorLine() const {
    // Without an LF, find gives npos and substr takes the whole text.
    std::string line = m_errorOutput.substr(0, m_errorOutput.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    for (char& c : line) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would count as negative
        // and be blanked. DEL is the one control character above 0x1F tested here.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

} // namespace platform
