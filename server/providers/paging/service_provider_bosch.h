// `CServiceProviderBosch` (type 93): a Bosch message server on a serial
// port of the server. The connect opens the port of the section "Bosch
// Message Server" ("Port" the COM number, "Baud", always 8N1 without
// handshake; "Protocol" 0 to 3, read at every connect), the disconnect
// closes it. A call is one framed telegram (bosch_telegram.h) in the
// sequence
//
//   "SendAlpha"  63 SendCommand   the telegram, then ACK or NAK within 5 s
//                64 ReceiveReply  the framed reply within 60 s, 20 bytes
//                65 CheckReply    ACK to the server, the outcome letter once
//                                 the ACK has left the port
//
// A NAK, silence, a reply that is no frame, has a wrong checksum or runs
// past 20 bytes writes the same telegram again, at most four times in all
// (then 18). The outcome letter: "A" 27, "B" 0 (and the call is
// acknowledged as "BoschAlpha"), "X" (protocol 3 also "D") 5, others 13.
// Every step reads a bounded slice of the line, so a server that floods it
// never holds the engine's turn.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/counted_object.h"
#include "comm/timeout.h"
#include "server/model/page_call.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderBosch : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderBosch)

public:
    static constexpr std::uint16_t kTypeId = 93;
    static constexpr std::int32_t kStateSendCommand = 63;
    static constexpr std::int32_t kStateReceiveReply = 64;
    static constexpr std::int32_t kStateCheckReply = 65;
    static constexpr std::int32_t kRepetitions = 3;
    static constexpr std::uint32_t kAcknowledgeWaitMs = 5000;
    static constexpr std::uint32_t kReplyWaitMs = 60000;
    static constexpr std::size_t kReplyBufferSize = 20;
    static constexpr std::uint32_t kAcknowledgeSendMs = 1000;
    // Outcome "A" of the server.
    static constexpr std::int32_t kResultOutcomeA = 27;

    CServiceProviderBosch() = default;
    ~CServiceProviderBosch() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Bosch Message Server"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Bosch Message Server"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    // Opens the port: 0, or 6 with a text naming the port.
    void ConnectToService() override;
    // Builds the telegram and starts "SendAlpha"; 23 without a recipient,
    // 4 for a protocol outside 0 to 3, before anything is written.
    void SendCall(CPageCall& call) override;
    // Closes the port; 0.
    void DisconnectFromService() override;

    [[nodiscard]] const std::string& GetTelegram() const { return m_sTelegram; }
    [[nodiscard]] std::int32_t GetRepetitionsLeft() const { return m_nRepetitionsLeft; }

private:
    friend struct BoschStates;

    void StateSendCommand();
    void StateReceiveReply();
    // The reply in the buffer: its frame, then the outcome.
    void CheckReply();
    // Finishes with the result once the ACK to the reply has left.
    void EndAfterAcknowledge(std::int32_t result, const std::string& text);
    void FinishOnceAcknowledged();
    // The telegram again while a repetition is left, else 18.
    void Repeat(const char* why);

    std::string m_sTelegram;
    std::array<std::uint8_t, kReplyBufferSize> m_reply{};
    std::int32_t m_nReplyLength = 0;
    std::int32_t m_nProtocol = 1;
    CCountedObjectPtr<CPageCall> m_pCall;
    std::int32_t m_nRepetitionsLeft = 0;
    CTimeout m_acknowledgeTimeout;
    CTimeout m_replyTimeout;
    std::int32_t m_nPendingResult = 0;
    std::string m_sPendingText;
};
