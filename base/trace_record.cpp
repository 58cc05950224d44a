/*
 * Builds the byte strings of trace pipe records and handles the viewer's eight-byte answer in both
 * directions. A record starts with the single byte from TypeOnly, and those that carry a number go
 * on through AppendUint32. ReadUint32 undoes AppendUint32 by shifts alone, so the byte order does
 * not depend on the host. Nothing is kept between calls, and keeping a record within
 * kMaxRecordSize is up to the caller.
 */
#include "base/trace_record.h"

#include <algorithm>

namespace {

void AppendUint32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The caller must make sure that four bytes exist from `at` on; there is no check here.
std::uint32_t ReadUint32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The step through unsigned char keeps a byte of 0x80 or above from being sign-extended
        // into the higher bytes.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

std::string TypeOnly(std::uint8_t type) {
    return std::string(1, static_cast<char>(type));
}

std::string TypeAndUint32(std::uint8_t type, std::uint32_t value) {
    std::string record = TypeOnly(type);
    AppendUint32(record, value);
    return record;
}

} // namespace

std::string TraceRecord::Query() {
    return TypeOnly(trace::kRecordQuery);
}

std::string TraceRecord::Clear() {
    return TypeOnly(trace::kRecordClear);
}

std::string TraceRecord::Text(std::string_view piece) {
    std::string record = TypeOnly(trace::kRecordText);
    record.append(piece);
    return record;
}

std::string TraceRecord::Color(std::uint32_t color) {
    return TypeAndUint32(trace::kRecordColor, color);
}

std::string TraceRecord::Character(std::uint8_t character) {
    std::string record = TypeOnly(trace::kRecordCharacter);
    record.push_back(static_cast<char>(character));
    return record;
}

std::string TraceRecord::DataByte(int direction, std::uint8_t byte) {
    std::string record =
        TypeOnly(direction == trace::kDirectionReceived ? trace::kRecordByteReceived
                                                        : trace::kRecordByteSent);
    record.push_back(static_cast<char>(byte));
    return record;
}

std::string TraceRecord::Category(std::uint32_t category) {
    return TypeAndUint32(trace::kRecordCategory, category);
}

std::string TraceRecord::UserNames(std::string_view xml) {
    std::string record = TypeOnly(trace::kRecordUserNames);
    record.append(xml);
    record.push_back('\0');
    return record;
}

std::string TraceRecord::DataBlock(int direction, std::string_view bytes) {
    std::string record =
        TypeAndUint32(direction == trace::kDirectionReceived ? trace::kRecordBlockReceived
                                                             : trace::kRecordBlockSent,
                      static_cast<std::uint32_t>(bytes.size()));
    record.append(bytes);
    return record;
}

std::vector<std::string> TraceRecord::TextPieces(std::string_view text, std::size_t maxPiece) {
    // A step of 0 would keep the loop below from ever advancing.
    maxPiece = std::max<std::size_t>(maxPiece, 1);
    // The NUL joins the text before the cut, so it counts towards maxPiece and even an empty text
    // gives one record. With maxPiece 4, "abcde" becomes "abcd" and "e" plus NUL.
    std::string withNul(text);
    withNul.push_back('\0');
    std::vector<std::string> records;
    records.reserve(withNul.size() / maxPiece + 1);
    for (std::size_t at = 0; at < withNul.size(); at += maxPiece) {
        records.push_back(Text(std::string_view(withNul).substr(at, maxPiece)));
    }
    return records;
}

TraceRecord::QueryReply TraceRecord::ParseQueryReply(std::string_view reply) {
    QueryReply parsed;
    // The two size tests build on each other: 4 to 7 bytes give a mask but keep the default
    // version, and fewer than 4 leave hasMask false.
    if (reply.size() >= 4) {
        parsed.hasMask = true;
        parsed.mask = ReadUint32(reply, 0);
    }
    if (reply.size() >= trace::kQueryReplySize) {
        parsed.version = ReadUint32(reply, 4);
    }
    return parsed;
}

// The order must match the offsets in ParseQueryReply: mask at 0, version at 4.
std::string TraceRecord::QueryReplyBytes(std::uint32_t mask, std::uint32_t version) {
    std::string reply;
    AppendUint32(reply, mask);
    AppendUint32(reply, version);
    return reply;
}
