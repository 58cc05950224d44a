// The server half of a COM local server on D-Bus (com_bus_protocol.h): it
// owns the class's bus name, makes one object per calling connection through
// the class factory, hands each method call of the class's interfaces to
// that object, and sends the object's events as signals to its owner.
//
// Callers: besides the bus policy, only the server's own user and members of
// the class's caller group (primary or supplementary, as the bus vouches for
// the sender) may create objects and call them; an object answers only the
// connection that created it. An object is released when its owner calls
// Release or leaves the bus, and when the server closes.
//
// Nothing here has a thread: the owner's loop waits on the descriptor and
// calls Process, so every call runs on the owner's thread. Sending a signal
// only queues it: firing never waits for a client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/com_base.h"
#include "platform/com_bus_protocol.h"
#include "platform/com_class_registry.h"
#include "platform/result.h"

namespace platform {

// Who calls: the connection's unique name.
struct ComCaller {
    std::string connection;
};

// How an object sends its events; valid from the object's publication until
// its release (then it is set to null).
class IComEventChannel {
public:
    virtual ~IComEventChannel() = default;
    [[nodiscard]] virtual Status EmitSignal(std::string_view interfaceName, std::string_view signal,
                                            const std::vector<ComValue>& arguments) = 0;
};

// One object of a local server. The server holds one reference from its
// creation to its release.
class IComBusObject : public IUnknown {
public:
    // A method of one of the class's interfaces; `in` holds the arguments as
    // the method's signature gives them, `out` takes the results.
    virtual HRESULT Invoke(const ComCaller& caller, std::string_view interfaceName,
                           std::string_view method, const std::vector<ComValue>& in,
                           std::vector<ComValue>& out) = 0;
    virtual void SetEventChannel(IComEventChannel* channel) = 0;

protected:
    ~IComBusObject() = default;
};

class IComClassFactory {
public:
    virtual ~IComClassFactory() = default;
    // A new object with one reference for the caller.
    virtual HRESULT CreateInstance(const ComCaller& caller, IComBusObject** object) = 0;
};

// A method's reply sent later: an object that may not answer yet (what
// the answer promises is not yet on disk) calls DeferComReply inside its
// Invoke and completes the handle once it may; the caller waits as for any
// reply (within its time-out). A handle dropped uncompleted answers E_FAIL.
// Completed on the server's thread.
class ComDeferredReply {
public:
    virtual ~ComDeferredReply() = default;
    virtual void Complete(HRESULT hr, const std::vector<ComValue>& out) = 0;
};
// Inside an Invoke only; null elsewhere. Invoke's own results are then not sent.
[[nodiscard]] std::shared_ptr<ComDeferredReply> DeferComReply();

struct ComServedClass {
    ComClassInfo info;
    std::vector<ComBusInterface> interfaces;
    IComClassFactory* factory = nullptr;
    // The group whose members may call besides the server's own user.
    std::string callerGroup = "moltrane";
};

class ComLocalServer : public BusServerBase {
public:
    ComLocalServer();
    ComLocalServer(const ComLocalServer&) = delete;
    ComLocalServer& operator=(const ComLocalServer&) = delete;
    ~ComLocalServer();

    // Connects, publishes the factory and the objects, and asks for the
    // class's bus name; a name another connection owns is an error. The
    // factory outlives the server.
    [[nodiscard]] Status Open(const BusLocation& bus, ComServedClass servedClass);
    // Releases every object, then leaves the bus.
    void Close();
    [[nodiscard]] const std::string& GetBusName() const { return m_busName; }

    // Handles at most `maxMessages` of what arrived, never waits; the
    // number handled. A broken connection closes the server.
    int Process(int maxMessages);

    // The objects that clients hold now.
    [[nodiscard]] std::size_t GetObjectCount() const;

    struct Bindings; // the callbacks' view of the server
private:
    std::unique_ptr<Bindings> m_bindings;
    std::string m_busName;
};

// What a local server's command line asks: after "-" or "/", without regard
// to case, "UnregServer" (looked for first) or "RegServer" registers or
// removes the class and ends the program; "Embedding" or "Automation" mark a
// start by the bus.
enum class ComServerSwitch { None, RegServer, UnregServer, Embedding };
[[nodiscard]] ComServerSwitch FindComServerSwitch(const std::vector<std::string>& arguments);

} // namespace platform
