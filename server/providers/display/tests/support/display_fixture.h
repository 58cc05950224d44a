// What the network display tests share: calls to a receiver of a display
// type, delivery as the line automaton runs it (check, connect, send,
// release after a failure, disconnect) on the provider rig, pingers that
// stand in for the ICMP echo, and a resolver that knows no ".invalid" name.
#pragma once

#include <netdb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host_lookup.h"
#include "base/ping.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/display/net_display_link.h"

namespace display_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::unique_ptr<CPageCall> MakeCall(std::uint16_t type, const std::string& number,
                                           const std::string& text, const Pairs& attributes = {},
                                           const Pairs& values = {}) {
    auto call = std::make_unique<CPageCall>();
    CReceiver receiver;
    receiver.m_name = "Hall";
    receiver.m_id = "D1";
    receiver.m_providerType = type;
    receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    for (const auto& [name, value] : attributes) {
        call->m_attributes.SetAt(name, value);
    }
    for (const auto& [name, value] : values) {
        call->m_values.SetAt(name, value);
    }
    return call;
}

struct Outcome {
    std::int32_t check = -1;
    std::int32_t connect = -1;
    std::int32_t send = -1;
    std::string error;
};

inline Outcome Deliver(provider_test::ProviderLineRig& rig, CServiceProviderNetDisplay& provider,
                       CPageCall& call) {
    Outcome outcome;
    if (!provider.CheckCall(call)) {
        outcome.check = provider.GetResult();
        outcome.error = provider.GetErrorText();
        return outcome;
    }
    outcome.check = 0;
    provider.ConnectToService();
    outcome.connect = rig.Drive(provider, 30000);
    if (outcome.connect != 0) {
        outcome.error = provider.GetErrorText();
        provider.ReleaseCall(call);
        return outcome;
    }
    provider.SendCall(call);
    outcome.send = rig.Drive(provider, 30000);
    if (outcome.send != 0) {
        outcome.error = provider.GetErrorText();
        provider.ReleaseCall(call);
    }
    provider.DisconnectFromService();
    return outcome;
}

// The real echo, counted.
class CountingPinger : public CPing {
public:
    float Ping(const std::string& host, std::uint32_t timeoutMs) override {
        ++echoes;
        return CPing::Ping(host, timeoutMs);
    }
    std::atomic<int> echoes{0};
};

// A host that never answers, without sending anything.
class SilentPinger : public CPing {
public:
    float Ping(const std::string& /*host*/, std::uint32_t /*timeoutMs*/) override {
        return kNoReply;
    }
};

// A service that may not send echoes.
class RefusedPinger : public CPing {
public:
    float Ping(const std::string& /*host*/, std::uint32_t /*timeoutMs*/) override {
        return kNotAvailable;
    }
};

// Names under ".invalid" are unknown at once; others go to the system.
inline HostLookupFunction NoInvalidNames() {
    return [](const std::string& host, const std::string& /*service*/, const addrinfo& /*hints*/,
              std::vector<ResolvedAddress>& /*addresses*/) -> std::optional<int> {
        const std::string suffix = ".invalid";
        if (host.size() >= suffix.size() &&
            host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return EAI_NONAME;
        }
        return std::nullopt;
    };
}

} // namespace display_test
