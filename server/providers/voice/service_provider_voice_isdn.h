// `CServiceProviderVoiceIsdn` (type 66): voice calls over an ISDN line. The
// message (an A-law file) is played through the line's connection a number
// of times, then the called person keys an acknowledgement code, a remote
// query or, after the password, a remote-control command, with the
// dialogue rules of `CVoiceDialogue` that the voice-modem provider follows
// too. Keys and call events come from the connection's event queue, one
// per step; every step first asks whether the call is still on the line.
//
// As acknowledgement listener of an ISDN line (sequence "WaitForSignCall")
// it waits for calls on the line's controller, answers after "WaitRings"
// offers a call to one of the line's own numbers, rejects the others and
// asks the caller for the code.
//
// Results: 0 played or dialogue ended, 2 aborted, 4 conversion or speech
// failed, 5 no number, 11 answering failed, 17 no playable A-law file, 34
// hung up during the first playing, 47 the line did not start waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/model/page_call.h"
#include "server/providers/base/service_provider_isdn.h"
#include "server/providers/voice/received_code_handler.h"
#include "server/providers/voice/voice_call_media.h"
#include "server/providers/voice/voice_dialogue.h"

class CServiceProviderVoiceIsdn : public CServiceProviderAutomatIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderVoiceIsdn)

public:
    static constexpr std::int32_t kStatePlayMessage = 91;
    static constexpr std::int32_t kStatePauseBetweenMessages = 92;
    static constexpr std::int32_t kStateRequestSign = 94;
    static constexpr std::int32_t kStateInputSignCode = 95;
    static constexpr std::int32_t kStateAcknowledgeSign = 96;
    static constexpr std::int32_t kStateWaitForCall = 98;
    static constexpr std::int32_t kStateAnswerCall = 99;
    static constexpr std::uint32_t kPauseMs = 3000;
    static constexpr std::uint32_t kCodeInputMs = 30000;
    static constexpr std::uint32_t kRingSequenceMs = 10000;
    static constexpr int kAnswerSeconds = 120;
    // How long a conversion or a spoken text may take.
    static constexpr std::uint32_t kPreparationMs = 120000;

    // Created by the provider registry: no received codes.
    CServiceProviderVoiceIsdn();
    explicit CServiceProviderVoiceIsdn(ReceivedCodeHandler& handler);
    ~CServiceProviderVoiceIsdn() override;

    void Abort() override;
    void Stop() override;
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_receiverNumber; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 66; }
    [[nodiscard]] std::string GetName() const override { return "Voice ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Voice /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 4; }
    void ConnectToService() override;
    void WaitForSignCall() override;
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;
    void AfterCall(CPageCall& call) override;

    // The converters; none: a conversion worker of the provider's own and
    // no speech.
    void SetMedia(VoiceCallMedia* media) { m_pMedia = media; }
    // The converters the calls use now.
    [[nodiscard]] VoiceCallMedia& GetMedia() { return Media(); }
    // The folder of files named in a message text; none: the folder of the
    // voice messages.
    void SetSpeechFolder(std::string folder) { m_sSpeechFolder = std::move(folder); }

    // Starts speaking `text` into an A-law file that becomes the message
    // file once ready: 0, or the result that ends the call.
    std::int32_t SpeakText(const std::string& text);
    bool EvaluateCode();
    void EvaluateOnHangUp();
    // Clears the code and the connection's key queue.
    void ClearCode();
    [[nodiscard]] std::string GetLineLabel() const;
    // Stops the media and deletes what the call made.
    void ReleaseVoiceFile();

    // The A-law file of a voice message number ("%08lX.alw").
    [[nodiscard]] static std::string GetALawSignFileName(std::int32_t number);
    // Whether `called` is a call for one of the own numbers (";"-separated);
    // every number matches when there are none.
    [[nodiscard]] static bool IsOwnNumber(const std::string& ownNumbers, const std::string& called);

    [[nodiscard]] const std::string& GetMessageFileName() const { return m_sMessageFile; }
    [[nodiscard]] const std::string& GetTempFileName() const { return m_sTempFile; }
    [[nodiscard]] int GetRingTimeout() const { return m_nRingTimeout; }
    [[nodiscard]] std::int32_t GetRepeatCount() const { return m_nRepeatCount; }
    [[nodiscard]] bool IsCodeAccepted() const { return m_dialogue.m_bCodeAccepted; }
    [[nodiscard]] int GetRingCount() const { return m_nRings; }

private:
    friend struct VoiceIsdnStates;
    enum class Preparation { None, Convert, Speak, SpeakConvert };

    [[nodiscard]] VoiceCallMedia& Media();
    [[nodiscard]] std::string SpeechFolder() const;
    [[nodiscard]] std::string PrivateFile(const char* prefix, const char* extension);
    bool StartConversion(const std::string& source, const std::string& target,
                         Preparation preparation);
    // None while a preparation runs; then true when ready, false when the
    // call has been finished.
    std::optional<bool> PollPreparation();
    void CancelPreparation();
    void FailCheck(std::int32_t result, const std::string& text);
    bool PrepareFromRecording(const std::string& text);
    // The entry of a state: on the first step, or again after Reenter.
    bool Entering();
    void Reenter() { m_bReenter = true; }
    [[nodiscard]] bool IsHungUp();
    // The next key or event of the connection's queue, 0 when none.
    char TakeKey();
    // The prompt's A-law recording, else a tone.
    void PlayPrompt(std::int32_t number, int frequency, int duration);
    // "*" and the collected keys while the message plays or pauses: true
    // for "#" or a collected key that acts like it.
    bool OnMessageKey(char key);
    void ResetForDialogue();

    void StatePlayMessage();
    void StatePauseBetweenMessages();
    void StateRequestSign();
    void StateInputSignCode();
    void StateAcknowledgeSign();
    void StateWaitForCall();
    void StateAnswerCall();

    class NoReceivedCodes final : public ReceivedCodeHandler {
        void HandleReceivedText(const std::string&, const std::string&,
                                const std::string&) override {}
        void HandleDeliveryReport(const std::string&, const std::string&, const std::string&,
                                  DeliveryList) override {}
        [[nodiscard]] bool IsAnySignPending() override { return false; }
        void HandleRingCode(const std::string&, const std::string&) override {}
        void HandleUnansweredRings(const std::string&, const std::string&) override {}
    };
    NoReceivedCodes m_noHandler;
    ReceivedCodeHandler& m_handler;
    VoiceCallMedia* m_pMedia = nullptr;
    std::unique_ptr<VoiceCallMedia> m_pOwnMedia;
    std::string m_sSpeechFolder;
    std::string m_sPrivateFolder;
    CPhoneNumber m_receiverNumber;
    std::string m_sMessageFile;
    std::string m_sTempFile;
    std::string m_sSpeechWave;
    std::string m_sQueryAnswer;
    std::string m_sPreparationError;
    Preparation m_preparation = Preparation::None;
    std::uint64_t m_nTicket = 0;
    std::uint32_t m_tPreparation = 0;
    std::uint32_t m_tDeadline = 0;
    std::uint32_t m_tRing = 0;
    std::int32_t m_nRepeatSetting = 3;
    std::int32_t m_nRepeatCount = 3;
    std::int32_t m_nPlaying = 1;
    int m_nWaitRinging = 120;
    int m_nRingTimeout = 120;
    int m_nRings = 0;
    int m_nPhase = 0;
    bool m_bListenPartial = false;
    bool m_bReenter = false;
    bool m_bQuerySpoken = false;
    CVoiceDialogue m_dialogue;
    CCountedObjectPtr<CPageCall> m_pCall;
};
