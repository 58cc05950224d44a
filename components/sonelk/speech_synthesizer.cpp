/*
 * Turns queued texts into WAVE files on a thread of its own. Submit puts a job in the queue and
 * Run takes it out; Convert then speaks the text piece by piece, while the library hands its sound
 * through SynthCallback to OnSamples, which fills the buffer Convert lent it. WriteWaveFile stores
 * that buffer once the whole text is spoken. The mutex guards the queue and the busy flag; the
 * fields of the conversion under way belong to the synthesis thread and take no lock. Start has to
 * succeed before Submit accepts a job.
 */
#include "components/sonelk/speech_synthesizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/tick_count.h"

namespace {

// The synthesizer whose thread is in the library: its callback carries no
// pointer of ours on every buffer.
thread_local CSpeechSynthesizer* t_speaking = nullptr;

// A return of 1 makes the library stop the synthesis, 0 lets it go on. The thread-local pointer is
// enough because synchronous output calls back on the thread that called espeak_Synth.
int SynthCallback(short* samples, int count, espeak_EVENT* /*events*/) {
    return t_speaking != nullptr ? t_speaking->OnSamples(samples, count) : 1;
}

// The library's one state, made once for the process and never ended: its
// end does not return once it was made a second time.
bool InitializeLibrary() {
    // The result is kept beside the flag, so a later synthesizer gets the first outcome, a failure
    // included, without a second initialisation.
    static std::once_flag once;
    static bool initialized = false;
    std::call_once(once, [] {
        // The data path has to be set before espeak_ng_Initialize reads the data; null selects the
        // library's default places.
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        initialized = espeak_ng_Initialize(&context) == ENS_OK;
        espeak_ng_ClearErrorContext(&context);
        // In synchronous mode espeak_Synth returns only after the callback has had all its
        // samples. Convert depends on this, since it lends out a local buffer.
        initialized = initialized &&
                      espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) == ENS_OK;
    });
    return initialized;
}

// Loops because write may take fewer bytes than offered or be interrupted by a signal. A size of 0
// succeeds without a call.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Shifts instead of copying memory, so the host's byte order does not matter: 22050 (0x5622) in 4
// bytes becomes 22 56 00 00.
void PutLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace

CSpeechSynthesizer::~CSpeechSynthesizer() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise Run could test its wait
        // condition, miss the change and sleep through the notification.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

platform::Status CSpeechSynthesizer::Start() {
    if (m_thread.joinable()) {
        return {};
    }
    // Run gets a pointer to this local promise, so Start has to wait for it. The wait also makes
    // the voices and the sample rate, written before set_value, visible to the caller without a
    // lock.
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    m_thread = std::thread([this, &started] { Run(&started); });
    ready.wait();
    if (!m_bReady) {
        return platform::Error{"CSpeechSynthesizer::Start: libespeak-ng could not be initialised"};
    }
    return {};
}

bool CSpeechSynthesizer::Submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The running job has already left the queue, so up to 64 can wait behind it.
        if (!m_bReady || m_bStopping || m_queue.size() >= kMaxQueued) {
            return false;
        }
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

std::size_t CSpeechSynthesizer::GetBusyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() + (m_bBusy ? 1U : 0U);
}

void CSpeechSynthesizer::Run(std::promise<void>* started) {
    const bool ready = InitializeLibrary();
    t_speaking = this;
    if (ready) {
        espeak_SetSynthCallback(SynthCallback);
        m_sampleRate = espeak_ng_GetSampleRate();
        for (const espeak_VOICE** voice = espeak_ListVoices(nullptr);
             voice != nullptr && *voice != nullptr; ++voice) {
            const espeak_VOICE& found = **voice;
            // The MBROLA voices need a program and data that are not installed.
            if (found.identifier == nullptr || std::strncmp(found.identifier, "mb/", 3) == 0) {
                continue;
            }
            TtsVoice entry;
            entry.identifier = found.identifier;
            entry.name = found.name != nullptr ? found.name : "";
            entry.gender = found.gender;
            // Each entry is a priority byte and a zero-terminated name, and a zero byte ends the
            // list: the bytes 5 'd' 'e' 0 0 give the pair (5, "de").
            for (const char* language = found.languages;
                 language != nullptr && *language != '\0';) {
                const int priority = static_cast<unsigned char>(*language++);
                entry.languages.emplace_back(priority, language);
                language += std::strlen(language) + 1;
            }
            m_voices.push_back(std::move(entry));
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReady = ready;
    }
    started->set_value();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
            // Stopping is looked at before the queue, so jobs still waiting are not spoken but
            // fall to the loop at the end.
            if (m_bStopping) {
                break;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the pop, so GetBusyCount never sees the job in neither
            // place.
            m_bBusy = true;
        }
        bool written = false;
        // An exception leaving the thread function would end the process; here it becomes an
        // unsuccessful conversion.
        try {
            written = Convert(job);
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "CSpeechSynthesizer::Run: %s\n", exception.what());
        }
        // Called without the mutex, so `done` may use Submit or GetBusyCount. The job still counts
        // as busy until `done` has returned.
        if (job.done) {
            job.done(written);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bBusy = false;
    }
    // Swapped out under the lock and answered outside it. Submit refuses once stopping is set, so
    // nothing can arrive after the swap.
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
    }
    for (Job& job : dropped) {
        if (job.done) {
            job.done(false);
        }
    }
}

int CSpeechSynthesizer::OnSamples(const short* samples, int count) {
    if (m_pSamples == nullptr || m_bAborted) {
        return 1;
    }
    if (m_bStopping || platform::TickReached(platform::GetTickCount(), m_deadline)) {
        m_bAborted = true;
        return 1;
    }
    // At 22050 Hz the limit is 13,230,000 samples. A buffer that would pass it is refused whole
    // and fails the conversion, so no shortened file results.
    const std::size_t limit = static_cast<std::size_t>(m_sampleRate) * kMaxSamplesSeconds;
    if (samples != nullptr && count > 0) {
        if (m_pSamples->size() + static_cast<std::size_t>(count) > limit) {
            m_bAborted = true;
            return 1;
        }
        m_pSamples->insert(m_pSamples->end(), samples, samples + count);
    }
    return 0;
}

bool CSpeechSynthesizer::Convert(const Job& job) {
    // A relative path would depend on the process's working directory; it is refused before the
    // library is touched.
    if (job.wavePath.empty() || job.wavePath.front() != '/') {
        return false;
    }
    if (espeak_SetVoiceByName(job.voice.c_str()) != EE_OK) {
        return false;
    }
    // A little slower than the voice's normal rate, at three quarters of its volume.
    (void)espeak_SetParameter(espeakRATE, kNormalRate * 10 / 12, 0);
    (void)espeak_SetParameter(espeakVOLUME, kNormalVolume * 3 / 4, 0);
    std::vector<std::int16_t> samples;
    m_pSamples = &samples;
    m_deadline = job.deadline;
    m_bAborted = false;
    const std::size_t limit = static_cast<std::size_t>(m_sampleRate) * kMaxSamplesSeconds;
    bool spoken = true;
    for (const TtsTextPiece& piece : SplitText(job.text)) {
        // A text that starts with a pause mark yields an empty piece: nothing is spoken, but its
        // pause still counts.
        if (!piece.text.empty()) {
            const espeak_ERROR result =
                espeak_Synth(piece.text.c_str(), piece.text.size() + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
            // The flag is tested beside the result because the callback, not the library, knows
            // why the sound was cut off.
            if (result != EE_OK || m_bAborted) {
                spoken = false;
                break;
            }
        }
        // Multiplied before dividing to keep the fraction: 22050 * 300 / 1000 gives 6615 zero
        // samples. Pauses count against the same limit as speech.
        const std::size_t pause = static_cast<std::size_t>(m_sampleRate) *
                                  static_cast<std::size_t>(piece.pauseMs) / 1000U;
        if (samples.size() + pause > limit) {
            spoken = false;
            break;
        }
        samples.insert(samples.end(), pause, 0);
    }
    // Taken back before the local buffer goes away; OnSamples answers 1 while the pointer is null.
    m_pSamples = nullptr;
    if (!spoken || m_bAborted) {
        return false;
    }
    return WriteWaveFile(job.wavePath, m_sampleRate, samples);
}

// Returns at least one piece, even for an empty text. "a\pau=300\b" gives ("a", 300) and ("b", 0);
// a mark without digits or closing backslash stays in the text as written.
std::vector<TtsTextPiece> CSpeechSynthesizer::SplitText(std::string_view text) {
    std::vector<TtsTextPiece> pieces(1);
    static constexpr std::string_view kPause = "\\pau=";
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, kPause.size(), kPause) == 0) {
            std::size_t end = i + kPause.size();
            long long ms = 0;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                // Digits stop adding up once the value is past the maximum, so a long number
                // cannot overflow: 999999999 stops at 99999 and is then cut to 10000.
                if (ms <= kMaxPauseMs) {
                    ms = ms * 10 + (text[end] - '0');
                }
                ++end;
            }
            if (end > i + kPause.size() && end < text.size() && text[end] == '\\') {
                pieces.back().pauseMs = static_cast<int>(ms > kMaxPauseMs ? kMaxPauseMs : ms);
                pieces.emplace_back();
                i = end + 1;
                continue;
            }
        }
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and be
        // blanked as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        pieces.back().text.push_back(c < 0x20 || c == 0x7F ? ' ' : text[i]);
        ++i;
    }
    return pieces;
}

bool CSpeechSynthesizer::WriteWaveFile(const std::string& path, int sampleRate,
                                       const std::vector<std::int16_t>& samples) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return false;
    }
    const std::uint64_t dataBytes = samples.size() * 2U;
    // The RIFF size field has 32 bits and must hold the data plus 36 header bytes.
    if (dataBytes > 0xFFFFFFFFULL - 36U) {
        return false;
    }
    std::vector<unsigned char> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // Counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8 that head
    // the data chunk.
    PutLittleEndian(header, static_cast<std::uint32_t>(36U + dataBytes), 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLittleEndian(header, 16, 4);
    PutLittleEndian(header, 1, 2); // PCM
    PutLittleEndian(header, 1, 2); // mono
    PutLittleEndian(header, static_cast<std::uint32_t>(sampleRate), 4);
    // Bytes per second, 44100 at 22050 Hz; then 2 bytes per frame and 16 bits per sample.
    PutLittleEndian(header, static_cast<std::uint32_t>(sampleRate) * 2U, 4);
    PutLittleEndian(header, 2, 2);
    PutLittleEndian(header, 16, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    PutLittleEndian(header, static_cast<std::uint32_t>(dataBytes), 4);

    // In the target's own folder, because rename works only within one file system. mkostemp
    // writes the chosen name into this string.
    std::string temporary = path.substr(0, slash + 1) + ".sonelk-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        return false;
    }
    std::vector<unsigned char> data;
    data.reserve(dataBytes);
    for (const std::int16_t sample : samples) {
        PutLittleEndian(data, static_cast<std::uint16_t>(sample), 2);
    }
    // fsync comes before the rename, so the final name is not given to data that has yet to reach
    // the disk.
    bool written = WriteAll(fd, header.data(), header.size()) &&
                   WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; its own error counts as a
    // failure too.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    (void)::unlink(temporary.c_str());
    return false;
}
