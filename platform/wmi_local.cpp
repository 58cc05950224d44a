#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/wmi.h"

namespace platform {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Collapse(std::string text) {
    text.erase(
        std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        text.end());
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string PrettyName() {
    std::ifstream file("/etc/os-release");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string value = line.substr(12);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return "Linux";
}

WmiObject OperatingSystem() {
    WmiObject object;
    utsname names{};
    ::uname(&names);
    struct sysinfo info {};
    ::sysinfo(&info);
    const auto kib = [&](unsigned long amount) {
        return std::to_string(static_cast<unsigned long long>(amount) * info.mem_unit / 1024);
    };
    object.properties["Caption"] = PrettyName();
    object.properties["CSName"] = names.nodename;
    object.properties["Version"] = names.release;
    object.properties["TotalVisibleMemorySize"] = kib(info.totalram);
    object.properties["FreePhysicalMemory"] = kib(info.freeram);
    object.properties["NumberOfProcesses"] = std::to_string(info.procs);
    object.properties["SystemUpTime"] = std::to_string(info.uptime);
    return object;
}

class LocalServices final : public WmiServices {
public:
    HRESULT Shutdown(std::int32_t, std::uint32_t&) override { return E_NOTIMPL; }
    HRESULT CreateProcess(const std::string&, std::uint32_t&) override { return E_NOTIMPL; }
    HRESULT ExecQuery(const std::string& query, std::vector<WmiObject>& objects) override {
        if (Collapse(Lower(query)) != "select * from win32_operatingsystem") {
            return kWbemInvalidQuery;
        }
        objects = {OperatingSystem()};
        return S_OK;
    }
    HRESULT GetObject(const std::string& path, WmiObject& object) override {
        if (Lower(path) != "win32_operatingsystem") {
            return kWbemNotFound;
        }
        object = OperatingSystem();
        return S_OK;
    }
};

class LocalBackend final : public WmiBackend {
public:
    HRESULT ConnectServer(const WmiCredentials& credentials, std::uint32_t,
                          std::unique_ptr<WmiServices>& services) override {
        // As on the management service itself: a local connection runs
        // under our own account and takes no credentials.
        if (!credentials.fullUser.empty() || !credentials.password.empty()) {
            return kWbemLocalCredentials;
        }
        services = std::make_unique<LocalServices>();
        return S_OK;
    }
};

} // namespace

std::unique_ptr<WmiBackend> MakeLocalWmiBackend() {
    return std::make_unique<LocalBackend>();
}

} // namespace platform
