// CCpuUsage measures the processor load of the whole machine or of one
// process by comparing two samples of the kernel's counters in /proc: the
// first call of an object only primes it, every later call reports the load
// since the previous call of the same object. One object serves one
// measurement, since the three Get operations share the previous sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CCpuUsage {
public:
    // Reads /proc.
    CCpuUsage();
    // Reads the counters below `procFolder` instead, laid out like /proc.
    explicit CCpuUsage(std::string procFolder);
    virtual ~CCpuUsage() = default;

    // Load of the whole machine in percent (0 to 100), 0 at the first call,
    // -1 when the machine's counters cannot be read.
    int GetCpuUsage();
    // Load of the first process of that name (ignoring case) in percent, 0
    // without a name and at the first call. A process can exceed 100 on a
    // machine with several processors.
    int GetProcessCpuUsage(const std::string& processName);
    int GetProcessCpuUsageById(std::uint32_t processId);

    // The kernel keeps its counters whatever is asked: nothing to enable.
    static bool EnablePerformanceCounters(bool enable);

    [[nodiscard]] int GetProcessorCount() const { return m_nProcessors; }

private:
    struct Sample {
        std::int64_t value; // -1: the counter was not found
        std::int64_t time;
    };
    [[nodiscard]] bool ReadMachineSample(Sample& sample) const;
    [[nodiscard]] Sample ReadProcessSample(std::int64_t processId) const;
    [[nodiscard]] std::int64_t FindProcessByName(const std::string& name) const;
    int ProcessLoad(const Sample& sample);
    // The change of the value per tick since the last sample, which this
    // one replaces; nothing for the first sample or when no tick passed.
    std::optional<double> Advance(const Sample& sample);

    bool m_bFirstSample = true;
    int m_nProcessors = 1;
    std::int64_t m_nPrevValue = 0;
    std::int64_t m_nPrevTime = 0;
    std::string m_strProcFolder;
};

// Which measurements the machine offers, worked out once per process: 1 when
// the kernel's processor counters can be read, 3 when they cannot. (The
// kinds 0 and 2 of the older systems this interface knew do not occur.)
[[nodiscard]] int GetWindowsKind();
