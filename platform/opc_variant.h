// The small variant through which the OPC interfaces pass values: the value
// types of OPC items, arrays of them, and the conversions between them that
// the client needs, text both ways in the user locale (numbers carry the
// user locale's decimal separator, as the system's variant conversion does).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_error.h"

using VARTYPE = std::uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);

namespace platform {

class OpcVariant {
public:
    OpcVariant() = default;
    static OpcVariant Text(std::string text);
    static OpcVariant Double(double value);
    static OpcVariant Float(float value);
    static OpcVariant Int(VARTYPE type, std::int64_t value);   // I1 to I8, INT, ERROR
    static OpcVariant UInt(VARTYPE type, std::uint64_t value); // UI1 to UI8, UINT
    static OpcVariant Bool(bool value);
    static OpcVariant Date(double oleDate);
    // Currency in units of 1/10000.
    static OpcVariant Currency(std::int64_t scaled);
    static OpcVariant Null();
    // An array of `elementType` (VT_VARIANT for mixed elements).
    static OpcVariant Array(VARTYPE elementType, std::vector<OpcVariant> elements);

    [[nodiscard]] VARTYPE Type() const { return m_type; }
    [[nodiscard]] bool IsArray() const { return (m_type & VT_ARRAY) != 0; }
    [[nodiscard]] const std::vector<OpcVariant>& Elements() const { return m_elements; }
    [[nodiscard]] const std::string& GetText() const { return m_text; }
    [[nodiscard]] double GetDouble() const { return m_double; }
    [[nodiscard]] std::int64_t GetInt() const { return m_int; }

    // The value as `target` (a scalar type, or VT_VARIANT for a copy);
    // DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW or DISP_E_BADVARTYPE when it
    // cannot be. Numbers as text carry `decimalSeparator` (the user
    // locale's, which the caller knows) both ways.
    HRESULT ChangeType(VARTYPE target, OpcVariant& out,
                       std::string_view decimalSeparator = ".") const;

    bool operator==(const OpcVariant& other) const;

private:
    VARTYPE m_type = VT_EMPTY;
    std::int64_t m_int = 0; // integers, booleans (-1/0), currency, unsigned bits
    double m_double = 0.0;  // floats and dates
    std::string m_text;
    std::vector<OpcVariant> m_elements;
};

} // namespace platform
