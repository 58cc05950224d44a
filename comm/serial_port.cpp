#include "comm/serial_port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "comm/serial.h"
#include "comm/serial_line_monitor.h"
#include "comm/serial_settings.h"

namespace tambrel {

// What an open port shares with its send thread. The thread holds its own
// reference, so the channel (and the device it owns) lives until both the
// port and the thread have let it go.
struct SendChannel {
    platform::UniqueFd fd;
    std::atomic<int> handshake{0};

    std::mutex lock; // the port lock
    std::condition_variable wake;
    bool wakeSignalled = false; // the auto-reset wake event
    std::vector<std::uint8_t> buffer;
    std::size_t capacity = 0;
    std::size_t pending = 0;
    bool writeOutstanding = false;
    std::atomic<bool> abortWrite{false};
    std::atomic<bool> closing{false};
    bool finished = false;
    std::condition_variable finishedSignal;
    // The send thread's event towards senders: it counts each time room may
    // have come free (a block taken, bytes written, the thread's end).
    std::condition_variable roomSignal;
    std::uint64_t roomEvents = 0;
    // Writes to the driver, counted without the lock; a sender that found
    // the send buffer empty and the driver's queue full waits for the next
    // one (`driverWaiter`), one waiting for the buffer to empty is woken when
    // the thread takes the buffer. So a write costs no lock while nobody waits.
    std::atomic<std::uint64_t> writes{0};
    std::atomic<bool> driverWaiter{false};

    void SignalWritten() {
        writes.fetch_add(1);
        if (!driverWaiter.load()) {
            return; // the waiter, if it comes, sees the count first
        }
        { std::lock_guard guard(lock); }
        roomSignal.notify_all();
    }

    void Signal() {
        {
            std::lock_guard guard(lock);
            wakeSignalled = true;
        }
        wake.notify_one();
    }
};

namespace {

using namespace std::chrono_literals;

constexpr auto kCloseBound = 1000ms;
// The send thread's wait on its event is only a safety bound: every append,
// the close and the end of a write signal it.
constexpr auto kWakeBound = 1000ms;
constexpr int kWritePollMs = 20;
constexpr int kDsrPollMs = 10;
constexpr std::uint32_t kReceiveBoundMs = 1000;
constexpr std::uint8_t kXon = SER_XON;
constexpr std::uint8_t kXoff = SER_XOFF;

void SleepOneMillisecond() {
    std::this_thread::sleep_for(1ms);
}

// How long a sender waits for room before it looks again while only the
// driver's queue is full: the driver tells no one when it drains.
constexpr auto kDriverQueuePoll = 1ms;
// A sender waits for the send thread's event at most this long at a time, so
// that its own bound (on a clock tests may move) is looked at again.
constexpr auto kRoomWaitBound = 50ms;

// One write of what the driver takes now. When it takes nothing, or the
// peer holds DSR low under DTR/DSR flow control, it waits up to `waitMs` for
// room instead and gives 0; a device error (a hang-up) gives -1.
ssize_t WriteSome(SendChannel& channel, const std::uint8_t* bytes, std::size_t size, int waitMs) {
    if (channel.handshake.load() == SER_HANDSHAKE_DTR_DSR) {
        const ModemInputs inputs = ReadModemInputs(channel.fd.Get());
        if (inputs.known && !inputs.dsr) {
            ::poll(nullptr, 0, std::min(waitMs, kDsrPollMs));
            return 0;
        }
    }
    const ssize_t n = ::write(channel.fd.Get(), bytes, size);
    if (n > 0) {
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{channel.fd.Get(), POLLOUT, 0};
        ::poll(&p, 1, waitMs);
        return 0;
    }
    return -1;
}

// Writes one block, as the send thread's one outstanding write. It ends
// early when the port closes or its output is flushed; a device error loses
// the rest of the block, as a failed write would.
void WriteBlock(SendChannel& channel, const std::uint8_t* block, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        if (channel.closing.load() || channel.abortWrite.load()) {
            return;
        }
        const ssize_t n = WriteSome(channel, block + written, size - written, kWritePollMs);
        if (n < 0) {
            return;
        }
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            channel.SignalWritten();
        }
    }
}

// Swaps the pending bytes into `block` (no copy); the send buffer gets the
// thread's spare one, sized for the capacity. Under the port lock.
std::size_t TakePending(SendChannel& channel, std::vector<std::uint8_t>& block) {
    const std::size_t size = channel.pending;
    block.swap(channel.buffer);
    if (channel.buffer.size() < block.size()) {
        channel.buffer.resize(block.size());
    }
    channel.pending = 0;
    return size;
}

void RunSendThread(std::shared_ptr<SendChannel> channel) {
    try {
        std::vector<std::uint8_t> block;
        std::size_t blockSize = 0;
        while (!channel->closing.load()) {
            {
                std::unique_lock guard(channel->lock);
                channel->wake.wait_for(guard, kWakeBound, [&] {
                    return channel->wakeSignalled || channel->closing.load();
                });
                channel->wakeSignalled = false;
                if (channel->closing.load() || channel->pending == 0) {
                    continue;
                }
                blockSize = TakePending(*channel, block);
                channel->writeOutstanding = true;
                channel->abortWrite = false;
                ++channel->roomEvents;
            }
            channel->roomSignal.notify_all();
            // Each burst that queued up during a write goes out as the next block.
            for (;;) {
                WriteBlock(*channel, block.data(), blockSize);
                {
                    std::lock_guard guard(channel->lock);
                    if (channel->closing.load() || channel->pending == 0) {
                        channel->writeOutstanding = false;
                        break;
                    }
                    blockSize = TakePending(*channel, block);
                    channel->abortWrite = false;
                    ++channel->roomEvents;
                }
                // After the lock: a woken sender finds it free.
                channel->roomSignal.notify_all();
            }
        }
    } catch (...) {
        // Out of memory for a block: the thread ends; the port sends no more.
    }
    std::lock_guard guard(channel->lock);
    channel->buffer.clear();
    channel->buffer.shrink_to_fit();
    channel->pending = 0;
    channel->writeOutstanding = false;
    channel->finished = true;
    ++channel->roomEvents;
    channel->finishedSignal.notify_all();
    channel->roomSignal.notify_all();
}

} // namespace

SerialPort::~SerialPort() {
    Close();
}

int SerialPort::Fd() const {
    return m_channel ? m_channel->fd.Get() : -1;
}

std::uint32_t SerialPort::Open(const SerParams& params) {
    if (m_channel || !m_lingering.expired()) {
        return TAMBREL_FLAG_ALREADY_OPEN;
    }
    auto device = OpenSerialDevice(SerialDevicePath(m_number));
    if (!device) {
        return TAMBREL_FLAG_NOT_OPENABLE;
    }
    std::uint32_t flags = 0;
    // The driver's queues are its own on Linux; the sizes size the send
    // buffer and are kept in the record.
    if (!ApplyLineSettings(device->Get(), params)) {
        flags |= TAMBREL_FLAG_REFUSED;
    }
    m_params = params;
    if (flags & TAMBREL_FLAG_ERRORS) {
        return flags;
    }
    try {
        auto channel = std::make_shared<SendChannel>();
        channel->fd = std::move(device.value());
        channel->handshake = params.handshake;
        channel->capacity = params.outQueueSize;
        channel->buffer.resize(params.outQueueSize);
        m_channel = channel;
        m_sentMask.Reset();
        m_receivedMask.Reset();
        ResetLine();
        m_sendThread = std::thread(RunSendThread, channel);
    } catch (...) {
        m_channel.reset();
        return TAMBREL_FLAG_NOT_OPENABLE;
    }
    TheLineMonitor().ReadRecordingSwitch();
    return flags;
}

std::uint32_t SerialPort::SetParams(const SerParams& params) {
    if (!m_channel) {
        return TAMBREL_FLAG_BAD_PORT;
    }
    if (std::memcmp(&params, &m_params, sizeof params) == 0) {
        return 0;
    }
    if (!ApplyLineSettings(Fd(), params)) {
        // Nothing changes after a refusal: the old settings go back on the line.
        (void)ApplyLineSettings(Fd(), m_params);
        return TAMBREL_FLAG_REFUSED;
    }
    try {
        std::lock_guard guard(m_channel->lock);
        // The buffer keeps room for what is pending; the free room reported
        // never exceeds what is left of the new capacity.
        m_channel->buffer.resize(std::max<std::size_t>(params.outQueueSize, m_channel->pending));
        m_channel->capacity = params.outQueueSize;
    } catch (...) {
        (void)ApplyLineSettings(Fd(), m_params);
        return TAMBREL_FLAG_REFUSED;
    }
    m_channel->handshake = params.handshake;
    m_params = params;
    ResetLine();
    return 0;
}

void SerialPort::ResetLine() {
    m_lookAheadFull = false;
    m_break = false;
    m_rts = true;
    m_dtr = true;
    SetBreak(Fd(), false);
    SetPhysicalLines();
    AbortOutstandingWrite();
    ::tcflush(Fd(), TCIOFLUSH);
    (void)State();
}

// The lines a handshake leaves to the driver are held inactive until the
// caller sets them with SerControl; the recorded states still read 1.
void SerialPort::SetPhysicalLines() {
    const int fd = Fd();
    switch (m_params.handshake) {
    case SER_HANDSHAKE_RTS_CTS:
        SetModemLine(fd, ModemLine::Rts, true);
        SetModemLine(fd, ModemLine::Dtr, false);
        break;
    case SER_HANDSHAKE_DTR_DSR:
        SetModemLine(fd, ModemLine::Dtr, true);
        SetModemLine(fd, ModemLine::Rts, false);
        break;
    default:
        SetModemLine(fd, ModemLine::Rts, false);
        SetModemLine(fd, ModemLine::Dtr, false);
        break;
    }
}

void SerialPort::AbortOutstandingWrite() {
    std::lock_guard guard(m_channel->lock);
    if (m_channel->writeOutstanding) {
        m_channel->abortWrite = true;
    }
}

void SerialPort::Close() {
    if (!m_channel) {
        return;
    }
    (void)Control(SER_CONTROL_RTS_OFF | SER_CONTROL_DTR_OFF);
    // Output is dropped only while some is unsent (so that the close never
    // waits for a drain). Once everything is sent it stays: on a pty the
    // bytes may still be on their way to the far end, and a flush of the
    // output then drops them there.
    const bool unsent = SendDone() == 0;
    AbortOutstandingWrite();
    ::tcflush(Fd(), unsent ? TCIOFLUSH : TCIFLUSH);
    std::shared_ptr<SendChannel> channel = std::move(m_channel);
    m_channel.reset();
    m_lookAheadFull = false;
    channel->closing = true;
    channel->Signal();
    bool ended = false;
    {
        std::unique_lock guard(channel->lock);
        ended =
            channel->finishedSignal.wait_for(guard, kCloseBound, [&] { return channel->finished; });
    }
    if (ended) {
        m_sendThread.join();
    } else {
        m_lingering = channel;
        m_sendThread.detach();
    }
}

std::size_t SerialPort::Append(const std::uint8_t* bytes, std::size_t count, RoomSeen* seen,
                               bool withinDriverRoom) {
    std::size_t accepted = 0;
    {
        std::lock_guard guard(m_channel->lock);
        if (seen != nullptr) {
            seen->events = m_channel->roomEvents;
            seen->writes = m_channel->writes.load();
        }
        // The free room as SendReady reports it: with the send buffer empty,
        // what the driver's queue leaves.
        const std::size_t used =
            withinDriverRoom && m_channel->pending == 0
                ? static_cast<std::size_t>(OutputQueueCount(m_channel->fd.Get()))
                : m_channel->pending;
        const std::size_t room = m_channel->capacity > used ? m_channel->capacity - used : 0;
        accepted = std::min(count, room);
        if (accepted > 0) {
            // Only then: a port without a send buffer has no storage at all.
            std::memcpy(m_channel->buffer.data() + m_channel->pending, bytes, accepted);
            m_channel->pending += accepted;
            m_channel->wakeSignalled = true;
        }
    }
    if (accepted > 0) {
        m_channel->wake.notify_one();
    }
    return accepted;
}

// How long a sender waits for room: the time the line needs for a full send
// buffer ahead of it, and a second more. Held flow control or a dead device
// ends the wait instead of hanging the caller.
std::uint32_t SerialPort::SendBoundMs() const {
    const std::uint32_t bitsPerByte = 1u + static_cast<std::uint32_t>(m_params.dataBits) +
                                      (m_params.parity == 'N' || m_params.parity == 0 ? 0u : 1u) +
                                      static_cast<std::uint32_t>(m_params.stopBits);
    const std::uint64_t baud = std::max<std::uint32_t>(m_params.baud, 1);
    const std::uint64_t drainMs =
        static_cast<std::uint64_t>(m_params.outQueueSize) * bitsPerByte * 1000u / baud;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(drainMs + 1000u, 0x7FFFFFFFu));
}

// The masks run only while the monitor records; bytes it does not see make
// the mask cautious for the command they may have been part of.
void SerialPort::RecordSent(const std::uint8_t* bytes, std::size_t count) {
    Record(m_sentMask, bytes, count, kMonitorSent);
}

void SerialPort::RecordReceived(const std::uint8_t* bytes, std::size_t count) {
    Record(m_receivedMask, bytes, count, kMonitorReceived);
}

void SerialPort::Record(SecretMask& mask, const std::uint8_t* bytes, std::size_t count,
                        std::uint16_t direction) {
    LineMonitor& monitor = TheLineMonitor();
    if (!monitor.IsRecording()) {
        if (count > 0) {
            mask.Skip();
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool secret = mask.Feed(static_cast<char>(bytes[i]));
        monitor.Record(secret ? '*' : bytes[i], direction);
    }
}

// Waits until the send thread made room in the send buffer, within `bound`;
// when the buffer has room and only the driver's queue is full, until the
// thread wrote more (its event since `seen`) or a short while passed.
void SerialPort::WaitForRoom(const RoomSeen& seen, const WaitBound& bound) {
    std::unique_lock guard(m_channel->lock);
    SendChannel& channel = *m_channel;
    if (channel.pending >= channel.capacity) {
        channel.roomSignal.wait_for(
            guard, std::min(std::chrono::milliseconds(bound.RemainingMs()), kRoomWaitBound),
            [&] { return channel.pending < channel.capacity || channel.closing.load(); });
        return;
    }
    // Announced before the count is read: a write either sees the waiter
    // and signals, or its count is seen here.
    channel.driverWaiter = true;
    channel.roomSignal.wait_for(guard, kDriverQueuePoll, [&] {
        return channel.roomEvents != seen.events || channel.writes.load() != seen.writes ||
               channel.closing.load();
    });
    channel.driverWaiter = false;
}

int SerialPort::SendChar(std::uint8_t byte) {
    if (!m_channel) {
        return 0;
    }
    const WaitBound bound(SendBoundMs());
    for (;;) {
        RoomSeen seen;
        if (Append(&byte, 1, &seen, false) == 1) {
            RecordSent(&byte, 1);
            return 1;
        }
        if (bound.Expired()) {
            return 0;
        }
        WaitForRoom(seen, bound);
    }
}

SerialPort::DirectEnd SerialPort::WriteDirect(const std::uint8_t* bytes, std::size_t count,
                                              std::size_t& written) {
    SendChannel& channel = *m_channel;
    {
        std::lock_guard guard(channel.lock);
        // Nothing queued and no write outstanding: the thread waits for its
        // event, which only this caller's appends give. A port without a
        // send buffer takes nothing.
        if (channel.pending != 0 || channel.writeOutstanding || channel.capacity == 0 ||
            count - written <= channel.capacity) {
            return DirectEnd::Fits;
        }
    }
    const std::size_t capacity = channel.capacity;
    const int waitMs = static_cast<int>(kRoomWaitBound.count());
    WaitBound stall(static_cast<std::uint32_t>(kRoomWaitBound.count()));
    while (count - written > capacity) {
        const ssize_t n = WriteSome(channel, bytes + written, count - written, waitMs);
        if (n < 0) {
            return DirectEnd::Failed;
        }
        if (n > 0) {
            RecordSent(bytes + written, static_cast<std::size_t>(n));
            written += static_cast<std::size_t>(n);
            TheLineMonitor().Pump();
            stall.Restart();
        } else if (stall.Expired()) {
            return DirectEnd::Stalled;
        }
    }
    return DirectEnd::Fits;
}

int SerialPort::SendBuffer(const std::uint8_t* bytes, int count) {
    if (!m_channel || bytes == nullptr || count <= 0) {
        return 0;
    }
    const std::size_t total = static_cast<std::size_t>(count);
    std::size_t sent = 0;
    WaitBound bound(SendBoundMs());
    bool direct = true;
    while (sent < total) {
        // What SendReady does before it reports the room; the room itself is
        // taken under the same lock as the bytes.
        TheLineMonitor().Pump();
        (void)ReadDriverStatus();
        if (direct) {
            const std::size_t before = sent;
            // After a device error the send thread meets it as usual.
            direct = WriteDirect(bytes, total, sent) != DirectEnd::Failed;
            if (sent != before) {
                bound.Restart();
            }
        }
        RoomSeen seen;
        const std::size_t accepted = Append(bytes + sent, total - sent, &seen, true);
        RecordSent(bytes + sent, accepted);
        sent += accepted;
        if (sent == total) {
            break;
        }
        if (accepted > 0) {
            bound.Restart();
        } else if (bound.Expired()) {
            break;
        }
        WaitForRoom(seen, bound);
    }
    return static_cast<int>(sent);
}

int SerialPort::SendReady() {
    if (!m_channel) {
        return 0;
    }
    TheLineMonitor().Pump();
    (void)ReadDriverStatus();
    std::lock_guard guard(m_channel->lock);
    const std::size_t used = m_channel->pending > 0
                                 ? m_channel->pending
                                 : static_cast<std::size_t>(OutputQueueCount(m_channel->fd.Get()));
    return m_channel->capacity > used ? static_cast<int>(m_channel->capacity - used) : 0;
}

int SerialPort::SendDone() {
    if (!m_channel) {
        return 1;
    }
    TheLineMonitor().Pump();
    std::lock_guard guard(m_channel->lock);
    // Bytes still in the driver's output queue are not sent either: a
    // flush or close now would drop them from the wire.
    return m_channel->pending == 0 && !m_channel->writeOutstanding &&
                   OutputQueueCount(m_channel->fd.Get()) == 0
               ? 1
               : 0;
}

void SerialPort::SendFlush() {
    if (!m_channel) {
        return;
    }
    {
        std::lock_guard guard(m_channel->lock);
        m_channel->pending = 0;
        if (m_channel->writeOutstanding) {
            m_channel->abortWrite = true;
        }
    }
    ::tcflush(Fd(), TCOFLUSH);
}

int SerialPort::ReceiveReady() {
    if (!m_channel) {
        return 0;
    }
    TheLineMonitor().Pump();
    (void)ReadDriverStatus();
    int count = InputQueueCount(Fd());
    if (!m_lookAheadFull && count > 0) {
        std::uint8_t byte = 0;
        if (::read(Fd(), &byte, 1) == 1) {
            RecordReceived(&byte, 1);
            m_lookAhead = byte;
            m_lookAheadFull = true;
            --count;
        }
    }
    return count + (m_lookAheadFull ? 1 : 0);
}

int SerialPort::ReceiveChar() {
    if (!m_channel) {
        return -1;
    }
    const WaitBound bound(kReceiveBoundMs);
    for (;;) {
        if (ReceiveReady() > 0) {
            m_lookAheadFull = false;
            return m_lookAhead;
        }
        if (bound.Expired()) {
            return -1;
        }
        SleepOneMillisecond();
    }
}

int SerialPort::ReceiveNext() {
    return ReceiveReady() > 0 ? m_lookAhead : 0;
}

int SerialPort::ReceiveBuffer(std::uint8_t* buffer, int size) {
    if (!m_channel || buffer == nullptr || size <= 0) {
        return 0;
    }
    int wanted = std::min(ReceiveReady(), size);
    int copied = 0;
    if (wanted > 0 && m_lookAheadFull) {
        buffer[copied++] = m_lookAhead;
        m_lookAheadFull = false;
        --wanted;
    }
    if (wanted > 0) {
        const ssize_t n = ::read(Fd(), buffer + copied, static_cast<std::size_t>(wanted));
        if (n > 0) {
            RecordReceived(buffer + copied, static_cast<std::size_t>(n));
        }
        copied += n > 0 ? static_cast<int>(n) : 0;
    }
    return copied;
}

void SerialPort::ReceiveFlush() {
    if (m_channel) {
        ::tcflush(Fd(), TCIFLUSH);
    }
}

SerialPort::DriverStatus SerialPort::ReadDriverStatus() {
    DriverStatus status;
    const LineCounters now = ReadLineCounters(Fd());
    if (now.bufferOverrun != m_counters.bufferOverrun) {
        status.errors |= SER_STATE_INPUT_OVERFLOW;
    }
    if (now.overrun != m_counters.overrun) {
        status.errors |= SER_STATE_OVERRUN;
    }
    if (now.parity != m_counters.parity) {
        status.errors |= SER_STATE_PARITY;
    }
    if (now.frame != m_counters.frame) {
        status.errors |= SER_STATE_FRAMING;
    }
    status.breakReceived = now.breaks != m_counters.breaks;
    m_counters = now;
    return status;
}

int SerialPort::Control(std::uint32_t command) {
    if (!m_channel) {
        return 0;
    }
    TheLineMonitor().Pump();
    const DriverStatus status = ReadDriverStatus();
    const int fd = Fd();
    if (command & SER_CONTROL_RTS_ON) {
        SetModemLine(fd, ModemLine::Rts, true);
        m_rts = true;
    }
    if (command & SER_CONTROL_DTR_ON) {
        SetModemLine(fd, ModemLine::Dtr, true);
        m_dtr = true;
    }
    if (command & SER_CONTROL_RTS_OFF) {
        SetModemLine(fd, ModemLine::Rts, false);
        m_rts = false;
    }
    if (command & SER_CONTROL_DTR_OFF) {
        SetModemLine(fd, ModemLine::Dtr, false);
        m_dtr = false;
    }
    if (command & SER_CONTROL_BREAK_ON) {
        SetBreak(fd, true);
        m_break = true;
    }
    if (command & SER_CONTROL_BREAK_OFF) {
        SetBreak(fd, false);
        m_break = false;
    }
    if (command & SER_CONTROL_RESUME) {
        ::tcflow(fd, TCOON);
    }
    if (command & SER_CONTROL_HOLD) {
        ::tcflow(fd, TCOOFF);
    }
    // XON and XOFF are SER_XON and SER_XOFF here, whatever the record
    // holds; written straight to the driver, ahead of the send buffer.
    if (command & SER_CONTROL_SEND_XON) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &kXon, 1);
    }
    if (command & SER_CONTROL_SEND_XOFF) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &kXoff, 1);
    }
    switch (command & SER_QUERY_MASK) {
    case SER_QUERY_RTS:
        return m_rts ? 1 : 0;
    case SER_QUERY_DTR:
        return m_dtr ? 1 : 0;
    case SER_QUERY_CTS:
        return ReadModemInputs(fd).cts ? SER_LINE_CTS : 0;
    case SER_QUERY_DSR:
        return ReadModemInputs(fd).dsr ? SER_LINE_DSR : 0;
    case SER_QUERY_BREAK_RECEIVED:
        return status.breakReceived ? SER_LINE_BREAK_RECEIVED : 0;
    case SER_QUERY_RING:
        return ReadModemInputs(fd).ring ? SER_LINE_RING : 0;
    case SER_QUERY_CARRIER:
        return ReadModemInputs(fd).carrier ? SER_LINE_CARRIER : 0;
    case SER_QUERY_BREAK_SET:
        return m_break ? 1 : 0;
    default:
        return 0;
    }
}

int SerialPort::State() {
    if (!m_channel) {
        return 0;
    }
    TheLineMonitor().Pump();
    int bits = ReadDriverStatus().errors;
    {
        std::lock_guard guard(m_channel->lock);
        if (m_channel->capacity > 0 && m_channel->pending >= m_channel->capacity) {
            bits |= SER_STATE_SEND_BUFFER_FULL;
        }
    }
    const ModemInputs inputs = ReadModemInputs(Fd());
    if (inputs.known && ((m_params.handshake == SER_HANDSHAKE_RTS_CTS && !inputs.cts) ||
                         (m_params.handshake == SER_HANDSHAKE_DTR_DSR && !inputs.dsr))) {
        bits |= SER_STATE_OUTPUT_HELD;
    }
    return bits;
}

} // namespace tambrel
