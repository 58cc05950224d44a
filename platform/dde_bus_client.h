// The client side of DDE on D-Bus (dde_bus_protocol.h): requests, pokes,
// executes and advise loops on the topics of DDE services, over one bus
// connection of the calling thread. The DDE client conversations build on it.
//
// Every call waits for its answer within the time-out (5000 ms, the DDE
// transaction time-out) and handles what else arrives meanwhile, as a DDE
// client's synchronous transaction does. A wait hook, when set, runs between
// the slices of the wait: a thread that serves DDE itself passes its own
// server's processing there, so that it can talk to its own service.
//
// Changed signals are taken only from the connection that accepted the
// advise loop, and handed to the change handler while the client processes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/dde_bus_protocol.h"
#include "platform/result.h"

struct sd_bus_slot;

namespace platform {

struct DdeBusReply {
    DdeStatus status = DdeStatus::Failed;
    // The value of a request.
    std::string value;
    // The D-Bus error of a failed call.
    std::string errorName;
    std::string errorText;
    [[nodiscard]] bool ok() const { return status == DdeStatus::Ok; }
};

struct DdeChange {
    std::string topic;
    std::string item;
    std::string value;
};

class DdeBusClient {
public:
    static constexpr std::chrono::milliseconds kTransactionTimeout{5000};

    DdeBusClient();
    DdeBusClient(const DdeBusClient&) = delete;
    DdeBusClient& operator=(const DdeBusClient&) = delete;
    ~DdeBusClient();

    [[nodiscard]] Status Open(const BusLocation& bus);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_bus.IsOpen(); }
    [[nodiscard]] const std::string& GetUniqueName() const { return m_bus.GetUniqueName(); }

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    void SetWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    void SetChangeHandler(std::function<void(const DdeChange&)> handler) {
        m_changeHandler = std::move(handler);
    }

    [[nodiscard]] DdeBusReply Request(const std::string& service, const std::string& topic,
                                      const std::string& item);
    [[nodiscard]] DdeBusReply Poke(const std::string& service, const std::string& topic,
                                   const std::string& item, const std::string& value);
    [[nodiscard]] DdeBusReply Execute(const std::string& service, const std::string& topic,
                                      const std::string& command);
    [[nodiscard]] DdeBusReply Advise(const std::string& service, const std::string& topic,
                                     const std::string& item, bool on);
    // The empty topic asks "/".
    [[nodiscard]] Result<std::vector<std::string>> ListTopics(const std::string& service);
    // ListItems as one transaction: whether the topic answers on the service.
    [[nodiscard]] DdeBusReply Probe(const std::string& service, const std::string& topic);
    [[nodiscard]] Result<std::vector<std::string>> ListItems(const std::string& service,
                                                             const std::string& topic);

    // The DDE services that own a name on the bus (the owned names with
    // the DDE prefix, unescaped), each once, in the bus's order.
    [[nodiscard]] Result<std::vector<std::string>> ListServices();

    // Handles at most `maxMessages` of what arrived (Changed signals among
    // them), never waits; the number handled.
    int Process(int maxMessages);
    [[nodiscard]] int GetDescriptor() const { return m_bus.GetDescriptor(); }
    void Wait(std::chrono::milliseconds bound) const { m_bus.Wait(bound); }

    struct Call; // one method call in flight
private:
    [[nodiscard]] DdeBusReply Invoke(const std::string& service, const std::string& path,
                                     const char* member, const std::vector<std::string>& texts,
                                     const bool* flag, std::vector<std::string>* list);
    struct Callbacks;
    friend struct Callbacks;

    BusConnection m_bus;
    sd_bus_slot* m_filter = nullptr;
    std::chrono::milliseconds m_timeout = kTransactionTimeout;
    std::function<void()> m_waitHook;
    std::function<void(const DdeChange&)> m_changeHandler;
    // The connections that accepted an advise loop of ours.
    std::set<std::string> m_advisers;
};

} // namespace platform
