// `CServiceProviderDAKShost` (type 71, "VEZO-Host"): a call to a VEZO alarm
// and conference server over its host link, a serial line the provider
// opens itself with the telegram module `VezoTel` on it. The provider logs
// in with the login key and the server's serial number, asks the server to
// reach the subscriber, sends the text under the connection's transaction
// number (TAN), waits for its delivery and the hang-up, then clears the
// connection and logs out:
//
//   "ConnectVEZO"     82 LogIn, 83 Connect
//   "SendMessage"     85 SendMessage
//   "DisconnectVEZO"  87 Disconnect, 88 LogOff
//
// Every state tries to receive one telegram per step; LogIn, Connect,
// Disconnect and LogOff send the poll "LA" when the link has been quiet
// past the poll deadline. Every deadline is a `CTimeout` on Tambrel's
// clock. Frames are handed to the module only when its send slot is free,
// so a step never waits for the line.
//
// Thread contract: runs on the engine's thread inside the line automaton's
// steps; no lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderDAKShost : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderDAKShost)

public:
    static constexpr std::uint16_t kTypeId = 71;
    static constexpr std::int32_t kStateLogIn = 82;
    static constexpr std::int32_t kStateConnect = 83;
    static constexpr std::int32_t kStateSendMessage = 85;
    static constexpr std::int32_t kStateDisconnect = 87;
    static constexpr std::int32_t kStateLogOff = 88;

    static constexpr std::size_t kKeyLength = 10;
    static constexpr std::size_t kSerialNumberLength = 12;
    static constexpr std::size_t kMaxText = 160;
    static constexpr std::size_t kReceiveBufferSize = 512;
    static constexpr std::int32_t kRetries = 3;

    static constexpr std::uint32_t kLogInWaitMs = 10000;
    static constexpr std::uint32_t kConnectWaitMs = 30000;
    static constexpr std::uint32_t kTextWaitMs = 30000;
    static constexpr std::uint32_t kDisconnectWaitMs = 10000;
    static constexpr std::uint32_t kPollAfterSendMs = 10000;
    static constexpr std::uint32_t kPollAfterReceiveMs = 60000;
    static constexpr std::uint32_t kPollAfterTanMs = 1000;

    CServiceProviderDAKShost() = default;
    // Stop, and the port closed when it is still open.
    ~CServiceProviderDAKShost() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "VEZO-Host"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "VEZO-Host"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    // The line automaton asks before it connects: the recipient of this
    // call is the one the connect's TD frame asks for. No recipient: 23.
    bool CheckCall(CPageCall& call) override;
    // Settings, the port and the module, then "ConnectVEZO".
    void ConnectToService() override;
    // Recipient and text (160 characters), then "SendMessage".
    void SendCall(CPageCall& call) override;
    // "DisconnectVEZO" with 3 retries for each of its two steps.
    void DisconnectFromService() override;
    // Module and port closed, not connected, then the base's Stop.
    void Stop() override;

    // The frames as they go to the module. Texts are UTF-8; each character
    // goes as the low byte of its UTF-16 code unit.
    [[nodiscard]] static std::string BuildLogIn(const std::string& key,
                                                const std::string& serialNumber);
    [[nodiscard]] static std::string BuildReachSubscriber(const std::string& recipient);
    [[nodiscard]] static std::string BuildText(std::uint16_t tan, const std::string& text);
    [[nodiscard]] static std::string BuildShortText(std::uint16_t tan, const std::string& text);
    [[nodiscard]] static std::string BuildTanCommand(std::uint16_t tan, const std::string& command);

    [[nodiscard]] std::uint16_t GetTan() const { return m_nTan; }
    [[nodiscard]] const std::string& GetRecipientNumber() const { return m_sRecipientNumber; }
    [[nodiscard]] const std::string& GetMessageText() const { return m_sMessageText; }
    [[nodiscard]] int GetModuleHandle() const { return m_nModule; }

private:
    friend struct DAKShostStates;

    void StateLogIn();
    void StateConnect();
    void StateSendMessage();
    void StateDisconnect();
    void StateLogOff();

    // One telegram from the module: true when one is handed to the state.
    bool Receive();
    // The poll frame when the poll deadline has passed.
    void PollHost();
    // The frame queued for the module; `trace` is traced when it is handed
    // over. Every frame but TD moves the poll deadline.
    void SendFrame(std::string frame, std::string trace, bool movesPoll = true);
    // Hands queued frames over while the module's send slot is free.
    void FlushFrames();
    // Abort: finish 2. True when finished.
    bool Aborted();
    void GoLogOff();
    void CloseLink();

    std::string m_sRecipientNumber;
    std::string m_sMessageText;
    std::string m_sKey;
    std::string m_sSerialNumber;
    int m_nModule = 0;
    std::int32_t m_nRetries = 0;
    CTimeout m_poll;
    CTimeout m_stateDeadline;
    std::uint16_t m_nTan = 0;
    std::uint32_t m_nReceived = 0;
    std::array<std::uint8_t, kReceiveBufferSize> m_receiveBuffer{};
    std::string m_sReceivedCode;
    std::uint16_t m_nReceivedValue = 0;
    // Frames waiting for the module's send slot, with their trace texts.
    struct PendingFrame {
        std::string bytes;
        std::string trace;
        bool movesPoll;
    };
    std::deque<PendingFrame> m_outgoing;
};
