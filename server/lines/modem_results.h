// The result codes the modem automaton finishes with. They are the codes of
// the server's call-result table; the table itself lives with the call
// model, so only the numbers are named here.
#pragma once

#include <cstdint>

namespace modem_result {

inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kAborted = 2;
inline constexpr std::int32_t kUnknownDialMode = 5;
inline constexpr std::int32_t kNoAnswer = 7;   // the modem did not answer in time
inline constexpr std::int32_t kModemError = 8; // "ERROR"
inline constexpr std::int32_t kNoDialtone = 9;
inline constexpr std::int32_t kBusy = 10;
inline constexpr std::int32_t kNoConnection = 11;
inline constexpr std::int32_t kHangUpNotAnswered = 12;
inline constexpr std::int32_t kIncomingCall = 19; // "RING" while dialling
inline constexpr std::int32_t kDialHeldBack = 28; // "DELAYED", "DIAL LOCKED" ...
inline constexpr std::int32_t kFlowHeld = 35;
inline constexpr std::int32_t kSimCode = 41; // PUK wanted, PIN refused
inline constexpr std::int32_t kNoVoiceCommands = 66;
inline constexpr std::int32_t kNoFaxClass = 67;
inline constexpr std::int32_t kInvalidNumberFormat = 134;

} // namespace modem_result
