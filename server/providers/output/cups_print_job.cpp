// A job to a CUPS queue through `lp`, polled from the owner's steps.
#include "server/providers/output/cups_print_job.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/text.h"

namespace {

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Splits at the first colon: "print:631" is checked as the name "print" and the port 631. A second
// colon lands in the port and fails the digit test.
bool IsValidHost(std::string_view host) {
    std::string_view name = host;
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        // The order matters: with one to five digits assured, stol can neither throw nor overflow.
        // Five digits still reach 99999, so the limit of 65535 is tested last.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stol(std::string(port)) > 65535) {
            return false;
        }
        name = host.substr(0, colon);
    }
    if (name.empty() || name.size() > CupsPrintJob::kMaxHostLength || name.front() == '-' ||
        name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool IsValidQueue(std::string_view queue) {
    // A leading "-" is refused because `lp` could take such an argument for an option.
    if (queue.empty() || queue.size() > CupsPrintJob::kMaxQueueLength || queue.front() == '-') {
        return false;
    }
    for (const char c : queue) {
        if (!IsAsciiAlnum(c) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// A file in memory for the child's input or output.
platform::UniqueFd MemoryFile(const char* name) {
    return platform::UniqueFd(::memfd_create(name, MFD_CLOEXEC));
}

} // namespace

CupsPrintJob::~CupsPrintJob() {
    Cancel();
}

bool CupsPrintJob::IsNetworkPath(std::string_view printerName) {
    return printerName.size() >= 2 && printerName[0] == '\\' && printerName[1] == '\\';
}

std::optional<CupsPrintJob::Target> CupsPrintJob::ParseNetworkPath(std::string_view printerName,
                                                                   std::string& error) {
    if (!IsNetworkPath(printerName)) {
        error = "the name does not begin with \"\\\\\"";
        return std::nullopt;
    }
    const std::string_view rest = printerName.substr(2);
    // The first backslash after the host ends it, so "\\srv\laser" gives "srv" and "laser". A
    // further backslash stays in the queue and fails IsValidQueue; with none at all the queue is
    // empty and is refused as well.
    const std::size_t slash = rest.find('\\');
    Target target;
    target.host = std::string(rest.substr(0, slash));
    target.queue =
        slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
    if (!IsValidHost(target.host)) {
        error = "the host \"" + target.host + "\" is no host name CUPS allows";
        return std::nullopt;
    }
    if (!IsValidQueue(target.queue)) {
        error = "the queue \"" + target.queue + "\" is no queue name CUPS allows";
        return std::nullopt;
    }
    return target;
}

bool CupsPrintJob::Start(const Target& target, std::string_view bytes) {
    Cancel();
    m_errorText.clear();
    // Failed is set before anything can go wrong, so each early return leaves a finished state;
    // only a started child changes it to Running.
    m_state = State::Failed;
    platform::UniqueFd input = MemoryFile("print-job");
    m_errorOutput = MemoryFile("print-job-errors");
    if (!input || !m_errorOutput) {
        m_errorText = FormatText("CupsPrintJob::Start: no memory file: %s", std::strerror(errno));
        return false;
    }
    std::size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from `done`. Afterwards the
    // offset stands at the end and must go back to 0, because the child reads through the same
    // open file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(input.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_errorText = FormatText("CupsPrintJob::Start: the job does not fit in memory: %s",
                                     std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    (void)::lseek(input.Get(), 0, SEEK_SET);
    platform::ChildSetup setup;
    setup.arguments = {kLpProgram, "-h", target.host, "-d", target.queue};
    setup.standardInput = input.Get();
    setup.standardError = m_errorOutput.Get();
    setup.ownProcessGroup = true;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        m_errorText = "CupsPrintJob::Start: " + child.error();
        return false;
    }
    m_child = std::move(*child);
    m_state = State::Running;
    return true;
}

CupsPrintJob::State CupsPrintJob::Poll() {
    // The result is settled once: after Accepted or Failed, further calls return it without asking
    // the child again.
    if (m_state != State::Running) {
        return m_state;
    }
    const std::optional<platform::ChildExit> exit = m_child.Poll();
    if (!exit) {
        return m_state;
    }
    if (exit->exitCode == 0) {
        m_state = State::Accepted;
        m_errorOutput.Reset();
        return m_state;
    }
    m_state = State::Failed;
    // What `lp` wrote is appended after the exit code or signal, for example "lp ended with 1: "
    // and then its text.
    std::string said = TakeErrorOutput();
    m_errorText = exit->signal != 0
                      ? FormatText("CupsPrintJob::Poll: lp ended by signal %d", exit->signal)
                      : FormatText("CupsPrintJob::Poll: lp ended with %d", exit->exitCode);
    if (!said.empty()) {
        m_errorText += ": " + said;
    }
    return m_state;
}

void CupsPrintJob::Cancel() {
    // Only a running job turns into Failed here. A job that is already Accepted or Failed keeps
    // its state and text, and just the error file is released.
    if (m_state == State::Running && m_child.IsStarted()) {
        (void)m_child.Kill();
        m_state = State::Failed;
        m_errorText = "CupsPrintJob::Cancel: lp was ended";
    }
    m_errorOutput.Reset();
}

std::string CupsPrintJob::TakeErrorOutput() {
    std::string text;
    if (!m_errorOutput) {
        return text;
    }
    char buffer[kMaxErrorText];
    // The child's writes moved the shared file offset, so pread names offset 0 itself. At most
    // kMaxErrorText bytes are taken; the rest is dropped with the file.
    const ssize_t n = ::pread(m_errorOutput.Get(), buffer, sizeof buffer, 0);
    if (n > 0) {
        text.assign(buffer, static_cast<std::size_t>(n));
    }
    m_errorOutput.Reset();
    TrimText(text);
    // Line breaks and tabs become blanks so the error stays on one line.
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}
