// The handlers behind CrashGuard. The signal handler runs on an alternate
// stack (a stack overflow leaves no room on the thread's own) and calls only
// async-signal-safe functions; the termination handler runs in normal
// context and may format and allocate.
#include "base/crash_guard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include <time.h>
#include <unistd.h>

#include "platform/crash_report.h"

#include "base/files.h"
#include "base/trace.h"

namespace {

constexpr std::uint32_t kAlarmColor = 0x800000FF;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Enough for the report writer under the sanitizers too.
constexpr std::size_t kAlternateStackSize = 256 * 1024;

std::atomic<bool> g_atExitDump{false};
// 0 nobody is writing a crash report, 1 one thread is, 2 it is done.
std::atomic<int> g_crashState{0};
std::once_flag g_atExitRegistered;
alignas(16) char g_alternateStack[kAlternateStackSize];

// Ends the process by the default action of the signal, so that the exit
// status says which signal it was.
[[noreturn]] void EndWithDefaultAction(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

extern "C" void FatalSignalHandler(int signalNumber, siginfo_t* info, void* context) {
    int expected = 0;
    if (g_crashState.compare_exchange_strong(expected, 1)) {
        if (signalNumber == SIGABRT)
            g_atExitDump.store(false);
        platform::CrashDetails details;
        details.reason = signalNumber == SIGABRT ? platform::CrashReason::Abort
                                                 : platform::CrashReason::Exception;
        details.signalNumber = signalNumber;
        details.signalInfo = info;
        details.signalContext = context;
        (void)platform::WriteCrashReportInSignal(details);
        g_crashState.store(2);
    } else {
        // Another thread is writing its report: let it finish (bounded),
        // since this thread's end would cut it off.
        for (int i = 0; i < 1000 && g_crashState.load() == 1; ++i) {
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    EndWithDefaultAction(signalNumber);
}

// The trace entries of the handlers that run in normal context; a signal
// handler cannot trace (the trace client takes locks and allocates).
void TraceCrashText(const std::string& text) {
    if (platform::GetCrashProgramName().empty())
        return;
    (void)TraceGetMask();
    TraceSetColor(kAlarmColor);
    TraceText(text);
}

std::string CurrentExceptionTypeName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return {};
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && readable != nullptr ? readable : type->name();
    std::free(readable);
    return name;
}

[[noreturn]] void TerminateHandler() {
    const int lastError = errno;
    const std::string program = platform::GetCrashProgramName();
    char head[400];
    std::snprintf(head, sizeof(head), "%s:TerminateHandler (LastError = %08X)\n", program.c_str(),
                  static_cast<unsigned>(lastError));
    TraceCrashText(head);
    // Only the exception's type goes into the report: its text may quote
    // outside input.
    const std::string type = CurrentExceptionTypeName();
    const std::string cause =
        type.empty() ? std::string("Terminated") : "Uncaught exception of type " + type;
    int expected = 0;
    if (g_crashState.compare_exchange_strong(expected, 1)) {
        g_atExitDump.store(false);
        platform::CrashDetails details;
        details.cause = cause.c_str();
        const auto outcome = platform::WriteCrashReport(details);
        g_crashState.store(2);
        TraceCrashText(outcome.eventText + "\n");
    }
    // SIGABRT ends the process without a second report.
    EndWithDefaultAction(SIGABRT);
}

void WriteAtExitDump() {
    if (!g_atExitDump.exchange(false))
        return;
    platform::CrashDetails details;
    details.reason = platform::CrashReason::AtExit;
    details.cause = "Dump at exit";
    TraceCrashText(platform::WriteCrashReport(details).eventText + "\n");
}

void InstallAlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return;
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    ::sigaltstack(&stack, nullptr);
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_sigaction = FatalSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kFatalSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kFatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

CrashGuard::CrashGuard(const char* programName, AtExitDump atExit)
    : m_previousProgramName(platform::GetCrashProgramName()) {
    platform::SetCrashProgramName(programName != nullptr ? std::string(programName)
                                                         : GetFileTitle(GetProgramFilePath()));
    platform::ResetCrashReportFileName();
    // Without a folder every report fails and says so in the system log.
    (void)platform::PrepareCrashReports();
    InstallAlternateStack();
    InstallSignalHandlers();
    std::set_terminate(TerminateHandler);
    g_atExitDump.store(atExit == AtExitDump::On);
    if (atExit == AtExitDump::On)
        std::call_once(g_atExitRegistered, [] { std::atexit(WriteAtExitDump); });
}

CrashGuard::~CrashGuard() {
    WriteAtExitDump();
    platform::SetCrashProgramName(m_previousProgramName);
}

std::string CrashGuard::GetDumpFileName() {
    return platform::GetCrashReportFileName();
}

void CrashGuard::WriteDumpNow() {
    platform::CrashDetails details;
    details.cause = "Dump on request";
    TraceCrashText(platform::WriteCrashReport(details).eventText + "\n");
}

namespace {

std::atomic<long> g_memoryBlocks{0};

} // namespace

void TraceMemoryBlocksBegin() noexcept {
    g_memoryBlocks.store(0);
}

void TraceMemoryBlock(const void* address, std::size_t length) noexcept {
    g_memoryBlocks.fetch_add(1);
    try {
        const auto* bytes = static_cast<const unsigned char*>(address);
        char field[64];
        std::snprintf(field, sizeof field, "\r\nBlock[%08lX] %ld bytes\r\n",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)),
                      static_cast<long>(length));
        std::string text = field;
        for (std::size_t line = 0; bytes != nullptr && line < length; line += 16) {
            const std::size_t end = std::min(length, line + 16);
            for (std::size_t i = line; i < end; ++i) {
                std::snprintf(field, sizeof field, "%02X ", bytes[i]);
                text += field;
            }
            text += "  ";
            for (std::size_t i = line; i < end; ++i)
                text += bytes[i] >= 32 && bytes[i] <= 125 ? static_cast<char>(bytes[i]) : '.';
            text += "\r\n";
        }
        TraceText(text);
    } catch (...) {
        // Out of memory for the text: the block goes untraced.
    }
}

void TraceMemoryBlocksEnd() noexcept {
    (void)TraceGetMask();
    TraceSetColor(0);
    TracePrintf("\r\n%ld Blocks\r\n", g_memoryBlocks.load());
}
