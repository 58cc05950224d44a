// The names of the result codes that the code sets itself: one name per
// code, after the code's text in the code-text catalogue (group 6). A
// provider, a line or the engine ends a call with one of these; the info
// text says what the peer or the device answered. Class and retry flag of
// each code stay in the result table of call_result.cpp.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultAcknowledged = 1;
inline constexpr std::int32_t kResultAborted = 2;
inline constexpr std::int32_t kResultStillPending = 3;
inline constexpr std::int32_t kResultGeneralError = 4;
// Invalid configuration or missing data (no number, no setting).
inline constexpr std::int32_t kResultBadConfiguration = 5;
inline constexpr std::int32_t kResultPortNotAvailable = 6;
inline constexpr std::int32_t kResultModemTimeout = 7;
// The modem reports an error (it refused the command).
inline constexpr std::int32_t kResultModemError = 8;
inline constexpr std::int32_t kResultNoDialTone = 9;
// Busy: also a peer that refuses a request for now.
inline constexpr std::int32_t kResultBusy = 10;
inline constexpr std::int32_t kResultNoConnection = 11;
inline constexpr std::int32_t kResultDisconnectFailed = 12;
// No valid response: the peer did not answer in time.
inline constexpr std::int32_t kResultNoAnswer = 13;
inline constexpr std::int32_t kResultSendPeriodExpired = 14;
inline constexpr std::int32_t kResultRetryPeriodExpired = 15;
inline constexpr std::int32_t kResultSignPeriodExpired = 16;
inline constexpr std::int32_t kResultFileError = 17;
inline constexpr std::int32_t kResultTransmissionFailed = 18;
inline constexpr std::int32_t kResultIncomingCall = 19;
inline constexpr std::int32_t kResultNoConfirmation = 20;
inline constexpr std::int32_t kResultRecipientUnknown = 23;
inline constexpr std::int32_t kResultUnknownProviderType = 29;
inline constexpr std::int32_t kResultInvalidCharacter = 30;
inline constexpr std::int32_t kResultSuppressedByLimit = 31;
inline constexpr std::int32_t kResultWaitingForSendTime = 32;
inline constexpr std::int32_t kResultConnectionDropped = 34;
inline constexpr std::int32_t kResultDeviceNotReady = 35;
inline constexpr std::int32_t kResultTargetNotFound = 40;
inline constexpr std::int32_t kResultInProcess = 56;
inline constexpr std::int32_t kResultReceiverBusy = 58;
inline constexpr std::int32_t kResultWaitingForCombinedSendTime = 59;
inline constexpr std::int32_t kResultProcessorOverload = 63;
inline constexpr std::int32_t kResultGone = 100;
inline constexpr std::int32_t kResultOptionDone = 101;
inline constexpr std::int32_t kResultGoneWhileFinishing = 102;
// A message centre's negative answer n is this plus n (128 unknown error).
inline constexpr std::int32_t kResultCentreErrorBase = 128;
inline constexpr std::int32_t kResultRecipientAddressInvalid = 134;
