/*
 * Turns one record of bytes into at most two deliveries for a target, or into a verdict that says
 * why it was refused. The first byte selects the type and the rest is its payload, whose size is
 * checked before it is read. Queries are answered straight through the target's Reply, and a
 * target that declines a delivery ends the work with Stopping. No state is kept between records,
 * so joining text pieces is left to the receiver.
 */
#include "tools/tracer/trace_dispatch.h"

#include "base/trace_record.h"

namespace maltrow {

namespace {

// Reads four bytes with the lowest first: 01 02 00 00 gives 0x201, 513. The caller must have
// checked that four bytes follow `at`. The cast to unsigned char keeps bytes from 0x80 up from
// being sign-extended.
std::uint32_t ReadUint32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
    }
    return value;
}

RecordVerdict Deliver(TraceRecordTarget& target, TraceDelivery delivery) {
    return target.Deliver(std::move(delivery)) ? RecordVerdict::Delivered : RecordVerdict::Stopping;
}

RecordVerdict Message(TraceRecordTarget& target, std::uint32_t kind, std::uint32_t value) {
    return Deliver(target, {TraceDelivery::Form::Message, kind, value, {}});
}

RecordVerdict Data(TraceRecordTarget& target, std::uint32_t kind, std::string data) {
    return Deliver(target, {TraceDelivery::Form::Data, kind, 0, std::move(data)});
}

} // namespace

// An empty string means the record was not refused; the reader relies on that to decide whether to
// post a notice. The 32000 is written out here and has to be kept in step with
// trace::kMaxRecordSize.
const char* RecordVerdictText(RecordVerdict verdict) {
    switch (verdict) {
    case RecordVerdict::Empty:
        return "an empty record";
    case RecordVerdict::TooLong:
        return "a record longer than 32000 bytes";
    case RecordVerdict::Short:
        return "a record shorter than its payload";
    case RecordVerdict::TextWithoutEnd:
        return "a text piece without its end";
    case RecordVerdict::UnknownType:
        return "a record of an unknown type";
    default:
        return "";
    }
}

RecordVerdict DispatchTraceRecord(TraceRecordTarget& target, std::string_view record) {
    // This test comes first because record[0] below needs at least one byte.
    if (record.empty()) {
        return RecordVerdict::Empty;
    }
    if (record.size() > trace::kMaxRecordSize) {
        return RecordVerdict::TooLong;
    }
    const auto type = static_cast<unsigned char>(record[0]);
    const std::string_view payload = record.substr(1);
    // A minimum and not an exact size: surplus bytes after a fixed payload are ignored.
    auto fixed = [&](std::size_t size) { return payload.size() >= size; };
    switch (type) {
    case trace::kRecordQuery:
        target.Reply(TraceRecord::QueryReplyBytes(target.Mask(), trace::kViewerVersion));
        return RecordVerdict::Answered;
    case trace::kRecordClear:
        return Message(target, kMessageClear, 0);
    case trace::kRecordText: {
        const std::size_t nul = payload.find('\0');
        if (nul != std::string_view::npos) {
            // The NUL is kept, as it tells the receiver that the text ends here. Bytes after it
            // are dropped.
            return Data(target, kDataText, std::string(payload.substr(0, nul + 1)));
        }
        // Only a piece that fills its record goes on in the next one.
        if (payload.size() < trace::kMaxTextPiece) {
            return RecordVerdict::TextWithoutEnd;
        }
        // Without a NUL the receiver has to wait for the next piece.
        return Data(target, kDataText, std::string(payload));
    }
    case trace::kRecordColor:
        return fixed(4) ? Message(target, kMessageColor, ReadUint32(payload, 0))
                        : RecordVerdict::Short;
    case trace::kRecordCharacter:
    case trace::kRecordByteReceived:
    case trace::kRecordByteSent: {
        if (!fixed(1)) {
            return RecordVerdict::Short;
        }
        const std::uint32_t kind = type == trace::kRecordCharacter      ? kMessageCharacter
                                   : type == trace::kRecordByteReceived ? kMessageByteReceived
                                                                        : kMessageByteSent;
        return Message(target, kind, static_cast<unsigned char>(payload[0]));
    }
    case trace::kRecordCategory:
        return fixed(4) ? Message(target, kMessageCategory, ReadUint32(payload, 0))
                        : RecordVerdict::Short;
    case trace::kRecordUserNames: {
        const std::size_t nul = payload.find('\0');
        if (nul == std::string_view::npos) {
            return RecordVerdict::TextWithoutEnd;
        }
        const RecordVerdict names =
            Data(target, kDataUserNames, std::string(payload.substr(0, nul + 1)));
        // When the first delivery was declined the second is not tried, and Stopping goes back to
        // the reader.
        if (names != RecordVerdict::Delivered) {
            return names;
        }
        // The whole record is shown as a text too, as any other record.
        std::string text(record.substr(0, record.find('\0')));
        // This copy starts at record[0], so it includes the type byte that the names delivered
        // above leave out.
        text.push_back('\0');
        return Data(target, kDataText, std::move(text));
    }
    case trace::kRecordBlockReceived:
    case trace::kRecordBlockSent: {
        if (!fixed(4)) {
            return RecordVerdict::Short;
        }
        const std::uint32_t announced = ReadUint32(payload, 0);
        const std::string_view bytes = payload.substr(4);
        // The sender's length is checked against what arrived after the four length bytes. With 5
        // bytes there, an announced 3 passes on three and drops two, while 6 is refused. An
        // announced 0 is delivered as an empty block.
        if (announced > bytes.size()) {
            return RecordVerdict::Short;
        }
        return Data(target,
                    type == trace::kRecordBlockReceived ? kDataBlockReceived : kDataBlockSent,
                    std::string(bytes.substr(0, announced)));
    }
    default:
        break;
    }
    // Control bytes are no text; anything else is a text without a type byte.
    if (type < 0x20 && type != '\t' && type != '\n' && type != '\r') {
        return RecordVerdict::UnknownType;
    }
    // When no NUL is found, find gives npos and substr takes the whole record, so the text ends in
    // exactly one NUL either way.
    std::string text(record.substr(0, record.find('\0')));
    text.push_back('\0');
    return Data(target, kDataText, std::move(text));
}

} // namespace maltrow
