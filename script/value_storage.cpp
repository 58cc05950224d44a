#include "script/value_storage.h"

#include <utility>
#include <vector>

#include "base/scoped_lock.h"
#include "base/text.h"

namespace {

constexpr const char* kErrorVariable = "$ERROR";

} // namespace

IMPLEMENT_RUNTIME_CLASS(CDataValueStorage, CObject)

PlantIo PlantIo::Pivdex() {
    PlantIo io;
    io.getInput = &::PivdexGetInput;
    io.getOutput = &::PivdexGetOutput;
    io.setOutput = &::PivdexSetOutput;
    io.setOutputImpulse = &::PivdexSetOutputImpulse;
    return io;
}

CDataValueStorage::CDataValueStorage() : m_io(PlantIo::Pivdex()) {}

bool CDataValueStorage::GetValue(const std::string& name, std::string& value) const {
    ScopedLock lock(m_variableLock);
    const auto found = m_variables.find(name);
    if (found == m_variables.end()) {
        return false;
    }
    value = found->second;
    return true;
}

void CDataValueStorage::SetValue(const std::string& name, const std::string& value) {
    SetVariable(name, value);
}

void CDataValueStorage::SetVariable(const std::string& name, const std::string& value) {
    ScopedLock lock(m_variableLock);
    m_variables.insert_or_assign(name, value);
}

void CDataValueStorage::SetVariableInt(const std::string& name, std::int32_t value) {
    SetVariable(name, LongToText(value));
}

void CDataValueStorage::RemoveVariable(const std::string& name) {
    ScopedLock lock(m_variableLock);
    m_variables.erase(name);
}

void CDataValueStorage::RemoveArray(const std::string& name) {
    const std::string prefix = name + "[";
    ScopedLock lock(m_variableLock);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_variables) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
            keys.push_back(key);
        }
    }
    for (const std::string& key : keys) {
        m_variables.erase(key);
    }
}

void CDataValueStorage::CopyVariablesTo(CDataValueStorage& target) const {
    if (&target == this) {
        return;
    }
    // One lock at a time: two stores copying into each other never wait on each other.
    std::unordered_map<std::string, std::string> copy;
    {
        ScopedLock lock(m_variableLock);
        copy = m_variables;
    }
    ScopedLock targetLock(target.m_variableLock);
    for (auto& [key, value] : copy) {
        target.m_variables.insert_or_assign(key, std::move(value));
    }
}

std::size_t CDataValueStorage::VariableCount() const {
    ScopedLock lock(m_variableLock);
    return m_variables.size();
}

void CDataValueStorage::SetError(const std::string& text) {
    SetVariable(kErrorVariable, text);
    ScopedLock lock(m_variableLock);
    m_lastError = text;
}

void CDataValueStorage::ClearError() {
    RemoveVariable(kErrorVariable);
    ScopedLock lock(m_variableLock);
    m_lastError.clear();
}

std::string CDataValueStorage::GetLastErrorText() const {
    ScopedLock lock(m_variableLock);
    return m_lastError;
}

bool CDataValueStorage::DdeRead(const std::string& service, const std::string& topic,
                                const std::string& item, std::string& value) {
    (void)value;
    SetError(FormatText("DDE ist nicht verfügbar: %s|%s!%s", service.c_str(), topic.c_str(),
                        item.c_str()));
    return false;
}

bool CDataValueStorage::DdePoke(const std::string& service, const std::string& topic,
                                const std::string& item, const std::string& value) {
    (void)value;
    SetError(FormatText("DDE ist nicht verfügbar: %s|%s!%s", service.c_str(), topic.c_str(),
                        item.c_str()));
    return false;
}

bool CDataValueStorage::DdeExecute(const std::string& service, const std::string& topic,
                                   const std::string& command) {
    (void)command;
    SetError(FormatText("DDE ist nicht verfügbar: %s|%s", service.c_str(), topic.c_str()));
    return false;
}

bool CDataValueStorage::OpcRead(const std::string& server, const std::string& item,
                                std::string& value) {
    (void)value;
    SetError(FormatText("OPC ist nicht verfügbar: %s::%s", server.c_str(), item.c_str()));
    return false;
}

bool CDataValueStorage::OpcWrite(const std::string& server, const std::string& item,
                                 const std::string& value) {
    (void)value;
    SetError(FormatText("OPC ist nicht verfügbar: %s::%s", server.c_str(), item.c_str()));
    return false;
}

bool CDataValueStorage::SnmpRead(const std::string& agent, const std::string& oid,
                                 std::string& value) {
    (void)value;
    SetError(FormatText("SNMP ist nicht verfügbar: %s %s", agent.c_str(), oid.c_str()));
    return false;
}
