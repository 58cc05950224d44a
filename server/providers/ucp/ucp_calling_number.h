// The calling number a call may ask an ISDN provider to present: its
// attribute "MSN", taken only when it is one of the line's own ISDN numbers
// (the ";" fields the setup gives for the line). The sender of a message
// does not choose the number the network shows.
#pragma once

#include <string>

class CPageCall;

// The allowed "MSN" of the call; else empty, with a trace line when the
// call had one.
[[nodiscard]] std::string AllowedCallingNumber(const CPageCall& call, int lineIndex,
                                               const std::string& providerName);
