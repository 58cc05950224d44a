// A stand-in for the login manager on a test's private bus, written from its
// documented Manager interface: it owns org.freedesktop.login1, answers
// Inhibit("ssss") with the write end of a pipe (closing every copy releases
// the inhibitor, which the read end shows), may refuse block inhibitors as
// an unprivileged caller is refused, and sends PrepareForShutdown.
//
//     PrivateBus bus;  bus.Start("system");
//     FakeLogind logind;  logind.Start(bus.Address());
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

class FakeLogind {
public:
    struct Inhibitor {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
        // The pipe's read end: its hang-up says the inhibitor was released.
        std::shared_ptr<platform::UniqueFd> readEnd;
    };

    FakeLogind() = default;
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;
    ~FakeLogind() { Stop(); }

    // Connects to the bus at `address` and owns the manager's name.
    bool Start(const std::string& address) {
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0) {
            return false;
        }
        if (sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", kVtable, this) < 0 ||
            sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) < 0) {
            return false;
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_bus != nullptr) {
            sd_bus_flush_close_unref(m_bus);
            m_bus = nullptr;
        }
    }

    void SetRefuseBlock(bool refuse) { m_bRefuseBlock = refuse; }
    void SendPrepareForShutdown(bool starting) {
        const std::scoped_lock lock(m_mutex);
        m_signals.push_back(starting);
    }

    [[nodiscard]] std::vector<Inhibitor> Inhibitors() {
        const std::scoped_lock lock(m_mutex);
        return m_inhibitors;
    }
    // The inhibitors of `mode` not released yet.
    [[nodiscard]] int Held(const std::string& mode) {
        int held = 0;
        for (const Inhibitor& inhibitor : Inhibitors()) {
            pollfd p{inhibitor.readEnd->Get(), POLLIN, 0};
            if (inhibitor.mode == mode && ::poll(&p, 1, 0) == 0) {
                ++held;
            }
        }
        return held;
    }
    // Waits (real time, bounded) until `condition` holds.
    template <typename Condition>
    static bool WaitFor(Condition condition,
                        std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static int OnInhibit(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "four strings");
        }
        if (self->m_bRefuseBlock && std::string(mode) == "block") {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                    "Permission denied to block shutdown.");
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return sd_bus_error_set_errno(error, errno);
        }
        platform::UniqueFd writeEnd(ends[1]);
        Inhibitor inhibitor{what, who, why, mode, std::make_shared<platform::UniqueFd>(ends[0])};
        {
            const std::scoped_lock lock(self->m_mutex);
            self->m_inhibitors.push_back(std::move(inhibitor));
        }
        // The reply carries a copy; ours closes here.
        return sd_bus_reply_method_return(message, "h", writeEnd.Get());
    }

    void Run() {
        while (!m_bStop) {
            std::deque<bool> signals;
            {
                const std::scoped_lock lock(m_mutex);
                signals.swap(m_signals);
            }
            for (const bool starting : signals) {
                (void)sd_bus_emit_signal(m_bus, "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForShutdown",
                                         "b", static_cast<int>(starting));
            }
            while (sd_bus_process(m_bus, nullptr) > 0) {
            }
            (void)sd_bus_wait(m_bus, 10'000);
        }
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForShutdown", "b", 0), SD_BUS_VTABLE_END};

    sd_bus* m_bus = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRefuseBlock{false};
    std::mutex m_mutex;
    std::deque<bool> m_signals;
    std::vector<Inhibitor> m_inhibitors;
};
