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

#include "server/providers/setup/phone_number.h"

class CPageCall;

// The operations of a provider that the model calls.
class ServiceProvider {
public:
    ServiceProvider() = default;
    ServiceProvider(const ServiceProvider&) = delete;
    ServiceProvider& operator=(const ServiceProvider&) = delete;
    virtual ~ServiceProvider() = default;

    // The type's short name.
    [[nodiscard]] virtual std::string GetName() const = 0;
    [[nodiscard]] virtual std::uint32_t GetLineKindMask() const = 0;
    // A look at a call before it is carried; the base looks at nothing.
    virtual void CheckCall(CPageCall& call);
    // The recipient number as the provider's service expects it; the base
    // gives the dial string from where the engine stands.
    [[nodiscard]] virtual std::string FormatRecipientNumber(const CPhoneNumber& number) const;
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
