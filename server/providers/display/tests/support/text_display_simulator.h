// A text display for the serial and VISUAL network tests, written from the
// displays' byte layouts: on a pty that a Tambrel port names, or on a TCP
// port of 127.0.0.1 (each connection framed on its own). It decodes the telegrams
// of its protocol into a screen (address, row) -> text, checks the WIBOND
// check characters, and answers each telegram as the test scripted it:
// confirm, stay silent, lead with a stray byte, answer a status, a wrong
// check character, another address, or a confirmation split in two.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/tests/support/pty_pair.h"

namespace display_test {

class TextDisplaySimulator {
public:
    enum class Protocol { Wibond, Visual, Siebert };
    enum class Reply { Confirm, Silent, StrayFirst, Status, WrongCheck, OtherAddress, Split };
    struct Answer {
        Reply reply = Reply::Confirm;
        char status = '0';
    };

    // On a pty, entered as "COM<port>" in the Tambrel settings file `ini`.
    TextDisplaySimulator(Protocol protocol, const std::string& ini, int port);
    // On a TCP port of 127.0.0.1.
    explicit TextDisplaySimulator(Protocol protocol);
    // On one end of a byte stream (not owned), e.g. a modem's far end.
    struct OnStream {
        int fd;
    };
    TextDisplaySimulator(Protocol protocol, OnStream stream);
    ~TextDisplaySimulator();
    TextDisplaySimulator(const TextDisplaySimulator&) = delete;
    TextDisplaySimulator& operator=(const TextDisplaySimulator&) = delete;

    [[nodiscard]] bool IsReady() const { return m_bReady; }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    // The answers to the next telegrams, in order; then every one confirms.
    void Script(std::vector<Answer> answers);
    // Every telegram from now on goes unanswered.
    void SetSilent(bool silent) { m_bSilent = silent; }

    // The telegrams as received, whole.
    [[nodiscard]] std::vector<std::string> Telegrams();
    // WIBOND telegrams whose check character was wrong.
    [[nodiscard]] int BadChecks();
    [[nodiscard]] std::string Raw();
    // The text of a row, and (Siebert) the attribute commands before it.
    [[nodiscard]] std::string Screen(int address, int row);
    [[nodiscard]] std::string Commands(int address, int row);
    // Waits (real time) until `count` telegrams (Siebert: bytes) came and
    // the line then stayed quiet for 100 ms.
    bool WaitFor(std::size_t count, int ms = 5000);

private:
    void Run();
    void Take(int fd, char byte);
    void Respond(int fd, std::int32_t address);
    void DecodeSiebert();

    Protocol m_protocol;
    std::optional<simulator::PtyPair> m_pty;
    int m_listen = -1;
    int m_stream = -1;
    std::uint16_t m_port = 0;
    bool m_bReady = false;
    std::atomic<bool> m_bSilent{false};
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::deque<Answer> m_script;
    std::string m_raw;
    // The telegram under way on each connection.
    std::map<int, std::string> m_frames;
    std::vector<std::string> m_telegrams;
    int m_nBadChecks = 0;
    std::map<std::pair<int, int>, std::string> m_screen;
    std::map<std::pair<int, int>, std::string> m_commands;
    std::thread m_thread;
};

} // namespace display_test
