#include "base/trace_pipe_sender.h"

#include <ctime>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/tick_count.h"

#include "base/scoped_lock.h"
#include "base/trace_record.h"

namespace {

// Answers to the query are 8 bytes; anything longer is not an answer.
constexpr std::size_t kReplyLimit = 64;
// Late answers to an earlier query that timed out are dropped before asking
// again, so that an answer always belongs to its own query.
constexpr int kMaxStaleReplies = 16;

} // namespace

TracePipeSender::TracePipeSender(TracePipeSenderOptions options) {
    Configure(std::move(options));
}

TracePipeSender::~TracePipeSender() {
    Close();
}

void TracePipeSender::Configure(TracePipeSenderOptions options) {
    ScopedLock lock(m_section);
    ClosePipeLocked();
    m_clock.store(options.clock);
    m_clearMaskWithoutPipe.store(options.withoutPipe ==
                                 TracePipeSenderOptions::WithoutPipe::ClearMask);
    m_options = std::move(options);
    m_pipe.reset();
    m_pipeResolved = false;
    m_mask.store(0);
    m_version.store(trace::kOldViewerVersion);
    // As if the last query lay a full interval back: the first one happens at once.
    m_lastQuery.store(Now() - trace::kQueryIntervalMs);
    m_closing.store(false);
}

// The mask's refresh every 10 s needs no better than whole seconds, read on
// every trace call: the wall clock's seconds are one load from the kernel's
// shared page, where even the coarse monotonic clock takes a retry loop. A
// jump of the wall clock only brings the next refresh forward.
std::uint32_t TracePipeSender::Now() const {
    const auto clock = m_clock.load(std::memory_order_relaxed);
    if (clock != nullptr) {
        return clock();
    }
    if (platform::GetClockSource() != nullptr) {
        return platform::GetTickCount();
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)) * 1000u);
}

std::uint32_t TracePipeSender::QueryMask() {
    if (m_closing.load(std::memory_order_relaxed)) {
        return 0;
    }
    const std::uint32_t now = Now();
    std::uint32_t last = m_lastQuery.load(std::memory_order_relaxed);
    if (now - last < trace::kQueryIntervalMs) {
        return CachedMask();
    }
    // One thread asks; the others go on with the cached mask meanwhile.
    if (!m_lastQuery.compare_exchange_strong(last, now)) {
        return CachedMask();
    }
    ScopedLock lock(m_section);
    if (m_closing.load()) {
        return 0;
    }
    QueryLocked();
    return CachedMask();
}

void TracePipeSender::QueryLocked() {
    if (!m_pipeResolved) {
        m_pipeResolved = true;
        if (m_options.address) {
            m_pipe = m_options.address();
        }
    }
    if (!m_connection.IsOpen()) {
        ClosePipeLocked();
        if (!m_pipe.has_value()) {
            m_mask.store(0);
            return;
        }
        auto connection = platform::PipeConnection::Connect(*m_pipe, platform::PipeMode::Message,
                                                            m_options.connectTimeout);
        if (!connection) {
            m_mask.store(0);
            return;
        }
        m_connection = std::move(connection.value());
        m_open.store(true);
    }

    std::string reply;
    for (int i = 0; i < kMaxStaleReplies; ++i) {
        if (!m_connection.Receive(reply, kReplyLimit, std::chrono::milliseconds(0))) {
            break;
        }
    }
    if (!m_connection.Send(TraceRecord::Query(), m_options.writeTimeout)) {
        ClosePipeLocked(); // the mask stays as it was
        return;
    }
    if (m_connection.Receive(reply, kReplyLimit, m_options.replyTimeout)) {
        const auto parsed = TraceRecord::ParseQueryReply(reply);
        if (parsed.hasMask) {
            m_mask.store(parsed.mask);
        }
        m_version.store(parsed.version);
    }
    // A failed read leaves mask and version; a viewer that went away is
    // found again at the next query.
    if (!m_connection.IsOpen()) {
        ClosePipeLocked();
    }
}

bool TracePipeSender::NoPipe() {
    if (m_clearMaskWithoutPipe.load(std::memory_order_relaxed)) {
        m_mask.store(0, std::memory_order_relaxed);
    }
    return false;
}

bool TracePipeSender::CanSend() {
    return IsOpen() || NoPipe();
}

bool TracePipeSender::Send(std::string_view record) {
    return Send(std::span<const std::string_view>(&record, 1));
}

bool TracePipeSender::Send(std::span<const std::string> records) {
    if (!m_open.load(std::memory_order_relaxed)) {
        return NoPipe();
    }
    std::vector<std::string_view> views(records.begin(), records.end());
    return Send(std::span<const std::string_view>(views));
}

bool TracePipeSender::Send(std::span<const std::string_view> records) {
    if (!m_open.load(std::memory_order_relaxed)) {
        return NoPipe();
    }
    ScopedLock lock(m_section);
    if (!m_connection.IsOpen()) {
        ClosePipeLocked();
        return NoPipe();
    }
    for (const auto record : records) {
        // A viewer that stops reading blocks no thread for longer than the
        // write time-out; the pipe is then given up until the next query.
        if (!m_connection.Send(record, m_options.writeTimeout)) {
            ClosePipeLocked();
            return false;
        }
    }
    return true;
}

void TracePipeSender::Close() {
    m_closing.store(true);
    ScopedLock lock(m_section);
    ClosePipeLocked();
}

void TracePipeSender::ClosePipeLocked() {
    m_open.store(false);
    m_connection.Close();
}
