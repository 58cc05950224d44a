// The Par exports. Buffered access writes the port's printer device (lp)
// and reads the printer status from it; direct access goes to the port's
// registers (parallel_registers.h) once ParOpen has read the port's base
// address from the settings. A port whose base address is 0 has no direct
// access: it reads 0 and writes nothing.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/caught_exception.h"
#include "platform/unique_fd.h"

#include "comm/export_guard.h"
#include "comm/parallel.h"
#include "comm/parallel_registers.h"
#include "comm/serial.h"
#include "comm/serial_settings.h"
#include "comm/tambrel.h"

namespace tambrel {
namespace {

constexpr int kParallelPorts = 4;
// Ports 3 and 4 have no default address, so they get direct access only through a setting.
constexpr std::uint16_t kDefaultBase[kParallelPorts] = {0x378, 0x278, 0, 0};
constexpr std::uint32_t kSendBoundMs = 1000;
// How long one wait for the printer lasts before ParSendChar tries the write again and looks at
// its time limit.
constexpr int kWritePollMs = 20;
constexpr char kParallelInfo[] = "Tambrel-Parallel/Win32 V1.00 * 17-Nov-1998";
constexpr int kParallelVersion = 256;
constexpr int kHardwareInfoSize = 4;
constexpr std::uint8_t kInputDirection = 0x20;

// ParState bits.
constexpr int kIoError = 1;
constexpr int kTimeout = 2;
constexpr int kNotSelected = 4;
constexpr int kOutOfPaper = 8;

// One port's state. The printer device and the registers are independent: ParClose releases the
// printer only, while `base` and `registers` stay usable for direct access.
struct ParallelPort {
    platform::UniqueFd printer; // the lp device while open
    std::uint16_t base = 0;     // 0: unknown, no direct access
    std::unique_ptr<ParallelRegisterDevice> registers;
    bool registersTried = false;
    int errors = 0; // gathered since the last ParState or ParControl
};

struct PortTable {
    std::array<ParallelPort, kParallelPorts> ports;
};

// Made by the library's start (ParallelModuleStart), so that it outlives the
// module's end.
PortTable& Table() {
    static PortTable table;
    return table;
}

// Null for a port outside 1 to 4, open or not.
ParallelPort* PortOf(int port) {
    if (port < 1 || port > kParallelPorts) {
        return nullptr;
    }
    return &Table().ports[static_cast<std::size_t>(port - 1)];
}

// Null also when the printer device is not open. The buffered calls use this one and so return 0
// on a closed port.
ParallelPort* OpenPortOf(int port) {
    ParallelPort* entry = PortOf(port);
    return entry != nullptr && entry->printer ? entry : nullptr;
}

// "LPT<n>Base" of section "386Enh", hexadecimal; the default as "%04X".
std::uint16_t ReadBaseAddress(int port) {
    char fallback[8];
    std::snprintf(fallback, sizeof fallback, "%04X", kDefaultBase[port - 1]);
    const std::string text =
        ReadTambrelSetting("386Enh", "LPT" + std::to_string(port) + "Base", fallback);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // Text without a leading hexadecimal number gives 0, which turns direct access off. So does a
    // value above 0xFFFF: "10378" cut to 16 bits would be 0x378, the address of another port.
    // Characters after the number are ignored.
    return end != text.c_str() && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

// The register device of a port with a known base address, opened at its
// first use; null without one.
ParallelRegisterDevice* RegistersOf(int port) {
    ParallelPort* entry = PortOf(port);
    if (entry == nullptr || entry->base == 0) {
        return nullptr;
    }
    // The attempt is remembered, not just its success; otherwise a device that cannot be opened
    // would be tried again at every register access. ParOpen clears the mark.
    if (!entry->registersTried) {
        entry->registersTried = true;
        entry->registers = OpenParallelRegisterDevice(port);
    }
    return entry->registers.get();
}

// 0 can mean no direct access, a failed read or a register that holds 0; callers cannot tell these
// apart.
int ReadRegister(int port, ParallelRegister which) {
    ParallelRegisterDevice* registers = RegistersOf(port);
    std::uint8_t value = 0;
    if (registers == nullptr || !registers->Read(which, value)) {
        return 0;
    }
    return value;
}

void WriteRegister(int port, ParallelRegister which, std::uint8_t value) {
    if (ParallelRegisterDevice* registers = RegistersOf(port)) {
        (void)registers->Write(which, value);
    }
}

// Reads and clears the error flags: the printer's status lines and the
// errors that writes met since the last read.
int TakeErrors(ParallelPort& entry) {
    int errors = entry.errors;
    entry.errors = 0;
    int status = 0;
    // If the status cannot be read, only the errors gathered from writes are returned.
    if (::ioctl(entry.printer.Get(), LPGETSTATUS, &status) == 0) {
        // The error line is active low: a cleared bit reports the error. The selected line below
        // also counts when cleared, the paper line when set.
        if ((status & LP_PERRORP) == 0) {
            errors |= kIoError;
        }
        if ((status & LP_PSELECD) == 0) {
            errors |= kNotSelected;
        }
        if ((status & LP_POUTPA) != 0) {
            errors |= kOutOfPaper;
        }
    }
    return errors;
}

} // namespace

void ParallelModuleStart() noexcept {
    try {
        for (ParallelPort& port : Table().ports) {
            port = ParallelPort{};
        }
    } catch (...) {
        TraceCaughtException("ParallelModuleStart", "the port table is not cleared");
    }
}

// Releases the descriptors and register devices of each port; the table itself lives on.
void ParallelModuleEnd() noexcept {
    try {
        for (ParallelPort& port : Table().ports) {
            port.printer.Reset();
            port.registers.reset();
            port.registersTried = false;
        }
    } catch (...) {
        TraceCaughtException("ParallelModuleEnd", "a port is not released");
    }
}

} // namespace tambrel

using tambrel::Guarded;

extern "C" {

// Returns the port number, or 0 with the reason in `flags`. On success `flags` is set to 0, and a
// null pointer is allowed.
int ParOpen(int port, uint32_t* flags) noexcept {
    return Guarded(0, [&] {
        std::uint32_t result = 0;
        tambrel::ParallelPort* entry = tambrel::PortOf(port);
        if (entry == nullptr) {
            result = TAMBREL_FLAG_BAD_PORT;
        } else if (entry->printer) {
            result = TAMBREL_FLAG_ALREADY_OPEN;
        } else {
            // O_NONBLOCK makes a write to a busy printer return EAGAIN at once; without it,
            // ParSendChar could hang in write and never reach its time limit.
            platform::UniqueFd fd(::open(tambrel::PrinterDevicePath(port).c_str(),
                                         O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat info {};
            // Only a character device, and no sharing with another program.
            if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISCHR(info.st_mode) ||
                ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
                result = TAMBREL_FLAG_NOT_OPENABLE;
            } else {
                // The entry changes only after every check has passed. On a failure `fd` closes at
                // the end of the block and a lock already taken goes with it.
                entry->printer = std::move(fd);
                entry->errors = 0;
                entry->base = tambrel::ReadBaseAddress(port);
                // The register device follows the settings read now.
                entry->registers.reset();
                entry->registersTried = false;
            }
        }
        if (flags != nullptr) {
            *flags = result;
        }
        return result == 0 ? port : 0;
    });
}

// Closing the descriptor also gives up the lock taken in ParOpen, so another program can open the
// printer.
void ParClose(int port) noexcept {
    if (tambrel::ParallelPort* entry = tambrel::PortOf(port)) {
        entry->printer.Reset();
    }
}

// Returns 1 once the device has taken the byte. A 0 stands for a closed port, a write error or a
// timeout; the last two are noted in `errors` for the next ParState or ParControl.
int ParSendChar(int port, uint8_t byte) noexcept {
    return Guarded(0, [&] {
        tambrel::ParallelPort* entry = tambrel::OpenPortOf(port);
        if (entry == nullptr) {
            return 0;
        }
        // The printer may never take the byte: the wait ends after a second.
        const tambrel::WaitBound bound(tambrel::kSendBoundMs);
        for (;;) {
            const ssize_t n = ::write(entry->printer.Get(), &byte, 1);
            if (n == 1) {
                return 1;
            }
            // EAGAIN and EINTR, like a write of 0 bytes, only mean "not yet" and lead to another
            // try.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                entry->errors |= tambrel::kIoError;
                return 0;
            }
            // Checked after the write, so the byte is tried at least once however late the call
            // runs.
            if (bound.Expired()) {
                entry->errors |= tambrel::kTimeout;
                return 0;
            }
            // Waits up to 20 ms for room instead of spinning. The result is not needed, as the
            // next write shows whether the printer is ready.
            pollfd p{entry->printer.Get(), POLLOUT, 0};
            ::poll(&p, 1, tambrel::kWritePollMs);
        }
    });
}

// Returns how many bytes were taken. It stops at the first byte that fails, so a dead printer
// costs about one second, not one per byte; a slow one gets a new second for each byte.
int ParSendBuffer(int port, const uint8_t* bytes, int count) noexcept {
    if (bytes == nullptr || count <= 0) {
        return 0;
    }
    int sent = 0;
    while (sent < count && ParSendChar(port, bytes[sent]) == 1) {
        ++sent;
    }
    return sent;
}

// Answers one question about the printer per call, chosen by bits 8 to 11, and resets the printer
// when bit 0 is set. The gathered errors are cleared whatever is asked, so a query for one flag
// drops the others as well.
int ParControl(int port, uint32_t command) noexcept {
    return Guarded(0, [&] {
        tambrel::ParallelPort* entry = tambrel::OpenPortOf(port);
        if (entry == nullptr) {
            return 0;
        }
        // Taken before the reset: command 0x201 tells whether the printer was deselected before it
        // was reset.
        const int errors = tambrel::TakeErrors(*entry);
        if (command & 0x0001) {
            ::ioctl(entry->printer.Get(), LPRESET);
        }
        switch (command & 0x0F00) {
        case 0x200:
            return (errors & tambrel::kNotSelected) != 0 ? 1 : 0;
        case 0x300:
            return (errors & tambrel::kOutOfPaper) != 0 ? 1 : 0;
        case 0x400:
            return (errors & tambrel::kIoError) != 0 ? 1 : 0;
        default:
            return 0;
        }
    });
}

// The state bits added together, for example 4 + 8 = 12 for a printer that is not selected and has
// no paper. Gathered write errors are cleared by the call, and a closed port gives 0 just like one
// without errors.
int ParState(int port) noexcept {
    return Guarded(0, [&] {
        tambrel::ParallelPort* entry = tambrel::OpenPortOf(port);
        return entry != nullptr ? tambrel::TakeErrors(*entry) : 0;
    });
}

// Needs a known base address, not an open printer device; the same holds for the other direct
// calls.
int ParDirectIn(int port) noexcept {
    return Guarded(0, [&] { return tambrel::ReadRegister(port, tambrel::ParallelRegister::Data); });
}

int ParReadChar(int port) noexcept {
    return ParDirectIn(port);
}

void ParDirectOut(int port, uint8_t byte) noexcept {
    Guarded(0, [&] {
        tambrel::WriteRegister(port, tambrel::ParallelRegister::Data, byte);
        return 0;
    });
}

int ParDirectState(int port) noexcept {
    return Guarded(0,
                   [&] { return tambrel::ReadRegister(port, tambrel::ParallelRegister::Status); });
}

// Replaces the whole control register, so the direction bit set by ParSetDataDirection is
// overwritten too.
void ParDirectSetState(int port, uint8_t byte) noexcept {
    Guarded(0, [&] {
        tambrel::WriteRegister(port, tambrel::ParallelRegister::Control, byte);
        return 0;
    });
}

void ParSetDataDirection(int port, int input) noexcept {
    Guarded(0, [&] {
        // Read first so that the other control lines keep their state: 0x0C becomes 0x2C for input
        // and 0x0C again for output.
        const int control = tambrel::ReadRegister(port, tambrel::ParallelRegister::Control);
        const int changed = input != 0 ? (control | tambrel::kInputDirection)
                                       : (control & ~tambrel::kInputDirection);
        tambrel::WriteRegister(port, tambrel::ParallelRegister::Control,
                               static_cast<std::uint8_t>(changed));
        return 0;
    });
}

// Copies the first `size` bytes of a 4-byte record and returns 1; a size above 4 is refused
// because the record has no more to give.
int ParGetHardwareInfo(int port, void* buffer, int size) noexcept {
    const tambrel::ParallelPort* entry = tambrel::OpenPortOf(port);
    if (entry == nullptr || buffer == nullptr || size < 0 || size > tambrel::kHardwareInfoSize) {
        return 0;
    }
    // Its own length, a zero, then the base address with the low byte first: 0x378 gives 4, 0,
    // 0x78, 0x03.
    const unsigned char record[tambrel::kHardwareInfoSize] = {
        tambrel::kHardwareInfoSize, 0, static_cast<unsigned char>(entry->base & 0xFF),
        static_cast<unsigned char>(entry->base >> 8)};
    std::memcpy(buffer, record, static_cast<std::size_t>(size));
    return 1;
}

int ParGetInfo(char* buffer, int size) noexcept {
    return tambrel::CopyInfoText(tambrel::kParallelInfo, buffer, size);
}

int ParGetVersion(void) noexcept {
    return tambrel::kParallelVersion;
}

} // extern "C"
