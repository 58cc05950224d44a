// `CServiceProviderAutomatIsdn`: the base of the providers that dial out
// over an ISDN line. It owns one `CConnection`, made as a
// `CConnectionCAPI` when the provider is bound to its line, and connects
// through it in the sequence "ConnectToIsdnService" (198 WaitForConnect).
// The connection's automaton runs first in every step; its outcome becomes
// the provider's result through `MapAutomatResult`.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/base/service_provider_automat.h"

class CServiceProviderAutomatIsdn : public CServiceProviderAutomat {
    DECLARE_RUNTIME_CLASS(CServiceProviderAutomatIsdn)

public:
    static constexpr std::int32_t kStateWaitForConnect = 198;
    // The service mask and the time-out of ConnectToService.
    static constexpr std::int32_t kDataServiceMask = 32;
    static constexpr int kConnectTimeoutSeconds = 120;

    CServiceProviderAutomatIsdn() = default;
    // Deletes the connection, then the base's destruction.
    ~CServiceProviderAutomatIsdn() override;

    // --- CAutomat: this automaton and the connection's together ----------
    bool IsActive() override;
    bool IsAbortRequested() override;
    // Steps the connection first, then this automaton; this one's finish.
    bool Run() override;

    // ConnectIsdn with service mask 32, the calling number and 120 s.
    void ConnectToService() override;
    // Disconnects the connection; starts and finishes nothing.
    void DisconnectFromService() override;
    [[nodiscard]] bool IsConnected() const override;
    [[nodiscard]] bool IsDisconnected() const override;
    // A new `CConnectionCAPI` first, then the base's binding.
    void SetLine(int lineIndex) override;

    // Dials the access number (mode 2) with the line's ISDN prefix on the
    // line's controller; the calling number passed as the call parameter
    // of kind `serviceMask`. A dial text that is no ISDN dial string, and a
    // connection that refuses the call, finish with 134.
    virtual void ConnectIsdn(std::int32_t serviceMask, const std::string& callingNumber,
                             int timeoutSeconds);

    [[nodiscard]] const std::string& GetCallingNumber() const { return m_sCallingNumber; }
    void SetCallingNumber(const std::string& number) { m_sCallingNumber = number; }

protected:
    void StateWaitForConnect();

    std::string m_sCallingNumber;

private:
    friend struct ServiceProviderIsdnStates;
};
