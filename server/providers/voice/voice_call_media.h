// What a voice call waits for besides the modem: voice files converted and
// texts spoken. Every call returns at once; the provider starts a job in one
// step and polls it in its later steps, so the engine thread never waits on
// the bus or on a whole voice file.
//
// `CWorkerVoiceMedia` is the server's form: the conversions on a
// `CVoiceConversionWorker`, speech on a `SpeechConversionWorker` when the
// owner gives one (speech then counts as available while the converter's
// last answer says so), none otherwise. The engine owns one for all its
// lines and sets the server's speech language on it (SetSpeechLanguage).
//
// Thread contract: engine thread only; the workers keep their own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/providers/voice/speech_converter_client.h"
#include "server/providers/voice/voice_conversion_worker.h"
#include "server/providers/voice/voice_prompts.h"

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

    // The server's speech language and voice; language id 0: none set.
    [[nodiscard]] SpeechLanguage& Language() { return m_language; }
    [[nodiscard]] const SpeechLanguage& Language() const { return m_language; }

private:
    SpeechLanguage m_language;
};

// A text to speak into `wavePath` in the media's speech language, else in
// the setup's (`languageId`, `gender`).
[[nodiscard]] inline SpeechConversionRequest MakeSpeechRequest(const VoiceCallMedia& media,
                                                               std::string text, int languageId,
                                                               int gender, std::string wavePath) {
    const SpeechLanguage& language = media.Language();
    if (language.languageId != 0) {
        languageId = language.languageId;
        gender = language.gender;
    }
    return {std::move(text), languageId, gender, std::move(wavePath)};
}

class CWorkerVoiceMedia final : public VoiceCallMedia {
public:
    // `speech` may be none: then nothing is spoken.
    explicit CWorkerVoiceMedia(std::unique_ptr<SpeechConversionWorker> speech = nullptr,
                               bool systemRegistry = false);

    [[nodiscard]] bool IsSpeechAvailable() override {
        return m_speech != nullptr && m_speech->IsConverterAvailable();
    }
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
