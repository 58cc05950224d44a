// Texts of caught exceptions: the exception is thrown again inside a
// try of our own, so its type is asked the one way C++ allows.
#include "base/caught_exception.h"

#include "base/trace.h"

std::string ExceptionText(const std::exception_ptr& exception) noexcept {
    try {
        if (!exception) {
            return "no exception";
        }
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& caught) {
            return caught.what();
        } catch (...) {
            return "an exception of an unknown type";
        }
    } catch (...) {
        // No memory even for the text: the routine's own name still goes out.
        return {};
    }
}

std::string CurrentExceptionText() noexcept {
    return ExceptionText(std::current_exception());
}

std::string CaughtExceptionTrace(std::string_view where, std::string_view what,
                                 const std::exception_ptr& exception) {
    std::string text(where);
    text += ": ";
    if (!what.empty()) {
        text += what;
        text += ": ";
    }
    text += ExceptionText(exception);
    text += '\n';
    return text;
}

void TraceCaughtException(std::string_view where, std::string_view what) noexcept {
    try {
        TraceText(CaughtExceptionTrace(where, what, std::current_exception()));
    } catch (...) {
        // A trace that cannot be built is dropped, as every trace is.
        TraceText(where);
    }
}
