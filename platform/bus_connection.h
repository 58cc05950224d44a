// A connection to a D-Bus message bus through sd-bus of libsystemd: the one
// road by which the programs reach the bus for their DDE and COM stand-ins
// (../docs/architecture.md, "D-Bus").
//
// Which bus: a server started by systemd as a system service uses the system
// bus, one started by a user that user's session bus; a setting, and below
// it the environment variable MOLTRANE_BUS, choose another ("system",
// "session" or a bus address such as "unix:path=/tmp/bus").
//
// A connection belongs to the thread that opened it and is driven by that
// thread's own loop: it offers its descriptor, the events to wait for and
// the time of its next internal deadline, and ProcessOne handles one thing
// that arrived without waiting. Open and Close wait only within a bound.
// The sd-bus header stays in the implementation files of the platform layer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.h"

struct sd_bus;
struct sd_bus_message;

namespace platform {

enum class BusKind { Session, System, Address };

struct BusLocation {
    BusKind kind = BusKind::Session;
    // The bus address for BusKind::Address.
    std::string address;
    // For error texts and traces: "session bus", "system bus" or the address.
    [[nodiscard]] std::string Describe() const;
};

// "system", "session" (any case), else the text is an address.
[[nodiscard]] BusLocation ParseBusChoice(std::string_view text);
// The setting's text when not empty, else MOLTRANE_BUS when set and not
// empty, else the system bus for a system service and the session bus
// otherwise.
[[nodiscard]] BusLocation ChooseBus(std::string_view setting, bool systemService);

// Whether the sender of a call, as the bus vouches for it, is this process's
// user or a member of `group` (primary or supplementary): the servers that
// run commands check it besides the bus policy.
[[nodiscard]] bool IsSenderOwnUserOrGroup(sd_bus_message* message, const char* group);

class BusConnection {
public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{5000};

    BusConnection() = default;
    BusConnection(BusConnection&& other) noexcept;
    BusConnection& operator=(BusConnection&& other) noexcept;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection() { Close(); }

    // Connects and waits (within the call time-out) until the bus has given
    // the connection its unique name. `callTimeout` also bounds every
    // synchronous call made on the connection later.
    [[nodiscard]] static Result<BusConnection>
    Open(const BusLocation& location, std::chrono::milliseconds callTimeout = kDefaultCallTimeout);

    [[nodiscard]] bool IsOpen() const { return m_bus != nullptr; }
    // For the platform layer's own bus classes.
    [[nodiscard]] sd_bus* Native() const { return m_bus; }
    // The connection's unique name (":1.42").
    [[nodiscard]] const std::string& GetUniqueName() const { return m_uniqueName; }

    // For the owner's poll: the descriptor, the poll events to wait for
    // and the milliseconds until ProcessOne wants to run anyway (-1: no
    // such deadline); -1 and 0 when closed.
    [[nodiscard]] int GetDescriptor() const;
    [[nodiscard]] short GetPollEvents() const;
    [[nodiscard]] int GetTimeoutMs() const;

    // Handles one arrived message or due event, never waits: true when it
    // did something, false when there was nothing to do; an error when the
    // connection broke (it is closed then).
    [[nodiscard]] Result<bool> ProcessOne();
    // ProcessOne until nothing is left or `maxMessages` were handled; the
    // number handled. A broken connection is closed (IsOpen says false).
    int ProcessUpTo(int maxMessages);
    // Waits for the connection's descriptor at most `bound`.
    void Wait(std::chrono::milliseconds bound) const;

    // Sends what is queued within a short bound, then closes. A peer that
    // does not read by then loses the rest.
    void Close();

private:
    sd_bus* m_bus = nullptr;
    std::string m_uniqueName;
};

// The match for NameOwnerChanged signals that tell a connection left the
// bus: the servers drop what they hold for it.
inline constexpr const char* kBusConnectionGoneMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''";
// The unique name of the connection that left, from a signal of that match;
// null for any other owner change (or a message that does not read).
[[nodiscard]] const char* GoneConnectionOf(sd_bus_message* message);

// What the bus servers share: their connection and what the owner's poll
// needs of it.
class BusServerBase {
public:
    BusServerBase(const BusServerBase&) = delete;
    BusServerBase& operator=(const BusServerBase&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_bus.IsOpen(); }
    [[nodiscard]] const std::string& GetUniqueName() const { return m_bus.GetUniqueName(); }

    // For the owner's poll (BusConnection).
    [[nodiscard]] int GetDescriptor() const { return m_bus.GetDescriptor(); }
    [[nodiscard]] short GetPollEvents() const { return m_bus.GetPollEvents(); }
    [[nodiscard]] int GetTimeoutMs() const { return m_bus.GetTimeoutMs(); }

protected:
    BusServerBase() = default;
    ~BusServerBase() = default;

    BusConnection m_bus;
};

} // namespace platform
