// A private PostgreSQL server for one test: a cluster made by initdb in a
// temporary folder and run by pg_ctl on a Unix socket in that folder only
// (no TCP), stopped and removed with the object. Run as root, the cluster
// belongs to the "postgres" user, since the server refuses to run as root.
//
//     PostgresServer server;
//     if (!server.BinariesFound()) GTEST_SKIP() << server.MissingReason();
//     ASSERT_TRUE(server.Start()) << server.LastError();
//     connection.Connect(server.OdbcConnectionString());
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/tests/support/temp_folder.h"

extern char** environ;

class PostgresServer {
public:
    // The ODBC driver the connection string names (odbc-postgresql).
    static constexpr const char* kOdbcDriver = "PostgreSQL Unicode";
    static constexpr int kPort = 5432;

    PostgresServer() {
        namespace fs = std::filesystem;
        std::error_code error;
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
            folders.push_back(entry.path() / "bin");
        }
        std::sort(folders.begin(), folders.end());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            if (fs::exists(*it / "initdb") && fs::exists(*it / "pg_ctl") &&
                fs::exists(*it / "postgres")) {
                m_bin = *it;
                break;
            }
        }
        if (m_bin.empty()) {
            m_missing = "PostgreSQL server binaries (initdb, pg_ctl) not found under "
                        "/usr/lib/postgresql: install the Debian package postgresql";
        } else if (::geteuid() == 0 && ::getpwnam("postgres") == nullptr) {
            m_missing = "running as root without a \"postgres\" user to run the server";
        }
    }
    ~PostgresServer() {
        if (m_running) {
            (void)Run({Tool("pg_ctl"), "stop", "-D", DataFolder(), "-m", "immediate", "-w"});
        }
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    [[nodiscard]] bool BinariesFound() const { return m_missing.empty(); }
    [[nodiscard]] const std::string& MissingReason() const { return m_missing; }
    // What the last failing step said, with the server's log.
    [[nodiscard]] const std::string& LastError() const { return m_error; }

    // Makes the cluster on first use, then starts the server and waits until
    // it accepts connections.
    [[nodiscard]] bool Start() {
        if (!BinariesFound()) {
            m_error = m_missing;
            return false;
        }
        if (m_running) {
            return true;
        }
        if (!m_initialised) {
            if (::geteuid() == 0) {
                const passwd* user = ::getpwnam("postgres");
                if (::chown(m_folder.Root().c_str(), user->pw_uid, user->pw_gid) != 0) {
                    m_error = "chown of the test folder failed";
                    return false;
                }
            }
            if (!Run({Tool("initdb"), "-D", DataFolder(), "-U", "postgres", "-A", "trust", "-E",
                      "UTF8", "--no-locale", "--no-sync"})) {
                return false;
            }
            m_initialised = true;
        }
        const std::string options = "-k " + SocketFolder() + " -p " + std::to_string(kPort) +
                                    " -c listen_addresses='' -c fsync=off";
        if (!Run({Tool("pg_ctl"), "start", "-D", DataFolder(), "-l", m_folder.Path("server.log"),
                  "-w", "-t", "60", "-o", options})) {
            return false;
        }
        m_running = true;
        return true;
    }

    // A fast shutdown: open connections are cut, as when a server goes away.
    [[nodiscard]] bool Stop() {
        if (!m_running) {
            return true;
        }
        if (!Run({Tool("pg_ctl"), "stop", "-D", DataFolder(), "-m", "fast", "-w", "-t", "60"})) {
            return false;
        }
        m_running = false;
        return true;
    }

    [[nodiscard]] bool IsRunning() const { return m_running; }
    [[nodiscard]] const std::string& SocketFolder() const { return m_folder.Root(); }
    [[nodiscard]] std::string OdbcConnectionString(const std::string& database = "postgres") const {
        return std::string("Driver={") + kOdbcDriver + "};Server=" + SocketFolder() +
               ";Port=" + std::to_string(kPort) + ";Database=" + database + ";UID=postgres";
    }

private:
    [[nodiscard]] std::string DataFolder() const { return m_folder.Path("data"); }
    [[nodiscard]] std::string Tool(const char* name) const { return (m_bin / name).string(); }

    // Runs a server tool, as the postgres user when we are root, its output
    // into the folder's tool log; on failure keeps that log as the error.
    [[nodiscard]] bool Run(std::vector<std::string> arguments) {
        if (::geteuid() == 0) {
            arguments.insert(arguments.begin(), {"runuser", "-u", "postgres", "--"});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const std::string logPath = m_folder.Path("tool.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // The tool runs from the test folder, which the postgres user can enter.
        posix_spawn_file_actions_addchdir_np(&actions, m_folder.Root().c_str());
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            m_error = arguments[0] + " " + (arguments.size() > 4 ? arguments[4] : "") +
                      " failed: " + ReadFile(logPath) + ReadFile(m_folder.Path("server.log"));
            return false;
        }
        return true;
    }

    TempFolder m_folder;
    std::filesystem::path m_bin;
    std::string m_missing;
    std::string m_error;
    bool m_initialised = false;
    bool m_running = false;
};
