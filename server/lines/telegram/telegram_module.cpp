/*
 * Maps small integer handles to open telegram instances, with one table for each protocol family,
 * and builds the matching protocol class through a factory pointer. Open and OpenSer both look for
 * a slot and leave the rest to Fill; later calls reach the instance through Find. They differ in
 * who closes the serial port: an instance from OpenSer owns it, one from Open does not. Owned
 * ports are closed by Close and ExitModule, not by destroying the table, so ExitModule has to run
 * before the process ends.
 */
#include "server/lines/telegram/telegram_module.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server/lines/telegram/iec870_instance.h"
#include "server/lines/telegram/tap_instance.h"
#include "server/lines/telegram/ucp_instance.h"
#include "server/lines/telegram/vezo_instance.h"

namespace telegram {
namespace {

// The nothrow form turns a failed allocation of the object into a null pointer, which Fill reports
// as handle 0.
template <typename Protocol>
std::unique_ptr<TelegramInstance> Create(const TelegramFamily& family, TelegramTransport transport,
                                         std::intptr_t callerValue, bool ownsPort, int handle) {
    return std::unique_ptr<TelegramInstance>(
        new (std::nothrow) Protocol(family, transport, callerValue, ownsPort, handle));
}

// Modules and instances keep references to these records, so they must have static storage.
// Families that share a protocol class differ in transport, prefix and, for UCP, in name and
// buffer size.
constexpr TelegramFamily kTapTel{"TAP V2.10", "tapTel", TransportKind::SerialPort, 1024};
constexpr TelegramFamily kTapProtTel{"TAP V2.10", "TapProtTel", TransportKind::Connection, 1024};
constexpr TelegramFamily kUcpTel{"UCP V1.00", "ucpTel", TransportKind::SerialPort, 1024};
constexpr TelegramFamily kUcpProtTel{"UCP V1.01", "UcpProtTel", TransportKind::Connection, 32000};
constexpr TelegramFamily kVezoTel{"VEZO * V1.00 31-Jul-2001", "VezoTel", TransportKind::SerialPort,
                                  1024};
constexpr TelegramFamily kIec870ProtTel{"IEC870 V1.00 DIN EN 60 870-5-1, DIN EN 60 870-5-2",
                                        "IEC870ProtTel", TransportKind::Connection, 1024};

} // namespace

void TelegramModule::GetName(char* buffer, std::uint32_t size) const {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // With size 4, "TAP V2.10" gives min(9, 3) = 3, so the buffer holds "TAP" and the zero. The
    // test for size 0 above keeps size - 1 from wrapping.
    const std::size_t length = std::min<std::size_t>(std::strlen(m_family.name), size - 1);
    std::memcpy(buffer, m_family.name, length);
    buffer[length] = '\0';
}

int TelegramModule::FreeSlot() const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!m_slots[static_cast<std::size_t>(slot)]) {
            return slot;
        }
    }
    return -1;
}

int TelegramModule::Fill(int slot, TelegramTransport transport, std::intptr_t callerValue,
                         bool ownsPort) {
    const int handle = slot + 1;
    std::unique_ptr<TelegramInstance> instance =
        m_factory(m_family, transport, callerValue, ownsPort, handle);
    if (!instance) {
        return 0;
    }
    // The instance is not in the table yet, so Find cannot return it while its start hook runs.
    instance->Start();
    m_slots[static_cast<std::size_t>(slot)] = std::move(instance);
    return handle;
}

int TelegramModule::Open(TelegramTransport transport, std::intptr_t callerValue) {
    const int slot = FreeSlot();
    return slot < 0 ? 0 : Fill(slot, transport, callerValue, false);
}

int TelegramModule::OpenSer(SerParams* params, std::intptr_t callerValue, int* error) {
    if (error != nullptr) {
        *error = 0;
    }
    // The slot is looked for before the port is opened, so a full table never touches the port. In
    // that case the caller sees handle 0 with error 0.
    const int slot = FreeSlot();
    if (slot < 0 || params == nullptr) {
        return 0;
    }
    std::uint32_t flags = 0;
    const int port = SerOpen(params, &flags);
    if (error != nullptr) {
        *error = static_cast<int>(flags);
    }
    if (port == 0) {
        return 0;
    }
    const int handle = Fill(slot, TelegramTransport::SerialPort(port), callerValue, true);
    if (handle == 0) {
        // No instance took the port over, so it has to be closed here or it would stay open
        // without an owner.
        SerClose(port);
    }
    return handle;
}

TelegramInstance* TelegramModule::Find(int handle) {
    if (handle < 1 || handle > kSlotCount) {
        return nullptr;
    }
    return m_slots[static_cast<std::size_t>(handle - 1)].get();
}

void TelegramModule::Close(int handle) {
    TelegramInstance* instance = Find(handle);
    if (instance == nullptr) {
        return;
    }
    // Must come before the reset: the destructor frees buffers but leaves the transport alone, so
    // an owned port would otherwise stay open.
    instance->Close();
    m_slots[static_cast<std::size_t>(handle - 1)].reset();
}

void TelegramModule::InitModule() {
    ExitModule();
}

void TelegramModule::ExitModule() {
    for (int handle = 1; handle <= kSlotCount; ++handle) {
        Close(handle);
    }
}

// The table is built on the first call and then kept, so handles stay valid from one call to the
// next.
TelegramModule& TapTelModule() {
    static TelegramModule module(kTapTel, &Create<TapInstance>);
    return module;
}

TelegramModule& TapProtTelModule() {
    static TelegramModule module(kTapProtTel, &Create<TapInstance>);
    return module;
}

TelegramModule& UcpTelModule() {
    static TelegramModule module(kUcpTel, &Create<UcpInstance>);
    return module;
}

TelegramModule& UcpProtTelModule() {
    static TelegramModule module(kUcpProtTel, &Create<UcpInstance>);
    return module;
}

TelegramModule& VezoTelModule() {
    static TelegramModule module(kVezoTel, &Create<VezoInstance>);
    return module;
}

TelegramModule& Iec870ProtTelModule() {
    static TelegramModule module(kIec870ProtTel, &Create<Iec870Instance>);
    return module;
}

} // namespace telegram
