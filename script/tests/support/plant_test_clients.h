// Plant-data clients for the store's tests: they answer from tables the
// test fills, record what they were asked, and can hold a read until the
// test lets it go. A client's fresh copies share its tables and record.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "script/plant/plant_clients.h"
#include "script/script_parser.h"
#include "script/value_storage.h"

namespace script_test {

struct PlantRecord {
    std::mutex mutex;
    std::map<std::string, std::string> values; // "server|topic!item" or "server@node::item"
    std::uint32_t ddeError = 0x4009;
    std::string opcError;
    std::vector<std::string> calls;
    // A read of this key waits until `released`.
    std::string blockingKey;
    bool released = false;
    int blockedReaders = 0;
    std::condition_variable changed;

    bool Read(const std::string& key, std::string& value) {
        std::unique_lock lock(mutex);
        calls.push_back("read " + key);
        if (key == blockingKey) {
            ++blockedReaders;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        const auto found = values.find(key);
        if (found == values.end()) {
            return false;
        }
        value = found->second;
        return true;
    }
    bool Write(const std::string& what, const std::string& key, const std::string& value) {
        const std::lock_guard lock(mutex);
        calls.push_back(what + " " + key + "=" + value);
        const auto found = values.find(key);
        if (found == values.end()) {
            return false;
        }
        found->second = value;
        return true;
    }
    std::vector<std::string> Calls() {
        const std::lock_guard lock(mutex);
        return calls;
    }
    void WaitForBlockedReader() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return blockedReaders > 0; });
    }
    void Release() {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class TestDdeClient : public DdeClient {
public:
    explicit TestDdeClient(std::shared_ptr<PlantRecord> record) : m_record(std::move(record)) {}
    bool RequestText(const std::string& s, const std::string& t, const std::string& i,
                     std::string& value, std::uint32_t& error) override {
        error = m_record->ddeError;
        return m_record->Read(s + "|" + t + "!" + i, value);
    }
    bool PokeText(const std::string& s, const std::string& t, const std::string& i,
                  const std::string& value, std::uint32_t& error) override {
        error = m_record->ddeError;
        return m_record->Write("poke", s + "|" + t + "!" + i, value);
    }
    bool ExecuteCommand(const std::string& s, const std::string& t, const std::string& c,
                        std::uint32_t& error) override {
        error = m_record->ddeError;
        return m_record->Write("execute", s + "|" + t, c);
    }
    std::unique_ptr<DdeClient> Fresh() const override {
        return std::make_unique<TestDdeClient>(m_record);
    }

private:
    std::shared_ptr<PlantRecord> m_record;
};

class TestOpcClient : public OpcClient {
public:
    explicit TestOpcClient(std::shared_ptr<PlantRecord> record) : m_record(std::move(record)) {}
    bool ReadItem(const std::string& s, const std::string& n, const std::string& i,
                  std::string& value, std::string& error) override {
        error = m_record->opcError;
        return m_record->Read(s + "@" + n + "::" + i, value);
    }
    bool WriteItem(const std::string& s, const std::string& n, const std::string& i,
                   const std::string& value, std::string& error) override {
        error = m_record->opcError;
        return m_record->Write("write", s + "@" + n + "::" + i, value);
    }
    std::unique_ptr<OpcClient> Fresh() const override {
        return std::make_unique<TestOpcClient>(m_record);
    }

private:
    std::shared_ptr<PlantRecord> m_record;
};

// Agents are the keys "agent/community"; values "agent/community/oid".
class TestSnmpClient : public SnmpClient {
public:
    explicit TestSnmpClient(std::shared_ptr<PlantRecord> record) : m_record(std::move(record)) {}
    Read GetValue(const std::string& agent, const std::string& community, const std::string& oid,
                  std::string& value) override {
        std::string ignored;
        if (!m_record->Read(agent + "/" + community, ignored)) {
            return Read::NoAgent;
        }
        return m_record->Read(agent + "/" + community + "/" + oid, value) ? Read::Done
                                                                          : Read::NoValue;
    }
    std::unique_ptr<SnmpClient> Fresh() const override {
        return std::make_unique<TestSnmpClient>(m_record);
    }

private:
    std::shared_ptr<PlantRecord> m_record;
};

inline std::shared_ptr<PlantRecord> InstallTestClients(CDataValueStorage& store) {
    auto record = std::make_shared<PlantRecord>();
    store.SetDdeClient(std::make_unique<TestDdeClient>(record));
    store.SetOpcClient(std::make_unique<TestOpcClient>(record));
    store.SetSnmpClient(std::make_unique<TestSnmpClient>(record));
    return record;
}

// EVAL as the built-ins run it; LEN throws, standing for a built-in that fails from inside.
class EvalBuiltins : public IScriptBuiltins {
public:
    CScriptValue Call(CScriptParser& parser, int function,
                      std::span<CScriptValue> arguments) override {
        if (function == kTokenLEN) {
            throw std::runtime_error("LEN broke");
        }
        if (function != kTokenEVAL || !parser.IsExecuting()) {
            return CScriptValue::Integer(0);
        }
        CScriptValue text = arguments[0];
        parser.Convert(text, CScriptValue::kText);
        const std::string script = CScriptValue::GetText(parser.Strings(), text.text);
        if (text.text != arguments[0].text) {
            parser.Strings().ReleaseString(text.text);
        }
        return parser.MakeText(CDataValueStorage::EvaluateIsolated(parser.Store(), script,
                                                                   parser.Mode(), parser.Budget()));
    }
};

} // namespace script_test
