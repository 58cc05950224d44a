// The frame of the on-site paging system's own protocol: SOH "P" STX, the
// address mode ("U" a numeric pager address, "T" an address given with a
// leading T), US, the address, RS "M" US, the message, RS "P" US, the
// priority letter, ETX and a check byte, the exclusive or of every byte
// from the "P" after SOH through ETX. Every field is Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace multitone {

inline constexpr char kSoh = '\x01';
inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kEnq = '\x05';
inline constexpr char kAck = '\x06';
inline constexpr char kNak = '\x15';
inline constexpr char kRs = '\x1E';
inline constexpr char kUs = '\x1F';

inline constexpr char kModeNumeric = 'U';
inline constexpr char kModeText = 'T';

// The part of a message the system takes.
inline constexpr std::size_t kMaxMessageCharacters = 60;

// "E" for priority 1, "N" for 5, "L" for 6 to 8, "H" for 0, 2 to 4 and any
// other value.
[[nodiscard]] char PriorityLetter(std::uint16_t priority);

// A UTF-8 text as a field: Windows-1252, with a blank for a character it
// lacks and for every control character, so that no text holds a byte
// that would end a field or the frame.
[[nodiscard]] std::string FieldText(std::string_view text);

// The whole frame, check byte included, for fields already in their wire
// form (FieldText).
[[nodiscard]] std::string Frame(char mode, std::string_view address, std::string_view message,
                                std::uint16_t priority);

// The exclusive or of the bytes.
[[nodiscard]] std::uint8_t CheckByte(std::string_view bytes);

} // namespace multitone
