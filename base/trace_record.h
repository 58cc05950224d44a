// The records of the trace pipe, shared by every sender (the server's trace
// client, Tambrel's trace writer) and by the trace viewer. One pipe message is
// one record: a type byte and its payload, numbers little-endian, at most
// 32000 bytes. A message whose first byte is not a record type is shown whole
// as text by the viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

// Record types (the first byte of a message).
inline constexpr std::uint8_t kRecordQuery = 0x02;         // answered by mask and version
inline constexpr std::uint8_t kRecordClear = 0x03;         // clear the trace buffer
inline constexpr std::uint8_t kRecordText = 0x04;          // a piece of text; the last ends in NUL
inline constexpr std::uint8_t kRecordColor = 0x05;         // 32-bit colour 0xBBGGRR (+ mark byte)
inline constexpr std::uint8_t kRecordCharacter = 0x06;     // one 8-bit character
inline constexpr std::uint8_t kRecordByteReceived = 0x07;  // one serial byte, direction 0
inline constexpr std::uint8_t kRecordByteSent = 0x08;      // one serial byte, direction 1
inline constexpr std::uint8_t kRecordCategory = 0x09;      // 32-bit category bits
inline constexpr std::uint8_t kRecordUserNames = 0x0A;     // NUL-terminated XML text
inline constexpr std::uint8_t kRecordBlockReceived = 0x0B; // 32-bit length n, n bytes, direction 0
inline constexpr std::uint8_t kRecordBlockSent = 0x0C;     // 32-bit length n, n bytes, direction 1

inline constexpr std::size_t kMaxRecordSize = 32000;
inline constexpr std::size_t kMaxTextPiece = 30000;
// Data bytes that fit into one block record after its 5-byte head.
inline constexpr std::size_t kMaxBlockData = kMaxRecordSize - 5;
inline constexpr std::size_t kQueryReplySize = 8;

// Viewers up to this version know no block records; a sender assumes it
// until a viewer has told it more.
inline constexpr std::uint32_t kOldViewerVersion = 470;
// The version the viewer answers.
inline constexpr std::uint32_t kViewerVersion = 480;
// A sender asks for the mask at most this often.
inline constexpr std::uint32_t kQueryIntervalMs = 10000;

// The pipe's name, and the TCP port on which a viewer on another computer
// serves it.
inline constexpr std::string_view kTracePipeName = "Valdrin.Maltrow4";
inline constexpr std::uint16_t kTracePipeTcpPort = 47480;

// The viewer's interface on the session bus, in place of its window title:
// Raise() brings the window to the front; TraceMessage(u kind, u value) -> u
// is the viewer's user message; CopyData(u kind, ay data) -> b hands it a
// block of data (kind 10: the user-trace names' XML list).
inline constexpr const char* kViewerBusName = "org.moltrane.Maltrow";
inline constexpr const char* kViewerObjectPath = "/org/moltrane/Maltrow";
inline constexpr const char* kViewerInterface = "org.moltrane.Maltrow";
inline constexpr std::uint32_t kViewerDataUserTraceNames = 10;

// Category bits, shared by the viewer and every sender.
inline constexpr std::uint32_t kCategorySerialData = 0x1;
inline constexpr std::uint32_t kCategoryModem = 0x2;
inline constexpr std::uint32_t kCategoryProtocolStates = 0x4;
inline constexpr std::uint32_t kCategoryProtocolUser = 0x8;
inline constexpr std::uint32_t kCategoryModemExtended = 0x10;
inline constexpr std::uint32_t kCategoryIsdn = 0x20;
inline constexpr std::uint32_t kCategoryIsdnExtended = 0x40;
// User application trace n (1 to 16); 0 for any other n.
[[nodiscard]] constexpr std::uint32_t UserTraceCategory(int n) {
    return n >= 1 && n <= 16 ? 0x10000u << (n - 1) : 0u;
}

inline constexpr std::uint32_t kColorRed = 0x0000FF;
inline constexpr std::uint32_t kColorAlarm = 0x800000FF;

// Direction of serial data: 0 received, 1 sent (any other value counts as sent).
inline constexpr int kDirectionReceived = 0;
inline constexpr int kDirectionSent = 1;

} // namespace trace

// Builds the bytes of each record type.
class TraceRecord {
public:
    [[nodiscard]] static std::string Query();
    [[nodiscard]] static std::string Clear();
    // One text record: the type byte and `piece` as it stands (the caller adds
    // the NUL to the last piece; see TextPieces).
    [[nodiscard]] static std::string Text(std::string_view piece);
    [[nodiscard]] static std::string Color(std::uint32_t color);
    [[nodiscard]] static std::string Character(std::uint8_t character);
    [[nodiscard]] static std::string DataByte(int direction, std::uint8_t byte);
    [[nodiscard]] static std::string Category(std::uint32_t category);
    [[nodiscard]] static std::string UserNames(std::string_view xml);
    // One block record; `bytes` must fit (at most trace::kMaxBlockData).
    [[nodiscard]] static std::string DataBlock(int direction, std::string_view bytes);

    // The text and its NUL cut into records of at most `maxPiece` text bytes,
    // in order; the last record ends with the NUL (so a text of exactly
    // `maxPiece` bytes gives a second record holding only the NUL).
    [[nodiscard]] static std::vector<std::string>
    TextPieces(std::string_view text, std::size_t maxPiece = trace::kMaxTextPiece);

    // The viewer's answer to a query. A reply of at least 4 bytes carries the
    // mask, one of 8 also the version; a shorter one means version 470.
    struct QueryReply {
        bool hasMask = false;
        std::uint32_t mask = 0;
        std::uint32_t version = trace::kOldViewerVersion;
    };
    [[nodiscard]] static QueryReply ParseQueryReply(std::string_view reply);
    [[nodiscard]] static std::string QueryReplyBytes(std::uint32_t mask, std::uint32_t version);
};
