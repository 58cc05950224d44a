// The sending end of the trace pipe, shared by the server's trace client and
// Tambrel's trace writer: the cached category mask and viewer version, the
// mask query at most every 10 s (the only place that opens the pipe), and the
// serialised record writes. While no viewer runs, or a category is off, a
// trace costs a few atomic reads and the clock; the pipe is touched once per
// query interval at most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/critical_section.h"
#include "platform/message_pipe.h"

struct TracePipeSenderOptions {
    // Where the viewer is; asked once, when the pipe is first needed. None
    // means no pipe: every trace is dropped.
    std::function<std::optional<platform::PipeAddress>()> address;
    // The millisecond tick count; tests put a clock of their own here.
    std::uint32_t (*clock)() = nullptr;
    // What a write does while no pipe is open: the server's client clears the
    // cached mask (so category tests fail until the next query), Tambrel's
    // writer leaves it.
    enum class WithoutPipe { ClearMask, KeepMask };
    WithoutPipe withoutPipe = WithoutPipe::ClearMask;
    // Bounds of the pipe operations: a viewer that hangs or a host that does
    // not answer costs at most these, once per query interval.
    std::chrono::milliseconds connectTimeout{250};
    std::chrono::milliseconds replyTimeout{1000};
    std::chrono::milliseconds writeTimeout{1000};
};

class TracePipeSender {
public:
    explicit TracePipeSender(TracePipeSenderOptions options);
    TracePipeSender(const TracePipeSender&) = delete;
    TracePipeSender& operator=(const TracePipeSender&) = delete;
    // Sets the closing flag and closes the pipe.
    ~TracePipeSender();

    // Starts over with new options: closes the pipe, forgets the address, and
    // lets the next query happen at once.
    void Configure(TracePipeSenderOptions options);

    // The category mask: the cached one, or, once the query interval has
    // passed, the viewer's answer (opening the pipe when needed). 0 after
    // Close.
    [[nodiscard]] std::uint32_t QueryMask();

    [[nodiscard]] std::uint32_t CachedMask() const {
        return m_mask.load(std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint32_t ViewerVersion() const {
        return m_version.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool IsOpen() const { return m_open.load(std::memory_order_relaxed); }
    // True while a pipe is open; otherwise does what a write without a pipe
    // does (see WithoutPipe) and returns false. Lets a writer skip building
    // its records when they would be dropped anyway.
    bool CanSend();

    // Writes the records in order under one hold of the lock, so that no
    // other thread's records come between them. False when nothing or not
    // everything went out; a failed write closes the pipe.
    bool Send(std::string_view record);
    bool Send(std::span<const std::string> records);
    bool Send(std::span<const std::string_view> records);

    // The closing flag: from now on the mask reads 0 and nothing is sent.
    void Close();

    // The lock that serialises the query and every write; a caller that must
    // keep several Send calls together may hold it around them.
    [[nodiscard]] CCriticalSection& Section() { return m_section; }

private:
    [[nodiscard]] std::uint32_t Now() const;
    bool NoPipe();
    void ClosePipeLocked();
    void QueryLocked();

    CCriticalSection m_section;
    TracePipeSenderOptions m_options;            // under m_section
    std::optional<platform::PipeAddress> m_pipe; // under m_section
    bool m_pipeResolved = false;                 // under m_section
    platform::PipeConnection m_connection;       // under m_section

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_clearMaskWithoutPipe{true};
    std::atomic<std::uint32_t (*)()> m_clock{nullptr};
    std::atomic<std::uint32_t> m_lastQuery{0};
    std::atomic<std::uint32_t> m_mask{0};
    std::atomic<std::uint32_t> m_version{0};
};
