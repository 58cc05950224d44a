// The Danish SMS gateway as the provider meets it behind a dialled number:
// one end of a byte stream (the modem simulator's remote station). It
// answers carriage returns with "login:", "dtomgc" with "password:" (or
// with "DTOMGC" and LF at once), the password's CR with nothing, then
// takes framed requests, checks their CRC and answers each with status
// "00" unless a fault was queued for it. It counts the submits it
// accepted. Runs its own thread; every accessor locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonofon_test {

enum class AnswerFault {
    None,
    Silence,        // no answer at all
    WrongCrc,       // a check that is not the CRC
    WrongDigit,     // another sequence digit
    Refused,        // status "01"
    LowerCaseCheck, // the right CRC in lower-case digits
    NoLineFeed,     // the frame without its LF
    TooLong,        // a valid frame behind 300 bytes of text
    BytesBeforeSoh, // junk, then the valid frame
};

struct GatewayRequest {
    char digit = 0;
    std::string body;   // message type and fields
    bool crcOk = false; // the check the frame carried was its CRC
};

class SonofonGatewaySimulator {
public:
    // Owns nothing: `fd` is the far end of the station's stream.
    SonofonGatewaySimulator(int fd, bool shortcut);
    ~SonofonGatewaySimulator();
    SonofonGatewaySimulator(const SonofonGatewaySimulator&) = delete;
    SonofonGatewaySimulator& operator=(const SonofonGatewaySimulator&) = delete;

    // The next requests' answers, in order; afterwards "00" again.
    void QueueFaults(std::vector<AnswerFault> faults);
    // No answer to any log-off.
    void SetSilentLogOff(bool silent);

    [[nodiscard]] std::vector<GatewayRequest> Requests() const;
    [[nodiscard]] int AcceptedMessages() const;
    [[nodiscard]] std::string Received() const;

private:
    enum class Phase { Login, Password, Frames };

    void Run();
    void OnByte(char c);
    void OnFrame(const std::string& frame);
    void Send(const std::string& bytes);

    int m_fd;
    bool m_shortcut;
    mutable std::mutex m_mutex;
    Phase m_phase = Phase::Login;
    std::string m_line;
    std::string m_received;
    std::deque<AnswerFault> m_faults;
    bool m_silentLogOff = false;
    std::vector<GatewayRequest> m_requests;
    int m_accepted = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace sonofon_test
