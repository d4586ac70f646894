// 200,000 objects recycled within one second, then the frames at 30 per second that destroy them
// 80 per check (one check per 3 s) until none is left. Reported: the most and the mean time of
// one frame's OnUpdate (the manager's part), the most time of one frame's engine work (the
// deferred destruction), and the time the recycles took per frame while they were made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "pool_fixture.h"

namespace {

using keel::bench::PoolBench;
using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_MassDestroy200k(benchmark::State& state) {
    constexpr int kObjects = 200000;
    constexpr float kDt = 1.0f / 30;
    for (auto _ : state) {
        state.PauseTiming();
        PoolBench b;
        auto& mgr = PoolBench::mgr();
        const std::vector<int> ids = b.Create(kObjects);
        state.ResumeTiming();

        double recycleMaxUs = 0, updateMaxUs = 0, updateSumUs = 0, engineMaxUs = 0;
        long frames = 0, checks = 0;
        // Second 0: the recycles, spread over its 30 frames.
        for (int f = 0; f < 30; ++f) {
            const auto t0 = Clock::now();
            for (int i = f * kObjects / 30; i < (f + 1) * kObjects / 30; ++i) mgr.RecycleObj(ids[i], 0, true);
            recycleMaxUs = std::max(recycleMaxUs, Us(Clock::now() - t0));
            b.engine->Tick(kDt);
        }
        while (mgr.objectCount() > 0) {
            const std::size_t before = mgr.objectCount();
            const auto t0 = Clock::now();
            mgr.OnUpdate(kDt);
            const auto t1 = Clock::now();
            b.engine->Tick(kDt);
            const auto t2 = Clock::now();
            updateMaxUs = std::max(updateMaxUs, Us(t1 - t0));
            updateSumUs += Us(t1 - t0);
            if (mgr.objectCount() != before) {
                ++checks;
                engineMaxUs = std::max(engineMaxUs, Us(t2 - t1));
            }
            ++frames;
        }
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["destroyingChecks"] = static_cast<double>(checks);
        state.counters["onUpdateMaxUs"] = updateMaxUs;
        state.counters["onUpdateMeanUs"] = updateSumUs / static_cast<double>(frames);
        state.counters["engineFlushMaxUs"] = engineMaxUs;
        state.counters["recycleFrameMaxUs"] = recycleMaxUs;
    }
}
BENCHMARK(BM_MassDestroy200k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
