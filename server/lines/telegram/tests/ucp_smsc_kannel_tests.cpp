// The message centre simulator against a real client from Debian, so that
// it is not only our own reading of the UCP/EMI document: Kannel's bearer
// box connects to it over loopback TCP with its EMI driver, the SMS box
// takes a message through its HTTP send interface, and the centre must
// take the submission apart and acknowledge it so that the bearer box
// counts the message as sent. Skipped where Kannel is not installed
// (scripts/packages.d/ucp.txt).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"

namespace {

using simulator::StreamSimulator;
using simulator::UcpSmscSimulator;

constexpr const char* kBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kSmsbox = "/usr/sbin/smsbox";

// A TCP socket on 127.0.0.1 with a port of the system's choice.
platform::UniqueFd Listen(int& port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd.Get() < 0 || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.Get(), 4) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return platform::UniqueFd();
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Three ports nobody listens on, all different: each is held until all are
// chosen.
std::vector<int> FreePorts() {
    std::vector<platform::UniqueFd> held;
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
        int port = 0;
        held.push_back(Listen(port));
        ports.push_back(port);
    }
    return ports;
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

platform::UniqueFd Accept(int listener, std::chrono::milliseconds timeout) {
    pollfd poll{listener, POLLIN, 0};
    if (::poll(&poll, 1, static_cast<int>(timeout.count())) != 1) {
        return platform::UniqueFd();
    }
    return platform::UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// One HTTP GET on loopback; the whole answer, or nothing.
std::optional<std::string> HttpGet(int port, const std::string& target) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd.Get() < 0 ||
        ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd.Get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    std::string answer;
    for (;;) {
        pollfd poll{fd.Get(), POLLIN, 0};
        if (::poll(&poll, 1, 5000) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got <= 0) {
            return answer;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        // The boxes keep the connection: the answer ends with its body.
        const std::size_t head = answer.find("\r\n\r\n");
        const std::size_t field = answer.find("Content-Length: ");
        if (head != std::string::npos && field != std::string::npos && field < head) {
            const std::size_t body = std::stoul(answer.substr(field + 16));
            if (answer.size() >= head + 4 + body) {
                return answer;
            }
        }
    }
}

// A Kannel box that is stopped, whatever happens.
struct Box {
    platform::ChildProcess process;
    ~Box() {
        if (process.IsStarted()) {
            process.Signal(SIGTERM);
            if (!process.Wait(std::chrono::milliseconds(3000))) {
                (void)process.Kill();
            }
        }
    }
};

TEST(UcpSmscSimulatorWithKannel, KannelSubmitsThroughTheCentreAndTakesItsAcknowledgement) {
    if (!std::filesystem::exists(kBearerbox) || !std::filesystem::exists(kSmsbox)) {
        GTEST_SKIP() << "Kannel (bearerbox, smsbox) is not installed";
    }
    TempFolder folder;
    int centrePort = 0;
    const platform::UniqueFd listener = Listen(centrePort);
    ASSERT_GE(listener.Get(), 0);
    const std::vector<int> ports = FreePorts();
    const int adminPort = ports[0];
    const int boxPort = ports[1];
    const int sendPort = ports[2];
    const std::string config = folder.Path("kannel.conf");
    std::ofstream(config) << "group = core\n"
                          << "admin-port = " << adminPort << "\n"
                          << "admin-password = adminpass\n"
                          << "admin-interface = 127.0.0.1\n"
                          << "smsbox-port = " << boxPort << "\n"
                          << "smsbox-interface = 127.0.0.1\n"
                          << "box-allow-ip = 127.0.0.1\n"
                          << "log-file = \"" << folder.Path("bearerbox.log") << "\"\n"
                          << "log-level = 0\n"
                          << "\ngroup = smsc\n"
                          << "smsc = emi\n"
                          << "smsc-id = centre\n"
                          << "host = 127.0.0.1\n"
                          << "port = " << centrePort << "\n"
                          << "\ngroup = smsbox\n"
                          << "bearerbox-host = 127.0.0.1\n"
                          << "bearerbox-port = " << boxPort << "\n"
                          << "sendsms-port = " << sendPort << "\n"
                          << "sendsms-interface = 127.0.0.1\n"
                          << "log-file = \"" << folder.Path("smsbox.log") << "\"\n"
                          << "log-level = 0\n"
                          << "\ngroup = sendsms-user\n"
                          << "username = tester\n"
                          << "password = testpass\n";

    Box bearerbox;
    auto started = platform::ChildProcess::Start(
        {{kBearerbox, config}, folder.Path(""), -1, -1, -1, {}, true});
    ASSERT_TRUE(started.ok()) << started.error();
    bearerbox.process = std::move(started.value());
    const platform::UniqueFd connection = Accept(listener.Get(), std::chrono::seconds(20));
    ASSERT_GE(connection.Get(), 0) << "the bearer box never connected to the centre";
    UcpSmscSimulator centre(connection.Get());
    centre.BeCentre();

    Box smsbox;
    started =
        platform::ChildProcess::Start({{kSmsbox, config}, folder.Path(""), -1, -1, -1, {}, true});
    ASSERT_TRUE(started.ok()) << started.error();
    smsbox.process = std::move(started.value());

    // The SMS box takes requests before it reaches the bearer box, and
    // aborts on one that comes too early: first the bearer box must list it.
    std::optional<std::string> status;
    ASSERT_TRUE(StreamSimulator::WaitUntil(
        [&] {
            status = HttpGet(adminPort, "/status.txt?password=adminpass");
            return status.has_value() && status->find("smsbox:") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << status.value_or("no status") << "\n"
        << ReadText(folder.Path("smsbox.log"));
    std::optional<std::string> reply;
    ASSERT_TRUE(StreamSimulator::WaitUntil(
        [&] {
            reply = HttpGet(sendPort, "/cgi-bin/sendsms?username=tester&password=testpass"
                                      "&from=4930123&to=0172555&text=Hello+from+Kannel");
            return reply.has_value() && reply->find(" 202 ") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << reply.value_or("no answer") << "\n"
        << ReadText(folder.Path("smsbox.log"));

    ASSERT_TRUE(StreamSimulator::WaitUntil([&] { return !centre.Held().empty(); },
                                           std::chrono::seconds(20)))
        << centre.Received();
    const auto held = centre.Held();
    EXPECT_EQ(held[0].recipient, "0172555");
    EXPECT_EQ(held[0].originator, "4930123");
    EXPECT_EQ(held[0].text, "Hello from Kannel");
    // Every frame the client sent had its length and checksum right.
    for (const simulator::UcpMessage& message : centre.Messages()) {
        EXPECT_TRUE(message.lengthRight && message.checksumRight) << message.text;
    }
    // The bearer box took the acknowledgement: it counts the message as sent.
    EXPECT_TRUE(StreamSimulator::WaitUntil(
        [&] {
            status = HttpGet(adminPort, "/status.txt?password=adminpass");
            return status.has_value() && status->find("sent 1 (0 queued)") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << status.value_or("no status");
}

} // namespace
