// A destroy check that destroys 80 idle objects (3 nodes each), with and without the engine's
// deferred destruction at the end of the frame; `scene` other managed objects stay alive in the
// scene meanwhile (the engine's end-of-frame work grows with the scene, the manager's does not).
#include <benchmark/benchmark.h>

#include "pool_fixture.h"

namespace {

using keel::ObjectManager;
using keel::bench::PoolBench;

void DestroyCheck(benchmark::State& state, bool withFlush) {
    PoolBench b;
    auto& mgr = PoolBench::mgr();
    b.Create(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        for (int id : b.Create(ObjectManager::DestoryCount)) mgr.RecycleObj(id, 0, false);
        b.engine->Tick(ObjectManager::DestoryDelay);  // their destroy stamp is due
        state.ResumeTiming();
        mgr.OnUpdate(ObjectManager::kDestroyCheckInterval);  // the check
        if (!withFlush) state.PauseTiming();
        b.engine->Tick(0);  // the deferred destruction
        if (!withFlush) state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ObjectManager::DestoryCount);
}

void BM_DestroyCheck80(benchmark::State& state) { DestroyCheck(state, true); }
void BM_DestroyCheck80ManagerOnly(benchmark::State& state) { DestroyCheck(state, false); }
BENCHMARK(BM_DestroyCheck80)->ArgName("scene")->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DestroyCheck80ManagerOnly)->ArgName("scene")->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
