// The real peers of the SMTP tests: the aiosmtpd child and its files, the
// openssl run that makes the certificate, and the recording relay.
#include "server/mail/tests/support/smtp_peers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace {

#ifndef MOLTRANE_SOURCE_DIR
#error "the mail tests need MOLTRANE_SOURCE_DIR"
#endif
#ifndef MOLTRANE_SYSTEM_PYTHON
#error "the mail tests need MOLTRANE_SYSTEM_PYTHON"
#endif

// Provides what the SMTP tests talk to: a Python mail sink run as a child, a short-lived
// certificate, and a relay that copies bytes both ways. The sink's mails are found as numbered
// files in a temporary folder, which AiosmtpdSink polls and reads. RecordingRelay accepts one
// client at a time on its own thread, connects to the target port and lets Carry forward the
// traffic, storing the client's bytes under a mutex. Its destructor writes to an eventfd that both
// of its loops watch, then joins the thread.
const char* const kSinkScript = MOLTRANE_SOURCE_DIR "/server/mail/tests/support/aiosmtpd_sink.py";

// Binds to port 0, so the system chooses a free port. `port` is written only on success; on
// failure the caller's value stays as it was and the returned descriptor is empty.
platform::UniqueFd ListenOnLoopback(std::uint16_t& port) {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 4) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    port = ntohs(address.sin_port);
    return listener;
}

} // namespace

// Cuts at each LF and drops one CR before it, so "a\r\n\r\nb" gives "a", "" and "b". Empty lines
// inside the text are kept, but a line end at the very end adds no empty line, and empty text
// gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string::npos) {
            // A last line without a line end runs to the end of the text; `position` then becomes
            // size + 1, which ends the loop.
            end = text.size();
        }
        std::string line = text.substr(position, end - position);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        position = end + 1;
    }
    return lines;
}

// Runs openssl and waits for it, so both files are there when the paths are returned. The key is
// written without a passphrase (-nodes), as nobody could type one during a test. Callers tell
// failure by the empty paths.
TestCertificate MakeTestCertificate(const std::string& folder) {
    TestCertificate made{folder + "/cert.pem", folder + "/key.pem"};
    platform::ChildSetup setup;
    setup.arguments = {"openssl",
                       "req",
                       "-x509",
                       "-newkey",
                       "ec",
                       "-pkeyopt",
                       "ec_paramgen_curve:prime256v1",
                       "-nodes",
                       "-keyout",
                       made.key,
                       "-out",
                       made.certificate,
                       "-days",
                       "2",
                       "-subj",
                       "/CN=127.0.0.1",
                       "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost"};
    // The program is named without a folder, so it has to be looked up.
    setup.searchPath = true;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        return {};
    }
    const auto exit = child->Wait(std::chrono::seconds(30));
    // No exit status from the wait and a nonzero exit code are both treated as failure.
    if (!exit || exit->exitCode != 0) {
        return {};
    }
    return made;
}

namespace {

// The interpreter, the script and the folder come first, then the optional switches, each directly
// followed by its values. Default options add no switches at all.
std::vector<std::string> SinkArguments(const std::string& folder, const SinkOptions& options) {
    std::vector<std::string> arguments = {MOLTRANE_SYSTEM_PYTHON, kSinkScript, folder};
    if (!options.user.empty()) {
        arguments.insert(arguments.end(), {"--login", options.user, options.password});
    }
    // The certificate path alone decides about TLS, so the empty paths of a failed
    // MakeTestCertificate start a sink without it.
    if (!options.tls.certificate.empty()) {
        arguments.insert(arguments.end(), {"--tls", options.tls.certificate, options.tls.key});
    }
    if (options.discard) {
        arguments.push_back("--discard");
    }
    return arguments;
}

} // namespace

// m_folder is declared before m_peer, so the folder exists when the arguments are built and is
// removed only after the peer is gone. Swapping the two members would break both.
AiosmtpdSink::AiosmtpdSink(const SinkOptions& options)
    : m_peer(SinkArguments(m_folder.Root(), options), "aiosmtpd") {}

bool AiosmtpdSink::WaitForMail(int number) {
    const std::string path = m_folder.Path(std::to_string(number) + ".eml");
    // The steady clock keeps the 30 seconds right even if the system time is changed during the
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        ::usleep(10000);
    }
    return false;
}

std::string AiosmtpdSink::Data(int number) const {
    return ReadFile(m_folder.Path(std::to_string(number) + ".eml"));
}

std::vector<std::string> AiosmtpdSink::Envelope(int number) const {
    return SplitLines(ReadFile(m_folder.Path(std::to_string(number) + ".envelope")));
}

std::vector<std::string> AiosmtpdSink::Summary(int number) const {
    return SplitLines(ReadFile(m_folder.Path(std::to_string(number) + ".summary")));
}

RecordingRelay::RecordingRelay(std::uint16_t targetPort) : m_targetPort(targetPort) {
    m_listener = ListenOnLoopback(m_port);
    m_stopEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The stop event is made before the thread, because Serve polls it from its first pass.
    // Without a listener no thread starts and Port stays 0.
    if (m_listener.IsValid()) {
        m_thread = std::thread([this] { Serve(); });
    }
}

RecordingRelay::~RecordingRelay() {
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so one write is enough for both loops: Carry returns on it, and
    // the next poll in Serve sees it again.
    [[maybe_unused]] const ssize_t written = ::write(m_stopEvent.Get(), &one, sizeof one);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string RecordingRelay::ClientBytes() const {
    const std::scoped_lock lock(m_mutex);
    return m_clientBytes;
}

void RecordingRelay::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener.Get(), POLLIN, 0}, {m_stopEvent.Get(), POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        platform::UniqueFd client(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        platform::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_targetPort);
        if (!client.IsValid() ||
            ::connect(server.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Leaving the pass closes both descriptors, so the client sees its connection end
            // while the relay goes on listening.
            continue;
        }
        // This returns only when the connection ends; until then further clients wait in the
        // listen queue.
        Carry(client.Get(), server.Get());
    }
}

void RecordingRelay::Carry(int client, int server) {
    char buffer[65536];
    for (;;) {
        // Both sides are watched at once because either may speak first; an SMTP server, for one,
        // opens with its greeting.
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stopEvent.Get(), POLLIN, 0}};
        if (::poll(fds, 3, 1000) < 0 && errno != EINTR) {
            return;
        }
        if (fds[2].revents != 0) {
            return;
        }
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            const ssize_t got = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // When either side ends, the whole connection ends: Serve closes both sockets
                // after this return.
                return;
            }
            // The bytes are stored before they are forwarded, so once the server can answer them,
            // ClientBytes already holds them. Nothing is decrypted: after STARTTLS the record
            // holds TLS data.
            if (side == 0) {
                const std::scoped_lock lock(m_mutex);
                m_clientBytes.append(buffer, static_cast<std::size_t>(got));
            }
            const int to = side == 0 ? server : client;
            ssize_t sent = 0;
            // send may take only part of the data. If it takes 3000 of 5000 bytes, the next pass
            // sends the remaining 2000 from offset 3000.
            while (sent < got) {
                const ssize_t n =
                    ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += n;
            }
        }
    }
}
