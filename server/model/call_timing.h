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

class CArchive;

// The class library's count form: a 16-bit count, or 0xFFFF followed by a
// 32-bit count for 0xFFFF and more.
void WriteArchiveCount(CArchive& archive, std::uint32_t count);
[[nodiscard]] std::uint32_t ReadArchiveCount(CArchive& archive);

// The array's own form: the count, then each entry as a 16-byte block of
// the four values, little-endian 32-bit each.
void StoreCallTimingArray(CArchive& archive, const CCallTimingArray& timing);
// A count beyond what the archive holds raises its end-of-file error before
// anything is allocated for it.
void LoadCallTimingArray(CArchive& archive, CCallTimingArray& timing);
