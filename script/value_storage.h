// The script engine's value store: the variables that scripts read and write
// (names compared exactly, values texts), the error record "$ERROR", and the
// doors to plant data that the statements of the language use.
//
// Digital inputs and outputs go through Pivdex (a store binds the linked
// library's exports; a test binds those of its own library copy). The DDE,
// OPC and SNMP clients are not part of this store yet: every plant-data
// reference reports "nicht verfügbar" in "$ERROR" and yields its failure
// value, as a failing plant access does.
//
// Locks: the evaluation lock is held for one whole evaluation, the variable
// lock for each single access to the variables, always in that order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/critical_section.h"
#include "platform/runtime_class.h"

#include "iomanager/pivdex.h"

#include "script/script_value.h"

// The Pivdex functions a script reaches.
struct PlantIo {
    decltype(&::PivdexGetInput) getInput = nullptr;
    decltype(&::PivdexGetOutput) getOutput = nullptr;
    decltype(&::PivdexSetOutput) setOutput = nullptr;
    decltype(&::PivdexSetOutputImpulse) setOutputImpulse = nullptr;

    // The exports of the linked libpivdex.so.
    [[nodiscard]] static PlantIo Pivdex();
};

class CDataValueStorage : public CObject {
    DECLARE_RUNTIME_CLASS(CDataValueStorage)
public:
    CDataValueStorage();
    CDataValueStorage(const CDataValueStorage&) = delete;
    CDataValueStorage& operator=(const CDataValueStorage&) = delete;
    ~CDataValueStorage() override = default;

    // Variables.
    // FALSE, and `value` unchanged, for a name that is not known.
    [[nodiscard]] bool GetValue(const std::string& name, std::string& value) const;
    void SetValue(const std::string& name, const std::string& value);
    void SetVariable(const std::string& name, const std::string& value);
    void SetVariableInt(const std::string& name, std::int32_t value);
    void RemoveVariable(const std::string& name);
    // Removes every variable named `name` + "[" ... (the elements of an array).
    void RemoveArray(const std::string& name);
    void CopyVariablesTo(CDataValueStorage& target) const;
    [[nodiscard]] std::size_t VariableCount() const;

    // The error record.
    void SetError(const std::string& text);
    void ClearError();
    [[nodiscard]] std::string GetLastErrorText() const;

    // Plant data; each failure is recorded in "$ERROR".
    [[nodiscard]] bool DdeRead(const std::string& service, const std::string& topic,
                               const std::string& item, std::string& value);
    bool DdePoke(const std::string& service, const std::string& topic, const std::string& item,
                 const std::string& value);
    [[nodiscard]] bool DdeExecute(const std::string& service, const std::string& topic,
                                  const std::string& command);
    [[nodiscard]] bool OpcRead(const std::string& server, const std::string& item,
                               std::string& value);
    bool OpcWrite(const std::string& server, const std::string& item, const std::string& value);
    [[nodiscard]] bool SnmpRead(const std::string& agent, const std::string& oid,
                                std::string& value);

    [[nodiscard]] const PlantIo& Io() const { return m_io; }
    void SetPlantIo(const PlantIo& io) { m_io = io; }
    [[nodiscard]] const ScriptClock& Clock() const {
        return m_clock != nullptr ? *m_clock : ScriptClock::System();
    }
    // None: the system clock.
    void SetClock(const ScriptClock* clock) { m_clock = clock; }

    [[nodiscard]] CCriticalSection& EvaluationLock() { return m_evaluationLock; }

private:
    std::unordered_map<std::string, std::string> m_variables;
    CCriticalSection m_evaluationLock;
    mutable CCriticalSection m_variableLock;
    std::string m_lastError;
    PlantIo m_io;
    const ScriptClock* m_clock = nullptr;
};
