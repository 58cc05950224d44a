// `CServiceProviderVoice` as the acknowledgement listener of an idle GSM,
// TETRA or DAVedez modem line: the sequence "WaitForSignCall" initialises
// the modem (118 InitModem) and then waits (119 WaitForCall) for short
// messages and rings. New messages ("+CMTI") and the polls list them
// ("+CMGL", on TETRA lines read one by one with "+CMGR"); each is handed to
// the engine's received-code handling and then deleted, one "AT+CMGD" per
// "OK" (also while the listener is aborted). A DAVedez gateway is polled
// for its status lists of sent messages instead ("STO UNSENT", "REC READ",
// "REC NEGACK" over a look-back window in hours) while a call waits for an
// acknowledgement; their entries go to the engine as delivery reports and
// stay in the gateway. "WaitRings" rings hand the code "*" to the engine; a
// ring sequence that ends (10 s without a ring) runs the remote-control
// command "*".
//
// The same class delivers voice calls (type 4, sequence "SendVoice",
// service_provider_voice_call.cpp): the message is played over the voice
// modem in the "#" or the V.253 command set, then the called person keys an
// acknowledgement code, a remote query or, after the remote-control
// password, a remote-control command.
//
// Listener results: 2 aborted, 5 no port, 6 the port did not open ("COM%d:"), 8
// "ERROR" while waiting (the line is marked for the full initialisation),
// 35 output held by the handshake lines, else the initialisation's result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/providers/base/service_provider_automat.h"
#include "server/providers/voice/received_code_handler.h"
#include "server/providers/voice/voice_call_media.h"
#include "server/providers/voice/voice_dialogue.h"

class CServiceProviderVoice : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CServiceProviderVoice)

public:
    static constexpr std::int32_t kStateInitModem = 118;
    static constexpr std::int32_t kStateWaitForCall = 119;
    static constexpr std::int32_t kStateAnswerCall = 120;
    static constexpr std::uint32_t kPollMs = 10000;
    static constexpr std::uint32_t kLongPollMs = 60000;
    static constexpr std::uint32_t kListWaitMs = 2000;
    static constexpr std::uint32_t kRingSequenceMs = 10000;
    // After a gateway's "+CMTI": its lists are asked for on the next poll.
    static constexpr std::uint32_t kGatewayIndicationPollMs = 1000;
    // How long the caller's number may take after the ring.
    static constexpr std::uint32_t kCallerWaitMs = 1000;
    // The longest line the modem sends in a listing (a UCS-2 text of 255
    // characters in hexadecimal, with room).
    static constexpr std::size_t kMaxLineLength = 1024;

    // The states of "SendVoice".
    static constexpr std::int32_t kStatePlayMessage = 109;
    static constexpr std::int32_t kStatePlayMessageData = 110;
    static constexpr std::int32_t kStateEndMessage = 111;
    static constexpr std::int32_t kStatePauseBetweenMessages = 112;
    static constexpr std::int32_t kStateRequestSign = 113;
    static constexpr std::int32_t kStatePlaySignMessageData = 114;
    static constexpr std::int32_t kStateInputSignCode = 115;
    static constexpr std::int32_t kStateAcknowledgeSign = 116;
    // The largest block of voice data one step hands to the port.
    static constexpr std::uint32_t kMaxBlock = 32000;
    static constexpr std::uint32_t kPlayDeadlineMs = 240000;
    static constexpr std::uint32_t kCodeInputMs = 30000;
    // After a playing the modem takes the next command only this much later.
    static constexpr std::uint32_t kCommandGuardMs = 250;
    // How long a conversion or a spoken text may take.
    static constexpr std::uint32_t kPreparationMs = 120000;
    // Codes in one call that are neither accepted nor the password.
    static constexpr int kMaxWrongCodes = CVoiceDialogue::kMaxWrongCodes;

    // The voice call, created by the provider registry: no received codes.
    CServiceProviderVoice();
    explicit CServiceProviderVoice(ReceivedCodeHandler& handler);
    ~CServiceProviderVoice() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_receiverNumber; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 4; }
    [[nodiscard]] std::string GetName() const override { return "Voice"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Voice"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    bool CheckCall(CPageCall& call) override;
    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void AfterCall(CPageCall& call) override;
    void Abort() override;
    void Stop() override;

    void WaitForSignCall() override;
    void OnStep() override;

    // The converters; none: a conversion worker of the provider's own and
    // no speech.
    void SetMedia(VoiceCallMedia* media) { m_pMedia = media; }
    // The converters the calls use now.
    [[nodiscard]] VoiceCallMedia& GetMedia() { return Media(); }
    // The folder of recordings named in a message text; none: the folder of
    // the voice messages.
    void SetSpeechFolder(std::string folder) { m_sSpeechFolder = std::move(folder); }
    // Starts speaking `text` into a playable voice file (the state that
    // plays waits for it): 0, or the result that ends the call.
    std::int32_t SpeakText(const std::string& text);
    // The code buffer against the call, or against every waiting call.
    bool EvaluateCode();
    void EvaluateOnHangUp();
    [[nodiscard]] std::string GetLineLabel() const;
    // The bytes with every DLE doubled.
    [[nodiscard]] static std::string ShieldDle(const std::uint8_t* bytes, std::size_t count);

    [[nodiscard]] const std::string& GetTempFileName() const { return m_sTempFile; }
    [[nodiscard]] const std::string& GetMessageFileName() const { return m_sMessageFile; }
    [[nodiscard]] std::int32_t GetRepeatCount() const { return m_nRepeatCount; }
    [[nodiscard]] bool IsCodeAccepted() const { return m_dialogue.m_bCodeAccepted; }
    [[nodiscard]] bool IsRemoteControlMode() const { return m_dialogue.m_bRemoteControl; }

    // Whether the line of `setup` is one this listener serves.
    [[nodiscard]] static bool IsMobileLine(const CLineSetup& setup);

    // What a field list of a "+CMGL:" or "+CMGR:" line holds: the values
    // split at commas outside quotation marks, the quotation marks removed.
    [[nodiscard]] static std::vector<std::string> SplitFields(const std::string& line);
    // Four hexadecimal digits per UTF-16 unit as UTF-8; false for a text
    // that is no such form.
    static bool DecodeUcs2Hex(const std::string& hex, std::string& text);
    // Two hexadecimal digits per byte.
    static bool DecodeByteHex(const std::string& hex, std::string& bytes);

    // The gateway's status list last asked for (0 to 3; 3 asks for none).
    [[nodiscard]] int GetListKind() const { return m_nListKind; }
    // The look-back window of the gateway's lists in hours.
    [[nodiscard]] static long GetGatewayWindowHours();

    [[nodiscard]] const std::deque<int>& GetReadList() const { return m_readList; }
    [[nodiscard]] const std::deque<int>& GetDeleteList() const { return m_deleteList; }
    [[nodiscard]] std::int32_t GetRingCount() const { return m_nBusy; }

private:
    friend struct VoiceListenerStates;
    friend struct VoiceCallStates;

    // --- the voice call (service_provider_voice_call.cpp) ---
    // What a started conversion or speech waits for.
    enum class Preparation { None, Convert, Speak, SpeakConvert };
    [[nodiscard]] VoiceCallMedia& Media();
    [[nodiscard]] bool IsPlusSet() const;
    // The command in the modem's set.
    [[nodiscard]] std::string Command(const char* hashForm, const char* plusForm) const;
    void SendModem(const std::string& text);
    [[nodiscard]] std::string SpeechFolder() const;
    [[nodiscard]] std::string PrivateFile(const char* prefix, const char* extension);
    // False when the check failed (the result is set).
    bool PrepareFromRecording(const std::string& text);
    void FailCheck(std::int32_t result, const std::string& text);
    bool OpenVoiceFile(const std::string& path);
    void CloseVoiceFile();
    void ReleaseVoiceFile();
    // None while a preparation runs; then true when the file is ready, false
    // when the call has been finished.
    std::optional<bool> PollPreparation();
    void CancelPreparation();
    void StartPlayback();
    void SendNextBlock();
    void StopPlayback();
    void ArmGuard();
    [[nodiscard]] bool GuardPassed() const;
    void TakeAttempt(std::int32_t repeatState);
    [[nodiscard]] static bool IsDtmfKey(std::uint32_t event);
    bool OpenPrompt(std::int32_t number);
    void StatePlayMessage();
    void StatePlayMessageData();
    void StateEndMessage();
    void StatePauseBetweenMessages();
    void StateRequestSign();
    void StatePlaySignMessageData();
    void StateInputSignCode();
    void StateAcknowledgeSign();
    // 1 on the entry step, 0 while the entry waits (the command guard, a
    // preparation), -1 on the later steps.
    int EntryStep(bool guarded);
    // The key handling shared by the playing states and the pauses: true
    // when the event was "#" or a collected key that acts like it.
    bool OnMessageKey(std::uint32_t event);
    [[nodiscard]] bool IsHangUp(std::uint32_t event, bool busyCounts) const;
    [[nodiscard]] bool IsPlayingEnd(std::uint32_t event) const;

    [[nodiscard]] static const AutomatStateRecord* GetListenerStates();
    void StateAnswerCall();
    void StateInitModem();
    void StateWaitForCall();
    void EnterWaitForCall();
    void OnOk();
    void OnRing();
    void OnNewMessage();
    void OnListEntry();
    void OnReadEntry();
    // False when the listener finished.
    bool PollMessages();
    void SendListCommand(bool read);
    void PollGateway();
    [[nodiscard]] bool IsGatewayLine() const;
    // One line from the modem to its CR, bounded by kMaxLineLength; a
    // longer line is read to its end and cut. Leading LF dropped.
    std::string ReadLine();
    // The message text line after an entry, in UTF-8.
    std::string ReadText(bool bytesInHex);
    void Deliver(const std::string& sender, const std::string& text);
    [[nodiscard]] std::string GetSource() const;

    class NoReceivedCodes final : public ReceivedCodeHandler {
        void HandleReceivedText(const std::string&, const std::string&,
                                const std::string&) override;
        void HandleDeliveryReport(const std::string&, const std::string&, const std::string&,
                                  DeliveryList) override {}
        [[nodiscard]] bool IsAnySignPending() override { return false; }
        void HandleRingCode(const std::string&, const std::string&) override {}
        void HandleUnansweredRings(const std::string&, const std::string&) override {}
    };
    NoReceivedCodes m_noHandler;
    ReceivedCodeHandler& m_handler;
    const CLineSetup* m_pLine = nullptr;
    int m_nAttempts = 0;
    std::uint32_t m_tRingSequence = 0;
    std::uint32_t m_tRingCode = 0;
    std::uint32_t m_tPoll = 0;
    std::uint32_t m_tList = 0;
    int m_nListKind = 0;
    std::deque<int> m_readList;
    std::deque<int> m_deleteList;
    // Every index listed and not yet deleted, so that a message listed
    // again is handled once; the index whose deletion the modem answers next.
    std::set<int> m_taken;
    int m_nDeleting = -1;
    std::string m_sCaller;

    // The voice call's state.
    VoiceCallMedia* m_pMedia = nullptr;
    std::unique_ptr<VoiceCallMedia> m_pOwnMedia;
    std::string m_sSpeechFolder;
    std::string m_sPrivateFolder;
    CPhoneNumber m_receiverNumber;
    std::string m_sMessageFile;
    std::string m_sTempFile;
    std::string m_sSpeechWave;
    Preparation m_preparation = Preparation::None;
    std::uint64_t m_nTicket = 0;
    std::uint32_t m_tPreparation = 0;
    std::int32_t m_nRepeatCount = 3;
    std::int32_t m_nPlaying = 1;
    std::int32_t m_nAttemptBudget = 3;
    std::uint32_t m_tDeadline = 0;
    std::uint32_t m_tGuard = 0;
    bool m_bToneReport = false;
    std::FILE* m_pVoiceFile = nullptr;
    std::uint32_t m_nBytesLeft = 0;
    std::uint32_t m_nFileLength = 0;
    bool m_bPlaying = false;
    bool m_bDeferredEntry = false;
    bool m_bQuerySpoken = false;
    bool m_bVoiceCall = false;
    std::string m_sPreparationError;
    // Shielded bytes the port had no room for; they go first.
    std::string m_sPending;
    bool m_bEndPending = false;
    std::uint32_t m_nEvent = 0;
    std::int32_t m_nWaitPlay = 6;
    std::int32_t m_nRepeatSetting = 3;
    bool m_bListenPartial = false;
    CCountedObjectPtr<CPageCall> m_pCall;
    CVoiceDialogue m_dialogue;
};
