#pragma once
// A figure and its floor taken in the same iterations, in turn one first and the other first.
// Runs of the two a second or more apart can see a shared machine at speeds that differ by as
// much as the target allows; timed side by side, both see the same moments. Each step returns
// its own time in seconds; "paired_ratio" is the figure's total over the floor's.
#include <benchmark/benchmark.h>

#include <chrono>

namespace keel::bench {

// Seconds taken by fn().
template <class F>
double Seconds(F&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds taken by `times` calls of fn(): a batch long enough for the clock, of calls too short
// to time one by one.
template <class F>
double Seconds(int times, F&& fn) {
    return Seconds([&] {
        for (int k = 0; k < times; ++k) fn();
    });
}

class Paired {
public:
    // Runs both steps, in this turn's order, and returns the figure's seconds.
    template <class Run, class Floor>
    double Step(Run&& run, Floor&& floor) {
        double r = 0;
        if (runFirst_) {
            r = run();
            floor_ += floor();
        } else {
            floor_ += floor();
            r = run();
        }
        runFirst_ = !runFirst_;
        run_ += r;
        return r;
    }
    void Report(benchmark::State& state) const {
        if (floor_ > 0) state.counters["paired_ratio"] = run_ / floor_;
    }

private:
    double run_ = 0, floor_ = 0;
    bool runFirst_ = true;
};

}  // namespace keel::bench
