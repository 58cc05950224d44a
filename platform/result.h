// A value or an error text. Internal functions return it where the caller
// must see why something failed; interfaces keep their own result style.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string text;
};

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() { return std::get<T>(m_value); }
    [[nodiscard]] const T& value() const { return std::get<T>(m_value); }
    [[nodiscard]] T* operator->() { return &value(); }
    [[nodiscard]] T& operator*() { return value(); }
    [[nodiscard]] const std::string& error() const { return std::get<Error>(m_value).text; }

private:
    std::variant<T, Error> m_value;
};

// The result of an operation that returns nothing on success.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : m_error(std::move(error.text)) {}

    [[nodiscard]] bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const std::string& error() const { return *m_error; }

private:
    std::optional<std::string> m_error;
};

} // namespace platform
