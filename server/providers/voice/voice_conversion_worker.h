// CVoiceConversionWorker: the thread on which voice files are converted,
// so that the engine thread never reads or writes a whole voice file. A
// provider's state starts a conversion and polls for its outcome in later
// steps; neither call waits.
//
// Thread contract: Start, Poll and Forget run on the engine thread and take
// only the worker's mutex (a leaf), held for a queue operation. The worker
// thread owns the COM loader (the converter's library is loaded, used and
// unloaded there, a minute after the last conversion) and takes the mutex
// only to pop a request and to post its outcome. The destructor stops the thread after the
// conversion under way and joins it; requests still queued are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct VoiceConversionRequest {
    std::string source;
    std::string target;
    int type = 0; // kVoiceFileWave, kVoiceFileRockwell or kVoiceFileALaw
    bool overwrite = false;
    bool dynamicCompression = false;
};

class CVoiceConversionWorker {
public:
    // Requests waiting beyond this are refused.
    static constexpr std::size_t kMaxPending = 64;
    // The converter's library stays loaded this long after a conversion.
    static constexpr std::chrono::seconds kUnloadAfter{60};

    // The converter's class is looked up in the user's class folder, or the
    // system's for a system service.
    explicit CVoiceConversionWorker(bool systemRegistry);
    CVoiceConversionWorker(const CVoiceConversionWorker&) = delete;
    CVoiceConversionWorker& operator=(const CVoiceConversionWorker&) = delete;
    ~CVoiceConversionWorker();

    // Queues a conversion (ConvertVoiceFile); its ticket, or 0 when the
    // queue is full.
    [[nodiscard]] std::uint64_t Start(VoiceConversionRequest request);
    // None while the conversion waits or runs; then its result, once.
    [[nodiscard]] std::optional<bool> Poll(std::uint64_t ticket);
    // The caller no longer wants the outcome (an aborted provider).
    void Forget(std::uint64_t ticket);

    [[nodiscard]] std::size_t GetPendingCount() const;

private:
    void Run();

    const bool m_bSystemRegistry;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::uint64_t, VoiceConversionRequest>> m_queue;
    std::map<std::uint64_t, bool> m_results;
    std::uint64_t m_running = 0; // the ticket being converted
    std::uint64_t m_nextTicket = 1;
    bool m_bStopping = false;
    std::thread m_thread;
};
