// The remote-server providers: another server that takes UCP submissions
// on a dial-in line. The call's receiver is that server: its number is the
// number dialled, and the message goes over with operation 51. A long text
// is cut into parts at "//" marks (`SplitRemoteServerText`), sent one
// after another on the same connection under one transaction reference.
// An operation waits 5 s for its answer from the first send on, for every
// later dialogue of the object as well.
//
// Over ISDN the connection is "V.110" with service mask 0, so no calling
// number travels with the call; the check still keeps the call's allowed
// "MSN" as the calling number, which that connection does not use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/providers/ucp/ucp_variants.h"

// The parts of a converted text: while the rest is not empty, the first
// "//" that begins at index 800 or later of the rest ends the next part and
// the rest goes on after it; without one the rest is the last part. An
// empty text is one empty part.
[[nodiscard]] std::vector<std::u32string> SplitRemoteServerText(std::u32string_view text);

// What both classes share over their UCP variant base.
template <typename Base> class RemoteServerOf : public Base {
public:
    static constexpr std::int32_t kResponseTimeoutSeconds = 5;

    // The base check; an accepted call's receiver number is kept.
    bool CheckCall(CPageCall& call) override;
    // The kept receiver number.
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_receiverNumber; }
    // 5 s answers, the parts of the converted text.
    void SendCall(CPageCall& call) override;

private:
    CPhoneNumber m_receiverNumber;
};

extern template class RemoteServerOf<CUcpModemVariant>;
extern template class RemoteServerOf<CUcpIsdnVariant>;

class CServiceProviderRemoteServer : public RemoteServerOf<CUcpModemVariant> {
    DECLARE_CREATABLE_CLASS(CServiceProviderRemoteServer)

public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderRemoteServerIsdn : public RemoteServerOf<CUcpIsdnVariant> {
    DECLARE_CREATABLE_CLASS(CServiceProviderRemoteServerIsdn)

public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
    // The calling number goes back to none, then the shared check, then the
    // call's allowed "MSN" is kept as the calling number.
    bool CheckCall(CPageCall& call) override;
    // "V.110", service mask 0, no calling number, 120 s.
    void ConnectToService() override;
};
