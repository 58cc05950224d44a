// A simulated management server: answers connects by a table of results
// (per connect flags), records every call with the credentials it came
// with, and returns the method results the test sets.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/wmi.h"

class SimulatedWmiServer final : public platform::WmiBackend {
public:
    struct Call {
        std::string what; // "connect", "shutdown", "create", "query", "object"
        std::string detail;
        platform::WmiCredentials credentials;
        std::uint32_t flags = 0;
    };

    // Results of the next connects in turn; S_OK when none is left.
    std::deque<HRESULT> connectResults;
    // The password the server accepts; refused ones get access denied.
    std::string password = "secret";
    std::uint32_t shutdownReturn = 0;
    std::uint32_t createReturn = 0;
    HRESULT methodResult = S_OK;
    std::vector<platform::WmiObject> objects;
    std::vector<Call> calls;

    HRESULT ConnectServer(const platform::WmiCredentials& credentials, std::uint32_t flags,
                          std::unique_ptr<platform::WmiServices>& services) override {
        calls.push_back({"connect", "", credentials, flags});
        HRESULT result = S_OK;
        if (!connectResults.empty()) {
            result = connectResults.front();
            connectResults.pop_front();
        }
        if (result == S_OK && !credentials.fullUser.empty() && credentials.password != password) {
            result = platform::kWbemAccessDenied;
        }
        if (result == S_OK) {
            services = std::make_unique<Services>(*this, credentials);
        }
        return result;
    }

private:
    class Services final : public platform::WmiServices {
    public:
        Services(SimulatedWmiServer& server, platform::WmiCredentials credentials)
            : m_server(server), m_credentials(std::move(credentials)) {}
        HRESULT Shutdown(std::int32_t flags, std::uint32_t& returnValue) override {
            m_server.calls.push_back(
                {"shutdown", "", m_credentials, static_cast<std::uint32_t>(flags)});
            returnValue = m_server.shutdownReturn;
            return m_server.methodResult;
        }
        HRESULT CreateProcess(const std::string& commandLine, std::uint32_t& returnValue) override {
            m_server.calls.push_back({"create", commandLine, m_credentials, 0});
            returnValue = m_server.createReturn;
            return m_server.methodResult;
        }
        HRESULT ExecQuery(const std::string& query,
                          std::vector<platform::WmiObject>& objects) override {
            m_server.calls.push_back({"query", query, m_credentials, 0});
            objects = m_server.objects;
            return m_server.methodResult;
        }
        HRESULT GetObject(const std::string& path, platform::WmiObject& object) override {
            m_server.calls.push_back({"object", path, m_credentials, 0});
            if (m_server.objects.empty()) {
                return platform::kWbemNotFound;
            }
            object = m_server.objects.front();
            return m_server.methodResult;
        }

    private:
        SimulatedWmiServer& m_server;
        platform::WmiCredentials m_credentials;
    };
};
