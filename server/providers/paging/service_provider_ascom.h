// `CServiceProviderAscom` (type 83): an ascom paging system on a serial
// port of the server, driven in the line protocol of its host interface.
// The connect opens the port of the section "ascom" ("Port" from 0,
// "Baud", "DataBit", "Parity" as an index into "NEOMS", "StopBit",
// "Protocol", read at every connect) with Tambrel's modem layer attached,
// the disconnect closes both. A call is one telegram
//
//   "<" recipient "/" text [ "/0" for the priorities 0 to 4 ] ">"
//
// answered by one character: "A" accepted (0), "N" refused (18); other
// bytes are skipped, and no answer within 1000 ms ends with 20. The wait is
// the state "ReceiveReply" of the sequence "SendCall", a deadline tested at
// every step. "<", ">" and "/" in the recipient or the text would end a
// field or the frame: they become blanks, and control bytes are removed.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderAscom : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderAscom)

public:
    static constexpr std::uint16_t kTypeId = 83;
    static constexpr std::int32_t kStateReceiveReply = 60;
    static constexpr std::size_t kMaxTextLength = 74;
    static constexpr std::uint32_t kReplyWaitMs = 1000;
    // The priorities 0 to 4 carry "/0".
    static constexpr std::uint16_t kFirstNormalPriority = 5;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "ascom"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "ascom PSA"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    // Opens the port of the settings: 0, or 6 with a text naming the
    // setting or the port.
    void ConnectToService() override;
    // Writes the telegram and waits for its answer over the steps.
    void SendCall(CPageCall& call) override;
    // Closes the modem layer and the port; 0.
    void DisconnectFromService() override;

    // The telegram of a recipient and a text (UTF-8), as it goes out.
    [[nodiscard]] static std::string BuildTelegram(const std::string& recipient,
                                                   const std::string& text, std::uint16_t priority);

private:
    friend struct AscomStates;

    void StateReceiveReply();

    std::int32_t m_nProtocol = 0;
    CTimeout m_replyTimeout;
};
