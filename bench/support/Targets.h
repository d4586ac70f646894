#pragma once
// Targets of the benchmarks, checked against figures of the same run. A benchmark file declares
// what it is held to:
//
//   KEEL_BENCH_TARGET({.run = "BM_CountedLoad/deps:1000", .floor = "BM_PlainReads/deps:1000",
//                      .maxRatio = 1.5});
//
// After the runs the program prints each figure, its ratio to the floor (a run of the same
// program, so both saw the same machine) and whether the target was met. With
// --benchmark_repetitions the figures are medians and the ratio's spread over the repetitions is
// shown. A run that fails (an error, a skipped run) makes the program exit non-zero; a missed
// target is reported, as figures on a shared machine vary from run to run.
#include <functional>
#include <string>

namespace keel::bench {

enum class Measure { Cpu, Real };

struct Target {
    std::string run{};        // the run's name as printed ("BM_Name/arg:1")
    std::string floor{};      // the run it is compared with; empty for none
    double maxRatio = 0;      // run / floor at most this; 0: the ratio is shown only
    double maxValue = 0;      // the run's figure at most this (ns, or the counter's value); 0: none
    Measure measure = Measure::Cpu;
    std::string counter{};    // compare this counter of both runs instead of the time
    bool counterSeconds = false;  // the counter is a time in seconds: shown and compared in ns
    std::string note{};       // what the figure is, in a few words
};

bool AddTarget(Target t);

// Runs fn when the runs are over, before the program's static objects go: fixtures shared
// between runs (an engine, a temporary tree) are freed there.
bool AfterRuns(std::function<void()> fn);

}  // namespace keel::bench

#define KEEL_BENCH_CONCAT2(a, b) a##b
#define KEEL_BENCH_CONCAT(a, b) KEEL_BENCH_CONCAT2(a, b)
#define KEEL_BENCH_TARGET(...)                                                             \
    [[maybe_unused]] static const bool KEEL_BENCH_CONCAT(keel_bench_target_, __LINE__) = \
        ::keel::bench::AddTarget(::keel::bench::Target __VA_ARGS__)
