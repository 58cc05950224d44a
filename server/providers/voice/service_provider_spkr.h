// `CServiceProviderSPKR` (type 37): delivers a message by playing it on the
// server's own sound device. The message names a WAV file in the speech
// folder, or is the text of a standard message with a recorded
// announcement (converted to a WAV file), or any other text, which the
// text-to-speech converter speaks into a WAV file.
//
//   "SendCall"  1 WaitForSound: the preparation CheckCall started (voice
//                 conversion or speech, each on its worker) ends, on a
//                 deadline; 4 when it failed, 17 when the converter did not
//                 answer and the text is no standard message
//               2 WaitForPlaying: the sound plays through the process's
//                 sound queue; 0 when it has ended, 6 with the device's text
//                 when it did not play. A receiver whose full name ends with
//                 "!" finishes once the sound is queued.
//
// A named WAV file is a bare name in the speech folder ("/" and ".."
// refused, 17). The provider's own WAV files are made with mkstemps in a
// private folder and removed at the next call, Stop and destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bus_connection.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/voice/wave_recorder.h"

class CSoundQueue;
class CVoiceConversionWorker;
class CSpeakerSpeech;

class CServiceProviderSPKR : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderSPKR)

public:
    static constexpr std::uint16_t kTypeId = 37;
    static constexpr std::int32_t kStateWaitForSound = 1;
    static constexpr std::int32_t kStateWaitForPlaying = 2;
    // The longest wait for a conversion or the speech of one text.
    static constexpr std::uint32_t kPrepareWaitMs = 120000;

    CServiceProviderSPKR();
    ~CServiceProviderSPKR() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Speaker"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Local Speaker"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    // Starts preparing the sound; true when it has started and there is
    // something to play.
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;
    // A step; finished when the automaton is and the recorder's device is closed.
    bool Run() override;
    // Removes the temporary file, then the base's Stop.
    void Stop() override;

    // The folder of named WAV files and announcements; empty: the engine's
    // speech folder.
    void SetSpeechFolder(const std::string& folder) { m_sSpeechFolder = folder; }
    // The bus of the text-to-speech converter (the chosen bus by default).
    void SetSpeechBus(const platform::BusLocation& bus);
    [[nodiscard]] const std::string& GetMessage() const { return m_sMessage; }
    [[nodiscard]] const std::string& GetTemporaryFile() const { return m_sTemporaryFile; }
    // The private folder of the temporary files; empty until one is made.
    [[nodiscard]] const std::string& GetTemporaryFolder() const { return m_sTemporaryFolder; }
    [[nodiscard]] CWaveRecorder& GetWaveRecorder() { return m_recorder; }
    // The process's sound queue, joined at the first use.
    [[nodiscard]] CSoundQueue& GetSoundQueue();

private:
    friend struct SpeakerStates;
    enum class Preparation { None, Named, Converting, Speaking, Ready };

    [[nodiscard]] std::string SpeechFolder() const;
    void DeleteTemporaryFile();
    bool MakeTemporaryFile();
    // Starts converting the announcement of `number`; false (finished with 4) when it cannot.
    bool StartAnnouncement(std::int32_t number);
    void StateWaitForSound();
    void StateWaitForPlaying();
    void PlayFile(const std::string& path, bool named);

    std::string m_sMessage;
    std::string m_sSpeechFolder;
    std::string m_sTemporaryFile;
    std::string m_sTemporaryFolder;
    std::string m_sAnnouncement;
    Preparation m_preparation = Preparation::None;
    std::uint64_t m_conversionTicket = 0;
    std::uint64_t m_speechTicket = 0;
    std::uint64_t m_soundTicket = 0;
    bool m_bAsynchronous = false;
    std::uint32_t m_tPrepareDeadline = 0;
    platform::BusLocation m_speechBus;
    CWaveRecorder m_recorder;
    std::shared_ptr<CSoundQueue> m_pQueue;
    std::unique_ptr<CVoiceConversionWorker> m_pConversions;
    std::unique_ptr<CSpeakerSpeech> m_pSpeech;
};
