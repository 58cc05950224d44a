/*
 * Serves text-to-speech objects on the bus and ends when nobody has used them for a while. A call
 * reaches CTTS::Invoke, which checks the arguments and passes them on. A conversion is answered
 * later: Convert defers the reply, StartConversion finds an engine and submits a job, and the
 * job's end is posted back to the serving loop, which completes the reply. Only the queue of
 * posted work has a lock; engines and the conversion count are left to the loop. Open has to
 * succeed before Serve.
 */
#include "components/sonelk/sonelk_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/com_tts.h"
#include "platform/tick_count.h"

namespace {

// Code points of a UTF-8 text (the bus has checked its form).
std::size_t CountCharacters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Counts the bytes that are not of the form 10xxxxxx, as those only continue a character:
        // "aé" is the bytes 61 C3 A9 and counts as 2.
        count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1U : 0U;
    }
    return count;
}

// Null stands for both a missing argument and one of another type, so callers need a single check.
// The pointer leads into the vector and is valid only as long as that.
const std::int32_t* NumberAt(const std::vector<platform::ComValue>& in, std::size_t i) {
    return i < in.size() ? std::get_if<std::int32_t>(&in[i]) : nullptr;
}
const std::string* TextAt(const std::vector<platform::ComValue>& in, std::size_t i) {
    return i < in.size() ? std::get_if<std::string>(&in[i]) : nullptr;
}

} // namespace

// --- CTTS --------------------------------------------------------------------

HRESULT CTTS::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_ITTS || iid == IID_IUnknown) {
        *object = this;
        // The pointer handed out carries its own reference, which the caller has to release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CTTS::Release() {
    // The count is kept in a local variable, because the member is gone after "delete this".
    const std::uint32_t left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CTTS::Invoke(const platform::ComCaller& /*caller*/, std::string_view interfaceName,
                     std::string_view method, const std::vector<platform::ComValue>& in,
                     std::vector<platform::ComValue>& out) {
    if (interfaceName != platform::TtsBusInterface().name) {
        return E_NOTIMPL;
    }
    if (method == "IsAvailable") {
        // The answer travels as a value, while the call itself succeeds: 0 (S_OK) means available
        // and 1 (S_FALSE) not.
        out.emplace_back(static_cast<std::int32_t>(CheckAvailable()));
        return S_OK;
    }
    if (method == "ConvertTextToWave") {
        const std::string* text = TextAt(in, 0);
        const std::int32_t* language = NumberAt(in, 1);
        const std::int32_t* gender = NumberAt(in, 2);
        const std::string* path = TextAt(in, 3);
        if (text == nullptr || language == nullptr || gender == nullptr || path == nullptr) {
            return E_INVALIDARG;
        }
        // Only the low 16 bits are kept: 0x10407 would become 0x0407.
        return Convert(*text, static_cast<std::uint16_t>(*language),
                       static_cast<std::uint16_t>(*gender), *path);
    }
    if (method == "ShowLexiconDialog" || method == "ShowGeneralDialog") {
        // The numbers are read from positions 1 and 2; whatever stands at 0 is neither read nor
        // checked.
        const std::int32_t* language = NumberAt(in, 1);
        const std::int32_t* gender = NumberAt(in, 2);
        if (language == nullptr || gender == nullptr) {
            return E_INVALIDARG;
        }
        return OpenEngineDialog(method == "ShowLexiconDialog" ? 0 : 1,
                                static_cast<std::uint16_t>(*language),
                                static_cast<std::uint16_t>(*gender));
    }
    return E_NOTIMPL;
}

// A ready synthesizer is not enough: one of its voices must also give an engine for the fixed
// language and gender asked for here.
HRESULT CTTS::CheckAvailable() {
    CSpeechSynthesizer& synthesizer = m_server.GetSynthesizer();
    if (!synthesizer.IsReady()) {
        return S_FALSE;
    }
    return m_server.GetEngines().GetEngine(synthesizer.GetVoices(), 0x0800, 0) ? S_OK : S_FALSE;
}

// S_OK means only that the conversion was accepted; its outcome reaches the client through the
// deferred reply. Unfit arguments are refused before the reply is deferred, so that their error
// code is the direct answer.
HRESULT CTTS::Convert(const std::string& text, std::uint16_t languageId, std::uint16_t gender,
                      const std::string& wavePath) {
    // The limit is in characters, while the message below gives bytes. The path must be absolute,
    // so it does not depend on the server's working folder.
    if (CountCharacters(text) > CSonelkServer::kMaxTextCharacters || wavePath.empty() ||
        wavePath.front() != '/') {
        std::fprintf(stderr, "CTTS::Convert: refused a text of %zu bytes for \"%s\"\n", text.size(),
                     wavePath.c_str());
        return E_INVALIDARG;
    }
    std::shared_ptr<platform::ComDeferredReply> reply = platform::DeferComReply();
    if (!reply) {
        return E_FAIL;
    }
    TtsConversionRequest request{text, languageId, gender, wavePath, nullptr};
    // The lambda shares ownership of the reply, which keeps it alive until the conversion has
    // ended.
    request.done = [reply](bool written) { reply->Complete(written ? S_OK : E_FAIL, {}); };
    m_server.StartConversion(std::move(request));
    return S_OK;
}

HRESULT CTTS::OpenEngineDialog(int /*kind*/, std::uint16_t languageId, std::uint16_t gender) {
    // The search runs as for a conversion; the library offers no dialog to open.
    if (m_server.GetSynthesizer().IsReady()) {
        (void)m_server.GetEngines().GetEngine(m_server.GetSynthesizer().GetVoices(), languageId,
                                              gender);
    }
    return S_OK;
}

// --- CSonelkServer -----------------------------------------------------------

CSonelkServer::~CSonelkServer() {
    // The bus holds this server as its factory, so it is closed before the members are destroyed.
    m_bus.Close();
}

platform::Status CSonelkServer::Open(const platform::BusLocation& bus) {
    // Non-blocking, so that RunPosted can read it on each pass even if nothing was posted.
    m_wakeFd = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wakeFd) {
        return platform::Error{"CSonelkServer::Open: no eventfd"};
    }
    // A synthesizer that fails to start does not stop the server: it still answers on the bus, and
    // while the synthesizer is not ready, availability is S_FALSE and conversions fail.
    if (const platform::Status started = m_synthesizer.Start(); !started) {
        std::fprintf(stderr, "CSonelkServer::Open: %s\n", started.error().c_str());
    }
    platform::ComServedClass served;
    served.info = platform::TtsClassInfo(std::string());
    served.interfaces = {platform::TtsBusInterface()};
    served.factory = this;
    return m_bus.Open(bus, std::move(served));
}

HRESULT CSonelkServer::CreateInstance(const platform::ComCaller& /*caller*/,
                                      platform::IComBusObject** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = new CTTS(*this);
    return S_OK;
}

// Makes at most two attempts. If no engine is found or the first job fails, the engines are
// cleared and the request starts again as attempt 2, whose failure is final. Only attempt 1 raises
// the count and only finish lowers it, so a repeated request counts once. With no ready
// synthesizer, the count goes to 1, both attempts find no engine, and finish reports false and
// brings it back to 0.
void CSonelkServer::StartConversion(TtsConversionRequest request, int attempt) {
    if (attempt == 1) {
        ++m_conversions;
    }
    auto finish = [this](TtsConversionRequest& finished, bool written) {
        --m_conversions;
        if (finished.done) {
            finished.done(written);
        }
    };
    std::shared_ptr<CTtsConvertEngine> engine =
        m_synthesizer.IsReady()
            ? m_engines.GetEngine(m_synthesizer.GetVoices(), request.languageId, request.gender)
            : nullptr;
    if (!engine) {
        if (attempt == 1) {
            m_engines.Clear();
            StartConversion(std::move(request), 2);
        } else {
            finish(request, false);
        }
        return;
    }
    // Shared between the job's callback and the posted work. The job gets copies of the text and
    // path, so the request is still whole for a second attempt.
    auto shared = std::make_shared<TtsConversionRequest>(std::move(request));
    CSpeechSynthesizer::Job job;
    job.text = shared->text;
    job.voice = engine->GetVoice();
    job.wavePath = shared->wavePath;
    // Computed anew on each attempt, so the second has the full time again.
    job.deadline =
        platform::GetTickCount() + static_cast<std::uint32_t>(kTtsConversionBound.count());
    // The engine stays with its conversion to the end, whatever the map does.
    job.done = [this, shared, engine, attempt, finish](bool written) mutable {
        // The result is not handled in the synthesizer's callback but in RunPosted, because the
        // engines and the count have no lock of their own.
        Post([this, shared, attempt, written, finish]() mutable {
            if (written || attempt > 1) {
                finish(*shared, written);
                return;
            }
            m_engines.Clear();
            StartConversion(std::move(*shared), 2);
        });
    };
    // A job that is not accepted ends the request at once, with no second attempt.
    if (!m_synthesizer.Submit(std::move(job))) {
        finish(*shared, false);
    }
}

void CSonelkServer::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        // Queued before the descriptor is written, so a loop that wakes up finds the work already
        // there.
        m_posted.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    (void)!::write(m_wakeFd.Get(), &one, sizeof one);
}

void CSonelkServer::RunPosted() {
    // Reading resets the counter and must come before the queue is emptied. Work posted after the
    // read makes the descriptor readable again, so the next poll returns at once; resetting it
    // last could swallow that signal.
    std::uint64_t count = 0;
    (void)!::read(m_wakeFd.Get(), &count, sizeof count);
    for (;;) {
        std::function<void()> work;
        {
            // The lock covers only the taking of one item. The work itself runs without it, since
            // it may start another job that leads to Post, which takes the same lock.
            std::lock_guard<std::mutex> lock(m_postedMutex);
            if (m_posted.empty()) {
                return;
            }
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        work();
    }
}

bool CSonelkServer::IsBusy() const {
    // An object that a client still holds keeps the server alive just as a running conversion
    // does.
    return m_bus.GetObjectCount() > 0 || m_conversions > 0;
}

void CSonelkServer::ProcessOnce() {
    while (m_bus.Process(64) > 0) {
    }
    // Posted work can complete replies or start conversions, so the bus is served once more
    // afterwards, until it has nothing left.
    RunPosted();
    while (m_bus.Process(64) > 0) {
    }
}

void CSonelkServer::Serve(const std::atomic<bool>& stop, std::chrono::milliseconds keepAlive) {
    // The start counts as use, so a server that nobody calls still lives for the whole keep-alive
    // time.
    std::uint32_t lastBusy = platform::GetTickCount();
    while (!stop && m_bus.IsOpen()) {
        ProcessOnce();
        const std::uint32_t now = platform::GetTickCount();
        const bool busy = IsBusy();
        m_bIdle = !busy;
        // Each busy pass moves the start of the idle time, so the keep-alive counts from the last
        // use. The sum may wrap around in 32 bits, which is why TickReached compares it.
        if (busy) {
            lastBusy = now;
        } else if (platform::TickReached(now, lastBusy +
                                                  static_cast<std::uint32_t>(keepAlive.count()))) {
            break;
        }
        pollfd entries[2] = {{m_bus.GetDescriptor(), m_bus.GetPollEvents(), 0},
                             {m_wakeFd.Get(), POLLIN, 0}};
        // No bus timeout (negative) or one above 200 ms becomes 200, while 50 stays 50. Setting
        // the stop flag does not wake the poll, so this bounds how late the flag and the idle time
        // are noticed.
        const int busTimeout = m_bus.GetTimeoutMs();
        (void)::poll(entries, 2, busTimeout < 0 || busTimeout > 200 ? 200 : busTimeout);
    }
}
