// The server side of DDE on D-Bus (dde_bus_protocol.h): it owns a service's
// bus name, serves "/" and every topic object below /topic, and hands each
// transaction to its handler, the DDE object layer of the program.
//
// Nothing here has a thread: the owner's loop waits on the descriptor and
// calls Process, so every transaction runs on the owner's thread, between
// the owner's other steps and never inside them. A transaction that throws
// is answered as failed. A connection that leaves the bus is reported once,
// so that its advise loops end with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/dde_bus_protocol.h"
#include "platform/result.h"

namespace platform {

// Who asks: the connection's unique bus name, and whether it is the
// server's own connection (a conversation the program opened with itself).
struct DdeBusCaller {
    std::string connection;
    bool self = false;
};

// An execute's or poke's answer sent later: a handler that may not answer
// yet (what the answer promises is not yet on disk) calls DeferDdeAnswer
// inside its Execute or Poke and completes the handle once it may; its
// return value is then not sent. A handle dropped uncompleted answers Failed.
class DdeDeferredAnswer {
public:
    virtual ~DdeDeferredAnswer() = default;
    virtual void Complete(DdeStatus status) = 0;
};
// Inside a handler's Execute or Poke only; null elsewhere.
[[nodiscard]] std::shared_ptr<DdeDeferredAnswer> DeferDdeAnswer();

// The DDE object layer as the bus server reaches it; topic and item names as
// the client wrote them (the layer decides how to compare them).
class IDdeBusHandler {
public:
    virtual ~IDdeBusHandler() = default;
    [[nodiscard]] virtual bool HasTopic(const std::string& topic) = 0;
    [[nodiscard]] virtual std::vector<std::string> ListTopics() = 0;
    // The items of the topic; the System topic's for the empty name. A
    // client asks for them to see that the topic answers (its connect).
    [[nodiscard]] virtual DdeStatus ListItems(const DdeBusCaller& caller, const std::string& topic,
                                              std::vector<std::string>& items) = 0;
    [[nodiscard]] virtual DdeStatus Request(const DdeBusCaller& caller, const std::string& topic,
                                            const std::string& item, std::string& value) = 0;
    [[nodiscard]] virtual DdeStatus Poke(const DdeBusCaller& caller, const std::string& topic,
                                         const std::string& item, const std::string& value) = 0;
    [[nodiscard]] virtual DdeStatus Execute(const DdeBusCaller& caller, const std::string& topic,
                                            const std::string& command) = 0;
    [[nodiscard]] virtual DdeStatus Advise(const DdeBusCaller& caller, const std::string& topic,
                                           const std::string& item, bool on) = 0;
    // The connection left the bus.
    virtual void OnConnectionGone(const std::string& connection) = 0;
};

class DdeBusServer : public BusServerBase {
public:
    // `handler` outlives the server.
    explicit DdeBusServer(IDdeBusHandler& handler);
    DdeBusServer(const DdeBusServer&) = delete;
    DdeBusServer& operator=(const DdeBusServer&) = delete;
    ~DdeBusServer();

    // Connects, publishes the objects and asks for the service's bus name.
    // A name another connection owns is no error: the objects are served on
    // the unique name, and OwnsServiceName says false.
    [[nodiscard]] Status Open(const BusLocation& bus, const std::string& service);
    void Close();
    [[nodiscard]] bool OwnsServiceName() const { return m_ownsName; }
    // Why the service's bus name is not ours (owned by another connection,
    // refused by the bus policy); empty while it is.
    [[nodiscard]] const std::string& GetNameError() const { return m_nameError; }

    // Handles at most `maxMessages` of what arrived, never waits; the
    // number handled. A broken connection closes the server.
    int Process(int maxMessages);

    // The signal Changed(item, value) on the topic's object, addressed to
    // one advised connection.
    [[nodiscard]] Status SendChanged(const std::string& connection, const std::string& topic,
                                     const std::string& item, const std::string& value);

    struct Bindings; // the callbacks' view of the server
private:
    IDdeBusHandler& m_handler;
    std::unique_ptr<Bindings> m_bindings;
    bool m_ownsName = false;
    std::string m_nameError;
};

} // namespace platform
