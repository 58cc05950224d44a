// The local speaker: prepares the sound off the engine thread and plays it
// through the process's sound queue.
#include "server/providers/voice/service_provider_spkr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "comm/tambrel.h"
#include "server/config/setup.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/standard_messages.h"
#include "server/providers/voice/sound_queue.h"
#include "server/providers/voice/speech_converter_client.h"
#include "server/providers/voice/voice_conversion_worker.h"
#include "server/providers/voice/voice_files.h"

// Plays one call's message as sound in two phases. CheckCall picks the source (a named wave file,
// a recorded announcement to convert, or speech) and hands slow preparation to a worker thread.
// SendCall then starts a state sequence that polls that work, queues the finished wave and polls
// the queue for the result. m_preparation carries the choice between the phases, so CheckCall has
// to run first. Each outstanding job is held as a ticket, where 0 means none, and a generated wave
// lives in one temporary file that the next CheckCall, Stop or the destructor removes.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSPKR, CServiceProviderAutomatOffline)

// Speaks texts on a thread of its own, which owns its converter client: the
// bus is asked whether the converter answers, then for the conversion.
class CSpeakerSpeech {
public:
    // NotAvailable is kept apart from Failed because only a silent converter leads to the
    // fall-back announcement; a failed conversion ends the call.
    enum class Outcome { Pending, NotAvailable, Failed, Converted };

    // The thread starts in the constructor body, when the mutex, queue and flag it uses are
    // already initialised.
    explicit CSpeakerSpeech(platform::BusLocation bus) : m_bus(std::move(bus)) {
        m_thread = std::thread([this] { Run(); });
    }
    CSpeakerSpeech(const CSpeakerSpeech&) = delete;
    CSpeakerSpeech& operator=(const CSpeakerSpeech&) = delete;
    // Setting the flag under the mutex keeps the thread from missing it between testing its
    // condition and going to sleep. The join waits for a conversion in progress; jobs still queued
    // are dropped.
    ~CSpeakerSpeech() {
        {
            const std::lock_guard lock(m_mutex);
            m_bStopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Tickets count up from 1, which leaves 0 free for "no job" in the provider.
    std::uint64_t Start(SpeechConversionRequest request) {
        std::uint64_t ticket = 0;
        {
            const std::lock_guard lock(m_mutex);
            ticket = m_nextTicket++;
            m_queue.emplace_back(ticket, std::move(request));
        }
        m_wake.notify_all();
        return ticket;
    }
    // Hands out a result once: it is erased here, so a second poll with the same ticket reads
    // Pending, as does a poll for an unknown or forgotten one.
    Outcome Poll(std::uint64_t ticket) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_results.find(ticket);
        if (found == m_results.end()) {
            return Outcome::Pending;
        }
        const Outcome outcome = found->second;
        m_results.erase(found);
        return outcome;
    }
    // Does not cancel the work. A job still queued or running is carried out, and Run then
    // discards its outcome because the ticket is listed here.
    void Forget(std::uint64_t ticket) {
        const std::lock_guard lock(m_mutex);
        m_results.erase(ticket);
        m_forgotten.push_back(ticket);
    }

private:
    void Run() {
        // Created by this thread with the first job and kept for later ones, so no other thread
        // touches it.
        std::unique_ptr<SpeechConverterClient> client;
        for (;;) {
            std::pair<std::uint64_t, SpeechConversionRequest> job;
            {
                std::unique_lock lock(m_mutex);
                // The condition is tested before sleeping, so a job queued before the thread got
                // here is not missed.
                m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
                // Stopping is tested before the queue, so waiting jobs do not delay the shutdown.
                if (m_bStopping) {
                    return;
                }
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!client) {
                client = std::make_unique<SpeechConverterClient>(m_bus);
            }
            // The mutex is free during the bus calls, so Start, Poll and Forget do not block the
            // engine while a text is converted.
            Outcome outcome = Outcome::NotAvailable;
            if (client->IsAvailable()) {
                outcome = client->ConvertTextToWave(job.second.text, job.second.languageId,
                                                    job.second.gender, job.second.wavePath)
                              ? Outcome::Converted
                              : Outcome::Failed;
            }
            const std::lock_guard lock(m_mutex);
            // Checked under the same lock that stores the result, so a Forget during the
            // conversion leaves no result behind.
            const auto forgotten = std::find(m_forgotten.begin(), m_forgotten.end(), job.first);
            if (forgotten != m_forgotten.end()) {
                m_forgotten.erase(forgotten);
            } else {
                m_results[job.first] = outcome;
            }
        }
    }

    const platform::BusLocation m_bus;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::uint64_t, SpeechConversionRequest>> m_queue;
    std::map<std::uint64_t, Outcome> m_results;
    std::vector<std::uint64_t> m_forgotten;
    std::uint64_t m_nextTicket = 1;
    bool m_bStopping = false;
    std::thread m_thread;
};

// Adapts the state table's plain function pointers to member functions. The cast is unchecked and
// holds because the table is started only from SendCall of this provider.
struct SpeakerStates {
    using C = CServiceProviderSPKR;
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void WaitForSound(CAutomat& a) { Of(a).StateWaitForSound(); }
    static void WaitForPlaying(CAutomat& a) { Of(a).StateWaitForPlaying(); }
};

namespace {

using C = CServiceProviderSPKR;
using S = SpeakerStates;

constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateWaitForSound, &S::WaitForSound, "WaitForSound"},
    {C::kStateWaitForPlaying, &S::WaitForPlaying, "WaitForPlaying"},
    kAutomatEndState};

// Ignores case: "gong.WAV" and "gong.wav" both match. The casts to unsigned char are needed
// because toupper is undefined for negative char values.
bool EndsWithWav(const std::string& text) {
    if (text.size() < 4) {
        return false;
    }
    const std::string tail = text.substr(text.size() - 4);
    return tail[0] == '.' && std::toupper(static_cast<unsigned char>(tail[1])) == 'W' &&
           std::toupper(static_cast<unsigned char>(tail[2])) == 'A' &&
           std::toupper(static_cast<unsigned char>(tail[3])) == 'V';
}

// Refuses any ".." even inside a name, so "a..wav" fails as "../a.wav" does. The message text is
// appended to the speech folder, and this keeps it from naming another directory.
bool IsBareName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

} // namespace

CServiceProviderSPKR::CServiceProviderSPKR()
    : m_speechBus(platform::ChooseBus(std::string_view(), false)) {}

// Fetched on first use. Code that uses m_pQueue directly relies on a nonzero m_soundTicket, which
// only PlayFile sets, after calling this.
CSoundQueue& CServiceProviderSPKR::GetSoundQueue() {
    if (!m_pQueue) {
        m_pQueue = CSoundQueue::Shared();
    }
    return *m_pQueue;
}

// The order matters: dropping m_pSpeech joins its thread, which may still be writing the temporary
// file. The file has to go before its folder, since rmdir removes only an empty directory.
CServiceProviderSPKR::~CServiceProviderSPKR() {
    m_pSpeech.reset();
    m_pConversions.reset();
    DeleteTemporaryFile();
    if (!m_sTemporaryFolder.empty()) {
        ::rmdir(m_sTemporaryFolder.c_str());
    }
}

// A running speech thread keeps the bus it was built with, so it is dropped here; CheckCall builds
// another for the next spoken text.
void CServiceProviderSPKR::SetSpeechBus(const platform::BusLocation& bus) {
    m_speechBus = bus;
    m_pSpeech.reset();
}

CPhoneNumber CServiceProviderSPKR::GetDefaultAccessNumber() const {
    return CPhoneNumber("-", "", "", false);
}

CPhoneNumber CServiceProviderSPKR::GetAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderSPKR::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("G");
}

// An explicitly set folder wins, then the folder holding the file of announcement 1, and last
// "Speech" below the data directory.
std::string CServiceProviderSPKR::SpeechFolder() const {
    if (!m_sSpeechFolder.empty()) {
        return m_sSpeechFolder;
    }
    const std::string any = GetEngineServices().GetSignFileName(1);
    return any.empty() ? AppendPath(GetDataDirectory(), "Speech") : GetDirectoryPart(any);
}

// A file that is already gone counts as deleted.
void CServiceProviderSPKR::DeleteTemporaryFile() {
    if (m_sTemporaryFile.empty()) {
        return;
    }
    // A failing deletion keeps the name for the next attempt.
    if (::unlink(m_sTemporaryFile.c_str()) == 0 || errno == ENOENT) {
        m_sTemporaryFile.clear();
    }
}

// The private folder is made once and reused for later calls, and made again if it has disappeared
// meanwhile.
bool CServiceProviderSPKR::MakeTemporaryFile() {
    if (m_sTemporaryFolder.empty() || !std::filesystem::is_directory(m_sTemporaryFolder)) {
        std::string pattern = AppendPath(GetTempDirectory(), "moltrane-speaker-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        m_sTemporaryFolder = pattern;
    }
    std::string pattern = AppendPath(m_sTemporaryFolder, "SPKRXXXXXX.WAV");
    // The 4 is the length of ".WAV", the suffix after the six X that mkstemps replaces. The file
    // is created at once, which reserves the name; the converter needs only that name, so the
    // descriptor is closed.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    m_sTemporaryFile = pattern;
    return true;
}

// Starts converting an announcement into the temporary wave. On false the call has already been
// finished with an error, so callers add none.
bool CServiceProviderSPKR::StartAnnouncement(std::int32_t number) {
    m_sAnnouncement = GetEngineServices().GetSignFileName(number);
    if (!m_sSpeechFolder.empty()) {
        // The file name is the number as eight hexadecimal digits: 26 gives "0000001A.spc".
        m_sAnnouncement = AppendPath(m_sSpeechFolder, FormatText("%08X.spc", number));
    }
    m_sMessage = m_sAnnouncement;
    if (!MakeTemporaryFile()) {
        FinishWithError(kResultGeneralError,
                        FormatText("CServiceProviderSPKR::CheckCall: no temporary file in \"%s\"",
                                   GetTempDirectory().c_str()));
        return false;
    }
    if (!m_pConversions) {
        m_pConversions = std::make_unique<CVoiceConversionWorker>(false);
    }
    m_conversionTicket =
        m_pConversions->Start({m_sAnnouncement, m_sTemporaryFile, kVoiceFileWave, true, false});
    if (m_conversionTicket == 0) {
        FinishWithError(kResultGeneralError, m_sAnnouncement + " -> " + m_sTemporaryFile);
        return false;
    }
    m_preparation = Preparation::Converting;
    return true;
}

// Work left from an earlier call is forgotten before the tickets are zeroed, so a late result
// cannot be taken for this call's. The choice then runs from a text ending in ".wav" over a
// standard message to speech.
bool CServiceProviderSPKR::CheckCall(CPageCall& call) {
    if (m_pConversions && m_conversionTicket != 0) {
        m_pConversions->Forget(m_conversionTicket);
    }
    if (m_pSpeech && m_speechTicket != 0) {
        m_pSpeech->Forget(m_speechTicket);
    }
    m_conversionTicket = m_speechTicket = 0;
    m_preparation = Preparation::None;
    m_sMessage = call.GetMessageText(true, true);
    DeleteTemporaryFile();
    std::string prefix;
    if (!call.LookupAttribute("TTS", prefix)) {
        prefix.clear();
    }
    // One deadline covers the whole preparation, including a later switch from speech to an
    // announcement.
    m_tPrepareDeadline = TimerStart(kPrepareWaitMs);
    if (EndsWithWav(m_sMessage)) {
        // Only the ending was tested; the name and the file's existence are checked in
        // StateWaitForSound.
        m_preparation = Preparation::Named;
        return true;
    }
    const CSetup* setup = GetInstalledSetup();
    const CStdMessageArray messages =
        setup != nullptr ? setup->GetStdMessages() : CStdMessageArray();
    const std::int32_t number = GetStdMessageNumber(messages, m_sMessage, false);
    if (number != 0) {
        return StartAnnouncement(number);
    }
    // Whether the converter answers is asked on the speech thread: the
    // fall-back to the general announcement waits for that answer.
    if (!MakeTemporaryFile()) {
        FinishWithError(kResultGeneralError,
                        FormatText("CServiceProviderSPKR::CheckCall: no temporary file in \"%s\"",
                                   GetTempDirectory().c_str()));
        return false;
    }
    if (!m_pSpeech) {
        m_pSpeech = std::make_unique<CSpeakerSpeech>(m_speechBus);
    }
    SpeechConversionRequest request;
    // The prefix goes to the converter only. m_sMessage stays without it, because the fall-back
    // looks up the standard message by that text.
    request.text = prefix + m_sMessage;
    request.languageId = setup != nullptr ? static_cast<int>(setup->m_languageId) : 0;
    request.gender = setup != nullptr ? setup->m_gender : 2;
    request.wavePath = m_sTemporaryFile;
    m_speechTicket = m_pSpeech->Start(std::move(request));
    m_preparation = Preparation::Speaking;
    return true;
}

void CServiceProviderSPKR::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    const std::string name = call.GetReceiver().GetFullName();
    // A receiver whose full name ends in "!", such as "Hall!", does not wait for the sound to end.
    m_bAsynchronous = !name.empty() && name.back() == '!';
    m_soundTicket = 0;
    GoState(kStateWaitForSound);
}

// Runs repeatedly until the wave is ready. A case that breaks is still waiting and reaches the
// deadline test at the end; the others return.
void CServiceProviderSPKR::StateWaitForSound() {
    if (IsAbortRequested()) {
        FinishWithError(kResultAborted, "CServiceProviderSPKR::WaitForSound: aborted");
        return;
    }
    switch (m_preparation) {
    case Preparation::Named: {
        if (!IsBareName(m_sMessage)) {
            FinishWithError(kResultFileError,
                            FormatText("CServiceProviderSPKR::SendCall: \"%s\" is no file name "
                                       "of the speech folder",
                                       m_sMessage.c_str()));
            return;
        }
        const std::string path = AppendPath(SpeechFolder(), m_sMessage);
        if (!FileExists(path)) {
            FinishWithError(kResultFileError, m_sMessage);
            return;
        }
        PlayFile(path, true);
        return;
    }
    case Preparation::Converting: {
        // No value means still converting, false means the conversion failed.
        const std::optional<bool> done = m_pConversions->Poll(m_conversionTicket);
        if (done) {
            // The result is collected, so CheckCall must not forget this ticket later.
            m_conversionTicket = 0;
            if (!*done) {
                FinishWithError(kResultGeneralError, m_sAnnouncement + " -> " + m_sTemporaryFile);
                return;
            }
            m_preparation = Preparation::Ready;
            PlayFile(m_sTemporaryFile, false);
            return;
        }
        break;
    }
    case Preparation::Speaking: {
        const CSpeakerSpeech::Outcome outcome = m_pSpeech->Poll(m_speechTicket);
        if (outcome == CSpeakerSpeech::Outcome::Pending) {
            break;
        }
        m_speechTicket = 0;
        if (outcome == CSpeakerSpeech::Outcome::Failed) {
            FinishWithError(kResultGeneralError, "Text-to-Speech");
            return;
        }
        if (outcome == CSpeakerSpeech::Outcome::NotAvailable) {
            const CSetup* setup = GetInstalledSetup();
            const std::int32_t number =
                setup != nullptr ? GetStdMessageNumber(setup->GetStdMessages(), m_sMessage, true)
                                 : 0;
            if (number == 0) {
                FinishWithError(kResultFileError, m_sMessage);
                return;
            }
            // StartAnnouncement makes a new temporary file and overwrites the name, so the unused
            // one has to be deleted first.
            DeleteTemporaryFile();
            // The return value needs no test: on success m_preparation is now Converting and the
            // next pass polls that job, on failure the call is already finished.
            StartAnnouncement(number);
            return;
        }
        m_preparation = Preparation::Ready;
        PlayFile(m_sTemporaryFile, false);
        return;
    }
    // Reached with None or Ready, when CheckCall prepared nothing or the wave was already handed
    // over.
    default:
        FinishWithError(kResultGeneralError, "CServiceProviderSPKR::SendCall: nothing to play");
        return;
    }
    if (TimerTimeout(m_tPrepareDeadline) != 0) {
        FinishWithError(kResultGeneralError, m_preparation == Preparation::Speaking
                                                 ? std::string("Text-to-Speech")
                                                 : m_sAnnouncement + " -> " + m_sTemporaryFile);
    }
}

void CServiceProviderSPKR::PlayFile(const std::string& path, bool named) {
    std::string error;
    m_soundTicket = GetSoundQueue().Enqueue(path, error);
    if (m_soundTicket == 0) {
        // For a named file the error carries the name from the message; for a generated wave it
        // carries the queue's own text.
        FinishWithError(kResultFileError, named ? m_sMessage : error);
        return;
    }
    // The call succeeds as soon as the sound is queued, so a later playing error is not reported.
    if (m_bAsynchronous) {
        m_pQueue->Forget(m_soundTicket);
        m_soundTicket = 0;
        FinishWithError(kResultOk, std::string());
        return;
    }
    GoState(kStateWaitForPlaying);
}

// The queue is polled before the abort request is looked at, so a sound that has already ended
// reports its own result. An empty string means it was played, any other text is the error.
void CServiceProviderSPKR::StateWaitForPlaying() {
    const std::optional<std::string> result = m_pQueue->Poll(m_soundTicket);
    if (!result) {
        if (IsAbortRequested()) {
            m_pQueue->Forget(m_soundTicket);
            m_soundTicket = 0;
            FinishWithError(kResultAborted, "CServiceProviderSPKR::WaitForPlaying: aborted");
        }
        return;
    }
    m_soundTicket = 0;
    if (!result->empty()) {
        FinishWithError(kResultPortNotAvailable, *result);
        return;
    }
    FinishWithError(kResultOk, std::string());
}

// The provider does not count as finished while its recorder still holds the device open.
bool CServiceProviderSPKR::Run() {
    const bool finished = CServiceProviderAutomatOffline::Run();
    return finished && !m_recorder.IsDeviceOpen();
}

// The sound ticket is given up before the temporary file it may refer to is deleted.
void CServiceProviderSPKR::Stop() {
    if (m_soundTicket != 0) {
        m_pQueue->Forget(m_soundTicket);
        m_soundTicket = 0;
    }
    DeleteTemporaryFile();
    CServiceProviderAutomatOffline::Stop();
}
