// The simulated text display: one thread reads the pty's master end or the
// accepted connection, frames the telegrams and answers them.
#include "server/providers/display/tests/support/text_display_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "server/providers/display/display_telegrams.h"

namespace display_test {

namespace {

// A write may take part of the bytes, so the next one goes on from there. On an error the rest is
// dropped and the caller is not told.
void WriteAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) {
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

} // namespace

// Opens a pty and enters its slave end in the INI file as the given COM port, where the provider
// under test finds it. Without a pty no line is written, no thread starts and m_bReady is not set.
TextDisplaySimulator::TextDisplaySimulator(Protocol protocol, const std::string& ini, int port)
    : m_protocol(protocol) {
    auto pty = simulator::PtyPair::Open();
    if (!pty) {
        return;
    }
    m_pty.emplace(std::move(*pty));
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the constructor returns.
    std::ofstream(ini, std::ios::app) << "COM" << port << "=" << m_pty->SlavePath() << "\n";
    m_bReady = true;
    m_thread = std::thread([this] { Run(); });
}

TextDisplaySimulator::TextDisplaySimulator(Protocol protocol) : m_protocol(protocol) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
    m_bReady = true;
    m_thread = std::thread([this] { Run(); });
}

// The descriptor stays the caller's: Run reads and answers on it, but closes descriptors only when
// it listens itself.
TextDisplaySimulator::TextDisplaySimulator(Protocol protocol, OnStream stream)
    : m_protocol(protocol), m_stream(stream.fd) {
    m_bReady = m_stream >= 0;
    if (m_bReady) {
        m_thread = std::thread([this] { Run(); });
    }
}

TextDisplaySimulator::~TextDisplaySimulator() {
    m_bStop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listen >= 0) {
        ::close(m_listen);
    }
}

// Replaces what is left of an earlier script. Each telegram that passes the checks takes one
// answer; after the last, default answers follow.
void TextDisplaySimulator::Script(std::vector<Answer> answers) {
    const std::scoped_lock lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

std::vector<std::string> TextDisplaySimulator::Telegrams() {
    const std::scoped_lock lock(m_mutex);
    return m_telegrams;
}

int TextDisplaySimulator::BadChecks() {
    const std::scoped_lock lock(m_mutex);
    return m_nBadChecks;
}

std::string TextDisplaySimulator::Raw() {
    const std::scoped_lock lock(m_mutex);
    return m_raw;
}

// For Siebert the screen is worked out from the raw bytes at each call; the other protocols fill
// it as telegrams come in. A row that was not written gives an empty string.
std::string TextDisplaySimulator::Screen(int address, int row) {
    const std::scoped_lock lock(m_mutex);
    if (m_protocol == Protocol::Siebert) {
        DecodeSiebert();
    }
    const auto found = m_screen.find({address, row});
    return found != m_screen.end() ? found->second : std::string();
}

// Meant for Siebert's bytes: the decoding clears m_screen too and would replace the rows that Take
// stored for another protocol.
std::string TextDisplaySimulator::Commands(int address, int row) {
    const std::scoped_lock lock(m_mutex);
    DecodeSiebert();
    const auto found = m_commands.find({address, row});
    return found != m_commands.end() ? found->second : std::string();
}

// True once at least count telegrams, or raw bytes for Siebert, are there and nothing has come for
// 100 ms. With a count of 2 and a third telegram 40 ms after the second, the quiet time starts
// again and the caller sees three. Traffic that lasts to the deadline gives false.
bool TextDisplaySimulator::WaitFor(std::size_t count, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::size_t seen = 0;
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        std::size_t now = 0;
        {
            const std::scoped_lock lock(m_mutex);
            now = m_protocol == Protocol::Siebert ? m_raw.size() : m_telegrams.size();
        }
        if (now != seen) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (now >= count &&
                   std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(100)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void TextDisplaySimulator::Run() {
    std::vector<int> connections;
    if (m_pty) {
        connections.push_back(m_pty->MasterFd());
    }
    if (m_stream >= 0) {
        connections.push_back(m_stream);
    }
    while (!m_bStop.load()) {
        std::vector<pollfd> fds;
        if (m_listen >= 0) {
            fds.push_back({m_listen, POLLIN, 0});
        }
        for (const int fd : connections) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 5) <= 0) {
            continue;
        }
        for (const pollfd& p : fds) {
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (p.fd == m_listen) {
                const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    connections.push_back(accepted);
                }
                continue;
            }
            char bytes[256];
            const ssize_t n = ::read(p.fd, bytes, sizeof bytes);
            if (n <= 0) {
                // Reading a pty's master fails while the slave is closed. It stays in the list so
                // that the next opening of the port is served, whereas an accepted connection is
                // finished.
                if (m_listen >= 0) {
                    ::close(p.fd);
                    std::erase(connections, p.fd);
                }
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                Take(p.fd, bytes[i]);
            }
        }
    }
    if (m_listen >= 0) {
        for (const int fd : connections) {
            ::close(fd);
        }
    }
}

// Collects one byte and answers when it completes a valid telegram. The lock ends before Respond,
// which takes the same mutex and would block on it. A telegram that is too short or has a wrong
// check returns early and gets no answer.
void TextDisplaySimulator::Take(int fd, char byte) {
    std::int32_t address = -1;
    {
        const std::scoped_lock lock(m_mutex);
        m_raw += byte;
        if (m_protocol == Protocol::Siebert) {
            return;
        }
        const char start = m_protocol == Protocol::Wibond ? display::kEsc : display::kStx;
        const char end = m_protocol == Protocol::Wibond ? display::kCr : display::kEtx;
        // One frame per descriptor keeps the telegrams of two connections apart. An empty frame
        // waits for the start byte; other bytes then go into m_raw alone.
        std::string& frame = m_frames[fd];
        if (frame.empty()) {
            if (byte == start) {
                frame.assign(1, byte);
            }
            return;
        }
        frame += byte;
        // VISUAL's address, row and attribute are plain bytes: only the
        // ETX after them ends the frame.
        const std::size_t fields = m_protocol == Protocol::Visual ? 6 : 1;
        // With address 3 the second byte of a VISUAL telegram is 0x03, the same as ETX; at size 2
        // it is below 6 and the frame goes on.
        if (byte != end || frame.size() < fields) {
            return;
        }
        // Recorded before the check, so telegrams with a wrong check character count too.
        m_telegrams.push_back(frame);
        const std::string f = std::move(frame);
        frame.clear();
        if (m_protocol == Protocol::Wibond) {
            // ESC, 0x30 + a, command, ..., ETX, check, CR.
            if (f.size() < 6) {
                ++m_nBadChecks;
                return;
            }
            // The check covers what lies between ESC and ETX, hence the size less ESC, ETX, check
            // and CR.
            const std::string body = f.substr(1, f.size() - 4);
            if (display::CheckCharacter(body) != f[f.size() - 2]) {
                ++m_nBadChecks;
                return;
            }
            address = static_cast<std::uint8_t>(f[1]) - 0x30;
            if (f[2] == 'A' && body.size() >= 5) {
                // The body's last byte is the row, the character 1 for row 0. Three bytes stand
                // before the text and two after it, so a body of 8 bytes holds a text of 3.
                const int row = static_cast<std::uint8_t>(body.back()) - 0x31;
                m_screen[{address, row}] = body.substr(3, body.size() - 5);
            }
        } else {
            // STX, address, "0", 0x31 + row, 0x20 + attribute, text, ETX.
            if (f.size() < 6) {
                return;
            }
            address = static_cast<std::uint8_t>(f[1]);
            const int row = static_cast<std::uint8_t>(f[3]) - 0x31;
            m_screen[{address, row}] = f.substr(5, f.size() - 6);
        }
    }
    Respond(fd, address);
}

void TextDisplaySimulator::Respond(int fd, std::int32_t address) {
    Answer answer;
    {
        // The answer is used up before silence is considered, so a telegram left unanswered takes
        // its place in the script as well.
        const std::scoped_lock lock(m_mutex);
        if (!m_script.empty()) {
            answer = m_script.front();
            m_script.pop_front();
        }
    }
    if (m_bSilent.load() || answer.reply == Reply::Silent || address < 0) {
        return;
    }
    const bool wibond = m_protocol == Protocol::Wibond;
    // A telegram to address 1 is answered as if by 2: a well-formed reply, wrong in the address
    // alone.
    const std::int32_t replyAddress = answer.reply == Reply::OtherAddress ? address + 1 : address;
    std::string reply =
        wibond ? display::ExpectedReply(replyAddress) : display::VisualConfirmation(replyAddress);
    switch (answer.reply) {
    case Reply::StrayFirst:
        reply.insert(0, 1, 'X');
        break;
    case Reply::Status:
        if (wibond) {
            reply[2] = answer.status;
        }
        break;
    case Reply::WrongCheck:
        // Flipping the lowest bit gives a different character whatever the right one is.
        reply[wibond ? 4 : 3] = static_cast<char>(reply[wibond ? 4 : 3] ^ 0x01);
        break;
    case Reply::Split:
        // Two bytes go out now, the rest after 30 ms of real time through the common write below.
        WriteAll(fd, reply.substr(0, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reply.erase(0, 2);
        break;
    default:
        break;
    }
    WriteAll(fd, reply);
}

// Rebuilds both maps from the first raw byte, so later segments overwrite earlier ones. The caller
// must hold m_mutex.
void TextDisplaySimulator::DecodeSiebert() {
    // Segments end at CR: an address in digits, then "$L" lines whose text
    // follows their commands; "$$" is one "$".
    m_screen.clear();
    m_commands.clear();
    int address = -1;
    int row = -1;
    bool atStart = true;
    std::string digits;
    for (std::size_t i = 0; i < m_raw.size(); ++i) {
        const char c = m_raw[i];
        if (c == display::kCr) {
            atStart = true;
            digits.clear();
            row = -1;
            continue;
        }
        if (atStart) {
            if (c >= '0' && c <= '9') {
                digits += c;
                continue;
            }
            // The first byte that is no digit ends the address, 01 giving 1, and is then handled
            // below as command or text.
            address = digits.empty() ? -1 : std::stoi(digits);
            atStart = false;
        }
        if (c == '$' && i + 1 < m_raw.size()) {
            const char command = m_raw[i + 1];
            if (command == '$') {
                m_screen[{address, row}] += '$';
                ++i;
                continue;
            }
            if (command == 'L') {
                std::size_t k = i + 2;
                int value = 0;
                for (; k < m_raw.size() && m_raw[k] >= '0' && m_raw[k] <= '9'; ++k) {
                    value = value * 10 + (m_raw[k] - '0');
                }
                row = value - 1;
                // A line command writes its row anew.
                m_screen[{address, row}].clear();
                m_commands[{address, row}].clear();
                // The loop's own increment then lands on k, the first byte after the row number.
                i = k - 1;
                continue;
            }
            if (command == 'F') {
                m_commands[{address, row}] += "$F";
                ++i;
                continue;
            }
            if ((command == 'W' || command == 'C' || command == 'B' || command == 'X') &&
                i + 2 < m_raw.size()) {
                // These commands carry one character, so $W1 is kept whole. Commands not listed
                // here fall through and appear on the screen as text.
                m_commands[{address, row}] += m_raw.substr(i, 3);
                i += 2;
                continue;
            }
        }
        m_screen[{address, row}] += c;
    }
}

} // namespace display_test
