// Tambrel's own trace writer: the modem traces and the serial line monitor
// go to the trace viewer over the trace pipe, in the records of the
// server's trace client, but always to the viewer on this computer, one
// record per text, one record per data byte, and without touching the
// cached mask while no pipe is open. One writer lives in the process from
// the library's load to its unload (TheTraceWriter); any thread may trace.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/trace_pipe_sender.h"

namespace tambrel {

class TraceWriter {
public:
    // The trace pipe of this computer, asked for on the library's tick count.
    TraceWriter();
    // Another pipe or clock (tests); `options.withoutPipe` is forced to
    // keep the mask, as this writer always does.
    explicit TraceWriter(TracePipeSenderOptions options);
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // The viewer's category mask, asked for at most every 10 s; 0 while no
    // viewer answers.
    [[nodiscard]] std::uint32_t QueryMask() { return m_sender.QueryMask(); }
    [[nodiscard]] std::uint32_t CachedMask() const { return m_sender.CachedMask(); }
    [[nodiscard]] bool IsPipeOpen() const { return m_sender.IsOpen(); }

    // Direction 0 received, 1 sent.
    void WriteDataByte(int direction, std::uint8_t byte);
    void WriteCategory(std::uint32_t category);
    // The text and its terminating zero in one record (in pieces only when
    // that would exceed the viewer's 32000-byte message).
    void WriteText(std::string_view text);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list arguments);
    // When the mask, asked for now, has every bit of `category`: the category
    // record and the formatted text, kept together.
    void CategoryPrintf(std::uint32_t category, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // The closing flag: the mask reads 0 and nothing is sent from now on.
    void Close() { m_sender.Close(); }

private:
    TracePipeSender m_sender;
};

// printf-style into a buffer of 4096 bytes, doubled until the text fits;
// empty when memory runs out or the format is bad.
[[nodiscard]] std::string FormatTraceText(const char* format, va_list arguments);

// The writer of this library instance, made when the library is loaded.
[[nodiscard]] TraceWriter& TheTraceWriter();

} // namespace tambrel
