// Tracing to the trace viewer: the process-wide TraceClient and the trace
// functions every component calls. The viewer tells its senders which
// categories are on; a trace whose category is off, or any trace while no
// viewer runs, costs a cached-mask test (the mask is asked for at most every
// 10 s). No function reports an error or throws: traces that cannot go out
// are dropped.
//
// Texts travel as the program's own UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/trace_pipe_sender.h"
#include "base/trace_record.h"

struct TraceClientOptions {
    // The computer of the viewer (the setting "TraceServer" of the section
    // "Maltrow"); "." is this computer. Asked once, when the pipe is first
    // needed; without it the viewer is looked for on this computer.
    std::function<std::string()> traceServer;
    // The port of a viewer on another computer.
    std::uint16_t remotePort = trace::kTracePipeTcpPort;
    // The millisecond tick count; tests put a clock of their own here.
    std::uint32_t (*clock)() = nullptr;
    std::chrono::milliseconds connectTimeout{250};
    std::chrono::milliseconds replyTimeout{1000};
    std::chrono::milliseconds writeTimeout{1000};
};

class TraceClient {
public:
    explicit TraceClient(TraceClientOptions options = {});
    TraceClient(const TraceClient&) = delete;
    TraceClient& operator=(const TraceClient&) = delete;
    ~TraceClient() = default;

    // The one client of the process, which the trace functions use. It lives
    // until the process ends; at exit it is closed, so traces from late
    // destructors are dropped safely.
    static TraceClient& Process();

    // Start-up: where the viewer is (the settings), and, for tests, the clock.
    // Closes the pipe and asks again at the next trace.
    void Configure(TraceClientOptions options);

    [[nodiscard]] std::uint32_t QueryMask() { return m_sender.QueryMask(); }
    [[nodiscard]] std::uint32_t CachedMask() const { return m_sender.CachedMask(); }
    [[nodiscard]] std::uint32_t ViewerVersion() const { return m_sender.ViewerVersion(); }
    [[nodiscard]] bool IsPipeOpen() const { return m_sender.IsOpen(); }
    // False (and the cached mask cleared) while no pipe is open.
    bool CanSend() { return m_sender.CanSend(); }

    // The text and its NUL in records of at most 30000 text bytes.
    void WriteText(std::string_view text);
    // A category record, a colour record when given, then the text, all under
    // one hold of the lock.
    void WriteCategoryText(std::uint32_t category, std::optional<std::uint32_t> color,
                           std::string_view text);
    void WriteDataByte(int direction, std::uint8_t byte);
    // One block record per 31995 bytes to a viewer above version 470, else
    // one data-byte record per byte.
    void WriteDataBlock(int direction, std::span<const std::uint8_t> bytes);
    void WriteColor(std::uint32_t color);
    void WriteCategory(std::uint32_t category);
    void WriteClear();

    // The closing flag: the mask reads 0 from now on and the pipe is closed.
    void Close() { m_sender.Close(); }

private:
    static TraceClient& MakeProcessClient();
    static TracePipeSenderOptions SenderOptions(TraceClientOptions options);

    TracePipeSender m_sender;
};

// The category mask of the viewer (0 while none runs).
std::uint32_t TraceGetMask() noexcept;
// Sends the text; no category test.
void TraceText(std::string_view text) noexcept;
// printf-style; no category test.
void TracePrintf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// Only when every one of `category`'s bits is on: a category record, then the text.
void TraceCategoryPrintf(std::uint32_t category, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
// Only when at least one of the bits is on: a category record, red, then the text.
void TraceErrorPrintf(std::uint32_t category, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
// As TraceErrorPrintf in the alarm colour 0x800000FF.
void TraceAlarmPrintf(std::uint32_t category, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
// The text, when user trace `userTrace` (1 to 16) is on.
void TraceUserText(int userTrace, std::string_view text) noexcept;
// One serial data byte: direction 0 received, 1 sent.
void TraceDataByte(int direction, std::uint8_t byte) noexcept;
void TraceDataBlock(int direction, std::size_t length, const void* bytes) noexcept;
void TraceSetColor(std::uint32_t color) noexcept;
void TraceSetCategory(std::uint32_t category) noexcept;
void TraceClearScreen() noexcept;

// Secrets never reach a trace. MaskTraceSecrets replaces with "****" the
// values of the modem commands that carry a PIN or password ("AT+CPIN=",
// "AT+CPWD=", "AT+CLCK=") and of the connection-string fields "Password="
// and "Pwd=" (each up to the end of the line or the next ";", names in any
// case), and every occurrence of the given secret values (logins, passwords
// a protocol sends inside its frames).
[[nodiscard]] std::string MaskTraceSecrets(std::string_view text,
                                           std::initializer_list<std::string_view> secrets = {});
[[nodiscard]] std::string MaskTraceSecrets(std::string_view text,
                                           std::span<const std::string> secrets);
// TraceText of the masked text.
void TraceMaskedText(std::string_view text,
                     std::initializer_list<std::string_view> secrets = {}) noexcept;
