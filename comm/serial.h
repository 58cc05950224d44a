// The serial module of Tambrel: the port table behind the Ser exports and
// the module's start and end for the library frame.
#pragma once

#include <string_view>

namespace tambrel {

void SerialModuleStart() noexcept;
// Closes every open port (and ends its send thread).
void SerialModuleEnd() noexcept;

// Copies an information text as the *GetInfo exports do: at most size - 1
// characters and a zero; returns the number copied.
int CopyInfoText(std::string_view text, char* buffer, int size) noexcept;

} // namespace tambrel
