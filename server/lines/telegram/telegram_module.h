// `TelegramModule`: one family of the telegram modules, process-wide: its
// name and transport, and the table of 20 instance slots behind the
// handles 1 to 20. Open fills the lowest empty slot, Close empties it. A
// handle that names no open instance is answered by the exports as a
// closed slot; Find is the only way from a handle to an instance.
//
// The tables take no lock: Open, Close and the module's start and end run
// on the engine's thread, and an instance belongs to the thread that steps
// the provider that opened it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "comm/tambrel.h"

#include "server/lines/telegram/telegram_instance.h"

namespace telegram {

class TelegramModule {
public:
    static constexpr int kSlotCount = 20;

    using Factory = std::unique_ptr<TelegramInstance> (*)(const TelegramFamily& family,
                                                          TelegramTransport transport,
                                                          std::intptr_t callerValue, bool ownsPort,
                                                          int handle);

    TelegramModule(const TelegramFamily& family, Factory factory)
        : m_family(family), m_factory(factory) {}
    TelegramModule(const TelegramModule&) = delete;
    TelegramModule& operator=(const TelegramModule&) = delete;
    ~TelegramModule() = default;

    [[nodiscard]] const TelegramFamily& Family() const { return m_family; }
    // The module name, cut to size - 1 characters, and a zero.
    void GetName(char* buffer, std::uint32_t size) const;

    // A handle 1 to 20, or 0 when every slot is taken or no memory is left.
    [[nodiscard]] int Open(TelegramTransport transport, std::intptr_t callerValue);
    // Opens the port itself (and owns it); its flag word goes to *error.
    [[nodiscard]] int OpenSer(SerParams* params, std::intptr_t callerValue, int* error);
    // The open instance behind the handle, or null.
    [[nodiscard]] TelegramInstance* Find(int handle);
    void Close(int handle);

    // The engine's start: an empty table. An instance left open from
    // before is closed, so that its port and memory are not lost.
    void InitModule();
    // The engine's stop: every open instance closed.
    void ExitModule();

private:
    [[nodiscard]] int FreeSlot() const;
    [[nodiscard]] int Fill(int slot, TelegramTransport transport, std::intptr_t callerValue,
                           bool ownsPort);

    const TelegramFamily& m_family;
    Factory m_factory;
    std::array<std::unique_ptr<TelegramInstance>, kSlotCount> m_slots;
};

// The six families of this library.
[[nodiscard]] TelegramModule& TapTelModule();
[[nodiscard]] TelegramModule& TapProtTelModule();
[[nodiscard]] TelegramModule& UcpTelModule();
[[nodiscard]] TelegramModule& UcpProtTelModule();
[[nodiscard]] TelegramModule& VezoTelModule();
[[nodiscard]] TelegramModule& Iec870ProtTelModule();

} // namespace telegram
