// `CServiceProviderUCP`: the base of the paging and SMS services that the
// server reaches by dialling a message centre over a modem line and
// talking UCP/EMI to it. The modem base dials; the send runs the dialogue
// of ucp_dialogue.h over the telegram module `ucpTel` on the connected
// serial port: operation 01 or 51, the centre's acknowledgement, and for a
// delivery-state query operation 55 and the centre's operation 57.
//
// Each operator variant answers the constants, UseExtendedSubmit and, where
// its service wants them, GetOriginator (OAdC) and GetAuthCode (AC).
#pragma once

#include "server/providers/ucp/ucp_dialogue.h"

class CServiceProviderUCP : public UcpDialogueProvider<CServiceProviderAutomat, UcpModemKind> {
    DECLARE_RUNTIME_CLASS(CServiceProviderUCP)

public:
    static constexpr std::int32_t kStateOpenTelegram = UcpModemKind::kOpenTelegram;
    static constexpr std::int32_t kStateSendMessage1 = UcpModemKind::kSendMessage1;
    static constexpr std::int32_t kStateSendMessage2 = UcpModemKind::kSendMessage2;
    static constexpr std::int32_t kStateOpenTelegram2 = UcpModemKind::kOpenTelegram2;
    static constexpr std::int32_t kStateRequestState = UcpModemKind::kRequestState;
    static constexpr std::int32_t kStateWaitState = UcpModemKind::kWaitState;
    static constexpr std::int32_t kStateSendStateAck = UcpModemKind::kSendStateAck;

    CServiceProviderUCP() = default;
    ~CServiceProviderUCP() override = default;
};
