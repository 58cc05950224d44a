/*
 * Builds tagged values and converts them between types. Integers, booleans, currency and unsigned
 * bits share m_int, while floats and dates share m_double, so the type tag decides how a field is
 * read. ChangeType settles copies, arrays, empty, text and date targets first, then reads the
 * source as a double (integers also as an exact whole) and fits it to the numeric target. It
 * writes `out` just before returning S_OK, so a failed conversion leaves it as it was.
 */
#include "platform/opc_variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <charconv>
#include <strings.h>
#include "platform/ole_date.h"

namespace platform {

namespace {

bool IsSignedType(VARTYPE type) {
    // Counts VT_ERROR as signed, so each caller excludes it by hand; an error code converts to
    // neither a number nor text.
    return type == VT_I1 || type == VT_I2 || type == VT_I4 || type == VT_I8 || type == VT_INT ||
           type == VT_ERROR;
}

bool IsUnsignedType(VARTYPE type) {
    return type == VT_UI1 || type == VT_UI2 || type == VT_UI4 || type == VT_UI8 || type == VT_UINT;
}

bool IsNumberTarget(VARTYPE type) {
    return (IsSignedType(type) && type != VT_ERROR) || IsUnsignedType(type) || type == VT_R4 ||
           type == VT_R8 || type == VT_CY || type == VT_BOOL;
}

// The range of an integer type as doubles.
void IntegerRange(VARTYPE type, double& low, double& high) {
    // The 64-bit upper bounds have no exact double: 9223372036854775807 rounds up to 2^63 and
    // 18446744073709551615 to 2^64, which is why ChangeType refuses values equal to them. The
    // default case serves VT_UI8, the one integer target not listed.
    switch (type) {
    case VT_I1:
        low = -128.0, high = 127.0;
        return;
    case VT_I2:
        low = -32768.0, high = 32767.0;
        return;
    case VT_I4:
    case VT_INT:
        low = -2147483648.0, high = 2147483647.0;
        return;
    case VT_I8:
        low = -9223372036854775808.0, high = 9223372036854775807.0;
        return;
    case VT_UI1:
        low = 0.0, high = 255.0;
        return;
    case VT_UI2:
        low = 0.0, high = 65535.0;
        return;
    case VT_UI4:
    case VT_UINT:
        low = 0.0, high = 4294967295.0;
        return;
    default:
        low = 0.0, high = 18446744073709551615.0;
        return;
    }
}

std::string LocalisePoint(std::string text, std::string_view separator) {
    if (separator != ".") {
        if (const std::size_t at = text.find('.'); at != std::string::npos) {
            text.replace(at, 1, separator);
        }
    }
    return text;
}

std::string FormatFloating(double value, int digits, std::string_view separator) {
    if (std::isnan(value)) {
        return "NaN";
    }
    char buffer[64];
    // %G drops trailing zeros and changes to an exponent when the whole part needs more than
    // `digits` digits: with 7, a float 0.1 prints as "0.1" and 12345678 as "1.234568E+07".
    std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
    return LocalisePoint(buffer, separator);
}

std::string FormatCurrency(std::int64_t scaled, std::string_view separator) {
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic also covers the lowest int64, which has no positive
    // counterpart. For -12500 the magnitude 12500 gives "1" and fraction 2500, so the text is
    // "-1.25".
    const std::uint64_t magnitude =
        negative ? 0ULL - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string text = std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        char digits[8];
        // Padding to four digits keeps the leading zeros: a scaled 50 gives "0050", cut to "005",
        // so "0.005". The fraction is not zero here, so the loop below stops at a digit.
        std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(fraction));
        std::string part = digits;
        while (part.back() == '0') {
            part.pop_back();
        }
        text += std::string(separator) + part;
    }
    return negative ? "-" + text : text;
}

std::string FormatDate(double oleDate) {
    COleDateTime::Fields fields;
    // Empty text signals failure, which ChangeType reports as DISP_E_OVERFLOW.
    if (!COleDateTime(oleDate).GetAsFields(fields)) {
        return {};
    }
    char buffer[40];
    if (fields.hour == 0 && fields.minute == 0 && fields.second == 0) {
        std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", fields.day, fields.month,
                      fields.year);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", fields.day,
                      fields.month, fields.year, fields.hour, fields.minute, fields.second);
    }
    return buffer;
}

// A number in the user locale's form: blanks around it, a sign, digits,
// the locale's decimal separator, an exponent. Nothing else.
bool ParseLocaleNumber(const std::string& text, std::string_view separator, double& value) {
    // The text is copied into `plain` with '.' as the point, the form std::from_chars reads in any
    // locale. With separator ",", " +1,5e3 " becomes "+1.5e3" and gives 1500, while "1.000,5"
    // stops at the '.' and is refused.
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) {
        return false;
    }
    const std::string trimmed = text.substr(begin, end - begin + 1);
    std::string plain;
    std::size_t at = 0;
    if (trimmed[at] == '+' || trimmed[at] == '-') {
        plain += trimmed[at++];
    }
    bool digits = false;
    bool point = false;
    while (at < trimmed.size()) {
        const char c = trimmed[at];
        if (c >= '0' && c <= '9') {
            plain += c;
            digits = true;
            ++at;
        } else if (!point && trimmed.compare(at, separator.size(), separator) == 0) {
            plain += '.';
            point = true;
            at += separator.size();
        } else {
            break;
        }
    }
    if (!digits) {
        return false;
    }
    if (at < trimmed.size() && (trimmed[at] == 'e' || trimmed[at] == 'E')) {
        plain += 'e';
        ++at;
        if (at < trimmed.size() && (trimmed[at] == '+' || trimmed[at] == '-')) {
            plain += trimmed[at++];
        }
        bool exponent = false;
        while (at < trimmed.size() && trimmed[at] >= '0' && trimmed[at] <= '9') {
            plain += trimmed[at++];
            exponent = true;
        }
        if (!exponent) {
            return false;
        }
    }
    if (at != trimmed.size()) {
        return false;
    }
    const char* first = plain.c_str();
    // std::from_chars accepts a leading '-' but no '+'.
    if (*first == '+') {
        ++first;
    }
    // The scan above has checked the whole text, so the result code is enough here. A number
    // beyond the range of double, such as "1e400", gives false.
    const auto parsed = std::from_chars(first, plain.c_str() + plain.size(), value);
    return parsed.ec == std::errc() && std::isfinite(value);
}

// Rounds half to even, as the system's conversion does.
double RoundEven(double value) {
    // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
    // gives 2 and 3.5 gives 4.
    return std::nearbyint(value);
}

} // namespace

OpcVariant OpcVariant::Text(std::string text) {
    OpcVariant v;
    v.m_type = VT_BSTR;
    v.m_text = std::move(text);
    return v;
}

OpcVariant OpcVariant::Double(double value) {
    OpcVariant v;
    v.m_type = VT_R8;
    v.m_double = value;
    return v;
}

OpcVariant OpcVariant::Float(float value) {
    OpcVariant v;
    v.m_type = VT_R4;
    v.m_double = static_cast<double>(value);
    return v;
}

OpcVariant OpcVariant::Int(VARTYPE type, std::int64_t value) {
    OpcVariant v;
    v.m_type = type;
    v.m_int = value;
    return v;
}

OpcVariant OpcVariant::UInt(VARTYPE type, std::uint64_t value) {
    OpcVariant v;
    v.m_type = type;
    // Keeps the bits, not the value: 18446744073709551615 is stored as -1. Readers must cast m_int
    // back to unsigned for these types.
    v.m_int = static_cast<std::int64_t>(value);
    return v;
}

OpcVariant OpcVariant::Bool(bool value) {
    OpcVariant v;
    v.m_type = VT_BOOL;
    v.m_int = value ? -1 : 0;
    return v;
}

OpcVariant OpcVariant::Date(double oleDate) {
    OpcVariant v;
    v.m_type = VT_DATE;
    v.m_double = oleDate;
    return v;
}

OpcVariant OpcVariant::Currency(std::int64_t scaled) {
    OpcVariant v;
    v.m_type = VT_CY;
    v.m_int = scaled;
    return v;
}

OpcVariant OpcVariant::Null() {
    OpcVariant v;
    v.m_type = VT_NULL;
    return v;
}

OpcVariant OpcVariant::Array(VARTYPE elementType, std::vector<OpcVariant> elements) {
    OpcVariant v;
    // The element type stays in the low bits, so an array of VT_BSTR has type 0x2008. The elements
    // are not checked against it.
    v.m_type = static_cast<VARTYPE>(VT_ARRAY | elementType);
    v.m_elements = std::move(elements);
    return v;
}

bool OpcVariant::operator==(const OpcVariant& other) const {
    // Fields a type does not use keep their defaults, so all of them can be compared without a
    // switch. NaN counts as equal to NaN, but 5 as VT_I2 differs from 5 as VT_I4.
    return m_type == other.m_type && m_int == other.m_int &&
           (m_double == other.m_double || (std::isnan(m_double) && std::isnan(other.m_double))) &&
           m_text == other.m_text && m_elements == other.m_elements;
}

HRESULT OpcVariant::ChangeType(VARTYPE target, OpcVariant& out,
                               std::string_view decimalSeparator) const {
    // Comes before the array test, so an array can be copied whole though not converted.
    if (target == VT_VARIANT || target == m_type) {
        out = *this;
        return S_OK;
    }
    if (IsArray() || (target & VT_ARRAY) != 0) {
        return DISP_E_TYPEMISMATCH;
    }
    if (target == VT_EMPTY) {
        out = OpcVariant();
        return S_OK;
    }
    if (target == VT_BSTR) {
        std::string text;
        switch (m_type) {
        case VT_EMPTY:
            break;
        case VT_BOOL:
            // True is written as the number -1, which the text-to-boolean path reads back as true
            // through the number parser.
            text = m_int != 0 ? "-1" : "0";
            break;
        case VT_R4:
            text = FormatFloating(m_double, 7, decimalSeparator);
            break;
        case VT_R8:
            text = FormatFloating(m_double, 15, decimalSeparator);
            break;
        case VT_CY:
            text = FormatCurrency(m_int, decimalSeparator);
            break;
        case VT_DATE:
            text = FormatDate(m_double);
            if (text.empty()) {
                return DISP_E_OVERFLOW;
            }
            break;
        default:
            if (IsSignedType(m_type) && m_type != VT_ERROR) {
                text = std::to_string(m_int);
            } else if (IsUnsignedType(m_type)) {
                text = std::to_string(static_cast<std::uint64_t>(m_int));
            } else {
                return DISP_E_TYPEMISMATCH;
            }
        }
        out = Text(std::move(text));
        return S_OK;
    }
    if (target == VT_DATE) {
        if (m_type == VT_BSTR) {
            COleDateTime parsed;
            if (!parsed.ParseDateTime(m_text)) {
                return DISP_E_TYPEMISMATCH;
            }
            out = Date(parsed.GetValue());
            return S_OK;
        }
        // Other sources become a count of days through the VT_R8 conversion, which does not reach
        // this branch again. An empty value gives day 0, and VT_NULL fails with
        // DISP_E_TYPEMISMATCH.
        OpcVariant number;
        if (const HRESULT hr = ChangeType(VT_R8, number, decimalSeparator); FAILED(hr)) {
            return hr;
        }
        if (number.m_double < COleDateTime::kMinValue ||
            number.m_double > COleDateTime::kMaxValue) {
            return DISP_E_OVERFLOW;
        }
        out = Date(number.m_double);
        return S_OK;
    }
    if (!IsNumberTarget(target)) {
        return DISP_E_BADVARTYPE;
    }
    // The source as a number: exact integers stay exact.
    bool exact = false;
    std::int64_t whole = 0;
    bool unsignedWhole = false;
    double value = 0.0;
    switch (m_type) {
    case VT_EMPTY:
        exact = true;
        break;
    case VT_BOOL:
        exact = true, whole = m_int;
        break;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
        value = m_double;
        break;
    case VT_CY:
        value = static_cast<double>(m_int) / 10000.0;
        break;
    case VT_BSTR:
        // The two words are accepted, in any letter case, for a boolean target alone. Other text
        // must parse as a number, so "0" is false and "yes" a type mismatch.
        if (target == VT_BOOL) {
            if (::strcasecmp(m_text.c_str(), "True") == 0) {
                out = Bool(true);
                return S_OK;
            }
            if (::strcasecmp(m_text.c_str(), "False") == 0) {
                out = Bool(false);
                return S_OK;
            }
        }
        if (!ParseLocaleNumber(m_text, decimalSeparator, value)) {
            return DISP_E_TYPEMISMATCH;
        }
        break;
    default:
        if (IsSignedType(m_type) && m_type != VT_ERROR) {
            exact = true, whole = m_int;
        } else if (IsUnsignedType(m_type)) {
            exact = true, whole = m_int, unsignedWhole = true;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    }
    if (exact) {
        value = unsignedWhole ? static_cast<double>(static_cast<std::uint64_t>(whole))
                              : static_cast<double>(whole);
    }
    if (target == VT_R8) {
        out = Double(value);
        return S_OK;
    }
    if (target == VT_R4) {
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
            return DISP_E_OVERFLOW;
        }
        out = Float(static_cast<float>(value));
        return S_OK;
    }
    if (target == VT_BOOL) {
        out = Bool(value != 0.0);
        return S_OK;
    }
    if (target == VT_CY) {
        // Rounds to four decimals: 1.23456 gives 12345.6 and then 12346. The bound is 2^63, one
        // more than int64 can hold, and the test on the absolute value turns away -2^63 too.
        const double scaled = RoundEven(value * 10000.0);
        if (std::fabs(scaled) >= 9.2233720368547758e18) {
            return DISP_E_OVERFLOW;
        }
        out = Currency(static_cast<std::int64_t>(scaled));
        return S_OK;
    }
    double low = 0.0;
    double high = 0.0;
    IntegerRange(target, low, high);
    // Going through double would round large values: 9007199254740993 (2^53 + 1) would come out as
    // 9007199254740992. Unsigned sources have the same short cut to VT_UI8 below.
    if (exact && !unsignedWhole && (target == VT_I8)) {
        out = Int(target, whole);
        return S_OK;
    }
    if (exact && unsignedWhole && target == VT_UI8) {
        out = UInt(target, static_cast<std::uint64_t>(whole));
        return S_OK;
    }
    // Rounding comes before the range test, so for VT_UI1 255.4 becomes 255 and fits, while 255.5
    // becomes 256 and overflows.
    const double rounded = exact ? value : RoundEven(value);
    // Written as a negated test so that NaN fails it. The two further conditions cover VT_UI8 and
    // VT_I8, whose upper bounds as doubles are already one too large to cast.
    if (!(rounded >= low && rounded <= high) || (high > 1e19 && rounded >= high) ||
        (target == VT_I8 && rounded >= high)) {
        return DISP_E_OVERFLOW;
    }
    if (IsUnsignedType(target)) {
        out = UInt(target, static_cast<std::uint64_t>(rounded));
    } else {
        out = Int(target, static_cast<std::int64_t>(rounded));
    }
    return S_OK;
}

} // namespace platform
