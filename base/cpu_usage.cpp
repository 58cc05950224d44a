// Processor load from /proc/stat (idle time against all time, summed over
// the processors) and /proc/PID/stat (the process's user and system time
// against the time since boot from /proc/uptime). All counters are in the
// kernel's clock ticks.
#include "base/cpu_usage.h"
#include "base/text.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// Reads to the end of the stream instead of asking for a size, since files in /proc report a size
// of 0. An empty file succeeds with an empty text.
bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

// The whole field must be a number: "12a" and an empty field fail, which also lets
// FindProcessByName tell process folders from others such as "self".
bool ParseCount(std::string_view field, std::int64_t& value) {
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    return ec == std::errc() && end == field.data() + field.size() && value >= 0;
}

// Splits the first line only; in /proc/stat that is the sum over all processors. The views point
// into `text`, which must outlive them.
std::vector<std::string_view> SplitBlanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n') {
            ++pos;
        }
        if (pos > start) {
            fields.push_back(text.substr(start, pos - start));
        }
        if (pos < text.size() && text[pos] == '\n') {
            break;
        }
    }
    return fields;
}

std::int64_t ClockTicksPerSecond() {
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? ticks : 100;
}

} // namespace

CCpuUsage::CCpuUsage() : CCpuUsage("/proc") {}

CCpuUsage::CCpuUsage(std::string procFolder) : m_strProcFolder(std::move(procFolder)) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    m_nProcessors = online > 0 ? static_cast<int>(online) : 1;
}

bool CCpuUsage::EnablePerformanceCounters(bool) {
    return true;
}

bool CCpuUsage::ReadMachineSample(Sample& sample) const {
    std::string text;
    if (!ReadFile(m_strProcFolder + "/stat", text)) {
        return false;
    }
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
    // guest time is already part of user time.
    const auto fields = SplitBlanks(text);
    // The label and four counters are required; later columns that are absent stay 0 in `counts`.
    if (fields.size() < 5 || fields[0] != "cpu") {
        return false;
    }
    std::int64_t counts[8] = {};
    // Stopping at eight counters leaves out the guest columns, which would otherwise be counted
    // twice in the total.
    const std::size_t n = std::min<std::size_t>(fields.size() - 1, 8);
    for (std::size_t i = 0; i < n; ++i) {
        if (!ParseCount(fields[i + 1], counts[i])) {
            return false;
        }
    }
    // The value is idle time here but busy time in ReadProcessSample, so GetCpuUsage subtracts the
    // fraction from 1 and ProcessLoad does not.
    sample.value = counts[3] + counts[4]; // idle and waiting for I/O
    sample.time = 0;
    for (std::int64_t count : counts) {
        sample.time += count;
    }
    return true;
}

// The time is filled in even when the process cannot be read; the value then stays -1. With 100
// ticks per second, an uptime of "350.25 ..." becomes 35025, as strtod stops at the blank.
CCpuUsage::Sample CCpuUsage::ReadProcessSample(std::int64_t processId) const {
    Sample sample{-1, 0};
    std::string uptime;
    if (ReadFile(m_strProcFolder + "/uptime", uptime)) {
        // Seconds with two decimals.
        sample.time =
            static_cast<std::int64_t>(std::strtod(uptime.c_str(), nullptr) * ClockTicksPerSecond());
    }
    std::string text;
    // Catches the -1 that FindProcessByName returns when nothing matches.
    if (processId <= 0 ||
        !ReadFile(m_strProcFolder + "/" + std::to_string(processId) + "/stat", text)) {
        return sample;
    }
    // "pid (name) state ..."; the name may hold blanks and parentheses, so
    // the fields are counted from behind its last ")": utime and stime are
    // fields 14 and 15 of the line, 12 and 13 behind the name.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return sample;
    }
    const auto fields = SplitBlanks(std::string_view(text).substr(close + 1));
    std::int64_t user = 0;
    std::int64_t system = 0;
    // The state, field 3 of the line, is fields[0] here, so fields 14 and 15 are at 11 and 12.
    if (fields.size() > 12 && ParseCount(fields[11], user) && ParseCount(fields[12], system)) {
        sample.value = user + system;
    }
    return sample;
}

// Collects the numeric folders and sorts them, so that among several matches the lowest id wins
// whatever order the directory gives. The kernel cuts the comm of ordinary programs to 15
// characters, so `name` has to be given in that form. Returns -1 without a match or when the
// folder cannot be opened.
std::int64_t CCpuUsage::FindProcessByName(const std::string& name) const {
    std::vector<std::int64_t> ids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_strProcFolder, ec)) {
        std::int64_t id = 0;
        if (ParseCount(entry.path().filename().string(), id) && id > 0) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    for (std::int64_t id : ids) {
        std::string comm;
        if (!ReadFile(m_strProcFolder + "/" + std::to_string(id) + "/comm", comm)) {
            continue; // ended meanwhile
        }
        // The kernel ends comm with a newline, which would defeat the comparison.
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (EqualsIgnoringCase(comm, name)) {
            return id;
        }
    }
    return -1;
}

int CCpuUsage::GetCpuUsage() {
    Sample sample{};
    // A failed read returns before Advance, so the previous sample stays valid for the next call.
    if (!ReadMachineSample(sample)) {
        return -1;
    }
    const std::optional<double> idle = Advance(sample);
    if (!idle) {
        return 0;
    }
    // Rounds to the nearest percent: 100 idle ticks out of 300 give 66.67 + 0.5, cut to 67.
    const int load = static_cast<int>((1.0 - *idle) * 100.0 + 0.5);
    return std::max(load, 0);
}

// Cuts off the fraction instead of rounding and does not divide by the processor count: 300 busy
// ticks in 200 elapsed ones give 150. A process that has ended yields -1 after a larger value; the
// negative change becomes 0.
int CCpuUsage::ProcessLoad(const Sample& sample) {
    const std::optional<double> busy = Advance(sample);
    return busy ? std::max(static_cast<int>(*busy * 100.0), 0) : 0;
}

// Holds the state all measurements of the object share. Mixing machine and process samples, or two
// processes, in one object would subtract unrelated counters.
std::optional<double> CCpuUsage::Advance(const Sample& sample) {
    if (m_bFirstSample) {
        m_bFirstSample = false;
        m_nPrevValue = sample.value;
        m_nPrevTime = sample.time;
        return std::nullopt;
    }
    const std::int64_t elapsed = sample.time - m_nPrevTime;
    // Also keeps the division below from a zero divisor.
    if (elapsed <= 0) {
        return std::nullopt; // no tick since the last sample: keep measuring from it
    }
    const double fraction = static_cast<double>(sample.value - m_nPrevValue) / elapsed;
    m_nPrevValue = sample.value;
    m_nPrevTime = sample.time;
    return fraction;
}

int CCpuUsage::GetProcessCpuUsage(const std::string& processName) {
    // Returns before sampling, so a call without a name does not use up the priming sample.
    if (processName.empty()) {
        return 0;
    }
    return ProcessLoad(ReadProcessSample(FindProcessByName(processName)));
}

int CCpuUsage::GetProcessCpuUsageById(std::uint32_t processId) {
    return ProcessLoad(ReadProcessSample(static_cast<std::int64_t>(processId)));
}

int GetWindowsKind() {
    // The static is initialized once, even with several threads calling, and later calls reuse the
    // result. The blank in "cpu " matches the summed line and not a single processor's "cpu0".
    static const int kind = [] {
        std::string text;
        return ReadFile("/proc/stat", text) && text.rfind("cpu ", 0) == 0 ? 1 : 3;
    }();
    return kind;
}
