/*
 * Turns port operations into termios calls and tty ioctls on a descriptor that the caller owns.
 * OpenSerialDevice yields that descriptor, ApplyLineSettings then sets mode, framing, flow control
 * and rate, and the remaining functions work on modem lines, breaks, counters and queues. No state
 * is kept here between calls. Failed queries give zeros or false values instead of an error, so
 * callers must accept "unknown" as an ordinary answer.
 */
#include "comm/serial_driver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tambrel {
namespace {

// B0 serves as the mark for "no constant". It must not be set as a speed, because termios takes B0
// as a request to hang up.
speed_t StandardSpeed(std::uint32_t baud) {
    switch (baud) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

} // namespace

platform::Result<platform::UniqueFd> OpenSerialDevice(const std::string& path) {
    // O_NOCTTY keeps the tty from becoming the program's controlling terminal, and O_CLOEXEC keeps
    // the descriptor, and the lock tied to it, from passing to programs started later.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return platform::Error{path + ": " + std::strerror(errno)};
    }
    // Tested before the lock and the ioctls, so an ordinary file or another kind of device is
    // turned away with a clear message.
    if (!::isatty(fd.Get())) {
        return platform::Error{path + ": not a terminal device"};
    }
    // No sharing: an advisory lock against other programs that lock the
    // device, and exclusive mode against those that do not.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return platform::Error{path + ": in use"};
    }
    ::ioctl(fd.Get(), TIOCEXCL);
    return fd;
}

// Starts from the device's present settings and changes only the bits named here. The flags set
// further down rely on the clearing at the top: without it, parity or flow control from an earlier
// call would remain.
bool ApplyLineSettings(int fd, const SerParams& params) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    // Binary mode: no translation, no signals, no echo, breaks and errors
    // are not turned into anything but data.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    // CREAD switches the receiver on. CLOCAL ignores the carrier line, so a cable without carrier
    // does not hang up the port. HUPCL was cleared above, so closing the device does not drop the
    // modem lines.
    t.c_cflag |= CREAD | CLOCAL;
    // Reads return at once with whatever is queued.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    switch (params.dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    // CMSPAR makes the parity bit constant: with PARODD it is always 1 (mark), without PARODD
    // always 0 (space). N and 0 fall to the default and send no parity bit.
    switch (params.parity) {
    case 'E':
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
        break;
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
        break;
    case 'M':
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        t.c_iflag |= INPCK;
        break;
    case 'S':
        t.c_cflag |= PARENB | CMSPAR;
        t.c_iflag |= INPCK;
        break;
    default:
        break;
    }
    if (params.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    }
    // Set for every handshake, but they take effect only when IXON or IXOFF is on.
    t.c_cc[VSTART] = static_cast<cc_t>(params.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(params.xoffChar);
    switch (params.handshake) {
    case SER_HANDSHAKE_RTS_CTS:
        t.c_cflag |= CRTSCTS;
        break;
    case SER_HANDSHAKE_XON_XOFF:
        // Transmission goes on after this side sent XOFF (no IXANY needed).
        t.c_iflag |= IXON | IXOFF;
        break;
    default:
        // None; DTR/DSR has no termios form: the send thread holds
        // output while DSR is off.
        break;
    }
    // For a rate such as 115200 / 7 = 16457 there is no constant, so the old speed stays in the
    // structure for now.
    const speed_t speed = StandardSpeed(params.baud);
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        return false;
    }
    // The custom rate must come after tcsetattr: SetCustomBaudRate reads the settings back and
    // replaces only the speed, while a later tcsetattr would overwrite it.
    return speed != B0 || SetCustomBaudRate(fd, params.baud);
}

// TIOCMBIS and TIOCMBIC touch only the given bit, so the other modem line keeps its level.
bool SetModemLine(int fd, ModemLine line, bool on) {
    int bits = line == ModemLine::Rts ? TIOCM_RTS : TIOCM_DTR;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

ModemInputs ReadModemInputs(int fd) {
    ModemInputs inputs;
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) {
        return inputs;
    }
    inputs.known = true;
    inputs.cts = (bits & TIOCM_CTS) != 0;
    inputs.dsr = (bits & TIOCM_DSR) != 0;
    inputs.ring = (bits & TIOCM_RI) != 0;
    inputs.carrier = (bits & TIOCM_CD) != 0;
    return inputs;
}

// The counts are running totals, so new events show as the difference between two readings.
LineCounters ReadLineCounters(int fd) {
    LineCounters counters;
    serial_icounter_struct icount{};
    if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        return counters;
    }
    counters.frame = icount.frame;
    counters.overrun = icount.overrun;
    counters.parity = icount.parity;
    counters.breaks = icount.brk;
    counters.bufferOverrun = icount.buf_overrun;
    return counters;
}

void SetBreak(int fd, bool on) {
    ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK);
}

int InputQueueCount(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? count : 0;
}

int OutputQueueCount(int fd) {
    int count = 0;
    return ::ioctl(fd, TIOCOUTQ, &count) == 0 && count > 0 ? count : 0;
}

} // namespace tambrel
