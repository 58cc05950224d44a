#include "server/providers/ucp/tests/support/ucp_test_line.h"

#include <capi20.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "comm/tambrel.h"
#include "platform/text_encoding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/model/receiver.h"
#include "server/providers/ucp/ucp_text.h"

namespace ucp_test {

IMPLEMENT_CREATABLE_CLASS(CTestUcpProvider, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CTestUcpIsdnProvider, CServiceProviderUCPIsdn)
namespace {

using provider_test::RigClock;

constexpr std::uint32_t kFirstStepMs = 250;
constexpr std::uint32_t kLaterStepMs = 2000;
constexpr int kFirstSteps = 24;
constexpr int kQuietChecks = 6;
constexpr auto kQuietCheck = std::chrono::milliseconds(2);

} // namespace

template <typename Base> void TestUcpVariant<Base>::SendCall(CPageCall& call) {
    Base::SendCall(call);
    for (const std::string& part : parts) {
        std::u32string text;
        for (std::size_t pos = 0; pos < part.size();) {
            text += platform::DecodeUtf8(part, pos);
        }
        MapUcpText(text);
        this->m_pendingParts.push_back(text);
    }
}

template class TestUcpVariant<CServiceProviderUCP>;
template class TestUcpVariant<CServiceProviderUCPIsdn>;

CPhoneNumber CTestUcpProvider::GetDefaultAccessNumber() const {
    return CPhoneNumber("49", "172", "2278025", false);
}

CPhoneNumber CTestUcpIsdnProvider::GetDefaultAccessNumber() const {
    return CPhoneNumber("49", "172", "2278010", false);
}

CapiConnectRequest LastConnectRequest() {
    std::vector<std::uint8_t> bytes = capisim::LastPut("CONNECT_REQ");
    if (bytes.empty()) {
        return {};
    }
    bytes.resize(bytes.size() + 256, 0);
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    capi_message2cmsg(&m, bytes.data());
    // A number struct: its length, one type byte (and for the calling
    // number one presentation byte), then the digits.
    const auto digits = [](const unsigned char* s, std::size_t skip) {
        if (s == nullptr || s[0] < skip) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(s + 1 + skip), s[0] - skip);
    };
    return {digits(m.CalledPartyNumber, 1), digits(m.CallingPartyNumber, 2), m.B1protocol,
            m.B2protocol, m.B3protocol};
}

void PrepareCall(CPageCall& call, const std::string& text, const std::string& number,
                 const std::string& name) {
    CReceiver receiver;
    receiver.m_name = name;
    receiver.m_id = name;
    receiver.m_providerType = CTestUcpProvider::kType;
    receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
    call.SetReceiver(&receiver);
    call.m_messageText = text;
}

std::int32_t UcpTestLineBase::Drive(CServiceProviderAutomat& provider,
                                    const std::function<bool()>& stop, std::uint32_t limitMs) {
    const std::uint32_t start = RigClock::Elapsed();
    int quiet = 0;
    int quietSteps = 0;
    std::size_t activity = 0;
    for (;;) {
        if (stop && stop()) {
            return kStopped;
        }
        const int state = provider.GetStateIndex();
        if (provider.Run()) {
            return provider.GetResult();
        }
        if (!provider.IsActive()) {
            return provider_test::ProviderLineRig::kNotRunning;
        }
        // Bytes waiting on the port count while their number changes: a
        // module not open yet leaves them there.
        const int serial = provider.GetLinePort().serialHandle;
        const std::size_t now =
            Activity() + (serial != 0 ? static_cast<std::size_t>(SerReceiveReady(serial)) : 0);
        const bool busy = provider.GetStateIndex() != state || now != activity || !Settled();
        activity = now;
        if (busy) {
            quiet = 0;
            quietSteps = 0;
            continue;
        }
        std::this_thread::sleep_for(kQuietCheck);
        if (++quiet < kQuietChecks) {
            continue;
        }
        quiet = 0;
        if (RigClock::Elapsed() - start >= limitMs) {
            return kTimedOut;
        }
        RigClock::Advance(++quietSteps <= kFirstSteps ? kFirstStepMs : kLaterStepMs);
    }
}

std::int32_t UcpTestLineBase::Connect(CServiceProviderAutomat& provider) {
    provider.SetLine(0);
    provider.ConnectToService();
    return Drive(provider);
}

std::int32_t UcpTestLineBase::Send(CServiceProviderAutomat& provider, CPageCall& call) {
    provider.SendCall(call);
    return Drive(provider);
}

std::int32_t UcpTestLineBase::Query(CServiceProviderAutomat& provider, CPageCall& call) {
    provider.QueryDeliveryState(call);
    return Drive(provider);
}

UcpModemLine::UcpModemLine() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        stationSide.Reset(fds[0]);
        centreSide.Reset(fds[1]);
    }
    rig.Modem(1).SetRemoteStation(kDialledNumber, stationSide.Get());
    centre = std::make_unique<simulator::UcpSmscSimulator>(centreSide.Get());
    centre->BeCentre();
    centre->SetHangUpHook([this] { rig.Modem(1).RemoteHangUp(); });
}

UcpModemLine::~UcpModemLine() {
    centre.reset();
    rig.Modem(1).SetRemoteStation(kDialledNumber, -1);
}

std::size_t UcpModemLine::Activity() {
    return rig.Modem(1).AllReceived().size() + centre->Received().size();
}

bool UcpModemLine::Settled() {
    return rig.Modem(1).IsIdle() && centre->AllSent();
}

UcpIsdnLine::UcpIsdnLine() {
    provider_test::ProviderLineRig::ResetCapi();
    rig.SetLinePort(-1);
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        controllerSide.Reset(fds[0]);
        farSide.Reset(fds[1]);
    }
    capisim::SetB3Peer(controllerSide.Get());
    centre = std::make_unique<simulator::UcpSmscSimulator>(farSide.Get());
    centre->BeCentre();
    centre->SetHangUpHook([] { capisim::FarEndHangsUp(); });
}

UcpIsdnLine::~UcpIsdnLine() {
    centre.reset();
    capisim::SetB3Peer(-1);
}

std::size_t UcpIsdnLine::Activity() {
    return centre->Received().size() + capisim::Records().size();
}

bool UcpIsdnLine::Settled() {
    return centre->AllSent();
}

} // namespace ucp_test
