#include "platform/wmi_ssh.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// What an ssh run ended with: the remote command's exit code, or an
// ssh failure as a result code.
struct RemoteRun {
    HRESULT result = S_OK;
    std::uint32_t exitCode = 0;
};

HRESULT ClassifySshFailure(const std::string& errors) {
    if (errors.find("Host key verification failed") != std::string::npos ||
        errors.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
        return kSshHostKeyUnknown;
    }
    if (errors.find("Permission denied") != std::string::npos) {
        return kAccessDenied;
    }
    if (errors.find("Connection refused") != std::string::npos) {
        return kSshConnectionRefused;
    }
    if (errors.find("timed out") != std::string::npos) {
        return kSshTimedOut;
    }
    return kWbemFailed;
}

class SshRunner {
public:
    SshRunner(const SshWmiSettings& settings, WmiCredentials credentials)
        : m_settings(settings), m_credentials(std::move(credentials)) {}

    // Runs the words, each quoted, as one remote command line.
    RemoteRun Run(const std::vector<std::string>& words) const {
        std::string remote;
        for (const std::string& word : words) {
            if (!remote.empty()) {
                remote += ' ';
            }
            remote += QuoteForRemoteShell(word);
        }
        return RunRemote(remote);
    }

    // `remote` is given to the remote shell as it stands: only our own
    // fixed texts and quoted words go into it.
    RemoteRun RunRemote(const std::string& remote) const {
        RemoteRun run;
        if (m_credentials.host.empty() || m_credentials.host.front() == '-' ||
            m_settings.knownHostsFile.empty()) {
            run.result = kWbemInvalidParameter;
            return run;
        }
        std::vector<std::string> arguments = {m_settings.program,
                                              "-F",
                                              "/dev/null",
                                              "-o",
                                              "BatchMode=yes",
                                              "-o",
                                              "StrictHostKeyChecking=yes",
                                              "-o",
                                              "UserKnownHostsFile=" + m_settings.knownHostsFile,
                                              "-o",
                                              "GlobalKnownHostsFile=/dev/null",
                                              "-o",
                                              "ConnectTimeout=" +
                                                  std::to_string(m_settings.connectTimeout.count()),
                                              "-o",
                                              "IdentitiesOnly=yes",
                                              "-p",
                                              std::to_string(m_settings.port)};
        if (!m_settings.identityFile.empty()) {
            arguments.insert(arguments.end(), {"-i", m_settings.identityFile});
        }
        if (!m_credentials.user.empty()) {
            arguments.insert(arguments.end(), {"-l", m_credentials.user});
        }
        arguments.insert(arguments.end(), {"--", m_credentials.host, remote});

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            run.result = E_FAIL;
            return run;
        }
        UniqueFd readEnd(fds[0]);
        UniqueFd writeEnd(fds[1]);
        ChildSetup setup;
        setup.arguments = std::move(arguments);
        setup.standardError = writeEnd.Get();
        setup.ownProcessGroup = true;
        auto child = ChildProcess::Start(setup);
        writeEnd.Reset();
        if (!child) {
            run.result = kClassNotRegistered; // no ssh client here
            return run;
        }
        const auto limit = m_settings.connectTimeout + m_settings.commandTimeout;
        std::string errors;
        pollfd watch{readEnd.Get(), POLLIN, 0};
        char buffer[1024];
        while (::poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) > 0) {
            const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            if (errors.size() < 65536) {
                errors.append(buffer, static_cast<std::size_t>(got));
            }
        }
        auto end = child->Wait(std::chrono::seconds(1));
        if (!end) {
            (void)child->Kill();
            run.result = kSshTimedOut;
            return run;
        }
        if (end->exitCode == 255 || end->exitCode < 0) {
            run.result = ClassifySshFailure(errors);
            return run;
        }
        run.exitCode = static_cast<std::uint32_t>(end->exitCode);
        return run;
    }

    [[nodiscard]] const WmiCredentials& Credentials() const { return m_credentials; }

private:
    SshWmiSettings m_settings;
    WmiCredentials m_credentials;
};

class SshServices final : public WmiServices {
public:
    explicit SshServices(SshRunner runner) : m_runner(std::move(runner)) {}

    HRESULT Shutdown(std::int32_t flags, std::uint32_t& returnValue) override {
        std::vector<std::string> words;
        switch (flags) {
        case kWmiLogOff:
        case kWmiLogOff | kWmiForce:
            words = {"loginctl", "terminate-user", m_runner.Credentials().user};
            break;
        case kWmiShutdown:
        case kWmiShutdown | kWmiForce:
        case kWmiPowerOff:
        case kWmiPowerOff | kWmiForce:
            words = {"systemctl", "poweroff"};
            break;
        case kWmiReboot:
        case kWmiReboot | kWmiForce:
            words = {"systemctl", "reboot"};
            break;
        default:
            return kWbemInvalidParameter;
        }
        return Finish(m_runner.Run(words), returnValue);
    }

    HRESULT CreateProcess(const std::string& commandLine, std::uint32_t& returnValue) override {
        // The power control's Windows command lines for standby and
        // hibernation.
        if (commandLine == "RunDll32.exe Kernel32.dll,SetSystemPowerState 1,0") {
            return Finish(m_runner.Run({"systemctl", "suspend"}), returnValue);
        }
        if (commandLine == "RunDll32.exe PowrProf.dll,SetSuspendState 1,0,0") {
            return Finish(m_runner.Run({"systemctl", "hibernate"}), returnValue);
        }
        const std::vector<std::string> words = SplitCommandLine(commandLine);
        if (words.empty()) {
            return kWbemInvalidParameter;
        }
        std::string quoted;
        for (const std::string& word : words) {
            quoted += ' ' + QuoteForRemoteShell(word);
        }
        // Started and left running, as a process start does; a program
        // that is not there is "path not found".
        const std::string remote = "command -v " + QuoteForRemoteShell(words[0]) +
                                   " >/dev/null 2>&1 || exit " +
                                   std::to_string(kCreatePathNotFound) + "; nohup" + quoted +
                                   " </dev/null >/dev/null 2>&1 &";
        return Finish(m_runner.RunRemote(remote), returnValue);
    }

    // Remote queries are not offered.
    HRESULT ExecQuery(const std::string&, std::vector<WmiObject>&) override { return E_NOTIMPL; }
    HRESULT GetObject(const std::string&, WmiObject&) override { return E_NOTIMPL; }

private:
    static HRESULT Finish(const RemoteRun& run, std::uint32_t& returnValue) {
        returnValue = run.exitCode;
        return run.result;
    }

    SshRunner m_runner;
};

class SshBackend final : public WmiBackend {
public:
    explicit SshBackend(SshWmiSettings settings) : m_settings(std::move(settings)) {}

    HRESULT ConnectServer(const WmiCredentials& credentials, std::uint32_t,
                          std::unique_ptr<WmiServices>& services) override {
        SshRunner runner(m_settings, credentials);
        // The host is reached, its key known and our key taken.
        const RemoteRun run = runner.Run({"true"});
        if (FAILED(run.result)) {
            return run.result;
        }
        if (run.exitCode != 0) {
            return kWbemFailed;
        }
        services = std::make_unique<SshServices>(std::move(runner));
        return S_OK;
    }

private:
    SshWmiSettings m_settings;
};

} // namespace

std::string QuoteForRemoteShell(const std::string& argument) {
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
            word += '"';
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::unique_ptr<WmiBackend> MakeSshWmiBackend(SshWmiSettings settings) {
    return std::make_unique<SshBackend>(std::move(settings));
}

} // namespace platform
