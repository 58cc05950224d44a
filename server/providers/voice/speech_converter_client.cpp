/*
 * Turns text into wave files through a converter object on the bus, with a blocking client and a
 * worker thread around it. Client calls pass through Call, which creates the object on demand and
 * drops it after a failure, so the next call starts with a new one. The worker's Start puts a
 * request and its deadline under a ticket, Run converts the requests in order on its own client,
 * and Poll collects the outcome. A ticket's entry in m_deadlines is what keeps it alive: once Poll
 * or Forget removes it, a waiting request is skipped and a late result is discarded.
 */
#include "server/providers/voice/speech_converter_client.h"

#include <cstring>
#include <exception>
#include <utility>

#include "platform/tick_count.h"

namespace {

// Looks the method up in the interface table by name; a name that is not there yields the table's
// first method, so callers must pass names exactly as the table spells them.
const platform::ComBusMethod& TtsMethod(const char* name) {
    for (const platform::ComBusMethod& method : platform::TtsBusInterface().methods) {
        if (method.name == name) {
            return method;
        }
    }
    return platform::TtsBusInterface().methods.front();
}

// The bus's words for a peer that is no longer there.
bool IsVanished(const std::string& errorName, const std::string& message) {
    // NoReply alone may also be a slow converter, so it counts as gone only when the message says
    // the peer disconnected.
    return errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           errorName == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           errorName == "org.freedesktop.DBus.Error.Disconnected" ||
           (errorName == "org.freedesktop.DBus.Error.NoReply" &&
            message.find("disconnected") != std::string::npos);
}

} // namespace

SpeechConverterClient::SpeechConverterClient(platform::BusLocation bus,
                                             std::chrono::milliseconds conversionTimeout)
    : m_bus(std::move(bus)), m_conversionTimeout(conversionTimeout) {}

// Does nothing while an object is held. A refusal or an exception ends as false with the reason in
// m_lastError, so callers need no try block.
bool SpeechConverterClient::CreateObject() {
    if (m_object) {
        return true;
    }
    try {
        auto created = platform::ComBusClient::Create(m_bus, kTtsProgId);
        if (!created) {
            m_lastError = created.error();
            return false;
        }
        m_object = std::move(created.value());
        return true;
    } catch (const std::exception& exception) {
        m_lastError = exception.what();
        return false;
    }
}

HRESULT SpeechConverterClient::Call(const char* method, const std::vector<platform::ComValue>& in,
                                    std::vector<platform::ComValue>& out) {
    if (!CreateObject()) {
        return E_FAIL;
    }
    // A copy, so the time-out set below for a conversion does not alter the shared interface
    // table.
    platform::ComBusMethod described = TtsMethod(method);
    if (described.name == "ConvertTextToWave") {
        described.timeout = m_conversionTimeout;
    }
    HRESULT hr = E_FAIL;
    try {
        hr = m_object->Call(platform::TtsBusInterface().name, described, in, out);
    } catch (const std::exception& exception) {
        m_lastError = exception.what();
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        // Both error texts live in the object, so they have to be read before the reset below
        // destroys it.
        const bool vanished = IsVanished(m_object->GetLastErrorName(), m_object->GetLastError());
        m_lastError = m_object->GetLastError();
        m_object.reset(); // the next call makes a new object
        // Only this code makes IsAvailable try again; other failures go back as they came.
        if (vanished) {
            return kRpcServerUnavailable;
        }
    }
    return hr;
}

// Two results are folded into one: a failed call gives its own code, a successful one gives the
// converter's answer from the first output value. No output, or one that is not a 32-bit integer,
// counts as E_FAIL.
HRESULT SpeechConverterClient::CallIsAvailable() {
    std::vector<platform::ComValue> out;
    const HRESULT hr = Call("IsAvailable", {}, out);
    if (FAILED(hr)) {
        return hr;
    }
    const auto* answer = out.empty() ? nullptr : std::get_if<std::int32_t>(&out.front());
    return answer != nullptr ? static_cast<HRESULT>(*answer) : E_FAIL;
}

bool SpeechConverterClient::IsAvailable() {
    if (!CreateObject()) {
        return false;
    }
    // A failed Call has already dropped the object, so the second attempt creates a fresh one.
    // There is just one retry, so a converter that keeps vanishing gives false instead of a loop.
    HRESULT hr = CallIsAvailable();
    if (hr == kRpcServerUnavailable) {
        // The converter's process ended: once more with a new object.
        hr = CallIsAvailable();
    }
    return hr == S_OK;
}

bool SpeechConverterClient::ConvertTextToWave(const std::string& text, int languageId, int gender,
                                              const std::string& wavePath) {
    // Also replaces an object whose converter has gone since the last call. The conversion itself
    // is not retried, so a converter lost after this check fails this request.
    if (!IsAvailable()) {
        return false;
    }
    ++m_conversionCalls;
    std::vector<platform::ComValue> out;
    // Language and gender are cut to 16 bits without sign extension, so -1 is sent as 65535. Only
    // S_OK counts as written; another success code such as S_FALSE gives false.
    return Call("ConvertTextToWave",
                {text, static_cast<std::int32_t>(static_cast<std::uint16_t>(languageId)),
                 static_cast<std::int32_t>(static_cast<std::uint16_t>(gender)), wavePath},
                out) == S_OK;
}

void SpeechConverterClient::ShowDialog(const char* method, std::int32_t window, int languageId,
                                       int gender) {
    if (!IsAvailable()) {
        return;
    }
    std::vector<platform::ComValue> out;
    (void)Call(method,
               {window, static_cast<std::int32_t>(static_cast<std::uint16_t>(languageId)),
                static_cast<std::int32_t>(static_cast<std::uint16_t>(gender))},
               out);
}

void SpeechConverterClient::ShowGeneralDialog(std::int32_t window, int languageId, int gender) {
    ShowDialog("ShowGeneralDialog", window, languageId, gender);
}

void SpeechConverterClient::ShowLexiconDialog(std::int32_t window, int languageId, int gender) {
    ShowDialog("ShowLexiconDialog", window, languageId, gender);
}

// --- SpeechConversionWorker --------------------------------------------------

SpeechConversionWorker::SpeechConversionWorker(platform::BusLocation bus,
                                               std::chrono::milliseconds conversionTimeout)
    : m_bus(std::move(bus)), m_conversionTimeout(conversionTimeout) {
    // Started in the body, after all members are initialised, because Run uses the mutex, the
    // queue and m_available at once.
    m_thread = std::thread([this] { Run(); });
}

SpeechConversionWorker::~SpeechConversionWorker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Run checks this before it takes a request, so those still queued are never converted.
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t SpeechConversionWorker::Start(SpeechConversionRequest request,
                                            std::chrono::milliseconds bound) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.size() >= kMaxPending || m_bStopping) {
            return 0;
        }
        ticket = m_nextTicket++;
        // The deadline runs from queueing, so time spent behind other requests counts. The 32-bit
        // sum may wrap: tick 4294960000 plus 120000 gives 112704, so a plain "less than" would not
        // do in Poll.
        m_deadlines[ticket] = platform::GetTickCount() + static_cast<std::uint32_t>(bound.count());
        m_queue.emplace_back(ticket, std::move(request));
    }
    m_wake.notify_one();
    return ticket;
}

std::optional<bool> SpeechConversionWorker::Poll(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto deadline = m_deadlines.find(ticket);
    if (deadline == m_deadlines.end()) {
        return false; // unknown, forgotten or already told
    }
    // Looked up before the deadline is tested, so a conversion that finished in time still counts
    // when the caller polls late.
    if (const auto result = m_results.find(ticket); result != m_results.end()) {
        const bool written = result->second;
        m_results.erase(result);
        m_deadlines.erase(deadline);
        return written;
    }
    if (platform::TickReached(platform::GetTickCount(), deadline->second)) {
        // Removing the entry also tells Run to skip the request if it still waits, or to discard
        // its result if it is under way.
        m_deadlines.erase(deadline);
        return false;
    }
    return std::nullopt;
}

void SpeechConversionWorker::Forget(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deadlines.erase(ticket);
    m_results.erase(ticket);
}

void SpeechConversionWorker::Run() {
    // The bus connection belongs to this thread.
    SpeechConverterClient client(m_bus, m_conversionTimeout);
    m_available.store(client.IsAvailable() ? 1 : 0);
    for (;;) {
        std::pair<std::uint64_t, SpeechConversionRequest> next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const bool woken = m_wake.wait_for(lock, kAvailabilityRetry,
                                               [this] { return m_bStopping || !m_queue.empty(); });
            if (m_bStopping) {
                return;
            }
            if (!woken) {
                // The availability call waits for the converter; with the mutex held, Start, Poll
                // and Forget would wait with it.
                lock.unlock();
                if (m_available.load() == 0) {
                    m_available.store(client.IsAvailable() ? 1 : 0);
                }
                continue;
            }
            next = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_deadlines.count(next.first) == 0) {
                continue; // forgotten or past its deadline before it began
            }
        }
        const SpeechConversionRequest& request = next.second;
        const bool written = client.ConvertTextToWave(request.text, request.languageId,
                                                      request.gender, request.wavePath);
        if (!written) {
            // A failure may concern this one text or the whole converter, so it is asked again; a
            // no here starts the periodic retry above.
            m_available.store(client.IsAvailable() ? 1 : 0);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again because Poll or Forget may have ended the ticket during the conversion; a
        // result stored then would never be collected.
        if (m_deadlines.count(next.first) != 0) {
            m_results[next.first] = written;
        }
    }
}
