// COM-style result codes and the exception that carries one. The COM layer
// of the platform builds on these; the class library raises E_POINTER for a
// member access through an empty counted pointer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

[[nodiscard]] constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
[[nodiscard]] constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

class ComErrorException : public std::runtime_error {
public:
    explicit ComErrorException(HRESULT hr) : std::runtime_error(Describe(hr)), m_hr(hr) {}
    [[nodiscard]] HRESULT Error() const { return m_hr; }

private:
    static std::string Describe(HRESULT hr) {
        char text[32];
        std::snprintf(text, sizeof text, "COM error %08X", static_cast<unsigned>(hr));
        return text;
    }
    HRESULT m_hr;
};
