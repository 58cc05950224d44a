// The unit file: systemd's own check of it, the settings the server relies
// on, and where systemd runs as PID 1 a real start of the installed unit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/tests/support/temp_folder.h"

namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult RunShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.output += buffer;
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::map<std::string, std::string> ReadUnit(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) {
            continue;
        }
        keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The unit as installed, with the program where this build put it.
std::string UnitForThisBuild(const std::map<std::string, std::string>& replace = {}) {
    std::ifstream in(MOLTRANE_UNIT_FILE);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find('='));
        if (key == "ExecStart") {
            line = "ExecStart=" MOLTRANE_PROGRAM;
        }
        if (const auto found = replace.find(key); found != replace.end()) {
            if (found->second.empty()) {
                continue;
            }
            line = key + "=" + found->second;
        }
        out << line << "\n";
    }
    return out.str();
}

TEST(ServiceUnit, HoldsTheSettingsTheServerReliesOn) {
    std::ifstream in(MOLTRANE_UNIT_FILE);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::map<std::string, std::string> keys = ReadUnit(text);
    const std::map<std::string, std::string> expected = {
        {"Type", "notify"},
        {"User", "moltrane"},
        {"Group", "moltrane"},
        {"SupplementaryGroups", "dialout"},
        {"StateDirectory", "moltrane"},
        {"RuntimeDirectory", "moltrane"},
        {"RuntimeDirectoryMode", "0750"},
        {"UMask", "0027"},
        {"PrivateTmp", "yes"},
        {"NoNewPrivileges", "yes"},
        {"ExecStart", "/usr/lib/moltrane/moltrane"},
    };
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(keys.contains(key)) << key;
        EXPECT_EQ(keys.at(key), value) << key;
    }
    EXPECT_TRUE(keys.contains("TimeoutStopSec"));
    EXPECT_TRUE(keys.contains("WatchdogSec"));
}

TEST(ServiceUnit, SystemdFindsNothingToCriticise) {
    if (RunShell("command -v systemd-analyze").status != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed: the unit file is not verified";
    }
    TempFolder folder;
    const std::string unit = folder.Path("moltrane.service");
    std::ofstream(unit) << UnitForThisBuild();
    const CommandResult result = RunShell("systemd-analyze verify '" + unit + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    // Unknown or misspelt settings are warnings only: none may appear.
    EXPECT_EQ(result.output, "");
}

TEST(ServiceUnit, StartedBySystemdItBecomesActive) {
    std::ifstream comm("/proc/1/comm");
    std::string init;
    std::getline(comm, init);
    if (init != "systemd" || ::geteuid() != 0) {
        GTEST_SKIP() << "systemd is not PID 1 here (PID 1 is \"" << init
                     << "\") or the test is not root: the unit is not started";
    }
    TempFolder folder;
    const std::string name = "moltrane-test-" + std::to_string(::getpid()) + ".service";
    const std::string path = "/run/systemd/system/" + name;
    // The test's own folder and no account of its own: the build tree may
    // not be readable by the "moltrane" user, which may not exist here.
    std::ofstream(path) << UnitForThisBuild({{"User", ""},
                                             {"Group", ""},
                                             {"SupplementaryGroups", ""},
                                             {"StateDirectory", name.substr(0, name.size() - 8)},
                                             {"RuntimeDirectory", name.substr(0, name.size() - 8)}})
                        << "Environment=MOLTRANE_HOME=" << folder.Root() << "\n";
    ASSERT_EQ(RunShell("systemctl daemon-reload").status, 0);
    const CommandResult start = RunShell("timeout 120 systemctl start " + name);
    const CommandResult active = RunShell("systemctl is-active " + name);
    (void)RunShell("systemctl stop " + name);
    std::filesystem::remove(path);
    (void)RunShell("systemctl daemon-reload");
    EXPECT_EQ(start.status, 0) << start.output;
    EXPECT_EQ(active.output, "active\n");
}

} // namespace
