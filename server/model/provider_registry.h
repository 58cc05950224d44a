// The provider registry as the model uses it: which provider types exist,
// what each can do, and a provider object of a type on demand. The provider
// framework (server/providers) registers its types here at engine start,
// each with the run-time class of its provider (Add); the model, the lines
// and the command side only ask. Types are found in registration order, so
// the first entry of a type id answers for it.
//
// A type can also be registered with its values given (Register): a
// factory, a mask, capabilities and a display text, for stand-ins and
// tests that have no run-time class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/automat.h"
#include "platform/runtime_class.h"
#include "server/config/phone_number.h"

class CPageCall;

// A service provider as the model, the engine and the lines see it: an
// automaton whose sequences (connect, send, delivery state, disconnect, sign
// calls) its owner runs step by step until they finish with a result code
// and error text. The provider framework's base classes derive from it and
// hold the fields; the defaults here are those of a provider that can do
// nothing, so a sequence it cannot run finishes at once with a failure.
class ServiceProvider : public CAutomat {
    DECLARE_RUNTIME_CLASS(ServiceProvider)

public:
    ServiceProvider() = default;
    ServiceProvider(const ServiceProvider&) = delete;
    ServiceProvider& operator=(const ServiceProvider&) = delete;
    ~ServiceProvider() override = default;

    // The type's short name (also its settings section).
    [[nodiscard]] virtual std::string GetName() const = 0;
    // What users see; the short name by default.
    [[nodiscard]] virtual std::string GetDisplayName() const;
    [[nodiscard]] virtual std::uint32_t GetLineKindMask() const = 0;
    // The capability bits below; none by default.
    [[nodiscard]] virtual std::uint32_t GetCapabilities() const;
    // TRUE for providers that need no line.
    [[nodiscard]] virtual bool IsOffline() const;
    [[nodiscard]] virtual CPhoneNumber GetDefaultAccessNumber() const;
    [[nodiscard]] virtual CPhoneNumber GetDefaultRecipientPrefix() const;
    [[nodiscard]] virtual int GetNetworkPrefixCount() const;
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

// Capability bits.
inline constexpr std::uint32_t kCapabilityGroupResultNotices = 1; // "<<Gone>>" follow-ups
inline constexpr std::uint32_t kCapabilityInformationNotices = 2; // "<<Option>>" follow-ups
inline constexpr std::uint32_t kCapabilityRunsWithEngine = 4;     // resident
inline constexpr std::uint32_t kCapabilityLogInOut = 8;

// Line-kind bits of a mask.
inline constexpr std::uint32_t kLineKindModem = 2;
inline constexpr std::uint32_t kLineKindIsdn = 4;
inline constexpr std::uint32_t kLineKindAnalog = 8;
inline constexpr std::uint32_t kLineKindGsm = 16;
inline constexpr std::uint32_t kLineKindNone = 32;
inline constexpr std::uint32_t kLineKindTetra = 512;
inline constexpr std::uint32_t kLineKindDAVedez = 1024;

// A type registered with its values given (Register).
struct ServiceProviderInfo {
    std::string displayText;
    std::uint32_t capabilities = 0;
    std::uint32_t lineKindMask = 0;
    // A new provider object, or null when it cannot be made.
    std::function<std::unique_ptr<ServiceProvider>()> create;
};

// One registry entry.
struct CServiceProviderInfo {
    std::int32_t m_nTypeId = 0;
    // Null for a type whose class is not built: no object can be made.
    const CRuntimeClass* m_pRuntimeClass = nullptr;
    // Read from a sample object at registration; 0 when none could be made.
    std::uint16_t m_nLineKindMask = 0;
    std::uint32_t m_nCapabilities = 0;
    // Only for a type registered with its values given.
    std::function<std::unique_ptr<ServiceProvider>()> m_create;
    std::optional<std::string> m_displayText;
};

class CServiceProviderInfoArray {
public:
    CServiceProviderInfoArray() = default;
    CServiceProviderInfoArray(const CServiceProviderInfoArray&) = delete;
    CServiceProviderInfoArray& operator=(const CServiceProviderInfoArray&) = delete;

    // registration: a sample object of the class gives the
    // mask and capabilities and is deleted again; the entry is appended
    // also when no sample could be made (class null, or its creation
    // failed), then with mask and capabilities 0. A created sample above
    // the highest id raises it.
    void Add(std::int32_t typeId, const CRuntimeClass* runtimeClass);
    // Type id 0 is never registered. A second registration replaces the first.
    bool Register(std::uint16_t typeId, ServiceProviderInfo info);
    void RemoveAll();

    // The index of the first entry of the type, -1 when none.
    [[nodiscard]] int Find(std::int32_t typeId) const;
    [[nodiscard]] int GetSize() const;
    // A copy of the entry at `index`; an empty entry outside the array.
    [[nodiscard]] CServiceProviderInfo GetAt(int index) const;
    [[nodiscard]] std::int32_t GetHighestId() const;

    // A new provider object owned by the caller. None for id 0, an
    // unregistered id, an entry without a run-time class, and when its
    // creation raises an exception (caught here).
    [[nodiscard]] std::unique_ptr<ServiceProvider> Create(std::uint16_t typeId) const;
    // False and 0 for an unregistered id.
    [[nodiscard]] bool HasCapability(std::uint16_t typeId, std::uint32_t mask) const;
    [[nodiscard]] std::uint32_t GetLineKindMask(std::uint16_t typeId) const;
    // Mask bit 4 and mask bit 16.
    [[nodiscard]] bool IsIsdn(std::uint16_t typeId) const;
    [[nodiscard]] bool IsGsm(std::uint16_t typeId) const;
    // Through an object made for the purpose; empty when none can be made.
    [[nodiscard]] std::string GetName(std::uint16_t typeId) const;
    // The object's display name, replaced by the code text of group 10
    // with the type id as code when the catalogue has one; empty for an
    // unregistered id.
    [[nodiscard]] std::string GetDisplayText(std::uint16_t typeId) const;
    // The setting "Enabled" of an object made for the purpose; false when
    // none can be made.
    [[nodiscard]] bool IsEnabled(std::uint16_t typeId) const;
    // The image index 1 to 17 of a type id, registered or not; 0 outside
    // 1 to 119 and for 13.
    [[nodiscard]] static int GetTypeImage(std::int32_t typeId);

private:
    // The entry of the type (a copy), none for an unregistered id.
    [[nodiscard]] std::optional<CServiceProviderInfo> FindEntry(std::int32_t typeId) const;
    [[nodiscard]] static std::unique_ptr<ServiceProvider>
    MakeObject(const CServiceProviderInfo& entry);

    // The registry is written at engine start and read afterwards, also by
    // the threads that execute commands at once (pipe, D-Bus); the lock
    // keeps a late Register from tearing a reader's walk.
    mutable std::mutex m_mutex;
    std::vector<CServiceProviderInfo> m_entries;
    std::int32_t m_nHighestId = 0;
};
