// What a voice call waits for besides the modem: voice files converted and
// texts spoken. Every call returns at once; the provider starts a job in one
// step and polls it in its later steps, so the engine thread never waits on
// the bus or on a whole voice file.
//
// `CWorkerVoiceMedia` is the server's form: the conversions on a
// `CVoiceConversionWorker`, speech on a `SpeechConversionWorker` when the
// owner gives one (the provider then counts speech as available), none
// otherwise.
//
// Thread contract: engine thread only; the workers keep their own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/providers/voice/speech_converter_client.h"
#include "server/providers/voice/voice_conversion_worker.h"

class VoiceCallMedia {
public:
    VoiceCallMedia() = default;
    VoiceCallMedia(const VoiceCallMedia&) = delete;
    VoiceCallMedia& operator=(const VoiceCallMedia&) = delete;
    virtual ~VoiceCallMedia() = default;

    // Whether texts can be spoken; never waits.
    [[nodiscard]] virtual bool IsSpeechAvailable() = 0;
    // A ticket, 0 when the job could not be queued.
    [[nodiscard]] virtual std::uint64_t StartSpeech(SpeechConversionRequest request) = 0;
    [[nodiscard]] virtual std::optional<bool> PollSpeech(std::uint64_t ticket) = 0;
    [[nodiscard]] virtual std::uint64_t StartConversion(VoiceConversionRequest request) = 0;
    [[nodiscard]] virtual std::optional<bool> PollConversion(std::uint64_t ticket) = 0;
    virtual void ForgetSpeech(std::uint64_t ticket) = 0;
    virtual void ForgetConversion(std::uint64_t ticket) = 0;
};

class CWorkerVoiceMedia final : public VoiceCallMedia {
public:
    // `speech` may be none: then nothing is spoken.
    explicit CWorkerVoiceMedia(std::unique_ptr<SpeechConversionWorker> speech = nullptr,
                               bool systemRegistry = false);

    [[nodiscard]] bool IsSpeechAvailable() override { return m_speech != nullptr; }
    [[nodiscard]] std::uint64_t StartSpeech(SpeechConversionRequest request) override;
    [[nodiscard]] std::optional<bool> PollSpeech(std::uint64_t ticket) override;
    [[nodiscard]] std::uint64_t StartConversion(VoiceConversionRequest request) override;
    [[nodiscard]] std::optional<bool> PollConversion(std::uint64_t ticket) override;
    void ForgetSpeech(std::uint64_t ticket) override;
    void ForgetConversion(std::uint64_t ticket) override;

private:
    std::unique_ptr<SpeechConversionWorker> m_speech;
    CVoiceConversionWorker m_conversions;
};
