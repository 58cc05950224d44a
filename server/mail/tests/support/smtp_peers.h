// The real peers of the SMTP tests: aiosmtpd started on loopback by
// aiosmtpd_sink.py, a test certificate made by the openssl program, and a
// relay that records the bytes on the wire between client and server.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/tests/support/ready_peer.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl
// in `folder`; empty paths when openssl failed.
struct TestCertificate {
    std::string certificate;
    std::string key;
};
TestCertificate MakeTestCertificate(const std::string& folder);

struct SinkOptions {
    std::string user; // with a password: AUTH LOGIN against these
    std::string password;
    TestCertificate tls;  // set: STARTTLS offered, AUTH only after it
    bool discard = false; // keep no mail (for a benchmark)
};

class AiosmtpdSink {
public:
    explicit AiosmtpdSink(const SinkOptions& options = {});
    AiosmtpdSink(const AiosmtpdSink&) = delete;
    AiosmtpdSink& operator=(const AiosmtpdSink&) = delete;

    // 0 when the server did not start.
    [[nodiscard]] std::uint16_t Port() const { return m_peer.Port(); }
    [[nodiscard]] const std::string& StartError() const { return m_peer.StartError(); }
    // Waits (at most 30 s) for mail `number` (from 1) and gives its files'
    // contents: the data, the envelope lines and the summary lines.
    bool WaitForMail(int number);
    [[nodiscard]] std::string Data(int number) const;
    [[nodiscard]] std::vector<std::string> Envelope(int number) const;
    [[nodiscard]] std::vector<std::string> Summary(int number) const;

private:
    TempFolder m_folder;
    ReadyPeer m_peer;
};

// Listens on loopback; each connection is carried to `targetPort` and back,
// and what the client sent is recorded as it crossed the wire.
class RecordingRelay {
public:
    explicit RecordingRelay(std::uint16_t targetPort);
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;
    ~RecordingRelay();

    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    [[nodiscard]] std::string ClientBytes() const;

private:
    void Serve();
    void Carry(int client, int server);

    std::uint16_t m_targetPort;
    platform::UniqueFd m_listener;
    platform::UniqueFd m_stopEvent;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::string m_clientBytes;
    std::thread m_thread;
};

// Splits a file's text into lines without their line ends.
std::vector<std::string> SplitLines(const std::string& text);
