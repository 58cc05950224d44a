// The serial driver under a Tambrel port: a tty file descriptor driven
// through termios and the tty ioctls. Everything here is a thin call on the
// descriptor; the port's state (what was set, what is queued) is kept by
// the port itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

#include "comm/tambrel.h"

namespace tambrel {

// Opens a tty for reading and writing without waiting for carrier, as the
// only user: the open fails when another program holds the device.
[[nodiscard]] platform::Result<platform::UniqueFd> OpenSerialDevice(const std::string& path);

// Applies the line settings of a checked record: raw binary mode, reads
// that return at once, the record's rate, framing and flow control.
[[nodiscard]] bool ApplyLineSettings(int fd, const SerParams& params);

enum class ModemLine { Rts, Dtr };
// Raises or lowers RTS or DTR; false where the device has no such line.
bool SetModemLine(int fd, ModemLine line, bool on);

// The modem-control inputs; `known` is false where the device has none (a pty).
struct ModemInputs {
    bool known = false;
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool carrier = false;
};
[[nodiscard]] ModemInputs ReadModemInputs(int fd);

// The driver's counters of line events; zero where the device keeps none.
struct LineCounters {
    int frame = 0;
    int overrun = 0;
    int parity = 0;
    int breaks = 0;
    int bufferOverrun = 0;
};
[[nodiscard]] LineCounters ReadLineCounters(int fd);

void SetBreak(int fd, bool on);

// Bytes waiting in the driver's input and output queues (0 when unknown).
[[nodiscard]] int InputQueueCount(int fd);
[[nodiscard]] int OutputQueueCount(int fd);

// Sets a rate that has no termios constant (serial_baud.cpp).
[[nodiscard]] bool SetCustomBaudRate(int fd, std::uint32_t baud);

} // namespace tambrel
