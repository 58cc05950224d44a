// A program that fails on purpose under a CrashGuard, for the crash tests.
// Usage: crash_helper MODE SYSTEM_LOG_SOCKET
//   null    write through a null pointer
//   thread  the same on a second thread
//   abort   call abort()
//   throw   let an exception escape main
//   dump    write reports on request (two, one under a second guard,
//           one more) and end normally
//   exit    end normally with the dump at exit switched on
// It is built without optimisation and with its symbols exported, so that
// the report's backtrace can name the function that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

#include "base/crash_guard.h"
#include "platform/crash_report.h"
#include "platform/system_log.h"

extern "C" {

__attribute__((noinline, no_sanitize("address", "undefined"))) void CrashByNullWrite() {
    int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) void CrashByAbort() {
    std::abort();
}

__attribute__((noinline)) void CrashByUncaughtException() {
    throw std::runtime_error("secret text that must not reach the report");
}

__attribute__((noinline)) void CrashOnSecondThread() {
    std::thread worker(CrashByNullWrite);
    worker.join();
}

} // extern "C"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    // A crash on purpose leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    platform::SetSystemLogPath(argv[2]);
    const char* mode = argv[1];
    CrashGuard guard("Moltrane", std::strcmp(mode, "exit") == 0 ? CrashGuard::AtExitDump::On
                                                                : CrashGuard::AtExitDump::Off);
    if (std::strcmp(mode, "null") == 0)
        CrashByNullWrite();
    else if (std::strcmp(mode, "thread") == 0)
        CrashOnSecondThread();
    else if (std::strcmp(mode, "abort") == 0)
        CrashByAbort();
    else if (std::strcmp(mode, "throw") == 0)
        CrashByUncaughtException();
    else if (std::strcmp(mode, "dump") == 0) {
        CrashGuard::WriteDumpNow();
        CrashGuard::WriteDumpNow();
        {
            CrashGuard request("Request");
            CrashGuard::WriteDumpNow();
        }
        CrashGuard::WriteDumpNow();
        std::printf("%s\n", CrashGuard::GetDumpFileName().c_str());
        return 0;
    } else if (std::strcmp(mode, "exit") == 0) {
        return 0;
    }
    return 3;
}
