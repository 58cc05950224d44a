// The gateway simulator's login and frames.
#include "server/providers/sonofon/tests/support/sonofon_gateway_simulator.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>

#include "server/providers/sonofon/sonofon_frame.h"

namespace sonofon_test {

namespace {

constexpr int kPollMs = 10;

// A "00" answer whose check holds a letter, so that its lower-case form
// differs from it.
std::string AnswerWithLetter(char digit) {
    for (int n = 0;; ++n) {
        const std::string frame = sonofon::BuildFrame(digit, "00OK" + std::to_string(n));
        const std::string check = frame.substr(frame.size() - 5, 4);
        for (const char c : check) {
            if (c >= 'A' && c <= 'F') {
                return frame;
            }
        }
    }
}

} // namespace

SonofonGatewaySimulator::SonofonGatewaySimulator(int fd, bool shortcut)
    : m_fd(fd), m_shortcut(shortcut), m_thread([this] { Run(); }) {}

SonofonGatewaySimulator::~SonofonGatewaySimulator() {
    m_stop = true;
    m_thread.join();
}

void SonofonGatewaySimulator::QueueFaults(std::vector<AnswerFault> faults) {
    const std::scoped_lock lock(m_mutex);
    m_faults.assign(faults.begin(), faults.end());
}

void SonofonGatewaySimulator::SetSilentLogOff(bool silent) {
    const std::scoped_lock lock(m_mutex);
    m_silentLogOff = silent;
}

std::vector<GatewayRequest> SonofonGatewaySimulator::Requests() const {
    const std::scoped_lock lock(m_mutex);
    return m_requests;
}

int SonofonGatewaySimulator::AcceptedMessages() const {
    const std::scoped_lock lock(m_mutex);
    return m_accepted;
}

std::string SonofonGatewaySimulator::Received() const {
    const std::scoped_lock lock(m_mutex);
    return m_received;
}

void SonofonGatewaySimulator::Run() {
    while (!m_stop) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0 || (pfd.revents & POLLIN) == 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        const std::scoped_lock lock(m_mutex);
        for (ssize_t i = 0; i < n; ++i) {
            OnByte(buffer[i]);
        }
    }
}

void SonofonGatewaySimulator::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void SonofonGatewaySimulator::OnByte(char c) {
    m_received += c;
    switch (m_phase) {
    case Phase::Login:
        if (c != '\r') {
            m_line += c;
            return;
        }
        if (m_line == "dtomgc") {
            m_phase = m_shortcut ? Phase::Frames : Phase::Password;
            Send(m_shortcut ? "\r\nDTOMGC\n" : "\r\npassword:");
        } else {
            Send("\r\nlogin:");
        }
        m_line.clear();
        return;
    case Phase::Password:
        if (c == '\r') {
            m_phase = Phase::Frames;
            m_line.clear();
        }
        return;
    case Phase::Frames:
        m_line += c;
        if (c == '\n') {
            OnFrame(m_line);
            m_line.clear();
        }
        return;
    }
}

void SonofonGatewaySimulator::OnFrame(const std::string& frame) {
    const std::size_t soh = frame.find(sonofon::kSoh);
    if (soh == std::string::npos || frame.size() - soh < 7) {
        return;
    }
    const std::string text = frame.substr(soh);
    GatewayRequest request;
    request.digit = text[1];
    request.body = text.substr(2, text.size() - 7);
    request.crcOk = sonofon::BuildFrame(request.digit, request.body) == text;
    m_requests.push_back(request);
    const bool logOff = request.body == "0002";
    AnswerFault fault = AnswerFault::None;
    if (!m_faults.empty()) {
        fault = m_faults.front();
        m_faults.pop_front();
    }
    if (logOff && m_silentLogOff) {
        fault = AnswerFault::Silence;
    }
    const std::string good = AnswerWithLetter(request.digit);
    std::string answer = good;
    switch (fault) {
    case AnswerFault::None:
        if (request.crcOk && request.body.starts_with("0003")) {
            ++m_accepted;
        }
        break;
    case AnswerFault::Silence:
        return;
    case AnswerFault::WrongCrc:
        answer[answer.size() - 2] = answer[answer.size() - 2] == '0' ? '1' : '0';
        break;
    case AnswerFault::WrongDigit:
        answer = sonofon::BuildFrame(request.digit == '9' ? '8' : '9', "00");
        break;
    case AnswerFault::Refused:
        answer = sonofon::BuildFrame(request.digit, "01");
        break;
    case AnswerFault::LowerCaseCheck:
        for (std::size_t i = answer.size() - 5; i < answer.size() - 1; ++i) {
            answer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[i])));
        }
        break;
    case AnswerFault::NoLineFeed:
        answer.pop_back();
        break;
    case AnswerFault::TooLong:
        answer = sonofon::BuildFrame(request.digit, "00" + std::string(300, 'x'));
        break;
    case AnswerFault::BytesBeforeSoh:
        answer = "xy" + good;
        break;
    }
    Send(answer);
}

} // namespace sonofon_test
