#include "server/model/value_storage.h"

#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace {

constexpr const char* kOnlyConstants =
    "ConstantValueStorage: only integer constants can be evaluated without the script engine";

// A whole-text integer constant with the strtol rules of radix 0.
bool ReadConstant(const std::string& script, std::int32_t& value) {
    std::string text = script;
    TrimText(text);
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
}

} // namespace

bool CDataValueStorage::HasExpression(const std::string& text) const {
    const auto open = text.find("{{");
    return open != std::string::npos && text.find("}}", open + 2) != std::string::npos;
}

void ConstantValueStorage::SetVariable(const std::string& name, const std::string& text) {
    const std::lock_guard lock(m_mutex);
    m_variables[name] = text;
}

void ConstantValueStorage::SetVariableInt(const std::string& name, std::int32_t value) {
    SetVariable(name, FormatText("%ld", static_cast<long>(value)));
}

void ConstantValueStorage::SetValue(const std::string& name, const std::string& text) {
    SetVariable(name, text);
}

bool ConstantValueStorage::GetValue(const std::string& name, std::string& text) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_variables.find(name);
    if (found == m_variables.end()) {
        return false;
    }
    text = found->second;
    return true;
}

void ConstantValueStorage::RemoveVariable(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    m_variables.erase(name);
}

void ConstantValueStorage::ExpandText(std::string& text, bool /*html*/, int passes) {
    for (int pass = 0; pass < passes && HasExpression(text); ++pass) {
        std::string out;
        std::size_t from = 0;
        while (true) {
            const auto open = text.find("{{", from);
            const auto close = open == std::string::npos ? open : text.find("}}", open + 2);
            if (close == std::string::npos) {
                out.append(text, from, std::string::npos);
                break;
            }
            out.append(text, from, open - from);
            std::string name = text.substr(open + 2, close - open - 2);
            TrimText(name);
            std::string value;
            if (!GetValue(name, value)) {
                Fail(kOnlyConstants);
                value.clear();
            }
            out += value;
            from = close + 2;
        }
        text = std::move(out);
    }
}

bool ConstantValueStorage::EvaluateInt(const std::string& script, std::int32_t& value) {
    if (!ReadConstant(script, value)) {
        Fail(kOnlyConstants);
        return false;
    }
    return true;
}

bool ConstantValueStorage::EvaluateText(const std::string& script, std::string& value,
                                        std::string& error) {
    std::int32_t number = 0;
    if (!EvaluateInt(script, number)) {
        error = kOnlyConstants;
        return false;
    }
    value = FormatText("%ld", static_cast<long>(number));
    return true;
}

std::string ConstantValueStorage::GetLastErrorText() const {
    const std::lock_guard lock(m_mutex);
    return m_lastError;
}

void ConstantValueStorage::Fail(const std::string& error) {
    const std::lock_guard lock(m_mutex);
    m_lastError = error;
    m_variables["$ERROR"] = error;
}
