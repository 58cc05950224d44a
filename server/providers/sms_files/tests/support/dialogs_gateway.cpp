// Starts the Python stand-in with posix_spawn and waits (a bounded number
// of short looks) for its ready file.
#include "server/providers/sms_files/tests/support/dialogs_gateway.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a Python child process for the lifetime of one object and exchanges data with it through
// files under a single control folder. The constructor spawns it and polls for "ready", Drop
// writes into "inbox" and Taken reads from "taken". A failed spawn or a wait that runs out does
// not throw; it only leaves IsReady false.
extern char** environ;

namespace dialogs_test {

namespace {

const char* const kScript =
    MOLTRANE_SOURCE_DIR "/server/providers/sms_files/tests/support/dialogs_gateway.py";

} // namespace

DialogsGateway::DialogsGateway(const std::vector<PathSet>& sets, int protocol,
                               const std::string& control, int delayMs, const std::string& appChars)
    : m_control(control) {
    std::filesystem::create_directories(control);
    std::vector<std::string> args = {"python3",    kScript,
                                     "--control",  control,
                                     "--protocol", std::to_string(protocol),
                                     "--delay-ms", std::to_string(delayMs),
                                     "--app",      appChars};
    for (const PathSet& set : sets) {
        args.insert(args.end(), {"--pair", set.to, set.state, "--from", set.from});
    }
    // These pointers lead into the strings of args, so args must be complete here and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        return;
    }
    // 1000 looks with 5 ms pauses give the child at least five seconds.
    for (int i = 0; i < 1000 && !m_ready; ++i) {
        m_ready = std::filesystem::exists(control + "/ready");
        if (!m_ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

DialogsGateway::~DialogsGateway() {
    // After a failed spawn m_pid is -1, and kill(-1) would signal every process the user may
    // signal.
    if (m_pid > 0) {
        (void)::kill(m_pid, SIGTERM);
        int status = 0;
        (void)::waitpid(m_pid, &status, 0);
    }
}

std::string DialogsGateway::Taken(const std::string& dataName) const {
    // A missing file yields an empty string, just as an empty file does.
    std::ifstream in(m_control + "/taken/" + dataName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void DialogsGateway::Drop(int index, const std::string& bytes) {
    // The counter runs across all folders: a third drop, for index 2, is named "2-3".
    const std::string name = std::to_string(index) + "-" + std::to_string(++m_drops);
    const std::string part = m_control + "/inbox/" + name + ".part";
    // The temporary stream closes at the end of this statement, so the rename exposes only a fully
    // written file.
    std::ofstream(part, std::ios::binary) << bytes;
    std::filesystem::rename(part, m_control + "/inbox/" + name);
}

bool DialogsGateway::InboxEmpty() const {
    return std::filesystem::is_empty(m_control + "/inbox");
}

} // namespace dialogs_test
