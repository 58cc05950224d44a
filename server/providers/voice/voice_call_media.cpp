/*
 * Passes speech jobs to an optional worker and voice file conversions to one that is always
 * present; a ticket goes back to the poll or forget call of the same kind.
 */
#include "server/providers/voice/voice_call_media.h"

CWorkerVoiceMedia::CWorkerVoiceMedia(std::unique_ptr<SpeechConversionWorker> speech,
                                     bool systemRegistry)
    : m_speech(std::move(speech)), m_conversions(systemRegistry) {}

std::uint64_t CWorkerVoiceMedia::StartSpeech(SpeechConversionRequest request) {
    return m_speech != nullptr ? m_speech->Start(std::move(request)) : 0;
}

std::optional<bool> CWorkerVoiceMedia::PollSpeech(std::uint64_t ticket) {
    // Without a worker the answer is false and not none, because none means "still pending" and
    // the caller would go on polling for ever.
    if (m_speech == nullptr) {
        return false;
    }
    return m_speech->Poll(ticket);
}

std::uint64_t CWorkerVoiceMedia::StartConversion(VoiceConversionRequest request) {
    return m_conversions.Start(std::move(request));
}

std::optional<bool> CWorkerVoiceMedia::PollConversion(std::uint64_t ticket) {
    return m_conversions.Poll(ticket);
}

void CWorkerVoiceMedia::ForgetSpeech(std::uint64_t ticket) {
    if (m_speech != nullptr) {
        m_speech->Forget(ticket);
    }
}

void CWorkerVoiceMedia::ForgetConversion(std::uint64_t ticket) {
    m_conversions.Forget(ticket);
}
