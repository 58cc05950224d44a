// The parser of the script language, which is also its executor: it reads
// the tokens of `yy_scan` and runs each production's action the moment the
// production is complete, so statements take effect in source order while
// the text is parsed, and effects before a syntax error remain.
//
// Written by hand: a recursive descent over statements and precedence
// climbing over the operators, accepting exactly the LALR(1) grammar of the
// language with its default reductions. It keeps the height that the
// automaton's stack would have (one entry per grammar symbol of the viable
// prefix) and fails with "Parser stack overflow" where that stack would
// overflow, so nesting is bounded while sums, statement lists and CONCAT
// lists of any length parse in constant depth (and bounded C++ recursion).
//
// Execution: an action reaches outside the evaluation only while executing,
// that is with a value store bound and the skip flag clear (untaken IF
// branches set it; a check-only parse keeps it set throughout). In the
// side-effect-free mode every writing statement and every read beyond the
// variables and the pure functions (plant inputs and outputs, DDE, OPC and
// SNMP values, files, INI files, databases, the network) fails the
// evaluation with "Im nebenwirkungsfreien Modus nicht erlaubt: ..." and
// reaches nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "script/script_scanner.h"
#include "script/script_value.h"

class CDataValueStorage;
class CScriptParser;

enum class ScriptMode {
    Full,
    SideEffectFree, // variables and pure functions only: texts from outside
    // The script editor's live evaluation: reads everything and assigns its
    // own variables, but never writes to the plant, pokes, executes, writes
    // a database, starts a program or shows a box.
    Editor,
};

// The bounds of one evaluation, so that no script text hangs or exhausts the
// engine: the tokens it may shift (the EVALs nested in it included), how
// deep EVALs may nest, and how many bytes its live texts may hold.
struct ScriptLimits {
    std::int64_t steps = 1000000;
    int evalDepth = 16;
    std::size_t textBytes = 8 * 1024 * 1024;
};

// What one top-level evaluation has used of its limits, shared with the
// EVALs nested in it. A nested evaluation that breaks a bound records why;
// the evaluations around it then fail with the same text.
struct ScriptBudget {
    explicit ScriptBudget(const ScriptLimits& limits) : limits(limits), steps(limits.steps) {}
    ScriptLimits limits;
    std::int64_t steps;
    int evalDepth = 0;
    std::string failure;
};

// The built-in calls (CONCAT, QIMPULSE and the functions of the call table),
// handed their evaluated arguments in source order; QIMPULSE's first argument
// is the output number as an integer. The parser releases the argument texts
// afterwards. With none bound a call yields the integer 0 and, while
// executing, records "<name> ist nicht verfügbar" in "$ERROR".
class IScriptBuiltins {
public:
    virtual ~IScriptBuiltins() = default;
    [[nodiscard]] virtual CScriptValue Call(CScriptParser& parser, int function,
                                            std::span<CScriptValue> arguments) = 0;
};

class CScriptParser {
public:
    // `depth`: the automaton's stack depth (the entry points pass 150).
    explicit CScriptParser(int depth);
    CScriptParser(const CScriptParser&) = delete;
    CScriptParser& operator=(const CScriptParser&) = delete;
    // Releases the texts of the string storage.
    ~CScriptParser();

    // No store: a check-only parse, which also calls SetSkip(true).
    void Init(CDataValueStorage* store, CStringStorage* strings);
    void SetSkip(bool skip) { m_skip = skip; }
    void SetMode(ScriptMode mode) { m_mode = mode; }
    void SetBuiltins(IScriptBuiltins* builtins) { m_builtins = builtins; }
    // None: no bounds beyond the stack depth.
    void SetBudget(ScriptBudget* budget) { m_budget = budget; }

    // 0 for an accepted script, 1 on a syntax error, a stack overflow or a
    // fatal scanner error. Throws ScriptInternalError without a scanner.
    [[nodiscard]] int Parse(yy_scan* scanner);

    // The value of the last statement executed (the integer 0 before any).
    [[nodiscard]] const CScriptValue& Result() const { return m_result; }

    // For the built-ins.
    [[nodiscard]] bool IsExecuting() const { return !m_skip && m_store != nullptr; }
    [[nodiscard]] ScriptMode Mode() const { return m_mode; }
    // For EVAL: the budget its nested evaluation shares (none: unbounded).
    [[nodiscard]] ScriptBudget* Budget() const { return m_budget; }
    // TRUE (and the error recorded) when the mode refuses an action or a
    // read beyond the variables.
    // `acts`: the step writes or starts something outside the store, which
    // the editor mode refuses too.
    bool RefuseSideEffect(const char* what, bool acts = false);
    // Records a script error that fails the evaluation (the first one counts).
    void FailEvaluation(const std::string& text) { Error(text); }
    [[nodiscard]] CDataValueStorage* Store() const { return m_store; }
    [[nodiscard]] CStringStorage& Strings() const { return *m_strings; }
    [[nodiscard]] yy_scan* Scanner() const { return m_scanner; }
    [[nodiscard]] ScriptOperands Operands() const;
    void Convert(CScriptValue& value, std::int32_t type) const;
    [[nodiscard]] std::string TakeText(CScriptValue value);
    [[nodiscard]] CScriptValue MakeText(std::string&& text) const;

private:
    struct Abort {}; // ends the parse after the error has been recorded

    int Peek();
    CScriptValue Shift();
    void Expect(int token);
    void Push();
    void Reduce(int length);
    [[noreturn]] void SyntaxError();

    void ParseStatementList();
    void ParseStatement();
    void ParseIf();
    CScriptValue ParseExpression(std::optional<CScriptValue> first = std::nullopt);
    CScriptValue ParseBinary(int minimumLevel, std::optional<CScriptValue> first);
    CScriptValue ParseUnary(std::optional<CScriptValue> first);
    CScriptValue ParsePower(std::optional<CScriptValue> first);
    CScriptValue ParsePrimary();
    CScriptValue ParseCall(int function);
    std::vector<CScriptValue> ParseArguments(int count);

    void StatementDone(const CScriptValue& value);
    bool IsSystemVariable(const CScriptValue& name);
    CScriptValue ReadVariable(const std::string& name);
    CScriptValue ReadIdentifier(CScriptValue name);
    CScriptValue ReadElement(CScriptValue name, CScriptValue index);
    std::string ElementName(CScriptValue name, CScriptValue index);
    CScriptValue ReadBit(int token, std::int32_t number);
    CScriptValue CallBuiltin(int function, std::vector<CScriptValue>& arguments);
    void Error(const std::string& text);
    void ChargeStep();

    int m_depth;
    int m_height = 0;
    yy_scan* m_scanner = nullptr;
    int m_token = -1;
    CScriptValue m_tokenValue;
    CScriptValue m_result;
    CDataValueStorage* m_store = nullptr;
    CStringStorage* m_strings = nullptr;
    bool m_skip = false;
    ScriptMode m_mode = ScriptMode::Full;
    IScriptBuiltins* m_builtins = nullptr;
    ScriptBudget* m_budget = nullptr;
};
