// The login manager's shut-down inhibitors (the Manager object of
// org.freedesktop.login1 on the system bus): a delay inhibitor lets a
// program finish its work when the machine goes down, a block inhibitor
// keeps it from going down. An inhibitor is a descriptor the manager hands
// out; closing it releases the inhibitor.
//
// Everything runs on the owner's loop: requests are sent without waiting
// for their answers, and Process handles what arrived. Only Open waits, for
// the connection, within the bus connection's bound.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/bus_connection.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

struct sd_bus_slot;

namespace platform {

enum class InhibitMode { Delay, Block };

class LogindInhibitor {
public:
    struct Handlers {
        // PrepareForShutdown: true when the shut-down begins, false when it
        // was called off.
        std::function<void(bool starting)> prepareForShutdown;
        // The manager refused an inhibitor (its error's name and text).
        std::function<void(InhibitMode mode, const std::string& error)> refused;
    };

    // Connects to `location` (the system bus for the real manager) and
    // listens for PrepareForShutdown.
    [[nodiscard]] static Result<std::unique_ptr<LogindInhibitor>> Open(const BusLocation& location,
                                                                       Handlers handlers);
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;
    ~LogindInhibitor();

    // Asks for a shut-down inhibitor of `mode` unless one is held or asked.
    void Take(InhibitMode mode, const std::string& who, const std::string& why);
    // Releases the inhibitor of `mode`; one still asked is released when
    // it comes.
    void Release(InhibitMode mode);
    // Held or asked for.
    [[nodiscard]] bool Wants(InhibitMode mode) const { return Of(mode).wanted; }
    [[nodiscard]] bool Holds(InhibitMode mode) const { return Of(mode).fd.IsValid(); }

    // For the owner's loop.
    [[nodiscard]] int GetDescriptor() const { return m_bus.GetDescriptor(); }
    [[nodiscard]] short GetPollEvents() const { return m_bus.GetPollEvents(); }
    // Handles up to `maxMessages` arrived messages, never waits.
    int Process(int maxMessages = 16) { return m_bus.ProcessUpTo(maxMessages); }
    [[nodiscard]] bool IsOpen() const { return m_bus.IsOpen(); }

private:
    struct Inhibitor {
        bool wanted = false;
        UniqueFd fd;
        sd_bus_slot* call = nullptr;
    };
    struct Callbacks;

    LogindInhibitor() = default;
    [[nodiscard]] Inhibitor& Of(InhibitMode mode) {
        return mode == InhibitMode::Delay ? m_delay : m_block;
    }
    [[nodiscard]] const Inhibitor& Of(InhibitMode mode) const {
        return mode == InhibitMode::Delay ? m_delay : m_block;
    }

    BusConnection m_bus;
    Handlers m_handlers;
    sd_bus_slot* m_signal = nullptr;
    Inhibitor m_delay;
    Inhibitor m_block;
};

} // namespace platform
