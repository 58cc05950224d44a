// The parallel module of Tambrel: the port table behind the Par exports
// (LPT1 to LPT4) and the module's start and end.
#pragma once

namespace tambrel {

void ParallelModuleStart() noexcept;
// Closes every open printer device and register device.
void ParallelModuleEnd() noexcept;

} // namespace tambrel
