// `CServiceProviderUCPIsdn`: the UCP dialogue of `CServiceProviderUCP` over
// an ISDN data connection. The ISDN base dials the centre through the
// line's CAPI connection; the dialogue runs over `UcpProtTel` on the
// connection's data channel. What differs from the modem form: no pause
// before a submission, 3000 ms before an inquiry, and every wait asks the
// connection first, ending with 34 once it carries no call (before an
// abort or a time-out is looked at).
#pragma once

#include "server/providers/ucp/ucp_dialogue.h"

class CServiceProviderUCPIsdn
    : public UcpDialogueProvider<CServiceProviderAutomatIsdn, UcpIsdnKind> {
    DECLARE_RUNTIME_CLASS(CServiceProviderUCPIsdn)

public:
    static constexpr std::int32_t kStateOpenTelegram = UcpIsdnKind::kOpenTelegram;
    static constexpr std::int32_t kStateSendMessage1 = UcpIsdnKind::kSendMessage1;
    static constexpr std::int32_t kStateSendMessage2 = UcpIsdnKind::kSendMessage2;
    static constexpr std::int32_t kStateOpenTelegram2 = UcpIsdnKind::kOpenTelegram2;
    static constexpr std::int32_t kStateRequestState = UcpIsdnKind::kRequestState;
    static constexpr std::int32_t kStateWaitState = UcpIsdnKind::kWaitState;
    static constexpr std::int32_t kStateSendStateAck = UcpIsdnKind::kSendStateAck;

    CServiceProviderUCPIsdn() = default;
    ~CServiceProviderUCPIsdn() override = default;
};
