// The engine's script value store as the model uses it: variables set and
// read by name, texts with "{{ }}" expressions expanded, scripts evaluated.
// A caller that sets variables for an evaluation holds the evaluation lock
// across the whole of it, so no other evaluation sees them half set.
//
// The script engine brings the full store. `ConstantValueStorage` is the
// store without it: real variables, but it evaluates only integer constants
// and says so in its error text for anything else.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/critical_section.h"

class CDataValueStorage {
public:
    CDataValueStorage() = default;
    CDataValueStorage(const CDataValueStorage&) = delete;
    CDataValueStorage& operator=(const CDataValueStorage&) = delete;
    virtual ~CDataValueStorage() = default;

    [[nodiscard]] CCriticalSection& GetEvaluationLock() { return m_evaluationLock; }

    virtual void SetVariable(const std::string& name, const std::string& text) = 0;
    // The integer formatted "%ld".
    virtual void SetVariableInt(const std::string& name, std::int32_t value) = 0;
    virtual void SetValue(const std::string& name, const std::string& text) = 0;
    // False when no value has the name.
    virtual bool GetValue(const std::string& name, std::string& text) = 0;
    virtual void RemoveVariable(const std::string& name) = 0;
    // Replaces each "{{ }}" expression by its value, at most `passes` times;
    // a failing expression becomes empty.
    virtual void ExpandText(std::string& text, bool html, int passes) = 0;
    [[nodiscard]] virtual bool HasExpression(const std::string& text) const;
    // False on a syntax or run-time error, with the error in "$ERROR" and
    // GetLastErrorText.
    [[nodiscard]] virtual bool EvaluateInt(const std::string& script, std::int32_t& value) = 0;
    [[nodiscard]] virtual bool EvaluateText(const std::string& script, std::string& value,
                                            std::string& error) = 0;
    [[nodiscard]] virtual std::string GetLastErrorText() const = 0;

private:
    CCriticalSection m_evaluationLock;
};

class ConstantValueStorage : public CDataValueStorage {
public:
    void SetVariable(const std::string& name, const std::string& text) override;
    void SetVariableInt(const std::string& name, std::int32_t value) override;
    // No plant access: every value is a variable.
    void SetValue(const std::string& name, const std::string& text) override;
    bool GetValue(const std::string& name, std::string& text) override;
    void RemoveVariable(const std::string& name) override;
    // A variable name alone between the braces gives its value; anything
    // else is an expression this store cannot evaluate and becomes empty.
    void ExpandText(std::string& text, bool html, int passes) override;
    // Decimal, "0x" hexadecimal or octal integer constants, with blanks
    // around them; anything else fails.
    [[nodiscard]] bool EvaluateInt(const std::string& script, std::int32_t& value) override;
    [[nodiscard]] bool EvaluateText(const std::string& script, std::string& value,
                                    std::string& error) override;
    [[nodiscard]] std::string GetLastErrorText() const override;

private:
    void Fail(const std::string& error);

    mutable std::mutex m_mutex; // the variable lock
    std::map<std::string, std::string> m_variables;
    std::string m_lastError;
};
