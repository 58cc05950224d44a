// The provider registry as the model uses it: which provider types exist,
// what each can do, and a provider object of a type on demand. The provider
// framework registers its types here; the model only asks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/automat.h"
#include "server/providers/setup/phone_number.h"

class CPageCall;

// A service provider as the model, the engine and the lines see it: an
// automaton whose sequences (connect, send, delivery state, disconnect, sign
// calls) its owner runs step by step until they finish with a result code
// and error text. The provider framework's base classes derive from it and
// hold the fields; the defaults here are those of a provider that can do
// nothing, so a sequence it cannot run finishes at once with a failure.
class ServiceProvider : public CAutomat {
public:
    ServiceProvider() = default;
    ServiceProvider(const ServiceProvider&) = delete;
    ServiceProvider& operator=(const ServiceProvider&) = delete;
    ~ServiceProvider() override = default;

    // The type's short name.
    [[nodiscard]] virtual std::string GetName() const = 0;
    [[nodiscard]] virtual std::uint32_t GetLineKindMask() const = 0;
    // TRUE for providers that need no line.
    [[nodiscard]] virtual bool IsOffline() const;
    [[nodiscard]] virtual CPhoneNumber GetDefaultAccessNumber() const;
    [[nodiscard]] virtual CPhoneNumber GetDefaultRecipientPrefix() const;
    [[nodiscard]] virtual std::string GetNetworkPrefix(int index) const;
    [[nodiscard]] virtual std::uint16_t GetTypeId() const;
    [[nodiscard]] virtual int GetMaxCallsPerConnection() const;

    // Each starts a sequence that Run then steps until it finishes (result
    // 0 is success). The defaults finish at once with result 1.
    virtual void ConnectToService();
    virtual void WaitForSignCall();
    virtual void DisconnectFromService();
    virtual void SendCall(CPageCall& call);
    virtual void QueryDeliveryState(CPageCall& call);

    [[nodiscard]] virtual bool IsBusy() const;
    [[nodiscard]] virtual bool IsConnected() const;
    [[nodiscard]] virtual bool IsDisconnected() const;
    // The service's reference of the last message sent.
    [[nodiscard]] virtual std::string GetServiceCallId() const;

    // FALSE when the call cannot go through this provider; it has then
    // finished with a result code and error text. The base takes every call.
    virtual bool CheckCall(CPageCall& call);
    // Follow-up after a successful send.
    virtual void AfterCall(CPageCall& call);
    // After a failed connect or send.
    virtual void ReleaseCall(CPageCall& call);
    // Books the connection's costs and counters to the call.
    virtual void CompleteCall(CPageCall& call);

    // Binds the provider to a line (an index into the line setups).
    virtual void SetLine(int lineIndex);
    [[nodiscard]] virtual int GetLine() const;

    // The life cycle of providers that run with the engine.
    virtual void Initialize();
    virtual void Terminate();
    virtual void Activate();
    virtual void Deactivate();
    virtual void Poll();
    // The provider section's setting "Enabled".
    [[nodiscard]] virtual bool IsEnabled();

    // The recipient number as the provider's service expects it; the base
    // gives the dial string from where the engine stands.
    [[nodiscard]] virtual std::string FormatRecipientNumber(const CPhoneNumber& number) const;

private:
    void FinishUnsupported(const char* what);

    int m_nLine = -1;
};

// Capability bits the model tests.
inline constexpr std::uint32_t kCapabilityGroupResultNotices = 1;
inline constexpr std::uint32_t kCapabilityInformationNotices = 2;
inline constexpr std::uint32_t kCapabilityLogInOut = 8;

struct ServiceProviderInfo {
    std::string displayText;
    std::uint32_t capabilities = 0;
    std::uint32_t lineKindMask = 0;
    // A new provider object, or null when it cannot be made.
    std::function<std::unique_ptr<ServiceProvider>()> create;
};

class CServiceProviderInfoArray {
public:
    CServiceProviderInfoArray() = default;
    CServiceProviderInfoArray(const CServiceProviderInfoArray&) = delete;
    CServiceProviderInfoArray& operator=(const CServiceProviderInfoArray&) = delete;

    // Type id 0 is never registered. A second registration replaces the first.
    bool Register(std::uint16_t typeId, ServiceProviderInfo info);
    void RemoveAll();

    // None for id 0, an unknown id and a failed creation.
    [[nodiscard]] std::unique_ptr<ServiceProvider> Create(std::uint16_t typeId) const;
    [[nodiscard]] bool HasCapability(std::uint16_t typeId, std::uint32_t mask) const;
    [[nodiscard]] std::uint32_t GetLineKindMask(std::uint16_t typeId) const;
    // From a provider object made for the purpose; empty when none can be made.
    [[nodiscard]] std::string GetName(std::uint16_t typeId) const;
    [[nodiscard]] std::string GetDisplayText(std::uint16_t typeId) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::uint16_t, ServiceProviderInfo> m_types;
};
