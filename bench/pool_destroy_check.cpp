// A destroy check that destroys 80 idle objects (3 nodes each), and the engine's deferred
// destruction at the end of the frame, while `scene` other managed objects wait in the pool.
// The headline, BM_DestroyCheck80Parked: every object was recycled without its parent, so the
// 80 and the scene are parked under the pool root, which has scene + 80 children (a game that
// recycles with RecycleObjWithOutParent). The best case beside it, BM_DestroyCheck80Roots: the
// objects stay roots. BM_DestroyCheck80ManagerOnly leaves the engine's flush out of the timing.
// The caches are emptied before each check, so small and big scenes start equally cold. Target: at
// 200,000 within 2x of the same at 1,000.
#include <benchmark/benchmark.h>

#include "Cache.h"
#include "Targets.h"
#include "pool_fixture.h"

namespace {

using keel::ObjectManager;
using keel::bench::PoolBench;

// The scene's objects wait far in the future: recycled with a delay, so they are parked (when
// withOutParent) but neither idle nor due.
constexpr int kFarAway = 1000000;

void DestroyCheck(benchmark::State& state, bool withOutParent, bool withFlush) {
    PoolBench b;
    auto& mgr = PoolBench::mgr();
    for (int id : b.Create(static_cast<int>(state.range(0)))) mgr.RecycleObj(id, kFarAway, withOutParent);
    for (auto _ : state) {
        state.PauseTiming();
        for (int id : b.Create(ObjectManager::DestoryCount)) mgr.RecycleObj(id, 0, withOutParent);
        b.engine->Tick(ObjectManager::DestoryDelay);  // their destroy stamp is due
        const std::size_t before = mgr.objectCount();
        keel::bench::EvictCaches();
        state.ResumeTiming();
        mgr.OnUpdate(ObjectManager::kDestroyCheckInterval);  // the check
        if (!withFlush) state.PauseTiming();
        b.engine->Tick(0);  // the deferred destruction
        if (!withFlush) state.ResumeTiming();
        if (before - mgr.objectCount() != ObjectManager::DestoryCount) {
            state.SkipWithError("the check did not destroy 80 objects");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * ObjectManager::DestoryCount);
}

void BM_DestroyCheck80Parked(benchmark::State& state) { DestroyCheck(state, true, true); }
void BM_DestroyCheck80Roots(benchmark::State& state) { DestroyCheck(state, false, true); }
void BM_DestroyCheck80ManagerOnly(benchmark::State& state) { DestroyCheck(state, true, false); }

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("scene")->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMicrosecond)->Iterations(300);
}
BENCHMARK(BM_DestroyCheck80Parked)->Apply(Sizes);
BENCHMARK(BM_DestroyCheck80Roots)->Apply(Sizes);
BENCHMARK(BM_DestroyCheck80ManagerOnly)->ArgName("scene")->Arg(1000)->Arg(200000)->Unit(benchmark::kMicrosecond)->Iterations(300);

KEEL_BENCH_TARGET({.run = "BM_DestroyCheck80Parked/scene:200000",
                   .floor = "BM_DestroyCheck80Parked/scene:1000",
                   .maxRatio = 2,
                   .note = "check and flush, parked under the pool root"});
KEEL_BENCH_TARGET({.run = "BM_DestroyCheck80Roots/scene:200000",
                   .floor = "BM_DestroyCheck80Roots/scene:1000",
                   .maxRatio = 2,
                   .note = "check and flush, roots"});

}  // namespace
