// The library's trace writer over the shared trace pipe sender.
#include "comm/trace_writer.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "platform/message_pipe.h"

#include "base/trace_record.h"

#include "comm/timer.h"

namespace tambrel {

namespace {

// Must stay above zero, since FormatTraceText grows the buffer by doubling it.
constexpr std::size_t kFormatBufferStart = 4096;
// The type byte leaves this much of a viewer message for text and zero.
constexpr std::size_t kMaxTextPerRecord = trace::kMaxRecordSize - 1;

// The live count, not the one TimerLock freezes, so the spacing of the mask queries goes on while
// the automata's time stands still.
std::uint32_t LibraryTickCount() {
    return LiveTickCount();
}

TracePipeSenderOptions LocalPipeOptions() {
    TracePipeSenderOptions options;
    // A function rather than a fixed address: the lookup runs when the sender calls it, and a
    // failed one gives no address instead of an error.
    options.address = []() -> std::optional<platform::PipeAddress> {
        auto address = platform::PipeAddress::Local(trace::kTracePipeName);
        if (!address.ok()) {
            return std::nullopt;
        }
        return std::move(address.value());
    };
    options.clock = LibraryTickCount;
    return options;
}

// Both constructors pass through here, so whatever the caller set is overridden and a lost pipe
// leaves the cached mask as it was.
TracePipeSenderOptions KeepingTheMask(TracePipeSenderOptions options) {
    options.withoutPipe = TracePipeSenderOptions::WithoutPipe::KeepMask;
    return options;
}

std::vector<std::string> TextRecords(std::string_view text) {
    return TraceRecord::TextPieces(text, kMaxTextPerRecord);
}

} // namespace

TraceWriter::TraceWriter() : TraceWriter(LocalPipeOptions()) {}

TraceWriter::TraceWriter(TracePipeSenderOptions options)
    : m_sender(KeepingTheMask(std::move(options))) {}

void TraceWriter::WriteDataByte(int direction, std::uint8_t byte) {
    // Asked first so that no record is built when there is no pipe. The result of Send is dropped:
    // a failed trace is not reported to the caller.
    if (m_sender.CanSend()) {
        (void)m_sender.Send(TraceRecord::DataByte(direction, byte));
    }
}

void TraceWriter::WriteCategory(std::uint32_t category) {
    if (m_sender.CanSend()) {
        (void)m_sender.Send(TraceRecord::Category(category));
    }
}

void TraceWriter::WriteText(std::string_view text) {
    if (!m_sender.CanSend()) {
        return;
    }
    try {
        (void)m_sender.Send(TextRecords(text));
    } catch (const std::bad_alloc&) {
        // A trace that does not fit into memory is dropped.
    }
}

void TraceWriter::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VPrintf(format, arguments);
    va_end(arguments);
}

void TraceWriter::VPrintf(const char* format, va_list arguments) {
    if (!m_sender.CanSend()) {
        return; // nothing to format for
    }
    // The caller's va_list stays the caller's to end; FormatTraceText works on copies. When
    // formatting fails the text is empty, and an empty text record still goes out.
    const std::string text = FormatTraceText(format, arguments);
    WriteText(text);
}

void TraceWriter::CategoryPrintf(std::uint32_t category, const char* format, ...) {
    // The query comes first because it may open the pipe when it is due. CanSend is needed as
    // well, since the mask survives a lost pipe. Every bit must be set: with mask 0x13, category
    // 0x3 passes and 0x6 does not.
    if ((QueryMask() & category) != category || !m_sender.CanSend()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatTraceText(format, arguments);
    va_end(arguments);
    try {
        std::vector<std::string> records = TextRecords(text);
        // The category goes to the front of the same list, so one Send call hands over both it and
        // the text it belongs to.
        records.insert(records.begin(), TraceRecord::Category(category));
        (void)m_sender.Send(records);
    } catch (const std::bad_alloc&) {
    }
}

std::string FormatTraceText(const char* format, va_list arguments) {
    if (format == nullptr) {
        return {};
    }
    try {
        std::string buffer(kFormatBufferStart, '\0');
        for (;;) {
            va_list copy;
            // vsnprintf uses up the list it is given, so each pass needs a fresh copy.
            va_copy(copy, arguments);
            const int length = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
            va_end(copy);
            if (length < 0) {
                return {};
            }
            // The length leaves out the terminating zero, so equal to the buffer size means one
            // character was cut off. 4096 characters therefore go round again with 8192 bytes.
            if (static_cast<std::size_t>(length) < buffer.size()) {
                // Cuts off the terminating zero and the unused rest of the buffer.
                buffer.resize(static_cast<std::size_t>(length));
                return buffer;
            }
            buffer.assign(buffer.size() * 2, '\0');
        }
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
}

TraceWriter& TheTraceWriter() {
    // Constructed by the first call; the language lets concurrent first calls wait until it is
    // done.
    static TraceWriter writer;
    return writer;
}

} // namespace tambrel
