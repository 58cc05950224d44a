// `CServiceProviderMultitone` (type 63): an on-site paging system on a
// serial port of the server. It needs no modem and dials nothing: the
// connect opens the port its own settings name (section "multitone":
// "Port" from 0, "Baud", "DataBit", "Parity" as an index into "NEOMS",
// "StopBit", "Protocol", read at every connect), and the disconnect closes
// it. With "Protocol" 1 the send is the TAP core's dialogue on that port;
// otherwise the system's own protocol runs, in the sequence
//
//   "SendMessage"  54 RequestState, 55 ReceiveMessage, 56 SendMessage,
//                  57 WaitState
//
// ENQ asks whether the system takes a frame (ACK), the frame carries the
// address, at most 60 characters and the priority letter, and the system
// answers it with ACK, NAK, "2" (busy: ENQ again every second) or an error
// byte. Three repetitions serve all states of one call; a refusal of the
// request (NAK, or the system's own ENQ, which is refused with NAK) uses one
// up too, so a system that keeps refusing ends with 10.
//
// A pager address is the receiver's dial string from the own location:
// enter it as an internal number (or one in the own area), "1234" for a
// numeric pager or "T12" for the other address form.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/tap/service_provider_tap.h"

class CServiceProviderMultitone : public CServiceProviderTAP {
    DECLARE_CREATABLE_CLASS(CServiceProviderMultitone)

public:
    static constexpr std::uint16_t kTypeId = 63;

    static constexpr std::int32_t kStateRequestState = 54;
    static constexpr std::int32_t kStateReceiveMessage = 55;
    static constexpr std::int32_t kStateSendMessage = 56;
    static constexpr std::int32_t kStateWaitState = 57;

    static constexpr std::int32_t kRepetitions = 3;
    static constexpr std::int32_t kProtocolTap = 1;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "multitone"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "multitone"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }

    // Opens the port of the settings (handshake 0, no modem dial): 0, or 6
    // with a text naming the setting or the port.
    void ConnectToService() override;
    // The framed protocol, or with "Protocol" 1 the TAP core.
    void SendCall(CPageCall& call) override;
    // Closes the modem layer and the port; 0.
    void DisconnectFromService() override;

    [[nodiscard]] std::int32_t GetProtocol() const { return m_nProtocol; }
    [[nodiscard]] char GetAddressMode() const { return m_cAddressMode; }
    [[nodiscard]] std::uint16_t GetPriority() const { return m_nPriority; }

private:
    // The byte received, or -1 when none waits.
    [[nodiscard]] int ReceiveByte() const;
    // Re-enters `state` while a repetition is left, else finishes with
    // `result`.
    void Retry(std::int32_t state, std::int32_t result, const char* text);
    // The answers of SendMessage and WaitState alike: true when `byte`
    // finished the call.
    bool FinishedByAnswer(int byte, const char* routine);
    void FinishWithText(std::int32_t result, const char* routine, const char* text);

    void StateRequestState();
    void StateReceiveMessage();
    void StateSendMessage();
    void StateWaitState();

    std::int32_t m_nProtocol = 0;
    char m_cAddressMode = 0;
    std::uint16_t m_nPriority = 0;

    friend struct MultitoneStates;
};
