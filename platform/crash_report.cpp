// The crash report writer. Everything reachable from
// WriteCrashReportInSignal keeps to async-signal-safe system calls and
// fixed buffers on the stack: no allocation, no locks, no stdio, no
// localtime. The process-wide state is constant-initialised, so a signal
// arriving before any set-up finds zeroed fields instead of a half-built
// object.
#include "platform/crash_report.h"

#include "platform/ole_date.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {
namespace {

// A text buffer keeps one byte for its terminator, so a program name holds at most 255 characters.
constexpr std::size_t kNameCapacity = 256;
constexpr std::size_t kPathCapacity = PATH_MAX;
// The first entry is the starting offset, which leaves 31 for changes. At two changes a year, the
// three years covered need only about seven.
constexpr int kMaxZoneTransitions = 32;
constexpr int kMaxSameSecondReports = 1000;
constexpr int kMaxFrames = 128;

// `offset` holds from the UTC second `fromUtc` until the next entry's `fromUtc`, so entries must
// stay in ascending order.
struct ZoneTransition {
    std::int64_t fromUtc;
    long offset;
};

// The signal path reads these fields without the mutex, because the interrupted thread may already
// hold it. They are therefore plain arrays and atomics, with no strings or pointers to heap
// memory.
struct CrashState {
    std::mutex mutex; // serialises the normal-context operations
    char programName[kNameCapacity];
    char folder[kPathCapacity];
    // Two slots, so that a new name is written beside the one `lastNameSlot` points at and a
    // reader of the current name is not disturbed by it.
    char lastName[2][kPathCapacity];
    // Index of the current name, or -1 while there is none.
    std::atomic<int> lastNameSlot{-1};
    ZoneTransition zone[kMaxZoneTransitions];
    std::atomic<int> zoneCount;
    std::atomic<bool> prepared;
};

// With constinit, a member that needed a run-time constructor would fail to compile.
constinit CrashState g_crashState{};

// ---- fixed-buffer text, safe inside a signal handler ----

class FixedText {
public:
    // Does not own `data`; `capacity` must be at least 1, since the terminator is written at once.
    FixedText(char* data, std::size_t capacity) : m_data(data), m_capacity(capacity) {
        m_data[0] = '\0';
    }

    void Append(const char* text) {
        if (text == nullptr)
            return;
        while (*text != '\0')
            Push(*text++);
    }
    // Digits come out lowest first and are pushed in reverse: 307 is stored as 7, 0, 3. Negating
    // in unsigned arithmetic keeps INT64_MIN defined, and its 19 digits fit the buffer.
    void AppendDecimal(std::int64_t value) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        auto magnitude =
            negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            Push('-');
        while (count > 0)
            Push(digits[--count]);
    }
    // At least `width` digits, zero-padded.
    void AppendPadded(unsigned value, int width) {
        // The value 7 at width 2 gives "07"; a value wider than `width` is written in full, so 123
        // at width 2 stays "123".
        char digits[12];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 12);
        for (int i = count; i < width; ++i)
            Push('0');
        while (count > 0)
            Push(digits[--count]);
    }
    // Sixteen digits cover all 64 bits. Leading zeros are not written, and the do loop makes zero
    // come out as "0x0".
    void AppendHex(std::uint64_t value) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        Append("0x");
        char digits[16];
        int count = 0;
        do {
            digits[count++] = kHex[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0)
            Push(digits[--count]);
    }

    [[nodiscard]] const char* c_str() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_length; }
    [[nodiscard]] bool truncated() const { return m_truncated; }
    // Shortens only; a longer `length` is ignored. The truncated flag stays set, so text that once
    // overflowed is still reported as cut after it has been shortened.
    void Truncate(std::size_t length) {
        if (length < m_length) {
            m_length = length;
            m_data[m_length] = '\0';
        }
    }

private:
    // Keeps the text terminated after each character. One that does not fit is dropped and the
    // flag set, so callers can append freely and ask `truncated()` once at the end.
    void Push(char c) {
        if (m_length + 1 >= m_capacity) {
            m_truncated = true;
            return;
        }
        m_data[m_length++] = c;
        m_data[m_length] = '\0';
    }

    char* m_data;
    std::size_t m_capacity;
    std::size_t m_length = 0;
    bool m_truncated = false;
};

// The base holds a pointer into this object's own storage, so pass it by reference: a copy would
// still point at the source's buffer.
template <std::size_t N> class FixedBuffer : public FixedText {
public:
    FixedBuffer() : FixedText(m_storage, N) {}

private:
    char m_storage[N];
};

// `capacity` must be at least 1. A null source gives an empty string, and text that is too long is
// cut without any sign to the caller.
void CopyBounded(char* target, std::size_t capacity, const char* source) {
    std::size_t i = 0;
    for (; source != nullptr && source[i] != '\0' && i + 1 < capacity; ++i)
        target[i] = source[i];
    target[i] = '\0';
}

// A small output buffer over a descriptor it does not own. There is no flush on destruction, so
// the user must call `Flush` before closing the descriptor.
class ReportFile {
public:
    explicit ReportFile(int fd) : m_fd(fd) {}

    void Text(const char* text) {
        while (*text != '\0') {
            if (m_length == sizeof(m_buffer))
                Flush();
            m_buffer[m_length++] = *text++;
        }
    }
    void Line(const FixedText& text) {
        Text(text.c_str());
        Text("\n");
    }
    // The buffer is emptied even when the write failed. The failure is kept in `m_failed`, which
    // is never cleared, so one check after the last write is enough.
    void Flush() {
        if (m_length > 0 && !WriteAll(m_fd, m_buffer, m_length))
            m_failed = true;
        m_length = 0;
    }
    // Copies a file of /proc as it reads.
    void CopyFrom(const char* path) {
        // The copy below writes straight to the descriptor, so the buffered text must go out first
        // or it would land behind the copied data.
        Flush();
        const int in = ::open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            Text("(not readable)\n");
            return;
        }
        char chunk[2048];
        // Files of /proc do not state a usable size beforehand, so reading goes on until read
        // returns 0. A read interrupted by a signal is simply repeated.
        for (;;) {
            const ssize_t got = ::read(in, chunk, sizeof(chunk));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (!WriteAll(m_fd, chunk, static_cast<std::size_t>(got)))
                m_failed = true;
        }
        ::close(in);
    }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool failed() const { return m_failed; }
    void MarkFailed() { m_failed = true; }

private:
    int m_fd;
    char m_buffer[1024];
    std::size_t m_length = 0;
    bool m_failed = false;
};

// ---- time ----

struct LocalTime {
    // `WriteCrashReport` fills these by position, so the order matters. The year is the full one
    // and the month counts from 1.
    int year, month, day, hour, minute, second;
};

// The OLE day number of 1 January 1970.
constexpr std::int64_t kUnixEpochOleDays = 25569;

LocalTime LocalTimeFromUtc(std::int64_t utc, long offset) {
    const std::int64_t local = utc + offset;
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    // Division rounds towards zero, so times before 1970 need a correction. Local second -1 gives
    // day 0, rest -1, and becomes day -1, rest 86399: 23:59:59 on the day before the epoch.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    LocalTime t{};
    // Plain arithmetic, safe in a signal handler.
    CivilFromDays(days + kUnixEpochOleDays, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// Seconds east of UTC, or 0 when the conversion fails. localtime_r may take locks and read zone
// data, so this is for normal context only; the signal path uses the table built from it.
long OffsetFromLibrary(std::time_t t) {
    std::tm parts{};
    if (::localtime_r(&t, &parts) == nullptr)
        return 0;
    return parts.tm_gmtoff;
}

// The offsets from a day ago to three years ahead, found by daily steps and
// a binary search for the second of each change.
void BuildZoneTable(std::time_t now) {
    auto& state = g_crashState;
    constexpr std::int64_t kDay = 86400;
    std::int64_t previous = now - kDay;
    long offset = OffsetFromLibrary(static_cast<std::time_t>(previous));
    int count = 0;
    // INT64_MIN makes the first entry match any earlier time, so a lookup in a filled table always
    // finds an offset.
    state.zone[count++] = {INT64_MIN, offset};
    // 3 * 366 + 1 is 1099 daily steps, starting one day before `now`. The loop also ends when the
    // table is full.
    for (int step = 0; step < 3 * 366 + 1 && count < kMaxZoneTransitions; ++step) {
        const std::int64_t next = previous + kDay;
        const long nextOffset = OffsetFromLibrary(static_cast<std::time_t>(next));
        if (nextOffset != offset) {
            std::int64_t low = previous; // still the old offset
            std::int64_t high = next;    // already the new one
            // `low` keeps the old offset and `high` the new one throughout. When they are one
            // second apart, `high` is the first second of the new offset. A day of 86400 seconds
            // takes at most 17 halvings, as 2^17 is 131072.
            while (high - low > 1) {
                const std::int64_t middle = low + (high - low) / 2;
                if (OffsetFromLibrary(static_cast<std::time_t>(middle)) == offset)
                    low = middle;
                else
                    high = middle;
            }
            offset = nextOffset;
            state.zone[count++] = {high, offset};
        }
        previous = next;
    }
    // Stored after the entries are filled, so during the first preparation a signal handler sees a
    // count of zero, not a partly built table.
    state.zoneCount.store(count);
}

// ---- the report ----

const char* SignalName(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGFPE:
        return "Floating-point exception";
    case SIGILL:
        return "Illegal instruction";
    case SIGABRT:
        return "Aborted";
    default:
        return "Signal";
    }
}

// For these signals the kernel puts the fault's address in `si_addr`. For others, such as SIGABRT,
// the same storage in siginfo_t holds different data and must not be printed as an address.
bool HasFaultAddress(int signalNumber) {
    return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE ||
           signalNumber == SIGILL;
}

// Returns 0 when there is no context or the processor is not one of the two handled here;
// `WriteBody` takes 0 as unknown.
std::uint64_t InstructionPointer(const void* context) {
    if (context == nullptr)
        return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

// The kernel's thread id, the same number that names the thread's entry in /proc/self/task, so the
// "Thread:" line can be matched with the list under "Threads:".
int CurrentTid() {
    return static_cast<int>(::syscall(SYS_gettid));
}

void AppendDateTime(FixedText& text, const LocalTime& t) {
    text.AppendPadded(static_cast<unsigned>(t.year), 4);
    text.Append("-");
    text.AppendPadded(static_cast<unsigned>(t.month), 2);
    text.Append("-");
    text.AppendPadded(static_cast<unsigned>(t.day), 2);
    text.Append(" ");
    text.AppendPadded(static_cast<unsigned>(t.hour), 2);
    text.Append(":");
    text.AppendPadded(static_cast<unsigned>(t.minute), 2);
    text.Append(":");
    text.AppendPadded(static_cast<unsigned>(t.second), 2);
}

// One frame as "file(symbol+0xOFFSET)[0xADDRESS]". A return address points
// behind its call, which for a call that does not return (abort) is already
// the next function: such addresses are looked up one byte earlier. The
// faulting instruction itself is looked up as it is.
void WriteFrame(ReportFile& out, void* address, bool isReturnAddress) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    // Only the lookup uses the earlier byte; the printed offset still comes from the real address.
    // For a function at 0x1000 and a return address of 0x1050, 0x104F is looked up and "+0x50" is
    // printed.
    const std::uintptr_t lookup = isReturnAddress && value > 0 ? value - 1 : value;
    Dl_info info{};
    FixedBuffer<1024> line;
    if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fname != nullptr) {
        line.Append(info.dli_fname);
        line.Append("(");
        if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            line.Append(info.dli_sname);
            line.Append("+");
            line.AppendHex(value - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
        } else {
            // Without a symbol the offset counts from the module's load address, which a symbol
            // tool can still resolve. If dladdr finds no module at all, the line is just the
            // address in brackets.
            line.Append("+");
            line.AppendHex(value - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
        }
        line.Append(")");
    }
    line.Append("[");
    line.AppendHex(value);
    line.Append("]");
    out.Line(line);
}

void WriteThreadIds(ReportFile& out) {
    out.Flush();
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        out.Text("(not readable)\n");
        return;
    }
    // The kernel fills this buffer with dirent64 records, whose 64-bit members need the alignment.
    // The raw call is used because opendir allocates.
    alignas(8) char entries[2048];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, entries, sizeof(entries));
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            // Leaves out "." and ".."; the other names are thread ids.
            if (entry->d_name[0] != '.') {
                out.Text(entry->d_name);
                out.Text("\n");
            }
            // Records differ in length, so the next one is found through `d_reclen`, not the size
            // of the structure.
            at += entry->d_reclen;
        }
    }
    ::close(dir);
}

void WriteBody(ReportFile& out, const CrashDetails& details, const LocalTime& when,
               const char* program) {
    FixedBuffer<512> line;
    line.Append("Crash report of ");
    line.Append(program);
    out.Line(line);

    // The one `line` buffer serves each line in turn and must be emptied before the next is built.
    line.Truncate(0);
    line.Append("Time: ");
    AppendDateTime(line, when);
    out.Line(line);

    line.Truncate(0);
    line.Append("Reason: ");
    line.AppendDecimal(static_cast<std::int64_t>(details.reason));
    out.Line(line);

    line.Truncate(0);
    line.Append("Process: ");
    line.AppendDecimal(::getpid());
    out.Line(line);

    const int tid = CurrentTid();
    line.Truncate(0);
    line.Append("Thread: ");
    line.AppendDecimal(tid);
    out.Line(line);

    if (details.signalNumber != 0) {
        line.Truncate(0);
        line.Append("Signal: ");
        line.AppendDecimal(details.signalNumber);
        line.Append(" (");
        line.Append(SignalName(details.signalNumber));
        line.Append(")");
        if (details.signalInfo != nullptr) {
            line.Append(", code ");
            line.AppendDecimal(details.signalInfo->si_code);
            if (HasFaultAddress(details.signalNumber)) {
                line.Append(", address ");
                line.AppendHex(reinterpret_cast<std::uintptr_t>(details.signalInfo->si_addr));
            }
        }
        out.Line(line);
        if (const std::uint64_t ip = InstructionPointer(details.signalContext); ip != 0) {
            line.Truncate(0);
            line.Append("Instruction: ");
            line.AppendHex(ip);
            out.Line(line);
        }
    }
    if (details.cause != nullptr) {
        line.Truncate(0);
        line.Append("Cause: ");
        line.Append(details.cause);
        out.Line(line);
    }

    line.Truncate(0);
    line.Append("\nBacktrace of thread ");
    line.AppendDecimal(tid);
    line.Append(":");
    out.Line(line);
    void* frames[kMaxFrames];
    // The stack is taken from here, so the first frames belong to the report writer itself and
    // those of the failing code follow.
    const int count = ::backtrace(frames, kMaxFrames);
    // A frame equal to this address is the faulting instruction and is looked up unchanged. When
    // the address is 0, as in a report without a signal context, the frames are treated as return
    // addresses.
    const std::uint64_t faultAddress = InstructionPointer(details.signalContext);
    for (int i = 0; i < count; ++i)
        WriteFrame(out, frames[i], reinterpret_cast<std::uintptr_t>(frames[i]) != faultAddress);

    out.Text("\nThreads:\n");
    WriteThreadIds(out);

    // Modules are loaded at varying addresses, so the map is needed to relate the raw addresses
    // above to a file.
    out.Text("\nMemory map:\n");
    out.CopyFrom("/proc/self/maps");
    // Needed because `ReportFile` does not flush itself and the caller goes on to sync and close
    // the descriptor.
    out.Flush();
}

void SendToSystemLog(const char* program, const FixedText& event) {
    FixedBuffer<2048> message;
    // The priority is facility times 8 plus severity: 1 * 8 + 3 = 11.
    message.Append("<11>"); // facility user, severity error
    message.Append(program);
    message.Append("[");
    message.AppendDecimal(::getpid());
    message.Append("]: ");
    message.Append(event.c_str());
    (void)SendSystemLogMessage(message.c_str(), message.size());
}

// The body of both entry points. `fileName` receives the name made.
bool WriteReportAt(const CrashDetails& details, const LocalTime& when, FixedText& fileName,
                   FixedText& event) {
    auto& state = g_crashState;
    char program[kNameCapacity];
    CopyBounded(program, sizeof(program), state.programName);
    const bool named = program[0] != '\0';

    event.Append("CrashGuard::WriteDump: event ");
    event.AppendDecimal(static_cast<std::int64_t>(details.reason));
    event.Append(":");
    if (details.signalNumber != 0) {
        event.Append(" Signal ");
        event.AppendDecimal(details.signalNumber);
        event.Append(" (");
        event.Append(SignalName(details.signalNumber));
        event.Append(").");
        if (details.signalInfo != nullptr && HasFaultAddress(details.signalNumber)) {
            event.Append(" Fault at address ");
            event.AppendHex(reinterpret_cast<std::uintptr_t>(details.signalInfo->si_addr));
            event.Append(".");
        }
    }
    if (details.cause != nullptr) {
        event.Append(" ");
        event.Append(details.cause);
        event.Append(".");
    }

    bool saved = false;
    // An empty folder means that preparation has not run or found no usable place. No call has
    // failed here, so ENOENT stands in as the error number.
    if (state.folder[0] == '\0') {
        event.Append(" Failed to create dump file (error ");
        event.AppendDecimal(ENOENT);
        event.Append(") no private folder.");
    } else {
        fileName.Append(state.folder);
        fileName.Append("/");
        fileName.Append(named ? program : "Application");
        fileName.Append("_");
        fileName.AppendPadded(static_cast<unsigned>(when.year), 4);
        fileName.AppendPadded(static_cast<unsigned>(when.month), 2);
        fileName.AppendPadded(static_cast<unsigned>(when.day), 2);
        fileName.Append("_");
        fileName.AppendPadded(static_cast<unsigned>(when.hour), 2);
        fileName.AppendPadded(static_cast<unsigned>(when.minute), 2);
        fileName.AppendPadded(static_cast<unsigned>(when.second), 2);
        const std::size_t stemLength = fileName.size();

        int fd = -1;
        int error = 0;
        // O_EXCL refuses an existing file, so an earlier report is never overwritten. A second
        // report in the same second gets "_2" before ".dmp", and so on up to "_1000"; any error
        // other than EEXIST ends the search at once.
        for (int counter = 1; counter <= kMaxSameSecondReports; ++counter) {
            fileName.Truncate(stemLength);
            if (counter > 1) {
                fileName.Append("_");
                fileName.AppendDecimal(counter);
            }
            fileName.Append(".dmp");
            // A cut name could lose its counter or extension, so it is not tried.
            if (fileName.truncated()) {
                error = ENAMETOOLONG;
                break;
            }
            fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
            if (fd >= 0)
                break;
            error = errno;
            if (error != EEXIST)
                break;
        }

        // Picks the slot not in use: -1 gives 0, 0 gives 1 and 1 gives 0. The index is stored only
        // after the copy, so it never points at a half-written name. This happens before the
        // outcome is known, so the name is also recorded when the file could not be created.
        const int slot = (state.lastNameSlot.load() + 1) & 1;
        CopyBounded(state.lastName[slot], kPathCapacity, fileName.c_str());
        state.lastNameSlot.store(slot);

        if (fd < 0) {
            event.Append(" Failed to create dump file (error ");
            event.AppendDecimal(error);
            event.Append(") ");
            event.Append(fileName.c_str());
            event.Append(".");
        } else {
            ReportFile out(fd);
            WriteBody(out, details, when, named ? program : "Application");
            // EINVAL means that the target does not support syncing, which does not count as a
            // failed report.
            if (::fsync(fd) != 0 && errno != EINVAL)
                out.MarkFailed();
            // Taken before close and unlink, either of which may change errno.
            const int writeError = errno;
            ::close(fd);
            if (out.failed()) {
                ::unlink(fileName.c_str());
                event.Append(" No dump file saved [");
                event.AppendDecimal(writeError);
                event.Append("].");
            } else {
                saved = true;
                event.Append(" Saved dump file to: ");
                event.Append(fileName.c_str());
                event.Append(".");
            }
        }
    }

    // Without a program name nothing goes to the system log, though the caller still gets the
    // event text.
    if (named)
        SendToSystemLog(program, event);
    return saved;
}

// Returns 0 when `path` is a directory of the effective user closed to others, else an errno
// value. An existing one is accepted; lstat makes a symbolic link fail the directory test instead
// of being followed. Mode 0755 has 0055 in common with 0077 and is tightened to 0700.
int MakePrivateFolder(const char* path) {
    if (::mkdir(path, 0700) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    struct stat info {};
    if (::lstat(path, &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return EPERM;
    if ((info.st_mode & 0077) != 0 && ::chmod(path, 0700) != 0)
        return errno;
    return 0;
}

// The caller must hold the mutex. Whatever allocates, reads the environment or uses the zone
// library is done here, so that the signal path finds the results ready.
void PrepareLocked(std::time_t now) {
    auto& state = g_crashState;
    const char* temp = ::getenv("TMPDIR");
    // A relative path would depend on the current directory at the time of the crash.
    if (temp == nullptr || temp[0] != '/')
        temp = "/tmp";

    FixedBuffer<kPathCapacity> folder;
    folder.Append(temp);
    // Turns "/var/tmp/" into "/var/tmp", while a lone "/" is kept. For user 1000 and the default
    // folder the result is "/tmp/moltrane-1000".
    while (folder.size() > 1 && folder.c_str()[folder.size() - 1] == '/')
        folder.Truncate(folder.size() - 1);
    folder.Append("/moltrane-");
    folder.AppendDecimal(::geteuid());
    const bool usable = !folder.truncated() && MakePrivateFolder(folder.c_str()) == 0;
    if (usable) {
        CopyBounded(state.folder, kPathCapacity, folder.c_str());
    } else {
        // The usual name is taken by something that is not ours: a folder
        // of a random name instead.
        folder.Append("-XXXXXX");
        // mkdtemp replaces the X characters in place and so needs a writable copy. A truncated
        // pattern may have lost them and is not tried.
        char pattern[kPathCapacity];
        CopyBounded(pattern, sizeof(pattern), folder.c_str());
        if (!folder.truncated() && ::mkdtemp(pattern) != nullptr)
            CopyBounded(state.folder, kPathCapacity, pattern);
        else
            state.folder[0] = '\0';
    }

    // The first backtrace loads the unwinder, which allocates.
    void* frames[4];
    (void)::backtrace(frames, 4);

    BuildZoneTable(now);
    // Set even when no folder was found, so `WriteCrashReport` does not repeat the preparation;
    // `PrepareCrashReports` runs it again on each call.
    state.prepared.store(true);
}

} // namespace

// Characters beyond 255 are dropped, and "tools/app" is stored as "tools_app".
void SetCrashProgramName(std::string_view name) {
    auto& state = g_crashState;
    std::lock_guard lock(state.mutex);
    std::size_t length = 0;
    for (char c : name) {
        if (length + 1 >= kNameCapacity)
            break;
        // The name becomes part of a file name.
        state.programName[length++] = (c == '/' || c == '\0') ? '_' : c;
    }
    state.programName[length] = '\0';
}

std::string GetCrashProgramName() {
    auto& state = g_crashState;
    std::lock_guard lock(state.mutex);
    return state.programName;
}

Status PrepareCrashReports() {
    auto& state = g_crashState;
    std::lock_guard lock(state.mutex);
    PrepareLocked(std::time(nullptr));
    if (state.folder[0] == '\0')
        return Error{"PrepareCrashReports: no private folder for crash reports"};
    return {};
}

std::string GetCrashReportFolder() {
    auto& state = g_crashState;
    std::lock_guard lock(state.mutex);
    return state.folder;
}

// Takes no lock; the atomic index alone chooses the name. Empty when no name was recorded since
// the start or the last reset.
std::string GetCrashReportFileName() {
    const auto& state = g_crashState;
    const int slot = state.lastNameSlot.load();
    return slot < 0 ? std::string() : std::string(state.lastName[slot]);
}

void ResetCrashReportFileName() {
    auto& state = g_crashState;
    std::lock_guard lock(state.mutex);
    // Only the index is reset; the report file stays on disk, and the next name goes to slot 0.
    state.lastNameSlot.store(-1);
}

// For normal context only, as it locks, may prepare and returns allocated strings. `now` is just
// the time stamped on the report.
CrashReportOutcome WriteCrashReport(const CrashDetails& details, std::time_t now) {
    auto& state = g_crashState;
    std::lock_guard lock(state.mutex);
    // Uses the real clock, not `now`, so that the zone table covers the present even if the caller
    // passes another time.
    if (!state.prepared.load())
        PrepareLocked(std::time(nullptr));

    std::tm parts{};
    LocalTime when{};
    if (::localtime_r(&now, &parts) != nullptr)
        when = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour,        parts.tm_min,     parts.tm_sec};

    FixedBuffer<kPathCapacity> fileName;
    // The extra 512 bytes leave room for the wording around a path of full length.
    FixedBuffer<kPathCapacity + 512> event;
    CrashReportOutcome outcome;
    outcome.saved = WriteReportAt(details, when, fileName, event);
    outcome.fileName = fileName.c_str();
    outcome.eventText = event.c_str();
    return outcome;
}

bool WriteCrashReportInSignal(const CrashDetails& details) noexcept {
    // The interrupted code may be about to read errno, so it must find its own value again after
    // the handler returns.
    const int savedErrno = errno;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const LocalTime when = LocalTimeFromUtc(now.tv_sec, CrashLocalOffsetAt(now.tv_sec));
    // With PATH_MAX at 4096, these two buffers alone take 4096 + 4608 = 8704 bytes, and the
    // functions called add several kilobytes. An alternate signal stack must be large enough for
    // all of them.
    FixedBuffer<kPathCapacity> fileName;
    FixedBuffer<kPathCapacity + 512> event;
    const bool saved = WriteReportAt(details, when, fileName, event);
    errno = savedErrno;
    return saved;
}

// Takes the last entry that starts at or before `utc`, relying on the ascending order. Before the
// table is built the count is 0 and so is the result, which makes report times UTC.
long CrashLocalOffsetAt(std::int64_t utc) noexcept {
    const auto& state = g_crashState;
    const int count = state.zoneCount.load();
    long offset = 0;
    for (int i = 0; i < count; ++i) {
        if (state.zone[i].fromUtc > utc)
            break;
        offset = state.zone[i].offset;
    }
    return offset;
}

} // namespace platform
