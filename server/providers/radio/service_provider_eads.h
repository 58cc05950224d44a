// `CServiceProviderEADS` (type 95, "EADS SMS"): a call as a text message
// to a radio terminal through the EADS datagram gateway. Connecting loads
// the gateway's settings; sending hands the message to the gateway and
// follows the device's handshake until it is confirmed, refused or timed
// out. The recipient's acknowledgement arrives later through the gateway.
//
//   "SendMessage"  61 HandleMessageTransfer
//
// Thread contract: runs on the engine's thread and never waits; the
// gateway it calls is shared with the gateway's listener threads.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"

class CEADSGateway;

class CServiceProviderEADS : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderEADS)

public:
    static constexpr std::uint16_t kTypeId = 95;
    static constexpr std::int32_t kStateTransfer = 61;
    static constexpr std::uint32_t kRepeatPingMs = 10000;
    static constexpr std::size_t kMaxText = 150;
    static constexpr std::uint32_t kMaxDeviceAddress = 999999;

    CServiceProviderEADS();
    ~CServiceProviderEADS() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "EADS SMS"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "EADS SMS"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::uint32_t GetCapabilities() const override { return 1; }

    void ConnectToService() override;
    void SendCall(CPageCall& call) override;

    // The gateway this provider drives (the process-wide one unless set).
    void SetGateway(CEADSGateway* gateway) { m_pGateway = gateway; }
    [[nodiscard]] CEADSGateway& GetGateway() const { return *m_pGateway; }

    [[nodiscard]] const std::string& GetRecipient() const { return m_sRecipient; }
    [[nodiscard]] std::uint32_t GetDeviceAddress() const { return m_nDeviceAddress; }
    [[nodiscard]] const std::string& GetMessageText() const { return m_sMessageText; }
    [[nodiscard]] bool GetPingFirst() const { return m_bPingFirst; }

private:
    friend struct EADSStates;
    void StateTransfer();

    CEADSGateway* m_pGateway;
    bool m_bPingFirst = true;
    std::string m_sRecipient;
    std::uint32_t m_nDeviceAddress = 0;
    std::string m_sMessageText;
    std::string m_sCallId;
    std::uint32_t m_nBoundMs = 0;
    CTimeout m_repeat;
};
