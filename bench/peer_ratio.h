// A benchmark program that measures our code beside a peer library prints,
// after Google Benchmark's own lines, one line per row: our time, the peer's,
// the ratio and the bound it must stay within. Benchmarks of a row are named
// "Row/ours[/args]" and "Row/peer[/args]".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct RowBound {
    const char* row;
    double bound;           // ours / peer
    bool boundsCpu = false; // the processor times' ratio must keep the bound too
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for the row; without, the one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.iterations == 0) {
                continue;
            }
            std::string name = run.run_name.str();
            const auto slash = name.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            std::string rest = name.substr(slash + 1);
            const auto next = rest.find('/');
            const std::string side = rest.substr(0, next);
            if (side != "ours" && side != "peer") {
                continue;
            }
            const std::string key =
                name.substr(0, slash) + (next == std::string::npos ? "" : rest.substr(next));
            const double perIteration = run.real_accumulated_time / run.iterations * 1e9;
            const double cpuPerIteration = run.cpu_accumulated_time / run.iterations * 1e9;
            Entry& entry = m_rows[key];
            bool& fromMedian = side == "ours" ? entry.oursMedian : entry.peerMedian;
            if (fromMedian && !median) {
                continue;
            }
            fromMedian = median;
            (side == "ours" ? entry.ours : entry.peer) = perIteration;
            (side == "ours" ? entry.oursCpu : entry.peerCpu) = cpuPerIteration;
            if (entry.order == 0) {
                entry.order = ++m_count;
            }
        }
    }

    // Prints the table; the exit status of the program is 0 either way.
    void PrintRatios(const std::vector<RowBound>& bounds) const {
        std::vector<std::pair<int, std::string>> order;
        for (const auto& [key, entry] : m_rows) {
            order.emplace_back(entry.order, key);
        }
        std::sort(order.begin(), order.end());
        std::printf("\n%-44s %12s %12s %8s %8s %6s\n", "row", "ours ns", "peer ns", "ratio", "cpu",
                    "bound");
        for (const auto& [position, key] : order) {
            const Entry& entry = m_rows.at(key);
            if (entry.ours <= 0 || entry.peer <= 0) {
                continue;
            }
            double bound = 0;
            bool boundsCpu = false;
            for (const RowBound& b : bounds) {
                if (key.rfind(b.row, 0) == 0) {
                    bound = b.bound;
                    boundsCpu = b.boundsCpu;
                }
            }
            const double ratio = entry.ours / entry.peer;
            const double cpuRatio = entry.peerCpu > 0 ? entry.oursCpu / entry.peerCpu : 0;
            const bool within = ratio <= bound && (!boundsCpu || cpuRatio <= bound);
            std::printf("%-44s %12.1f %12.1f %8.2f %8.2f %6.2f %s\n", key.c_str(), entry.ours,
                        entry.peer, ratio, cpuRatio, bound,
                        bound == 0 ? "" : (within ? "within" : "OVER"));
        }
    }

private:
    struct Entry {
        double ours = 0, peer = 0, oursCpu = 0, peerCpu = 0;
        bool oursMedian = false, peerMedian = false;
        int order = 0;
    };
    std::map<std::string, Entry> m_rows;
    int m_count = 0;
};

// Flags for rows whose two sides drift apart with the machine (where threads
// land, the disk's flush time): the sides' repetitions run interleaved and the
// medians are compared.
inline const std::vector<std::string> kInterleavedRuns = {
    "--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
    "--benchmark_report_aggregates_only=true"};

// `defaults` are flags taken before the command line's, which may override them.
inline int RunWithRatios(int argc, char** argv, const std::vector<RowBound>& bounds,
                         const std::vector<std::string>& defaults = {}) {
    std::vector<std::string> flags = defaults;
    std::vector<char*> args{argv[0]};
    for (std::string& flag : flags) {
        args.push_back(flag.data());
    }
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(bounds);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#define MOLTRANE_BENCHMARK_MAIN_WITH_RATIOS(...)                                                   \
    int main(int argc, char** argv) {                                                              \
        return bench::RunWithRatios(argc, argv, {__VA_ARGS__});                                    \
    }

// The same with the sides' repetitions interleaved (kInterleavedRuns).
#define MOLTRANE_BENCHMARK_MAIN_WITH_INTERLEAVED_RATIOS(...)                                       \
    int main(int argc, char** argv) {                                                              \
        return bench::RunWithRatios(argc, argv, {__VA_ARGS__}, bench::kInterleavedRuns);           \
    }
