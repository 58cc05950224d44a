// Decoding of one trace-pipe record on its sender's reader thread: a query
// is answered at once from the category mask; every other record becomes a
// view message (kind and value) or a block of data for the view, which the
// reader hands over to the GUI thread. Records the senders never send
// (shorter than their payload, a text piece without its end, a control byte
// that is no record type) are refused with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace maltrow {

// The view's message kinds (wParam of its user message).
inline constexpr std::uint32_t kMessageQuery = 2;
inline constexpr std::uint32_t kMessageClear = 3;
inline constexpr std::uint32_t kMessageText = 4;
inline constexpr std::uint32_t kMessageColor = 5;
inline constexpr std::uint32_t kMessageCharacter = 6;
inline constexpr std::uint32_t kMessageByteReceived = 7;
inline constexpr std::uint32_t kMessageByteSent = 8;
inline constexpr std::uint32_t kMessageCategory = 9;

// The kinds of the view's data blocks.
inline constexpr std::uint32_t kDataText = 4;
inline constexpr std::uint32_t kDataUserNames = 10;
inline constexpr std::uint32_t kDataBlockReceived = 11;
inline constexpr std::uint32_t kDataBlockSent = 12;

// One record for the view.
struct TraceDelivery {
    enum class Form { Message, Data };
    Form form = Form::Message;
    std::uint32_t kind = 0;
    std::uint32_t value = 0;
    // Data: the bytes; a text that ends here carries its NUL.
    std::string data;
};

// Where DispatchTraceRecord puts what it decodes.
class TraceRecordTarget {
public:
    virtual ~TraceRecordTarget() = default;
    // The category mask; read on the reader thread.
    [[nodiscard]] virtual std::uint32_t Mask() const = 0;
    // The query's answer on the same connection.
    virtual void Reply(std::string_view bytes) = 0;
    // Handed to the view; false when the viewer is stopping.
    virtual bool Deliver(TraceDelivery delivery) = 0;
};

enum class RecordVerdict {
    Delivered,
    Answered,
    Stopping, // the viewer stops; the reader ends
    Empty,
    TooLong,
    Short,          // shorter than its fixed payload or its announced block
    TextWithoutEnd, // a short text piece without its NUL
    UnknownType,    // a control byte that is no record type
};

// Why a record was refused, for the once-per-connection notice; empty for
// the verdicts that are no refusal.
[[nodiscard]] const char* RecordVerdictText(RecordVerdict verdict);

RecordVerdict DispatchTraceRecord(TraceRecordTarget& target, std::string_view record);

} // namespace maltrow
