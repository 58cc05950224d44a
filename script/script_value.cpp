/*
 * Implements the script's values: the storage that owns their texts, the conversions between
 * integer, real and text, the arithmetic on "DT#" texts, and the operators. A binary operator
 * first tries the date-time and text-equality cases, then brings both operands to a common numeric
 * type, releases their texts and computes from the numeric fields. Values hold bare pointers into
 * the storage, and GetText checks a pointer against it before reading, so a null or released one
 * reads as empty. A result that depends on an operand's text must therefore be computed before
 * that text is released.
 */
#include "script/script_value.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/text.h"

namespace {

// GetText returns a reference, so its empty result needs an object that outlives the call.
const std::string kEmptyText;

// Two's complement arithmetic on 32 bits, without signed overflow.
std::int32_t Wrap(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return Wrap(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t WrapSubtract(std::int32_t a, std::int32_t b) {
    return Wrap(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t WrapMultiply(std::int32_t a, std::int32_t b) {
    return Wrap(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
std::int32_t WrapNegate(std::int32_t a) {
    // INT32_MIN has no positive counterpart: 0 - 0x80000000 is 0x80000000 again, so it stays
    // INT32_MIN.
    return Wrap(0u - static_cast<std::uint32_t>(a));
}
std::int32_t Divide(std::int32_t a, std::int32_t b) {
    // A zero divisor gives 0, so a script's division cannot trap. Other quotients truncate toward
    // zero: -7 / 2 is -3.
    if (b == 0) {
        return 0;
    }
    if (b == -1) {
        return WrapNegate(a); // INT32_MIN / -1 wraps to INT32_MIN
    }
    return a / b;
}
std::int32_t Remainder(std::int32_t a, std::int32_t b) {
    // The remainder by -1 is 0 in any case, and INT32_MIN % -1 is undefined in C++, so it must not
    // reach the operator below.
    if (b == 0 || b == -1) {
        return 0;
    }
    return a % b;
}

const COleDateTime& ZeroDateTime() {
    static const COleDateTime zero(0.0);
    return zero;
}

// The date-time parser reads the part after "DT#" as it stands ("NOW" included).
COleDateTime ParseScriptDateTime(std::string_view text, const COleDateTime& now) {
    COleDateTime value;
    // Both a refused text and a parsed value whose status is not valid end at the zero date, so
    // callers can calculate without checking.
    if (!ParseDateTime(text, value, now) || value.GetStatus() != COleDateTime::valid) {
        return ZeroDateTime();
    }
    return value;
}

bool IsDateTimeText(const CScriptValue& value, const CStringStorage& strings) {
    // The prefix match is case-sensitive, and a text shorter than three characters simply compares
    // unequal.
    return value.type == CScriptValue::kText &&
           CScriptValue::GetText(strings, value.text).compare(0, 3, "DT#") == 0;
}

void Release(CStringStorage& strings, const CScriptValue& value) {
    // The caller's value keeps its pointer after this, so its text must not be used again.
    if (value.type == CScriptValue::kText) {
        strings.ReleaseString(value.text);
    }
}

} // namespace

double ScriptTextToReal(std::string_view text) {
    return TextToDouble(text);
}

COleDateTime ScriptClock::Now() const {
    return COleDateTime::GetCurrentTime();
}

const ScriptClock& ScriptClock::System() {
    static const ScriptClock clock;
    return clock;
}

// --- CStringStorage ---

const std::string* CStringStorage::AddString(std::string_view text) {
    std::unique_ptr<std::string> copy;
    // A spare string keeps its address when it is reused, so a pointer held past its release can
    // later refer to a different text.
    if (!m_spare.empty()) {
        copy = std::move(m_spare.back());
        m_spare.pop_back();
        copy->assign(text);
    } else {
        copy = std::make_unique<std::string>(text);
    }
    // The string object stays at this heap address while the map grows or rehashes, which keeps
    // handed-out pointers valid.
    const std::string* pointer = copy.get();
    m_bytes += pointer->size();
    m_texts.emplace(pointer, std::move(copy));
    return pointer;
}

const std::string* CStringStorage::AddString(std::string&& text) {
    // Takes over the caller's buffer instead of copying it, so the spares are not used here.
    auto copy = std::make_unique<std::string>(std::move(text));
    const std::string* pointer = copy.get();
    m_bytes += pointer->size();
    m_texts.emplace(pointer, std::move(copy));
    return pointer;
}

void CStringStorage::ReleaseString(const std::string* text) {
    const auto found = m_texts.find(text);
    if (found == m_texts.end()) {
        return;
    }
    // The size has to be subtracted before clear() below sets it to 0.
    m_bytes -= found->second->size();
    // At most 32 released strings are kept for reuse; beyond that, erasing the entry frees the
    // string.
    if (m_spare.size() < 32) {
        found->second->clear();
        m_spare.push_back(std::move(found->second));
    }
    m_texts.erase(found);
}

void CStringStorage::ReleaseAll() {
    m_bytes = 0;
    m_texts.clear();
    m_spare.clear();
}

bool CStringStorage::IsLive(const std::string* text) const {
    // The lookup compares addresses and does not read the text behind the pointer.
    return text != nullptr && m_texts.find(text) != m_texts.end();
}

// --- CScriptValue ---

CScriptValue CScriptValue::Integer(std::int32_t value) {
    // The fields of the other types keep their zero defaults, which the operators rely on when no
    // store is bound.
    CScriptValue result;
    result.type = kInteger;
    result.integer = value;
    return result;
}

CScriptValue CScriptValue::Real(double value) {
    CScriptValue result;
    result.type = kReal;
    result.real = value;
    return result;
}

CScriptValue CScriptValue::Text(const std::string* value) {
    CScriptValue result;
    result.type = kText;
    result.text = value;
    return result;
}

std::int32_t RealToInteger(double value) {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    // The limits are tested before the cast for the same reason.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value); // truncates toward zero
}

std::string IntegerToScriptText(std::int32_t value) {
    return LongToText(value);
}

std::string RealToScriptText(double value) {
    return DoubleToText(value);
}

void CScriptValue::ConvertTo(const CDataValueStorage* store, CStringStorage& strings,
                             CScriptValue& value, std::int32_t target) {
    if (store == nullptr || value.type == target) {
        return;
    }
    CScriptValue converted;
    switch (target) {
    case kInteger:
        // Equal types have already returned, so a source that is not real must be a text here.
        // Real 2.9 becomes 2.
        converted = Integer(value.type == kReal ? RealToInteger(value.real)
                                                : TextToLong(GetText(strings, value.text), 0));
        break;
    case kReal:
        converted = Real(value.type == kInteger ? static_cast<double>(value.integer)
                                                : TextToDouble(GetText(strings, value.text)));
        break;
    case kText:
        converted =
            Text(strings.AddString(value.type == kInteger ? IntegerToScriptText(value.integer)
                                                          : RealToScriptText(value.real)));
        break;
    default:
        // An unknown target leaves the value as it was, with its text still live.
        return;
    }
    // The old text is released only now because the conversion above reads it.
    Release(strings, value);
    value = converted;
}

std::int32_t CScriptValue::CommonType(std::int32_t left, std::int32_t right) {
    // A text counts as real, even beside another text: '5' + 1 is computed as 5.0 + 1.0.
    return left == kInteger && right == kInteger ? kInteger : kReal;
}

const std::string& CScriptValue::GetText(const CStringStorage& strings, const std::string* text) {
    return strings.IsLive(text) ? *text : kEmptyText;
}

// --- date-time texts ---

std::string FormatScriptDateTime(const COleDateTime& value) {
    // The result begins with "DT#" again, so IsDateTimeText recognises it and sums can be chained.
    return FormatDateTimePattern("DT#%Y-%m-%d-%H:%M:%S", value);
}

std::string DateTimeAdd(std::string_view dateTimeText, std::int32_t seconds,
                        const COleDateTime& now) {
    const COleDateTime start = ParseScriptDateTime(dateTimeText, now);
    // A day has 86400 seconds, so 43200 seconds add 0.5. Linear days are used because a raw OLE
    // date before 30 December 1899 counts its time fraction away from zero.
    const double days = start.ToLinearDays() + static_cast<double>(seconds) / 86400.0;
    return FormatScriptDateTime(COleDateTime::FromLinearDays(days));
}

std::int32_t DateTimeDifference(std::string_view left, std::string_view right,
                                const COleDateTime& now) {
    const double days = ParseScriptDateTime(left, now).ToLinearDays() -
                        ParseScriptDateTime(right, now).ToLinearDays();
    // Fractions of a day are inexact, so a difference of one second may come out just below 1;
    // truncating without rounding would lose it. Differences beyond about 68 years stop at the
    // integer limits.
    return RealToInteger(std::round(days * 86400.0)); // halves away from zero
}

// --- operators ---

CScriptValue ApplyBinaryOperator(const ScriptOperands& context, ScriptBinaryOperator op,
                                 CScriptValue left, CScriptValue right) {
    CStringStorage& strings = *context.strings;
    const CDataValueStorage* store = context.store;
    using Op = ScriptBinaryOperator;
    // The clock is read only when a date-time branch calls this, and both sides of a difference
    // share that one reading.
    const auto now = [&context] {
        return (context.clock != nullptr ? *context.clock : ScriptClock::System()).Now();
    };

    if (op == Op::Add && IsDateTimeText(left, strings)) {
        // Without a store the right side stays unconverted, and its integer field is added as it
        // stands.
        CScriptValue::ConvertTo(store, strings, right, CScriptValue::kInteger);
        const std::string sum =
            DateTimeAdd(CScriptValue::GetText(strings, left.text), right.integer, now());
        Release(strings, left);
        Release(strings, right);
        return CScriptValue::Text(strings.AddString(sum));
    }
    // Both sides must be date-time texts; otherwise the subtraction takes the numeric path below.
    if (op == Op::Subtract && IsDateTimeText(left, strings) && IsDateTimeText(right, strings)) {
        const std::int32_t seconds =
            DateTimeDifference(CScriptValue::GetText(strings, left.text),
                               CScriptValue::GetText(strings, right.text), now());
        Release(strings, left);
        Release(strings, right);
        return CScriptValue::Integer(seconds);
    }
    if ((op == Op::Equal || op == Op::NotEqual) && left.type == CScriptValue::kText &&
        right.type == CScriptValue::kText) {
        // Two texts are compared character by character, so '1' and '1.0' differ here, while Less
        // or Greater would compare them as reals.
        const bool same =
            CScriptValue::GetText(strings, left.text) == CScriptValue::GetText(strings, right.text);
        Release(strings, left);
        Release(strings, right);
        // For NotEqual with different texts both sides of the inner comparison are false, so the
        // result is 1.
        return CScriptValue::Integer((op == Op::Equal) == same ? 1 : 0);
    }

    std::int32_t common = CScriptValue::CommonType(left.type, right.type);
    switch (op) {
    case Op::Or:
    case Op::Xor:
    case Op::And:
        // Bitwise operators need integers, so reals are truncated first: 6.9 And 3 becomes 6 & 3,
        // which is 2.
        common = CScriptValue::kInteger;
        break;
    case Op::Power:
        common = CScriptValue::kReal;
        break;
    default:
        break;
    }
    CScriptValue::ConvertTo(store, strings, left, common);
    CScriptValue::ConvertTo(store, strings, right, common);
    // Without a store nothing converted: a text operand may remain; it is
    // released here and its numeric fields (zero) are read as they stand.
    Release(strings, left);
    Release(strings, right);
    const bool integers = common == CScriptValue::kInteger;
    const std::int32_t a = left.integer;
    const std::int32_t b = right.integer;
    // Without a store, integer 5 plus real 2.5 reads the integer's real field, 0.0, and gives 2.5.
    const double x = left.real;
    const double y = right.real;
    const auto truth = [](bool value) { return CScriptValue::Integer(value ? 1 : 0); };

    switch (op) {
    case Op::Or:
        return CScriptValue::Integer(a | b);
    case Op::Xor:
        return CScriptValue::Integer(a ^ b);
    case Op::And:
        return CScriptValue::Integer(a & b);
    case Op::NotEqual:
        return truth(integers ? a != b : x != y);
    case Op::Equal:
        return truth(integers ? a == b : x == y);
    case Op::Less:
        return truth(integers ? a < b : x < y);
    case Op::Greater:
        return truth(integers ? a > b : x > y);
    case Op::LessEqual:
        return truth(integers ? a <= b : x <= y);
    case Op::GreaterEqual:
        return truth(integers ? a >= b : x >= y);
    case Op::Add:
        return integers ? CScriptValue::Integer(WrapAdd(a, b)) : CScriptValue::Real(x + y);
    case Op::Subtract:
        return integers ? CScriptValue::Integer(WrapSubtract(a, b)) : CScriptValue::Real(x - y);
    case Op::Multiply:
        return integers ? CScriptValue::Integer(WrapMultiply(a, b)) : CScriptValue::Real(x * y);
    case Op::Divide:
        if (integers) {
            return CScriptValue::Integer(Divide(a, b));
        }
        // A zero divisor gives 0.0 rather than infinity or NaN, matching the integer case.
        return CScriptValue::Real(y == 0.0 ? 0.0 : x / y);
    case Op::Modulo:
        if (integers) {
            return CScriptValue::Integer(Remainder(a, b));
        }
        // Real operands are truncated before the remainder: 7.9 modulo 3.2 is 7 % 3, so 1.0. A
        // divisor of 0.5 truncates to 0 and gives 0.0.
        return CScriptValue::Real(
            static_cast<double>(Remainder(RealToInteger(x), RealToInteger(y))));
    case Op::Power:
        return CScriptValue::Real(std::pow(x, y));
    }
    return CScriptValue::Integer(0);
}

CScriptValue ApplyPrefixOperator(const ScriptOperands& context, ScriptPrefixOperator op,
                                 CScriptValue operand) {
    CStringStorage& strings = *context.strings;
    switch (op) {
    case ScriptPrefixOperator::Plus:
        // The operand passes through unchanged, and a text stays live because the result still
        // points to it.
        return operand;
    case ScriptPrefixOperator::Not:
        // Truncation comes first, so Not of 0.5 tests 0 and gives 1.
        CScriptValue::ConvertTo(context.store, strings, operand, CScriptValue::kInteger);
        Release(strings, operand);
        return CScriptValue::Integer(operand.integer == 0 ? 1 : 0);
    case ScriptPrefixOperator::Minus:
        // Integers are negated before any conversion so that they stay integers; a text '5'
        // becomes real -5.0.
        if (operand.type == CScriptValue::kInteger) {
            return CScriptValue::Integer(WrapNegate(operand.integer));
        }
        CScriptValue::ConvertTo(context.store, strings, operand, CScriptValue::kReal);
        Release(strings, operand);
        return CScriptValue::Real(-operand.real);
    }
    return operand;
}
