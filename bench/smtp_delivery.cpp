// A mail with a 10 MB attachment: composing it beside OpenSSL's base64 of
// the same file (bound 1.5), and sending it to aiosmtpd on loopback beside
// Python's smtplib sending the same bytes (our time at most 1.25 times
// smtplib's, a rate of at least 80 % of it). Both sends are timed from the
// connect to the end of QUIT.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include "bench/peer_ratio.h"
#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"
#include "server/mail/mime_message.h"
#include "server/mail/smtp.h"
#include "server/mail/tests/support/smtp_peers.h"

namespace {

constexpr std::size_t kAttachmentBytes = 10 * 1024 * 1024;

struct Fixture {
    Fixture() {
        std::mt19937 random(42);
        std::string bytes(kAttachmentBytes, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        std::ofstream(attachment, std::ios::binary) << bytes;
    }
    TempFolder folder;
    std::string attachment = folder.Path("measurements.bin");
};

Fixture& Files() {
    static Fixture fixture;
    return fixture;
}

void Fill(CMIMEMessage& message) {
    message.m_sender = "Alarm Server <alarm@plant.test>";
    message.m_subject = "Measurements";
    message.m_body = "The measurements of the night are attached.";
    message.AddRecipient("ops@plant.test", "Ops", RECIPIENT_TO);
    message.AddMIMEPart(Files().attachment, kMimeAppOctetStream, "", kMimeBase64, true);
}

void ComposeOurs(benchmark::State& state) {
    for (auto _ : state) {
        CMIMEMessage message;
        Fill(message);
        message.Compose();
        benchmark::DoNotOptimize(message.m_body.data());
    }
}
BENCHMARK(ComposeOurs)->Name("Compose10MB/ours")->Unit(benchmark::kMillisecond);

void ComposePeer(benchmark::State& state) {
    for (auto _ : state) {
        const std::string bytes = ReadFile(Files().attachment);
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<int>(bytes.size()));
        text.resize(static_cast<std::size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(ComposePeer)->Name("Compose10MB/peer")->Unit(benchmark::kMillisecond);

// The composed mail, sent again as it stands: the send alone is measured.
class ComposedMessage : public CMIMEMessage {
protected:
    void PrepareBody() override {}
};

AiosmtpdSink& Sink() {
    static AiosmtpdSink sink(SinkOptions{{}, {}, {}, true});
    return sink;
}

void SendOurs(benchmark::State& state) {
    CMIMEMessage composed;
    Fill(composed);
    composed.Compose();
    ComposedMessage message;
    static_cast<CMailMessage&>(message) = composed;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CSMTP smtp("127.0.0.1", Sink().Port());
        if (!smtp.Connect() || !smtp.SendMessage(&message) || !smtp.Disconnect()) {
            state.SkipWithError(smtp.GetErrorText().c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(SendOurs)->Name("Send10MB/ours")->UseManualTime()->Unit(benchmark::kMillisecond);

void SendPeer(benchmark::State& state) {
    CMIMEMessage composed;
    Fill(composed);
    composed.Compose();
    TempFolder folder;
    const std::string mail = folder.Path("mail.eml");
    std::ofstream(mail, std::ios::binary) << composed.m_header << composed.m_body;
    for (auto _ : state) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        platform::UniqueFd reading(pipe[0]);
        platform::UniqueFd writing(pipe[1]);
        platform::ChildSetup setup;
        setup.arguments = {MOLTRANE_SYSTEM_PYTHON,
                           MOLTRANE_SOURCE_DIR "/server/mail/tests/support/smtplib_send.py",
                           std::to_string(Sink().Port()),
                           mail,
                           "alarm@plant.test",
                           "ops@plant.test"};
        setup.standardOutput = writing.Get();
        auto child = platform::ChildProcess::Start(setup);
        writing.Reset();
        std::string output;
        char buffer[128];
        for (ssize_t got; (got = ::read(reading.Get(), buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
        if (!child || !child->Wait(std::chrono::seconds(60)) || output.empty()) {
            state.SkipWithError("smtplib did not send");
            return;
        }
        state.SetIterationTime(std::stod(output));
    }
}
BENCHMARK(SendPeer)->Name("Send10MB/peer")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_INTERLEAVED_RATIOS({"Compose10MB", 1.5}, {"Send10MB", 1.25})
