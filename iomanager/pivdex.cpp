// The C exports of libpivdex.so: each hands its arguments to the library's
// one CIoManager and keeps every exception inside (an export answers as for
// an unloaded service instead, and the trace tells which export caught what).
#include "iomanager/pivdex.h"

#include <string>

#include "platform/system_log.h"

#include "base/trace.h"

#include "comm/export_guard.h"

#include "iomanager/io_manager.h"
#include "iomanager/pivdex_testing.h"

using pivdex::Direction;
using pivdex::Manager;

namespace {

// The configuration file is read when the library loads, not at first use.
const bool g_loaded = (static_cast<void>(Manager()), true);

// Handed to exports::Guard by both Guarded overloads as the function that reports a caught
// exception. The views are copied into strings because operator+ does not join a string_view to a
// string.
void TraceExportException(std::string_view exportName, std::string_view exceptionType) {
    TraceText(std::string(exportName) + ": exception " + std::string(exceptionType) + "\n");
}

// The default argument __builtin_FUNCTION() is evaluated where Guarded is called, so the trace
// names the export itself. A call moved into a helper or a lambda would report that function's
// name instead. Result is deduced from the failure value, so each export states the type it
// returns, such as uint32_t{0} for a handle.
template <typename Call, typename Result>
Result Guarded(Call call, Result failure, const char* caller = __builtin_FUNCTION()) noexcept {
    return exports::Guard(&TraceExportException, failure, call, caller);
}

// For calls without a result: the 0 only fills Guard's failure argument and is discarded, so the
// caller of such an export learns of an exception only from the trace.
template <typename Call>
void Guarded(Call call, const char* caller = __builtin_FUNCTION()) noexcept {
    (void)exports::Guard(&TraceExportException, 0, call, caller);
}

} // namespace

extern "C" {

int32_t PivdexOpen(void) noexcept {
    // A caught exception answers 2, the same as a service that could not be loaded.
    return Guarded([] { return Manager().Open(); }, int32_t{PIVDEX_OPEN_LOAD_FAILED});
}

void PivdexClose(void) noexcept {
    Guarded([] { Manager().Close(); });
}

int32_t PivdexState(void) noexcept {
    return Guarded([] { return Manager().State(); }, int32_t{PIVDEX_STATE_ERROR});
}

int32_t PivdexGetInput(int32_t input) noexcept {
    // The 0 for a caught exception equals the reading of an unmapped number or of an input that is
    // 0.
    return Guarded([=] { return Manager().GetInput(input); }, int32_t{0});
}

int32_t PivdexGetOutput(int32_t output) noexcept {
    return Guarded([=] { return Manager().GetOutput(output); }, int32_t{0});
}

void PivdexSetOutput(int32_t output, int32_t value) noexcept {
    Guarded([=] { Manager().SetOutput(output, value); });
}

int32_t PivdexSetOutputImpulse(int32_t output, int32_t value, uint32_t durationMs) noexcept {
    // Result 2 can also mean a caught exception, so it does not prove that the output has no
    // owner.
    return Guarded([=] { return Manager().SetOutputImpulse(output, value, durationMs); },
                   int32_t{PIVDEX_IMPULSE_UNMAPPED});
}

void ImpulseTimerProc(void* /*window*/, uint32_t /*message*/, uintptr_t /*timerId*/,
                      uint32_t /*time*/) noexcept {
    // One call is one poll, not one timer period: for a 2000 ms impulse the end is due at 2055 ms,
    // and polls every 10 ms turn the output back at 2100 ms.
    Guarded([] { Manager().ImpulseTimerTick(); });
}

int32_t PivdexIsInputAvailable(uint32_t service) noexcept {
    // The literal 0 picks the overload with a failure value: it matches Result exactly as int,
    // while the other overload would have to convert it to a null caller name.
    return Guarded([=] { return Manager().IsAvailable(service, Direction::Input) ? 1 : 0; }, 0);
}

int32_t PivdexIsOutputAvailable(uint32_t service) noexcept {
    return Guarded([=] { return Manager().IsAvailable(service, Direction::Output) ? 1 : 0; }, 0);
}

uint32_t PivdexGetFirstService(void) noexcept {
    // 0 is also the valid handle of service 0, so this result alone shows neither failure nor an
    // empty table.
    return Guarded([] { return Manager().GetFirstService(); }, uint32_t{0});
}

uint32_t PivdexGetNextService(void) noexcept {
    // A caught exception gives 0 and so ends a caller's enumeration loop like the regular end
    // does.
    return Guarded([] { return Manager().GetNextService(); }, uint32_t{0});
}

int32_t PivdexServiceGetName(uint32_t service, char* buffer, int32_t size) noexcept {
    // The lambda copies the pointer, not the characters, so the manager gets the caller's own
    // buffer.
    return Guarded([=] { return Manager().ServiceGetName(service, buffer, size); }, int32_t{0});
}

int32_t PivdexServiceGetNumberInputs(uint32_t service) noexcept {
    return Guarded([=] { return Manager().ServiceGetCount(service, Direction::Input); },
                   int32_t{0});
}

int32_t PivdexServiceGetNumberOutputs(uint32_t service) noexcept {
    return Guarded([=] { return Manager().ServiceGetCount(service, Direction::Output); },
                   int32_t{0});
}

int32_t PivdexServiceGetInfo(uint32_t service, uintptr_t argument) noexcept {
    return Guarded([=] { return Manager().ServiceGetInfo(service, argument); }, int32_t{0});
}

int32_t PivdexServiceConfig(uint32_t service, void* parentWindow) noexcept {
    return Guarded([=] { return Manager().ServiceConfig(service, parentWindow); }, int32_t{0});
}

int32_t PivdexServiceOpen(uint32_t service) noexcept {
    return Guarded([=] { return Manager().ServiceOpen(service); },
                   int32_t{PIVDEX_OPEN_LOAD_FAILED});
}

void PivdexServiceClose(uint32_t service) noexcept {
    Guarded([=] { Manager().ServiceClose(service); });
}

int32_t PivdexServiceState(uint32_t service) noexcept {
    return Guarded([=] { return Manager().ServiceState(service); }, int32_t{PIVDEX_STATE_ERROR});
}

void PivdexConfig(void* parentWindow) noexcept {
    Guarded([=] { Manager().Config(parentWindow); });
}

int32_t PivdexInstall(const char* path, int32_t replace) noexcept {
    // Any nonzero replace counts as true. Every caught exception answers 8, whatever its type.
    return Guarded([=] { return Manager().Install(path, replace != 0); },
                   int32_t{PIVDEX_INSTALL_NO_MEMORY});
}

int32_t PivdexServiceInstalled(const char* name) noexcept {
    return Guarded([=] { return Manager().IsInstalled(name) ? 1 : 0; }, 0);
}

void PivdexUninstall(const char* name) noexcept {
    // The caller sees no failure here; PivdexServiceInstalled can tell whether the file is still
    // there.
    Guarded([=] { Manager().Uninstall(name); });
}

void PivdexTestingSetSystemLogPath(const char* path) noexcept {
    Guarded([=] { platform::SetSystemLogPath(path != nullptr ? path : "/dev/log"); });
}

} // extern "C"
