// The wave recorder on ALSA: the device thread moves whole blocks between
// the device and the buffers; everything else runs on the owner's thread.
#include "server/providers/voice/wave_recorder.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/text.h"
#include "platform/tick_count.h"

namespace {

// Upper limit in milliseconds of one wait on the device. The device loops look at m_bReset between
// such waits, so a reset is noticed within about one slice.
constexpr int kWaitSliceMs = 20;

// m_pcm is a void* in the header, which keeps the ALSA headers out of it; this is where it gets
// its type back.
snd_pcm_t* Pcm(void* handle) {
    return static_cast<snd_pcm_t*>(handle);
}

// Only a dot after the last slash counts as the start of an extension: "/a/note.wav" gives
// "/a/note.RAW", while "/a/b.c/note" has its dot in a directory name and gives "/a/b.c/note.RAW".
std::string RawPathOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + ".RAW";
}

// Writes byte by byte, low byte first as RIFF requires, so neither the host's byte order nor the
// alignment of `p` matters. Bits above the low 16 are dropped.
void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first: 0x12345678 is stored as 78 56 34 12.
void PutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}
std::uint32_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}
std::uint32_t GetU32(const std::uint8_t* p) {
    return GetU16(p) | (GetU16(p + 2) << 16);
}

// Goes on after short writes and interrupted calls until all bytes are out. On false, an unknown
// part of the data may already be in the file.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as a failure too, since retrying it could loop forever.
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `length` bytes at `offset`; false on a short read.
bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // pread leaves the descriptor's file position alone, so callers may mix this with
        // sequential reads or writes on the same file.
        const ssize_t n = ::pread(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One read, repeated only when a signal interrupts it. The result may be short, 0 at the end of
// the file or -1 on an error, and the caller has to tell these apart.
ssize_t ReadSome(int fd, std::uint8_t* data, std::size_t length) {
    for (;;) {
        const ssize_t n = ::read(fd, data, length);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

} // namespace

// OnStop comes first because it still turns a running recording into its WAV file. Virtual calls
// in a destructor reach this class's own OnStop, not an override. The thread has to be joined
// before its std::thread member is destroyed, and before the device it uses is closed.
CWaveRecorder::~CWaveRecorder() {
    OnStop();
    JoinThread();
    CloseDevice();
    if (m_rawFile) {
        m_rawFile.Reset();
        ::unlink(m_rawPath.c_str());
    }
}

// Returns false in each case so that a caller can store the text and leave in one statement.
bool CWaveRecorder::Fail(const std::string& text) {
    m_errorText = text;
    return false;
}

// Puts the format back to the default, so playback has to call this before ReadWave fills in the
// format of the file.
void CWaveRecorder::Allocate() {
    m_format = WaveFormat{};
    for (auto& buffer : m_buffers) {
        buffer.assign(m_bufferSize, 0);
    }
    const std::uint32_t align = std::max<std::uint32_t>(m_format.blockAlign, 1);
    // Rounds down to whole sample frames: a buffer of 32001 bytes with 4-byte frames gives a block
    // of 32000. Play repeats this once it knows the real frame size.
    m_blockLength = m_bufferSize / align * align;
}

// The new size takes effect at the next Record or Play, where Allocate fills the buffers again. It
// is refused while a stream could still be using the old size, and for 0.
bool CWaveRecorder::SetBufferSize(std::uint32_t bytes) {
    if (m_mode != kIdle || m_bDeviceOpen || bytes == 0) {
        return false;
    }
    m_bufferSize = bytes;
    // clear alone would keep the capacity; shrink_to_fit asks for the memory to be released.
    for (auto& buffer : m_buffers) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
    return true;
}

// --- the device ----------------------------------------------------------------------------

bool CWaveRecorder::OpenDevice(bool capture, const WaveFormat& format) {
    snd_pcm_format_t sampleFormat = SND_PCM_FORMAT_UNKNOWN;
    if (format.formatTag == 1 && format.bitsPerSample == 8) {
        sampleFormat = SND_PCM_FORMAT_U8;
    } else if (format.formatTag == 1 && format.bitsPerSample == 16) {
        sampleFormat = SND_PCM_FORMAT_S16_LE;
    }
    // The frame size has to match channels and bits, because the device loops convert between
    // bytes and frames with it: 2 channels of 16 bits need 2 * 16 / 8 = 4. This matters most for
    // playback, where the values come from a file.
    if (sampleFormat == SND_PCM_FORMAT_UNKNOWN || format.channels < 1 || format.channels > 2 ||
        format.samplesPerSec < 1000 || format.samplesPerSec > 192000 ||
        format.blockAlign != format.channels * format.bitsPerSample / 8) {
        return Fail(FormatText("CWaveRecorder::OpenDevice: format %u, %u channels, %u Hz, %u bits "
                               "is not played or recorded",
                               format.formatTag, format.channels, format.samplesPerSec,
                               format.bitsPerSample));
    }
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes reads and writes return -EAGAIN instead of sleeping, which lets the
    // device loops check for a reset and for a stall.
    int err =
        snd_pcm_open(&pcm, "default", capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK);
    if (err < 0) {
        return Fail(std::string("CWaveRecorder::OpenDevice: the sound device does not open: ") +
                    snd_strerror(err));
    }
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    unsigned int rate = format.samplesPerSec;
    // The chain stops at the first call that fails, and `err` keeps its code for the message. The
    // rate is requested exactly (direction 0), not as the nearest one, since the samples are
    // passed on without conversion and another rate would change their speed and pitch.
    if ((err = snd_pcm_hw_params_any(pcm, params)) < 0 ||
        (err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, params, sampleFormat)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, params, format.channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm, params, rate, 0)) < 0 ||
        (err = snd_pcm_hw_params(pcm, params)) < 0 || (err = snd_pcm_prepare(pcm)) < 0) {
        snd_pcm_close(pcm);
        return Fail(FormatText("CWaveRecorder::OpenDevice: the sound device refuses %u Hz, %u "
                               "bits, %u channels: %s",
                               format.samplesPerSec, format.bitsPerSample, format.channels,
                               snd_strerror(err)));
    }
    // The members are set only after the device has accepted everything, so a failed open leaves
    // nothing for CloseDevice to undo.
    m_pcm = pcm;
    m_bDeviceOpen = true;
    return true;
}

// Call it with the device open and the former thread joined: assigning to a std::thread that is
// still joinable ends the program.
void CWaveRecorder::StartThread(bool capture) {
    {
        const std::lock_guard lock(m_mutex);
        // JoinThread leaves the flag set, so it is cleared here, and events left from an earlier
        // run are dropped. The commands are not touched, because RecordToCallback queues its two
        // before the thread starts.
        m_bReset = false;
        m_events.clear();
    }
    m_thread = std::thread([this, capture] { capture ? CaptureLoop() : PlaybackLoop(); });
}

// Asks the device thread to end and waits for it. A second call, or one before any thread has run,
// returns at once. The thread's last events stay in the queue for Poll.
void CWaveRecorder::JoinThread() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        // The flag changes under the mutex so that a thread between testing its wait condition and
        // going to sleep can't miss the wake-up.
        const std::lock_guard lock(m_mutex);
        m_bReset = true;
    }
    m_commandReady.notify_all();
    m_thread.join();
}

// The device thread must be joined before this, as it uses the same handle without a lock.
void CWaveRecorder::CloseDevice() {
    if (m_pcm != nullptr) {
        snd_pcm_close(Pcm(m_pcm));
        m_pcm = nullptr;
    }
    {
        // Commands the thread never took would otherwise be carried out by the next run.
        const std::lock_guard lock(m_mutex);
        m_commands.clear();
    }
    // From here on Poll discards whatever events are still queued.
    m_bDeviceOpen = false;
}

// Owner to device thread. The commands are taken in the order they are sent.
void CWaveRecorder::Send(Command command) {
    {
        const std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    m_commandReady.notify_all();
}

// Device thread to owner. The event waits in the queue until Poll takes it.
void CWaveRecorder::Post(Event event) {
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_eventReady.notify_all();
}

std::size_t CWaveRecorder::GetPendingEvents() const {
    const std::lock_guard lock(m_mutex);
    // Counts events of each kind, so errors and the closing event are included along with the
    // buffers.
    return m_events.size();
}

// Returns at once when an event is already queued, and leaves it there for Poll to take.
bool CWaveRecorder::WaitForEvent(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_eventReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return !m_events.empty(); });
}

// Device thread for recording. Each command asks for one full block, which goes back to the owner
// as a Data event; OnData then sends the same buffer number again. With two commands in
// circulation the thread can go on reading while the owner stores the other block. At the default
// settings a block is 32000 / 8000 = 4 seconds of sound.
void CWaveRecorder::CaptureLoop() {
    snd_pcm_t* pcm = Pcm(m_pcm);
    const std::size_t frameBytes = m_format.blockAlign;
    std::vector<std::uint8_t> block(m_blockLength);
    for (;;) {
        Command command;
        {
            std::unique_lock lock(m_mutex);
            m_commandReady.wait(lock, [this] { return m_bReset || !m_commands.empty(); });
            // Tested before the queue is used, so a reset wins over commands that are still
            // waiting.
            if (m_bReset) {
                break;
            }
            command = std::move(m_commands.front());
            m_commands.pop_front();
        }
        std::size_t filled = 0;
        std::string error;
        std::uint32_t lastProgress = platform::GetTickCount();
        bool reset = false;
        while (filled < block.size()) {
            {
                const std::lock_guard lock(m_mutex);
                reset = m_bReset;
            }
            if (reset) {
                break;
            }
            // ALSA counts in frames and the buffer in bytes, hence the division here and the
            // multiplication below. m_blockLength is a whole number of frames, so the loop can
            // reach it exactly.
            const snd_pcm_sframes_t n =
                snd_pcm_readi(pcm, block.data() + filled, (block.size() - filled) / frameBytes);
            if (n > 0) {
                filled += static_cast<std::size_t>(n) * frameBytes;
                lastProgress = platform::GetTickCount();
                continue;
            }
            // No samples yet. The stall time runs from the last read that gave samples, not from
            // the start of the block, so a slow but working device is not cut off.
            if (n == -EAGAIN || n == 0) {
                if (platform::TickReached(platform::GetTickCount(), lastProgress + kStallMs)) {
                    error = "CWaveRecorder::Record: the sound device gives no samples";
                    break;
                }
                snd_pcm_wait(pcm, kWaitSliceMs);
                continue;
            }
            // snd_pcm_recover repairs an overrun, a suspend or an interrupted call, and the loop
            // then reads on; samples lost meanwhile are not replaced. Other errors come back
            // negative and end the stream.
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                error = std::string("CWaveRecorder::Record: the sound device fails: ") +
                        snd_strerror(static_cast<int>(n));
                break;
            }
        }
        Event event;
        event.kind = Event::Data;
        event.buffer = command.buffer;
        // Only the part that was filled is sent, so a block cut short by a reset or an error still
        // delivers its samples.
        event.bytes.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(filled));
        Post(std::move(event));
        // The error follows the data in the queue, so the owner stores the last samples before
        // StopRecording closes the device.
        if (!error.empty()) {
            Post(Event{Event::Error, 0, {}, error});
            break;
        }
        if (reset) {
            break;
        }
    }
    // Posted on each way out of the loop, as the last event of the thread.
    Post(Event{Event::Closed, 0, {}, {}});
}

// Device thread for playback. Each data command is written out completely and answered with a Done
// event, which makes the owner send the next block or, when none is left, the finish command. The
// thread ends after the finish command, a reset or an error.
void CWaveRecorder::PlaybackLoop() {
    snd_pcm_t* pcm = Pcm(m_pcm);
    const std::size_t frameBytes = std::max<std::size_t>(m_format.blockAlign, 1);
    std::string error;
    for (;;) {
        Command command;
        {
            std::unique_lock lock(m_mutex);
            m_commandReady.wait(lock, [this] { return m_bReset || !m_commands.empty(); });
            if (m_bReset) {
                break;
            }
            command = std::move(m_commands.front());
            m_commands.pop_front();
        }
        std::uint32_t lastProgress = platform::GetTickCount();
        if (command.finish) {
            // Drains without blocking, so a reset still ends it at once.
            snd_pcm_nonblock(pcm, 1);
            // Lets the device play what it has already accepted. In non-blocking mode the call
            // returns -EAGAIN while samples remain, so the loop below watches the state instead.
            int err = snd_pcm_drain(pcm);
            while (err == -EAGAIN || snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING) {
                {
                    const std::lock_guard lock(m_mutex);
                    if (m_bReset) {
                        break;
                    }
                }
                // `lastProgress` is not renewed while draining, so kStallMs limits the whole
                // drain.
                if (platform::TickReached(platform::GetTickCount(), lastProgress + kStallMs)) {
                    error = "CWaveRecorder::Play: the sound device takes no more samples";
                    break;
                }
                snd_pcm_wait(pcm, kWaitSliceMs);
                err = snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING ? -EAGAIN : 0;
            }
            // Leaves the outer loop whether the drain completed, was reset or stalled; `error`
            // tells the stall from the other two.
            break;
        }
        std::size_t written = 0;
        // Counts whole frames; a rest smaller than one frame is not written.
        const std::size_t frames = command.data.size() / frameBytes;
        bool reset = false;
        // The test of `error` is what ends this loop after a failed recovery, as that branch has
        // no break.
        while (written < frames && error.empty()) {
            {
                const std::lock_guard lock(m_mutex);
                reset = m_bReset;
            }
            if (reset) {
                break;
            }
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm, command.data.data() + written * frameBytes, frames - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                lastProgress = platform::GetTickCount();
                continue;
            }
            if (n == -EAGAIN || n == 0) {
                if (platform::TickReached(platform::GetTickCount(), lastProgress + kStallMs)) {
                    error = "CWaveRecorder::Play: the sound device takes no more samples";
                    break;
                }
                snd_pcm_wait(pcm, kWaitSliceMs);
                continue;
            }
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                error = std::string("CWaveRecorder::Play: the sound device fails: ") +
                        snd_strerror(static_cast<int>(n));
            }
        }
        if (reset || !error.empty()) {
            break;
        }
        // Done means the device has accepted the block, not that it has been heard. That is why
        // the end of playback needs the drain above.
        Post(Event{Event::Done, command.buffer, {}, {}});
    }
    if (!error.empty()) {
        Post(Event{Event::Error, 0, {}, error});
    }
    Post(Event{Event::Closed, 0, {}, {}});
}

// --- the owner's side ---------------------------------------------------------------------

void CWaveRecorder::Poll() {
    for (;;) {
        Event event;
        {
            const std::lock_guard lock(m_mutex);
            if (m_events.empty()) {
                return;
            }
            // The event is moved out and the lock released before it is handled, because the
            // handlers call Send and JoinThread, which lock the same mutex.
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        if (!m_bDeviceOpen) {
            continue; // a buffer handed back after the device closed
        }
        switch (event.kind) {
        case Event::Data:
            OnData(event);
            break;
        case Event::Done:
            // The flag is cleared by the QueueBlock call that finds nothing left to read. The
            // other buffer is still out at that moment, and its Done event sends the finish
            // command, so the drain starts after the last block.
            if (m_bMoreToPlay) {
                QueueBlock();
            } else {
                Send(Command{0, {}, true});
            }
            break;
        case Event::Error:
            m_errorText = event.error;
            m_bFailed = true;
            // A phase other than kPhaseNone means recording, since Play sets the phase to
            // kPhaseNone.
            if (m_phase != kPhaseNone) {
                StopRecording();
            } else {
                StopPlayback();
            }
            break;
        // The thread has ended by itself or after an error. In the second case the Error event has
        // already closed the device, and this event is skipped above.
        case Event::Closed:
            if (m_phase != kPhaseNone) {
                StopRecording();
            } else {
                StopPlayback();
            }
            break;
        }
    }
}

void CWaveRecorder::Stop() {
    OnStop();
    // Set after OnStop, which needs the old mode to know what to stop.
    m_mode = kIdle;
}

void CWaveRecorder::OnStop() {
    if (m_mode == kRecording) {
        // Resets the input device: the buffer handed back first ends the recording.
        JoinThread();
        // With the mode no longer kRecording, OnData stores the block and then finishes the
        // recording instead of asking for another one.
        m_mode = kIdle;
        Poll();
        // Does nothing when Poll has already finished the recording and closed the device.
        StopRecording();
    } else if (m_mode == kPlaying) {
        StopPlayback();
    }
}

// --- recording -----------------------------------------------------------------------------

bool CWaveRecorder::Record(const std::string& targetPath) {
    if (m_bDeviceOpen) {
        return Fail("CWaveRecorder::Record: the sound device is already open");
    }
    m_targetPath = targetPath;
    m_rawPath = RawPathOf(targetPath);
    m_callback = nullptr;
    // A null callback keeps the paths set above, and a raw path that isn't empty makes the
    // recording go to the file.
    return RecordToCallback(nullptr);
}

bool CWaveRecorder::RecordToCallback(DataCallback callback) {
    if (m_bDeviceOpen) {
        return Fail("CWaveRecorder::Record: the sound device is already open");
    }
    // Clearing the paths keeps the raw file from being opened below, so the blocks reach the
    // callback.
    if (callback) {
        m_targetPath.clear();
        m_rawPath.clear();
    }
    m_callback = std::move(callback);
    m_errorText.clear();
    m_bFailed = false;
    Allocate();
    m_bytesDone = m_totalBytes = 0;
    m_currentBuffer = 0;
    // Comes before the raw file is created, so a device that can't be opened leaves no file
    // behind.
    if (!OpenDevice(true, m_format)) {
        return false;
    }
    if (!m_rawPath.empty()) {
        m_rawFile.Reset(
            ::open(m_rawPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!m_rawFile) {
            m_errorText = FormatText("CWaveRecorder::Record: raw file \"%s\" not created: %s",
                                     m_rawPath.c_str(), std::strerror(errno));
            CloseDevice();
            return false;
        }
    }
    // Started on the owner's thread so that a failure is returned to the caller directly instead
    // of arriving later as an event.
    const int err = snd_pcm_start(Pcm(m_pcm));
    if (err < 0) {
        m_errorText = std::string("CWaveRecorder::Record: the sound device does not start: ") +
                      snd_strerror(err);
        m_rawFile.Reset();
        ::unlink(m_rawPath.c_str());
        CloseDevice();
        return false;
    }
    // Both buffers are requested before the thread starts, so it has a second one ready as soon as
    // the first is full.
    Send(Command{0, {}, false});
    Send(Command{1, {}, false});
    StartThread(true);
    m_mode = kRecording;
    m_phase = kPhaseRecording;
    return true;
}

// Stores one block, in the raw file if there is one and otherwise through the callback, and then
// either returns the buffer to the device thread or ends the recording. An empty block is not
// stored but still takes part in that choice.
void CWaveRecorder::OnData(Event& event) {
    const std::size_t n = event.bytes.size();
    bool stored = true;
    if (n > 0) {
        if (m_rawFile) {
            stored = WriteAll(m_rawFile.Get(), event.bytes.data(), n);
        } else if (m_callback) {
            m_callback(event.bytes.data(), n);
        } else {
            stored = false;
        }
        if (stored) {
            // Counts only blocks stored whole. Bytes of a failed write may sit at the end of the
            // raw file, but WriteWaveFile copies no further than this count.
            m_bytesDone += static_cast<std::uint32_t>(n);
        } else {
            // Ends the stream of data but keeps what was stored.
            m_errorText = FormatText("CWaveRecorder::Record: samples not stored in \"%s\": %s",
                                     m_rawPath.c_str(), std::strerror(errno));
            m_callback = nullptr;
            m_mode = kIdle;
        }
    }
    if (m_mode == kRecording) {
        m_currentBuffer = 1 - event.buffer;
        // Gives the same buffer number back, which keeps two requests in circulation.
        Send(Command{event.buffer, {}, false});
    } else {
        StopRecording();
    }
}

// Reached from OnStop, Poll and OnData, and possibly more than once for a recording; the check of
// m_bDeviceOpen lets only the first call do the work.
void CWaveRecorder::StopRecording() {
    if (!m_bDeviceOpen) {
        return;
    }
    m_phase = kPhaseStopping;
    // After the join nothing else uses the device, so it can be closed below.
    JoinThread();
    m_totalBytes = m_bytesDone;
    if (m_rawFile) {
        const int result = WriteWaveFile();
        m_rawFile.Reset();
        // The raw file is deleted only once the WAV file is complete. If that failed it holds the
        // only copy of the samples; with no samples at all it is deleted and no error is set.
        if (result == 0) {
            ::unlink(m_rawPath.c_str());
        } else if (m_totalBytes > 0) {
            // The recording stays in the raw file.
            m_bFailed = true;
            m_errorText = FormatText("CWaveRecorder::Record: WAV file \"%s\" not written (%d); the "
                                     "samples stay in \"%s\"",
                                     m_targetPath.c_str(), result, m_rawPath.c_str());
        } else {
            ::unlink(m_rawPath.c_str());
        }
    }
    CloseDevice();
    m_phase = kPhaseNone;
}

// Returns 0 on success, -1 when there are no samples or the target can't be created, -2 when the
// header can't be written and -5 when copying, padding or closing fails.
int CWaveRecorder::WriteWaveFile() {
    if (m_totalBytes == 0) {
        return -1;
    }
    platform::UniqueFd target(
        ::open(m_targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!target) {
        return -1;
    }
    // The product needs 64 bits: 600000 bytes at 8000 Hz already make 4800000000, more than 32
    // bits hold.
    const std::uint32_t samples = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(m_totalBytes) * m_format.samplesPerSec /
        std::max<std::uint32_t>(m_format.avgBytesPerSec, 1));
    // 12 bytes of RIFF form, 24 of "fmt ", 12 of "fact" and 8 for the head of "data" make 56.
    std::uint8_t header[56];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 48, and includes the pad byte. For
    // 8001 bytes of samples it is 48 + 8001 + 1 = 8050, in a file of 8058 bytes.
    PutU32(header + 4, 48 + m_totalBytes + (m_totalBytes & 1));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutU32(header + 16, 16);
    PutU16(header + 20, m_format.formatTag);
    PutU16(header + 22, m_format.channels);
    PutU32(header + 24, m_format.samplesPerSec);
    PutU32(header + 28, m_format.avgBytesPerSec);
    PutU16(header + 32, m_format.blockAlign);
    PutU16(header + 34, m_format.bitsPerSample);
    std::memcpy(header + 36, "fact", 4);
    PutU32(header + 40, 4);
    PutU32(header + 44, samples);
    std::memcpy(header + 48, "data", 4);
    // The size of the data chunk doesn't include the pad byte.
    PutU32(header + 52, m_totalBytes);
    int result = WriteAll(target.Get(), header, sizeof header) ? 0 : -2;
    std::vector<std::uint8_t> block(std::max<std::uint32_t>(m_bufferSize, 1));
    std::uint64_t offset = 0;
    while (result == 0 && offset < m_totalBytes) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), m_totalBytes - offset));
        if (!ReadAt(m_rawFile.Get(), offset, block.data(), length)) {
            result = -5;
        } else if (!WriteAll(target.Get(), block.data(), length)) {
            result = -5;
        }
        offset += length;
    }
    // RIFF chunks start at even offsets, so data of odd length is followed by one zero byte.
    if (result == 0 && (m_totalBytes & 1) != 0) {
        const std::uint8_t pad = 0;
        result = WriteAll(target.Get(), &pad, 1) ? 0 : -5;
    }
    // Some file systems report a failed write only on close, so the result is checked before the
    // raw file may be deleted.
    if (!target.Close() && result == 0) {
        result = -5;
    }
    if (result != 0) {
        ::unlink(m_targetPath.c_str());
    }
    return result;
}

// --- playback ------------------------------------------------------------------------------

bool CWaveRecorder::Play(const std::string& wavePath) {
    if (m_bDeviceOpen) {
        return Fail("CWaveRecorder::Play: the sound device is already open");
    }
    platform::UniqueFd file(::open(wavePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return Fail(FormatText("CWaveRecorder::Play: \"%s\" does not open: %s", wavePath.c_str(),
                               std::strerror(errno)));
    }
    return Play(std::move(file), wavePath);
}

bool CWaveRecorder::Play(platform::UniqueFd file, const std::string& name) {
    if (m_bDeviceOpen) {
        return Fail("CWaveRecorder::Play: the sound device is already open");
    }
    // Restored below if not even the first block can be queued.
    const int previousMode = m_mode;
    m_errorText.clear();
    m_bFailed = false;
    m_targetPath = name;
    m_rawPath = RawPathOf(name);
    m_callback = nullptr;
    Allocate();
    // Fills m_format and m_totalBytes and leaves the samples in the raw file, so the source can be
    // closed right after it.
    if (!ReadWave(file.Get(), name)) {
        return false;
    }
    file.Reset();
    m_bytesDone = 0;
    m_currentBuffer = 0;
    const std::uint32_t align = std::max<std::uint32_t>(m_format.blockAlign, 1);
    m_blockLength = m_bufferSize / align * align;
    // The block length is 0 when one frame doesn't fit the buffer: 2 / 4 * 4 = 0. OpenDevice is
    // then not called and the error text is still empty, which the next test relies on.
    if (m_blockLength == 0 || !OpenDevice(false, m_format)) {
        if (m_errorText.empty()) {
            m_errorText = "CWaveRecorder::Play: the buffer is smaller than one sample";
        }
        m_rawFile.Reset();
        ::unlink(m_rawPath.c_str());
        return false;
    }
    ::lseek(m_rawFile.Get(), 0, SEEK_SET);
    StartThread(false);
    m_mode = kPlaying;
    m_phase = kPhaseNone;
    if (!QueueBlock()) {
        StopPlayback();
        m_mode = previousMode;
        return false;
    }
    // Set before the second call, which clears it again when the first block held everything. With
    // 40000 bytes and blocks of 32000, the calls queue 32000 and 8000; the first Done finds
    // nothing left and clears the flag, and the second sends the finish command.
    m_bMoreToPlay = true;
    QueueBlock();
    return true;
}

// Checks the RIFF structure, takes over the format and copies the samples to the raw file. Whether
// the format can be played is decided later by OpenDevice.
bool CWaveRecorder::ReadWave(int fd, const std::string& name) {
    const auto refuse = [&](const char* why) {
        return Fail(FormatText("CWaveRecorder::Play: \"%s\" is no WAV file to play: %s",
                               name.c_str(), why));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return refuse("not a regular file");
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    std::uint8_t head[12];
    if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        return refuse("no RIFF form \"WAVE\"");
    }
    // The smaller of the real size and the size the header claims, so bytes after the RIFF form
    // are not taken for chunks.
    const std::uint64_t end =
        std::min<std::uint64_t>(fileSize, 8 + std::uint64_t{GetU32(head + 4)});
    std::uint64_t offset = 12;
    bool haveFormat = false;
    std::uint64_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    // Ends at the first data chunk; chunks other than "fmt " and "data" are skipped.
    while (offset + 8 <= end && dataSize == 0) {
        std::uint8_t chunk[8];
        if (!ReadAt(fd, offset, chunk, sizeof chunk)) {
            return refuse("a chunk is cut off");
        }
        const std::uint32_t size = GetU32(chunk + 4);
        const std::uint64_t body = offset + 8;
        // Computed in 64 bits, so a huge chunk size can't wrap around and pass the test.
        if (body + size > fileSize) {
            return refuse("a chunk runs past the end of the file");
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The upper limit also keeps the read below within the `format` array.
            if (size > kMaxFormatChunk || size < 16) {
                return refuse("its \"fmt \" chunk is not 16 to 32 bytes");
            }
            std::uint8_t format[kMaxFormatChunk] = {};
            if (!ReadAt(fd, body, format, size)) {
                return refuse("its \"fmt \" chunk is cut off");
            }
            m_format.formatTag = static_cast<std::uint16_t>(GetU16(format));
            m_format.channels = static_cast<std::uint16_t>(GetU16(format + 2));
            m_format.samplesPerSec = GetU32(format + 4);
            m_format.avgBytesPerSec = GetU32(format + 8);
            m_format.blockAlign = static_cast<std::uint16_t>(GetU16(format + 12));
            m_format.bitsPerSample = static_cast<std::uint16_t>(GetU16(format + 14));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return refuse("its \"data\" chunk comes before \"fmt \"");
            }
            dataOffset = body;
            dataSize = size;
            if (size == 0) {
                return refuse("its \"data\" chunk is empty");
            }
        }
        // Steps over the pad byte of an odd chunk: a size of 5 moves on by 6 after the chunk's
        // head.
        offset = body + size + (size & 1);
    }
    if (!haveFormat || dataSize == 0) {
        return refuse("no \"fmt \" or no \"data\" chunk");
    }
    m_rawFile.Reset(
        ::open(m_rawPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!m_rawFile) {
        return Fail(FormatText("CWaveRecorder::Play: raw file \"%s\" not created: %s",
                               m_rawPath.c_str(), std::strerror(errno)));
    }
    std::vector<std::uint8_t> block(m_bufferSize);
    std::uint64_t copied = 0;
    while (copied < dataSize) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), dataSize - copied));
        if (!ReadAt(fd, dataOffset + copied, block.data(), length) ||
            !WriteAll(m_rawFile.Get(), block.data(), length)) {
            m_rawFile.Reset();
            ::unlink(m_rawPath.c_str());
            return Fail(FormatText("CWaveRecorder::Play: the samples of \"%s\" not copied to "
                                   "\"%s\": %s",
                                   name.c_str(), m_rawPath.c_str(), std::strerror(errno)));
        }
        copied += length;
    }
    // Set only after the whole copy, so QueueBlock can rely on the raw file holding this many
    // bytes.
    m_totalBytes = dataSize;
    return true;
}

// Reads the next block from the raw file's current position, which Play has rewound, and sends it
// to the device thread. Having nothing left is a success that only clears m_bMoreToPlay; a read
// failure stops playback and returns false.
bool CWaveRecorder::QueueBlock() {
    if (m_bytesDone >= m_totalBytes) {
        m_bMoreToPlay = false;
        return true;
    }
    std::vector<std::uint8_t>& buffer = m_buffers[m_currentBuffer];
    const std::size_t wanted = std::min<std::uint32_t>(m_blockLength, m_totalBytes - m_bytesDone);
    const ssize_t n = ReadSome(m_rawFile.Get(), buffer.data(), wanted);
    // An end of file counts as a failure here, because m_totalBytes says that more samples should
    // follow.
    if (n <= 0) {
        m_errorText =
            FormatText("CWaveRecorder::Play: raw file \"%s\" unreadable", m_rawPath.c_str());
        m_bFailed = true;
        StopPlayback();
        return false;
    }
    m_bytesDone += static_cast<std::uint32_t>(n);
    // The command carries its own copy of the bytes, so the device thread never touches m_buffers
    // and the owner may refill them freely.
    Send(Command{m_currentBuffer, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n),
                 false});
    m_currentBuffer = 1 - m_currentBuffer;
    return true;
}

// Ends playback at once or cleans up after it has ended; blocks not yet written are given up. Like
// StopRecording it does nothing once the device is closed.
void CWaveRecorder::StopPlayback() {
    if (!m_bDeviceOpen) {
        return;
    }
    JoinThread();
    m_bMoreToPlay = false;
    CloseDevice();
    if (m_rawFile) {
        m_rawFile.Reset();
        ::unlink(m_rawPath.c_str());
    }
}
