// An integer running average: exponential smoothing with the factor 1/N,
// which follows a step in the input within about N samples and settles on a
// constant input x with the sum at (N - 1) x.
#pragma once

#include <cstdint>

class CRunningAverage {
public:
    // A divisor below 1 counts as 1.
    explicit CRunningAverage(std::int32_t divisor) : m_nDivisor(divisor < 1 ? 1 : divisor) {}

    // The sample joins the sum; the average is the sum divided by N,
    // truncated toward zero, and leaves the sum again. The sum never exceeds
    // N times the largest sample, so it is held wider than a sample and no
    // 32-bit sample can overflow it.
    std::int32_t Add(std::int32_t sample) {
        m_nSum += sample;
        const std::int64_t average = m_nSum / m_nDivisor;
        m_nSum -= average;
        return static_cast<std::int32_t>(average);
    }

private:
    std::int32_t m_nDivisor;
    std::int64_t m_nSum = 0;
};
