// The sender's own class: IQuembly, served on the bus as a local server.
// Other programs hand a command to the server through the sender's DDE,
// pipe and TCP roads without linking them:
//   SendCommand(s command) -> s reply   the command as it is, no short forms
//   SetConnection(i mode, s server)     0 DDE, 1 the pipe, other TCP port
// Each bus caller has a connection of its own, started from the settings
// file, so one caller's SetConnection never redirects another's commands.
// A failed transport is the D-Bus error org.moltrane.COM1.Error.Failed
// with the transport's error text.
//
// "-Embedding" or "-Automation" (the bus starts the program so): the
// program serves until the last object is released. "-RegServer" and
// "-UnregServer" (also after "/", any case; UnregServer is tested first)
// write or remove the class file and the bus's service file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "clients/quembly/quembly_command.h"
#include "clients/quembly/quembly_transports.h"
#include "platform/com_class_registry.h"
#include "platform/com_local_server.h"

class CQuemblyApp;

inline constexpr std::string_view CLSID_Quembly = "{55C2A0B9-40A3-43E8-A6D6-E6A23E206B7F}";
inline constexpr std::string_view IID_IQuembly = "{168E1ABE-40F3-40E5-B65F-1BA9DAEDB946}";
inline constexpr const char* kQuemblyProgId = "Valdrin.Quembly.1";
inline constexpr const char* kQuemblyVersionIndependentProgId = "Valdrin.Quembly";
inline constexpr const char* kQuemblyDisplayName = "Quembly Class";

enum class QuemblySwitch { None, RegServer, UnregServer, Embedding };

// org.moltrane.IQuembly.
[[nodiscard]] const platform::ComBusInterface& QuemblyBusInterface();
[[nodiscard]] platform::ComClassInfo QuemblyClassInfo(const std::string& programPath);

// One caller's connection: mode and server as SetConnection stores them.
struct QuemblyConnection {
    int mode = 0;
    std::string server;
};
// What SetConnection stores: with mode 1 the server normalised for the pipe.
[[nodiscard]] QuemblyConnection MakeQuemblyConnection(std::int32_t mode, const std::string& server);

class CQuemblyComServer;

class CComQuembly final : public platform::IComBusObject {
public:
    CComQuembly(CQuemblyComServer& server, std::string caller);

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override;
    HRESULT Invoke(const platform::ComCaller& caller, std::string_view interfaceName,
                   std::string_view method, const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>& out) override;
    void SetEventChannel(platform::IComEventChannel* /*channel*/) override {}

    // E_FAIL with the thread's error object holding the transport's text
    // when the transport failed.
    HRESULT SendCommand(const std::string& command, std::string* reply);
    HRESULT SetConnection(std::int32_t mode, const std::string& server);

private:
    ~CComQuembly();

    CQuemblyComServer& m_server;
    std::string m_caller;
    std::uint32_t m_references = 1;
};

class CQuemblyComServer final : public platform::IComClassFactory {
public:
    // How long a server the bus started waits for its first object.
    static constexpr std::chrono::seconds kFirstCallWait{60};

    explicit CQuemblyComServer(const CQuemblyApp& app);

    // The switch among the arguments: UnregServer first, then RegServer,
    // then Embedding or Automation.
    [[nodiscard]] static QuemblySwitch CheckSwitches(const std::vector<std::string>& arguments);
    [[nodiscard]] static bool Register();
    [[nodiscard]] static bool Unregister();
    // Serves the class on the app's bus until the last object is released
    // (or none came within kFirstCallWait, or SIGTERM); false when the
    // class could not be published.
    [[nodiscard]] static bool Serve(const CQuemblyApp& app);

    [[nodiscard]] platform::Status Open(const platform::BusLocation& bus);
    [[nodiscard]] platform::ComLocalServer& GetBus() { return m_bus; }

    HRESULT CreateInstance(const platform::ComCaller& caller,
                           platform::IComBusObject** object) override;

    // The caller's connection; the settings file's until it sets one.
    [[nodiscard]] QuemblyConnection GetConnection(const std::string& caller) const;
    void SetConnection(const std::string& caller, QuemblyConnection connection);
    [[nodiscard]] QuemblyReply Send(const std::string& caller, const std::string& command,
                                    std::string& errorText) const;

    void ObjectCreated(const std::string& caller);
    void ObjectReleased(const std::string& caller);

private:
    struct CallerState {
        QuemblyConnection connection;
        int objects = 0;
    };
    const CQuemblyApp& m_app;
    std::map<std::string, CallerState> m_callers;
    platform::ComLocalServer m_bus;
};
