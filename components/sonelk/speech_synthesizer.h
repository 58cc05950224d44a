// CSpeechSynthesizer: libespeak-ng behind one thread. The library keeps one
// state per process, so every call into it runs on the thread this object
// owns: it initialises the library, lists its voices once, and then speaks
// one queued text at a time into a 16-bit mono RIFF WAVE file.
//
// A text is spoken as written, except that "\pau=N\" (N decimal digits) is a
// pause of N ms, at most kMaxPauseMs. Control characters are spoken as
// blanks. A conversion ends unsuccessfully when it outlasts its deadline on
// the process's tick count or its sound exceeds kMaxSamplesSeconds; the
// file is then not there. The file is written to a new file beside it and
// renamed over the path, so a symbolic link at the path is replaced, never
// followed, and a failure leaves no partial file.
//
// The library is initialised once for the process and never ended (its end
// hangs once it was made twice); one synthesizer at a time uses it.
//
// Thread contract: Submit may be called from any thread (a short lock on
// the queue); `done` runs on the synthesis thread. The destructor ends the
// conversion under way at its next sound buffer, drops what is queued
// (calling each `done` with false) and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"

// One installed voice as the library lists it.
struct TtsVoice {
    std::string identifier; // the voice file, "gmw/de"
    std::string name;
    int gender = 0; // the library's: 0 none, 1 male, 2 female
    // (priority, language) pairs, "de", "en-us".
    std::vector<std::pair<int, std::string>> languages;
};

// One stretch of a text: words to speak, then a pause.
struct TtsTextPiece {
    std::string text;
    int pauseMs = 0;
};

class CSpeechSynthesizer {
public:
    static constexpr int kMaxPauseMs = 10000;
    static constexpr int kMaxSamplesSeconds = 600;
    static constexpr std::size_t kMaxQueued = 64;
    // The library's normal rate (words per minute) and volume.
    static constexpr int kNormalRate = 175;
    static constexpr int kNormalVolume = 100;

    struct Job {
        std::string text;
        std::string voice; // a voice identifier, with "+variant" when one is wanted
        std::string wavePath;
        std::uint32_t deadline = 0; // tick count
        std::function<void(bool written)> done;
    };

    CSpeechSynthesizer() = default;
    CSpeechSynthesizer(const CSpeechSynthesizer&) = delete;
    CSpeechSynthesizer& operator=(const CSpeechSynthesizer&) = delete;
    ~CSpeechSynthesizer();

    // Starts the thread and waits until the library is initialised; an error
    // when it cannot be (the voices list stays empty).
    [[nodiscard]] platform::Status Start();
    [[nodiscard]] bool IsReady() const { return m_bReady; }
    // Filled by Start, unchanged afterwards.
    [[nodiscard]] const std::vector<TtsVoice>& GetVoices() const { return m_voices; }
    [[nodiscard]] int GetSampleRate() const { return m_sampleRate; }

    // Queues a conversion; false (and `done` not called) when the queue is full
    // or the synthesizer is not ready.
    [[nodiscard]] bool Submit(Job job);
    // Queued and running conversions.
    [[nodiscard]] std::size_t GetBusyCount() const;

    // The pieces of a text: its pauses taken out, control characters blanked.
    [[nodiscard]] static std::vector<TtsTextPiece> SplitText(std::string_view text);
    // A 16-bit mono RIFF WAVE file of the samples, written beside the path
    // and renamed over it.
    [[nodiscard]] static bool WriteWaveFile(const std::string& path, int sampleRate,
                                            const std::vector<std::int16_t>& samples);

    // The library's callback: the samples of one sound buffer.
    int OnSamples(const short* samples, int count);

private:
    void Run(std::promise<void>* started);
    bool Convert(const Job& job);

    std::vector<TtsVoice> m_voices;
    int m_sampleRate = 22050;
    bool m_bReady = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_bBusy = false;
    std::atomic<bool> m_bStopping{false};
    std::thread m_thread;

    // The conversion under way; the synthesis thread's own.
    std::vector<std::int16_t>* m_pSamples = nullptr;
    std::uint32_t m_deadline = 0;
    bool m_bAborted = false;
};
