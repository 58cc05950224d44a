// A simulated OPC Data Access server for tests, behind the OPC layer: it
// registers its class in a class registry and its backend in the layer,
// holds a hierarchical or flat address space of items (any value type,
// qualities, UTC time stamps, zero included), refuses unknown item ids
// with OPC_E_UNKNOWNITEMID, and sends data changes of active, subscribed
// groups from its own thread whenever the process clock's tick count has
// passed a group's update rate. After Stop every object it handed out
// answers RPC_E_SERVER_UNAVAILABLE; Start serves new objects again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com_class_registry.h"
#include "platform/opc_layer.h"

class OpcSimulator {
public:
    struct Options {
        std::string classId = "{5A1C0DE0-0000-4000-8000-00000000A001}";
        std::string progId = "Sim.OpcServer.1";
        std::string versionIndependentProgId = "Sim.OpcServer";
        bool flat = false;
        // Off: the browser ignores its filter text (lists every name).
        bool serverFilters = true;
    };

    OpcSimulator(const platform::ComClassRegistry& registry, Options options);
    ~OpcSimulator();
    OpcSimulator(const OpcSimulator&) = delete;
    OpcSimulator& operator=(const OpcSimulator&) = delete;

    // An item under the browse path `branches` (ignored by a flat space,
    // which lists item ids) with the browse name `name`.
    void AddItem(const std::vector<std::string>& branches, const std::string& name,
                 const std::string& itemId, platform::OpcVariant value, std::int32_t quality = 0xC0,
                 double timeStampUtc = -1.0);
    // Item id = the path joined by ".", browse name = the last part.
    void AddItem(const std::string& dottedId, platform::OpcVariant value,
                 std::int32_t quality = 0xC0, double timeStampUtc = -1.0);
    // Changes a value; sent with the next update. A negative stamp: now.
    void SetValue(const std::string& itemId, platform::OpcVariant value,
                  std::int32_t quality = 0xC0, double timeStampUtc = -1.0);
    [[nodiscard]] platform::OpcVariant GetValue(const std::string& itemId) const;

    void Stop();
    void Start();
    // The next write stops and restarts the server and fails as a lost
    // server's call does.
    void RestartDuringNextWrite();

    // Waits (real time, at most `limit`) until this many data-change
    // events have been sent in all; true when they were.
    bool WaitForDataChanges(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));
    [[nodiscard]] std::size_t DataChangesSent() const;
    // Groups of connected server objects.
    [[nodiscard]] std::size_t GroupCount() const;
    [[nodiscard]] std::size_t WritesReceived() const;
    [[nodiscard]] std::size_t ItemReads() const;
    // Every item of every active group as one data change, on this thread.
    void SendAllNow();

    struct State;

private:
    std::shared_ptr<State> m_state;
    platform::OpcBackendRegistry::Registration m_registration;
    const platform::ComClassRegistry& m_registry;
    std::string m_classId;
};
