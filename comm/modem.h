// The modem module of Tambrel: one modem entry per port handle (1 to 33)
// behind the Modem exports, and the module's start and end.
#pragma once

namespace tambrel {

void ModemModuleStart() noexcept;
// ModemClose for every attached entry.
void ModemModuleEnd() noexcept;

} // namespace tambrel
