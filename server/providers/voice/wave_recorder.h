// CWaveRecorder: records speech from the sound device into a WAV file and
// plays a WAV file through it, on ALSA's "default" device.
//
// Recording streams the samples into a raw file beside the target (the
// target's extension replaced by ".RAW") and turns it into a RIFF WAVE file
// ("fmt ", "fact", "data", 8000 Hz, 8 bits, mono) when recording stops;
// playback first copies the samples of the WAV file into that raw file and
// streams them from there. Both use two buffers of the buffer size.
//
// Thread contract: the device runs on a thread the recorder owns and joins
// (every wait there is bounded, so Stop and destruction end within about
// kStallMs). Its buffer events are handled in order on the owner's thread
// when the owner calls Poll; all other members run on the owner's thread
// only. The shared queues are under one mutex (a leaf).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

class CWaveRecorder {
public:
    enum Mode { kIdle = 0, kRecording = 1, kPlaying = 2 };
    enum Phase { kPhaseNone = 0, kPhaseRecording = 2, kPhaseStopping = 3 };
    static constexpr std::uint32_t kDefaultBufferSize = 32000;
    static constexpr std::uint32_t kMaxFormatChunk = 32;
    // A device that takes or gives no samples this long ends the stream.
    static constexpr std::uint32_t kStallMs = 3000;

    // The format block as the WAV file holds it (the first 16 bytes).
    struct WaveFormat {
        std::uint16_t formatTag = 1;
        std::uint16_t channels = 1;
        std::uint32_t samplesPerSec = 8000;
        std::uint32_t avgBytesPerSec = 8000;
        std::uint16_t blockAlign = 1;
        std::uint16_t bitsPerSample = 8;
    };

    using DataCallback = std::function<void(const std::uint8_t* data, std::size_t length)>;

    CWaveRecorder() = default;
    CWaveRecorder(const CWaveRecorder&) = delete;
    CWaveRecorder& operator=(const CWaveRecorder&) = delete;
    virtual ~CWaveRecorder();

    // True when recording runs (mode 1, recording phase 2).
    bool Record(const std::string& targetPath);
    // True when the first blocks are queued (mode 2, recording phase 0).
    bool Play(const std::string& wavePath);
    // Play of a file already open for reading (the caller's descriptor is
    // taken); `name` names it in the error text and gives the raw path.
    bool Play(platform::UniqueFd file, const std::string& name);
    // Records without files, each data block going to `callback`.
    bool RecordToCallback(DataCallback callback);
    // Only while idle: sets the buffer size and frees the buffers.
    bool SetBufferSize(std::uint32_t bytes);
    // Calls OnStop; the mode becomes 0.
    void Stop();
    // Mode 1: resets the input device (the recording then ends); mode 2:
    // playback stops at once.
    virtual void OnStop();

    // Handles the device's events that have come, in order.
    void Poll();
    // Waits up to `timeoutMs` for a device event; true when one is there.
    bool WaitForEvent(std::uint32_t timeoutMs);

    [[nodiscard]] int GetMode() const { return m_mode; }
    [[nodiscard]] int GetRecordingPhase() const { return m_phase; }
    [[nodiscard]] bool IsDeviceOpen() const { return m_bDeviceOpen; }
    [[nodiscard]] std::uint32_t GetBytesDone() const { return m_bytesDone; }
    [[nodiscard]] std::uint32_t GetTotalBytes() const { return m_totalBytes; }
    [[nodiscard]] const WaveFormat& GetFormat() const { return m_format; }
    [[nodiscard]] const std::string& GetRawPath() const { return m_rawPath; }
    // Buffers the device has handed back that Poll has not handled yet.
    [[nodiscard]] std::size_t GetPendingEvents() const;
    // The last failure (device, file or playback); empty when none.
    [[nodiscard]] const std::string& GetErrorText() const { return m_errorText; }
    // True when the last playback or recording ended by a failure.
    [[nodiscard]] bool HasFailed() const { return m_bFailed; }

private:
    struct Event {
        enum Kind { Data, Done, Error, Closed } kind = Data;
        int buffer = 0;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    struct Command {
        int buffer = 0;                 // capture: the buffer to fill
        std::vector<std::uint8_t> data; // playback: the block to write
        bool finish = false;            // playback: drain and end
    };

    bool Fail(const std::string& text);
    void Allocate();
    bool OpenDevice(bool capture, const WaveFormat& format);
    void StartThread(bool capture);
    void JoinThread();
    void CloseDevice();
    void Send(Command command);
    void Post(Event event);
    void CaptureLoop();
    void PlaybackLoop();
    bool ReadWave(int fd, const std::string& name);
    bool QueueBlock();
    void OnData(Event& event);
    void StopRecording();
    void StopPlayback();
    int WriteWaveFile();

    int m_mode = kIdle;
    int m_phase = kPhaseNone;
    std::string m_targetPath;
    std::string m_rawPath;
    platform::UniqueFd m_rawFile;
    WaveFormat m_format;
    std::uint32_t m_bufferSize = kDefaultBufferSize;
    std::vector<std::uint8_t> m_buffers[2];
    int m_currentBuffer = 0;
    std::uint32_t m_blockLength = 0;
    std::uint32_t m_bytesDone = 0;
    std::uint32_t m_totalBytes = 0;
    bool m_bMoreToPlay = false;
    bool m_bDeviceOpen = false;
    bool m_bFailed = false;
    DataCallback m_callback;
    std::string m_errorText;

    void* m_pcm = nullptr; // snd_pcm_t, used by the device thread while it runs
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_commandReady;
    std::condition_variable m_eventReady;
    std::deque<Command> m_commands;
    std::deque<Event> m_events;
    bool m_bReset = false;
};
