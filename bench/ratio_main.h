#pragma once
// A main for benchmarks that compare a headline figure with a floor measured in the same run:
// after the usual report it prints, for each pair, the ratio of their real times per iteration
// (and the difference, for costs on top of a floor). Use instead of benchmark_main:
//
//   KEEL_BENCH_RATIO_MAIN({{"BM_Frame/10000", "BM_FrameFloor", "target: within 2x"}, ...})
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace keel::bench {

struct Ratio {
    std::string headline;
    std::string floor;
    std::string note;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // ns per iteration
};

inline int RatioMain(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio& r : ratios) {
        auto h = reporter.times.find(r.headline), f = reporter.times.find(r.floor);
        if (h == reporter.times.end() || f == reporter.times.end() || f->second <= 0) continue;
        std::printf("ratio %s / %s = %.2f (%.3f us over the floor; %s)\n", r.headline.c_str(), r.floor.c_str(),
                    h->second / f->second, (h->second - f->second) / 1e3, r.note.c_str());
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace keel::bench

#define KEEL_BENCH_RATIO_MAIN(...) \
    int main(int argc, char** argv) { return ::keel::bench::RatioMain(argc, argv, __VA_ARGS__); }
