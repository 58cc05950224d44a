// Random integer expressions over every operator, prefix operator and
// parentheses, evaluated by the script engine and by a small reference
// evaluator here: a table-driven Pratt parser over the binding levels and
// the operator rules of the language, sharing no code with the engine.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "script/script_run.h"
#include "script/tests/support/script_test_support.h"

namespace {

// real selects the member that counts: r for a real, i for an integer.
struct Value {
    bool real = false;
    std::int32_t i = 0;
    double r = 0.0;
};

// Thrown by Reference and caught in the test loop. It has no position, so the test compares the
// engine's error text but not where the error lies.
struct SyntaxError {};

// Converts operands for the bit operators, MOD and NOT. NaN is tested first because both range
// comparisons are false for it and the final cast would then be undefined. Values outside the
// range take the nearest limit: 10 ** 10 gives 2147483647.
std::int32_t ToInt(const Value& v) {
    if (!v.real) {
        return v.i;
    }
    if (std::isnan(v.r)) {
        return 0;
    }
    if (v.r >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v.r <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(std::trunc(v.r));
}
double ToReal(const Value& v) {
    return v.real ? v.r : static_cast<double>(v.i);
}
// Results arrive in 64 bits and are cut modulo 2^32: 2147483647 + 1 arrives as 2147483648 and
// becomes -2147483648.
Value Int(std::int64_t value) { // wraps to 32 bits
    return Value{false, static_cast<std::int32_t>(static_cast<std::uint32_t>(value)), 0.0};
}
Value Real(double value) {
    return Value{true, 0, value};
}

struct Binary {
    int level;
    bool nonAssociative;
};
// A higher level binds tighter. <> has a level of its own below =, so 3 <> 2 = 2 is 3 <> (2 = 2),
// while <, >, <= and >= share one level and so cannot be chained with each other.
const std::map<std::string, Binary> kBinary = {
    {"OR", {1, false}}, {"XOR", {2, false}}, {"AND", {3, false}}, {"&", {3, false}},
    {"<>", {4, true}},  {"=", {5, true}},    {"<", {6, true}},    {">", {6, true}},
    {"<=", {6, true}},  {">=", {6, true}},   {"+", {7, false}},   {"-", {7, false}},
    {"*", {8, false}},  {"/", {8, false}},   {"MOD", {8, false}}, {"**", {10, false}},
};
// Lies between * at 8 and ** at 10, so -2 ** 2 is -(2 ** 2) but -2 * 3 is (-2) * 3.
constexpr int kPrefixLevel = 9;

// op must be a key of kBinary: the last return takes whatever no test matched, which for those
// keys is >=.
Value Apply(const std::string& op, const Value& a, const Value& b) {
    const bool ints = !a.real && !b.real;
    const auto truth = [](bool t) { return Int(t ? 1 : 0); };
    if (op == "OR") {
        return Int(ToInt(a) | ToInt(b));
    }
    if (op == "XOR") {
        return Int(ToInt(a) ^ ToInt(b));
    }
    if (op == "AND" || op == "&") {
        return Int(ToInt(a) & ToInt(b));
    }
    if (op == "**") {
        return Real(std::pow(ToReal(a), ToReal(b)));
    }
    // Real operands are first cut to 32-bit integers; the operand types decide just the type of
    // the result: 2 ** 3 MOD 3 is 8 MOD 3, the real 2. In 64 bits, -2147483648 % -1 does not
    // overflow.
    if (op == "MOD") {
        const std::int64_t x = ToInt(a);
        const std::int64_t y = ToInt(b);
        const std::int64_t rem = y == 0 ? 0 : x % y;
        return ints ? Int(rem) : Real(static_cast<double>(rem));
    }
    // 64 bits hold every intermediate result: the largest product, -2147483648 squared, is 2^62.
    // Int() then wraps it.
    if (ints) {
        const std::int64_t x = a.i;
        const std::int64_t y = b.i;
        if (op == "+")
            return Int(x + y);
        if (op == "-")
            return Int(x - y);
        if (op == "*")
            return Int(x * y);
        if (op == "/")
            return Int(y == 0 ? 0 : x / y);
        if (op == "<>")
            return truth(x != y);
        if (op == "=")
            return truth(x == y);
        if (op == "<")
            return truth(x < y);
        if (op == ">")
            return truth(x > y);
        if (op == "<=")
            return truth(x <= y);
        if (op == ">=")
            return truth(x >= y);
    }
    // Reached when at least one operand is real; an integer one is widened exactly. Comparisons
    // still give the integer 0 or 1. With NaN, <> gives 1 and the other comparisons give 0.
    const double x = ToReal(a);
    const double y = ToReal(b);
    if (op == "+")
        return Real(x + y);
    if (op == "-")
        return Real(x - y);
    if (op == "*")
        return Real(x * y);
    if (op == "/")
        return Real(y == 0.0 ? 0.0 : x / y);
    if (op == "<>")
        return truth(x != y);
    if (op == "=")
        return truth(x == y);
    if (op == "<")
        return truth(x < y);
    if (op == ">")
        return truth(x > y);
    if (op == "<=")
        return truth(x <= y);
    return truth(x >= y);
}

// Evaluates while it parses, without building a tree. m_at moves forward and is not reset, so an
// object serves for one Evaluate() call.
class Reference {
public:
    explicit Reference(std::vector<std::string> tokens) : m_tokens(std::move(tokens)) {}

    Value Evaluate() {
        Value value = Expression(0);
        if (m_at != m_tokens.size()) {
            throw SyntaxError{};
        }
        return value;
    }

private:
    // Past the end it gives the empty text, which is no operator, prefix or digit, so callers need
    // no end check of their own. The text is static because a reference to it is returned.
    const std::string& Peek() const {
        static const std::string end;
        return m_at < m_tokens.size() ? m_tokens[m_at] : end;
    }

    // Reads one operand, then the operators of at least the given level. In 1 + 2 * 3 the call for
    // the right side of + has minimum 8, takes 2 * 3 and returns 6; the outer loop then adds it to
    // 1.
    Value Expression(int minimum) {
        Value left = Prefix();
        for (;;) {
            const auto found = kBinary.find(Peek());
            if (found == kBinary.end() || found->second.level < minimum) {
                return left;
            }
            const std::string op = Peek();
            const Binary binary = found->second;
            ++m_at;
            // One level higher leaves an operator of the same level to this loop, which groups
            // from the left: 2 ** 3 ** 2 is 8 ** 2 = 64.
            const Value right = Expression(binary.level + 1);
            left = Apply(op, left, right);
            // Without this test the loop would go on and read 1 < 2 < 3 as (1 < 2) < 3. An
            // operator of another level may follow, as in 2 = 2 <> 3.
            if (binary.nonAssociative) {
                const auto next = kBinary.find(Peek());
                if (next != kBinary.end() && next->second.level == binary.level) {
                    throw SyntaxError{};
                }
            }
        }
    }

    Value Prefix() {
        const std::string token = Peek();
        ++m_at;
        if (token == "-" || token == "+" || token == "NOT") {
            // Level 10 lets the operand take ** but nothing weaker. The operand may begin with a
            // prefix itself, as in NOT - 3.
            const Value operand = Expression(kPrefixLevel + 1);
            if (token == "+") {
                return operand;
            }
            if (token == "NOT") {
                return Int(ToInt(operand) == 0 ? 1 : 0);
            }
            return operand.real ? Real(-operand.r) : Int(-static_cast<std::int64_t>(operand.i));
        }
        if (token == "(") {
            const Value inner = Expression(0);
            if (Peek() != ")") {
                throw SyntaxError{};
            }
            ++m_at;
            return inner;
        }
        if (!token.empty() && token[0] >= '0' && token[0] <= '9') {
            return Int(std::stoll(token));
        }
        throw SyntaxError{};
    }

    std::vector<std::string> m_tokens;
    std::size_t m_at = 0;
};

// Builds token lists with balanced parentheses and an operand wherever one is due, so the
// reference rejects them just for chained comparisons. With a given standard library the same seed
// yields the same expressions, so a failure can be repeated.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}

    std::vector<std::string> Expression(int depth) {
        std::vector<std::string> out;
        Emit(out, depth);
        return out;
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Above depth 0, half of the choices give a binary operator, whose two sides get no
    // parentheses. The flat list leaves the grouping to the two parsers under comparison. Depth 0
    // gives a literal, which ends the recursion.
    void Emit(std::vector<std::string>& out, int depth) {
        static const std::vector<std::string> kLiterals = {
            "0", "1", "2", "3", "5", "7", "10", "65536", "2147483647", "1000"};
        static const std::vector<std::string> kOperators = {"OR", "XOR", "AND", "&",  "<>", "=",
                                                            "<",  ">",   "<=",  ">=", "+",  "-",
                                                            "*",  "/",   "MOD", "**"};
        const int choice = depth <= 0 ? 0 : Pick(10);
        if (choice <= 2) {
            out.push_back(kLiterals[static_cast<std::size_t>(Pick(10))]);
        } else if (choice == 3) {
            static const std::vector<std::string> kPrefix = {"-", "+", "NOT"};
            out.push_back(kPrefix[static_cast<std::size_t>(Pick(3))]);
            Emit(out, depth - 1);
        } else if (choice == 4) {
            out.push_back("(");
            Emit(out, depth - 1);
            out.push_back(")");
        } else {
            Emit(out, depth - 1);
            // The argument must equal the length of kOperators, as the 10 for the literals must
            // equal that of kLiterals: a larger one would index past the end, a smaller one would
            // leave entries out.
            out.push_back(kOperators[static_cast<std::size_t>(Pick(16))]);
            Emit(out, depth - 1);
        }
    }

    std::mt19937 m_random;
};

TEST(DifferentialTest, RandomExpressionsAgreeWithTheReferenceEvaluator) {
    script_test::ScriptStore store;
    Generator generator(20241217);
    int compared = 0;
    int syntaxErrors = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::vector<std::string> tokens = generator.Expression(1 + round % 7);
        std::string text;
        for (const std::string& token : tokens) {
            // The spaces keep neighbours such as NOT and 10 from running together into one word.
            text += (text.empty() ? "" : " ") + token;
        }
        bool referenceFailed = false;
        Value expected;
        try {
            expected = Reference(tokens).Evaluate();
        } catch (const SyntaxError&) {
            referenceFailed = true;
        }
        const ScriptRunResult run = RunScript(&store, std::string_view(text));
        if (referenceFailed) {
            EXPECT_EQ(run.errorText, "Syntaxfehler") << text;
            ++syntaxErrors;
            continue;
        }
        ASSERT_TRUE(run.Succeeded()) << text << ": " << run.errorText;
        ASSERT_EQ(run.type, expected.real ? CScriptValue::kReal : CScriptValue::kInteger) << text;
        if (expected.real) {
            // NaN is unequal to itself, so EXPECT_EQ would fail even when both sides agree. It can
            // arise from a negative base, as in (-2) ** (2 ** -1).
            if (std::isnan(expected.r)) {
                EXPECT_TRUE(std::isnan(run.real)) << text;
            } else {
                EXPECT_EQ(run.real, expected.r) << text;
            }
        } else {
            EXPECT_EQ(run.integer, expected.i) << text;
        }
        ++compared;
    }
    // Both kinds of outcome occurred, so neither side passes by failing everything.
    EXPECT_GT(compared, 2000);
    EXPECT_GT(syntaxErrors, 50);
}

} // namespace
