// The converter's local server: `CSonelkServer` owns the class TTS's bus
// name, makes one `CTTS` per client (platform::ComLocalServer), and owns the
// synthesis thread and the engine map. `CTTS` answers ITTS; a conversion is
// a deferred reply, sent when the synthesis thread has finished the file,
// so the bus thread never waits for speech.
//
// A conversion that fails (no voice, the synthesis, the file) empties the
// engine map and is tried once more with a fresh search; its second failure
// answers E_FAIL. A text longer than kMaxTextCharacters is refused with
// E_INVALIDARG before anything is spoken.
//
// Serve runs the bus until no client has held an object and no conversion
// has run for the keep-alive time (on the process's tick count), or until
// asked to stop.
//
// Thread contract: Open, Serve and everything CTTS does run on the serving
// thread; the synthesis thread hands each outcome back through Post (a
// short lock and an eventfd), which Serve runs on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "components/sonelk/speech_synthesizer.h"
#include "components/sonelk/tts_engine.h"
#include "platform/bus_connection.h"
#include "platform/com_local_server.h"
#include "platform/unique_fd.h"

class CSonelkServer;

class CTTS final : public platform::IComBusObject {
public:
    explicit CTTS(CSonelkServer& server) : m_server(server) {}

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override;
    HRESULT Invoke(const platform::ComCaller& caller, std::string_view interfaceName,
                   std::string_view method, const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>& out) override;
    void SetEventChannel(platform::IComEventChannel* /*channel*/) override {}

    // S_OK when a voice of the system's language is there, else S_FALSE.
    HRESULT CheckAvailable();
    // S_OK once the deferred conversion was queued.
    HRESULT Convert(const std::string& text, std::uint16_t languageId, std::uint16_t gender,
                    const std::string& wavePath);
    // The library has no dialogs: nothing is shown.
    HRESULT OpenEngineDialog(int kind, std::uint16_t languageId, std::uint16_t gender);

private:
    ~CTTS() = default;
    CSonelkServer& m_server;
    std::uint32_t m_references = 1;
};

struct TtsConversionRequest {
    std::string text;
    std::uint16_t languageId = 0;
    std::uint16_t gender = 0;
    std::string wavePath;
    std::function<void(bool written)> done; // on the serving thread
};

class CSonelkServer final : public platform::IComClassFactory {
public:
    static constexpr std::size_t kMaxTextCharacters = 16384;
    static constexpr std::chrono::milliseconds kKeepAlive{60000};

    CSonelkServer() = default;
    CSonelkServer(const CSonelkServer&) = delete;
    CSonelkServer& operator=(const CSonelkServer&) = delete;
    ~CSonelkServer() override;

    // Starts the synthesis thread (a library that fails leaves the server
    // without voices, so IsAvailable answers S_FALSE), then publishes the class.
    [[nodiscard]] platform::Status Open(const platform::BusLocation& bus);
    // Serves until idle for `keepAlive` or until `stop` is set.
    void Serve(const std::atomic<bool>& stop, std::chrono::milliseconds keepAlive = kKeepAlive);
    // One round of the loop without waiting; Serve's step, for tests.
    void ProcessOnce();

    HRESULT CreateInstance(const platform::ComCaller& caller,
                           platform::IComBusObject** object) override;

    // The conversion with its one renewed search after a failure.
    void StartConversion(TtsConversionRequest request, int attempt = 1);
    // Runs `work` on the serving thread; callable from any thread.
    void Post(std::function<void()> work);

    [[nodiscard]] CTtsMap& GetEngines() { return m_engines; }
    [[nodiscard]] CSpeechSynthesizer& GetSynthesizer() { return m_synthesizer; }
    [[nodiscard]] platform::ComLocalServer& GetBus() { return m_bus; }
    // Objects held, conversions queued or running, outcomes not yet handed back.
    [[nodiscard]] bool IsBusy() const;
    // Serve's last look found nothing to do; readable from any thread.
    [[nodiscard]] bool IsIdle() const { return m_bIdle.load(); }

private:
    void RunPosted();

    platform::ComLocalServer m_bus;
    platform::UniqueFd m_wakeFd;
    mutable std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
    CTtsMap m_engines;
    int m_conversions = 0; // started, not yet answered
    std::atomic<bool> m_bIdle{false};
    // Last: stopped and joined first, while what it posts to still exists.
    CSpeechSynthesizer m_synthesizer;
};
