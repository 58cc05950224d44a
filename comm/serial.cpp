// The Ser exports: handle checks, the record check and the IrDA port 33,
// which Linux cannot open (its kernels have no IrDA any more), in front of
// the port table.
#include <array>
#include <cstring>
#include <string>

#include "base/caught_exception.h"

#include "comm/export_guard.h"
#include "comm/serial.h"
#include "comm/serial_line_monitor.h"
#include "comm/serial_params.h"
#include "comm/serial_port.h"
#include "comm/serial_settings.h"
#include "comm/tambrel.h"

namespace tambrel {
namespace {

// Ports 1 to 32 have an entry in the port table. Port 33 has none, so the functions that give it
// an answer of its own must test for it before the table lookup.
constexpr int kSerialPorts = 32;
constexpr int kIrdaPort = 33;
constexpr int kIrdaSendRoom = 1024;
constexpr char kSerialInfo[] = "Tambrel-Serial/Win32/M V5.20 * 07-Jul-2005";
constexpr int kSerialVersion = 1300;
constexpr int kHardwareInfoSize = 12;

// Gives each port its number once, when the table is built: index 0 becomes port 1 and index 31
// becomes port 32. PortOf relies on this offset of one.
struct PortTable {
    PortTable() {
        for (int i = 0; i < kSerialPorts; ++i) {
            ports[static_cast<std::size_t>(i)].SetNumber(i + 1);
        }
    }
    std::array<SerialPort, kSerialPorts> ports;
};

// Made by the library's start (SerialModuleStart), so that it outlives the
// module's end.
std::array<SerialPort, kSerialPorts>& Ports() {
    static PortTable table;
    return table.ports;
}

// The port of a handle 1 to 32, else null.
SerialPort* PortOf(int handle) {
    // The range is tested before the subtraction, so the index stays within 0 to 31. Handle 0,
    // which SerOpen returns on failure, and handle 33 both give null here.
    if (handle < 1 || handle > kSerialPorts) {
        return nullptr;
    }
    return &Ports()[static_cast<std::size_t>(handle - 1)];
}

// The port of a handle when it is open, else null.
SerialPort* OpenPortOf(int handle) {
    SerialPort* port = PortOf(handle);
    return port != nullptr && port->IsOpen() ? port : nullptr;
}

} // namespace

// Builds the port table before the line monitor is started. Being noexcept, it must catch
// everything itself: an exception that got out would end the process.
void SerialModuleStart() noexcept {
    try {
        (void)Ports();
        TheLineMonitor().Start();
    } catch (...) {
        TraceCaughtException("SerialModuleStart", "no line monitor");
    }
}

// Calls Close on all 32 ports whether or not they are open, so Close has to accept a port that was
// never opened.
void SerialModuleEnd() noexcept {
    try {
        for (SerialPort& port : Ports()) {
            port.Close();
        }
    } catch (...) {
        TraceCaughtException("SerialModuleEnd", "a port is not closed");
    }
}

// The text is cut to fit and is terminated whenever size is at least 1. With size 8 the serial
// information text becomes "Tambrel" and 7 is returned; with size 1 only the zero is written and 0
// is returned. Sizes of 0 or less must leave first, because size - 1 would turn into a huge
// unsigned count.
int CopyInfoText(std::string_view text, char* buffer, int size) noexcept {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

} // namespace tambrel

using tambrel::Guarded;
using tambrel::OpenPortOf;
using tambrel::PortOf;

extern "C" {

// Returns the port number as the handle, or 0 on failure, with the reasons in flags. The result
// starts as refused, so a null record needs no branch of its own. Port 33 is picked out before
// CheckSerParams, which would report it as a bad port instead of one that cannot be opened.
int SerOpen(SerParams* params, uint32_t* flags) noexcept {
    return Guarded(0, [&] {
        std::uint32_t result = TAMBREL_FLAG_REFUSED;
        int handle = 0;
        if (params != nullptr) {
            SerParams checked = tambrel::ReadSerParams(params);
            if (checked.port == tambrel::kIrdaPort) {
                result = TAMBREL_FLAG_NOT_OPENABLE;
            } else {
                result = tambrel::CheckSerParams(checked);
                // The corrected record goes back even when the check found errors, so the caller
                // can see what was changed. A record that claims to be larger than SerParams is
                // left untouched.
                if (checked.size <= tambrel::kSerParamsSize) {
                    tambrel::WriteSerParams(checked, params);
                }
                // Flags outside TAMBREL_FLAG_ERRORS only report corrections and do not stop the
                // open. PortOf is used without a null test, so the error mask has to include the
                // bad-port flag.
                if ((result & TAMBREL_FLAG_ERRORS) == 0) {
                    result |= PortOf(checked.port)->Open(checked);
                    // Open adds its own flags to those of the check, so the mask is tested again
                    // before the port number is given out as a handle.
                    handle = (result & TAMBREL_FLAG_ERRORS) == 0 ? checked.port : 0;
                }
            }
        }
        if (flags != nullptr) {
            *flags = result;
        }
        return handle;
    });
}

// The handle selects the port, yet the record's own port field still goes through CheckSerParams
// and must be within 1 to 32. The handle is judged before the record, so a null record on a closed
// port reports a bad port.
uint32_t SerSetParams(int handle, SerParams* params) noexcept {
    return Guarded(TAMBREL_FLAG_REFUSED, [&]() -> std::uint32_t {
        if (handle == tambrel::kIrdaPort) {
            return TAMBREL_FLAG_ERRORS;
        }
        tambrel::SerialPort* port = OpenPortOf(handle);
        if (port == nullptr) {
            return TAMBREL_FLAG_BAD_PORT;
        }
        if (params == nullptr) {
            return TAMBREL_FLAG_REFUSED;
        }
        SerParams checked = tambrel::ReadSerParams(params);
        std::uint32_t flags = tambrel::CheckSerParams(checked);
        if (checked.size <= tambrel::kSerParamsSize) {
            tambrel::WriteSerParams(checked, params);
        }
        // On an error the port keeps its present settings, although the caller's record may
        // already hold corrected values.
        if (flags & TAMBREL_FLAG_ERRORS) {
            return flags;
        }
        return flags | port->SetParams(checked);
    });
}

// Uses PortOf rather than OpenPortOf, so the stored record can be read while the port is closed.
// The caller must fill in the size field beforehand: it sets how many bytes are copied. A size of
// 0 copies nothing and still returns 1.
int SerGetParams(int handle, SerParams* params) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = PortOf(handle);
        if (port == nullptr || params == nullptr) {
            return 0;
        }
        std::uint16_t size = 0;
        std::memcpy(&size, params, sizeof size);
        if (size > tambrel::kSerParamsSize) {
            return 0;
        }
        std::memcpy(params, &port->StoredParams(), size);
        return 1;
    });
}

void SerClose(int handle) noexcept {
    Guarded(0, [&] {
        if (tambrel::SerialPort* port = PortOf(handle)) {
            port->Close();
        }
        // Drained after Close, so that bytes recorded up to the end of the port still reach the
        // viewer. This runs for an invalid handle too.
        tambrel::TheLineMonitor().Drain();
        return 0;
    });
}

int SerSendChar(int handle, uint8_t byte) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->SendChar(byte) : 0;
    });
}

int SerSendBuffer(int handle, const uint8_t* bytes, int count) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->SendBuffer(bytes, count) : 0;
    });
}

int SerSendReady(int handle) noexcept {
    return Guarded(0, [&] {
        // Answered before the lookup, since handle 33 has no table entry and would otherwise give
        // 0.
        if (handle == tambrel::kIrdaPort) {
            return tambrel::kIrdaSendRoom;
        }
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->SendReady() : 0;
    });
}

int SerSendDone(int handle) noexcept {
    // A port that is not open counts as done, so a caller that loops until the output is sent does
    // not hang on it.
    return Guarded(1, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->SendDone() : 1;
    });
}

void SerSendFlush(int handle) noexcept {
    Guarded(0, [&] {
        if (tambrel::SerialPort* port = OpenPortOf(handle)) {
            port->SendFlush();
        }
        return 0;
    });
}

int SerReceiveReady(int handle) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->ReceiveReady() : 0;
    });
}

int SerReceiveChar(int handle) noexcept {
    // No byte is reported as -1, which lies outside 0 to 255, because 0 is a valid received byte.
    return Guarded(-1, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->ReceiveChar() : -1;
    });
}

int SerReceiveNext(int handle) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->ReceiveNext() : 0;
    });
}

int SerReceiveLast(int handle) noexcept {
    return SerReceiveNext(handle);
}

int SerReceiveBuffer(int handle, uint8_t* buffer, int size) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->ReceiveBuffer(buffer, size) : 0;
    });
}

void SerReceiveFlush(int handle) noexcept {
    Guarded(0, [&] {
        if (tambrel::SerialPort* port = OpenPortOf(handle)) {
            port->ReceiveFlush();
        }
        return 0;
    });
}

int SerControl(int handle, uint32_t command) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->Control(command) : 0;
    });
}

int SerState(int handle) noexcept {
    return Guarded(0, [&] {
        tambrel::SerialPort* port = OpenPortOf(handle);
        return port != nullptr ? port->State() : 0;
    });
}

int SerGetInfo(char* buffer, int size) noexcept {
    return tambrel::CopyInfoText(tambrel::kSerialInfo, buffer, size);
}

int SerGetVersion(void) noexcept {
    return tambrel::kSerialVersion;
}

// The port need not be open. Port 33 is accepted here as well, although SerOpen refuses it.
int SerGetDevicePath(int port, char* buffer, int size) noexcept {
    return Guarded(0, [&] {
        const std::string device =
            port >= 1 && port <= tambrel::kIrdaPort ? tambrel::SerialDevicePath(port) : "";
        return tambrel::CopyInfoText(device, buffer, size);
    });
}

int SerGetChip(int /*handle*/) noexcept {
    return 0;
}

// A size below 12 gets the leading part of the record, and a size of 0 copies nothing but still
// returns 1. Larger sizes are refused, as the copy would read past the record.
int SerGetHardwareInfo(int handle, void* buffer, int size) noexcept {
    if (OpenPortOf(handle) == nullptr || buffer == nullptr || size < 0 ||
        size > tambrel::kHardwareInfoSize) {
        return 0;
    }
    // 16-bit record size, 16-bit 0, 16-bit chip type, 32-bit "chip type 4"
    // flag, 16-bit 0; little-endian.
    unsigned char record[tambrel::kHardwareInfoSize] = {};
    // Filled byte by byte because the 32-bit flag starts at offset 6, where a plain struct would
    // insert padding. The chip type takes offsets 4 and 5, the flag 6 to 9 and the last zero field
    // 10 and 11; bytes not set here stay 0.
    record[0] = tambrel::kHardwareInfoSize;
    const int chip = SerGetChip(handle);
    record[4] = static_cast<unsigned char>(chip & 0xFF);
    record[5] = static_cast<unsigned char>((chip >> 8) & 0xFF);
    record[6] = chip == 4 ? 1 : 0;
    std::memcpy(buffer, record, static_cast<std::size_t>(size));
    return 1;
}

int SerLineMonitorOn(void) noexcept {
    return Guarded(0, [] { return tambrel::TheLineMonitor().SerialDataWanted() ? 1 : 0; });
}

// Takes the oldest entry out of the same ring that Pump and Drain empty, so a byte fetched here no
// longer goes to the viewer. The entry is used up even when both pointers are null; on a return of
// 0 neither target is written.
int SerLineMonitor(uint8_t* byte, uint16_t* flags) noexcept {
    return Guarded(0, [&] {
        std::uint8_t value = 0;
        std::uint16_t direction = 0;
        if (!tambrel::TheLineMonitor().Take(value, direction)) {
            return 0;
        }
        if (byte != nullptr) {
            *byte = value;
        }
        if (flags != nullptr) {
            *flags = direction;
        }
        return 1;
    });
}

} // extern "C"
