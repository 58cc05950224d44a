// The retry timing of one step of a call: how long and how often sending
// and acknowledging are retried, in seconds.
#pragma once

#include <cstdint>
#include <vector>

struct CCallTiming {
    std::int32_t sendRetryPeriod = 0;
    std::int32_t sendRetryInterval = 0;
    std::int32_t signRetryPeriod = 0;
    std::int32_t signRetryInterval = 0;

    bool operator==(const CCallTiming&) const = default;
};

// One entry per step.
using CCallTimingArray = std::vector<CCallTiming>;
