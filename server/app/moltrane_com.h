// CMoltrane: the server's automation class on the COM layer's local server
// (platform/com_local_server.h), and CMoltraneComServer, which serves it
// for the application and pumps the engine's events to its objects.
//
// Every object is one client of the engine: a client id of kind 1 and the
// name "COM:" and the object's number. IMoltrane::RunCommand runs the
// command text through the engine's command handler (and so through the
// rights object) on the engine's thread, since the bus is processed by that
// thread's loop between turns; an empty reply gives S_FALSE. The engine's
// events go to every live object as the signal OnEvent, addressed to the
// object's client; sending only queues, so a slow or dead client never holds
// the pump. An object lives until its client releases it or leaves the bus.
//
// Callers: the bus policy (dist/dbus-1) admits the server's user and the
// group "moltrane"; the local server checks each caller's uid and groups
// again, as the bus vouches for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/com_local_server.h"
#include "platform/com_moltrane.h"
#include "platform/result.h"

class CPageEngine;
class CMoltraneComServer;

class CMoltrane final : public IMoltrane, public platform::IComBusObject {
public:
    CMoltrane(CMoltraneComServer& server, CPageEngine& engine);

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override;

    HRESULT RunCommand(const std::string& command, std::string* reply) override;

    // The bus side.
    HRESULT Invoke(const platform::ComCaller& caller, std::string_view interfaceName,
                   std::string_view method, const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>& out) override;
    void SetEventChannel(platform::IComEventChannel* channel) override { m_channel = channel; }

    // _IMoltraneEvents::OnEvent to the object's client.
    [[nodiscard]] platform::Status Fire_OnEvent(const std::string& text);

    [[nodiscard]] std::uint32_t GetClientId() const { return m_clientId; }
    [[nodiscard]] const std::string& GetClientName() const { return m_clientName; }

private:
    ~CMoltrane();

    CMoltraneComServer& m_server;
    CPageEngine& m_engine;
    std::uint32_t m_references = 1;
    std::uint32_t m_clientId = 0;
    std::string m_clientName;
    platform::IComEventChannel* m_channel = nullptr;
};

class CMoltraneComServer final : public platform::IComClassFactory {
public:
    static constexpr int kMaxEventsPerCall = 10;
    static constexpr std::uint32_t kTraceCategory = 0x20000;

    // `engine` outlives the server.
    explicit CMoltraneComServer(CPageEngine& engine) : m_engine(engine) {}
    CMoltraneComServer(const CMoltraneComServer&) = delete;
    CMoltraneComServer& operator=(const CMoltraneComServer&) = delete;
    ~CMoltraneComServer() override { Close(); }

    // "RegServer" and "UnregServer": the class file and the bus's service
    // file, which starts `programPath` with "-Embedding".
    [[nodiscard]] static platform::Status Register(const std::string& programPath,
                                                   const platform::ComRegistrationPlace& place);
    [[nodiscard]] static platform::Status Unregister(const platform::ComRegistrationPlace& place);

    // Serves the class on the bus; Close releases every object first.
    [[nodiscard]] platform::Status Open(const platform::BusLocation& bus);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_bus.IsOpen(); }
    [[nodiscard]] platform::ComLocalServer& GetBusServer() { return m_bus; }
    // The calls that arrived, on the engine's thread between turns.
    int Process(int maxMessages) { return m_bus.Process(maxMessages); }

    // Up to 10 engine events, each to every live object in queue order;
    // the number of events taken. Events are taken also when no object
    // lives (they are lost for COM then).
    int FireComEvents();

    // The live objects (they enter when made and leave when destroyed).
    [[nodiscard]] std::size_t GetObjectCount() const { return m_objects.size(); }
    [[nodiscard]] const std::vector<CMoltrane*>& GetObjects() const { return m_objects; }

    // IComClassFactory.
    HRESULT CreateInstance(const platform::ComCaller& caller,
                           platform::IComBusObject** object) override;

private:
    friend class CMoltrane;
    void AddObject(CMoltrane* object) { m_objects.push_back(object); }
    void RemoveObject(CMoltrane* object);
    [[nodiscard]] std::uint32_t NextObjectNumber() { return ++m_objectNumber; }

    CPageEngine& m_engine;
    platform::ComLocalServer m_bus;
    std::vector<CMoltrane*> m_objects;
    std::uint32_t m_objectNumber = 0;
};
