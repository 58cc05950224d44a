/*
 * Carries serial bytes from the ports to the trace viewer through one ring shared by all ports.
 * Record puts bytes in, Take removes them through Pop, and Pump and Drain pass what Take gives to
 * the trace writer. Two switches control this: m_recording gates Record, Pump and Drain without a
 * lock, while m_on, guarded by the mutex, decides whether Pop hands anything out.
 */
#include "comm/serial_line_monitor.h"

#include "comm/serial_trace.h"

namespace tambrel {
namespace {

constexpr std::uint32_t kSerialDataCategory = 0x1;

} // namespace

LineMonitor& TheLineMonitor() {
    static LineMonitor monitor;
    return monitor;
}

// The recording switch starts off: nothing is recorded before a port opens,
// and SerOpen reads the switch, so the library's load asks the viewer nothing.
void LineMonitor::Start() {
    std::lock_guard lock(m_mutex);
    m_read = 0;
    m_write = 0;
    m_on = false;
    m_calls = 0;
    m_recording = false;
}

void LineMonitor::ReadRecordingSwitch() {
    m_recording.store(PortTraceWriter().QueryMask() != 0, std::memory_order_relaxed);
}

void LineMonitor::Record(std::uint8_t byte, std::uint16_t direction) {
    if (!IsRecording()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    // One slot stays empty so that equal indices can only mean an empty ring: 16000 slots hold at
    // most 15999 entries. When full, the new byte is dropped and the older ones stay.
    const std::size_t next = (m_write + 1) % kRingSize;
    if (next == m_read) {
        return;
    }
    m_ring[m_write] = Entry{byte, direction};
    m_write = next;
}

bool LineMonitor::SerialDataWanted() {
    return (PortTraceWriter().QueryMask() & kSerialDataCategory) != 0;
}

bool LineMonitor::Take(std::uint8_t& byte, std::uint16_t& direction) {
    bool reread = false;
    {
        std::lock_guard lock(m_mutex);
        // The counter runs from 0 to 99, so calls 1, 101, 201 and so on ask the viewer again.
        reread = m_calls == 0;
        m_calls = (m_calls + 1) % kRereadEvery;
    }
    if (reread) {
        // The mask query may open the pipe: not under the ring's lock.
        const bool on = SerialDataWanted();
        std::lock_guard lock(m_mutex);
        m_on = on;
    }
    Entry entry{};
    if (!Pop(entry)) {
        return false;
    }
    byte = entry.byte;
    direction = entry.direction;
    return true;
}

bool LineMonitor::Pop(Entry& entry) {
    std::lock_guard lock(m_mutex);
    if (!m_on || m_read == m_write) {
        return false;
    }
    entry = m_ring[m_read];
    m_read = (m_read + 1) % kRingSize;
    return true;
}

void LineMonitor::Send(const Entry& entry) {
    PortTraceWriter().WriteDataByte(entry.direction == kMonitorSent ? 1 : 0, entry.byte);
}

void LineMonitor::Pump() {
    if (!IsRecording()) {
        return;
    }
    std::uint8_t byte = 0;
    std::uint16_t direction = 0;
    for (int i = 0; i < kPumpBatch && Take(byte, direction); ++i) {
        Send(Entry{byte, direction});
    }
}

// Has no batch limit, unlike Pump. It ends when the ring is empty or serial data is switched off,
// and in the second case entries stay in the ring.
void LineMonitor::Drain() {
    if (!IsRecording()) {
        return;
    }
    std::uint8_t byte = 0;
    std::uint16_t direction = 0;
    while (Take(byte, direction)) {
        Send(Entry{byte, direction});
    }
}

} // namespace tambrel
