// What a catch-all caught, for its trace. A `catch (...)` that keeps a step,
// a thread or a C export alive still has to say what it stopped, or the
// fault vanishes; these name the exception being handled without a second
// catch clause at every site: the text of a std::exception's what(), or a
// plain word for anything else.
//
//     } catch (...) {
//         TraceCaughtException("CPageEngine::ClearCalls", "the active calls stay");
//     }
#pragma once

#include <exception>
#include <string>
#include <string_view>

// what() of the exception being handled when it is a std::exception,
// "an exception of an unknown type" for anything else, "no exception" outside
// a catch block. Never throws.
[[nodiscard]] std::string CurrentExceptionText() noexcept;
// The same for a stored exception.
[[nodiscard]] std::string ExceptionText(const std::exception_ptr& exception) noexcept;

// "<where>: <what>: <exception text>\n", or "<where>: <exception text>\n"
// when `what` is empty. `where` is "CClass::Routine".
[[nodiscard]] std::string CaughtExceptionTrace(std::string_view where, std::string_view what,
                                               const std::exception_ptr& exception);

// From inside a catch block: traces CaughtExceptionTrace of the exception
// being handled, with no category test (a fault is always worth the viewer's
// line). Never throws.
void TraceCaughtException(std::string_view where, std::string_view what = {}) noexcept;
