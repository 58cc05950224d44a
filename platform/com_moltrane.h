// The server's automation class as its clients see it: the identities of
// the class, the interfaces IMoltrane (RunCommand: a command text in, the
// reply out) and _IMoltraneEvents (OnEvent: one notification text), their
// form on the bus, and CMoltraneProxy, the client's object that implements
// IMoltrane over the bus. The server's own class is in server/app; the
// command-line sender and the control of other programs use the proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bus_connection.h"
#include "platform/com_base.h"
#include "platform/com_bus_client.h"
#include "platform/com_bus_protocol.h"
#include "platform/com_class_registry.h"

inline constexpr std::string_view CLSID_Moltrane = "{92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}";
inline constexpr std::string_view IID_IMoltrane = "{D914E93B-6876-4A71-99B9-DB7C4B873F04}";
inline constexpr std::string_view DIID__IMoltraneEvents = "{39CF4C94-8D32-4D8C-BDE7-6F869F9A8305}";
inline constexpr const char* kMoltraneProgId = "Valdrin.Moltrane.1";
inline constexpr const char* kMoltraneVersionIndependentProgId = "Valdrin.Moltrane";
inline constexpr const char* kMoltraneDisplayName = "Valdrin Moltrane";

class IMoltrane : public IUnknown {
public:
    // S_OK with a reply, S_FALSE when the reply is empty.
    virtual HRESULT RunCommand(const std::string& command, std::string* reply) = 0;

protected:
    ~IMoltrane() = default;
};

class _IMoltraneEvents : public IUnknown {
public:
    virtual HRESULT OnEvent(const std::string& text) = 0;

protected:
    ~_IMoltraneEvents() = default;
};

namespace platform {

// org.moltrane.IMoltrane: RunCommand(s) -> s, signal OnEvent(s).
[[nodiscard]] const ComBusInterface& MoltraneBusInterface();
// The class's registry entry for the program at `programPath`.
[[nodiscard]] ComClassInfo MoltraneClassInfo(const std::string& programPath);

// An object of the server's class, seen from a client. RunCommand waits
// within the call time-out; events reach the advised sinks while the owner
// calls ProcessEvents (or waits in RunCommand). Single-threaded, like the
// object it stands for.
class CMoltraneProxy final : public IMoltrane {
public:
    [[nodiscard]] static Result<CMoltraneProxy*>
    Create(const BusLocation& bus,
           std::chrono::milliseconds timeout = BusConnection::kDefaultCallTimeout);

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override;
    HRESULT RunCommand(const std::string& command, std::string* reply) override;

    // The class's connection point for _IMoltraneEvents.
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) { return m_events.Advise(sink, cookie); }
    HRESULT Unadvise(std::uint32_t cookie) { return m_events.Unadvise(cookie); }
    [[nodiscard]] std::string_view GetConnectionInterface() const {
        return m_events.GetConnectionInterface();
    }

    [[nodiscard]] int GetDescriptor() const { return m_client->GetDescriptor(); }
    // Delivers the events that arrived; waits at most `bound` for one.
    void ProcessEvents(std::chrono::milliseconds bound = std::chrono::milliseconds(0));
    [[nodiscard]] ComBusClient& GetBusClient() { return *m_client; }

private:
    explicit CMoltraneProxy(std::unique_ptr<ComBusClient> client);
    ~CMoltraneProxy() = default;

    std::unique_ptr<ComBusClient> m_client;
    ComConnectionPoint<_IMoltraneEvents> m_events{DIID__IMoltraneEvents};
    std::uint32_t m_references = 1;
};

} // namespace platform
