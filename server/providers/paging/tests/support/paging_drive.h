// Steps a paging provider until it finishes, on the rig's clock: the clock
// stands still while anything happens (a state change, bytes on their way)
// and moves `stepMs` once the line has been quiet for a while, so a
// deadline passes only when nothing answers. With `stepMs` 0 the clock
// never moves and only real time bounds the wait.
#pragma once

#include <cstdint>
#include <functional>

class CAutomat;

namespace paging_test {

inline constexpr std::int32_t kNotFinished = -9999;
inline constexpr std::int32_t kNotRunning = -9998;

// The result, kNotFinished when `limitMs` of the clock (or a few seconds
// of real time) passed first, kNotRunning when no sequence runs. `quiet`
// says whether the line is quiet (nothing waiting, nothing queued).
std::int32_t Drive(CAutomat& automat, const std::function<bool()>& quiet, std::uint32_t stepMs = 0,
                   std::uint32_t limitMs = 0);

} // namespace paging_test
