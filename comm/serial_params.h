// The check of a SerParams record: every field is brought into its range
// and each correction is reported by its bit of the flag word.
#pragma once

#include <cstdint>

#include "comm/tambrel.h"

namespace tambrel {

inline constexpr std::uint16_t kSerParamsSize = 30;
inline constexpr std::uint32_t kMaxBaud = 115200;
inline constexpr std::uint32_t kMaxQueueSize = 32767;

// The server's defaults for a new record (port 1, 9600 8N1, no handshake).
[[nodiscard]] SerParams DefaultSerParams();

// Reads a caller's record of `size` bytes (at most 30): bytes the caller's
// record does not have come from DefaultSerParams.
[[nodiscard]] SerParams ReadSerParams(const SerParams* caller);
// Writes a checked record back, only the bytes the caller's record has.
void WriteSerParams(const SerParams& checked, SerParams* caller);

// Checks and corrects the record; returns the flag word. A size above 30 or
// a port outside 1 to 32 stops the check with that error alone.
[[nodiscard]] std::uint32_t CheckSerParams(SerParams& params);

} // namespace tambrel
