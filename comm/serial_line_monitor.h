// The serial line monitor: every byte the serial ports send or receive is
// recorded in one process-wide ring while the trace viewer has any category
// on, and pumped from there to the viewer as data-byte records while it
// asks for serial data (category bit 0x1). PINs and passwords are recorded
// as '*' (SecretMask, one per port and direction, kept by the port).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "comm/tambrel.h"

namespace tambrel {

inline constexpr std::uint16_t kMonitorSent = SER_MONITOR_SENT;
inline constexpr std::uint16_t kMonitorReceived = SER_MONITOR_RECEIVED;

class LineMonitor {
public:
    // Empties the ring (library start).
    void Start();
    // The recording switch: on while the viewer's mask is not 0.
    void ReadRecordingSwitch();
    [[nodiscard]] bool IsRecording() const { return m_recording.load(std::memory_order_relaxed); }

    // Records one byte when recording; a full ring drops it.
    void Record(std::uint8_t byte, std::uint16_t direction);

    // SerLineMonitorOn: the viewer's mask has the serial-data bit.
    [[nodiscard]] bool SerialDataWanted();
    // SerLineMonitor: the oldest entry, re-reading the serial-data bit at
    // the first call and every 100th call after.
    [[nodiscard]] bool Take(std::uint8_t& byte, std::uint16_t& direction);

    // Up to 100 entries to the viewer (while recording).
    void Pump();
    // Every entry to the viewer (SerClose while recording).
    void Drain();

private:
    struct Entry {
        std::uint8_t byte;
        std::uint16_t direction;
    };
    static constexpr std::size_t kRingSize = 16000;
    static constexpr int kPumpBatch = 100;
    static constexpr unsigned kRereadEvery = 100;

    [[nodiscard]] bool Pop(Entry& entry);
    void Send(const Entry& entry);

    std::mutex m_mutex; // the ring and its indices
    std::array<Entry, kRingSize> m_ring{};
    std::size_t m_read = 0;
    std::size_t m_write = 0;
    std::atomic<bool> m_recording{false};
    bool m_on = false;
    unsigned m_calls = 0;
};

[[nodiscard]] LineMonitor& TheLineMonitor();

} // namespace tambrel
