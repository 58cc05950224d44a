// No exception crosses a C export of Tambrel or Pivdex: an export runs its
// body through Guarded, which catches whatever is thrown, traces its type
// once with the export's name ("SerOpen: exception std::bad_alloc") and
// answers with the export's failure value. Each library gives the trace
// line to its own writer; the export's name is the caller's function name,
// so a call site names nothing twice. The name comes from
// __builtin_FUNCTION: clang 14 cannot build std::source_location with
// libstdc++ 12.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace exports {

// Where a library's guard writes its one line about a caught exception.
using ExceptionTrace = void (*)(std::string_view exportName, std::string_view exceptionType);

// The bare name of a function however the compiler spells it: "SerOpen",
// or "int SerOpen(SerParams*, uint32_t*)" gives "SerOpen".
[[nodiscard]] constexpr std::string_view BareFunctionName(std::string_view signature) {
    const std::size_t open = signature.find('(');
    if (open != std::string_view::npos) {
        signature = signature.substr(0, open);
    }
    const std::size_t blank = signature.find_last_of(" *&:");
    return blank == std::string_view::npos ? signature : signature.substr(blank + 1);
}

// The demangled type of the exception being handled; called inside a catch.
[[nodiscard]] inline std::string CurrentExceptionType() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "unknown";
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
    std::free(demangled);
    return name;
}

// Runs the body of an export; `failure` is what the export answers when the
// body throws (for a void export, any value: it is dropped).
template <typename Result, typename Call>
[[nodiscard]] Result Guard(ExceptionTrace trace, Result failure, Call&& call,
                           std::string_view caller) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return failure;
        } else {
            return call();
        }
    } catch (...) {
        try {
            trace(BareFunctionName(caller), CurrentExceptionType());
        } catch (...) {
            // The writer of the trace failed itself: nothing is left to tell it with.
        }
        return failure;
    }
}

} // namespace exports

namespace tambrel {

// Tambrel's trace line, written by its own trace writer.
void TraceExportException(std::string_view exportName, std::string_view exceptionType);

template <typename Call, typename Result>
Result Guarded(Result failure, Call call, const char* caller = __builtin_FUNCTION()) noexcept {
    return exports::Guard(&TraceExportException, failure, call, caller);
}

} // namespace tambrel
