// Ten e-mails through ten `CServiceProviderSMTP` objects, stepped as the
// engine steps its lines, while the SMTP server delays every reply by 5 s.
// The client's waits run on each provider's worker thread, so an engine
// turn (one step of every provider) stays short. Target: "longest_turn_ms"
// at most 20; "mails" is 10 when the server accepted every mail.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_smtp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReplyDelay = std::chrono::seconds(5);
constexpr int kMails = 10;

// An SMTP server on loopback that waits 5 s before every reply.
class SlowSmtpServer {
public:
    SlowSmtpServer() {
        m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener.Get(), 32) != 0 ||
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~SlowSmtpServer() {
        m_stop.store(true);
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        for (std::thread& session : m_sessions) {
            session.join();
        }
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    [[nodiscard]] int Accepted() const { return m_accepted.load(); }

private:
    void Accept() {
        while (!m_stop.load()) {
            pollfd fd{m_listener.Get(), POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                m_sessions.emplace_back([this, client] { Serve(platform::UniqueFd(client)); });
            }
        }
    }
    bool Reply(int fd, const std::string& text) {
        const auto until = Clock::now() + kReplyDelay;
        while (Clock::now() < until && !m_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // One line, or the mail data up to its lone ".".
    bool Read(int fd, std::string& buffer, const std::string& end, std::string& line) {
        while (buffer.find(end) == std::string::npos && !m_stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return false;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t at = buffer.find(end);
        if (at == std::string::npos) {
            return false;
        }
        line = buffer.substr(0, at);
        buffer.erase(0, at + end.size());
        return true;
    }
    void Serve(platform::UniqueFd fd) {
        std::string buffer;
        std::string line;
        if (!Reply(fd.Get(), "220 slow ready\r\n")) {
            return;
        }
        while (Read(fd.Get(), buffer, "\r\n", line)) {
            if (line.rfind("DATA", 0) == 0) {
                if (!Reply(fd.Get(), "354 go on\r\n") ||
                    !Read(fd.Get(), buffer, "\r\n.\r\n", line) ||
                    !Reply(fd.Get(), "250 accepted\r\n")) {
                    return;
                }
                m_accepted.fetch_add(1);
            } else if (line.rfind("QUIT", 0) == 0) {
                (void)Reply(fd.Get(), "221 bye\r\n");
                return;
            } else if (!Reply(fd.Get(), "250 ok\r\n")) {
                return;
            }
        }
    }

    platform::UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_sessions;
};

void BM_SmtpProviderSlowServer(benchmark::State& state) {
    provider_test::ProviderLineRig rig;
    SlowSmtpServer server;
    if (server.Port() == 0) {
        state.SkipWithError("no server");
        return;
    }
    rig.SetSetting("eMail SMTP", "Server", "127.0.0.1:" + std::to_string(server.Port()));
    rig.SetSetting("eMail SMTP", "From", "bench@plant.example");
    double longestMs = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CServiceProviderSMTP>> providers;
        std::vector<std::unique_ptr<CPageCall>> calls;
        std::vector<int> phase(kMails, 0);
        for (int i = 0; i < kMails; ++i) {
            providers.push_back(std::make_unique<CServiceProviderSMTP>());
            auto call = std::make_unique<CPageCall>();
            CReceiver receiver;
            receiver.m_name = "Mailbox";
            receiver.m_providerType = CServiceProviderSMTP::kTypeId;
            receiver.m_phoneNumber = CPhoneNumber("", "", "anna@example.org", false);
            call->SetReceiver(&receiver);
            call->m_messageText = "Alarm " + std::to_string(i);
            calls.push_back(std::move(call));
            providers.back()->ConnectToService();
        }
        auto last = Clock::now();
        int done = 0;
        while (done < kMails) {
            // One engine turn: a step of every line.
            const auto start = Clock::now();
            for (int i = 0; i < kMails; ++i) {
                CServiceProviderSMTP& provider = *providers[i];
                if (phase[i] == 3 || !provider.Run()) {
                    continue;
                }
                if (phase[i] == 0 && provider.GetResult() == 0) {
                    provider.SendCall(*calls[i]);
                    phase[i] = 1;
                } else if (phase[i] <= 1) {
                    provider.DisconnectFromService();
                    phase[i] = 2;
                } else {
                    phase[i] = 3;
                    ++done;
                }
            }
            const auto end = Clock::now();
            longestMs =
                std::max(longestMs, std::chrono::duration<double, std::milli>(end - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The rig's clock follows the real one here.
            const auto now = Clock::now();
            provider_test::RigClock::Advance(static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
            last = now;
        }
    }
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["mails"] = server.Accepted();
}
BENCHMARK(BM_SmtpProviderSlowServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
