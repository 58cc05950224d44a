// The standard messages: the configured message texts that the system
// knows in advance, each with an optional recorded voice message (by
// number) and a file (a fax page, say). Voice providers ask for the voice
// message of a text they are about to speak, fax providers for the file of
// a text; the lists of texts are published as the DDE items "Messages" and
// "VoiceMessages" of the topic "Setup".
//
// The array itself is the setup object's (`CSetup::GetStdMessages`); these
// are its look-ups. A text finds the entry whose text begins it; of several
// such entries the longest wins (an earlier, shorter one would otherwise
// shadow it), and of equally long ones the first.
#pragma once

#include <cstdint>
#include <string>

#include "server/config/setup.h"

// The voice message that stands for any text without one of its own.
inline constexpr std::int32_t kDefaultVoiceMessage = -5;

// True for an entry that is there: the type already says what it is.
[[nodiscard]] inline bool IsValidStdMessage(const CStdMessage* message) {
    return message != nullptr;
}

// The index of the entry found for `text`; -1 when none.
[[nodiscard]] int FindStdMessage(const CStdMessageArray& messages, const std::string& text);
// The found entry's number when it is not 0; otherwise, with `useDefault`,
// -5 when the voice file of -5 exists, else 0.
[[nodiscard]] std::int32_t GetStdMessageNumber(const CStdMessageArray& messages,
                                               const std::string& text, bool useDefault);
// The found entry's file text; empty when none is found.
[[nodiscard]] std::string GetStdMessageFileText(const CStdMessageArray& messages,
                                                const std::string& text);
// The texts joined with "|", and those with a voice message joined the same
// way, as the engine's "Messages" and "VoiceMessages".
void PublishStdMessages(const CStdMessageArray& messages);
