// The C exports of the six families. Every family runs the same operations
// on its own module object; a handle that names no open instance gets the
// closed-slot answer, and an exception (no memory) gets the failure value,
// so none leaves the library.
#include "server/lines/telegram/telegram.h"

#include <string>

#include "base/trace.h"
#include "comm/export_guard.h"

#include "server/lines/telegram/connection_data_channel.h"
#include "server/lines/telegram/telegram_module.h"

namespace {

using telegram::TelegramInstance;
using telegram::TelegramModule;
using telegram::TelegramTransport;

// Puts a flat C interface over the module objects, one generated set of functions per family. A
// call from C carries a family's prefix and mostly an integer handle; the macro picks the module,
// and OnInstance has it look up the instance and runs one lambda on it, whose result is turned
// into a plain C value. GetName, Open, OpenSer, Close and the module calls go to the module
// itself. Each path to a module passes through Guarded, which hands failures to this trace
// function. No state is kept here: what lasts between two calls belongs to the modules.
void TraceExportException(std::string_view exportName, std::string_view exceptionType) {
    // Both views are copied into strings first: operator+ does not join a view with a literal, and
    // a view need not end in a zero byte. The line break at the end keeps each exception on a
    // trace line of its own.
    TraceText(std::string(exportName) + ": exception " + std::string(exceptionType) + "\n");
}

// The default argument is evaluated where Guarded is called, so `caller` is the function that
// contains the call: tapTelClose for an export that calls Guarded itself, OnInstance for one that
// goes through that helper. A new wrapper should therefore leave the argument out or pass a better
// name. `Result` is deduced from the failure value alone, so its type fixes what the call returns:
// uint32_t{0} gives a uint32_t, 0 an int.
template <typename Call, typename Result>
Result Guarded(Result failure, Call call, const char* caller = __builtin_FUNCTION()) noexcept {
    // The function is itself noexcept, so an exception that got past the guard, or one thrown
    // while it is being reported, would end the process through std::terminate instead of
    // unwinding into a C caller.
    return exports::Guard(&TraceExportException, failure, call, caller);
}

// Runs `call` on the open instance behind the handle, or answers `closed`.
template <typename Result, typename Call>
Result OnInstance(TelegramModule& module, int handle, Result closed, Call call) noexcept {
    // The same value serves as the failure value and as the answer for an unknown handle, so a C
    // caller cannot tell the two apart. Find runs inside the lambda as well, which puts the lookup
    // under the guard together with the operation. The lambda names its return type so that both
    // branches end up as `Result`.
    return Guarded(closed, [&]() -> Result {
        TelegramInstance* instance = module.Find(handle);
        // The pointer is used for this one call and not stored; the next export looks its handle
        // up again. Which `closed` value fits depends on the question: SendReady answers 0 because
        // nothing can be sent, but SendDone answers 1, so that a caller polling for the end of a
        // transmission stops waiting once the instance is gone. The two state queries answer
        // TELEGRAM_STATE_CLOSED.
        return instance != nullptr ? call(*instance) : closed;
    });
}

// The form for operations without a result, chosen when no closed value is passed: three arguments
// land here, four in the overload above. It wraps the call in a lambda that returns a dummy 0,
// because the other form needs a value, and then drops it. An unknown handle is thus ignored
// silently, as in Reset.
template <typename Call> void OnInstance(TelegramModule& module, int handle, Call call) noexcept {
    (void)OnInstance(module, handle, 0, [&](TelegramInstance& instance) {
        call(instance);
        return 0;
    });
}

// Needs no handle, since the name belongs to the family and not to an open instance. Buffer and
// size go to the module unchanged, so the module decides how a name that is too long is treated.
// The dummy 0 only satisfies Guarded.
void GetName(TelegramModule& module, char* buffer, uint32_t size) noexcept {
    (void)Guarded(0, [&] {
        module.GetName(buffer, size);
        return 0;
    });
}

// Shared by the serial and the connection families, which differ only in the transport they build
// beforehand. The module's return value reaches the C caller unchanged, and an exception becomes
// 0.
int Open(TelegramModule& module, TelegramTransport transport, intptr_t callerValue) noexcept {
    return Guarded(0, [&] { return module.Open(transport, callerValue); });
}

// A static_cast from void* adjusts no address. The C caller must therefore have converted a
// ConnectionDataChannel* to void*, not a pointer to the derived connection object: with several
// base classes the two can differ, and the calls would then go through the wrong address.
int OpenConnection(TelegramModule& module, void* connection, intptr_t callerValue) noexcept {
    return Open(
        module,
        TelegramTransport::Connection(static_cast<telegram::ConnectionDataChannel*>(connection)),
        callerValue);
}

// Goes to the module's own OpenSer instead of through Open, because the port comes with parameters
// and an error code is reported. `params` and `error` are passed on as they are; this wrapper does
// not write *error, so after an exception it holds whatever the module had stored by then.
int OpenSer(TelegramModule& module, SerParams* params, intptr_t callerValue, int* error) noexcept {
    return Guarded(0, [&] { return module.OpenSer(params, callerValue, error); });
}

// Takes the operation as a member pointer, so that InitModule and ExitModule share one guarded
// body. It fits TelegramModule members that take no arguments and return nothing. The parentheses
// around module.*call are required, since the call operator binds tighter than .* does.
void ModuleCall(TelegramModule& module, void (TelegramModule::*call)()) noexcept {
    (void)Guarded(0, [&] {
        (module.*call)();
        return 0;
    });
}

// The C side passes untyped data while the instances work on bytes. A null pointer stays null, and
// the length travels beside it unchanged, so checking the two against each other is left to the
// instance.
const auto* AsBytes(const void* data) {
    return static_cast<const std::uint8_t*>(data);
}

} // namespace

// The operations every family has, on the module `module`.
#define TELEGRAM_FAMILY_EXPORTS(prefix, module)                                                    \
    void prefix##GetName(char* buffer, uint32_t size) noexcept {                                   \
        GetName(module(), buffer, size);                                                           \
    }                                                                                              \
    int prefix##GetVersion(void) noexcept {                                                        \
        return TELEGRAM_VERSION;                                                                   \
    }                                                                                              \
    void prefix##Reset(int handle) noexcept {                                                      \
        OnInstance(module(), handle, [](TelegramInstance& instance) { instance.Reset(); });        \
    }                                                                                              \
    void prefix##Close(int handle) noexcept {                                                      \
        (void)Guarded(0, [&] {                                                                     \
            module().Close(handle);                                                                \
            return 0;                                                                              \
        });                                                                                        \
    }                                                                                              \
    int prefix##SendReady(int handle) noexcept {                                                   \
        return OnInstance(module(), handle, 0, [](TelegramInstance& instance) {                    \
            return instance.SendReady() ? 1 : 0;                                                   \
        });                                                                                        \
    }                                                                                              \
    int prefix##SendDone(int handle) noexcept {                                                    \
        return OnInstance(module(), handle, 1,                                                     \
                          [](TelegramInstance& instance) { return instance.SendDone() ? 1 : 0; }); \
    }                                                                                              \
    int prefix##SendState(int handle) noexcept {                                                   \
        return OnInstance(module(), handle, TELEGRAM_STATE_CLOSED,                                 \
                          [](TelegramInstance& instance) { return int{instance.SendState()}; });   \
    }                                                                                              \
    int prefix##Send(int handle, int32_t kind, const void* data, uint32_t length) noexcept {       \
        return OnInstance(module(), handle, 0, [&](TelegramInstance& instance) {                   \
            return instance.Send(kind, AsBytes(data), length) ? 1 : 0;                             \
        });                                                                                        \
    }                                                                                              \
    int prefix##ReceiveReady(int handle) noexcept {                                                \
        return OnInstance(module(), handle, 0, [](TelegramInstance& instance) {                    \
            return instance.ReceiveReady() ? 1 : 0;                                                \
        });                                                                                        \
    }                                                                                              \
    int prefix##ReceiveReadyLength(int handle, uint32_t* length) noexcept {                        \
        if (length != nullptr) {                                                                   \
            *length = 0;                                                                           \
        }                                                                                          \
        return OnInstance(module(), handle, 0, [&](TelegramInstance& instance) {                   \
            return instance.ReceiveReadyLength(length) ? 1 : 0;                                    \
        });                                                                                        \
    }                                                                                              \
    int prefix##ReceiveState(int handle) noexcept {                                                \
        return OnInstance(                                                                         \
            module(), handle, TELEGRAM_STATE_CLOSED,                                               \
            [](TelegramInstance& instance) { return int{instance.ReceiveState()}; });              \
    }                                                                                              \
    uint32_t prefix##Receive(int handle, void* buffer, int32_t* kind, uint32_t size) noexcept {    \
        return OnInstance(module(), handle, uint32_t{0}, [&](TelegramInstance& instance) {         \
            return instance.Receive(static_cast<std::uint8_t*>(buffer), kind, size);               \
        });                                                                                        \
    }                                                                                              \
    int prefix##PutSetup(int handle, const void* data, uint32_t length) noexcept {                 \
        return OnInstance(module(), handle, 0, [&](TelegramInstance& instance) {                   \
            return instance.PutSetup(AsBytes(data), length) ? 1 : 0;                               \
        });                                                                                        \
    }                                                                                              \
    uint32_t prefix##GetSetup(int handle, void* buffer, uint32_t size) noexcept {                  \
        return OnInstance(module(), handle, uint32_t{0}, [&](TelegramInstance& instance) {         \
            return instance.GetSetup(static_cast<std::uint8_t*>(buffer), size);                    \
        });                                                                                        \
    }

// IsOpen, which VezoTel lacks.
#define TELEGRAM_IS_OPEN_EXPORT(prefix, module)                                                    \
    int prefix##IsOpen(int handle) noexcept {                                                      \
        return OnInstance(module(), handle, 0, [](TelegramInstance&) { return 1; });               \
    }

// The engine's start and end, of the TAP and UCP families only.
#define TELEGRAM_MODULE_EXPORTS(prefix, module)                                                    \
    void prefix##InitModule(void) noexcept {                                                       \
        ModuleCall(module(), &TelegramModule::InitModule);                                         \
    }                                                                                              \
    void prefix##ExitModule(void) noexcept {                                                       \
        ModuleCall(module(), &TelegramModule::ExitModule);                                         \
    }

// Open and OpenSer of a family on serial ports.
#define TELEGRAM_SERIAL_EXPORTS(prefix, module)                                                    \
    int prefix##Open(int port, intptr_t callerValue) noexcept {                                    \
        return Open(module(), TelegramTransport::SerialPort(port), callerValue);                   \
    }                                                                                              \
    int prefix##OpenSer(SerParams* params, intptr_t callerValue, int* error) noexcept {            \
        return OpenSer(module(), params, callerValue, error);                                      \
    }

// Open of a family on connections.
#define TELEGRAM_CONNECTION_EXPORTS(prefix, module)                                                \
    int prefix##Open(void* connection, intptr_t callerValue) noexcept {                            \
        return OpenConnection(module(), connection, callerValue);                                  \
    }

extern "C" {

// The macros expand inside extern "C", which gives each function its unmangled name, such as
// tapTelSend from prefix tapTel. The second argument is the function that returns the module,
// written without parentheses, because the macros add them and call it anew in each export. A
// family uses either the serial or the connection macro, not both: each defines the prefix's Open
// with different parameters, and two C functions of one name cannot be overloaded.
TELEGRAM_FAMILY_EXPORTS(tapTel, telegram::TapTelModule)
TELEGRAM_IS_OPEN_EXPORT(tapTel, telegram::TapTelModule)
TELEGRAM_SERIAL_EXPORTS(tapTel, telegram::TapTelModule)
TELEGRAM_MODULE_EXPORTS(tapTel, telegram::TapTelModule)

TELEGRAM_FAMILY_EXPORTS(TapProtTel, telegram::TapProtTelModule)
TELEGRAM_IS_OPEN_EXPORT(TapProtTel, telegram::TapProtTelModule)
TELEGRAM_CONNECTION_EXPORTS(TapProtTel, telegram::TapProtTelModule)
TELEGRAM_MODULE_EXPORTS(TapProtTel, telegram::TapProtTelModule)

TELEGRAM_FAMILY_EXPORTS(ucpTel, telegram::UcpTelModule)
TELEGRAM_IS_OPEN_EXPORT(ucpTel, telegram::UcpTelModule)
TELEGRAM_SERIAL_EXPORTS(ucpTel, telegram::UcpTelModule)
TELEGRAM_MODULE_EXPORTS(ucpTel, telegram::UcpTelModule)

TELEGRAM_FAMILY_EXPORTS(UcpProtTel, telegram::UcpProtTelModule)
TELEGRAM_IS_OPEN_EXPORT(UcpProtTel, telegram::UcpProtTelModule)
TELEGRAM_CONNECTION_EXPORTS(UcpProtTel, telegram::UcpProtTelModule)
TELEGRAM_MODULE_EXPORTS(UcpProtTel, telegram::UcpProtTelModule)

// VezoTel: serial only, no IsOpen, no module start and end.
TELEGRAM_FAMILY_EXPORTS(VezoTel, telegram::VezoTelModule)
TELEGRAM_SERIAL_EXPORTS(VezoTel, telegram::VezoTelModule)

// IEC870ProtTel: connections only, no module start and end.
TELEGRAM_FAMILY_EXPORTS(IEC870ProtTel, telegram::Iec870ProtTelModule)
TELEGRAM_IS_OPEN_EXPORT(IEC870ProtTel, telegram::Iec870ProtTelModule)
TELEGRAM_CONNECTION_EXPORTS(IEC870ProtTel, telegram::Iec870ProtTelModule)

} // extern "C"
