// The UCP providers' test line: the provider rig's line with the UCP/EMI
// message centre simulator behind the pty modem (the remote station of the
// number dialled) or behind the simulated CAPI controller's B channel, test
// variants of both provider bases, and a drive loop of our own: the
// dialogue waits on its own timers while the modem layer's last result
// stays set from the dial, so the rig's Drive would never move the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/ucp/service_provider_ucp.h"
#include "server/providers/ucp/service_provider_ucp_isdn.h"

namespace ucp_test {

// The constants of a variant; the test sets the submit operation, OAdC, AC
// and further message parts (sent behind the first).
template <typename Base> class TestUcpVariant : public Base {
public:
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override {
        return number.GetNumber();
    }
    [[nodiscard]] bool UseExtendedSubmit() const override { return extended; }
    [[nodiscard]] std::string GetOriginator() const override { return originator; }
    [[nodiscard]] std::string GetAuthCode() const override { return authCode; }
    void SendCall(CPageCall& call) override;

    bool extended = true;
    std::string originator;
    std::string authCode;
    std::vector<std::string> parts;
};

class CTestUcpProvider : public TestUcpVariant<CServiceProviderUCP> {
    DECLARE_CREATABLE_CLASS(CTestUcpProvider)

public:
    static constexpr std::uint16_t kType = 8;
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kType; }
    [[nodiscard]] std::string GetName() const override { return "SMS D2"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Vodafone-SMS"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
};

class CTestUcpIsdnProvider : public TestUcpVariant<CServiceProviderUCPIsdn> {
    DECLARE_CREATABLE_CLASS(CTestUcpIsdnProvider)

public:
    static constexpr std::uint16_t kType = 69;
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kType; }
    [[nodiscard]] std::string GetName() const override { return "SMS D2 ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Vodafone-SMS /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
};

// A call to the receiver `name` with the number `number`.
void PrepareCall(CPageCall& call, const std::string& text, const std::string& number = "079",
                 const std::string& name = "Boiler house");

// The last CONNECT_REQ the simulated CAPI controller got: the numbers'
// digits (the calling number without its type and presentation bytes) and
// the B-channel protocols.
struct CapiConnectRequest {
    std::string called;
    std::string calling;
    unsigned b1 = 0;
    unsigned b2 = 0;
    unsigned b3 = 0;
};
[[nodiscard]] CapiConnectRequest LastConnectRequest();

// What a drive loop looks at.
class UcpTestLineBase {
public:
    static constexpr std::int32_t kTimedOut = provider_test::ProviderLineRig::kDriveTimedOut;
    static constexpr std::int32_t kStopped = provider_test::ProviderLineRig::kStopped;

    // Steps the provider until it finishes (its result), `stop` holds
    // (kStopped) or `limitMs` of the test clock passed (kTimedOut). The
    // clock moves only while the line is quiet: 250 ms for the first 6 s, then in
    // steps of 2 s.
    std::int32_t Drive(CServiceProviderAutomat& provider, const std::function<bool()>& stop = {},
                       std::uint32_t limitMs = 600000);
    // Connects, or runs a submission or an inquiry, and drives it.
    std::int32_t Connect(CServiceProviderAutomat& provider);
    std::int32_t Send(CServiceProviderAutomat& provider, CPageCall& call);
    std::int32_t Query(CServiceProviderAutomat& provider, CPageCall& call);

    provider_test::ProviderLineRig rig;

protected:
    UcpTestLineBase() = default;
    ~UcpTestLineBase() = default;
    // A number that grows with every byte on the line; quiet while the same.
    [[nodiscard]] virtual std::size_t Activity() = 0;
    [[nodiscard]] virtual bool Settled() = 0;
};

// Line 1 on the pty modem; the centre is the remote station of the
// access number the line dials.
class UcpModemLine : public UcpTestLineBase {
public:
    static constexpr const char* kDialledNumber = "01722278025";

    UcpModemLine();
    ~UcpModemLine();

    platform::UniqueFd stationSide;
    platform::UniqueFd centreSide;
    std::unique_ptr<simulator::UcpSmscSimulator> centre;

protected:
    std::size_t Activity() override;
    bool Settled() override;
};

// Line 1 on the simulated CAPI controller; the centre behind the B channel.
class UcpIsdnLine : public UcpTestLineBase {
public:
    UcpIsdnLine();
    ~UcpIsdnLine();

    platform::UniqueFd controllerSide;
    platform::UniqueFd farSide;
    std::unique_ptr<simulator::UcpSmscSimulator> centre;

protected:
    std::size_t Activity() override;
    bool Settled() override;
};

} // namespace ucp_test
