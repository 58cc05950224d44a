/*
 * Watches the login manager's shut-down signal and holds at most one inhibitor descriptor per
 * mode. Take sends an asynchronous Inhibit call and marks the mode wanted; the reply, dispatched
 * while the bus is processed, either stores a copy of the descriptor or clears the mark and
 * reports a refusal. Wanted without a descriptor therefore means that a call is pending. Release
 * and the destructor drop the call slot and close the descriptor, which ends the request in either
 * state.
 */
#include "platform/logind_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kPrepareMatch =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForShutdown'";

} // namespace

struct LogindInhibitor::Callbacks {
    // Heap context of one request: Take allocates it, and the slot's destroy callback frees it,
    // whether the reply came or the call was cancelled.
    struct Call {
        LogindInhibitor* owner;
        InhibitMode mode;
    };

    static int OnPrepare(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
        auto* owner = static_cast<LogindInhibitor*>(userdata);
        // sd-bus writes a boolean as a full int, so a bool here would be overrun.
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) >= 0 &&
            owner->m_handlers.prepareForShutdown) {
            owner->m_handlers.prepareForShutdown(starting != 0);
        }
        return 0;
    }

    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        auto* call = static_cast<Call*>(userdata);
        // Owner and mode are copied out before the slot is dropped, because that may run Destroy
        // and free the call.
        LogindInhibitor& owner = *call->owner;
        const InhibitMode mode = call->mode;
        Inhibitor& inhibitor = owner.Of(mode);
        inhibitor.call = sd_bus_slot_unref(inhibitor.call);
        if (const sd_bus_error* failure = sd_bus_message_get_error(reply)) {
            // Cleared before the handler runs, so that a handler calling Take again is not turned
            // away.
            inhibitor.wanted = false;
            if (owner.m_handlers.refused) {
                owner.m_handlers.refused(mode, std::string(failure->name ? failure->name : "") +
                                                   ": " +
                                                   (failure->message ? failure->message : ""));
            }
            return 0;
        }
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
            inhibitor.wanted = false;
            if (owner.m_handlers.refused) {
                owner.m_handlers.refused(mode, "the answer holds no descriptor");
            }
            return 0;
        }
        // The message owns its descriptor: ours is a copy.
        inhibitor.fd.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        if (!inhibitor.fd.IsValid()) {
            inhibitor.wanted = false;
            if (owner.m_handlers.refused) {
                owner.m_handlers.refused(mode, std::string("the descriptor cannot be kept: ") +
                                                   std::strerror(errno));
            }
        }
        return 0;
    }

    static void Destroy(void* userdata) { delete static_cast<Call*>(userdata); }
};

Result<std::unique_ptr<LogindInhibitor>> LogindInhibitor::Open(const BusLocation& location,
                                                               Handlers handlers) {
    Result<BusConnection> bus = BusConnection::Open(location);
    if (!bus) {
        return Error{bus.error()};
    }
    std::unique_ptr<LogindInhibitor> inhibitor(new LogindInhibitor());
    inhibitor->m_bus = std::move(bus.value());
    inhibitor->m_handlers = std::move(handlers);
    // The match keeps a raw pointer to the object, which stays valid when the unique_ptr is moved
    // out to the caller.
    const int result =
        sd_bus_add_match_async(inhibitor->m_bus.Native(), &inhibitor->m_signal, kPrepareMatch,
                               &Callbacks::OnPrepare, nullptr, inhibitor.get());
    if (result < 0) {
        return Error{std::string("the shut-down signal cannot be watched: ") +
                     std::strerror(-result)};
    }
    return inhibitor;
}

LogindInhibitor::~LogindInhibitor() {
    // The slots go before the members are destroyed, m_bus among them, so no callback can reach a
    // half-destroyed owner.
    for (Inhibitor* inhibitor : {&m_delay, &m_block}) {
        // sd_bus_slot_unref accepts null and returns null, so this also clears the field.
        inhibitor->call = sd_bus_slot_unref(inhibitor->call);
        inhibitor->fd.Reset();
    }
    m_signal = sd_bus_slot_unref(m_signal);
}

void LogindInhibitor::Take(InhibitMode mode, const std::string& who, const std::string& why) {
    Inhibitor& inhibitor = Of(mode);
    // The mark covers both a pending call and a held descriptor, so a repeated Take sends nothing;
    // a refusal clears it, and the next Take asks anew.
    if (inhibitor.wanted || !m_bus.IsOpen()) {
        return;
    }
    auto* call = new Callbacks::Call{this, mode};
    sd_bus_slot* slot = nullptr;
    const int result =
        sd_bus_call_method_async(m_bus.Native(), &slot, kService, kPath, kManager, "Inhibit",
                                 &Callbacks::OnReply, call, "ssss", "shutdown", who.c_str(),
                                 why.c_str(), mode == InhibitMode::Delay ? "delay" : "block");
    if (result < 0) {
        // No slot exists to run Destroy, so the context is freed by hand.
        delete call;
        if (m_handlers.refused) {
            m_handlers.refused(mode,
                               std::string("the request was not sent: ") + std::strerror(-result));
        }
        return;
    }
    (void)sd_bus_slot_set_destroy_callback(slot, &Callbacks::Destroy);
    inhibitor.call = slot;
    inhibitor.wanted = true;
}

void LogindInhibitor::Release(InhibitMode mode) {
    Inhibitor& inhibitor = Of(mode);
    inhibitor.wanted = false;
    // A call under way is cancelled: the descriptor of a late answer is
    // closed with it.
    inhibitor.call = sd_bus_slot_unref(inhibitor.call);
    inhibitor.fd.Reset();
}

} // namespace platform
