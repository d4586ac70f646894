// OnUpdate at 60 frames per second when nothing is due: destroy stamps and, optionally, a delayed
// recycle pending in the future.
#include <benchmark/benchmark.h>

#include "pool_fixture.h"

namespace {

using keel::bench::PoolBench;

void BM_OnUpdateNothingDue(benchmark::State& state) {
    PoolBench b;
    auto& mgr = PoolBench::mgr();
    const std::vector<int> ids = b.Create(1000);
    for (int id : ids) mgr.RecycleObj(id, 0, false);  // destroy stamps pending
    if (state.range(0) != 0) mgr.RecycleObj(mgr.CreateOrGetObj(keel::bench::kTemplate), 1000000, false);
    for (auto _ : state) {
        // Every 180th call also runs a destroy check, which finds nothing due yet.
        mgr.OnUpdate(1.0f / 60);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnUpdateNothingDue)->ArgName("delayedPending")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
