// The layer behind the OPC automation interfaces. "OPC.Automation" is the
// layer's own class: its object connects to an OPC server by ProgID, finds
// the server's class in the class registry and the backend registered for
// that class id in this process, and passes every later call to the
// backend's server object. No OPC server of a plant can be reached on
// Linux: a server is reachable only when a backend registered itself here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com_class_registry.h"
#include "platform/opc_automation.h"

namespace platform {

inline constexpr std::string_view kOpcAutomationProgId = "OPC.Automation";
inline constexpr std::string_view kOpcAutomationClassId = "{28E68F9A-8D75-11D1-8DC3-3C302A000000}";

// Makes a new server object of a backend, with one reference for the caller.
using OpcServerFactory = std::function<HRESULT(IOPCAutoServer** server)>;

// The in-process backends of this process, by class id. A registration
// lasts as long as its handle.
class OpcBackendRegistry {
public:
    class Registration {
    public:
        Registration() = default;
        explicit Registration(std::string classId) : m_classId(std::move(classId)) {}
        Registration(Registration&& other) noexcept : m_classId(std::move(other.m_classId)) {
            other.m_classId.clear();
        }
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        std::string m_classId;
    };

    // A later registration of the same class id replaces the earlier one.
    [[nodiscard]] static Registration Register(std::string_view classId, OpcServerFactory factory);
    [[nodiscard]] static bool Has(std::string_view classId);
    static HRESULT Create(std::string_view classId, IOPCAutoServer** server);
};

// The class file of "OPC.Automation", served by the running program.
[[nodiscard]] ComClassInfo OpcAutomationClassInfo();

// The system's message text for a result code of the COM and OPC layer,
// without a trailing line break; none for a code it has no text for.
[[nodiscard]] std::optional<std::string> SystemMessageText(HRESULT code);

// Creates an "OPC.Automation" object that finds servers in `registry`.
HRESULT CreateOpcAutomation(const ComClassRegistry& registry, IOPCAutoServer** server);

} // namespace platform
