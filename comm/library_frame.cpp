// The library's start and end in a process and its banner.
#include <cstdio>
#include <cstring>

#include "comm/library_frame.h"
#include "comm/modem.h"
#include "comm/parallel.h"
#include "comm/serial.h"
#include "comm/tambrel.h"
#include "comm/timer.h"
#include "comm/trace_writer.h"

namespace tambrel {

void LibraryFrame::Attach() noexcept {
    if (++m_referenceCount != 1) {
        return;
    }
    for (const LibraryModule& module : m_modules) {
        module.start();
    }
}

void LibraryFrame::Detach() noexcept {
    if (m_referenceCount <= 0 || --m_referenceCount != 0) {
        return;
    }
    for (auto module = m_modules.rbegin(); module != m_modules.rend(); ++module) {
        module->end();
    }
}

namespace {

// Start order: timer, serial, modem, parallel; the modules end in reverse
// (the modem's end closes every attached modem before the serial ports go).
constexpr LibraryModule kModules[] = {
    {TimerModuleStart, TimerModuleEnd},
    {SerialModuleStart, SerialModuleEnd},
    {ModemModuleStart, ModemModuleEnd},
    {ParallelModuleStart, ParallelModuleEnd},
};

constinit LibraryFrame g_frame{kModules};

// The process attachment of the shared object: made at load, undone at
// unload. Thread attachments do nothing, so there is nothing for them. The
// trace writer is made first, so that it outlives every module's end.
struct ProcessAttachment {
    ProcessAttachment() noexcept {
        (void)TheTraceWriter();
        g_frame.Attach();
    }
    ~ProcessAttachment() { g_frame.Detach(); }
    ProcessAttachment(const ProcessAttachment&) = delete;
    ProcessAttachment& operator=(const ProcessAttachment&) = delete;
};

const ProcessAttachment g_attachment;

// Linux takes the branch of the NT family of systems.
constexpr const char kSystemFamily[] = "NT";
constexpr std::size_t kBannerCapacity = 100;

} // namespace

LibraryFrame& TheLibraryFrame() noexcept {
    return g_frame;
}

} // namespace tambrel

extern "C" int TambrelGetDllInfo(char* buffer, int size) noexcept {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    char banner[tambrel::kBannerCapacity + 1];
    std::snprintf(banner, sizeof banner, "Tambrel/W%s V6.40.001 * 22-Jan-2007",
                  tambrel::kSystemFamily);
    std::size_t count = std::strlen(banner);
    if (count > static_cast<std::size_t>(size - 1)) {
        count = static_cast<std::size_t>(size - 1);
    }
    std::memcpy(buffer, banner, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}
