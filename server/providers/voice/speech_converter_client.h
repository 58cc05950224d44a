// The server's client of the text-to-speech converter (the class TTS of the
// program sonelk, platform/com_tts.h), reached on the bus through the COM
// layer's client.
//
// `SpeechConverterClient` makes the converter's object on first use and
// keeps it until a call fails; the bus's errors for a converter that has
// gone (its name without owner, the peer disconnected) stand for the RPC
// error 0x800706BA, after which IsAvailable tries once more with a new
// object. Every answer is a bool; nothing throws. Its calls wait for the
// converter, so only threads other than the engine's use it.
//
// `SpeechConversionWorker` is the form for the engine thread: Start queues
// a conversion for a thread the worker owns (which owns its own client), and
// Poll gives the outcome once, or false when the deadline on the process's
// tick count has passed first. Its thread asks the converter whether it is
// available when it starts, after a failed conversion and, while the answer
// is no, once a minute; IsConverterAvailable gives the last answer at once.
//
// Thread contract: a SpeechConverterClient belongs to the thread that made
// it. The worker's Start, Poll and Forget take only its mutex (a leaf), for
// a queue operation; its destructor lets the call under way end (at most
// the call's time-out) and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/com_bus_client.h"
#include "platform/com_tts.h"

// The RPC server is unavailable: what a call to a converter that has gone gives.
inline constexpr HRESULT kRpcServerUnavailable = static_cast<HRESULT>(0x800706BA);

class SpeechConverterClient {
public:
    // `conversionTimeout` bounds the wait for one conversion's answer.
    explicit SpeechConverterClient(
        platform::BusLocation bus,
        std::chrono::milliseconds conversionTimeout = kTtsConversionCallTimeout);
    SpeechConverterClient(const SpeechConverterClient&) = delete;
    SpeechConverterClient& operator=(const SpeechConverterClient&) = delete;
    ~SpeechConverterClient() = default;

    // True when the converter's engine answers S_OK.
    [[nodiscard]] bool IsAvailable();
    // True when the file was written; no conversion when IsAvailable is false.
    [[nodiscard]] bool ConvertTextToWave(const std::string& text, int languageId, int gender,
                                         const std::string& wavePath);
    void ShowGeneralDialog(std::int32_t window, int languageId, int gender);
    // The setup pages' name for the general settings dialog.
    void ShowEngineDialog(std::int32_t window, int languageId, int gender) {
        ShowGeneralDialog(window, languageId, gender);
    }
    void ShowLexiconDialog(std::int32_t window, int languageId, int gender);

    // How many conversion calls reached the converter (for tests).
    [[nodiscard]] int GetConversionCalls() const { return m_conversionCalls; }
    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }

private:
    bool CreateObject();
    HRESULT Call(const char* method, const std::vector<platform::ComValue>& in,
                 std::vector<platform::ComValue>& out);
    HRESULT CallIsAvailable();
    void ShowDialog(const char* method, std::int32_t window, int languageId, int gender);

    platform::BusLocation m_bus;
    std::chrono::milliseconds m_conversionTimeout;
    std::unique_ptr<platform::ComBusClient> m_object;
    int m_conversionCalls = 0;
    std::string m_lastError;
};

struct SpeechConversionRequest {
    std::string text;
    int languageId = 0;
    int gender = 2;
    std::string wavePath;
};

class SpeechConversionWorker {
public:
    static constexpr std::size_t kMaxPending = 16;

    explicit SpeechConversionWorker(
        platform::BusLocation bus,
        std::chrono::milliseconds conversionTimeout = kTtsConversionCallTimeout);
    SpeechConversionWorker(const SpeechConversionWorker&) = delete;
    SpeechConversionWorker& operator=(const SpeechConversionWorker&) = delete;
    ~SpeechConversionWorker();

    // Queues a conversion with a deadline `bound` from now on the tick count;
    // its ticket, or 0 when the queue is full.
    [[nodiscard]] std::uint64_t Start(SpeechConversionRequest request,
                                      std::chrono::milliseconds bound = kTtsConversionCallTimeout);
    // None while the conversion waits or runs; then its outcome, once; false
    // once its deadline has passed.
    [[nodiscard]] std::optional<bool> Poll(std::uint64_t ticket);
    // The caller no longer wants the outcome.
    void Forget(std::uint64_t ticket);
    // The converter's last answer; true until its first answer came, so
    // that a text given meanwhile is spoken once it is there.
    [[nodiscard]] bool IsConverterAvailable() const { return m_available.load() != 0; }
    // Whether the converter has answered the availability question yet.
    [[nodiscard]] bool HasAnsweredAvailability() const { return m_available.load() >= 0; }

    static constexpr std::chrono::seconds kAvailabilityRetry{60};

private:
    void Run();

    const platform::BusLocation m_bus;
    const std::chrono::milliseconds m_conversionTimeout;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::uint64_t, SpeechConversionRequest>> m_queue;
    std::map<std::uint64_t, std::uint32_t> m_deadlines; // tickets not yet polled to their end
    std::map<std::uint64_t, bool> m_results;
    std::uint64_t m_nextTicket = 1;
    bool m_bStopping = false;
    // -1 not asked yet, 0 no, 1 yes.
    std::atomic<int> m_available{-1};
    std::thread m_thread;
};
