#include "server/providers/paging/tests/support/paging_drive.h"

#include <chrono>
#include <thread>

#include "base/automat.h"
#include "server/providers/base/tests/support/provider_rig.h"

namespace paging_test {
namespace {

using Clock = std::chrono::steady_clock;

// A line quiet this long has nothing more on its way; the bound of a wait
// for bytes that should come at once is set for a loaded machine.
constexpr auto kQuietTime = std::chrono::milliseconds(30);
constexpr auto kEventBound = std::chrono::milliseconds(10000);

} // namespace

std::int32_t Drive(CAutomat& automat, const std::function<bool()>& quiet, std::uint32_t stepMs,
                   std::uint32_t limitMs) {
    std::uint32_t moved = 0;
    auto lastEvent = Clock::now();
    for (;;) {
        const int state = automat.GetStateIndex();
        if (automat.Run()) {
            return automat.GetResult();
        }
        if (!automat.IsActive()) {
            return kNotRunning;
        }
        const auto now = Clock::now();
        if (automat.GetStateIndex() != state || !quiet()) {
            lastEvent = now;
            continue;
        }
        if (now - lastEvent < kQuietTime) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (stepMs != 0 && moved >= limitMs) {
            return kNotFinished;
        }
        if (stepMs == 0) {
            if (now - lastEvent > kEventBound) {
                return kNotFinished;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        provider_test::RigClock::Advance(stepMs);
        moved += stepMs;
        lastEvent = now;
    }
}

} // namespace paging_test
