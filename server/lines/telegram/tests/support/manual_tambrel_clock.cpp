#include "server/lines/telegram/tests/support/manual_tambrel_clock.h"

#include "comm/tambrel_testing.h"

namespace simulator {

ManualTambrelClock::ManualTambrelClock() {
    s_now = 1000000;
    s_autoAdvance = 0;
    TambrelTestingSetTickSource(&ManualTambrelClock::Now);
}

ManualTambrelClock::~ManualTambrelClock() {
    TambrelTestingSetTickSource(nullptr);
}

} // namespace simulator
