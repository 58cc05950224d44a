// `CServiceProviderAutomatOffline`: the base of the providers that need no
// line (network, file, device and message-transport channels):
// connecting and disconnecting finish at once with 0, and every call is
// accepted.
#pragma once

#include "server/providers/base/service_provider_automat.h"

class CServiceProviderAutomatOffline : public CServiceProviderAutomat {
    DECLARE_RUNTIME_CLASS(CServiceProviderAutomatOffline)

public:
    CServiceProviderAutomatOffline() = default;
    // Stops the automaton, then the base's destruction.
    ~CServiceProviderAutomatOffline() override;

    [[nodiscard]] bool IsOffline() const override { return true; }
    // Connected at once: finishes with 0.
    void ConnectToService() override;
    // Not connected at once: finishes with 0.
    void DisconnectFromService() override;
    // Every call goes.
    bool CheckCall(CPageCall& call) override;
};
