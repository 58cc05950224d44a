// The script editor's COM class as the server reaches it: the identities of
// the class, its interface IWrenfold (Edit: a script text in, the edited
// text out, returning when the user has finished), the interface's form on
// the bus, and CWrenfoldProxy, the client's object that implements
// IWrenfold over the bus. The editor program serves the class itself.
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

inline constexpr std::string_view CLSID_Wrenfold = "{940BB93D-5E4B-467A-89E7-71AB4AC21A14}";
inline constexpr std::string_view IID_IWrenfold = "{B56C5E34-EFC4-44E3-88C1-AFEE450B180E}";
inline constexpr const char* kWrenfoldProgId = "Valdrin.Wrenfold";

class IWrenfold : public IUnknown {
public:
    // On S_OK `text` holds the edited text; otherwise it is left as it was.
    virtual HRESULT Edit(std::string* text) = 0;

protected:
    ~IWrenfold() = default;
};

// org.moltrane.IWrenfold: Edit(s) -> s, waited for without a time-out.
[[nodiscard]] const platform::ComBusInterface& WrenfoldBusInterface();
// The class's registry entry for the editor program at `programPath`.
[[nodiscard]] platform::ComClassInfo WrenfoldClassInfo(const std::string& programPath);

// An editor object seen from a client; single-threaded, owned by the thread
// that made it. `timeout` bounds the creation (the bus may start the editor
// first), never the edit.
class CWrenfoldProxy final : public IWrenfold {
public:
    [[nodiscard]] static platform::Result<CWrenfoldProxy*>
    Create(const platform::BusLocation& bus,
           std::chrono::milliseconds timeout = platform::BusConnection::kDefaultCallTimeout);

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override;
    HRESULT Edit(std::string* text) override;

private:
    explicit CWrenfoldProxy(std::unique_ptr<platform::ComBusClient> client)
        : m_client(std::move(client)) {}
    ~CWrenfoldProxy() = default;

    std::unique_ptr<platform::ComBusClient> m_client;
    std::uint32_t m_references = 1;
};
