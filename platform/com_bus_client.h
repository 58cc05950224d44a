// The client half of a COM local server on D-Bus (com_bus_protocol.h): one
// object of the server, made for this connection, with bounded method calls
// and the server's signals for it. Interface proxies (com_moltrane.h) build
// on it, so a caller cannot tell a proxy from the object itself.
//
// The first call to a class's bus name lets the bus start its server by the
// service file that registration wrote. The connection belongs to the
// thread that made the client; signals reach their handlers when that
// thread calls Process (or while it waits in a call).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/com_bus_protocol.h"
#include "platform/result.h"

namespace platform {

class ComBusClient {
public:
    using SignalHandler = std::function<void(const std::vector<ComValue>& arguments)>;

    // Creates an object of the class whose ProgID is given on its server;
    // `timeout` bounds every call (also the server's start by the bus).
    [[nodiscard]] static Result<std::unique_ptr<ComBusClient>>
    Create(const BusLocation& bus, std::string_view progId,
           std::chrono::milliseconds timeout = BusConnection::kDefaultCallTimeout);

    ComBusClient(const ComBusClient&) = delete;
    ComBusClient& operator=(const ComBusClient&) = delete;
    ~ComBusClient();

    // A method of the object; `outSignature` as the interface gives it. A
    // failed HRESULT comes back as the server sent it; a broken bus or no
    // answer in time gives E_FAIL. A method that reports its status gives
    // the server's success code, and its error information lands in the
    // thread's error object (cleared when it sent none).
    HRESULT Call(std::string_view interfaceName, const ComBusMethod& method,
                 const std::vector<ComValue>& in, std::vector<ComValue>& out);

    // Delivers the object's signal to `handler` (one handler per signal).
    [[nodiscard]] Status Subscribe(std::string_view interfaceName, std::string_view signal,
                                   SignalHandler handler);

    // For the owner's poll, and one step at a time; never waits.
    [[nodiscard]] int GetDescriptor() const { return m_bus.GetDescriptor(); }
    int Process(int maxMessages);
    // Waits at most `bound` for something to arrive, then processes it.
    void WaitAndProcess(std::chrono::milliseconds bound);

    // Gives the object back and leaves the bus.
    void Release();

    [[nodiscard]] const std::string& GetObjectPath() const { return m_objectPath; }
    [[nodiscard]] const std::string& GetServerName() const { return m_serverName; }
    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }
    // The D-Bus error name of the last failed call; empty when it had none.
    [[nodiscard]] const std::string& GetLastErrorName() const { return m_lastErrorName; }

    struct Subscription; // a signal's match and handler
private:
    ComBusClient() = default;

    BusConnection m_bus;
    std::chrono::milliseconds m_timeout{0};
    std::string m_serverName; // the server's unique name
    std::string m_objectPath;
    std::string m_lastError;
    std::string m_lastErrorName;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
};

} // namespace platform
