// One serial port of Tambrel's port table (handles 1 to 32) on a tty.
// Sending queues: each open port has a send thread that takes every burst
// of queued bytes into one write block and writes it to the device, so
// callers never wait for the driver for what fits the send buffer. A caller
// that must wait anyway (more than the buffer holds, the thread idle)
// writes the excess itself, saving a hand-over per buffer. Receiving never waits in the
// driver either: one byte can be held ahead, so that the count of waiting
// bytes and a peek at the next one need no blocking read.
//
// One port is used by one caller thread at a time; the port lock guards
// only what the send thread shares (the send buffer, its count, the write
// block).
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "comm/serial_driver.h"
#include "comm/serial_secret_mask.h"
#include "comm/tambrel.h"

namespace tambrel {

class WaitBound;

struct SendChannel;

class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    void SetNumber(int number) { m_number = number; }
    [[nodiscard]] bool IsOpen() const { return m_channel != nullptr; }

    // Opens the port's device with a checked record; returns the flag bits
    // it adds (an error bit: the port stays closed).
    [[nodiscard]] std::uint32_t Open(const SerParams& params);
    // Applies a checked record to the open port; returns the bits it adds.
    [[nodiscard]] std::uint32_t SetParams(const SerParams& params);
    // The last stored record (all zero before the first open).
    [[nodiscard]] const SerParams& StoredParams() const { return m_params; }
    void Close();

    [[nodiscard]] int SendChar(std::uint8_t byte);
    [[nodiscard]] int SendBuffer(const std::uint8_t* bytes, int count);
    [[nodiscard]] int SendReady();
    [[nodiscard]] int SendDone();
    void SendFlush();

    [[nodiscard]] int ReceiveReady();
    [[nodiscard]] int ReceiveChar();
    [[nodiscard]] int ReceiveNext();
    [[nodiscard]] int ReceiveBuffer(std::uint8_t* buffer, int size);
    void ReceiveFlush();

    [[nodiscard]] int Control(std::uint32_t command);
    [[nodiscard]] int State();

private:
    struct DriverStatus {
        int errors = 0; // SER_STATE_INPUT_OVERFLOW to SER_STATE_FRAMING
        bool breakReceived = false;
    };

    // Reads (and so clears) the driver's error counters since the last read.
    DriverStatus ReadDriverStatus();
    void ResetLine();
    void SetPhysicalLines();
    void AbortOutstandingWrite();
    // The send thread's counts a sender saw before it waits for room.
    struct RoomSeen {
        std::uint64_t events = 0;
        std::uint64_t writes = 0;
    };
    // Appends what fits into the free room (with `withinDriverRoom`, the room
    // as SendReady reports it) and wakes the send thread; `seen` gets the
    // counts at that moment.
    [[nodiscard]] std::size_t Append(const std::uint8_t* bytes, std::size_t count, RoomSeen* seen,
                                     bool withinDriverRoom);
    // How the caller's own writes ended: what is left fits the send buffer,
    // the driver took nothing for a while (the thread waits for it from
    // here), or the device failed.
    enum class DirectEnd { Fits, Stalled, Failed };
    // With the send thread idle and more to send than the send buffer holds,
    // the caller would only wait for the thread: it writes to the driver
    // itself until what is left fits. `written` grows by what went out.
    [[nodiscard]] DirectEnd WriteDirect(const std::uint8_t* bytes, std::size_t count,
                                        std::size_t& written);
    [[nodiscard]] std::uint32_t SendBoundMs() const;
    void RecordSent(const std::uint8_t* bytes, std::size_t count);
    void RecordReceived(const std::uint8_t* bytes, std::size_t count);
    static void Record(SecretMask& mask, const std::uint8_t* bytes, std::size_t count,
                       std::uint16_t direction);
    void WaitForRoom(const RoomSeen& seen, const WaitBound& bound);
    [[nodiscard]] int Fd() const;

    int m_number = 0;
    std::shared_ptr<SendChannel> m_channel; // null while closed
    // A send thread that did not end within the bound of Close keeps its
    // channel; the port does not open again before it has ended.
    std::weak_ptr<SendChannel> m_lingering;
    std::thread m_sendThread;

    SerParams m_params{};
    std::uint8_t m_lookAhead = 0;
    bool m_lookAheadFull = false;
    bool m_rts = false;
    bool m_dtr = false;
    bool m_break = false;
    LineCounters m_counters;
    SecretMask m_sentMask;
    SecretMask m_receivedMask;
};

} // namespace tambrel
