// One value of the script language, the keeper of the texts that values of
// one evaluation point to, and the operators of the language.
//
// A value carries a type and one field per type; only the field of its type
// counts. Texts are UTF-8 and live in the evaluation's `CStringStorage`: a
// value holds a plain pointer to a kept copy, so value records can be copied
// freely on the parser's stack while the storage decides when a text dies.
//
// Conversions happen only while a value store is bound (a check-only parse
// binds none); without one an operator reads the fields as they stand, which
// are always initialised, so a check-only parse computes defined nonsense
// instead of touching anything.
//
// 32-bit arithmetic wraps (two's complement) instead of overflowing, and a
// real that does not fit an integer converts to the nearest limit (NaN to 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ole_date.h"

class CDataValueStorage;

// The clock of the language (DT#NOW, relative date-time texts); tests put one
// of their own in the value store.
class ScriptClock {
public:
    virtual ~ScriptClock() = default;
    [[nodiscard]] virtual COleDateTime Now() const;
    // The local time in whole seconds.
    [[nodiscard]] static const ScriptClock& System();
};

// The per-evaluation keeper of texts. Everything left in it is released when
// the evaluation ends.
class CStringStorage {
public:
    CStringStorage() = default;
    CStringStorage(const CStringStorage&) = delete;
    CStringStorage& operator=(const CStringStorage&) = delete;
    virtual ~CStringStorage() = default;

    // The kept copy; valid until it is released.
    [[nodiscard]] const std::string* AddString(std::string_view text);
    [[nodiscard]] const std::string* AddString(std::string&& text);
    // Releases exactly that copy; nothing for any other pointer.
    void ReleaseString(const std::string* text);
    void ReleaseAll();
    [[nodiscard]] bool IsLive(const std::string* text) const;
    [[nodiscard]] std::size_t Count() const { return m_texts.size(); }
    // The bytes of the live texts.
    [[nodiscard]] std::size_t Bytes() const { return m_bytes; }

private:
    std::unordered_map<const std::string*, std::unique_ptr<std::string>> m_texts;
    std::vector<std::unique_ptr<std::string>> m_spare; // released copies, reused
    std::size_t m_bytes = 0;
};

struct CScriptValue {
    enum Type : std::int32_t { kInteger = 1, kReal = 2, kText = 3 };

    std::int32_t type = kInteger;
    std::int32_t integer = 0;
    double real = 0.0;
    const std::string* text = nullptr;

    [[nodiscard]] static CScriptValue Integer(std::int32_t value);
    [[nodiscard]] static CScriptValue Real(double value);
    [[nodiscard]] static CScriptValue Text(const std::string* value);

    // Converts in place; nothing without a value store or when the value has
    // the type already. A converted text is released from the storage.
    static void ConvertTo(const CDataValueStorage* store, CStringStorage& strings,
                          CScriptValue& value, std::int32_t target);
    // Integer when both are integers, real otherwise.
    [[nodiscard]] static std::int32_t CommonType(std::int32_t left, std::int32_t right);
    // The text, or the empty text for none or one that is not live.
    [[nodiscard]] static const std::string& GetText(const CStringStorage& strings,
                                                    const std::string* text);
};

// Conversion rules shared by the value conversions and the operators.
[[nodiscard]] std::int32_t RealToInteger(double value);
[[nodiscard]] std::string IntegerToScriptText(std::int32_t value); // "%ld"
[[nodiscard]] std::string RealToScriptText(double value);          // "%lg"
// A text read as a real: TextToDouble's value.
[[nodiscard]] double ScriptTextToReal(std::string_view text);

// Date-time literals ("DT#..."): the text after "DT#" parsed against `now`;
// a text that does not parse counts as the value 0 (30 December 1899).
[[nodiscard]] std::string DateTimeAdd(std::string_view dateTimeText, std::int32_t seconds,
                                      const COleDateTime& now);
[[nodiscard]] std::int32_t DateTimeDifference(std::string_view left, std::string_view right,
                                              const COleDateTime& now);
// "DT#%Y-%m-%d-%H:%M:%S".
[[nodiscard]] std::string FormatScriptDateTime(const COleDateTime& value);

enum class ScriptBinaryOperator {
    Or,
    Xor,
    And,
    NotEqual,
    Equal,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
    Power,
};

enum class ScriptPrefixOperator { Minus, Plus, Not };

// What the operators need of the evaluation: the store (none in a check-only
// parse), the texts and the clock of date-time arithmetic.
struct ScriptOperands {
    const CDataValueStorage* store = nullptr;
    CStringStorage* strings = nullptr;
    const ScriptClock* clock = nullptr; // none: the system clock
};

// Both operands are consumed: their texts are released.
[[nodiscard]] CScriptValue ApplyBinaryOperator(const ScriptOperands& context,
                                               ScriptBinaryOperator op, CScriptValue left,
                                               CScriptValue right);
[[nodiscard]] CScriptValue ApplyPrefixOperator(const ScriptOperands& context,
                                               ScriptPrefixOperator op, CScriptValue operand);
