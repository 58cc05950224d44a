// The script engine's value store and the one door through which the server
// evaluates script text: the variables that scripts read and write (names
// compared exactly, values texts), the error record "$ERROR", the read-only
// system variables, and the plant-data references read and written through
// the store's DDE, OPC and SNMP clients.
//
// Every evaluation builds its own scanner, parser and string storage, runs
// the parse (which executes as it goes) and destroys them; nothing parsed is
// kept. Each entry point is told its mode: `ScriptMode::Full` for texts the
// operator configured, `ScriptMode::SideEffectFree` for texts from outside,
// which read only variables, system variables and pure functions: no plant
// value, network, file, database or process environment, never an act; the
// connection-string variables are seen with their passwords masked.
//
// Bounds: an evaluation and the EVALs nested in it share one step budget;
// EVALs nest only so deep; the live texts of an evaluation and the script
// text itself are bounded in size. A broken bound fails the evaluation with
// a script error. A failed plant access never fails it: the access yields
// the empty text and "$ERROR" tells.
//
// Locks: the evaluation lock (re-entrant) is held for one whole evaluation;
// callers take it around several calls (set variables, then evaluate). The
// variable lock guards each single access to the variables and is never
// held while a client works or while the evaluation lock is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/critical_section.h"
#include "platform/runtime_class.h"

#include "iomanager/pivdex.h"

#include "script/database/db_dialect.h"
#include "script/plant/plant_clients.h"
#include "script/script_builtins.h"
#include "script/script_parser.h"
#include "script/script_run.h"
#include "script/script_value.h"

class CDbClient;
class CProfile;

// The Pivdex functions a script reaches.
struct PlantIo {
    decltype(&::PivdexGetInput) getInput = nullptr;
    decltype(&::PivdexGetOutput) getOutput = nullptr;
    decltype(&::PivdexSetOutput) setOutput = nullptr;
    decltype(&::PivdexSetOutputImpulse) setOutputImpulse = nullptr;

    // The exports of the linked libpivdex.so.
    [[nodiscard]] static PlantIo Pivdex();
};

// The SNMP community of an agent: key "Community_<agent>" of section "SNMP",
// else key "Community" there, else "public".
inline constexpr const char* kSnmpSection = "SNMP";
inline constexpr const char* kSnmpCommunityKey = "Community";
inline constexpr const char* kSnmpDefaultCommunity = "public";

// TRUE for a name that message values may be stored under: not empty, not
// a system or engine variable ("$..."), not a connection string ("DB%d"),
// not a plant reference.
[[nodiscard]] bool IsPlainVariableName(std::string_view name);

class CDataValueStorage : public CObject {
    DECLARE_RUNTIME_CLASS(CDataValueStorage)
public:
    CDataValueStorage();
    CDataValueStorage(const CDataValueStorage&) = delete;
    CDataValueStorage& operator=(const CDataValueStorage&) = delete;
    ~CDataValueStorage() override;

    // --- Evaluation ---
    // TRUE when the text ran without a scanner or syntax error, a broken
    // bound or an exception; then the result, converted, is in `value`.
    // Otherwise `value` stays as it was, "$ERROR" holds the message (" @"
    // and the position for a scanner or syntax error, "Internal" for an
    // exception) and `error`, when given, receives it (not for exceptions).
    // An empty text is TRUE at once. Statements before an error keep their
    // effects.
    [[nodiscard]] bool EvaluateInt(std::string_view text, std::int32_t& value, ScriptMode mode,
                                   std::string* error = nullptr);
    [[nodiscard]] bool EvaluateText(std::string_view text, std::string& value, ScriptMode mode,
                                    std::string* error = nullptr);
    // Parses without executing anything: 0 for a correct or empty text, -1
    // when an exception ended the parse, else the error position (the text's
    // length for position 0). An error puts the scanner's text alone into
    // "$ERROR"; a correct text leaves "$ERROR" as it was.
    [[nodiscard]] std::int32_t CheckSyntax(std::string_view text, bool messageBox);
    // EVAL: the text run on a copy of `source`'s variables with fresh
    // clients; nothing reaches `source`. The result as text, also after an
    // error; empty without a source. `budget` is the calling evaluation's
    // (none: a budget of the source's limits for this call alone).
    [[nodiscard]] static std::string EvaluateIsolated(CDataValueStorage* source,
                                                      std::string_view text, ScriptMode mode,
                                                      ScriptBudget* budget);

    // The delivery model's calls, whose texts are configured target
    // conditions and message prefixes.
    [[nodiscard]] bool EvaluateInt(const std::string& text, std::int32_t& value) {
        return EvaluateInt(text, value, ScriptMode::Full);
    }
    [[nodiscard]] bool EvaluateText(const std::string& text, std::string& value,
                                    std::string& error) {
        return EvaluateText(text, value, ScriptMode::Full, &error);
    }
    // --- Text templates ---
    // Each "{{ }}" expression of the text replaced by its value as
    // EvaluateText gives it (the empty text when it fails), at most `passes`
    // times; pairs nest. A pass ends at an unclosed or empty expression;
    // the next pass scans the whole text again. What the template itself
    // holds runs in `mode`; an expression that touches a value an earlier
    // replacement inserted runs side-effect-free, so a value can read but
    // never act. HTML texts have their expressions decoded from entities
    // and their values encoded (a value with a TAB as table rows).
    void ExpandText(std::string& text, bool html, int passes, ScriptMode mode);
    // A text that came from outside (a message text from any road, the
    // value of a message prefix): ExpandText side-effect-free, under the
    // evaluation lock (a caller may hold it already, to set variables for
    // it); a text without an expression is left alone without the lock.
    void ExpandOutsideText(std::string& text, bool html, int passes);
    // TRUE when the text holds, from its start, a complete expression with
    // something between the braces.
    [[nodiscard]] bool HasExpression(const std::string& text) const;
    // The inner text of the first expression at or after `start`, with the
    // offset of its "{{" from `start` and the inner length; the empty text
    // when there is none, it is unclosed or empty (then the out values are
    // unspecified).
    [[nodiscard]] static std::string FindNextExpression(const std::string& text, std::size_t start,
                                                        std::size_t& offset, std::size_t& length);
    // The UTF-8 template file expanded in HTML mode (one pass, full mode: the
    // file is configured) into `output`, written to a temporary file beside
    // it and renamed over it, so a reader sees the old page or the new one
    // whole. FALSE, and `output` untouched, when the input cannot be read or
    // the output cannot be written.
    [[nodiscard]] bool ExpandFile(const std::string& input, const std::string& output);

    // --- Values by name ---
    // In this order: a system variable, a variable, a DDE reference, an OPC
    // reference, the process environment; the side-effect-free mode stops
    // after the variables. FALSE, and `value` unchanged, for a name unknown
    // everywhere. In the side-effect-free mode "DB%d" and "$DB%d" read with
    // their passwords masked.
    [[nodiscard]] bool GetValue(const std::string& name, std::string& value, ScriptMode mode);
    // The server's own reads, of names it chose.
    [[nodiscard]] bool GetValue(const std::string& name, std::string& value) {
        return GetValue(name, value, ScriptMode::Full);
    }
    // A DDE reference is poked, an OPC reference written (a failure only in
    // "$ERROR"); any other name is set as a variable.
    void SetValue(const std::string& name, const std::string& value);
    void SetVariable(const std::string& name, const std::string& value);
    void SetVariableInt(const std::string& name, std::int32_t value);
    void RemoveVariable(const std::string& name);
    // Removes every variable named `name` + "[" ... (the elements of an array).
    void RemoveArray(const std::string& name);
    void CopyVariablesTo(CDataValueStorage& target) const;
    // The variables as they are now.
    [[nodiscard]] std::unordered_map<std::string, std::string> GetVariables() const;
    // A store for an evaluation on another thread: a copy of the variables,
    // fresh plant and database clients, the same settings, built-ins,
    // limits, plant I/O and clock. Nothing it does reaches this store.
    [[nodiscard]] std::unique_ptr<CDataValueStorage> CopyForWorker() const;
    [[nodiscard]] std::size_t VariableCount() const;

    // --- The error record ---
    void SetError(const std::string& text);
    void ClearError();
    [[nodiscard]] std::string GetLastErrorText() const;

    // --- System variables and plant-data references ---
    // TRUE when `name` is one of "$TIME" ... "$YEAR", its value from the clock.
    [[nodiscard]] bool GetSystemVariable(const std::string& name, std::string& value) const;
    // server|topic!item (whole text in quotes or apostrophes, topic and item
    // in apostrophes) or DDE('server','topic','item').
    [[nodiscard]] static bool ParseDdeReference(std::string_view text, std::string& server,
                                                std::string& topic, std::string& item);
    // OPC('server','item') or server[@node]::item (in double quotes, no blank).
    [[nodiscard]] static bool ParseOpcReference(std::string_view text, std::string& server,
                                                std::string& node, std::string& item);
    // Each FALSE records its message in "$ERROR"; the DDE ones fail without
    // one for an empty server, topic or item.
    [[nodiscard]] bool DdeRead(const std::string& server, const std::string& topic,
                               const std::string& item, std::string& value);
    bool DdePoke(const std::string& server, const std::string& topic, const std::string& item,
                 const std::string& value);
    [[nodiscard]] bool DdeExecute(const std::string& server, const std::string& topic,
                                  const std::string& command);
    [[nodiscard]] bool OpcRead(const std::string& server, const std::string& node,
                               const std::string& item, std::string& value);
    bool OpcWrite(const std::string& server, const std::string& node, const std::string& item,
                  const std::string& value);
    [[nodiscard]] bool SnmpRead(const std::string& agent, const std::string& oid,
                                std::string& value);
    // The community the settings give the agent.
    [[nodiscard]] std::string SnmpCommunity(const std::string& agent) const;

    // --- Databases (db_store.cpp) ---
    // The database built-ins: each takes the connection for the string from
    // the store's database client and runs one query or statement; a failure
    // goes into "$ERROR" and gives FALSE (`DbCount`: the count it got), text
    // results then hold what was gathered. Conditions of `DbLookup`,
    // `DbCount` and `DbRead` have their date-time literals rewritten first.
    [[nodiscard]] bool DbLookup(const std::string& connection, const std::string& fieldList,
                                const std::string& table, const std::string& condition,
                                const std::string& order, std::int32_t row, std::string& result);
    [[nodiscard]] std::int32_t DbCount(const std::string& connection, const std::string& table,
                                       const std::string& condition);
    // The row's columns become the variables "DB_<column>".
    [[nodiscard]] bool DbRead(const std::string& connection, const std::string& fieldList,
                              const std::string& table, const std::string& condition,
                              const std::string& order, std::int32_t row);
    // A new row of the table's columns that have a "DB_" variable.
    [[nodiscard]] bool DbWrite(const std::string& connection, const std::string& table);
    // Names and values separated by commas (double quotes protect them); as
    // many names as values, else "Invalid argument" and nothing is sent.
    [[nodiscard]] bool DbUpdate(const std::string& connection, const std::string& table,
                                const std::string& names, const std::string& values,
                                const std::string& condition);
    [[nodiscard]] bool DbTable(const std::string& connection, const std::string& table,
                               const std::string& fieldList, const std::string& condition,
                               std::string& result);
    [[nodiscard]] bool DbXml(const std::string& connection, const std::string& select,
                             std::string& result);
    [[nodiscard]] bool DbExec(const std::string& connection, const std::string& callText);
    // Every "DT#<date-time>" (ended by a blank, ")", "," or an apostrophe)
    // as the database type's date-time literal; the text unchanged when one
    // does not parse.
    [[nodiscard]] static std::string ConvertDateLiterals(const std::string& text, DbType type);
    [[nodiscard]] CDbClient& DbClient() { return *m_db; }

    // --- What the store is built with ---
    void SetDdeClient(std::unique_ptr<DdeClient> client) { m_dde = std::move(client); }
    void SetOpcClient(std::unique_ptr<OpcClient> client) { m_opc = std::move(client); }
    void SetSnmpClient(std::unique_ptr<SnmpClient> client) { m_snmp = std::move(client); }
    // The settings file of the SNMP communities; none: "public" for every agent.
    // Its folder also holds the power control's credential store.
    void SetSettings(const CProfile* settings) { m_settings = settings; }
    [[nodiscard]] const CProfile* Settings() const { return m_settings; }
    // The store's own built-ins are bound from the start; another set, or
    // none, may replace them.
    void SetBuiltins(IScriptBuiltins* builtins) { m_builtins = builtins; }
    // The built-ins and plant access of the program the store serves: the
    // server's by default; the editor's and the data-store server's keep
    // the digital inputs and outputs inert. Binds the store's own built-ins.
    void UseBuild(ScriptBuild build);
    [[nodiscard]] CScriptBuiltins& OwnBuiltins() { return *m_ownBuiltins; }
    [[nodiscard]] IScriptBuiltins* Builtins() const { return m_builtins; }
    void SetLimits(const ScriptLimits& limits) { m_limits = limits; }
    [[nodiscard]] const ScriptLimits& Limits() const { return m_limits; }

    [[nodiscard]] const PlantIo& Io() const { return m_io; }
    void SetPlantIo(const PlantIo& io) { m_io = io; }
    [[nodiscard]] const ScriptClock& Clock() const {
        return m_clock != nullptr ? *m_clock : ScriptClock::System();
    }
    // None: the system clock.
    void SetClock(const ScriptClock* clock) { m_clock = clock; }

    [[nodiscard]] CCriticalSection& GetEvaluationLock() { return m_evaluationLock; }

private:
    struct Outcome {
        bool ok = false;
        ScriptRunResult run;
    };
    // One evaluation as EvaluateInt and EvaluateText run it.
    Outcome Evaluate(std::string_view text, ScriptMode mode, std::string* error);
    void Fail(const std::string& message, std::string* error);

    std::unordered_map<std::string, std::string> m_variables;
    CCriticalSection m_evaluationLock;
    mutable CCriticalSection m_variableLock;
    std::string m_lastError;
    std::unique_ptr<DdeClient> m_dde;
    std::unique_ptr<OpcClient> m_opc;
    std::unique_ptr<SnmpClient> m_snmp;
    std::unique_ptr<CDbClient> m_db;
    const CProfile* m_settings = nullptr;
    std::unique_ptr<CScriptBuiltins> m_ownBuiltins;
    IScriptBuiltins* m_builtins = nullptr;
    ScriptLimits m_limits;
    PlantIo m_io;
    const ScriptClock* m_clock = nullptr;
};
