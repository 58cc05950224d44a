/*
 * Runs pppd as a child whose log goes into a pipe, and lets a watcher thread turn that log into
 * phases and collect the exit. Start checks its input, passes the password through a second pipe,
 * launches the child and then starts Watch. Watch cuts the output into lines for OnLine and polls
 * the child; it alone reaps, and it announces this through m_bReaped and m_ended. Stop only
 * signals, waits for that announcement and joins the thread. The getters read the same state under
 * m_mutex, which must not be held while joining, because the watcher needs it to finish.
 */
#include "platform/ppp_dialer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

// The descriptor at which pppd finds the options that carry the password.
constexpr int kPasswordFd = 3;
// Bounds how long a quiet pipe delays noticing that pppd has exited.
constexpr int kWatchPollMs = 50;
// pppd keeps at most this much of a secret; a longer one is refused rather
// than cut.
constexpr std::size_t kMaxPasswordLength = 256;

// pppd's messages that mark each phase.
struct PhaseMark {
    const char* text;
    PppPhase phase;
};
// The texts are matched as exact substrings, including the two spaces in "local  IP address". An
// IPv4 or an IPv6 address line alone is enough for Connected.
constexpr PhaseMark kPhaseMarks[] = {
    {"Serial connection established", PppPhase::DeviceConnected},
    {"Connect: ", PppPhase::LinkUp},
    {"authentication succeeded", PppPhase::Authenticated},
    {"local  IP address", PppPhase::Connected},
    {"local LL address", PppPhase::Connected},
};

// Watch calls this for codes from 0 up only; a code without a case, such as 9, gives "the link
// failed".
const char* ExitText(int code) {
    switch (code) {
    case 0:
        return "the link ended";
    case 1:
        return "fatal error";
    case 2:
        return "error in the options";
    case 3:
        return "not run with root rights";
    case 4:
        return "the kernel lacks PPP";
    case 5:
        return "stopped by a signal";
    case 6:
        return "the serial port is locked";
    case 7:
        return "the serial port cannot be opened";
    case 8:
        return "the connect script failed";
    case 10:
        return "the link negotiation failed";
    case 11:
        return "the peer failed to authenticate";
    case 15:
        return "the peer does not answer";
    case 16:
        return "the modem hung up";
    case 19:
        return "the peer refused our authentication";
    default:
        return "the link failed";
    }
}

// The password as a word of pppd's options file: quoted, with backslash
// and quote escaped.
std::string QuotedWord(const std::string& text) {
    // For example, a"b\c becomes "a\"b\\c", with the outer quotes included.
    std::string word = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            word += '\\';
        }
        word += c;
    }
    return word + "\"";
}

// A newline would end the password line and make the rest a further option. The cast keeps bytes
// from 0x80 up, as in UTF-8 text, from counting as negative and so as control characters where
// char is signed.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Setting the descriptor to -1 makes a repeated call harmless, so cleanup can name pipe ends that
// were never opened.
void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

PppDialer::PppDialer(PppSetup setup) : m_setup(std::move(setup)) {}

PppDialer::~PppDialer() {
    Stop();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool PppDialer::IsValidPeerName(std::string_view name) {
    // Together with the missing "/" in the allowed set, refusing a leading dot rules out "." and
    // "..", so a name appended to the peers folder stays inside it.
    if (name.empty() || name.size() > 255 || name[0] == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

bool PppDialer::IsInstalled(const PppSetup& setup) {
    struct stat info {};
    // The regular-file test is needed because a directory can pass the X_OK check too.
    return stat(setup.program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(setup.program.c_str(), X_OK) == 0;
}

std::vector<std::string> PppDialer::ListPeers(const PppSetup& setup) {
    std::vector<std::string> peers;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an end iterator, and so an
    // empty list.
    for (const auto& entry : std::filesystem::directory_iterator(setup.peersFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsValidPeerName(name) && entry.is_regular_file(ec)) {
            peers.push_back(name);
        }
    }
    std::sort(peers.begin(), peers.end());
    return peers;
}

Status PppDialer::Start(const std::string& peer, const std::string& password) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_bReaped) {
            return Error{"PppDialer::Start: pppd runs already"};
        }
    }
    // Assigning a new thread over a joinable one would terminate the program. The join is short,
    // since m_bReaped is set in the watcher's last steps, and it happens outside the lock.
    if (m_thread.joinable()) {
        m_thread.join(); // the watcher of the previous run, done
    }
    if (!IsValidPeerName(peer)) {
        return Error{"PppDialer::Start: invalid peer name"};
    }
    struct stat info {};
    const std::string peerFile = m_setup.peersFolder + "/" + peer;
    if (stat(peerFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Error{"PppDialer::Start: no peer \"" + peer + "\""};
    }
    if (HasControlCharacter(password)) {
        return Error{"PppDialer::Start: the password holds a control character"};
    }
    if (password.size() > kMaxPasswordLength) {
        return Error{"PppDialer::Start: the password is longer than pppd takes"};
    }

    // "nodetach" keeps pppd in the process started here, so its exit can be observed; "logfd 1"
    // sends its log to standard output, which is the pipe below.
    std::vector<std::string> arguments = {m_setup.program, "call", peer, "nodetach", "logfd", "1"};
    if (!password.empty()) {
        arguments.push_back("file");
        arguments.push_back("/dev/fd/" + std::to_string(kPasswordFd));
    }
    int output[2] = {-1, -1};
    int secret[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs the process starts; a stray copy of the
    // write end would hold back the end of the output.
    if (pipe2(output, O_CLOEXEC) != 0) {
        return Error{std::string("PppDialer::Start: pipe: ") + std::strerror(errno)};
    }
    if (!password.empty()) {
        const std::string options = "password " + QuotedWord(password) + "\n";
        // Written before a reader exists, so it must fit the pipe's buffer. 256 characters, all
        // escaped, make 512 bytes, and the keyword, space, quotes and newline add 12, giving 524.
        if (pipe2(secret, O_CLOEXEC) != 0 || write(secret[1], options.data(), options.size()) !=
                                                 static_cast<ssize_t>(options.size())) {
            CloseIfOpen(output[0]);
            CloseIfOpen(output[1]);
            CloseIfOpen(secret[0]);
            CloseIfOpen(secret[1]);
            return Error{"PppDialer::Start: cannot pass the password"};
        }
        // With no writer left, pppd reads the end of the options file after this one line.
        CloseIfOpen(secret[1]);
    }

    // Its own process group, so that stopping reaches the scripts it runs.
    ChildSetup setup;
    setup.arguments = std::move(arguments);
    setup.standardOutput = output[1];
    setup.standardError = output[1];
    if (secret[0] >= 0) {
        setup.extraDescriptors.emplace_back(secret[0], kPasswordFd);
    }
    setup.ownProcessGroup = true;
    auto started = ChildProcess::Start(setup);
    // The child has its own copy. If this one stayed open, Watch would never read the end of the
    // output.
    CloseIfOpen(output[1]);
    CloseIfOpen(secret[0]);
    if (!started) {
        CloseIfOpen(output[0]);
        return Error{"PppDialer::Start: " + started.error()};
    }
    // Watch reads until nothing is left; a blocking read there would keep it from polling the
    // child.
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    {
        // The state must be complete before the thread starts, as Watch takes the descriptor and
        // the child from it.
        std::lock_guard lock(m_mutex);
        m_child = std::move(started.value());
        m_bStarted = true;
        m_bReaped = false;
        m_outputFd = output[0];
        m_phase = PppPhase::Starting;
        m_exitCode = -1;
        m_lastMessage.clear();
    }
    m_thread = std::thread(&PppDialer::Watch, this);
    return {};
}

void PppDialer::OnLine(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) {
        return;
    }
    m_lastMessage = line;
    for (const PhaseMark& mark : kPhaseMarks) {
        // The phase only moves forward: a "Connect: " line that arrives after Authenticated
        // changes the last message but not the phase.
        if (line.find(mark.text) != std::string::npos && mark.phase > m_phase) {
            m_phase = mark.phase;
        }
    }
}

void PppDialer::Watch() {
    std::string partial;
    char buffer[1024];
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        fd = m_outputFd;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Once the pipe is closed the count is 0, and the call is just a sleep of kWatchPollMs.
        poll(&p, fd >= 0 ? 1 : 0, kWatchPollMs);
        // Read what there is; at its end (or when pppd ended) close the pipe.
        while (fd >= 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                partial.append(buffer, static_cast<std::size_t>(n));
                // A read may stop in mid-line: "abc\nde" passes "abc" on and keeps "de" for the
                // next read.
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                    OnLine(partial.substr(0, end));
                    partial.erase(0, end + 1);
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            }
            // At the end of the output, or on a read error, a last line without a newline is still
            // reported.
            OnLine(partial);
            partial.clear();
            CloseIfOpen(fd);
        }
        std::lock_guard lock(m_mutex);
        // Reaped under the lock, so that Stop never signals a process id that
        // is no longer ours.
        const auto exit = m_child.Poll();
        if (!exit) {
            continue;
        }
        // Everything about the end changes under one lock, so no getter sees Ended while the exit
        // code is still the old one.
        m_bReaped = true;
        m_phase = PppPhase::Ended;
        m_exitCode = exit->exitCode;
        // This replaces pppd's own last line. A negative code is worded as "killed".
        m_lastMessage = "pppd ended with code " + std::to_string(m_exitCode) + " (" +
                        (m_exitCode >= 0 ? ExitText(m_exitCode) : "killed") + ")";
        // A script that pppd started may still hold the write end, so the pipe can be open here
        // although pppd is gone.
        CloseIfOpen(fd);
        m_outputFd = -1;
        m_ended.notify_all();
        return;
    }
}

// Returns at once if the watcher has already reaped, and false on timeout. The wait releases the
// mutex, which Watch needs to report the end.
bool PppDialer::WaitForEnd(int ms) {
    std::unique_lock lock(m_mutex);
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bReaped; });
}

// Also true when pppd had already ended by itself. With the default of 5000 ms, the two waits take
// up to about 10 seconds together.
bool PppDialer::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_bStarted) {
            return false; // never started
        }
        if (!m_bReaped) {
            m_child.Signal(SIGTERM);
        }
    }
    if (!WaitForEnd(m_setup.stopWaitMs)) {
        {
            std::lock_guard lock(m_mutex);
            // Checked again because the watcher may have reaped pppd between the timeout and this
            // lock.
            if (!m_bReaped) {
                m_child.Signal(SIGKILL);
            }
        }
        WaitForEnd(m_setup.stopWaitMs);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::lock_guard lock(m_mutex);
    // From here a second Stop returns false until the next Start.
    m_bStarted = false;
    return true;
}

PppPhase PppDialer::GetPhase() {
    std::lock_guard lock(m_mutex);
    return m_phase;
}

bool PppDialer::IsRunning() {
    std::lock_guard lock(m_mutex);
    return !m_bReaped;
}

int PppDialer::GetExitCode() {
    std::lock_guard lock(m_mutex);
    return m_exitCode;
}

std::string PppDialer::GetLastMessage() {
    std::lock_guard lock(m_mutex);
    return m_lastMessage;
}

} // namespace platform
