// COM local servers on D-Bus: what the server half (com_local_server.h)
// and the client half (com_bus_client.h) agree on.
//
// A local server owns the bus name org.moltrane.com. and its escaped ProgID
// (ComLocalServerBusName). Its object "/" offers the interface
// org.moltrane.COM1:
//   CreateInstance() -> (o object)   one new object for the calling connection
//   Release(o object)                the caller gives its object back
// Each object lives at /object/N, belongs to the connection that created it
// (other callers are refused) and is released when that connection leaves
// the bus. It offers each of its class's interfaces as a D-Bus interface
// named after it (org.moltrane.IMoltrane: RunCommand(s) -> s and the signal
// OnEvent(s)); signals are addressed to the object's owner only, so no other
// user of the bus reads them. A failed HRESULT crosses as the error
// org.moltrane.COM1.Error.Failed with the code as "0x%08X" at the start of
// the message. A method that reports its status (`reportsStatus`) answers a
// success code too: its reply carries the out values, then the HRESULT
// ('i'), the error information's source and its description ('s', 's'; empty
// when the object left none), so S_FALSE with a reason reaches the client,
// whose thread error object (error_info.h) then holds them. Arguments are
// texts and 32-bit integers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com_error.h"

inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);

namespace platform {

inline constexpr const char* kComFactoryInterface = "org.moltrane.COM1";
inline constexpr const char* kComFactoryPath = "/";
inline constexpr const char* kComObjectPathPrefix = "/object";
inline constexpr const char* kComFailedError = "org.moltrane.COM1.Error.Failed";
// A text argument above this is refused (org.freedesktop.DBus.Error.LimitsExceeded).
inline constexpr std::size_t kComMaxTextBytes = 65536;

// One argument: 's' a UTF-8 text, 'i' a 32-bit integer.
using ComValue = std::variant<std::int32_t, std::string>;

inline constexpr std::chrono::milliseconds kComNoTimeout = std::chrono::milliseconds::max();

struct ComBusMethod {
    std::string name;
    std::string inSignature;  // of 's' and 'i'
    std::string outSignature; // of 's' and 'i'
    // The client's wait for this method; zero: the connection's default;
    // kComNoTimeout: as long as the call takes (a user editing a text).
    std::chrono::milliseconds timeout{0};
    // The reply ends with the success code and the error information.
    bool reportsStatus = false;
};
struct ComBusSignal {
    std::string name;
    std::string signature;
};
struct ComBusInterface {
    std::string name; // "org.moltrane.IMoltrane"
    std::vector<ComBusMethod> methods;
    std::vector<ComBusSignal> signals;
};

// The D-Bus name of a COM interface: "org.moltrane." and its name.
[[nodiscard]] std::string ComBusInterfaceName(std::string_view interfaceName);

} // namespace platform
