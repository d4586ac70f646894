// A recycle without delay followed by the creation of the same template name, which takes the
// object back from its idle list (no instantiation), with 100,000 managed objects. `spread` 0
// cycles one object (its memory stays in cache); 1 visits a different object each time, so
// every pair also pays the cache misses of a cold record and a cold object tree. `bare` 1 uses
// a template of one node without components; 0 a root with a collider and two children, whose
// activation and deactivation the engine spreads over the whole tree.
#include <benchmark/benchmark.h>

#include "pool_fixture.h"

namespace {

using keel::bench::kTemplate;
using keel::bench::PoolBench;

void BM_RecycleThenReuse(benchmark::State& state) {
    PoolBench b;
    const bool withOutParent = state.range(0) != 0;
    const bool spread = state.range(1) != 0;
    const char* templ = state.range(2) != 0 ? keel::bench::kBareTemplate : kTemplate;
    const std::vector<int> ids = b.Create(100000, templ);
    auto& mgr = PoolBench::mgr();
    std::size_t k = 0;
    for (auto _ : state) {
        const int id = ids[k];
        if (spread) k = (k + 7919) % ids.size();
        mgr.RecycleObj(id, 0, withOutParent);
        benchmark::DoNotOptimize(mgr.CreateOrGetObj(templ));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecycleThenReuse)
    ->ArgNames({"withOutParent", "spread", "bare"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kNanosecond);

// The engine's share of a pair: deactivating and reactivating one instantiated object.
void BM_EngineDeactivateActivate(benchmark::State& state) {
    PoolBench b;
    const char* templ = state.range(0) != 0 ? keel::bench::kBareTemplate : kTemplate;
    const keel::Ref<keel::SceneObject> obj = b.engine->FindById(b.Create(1, templ).front());
    for (auto _ : state) {
        obj->SetActive(false);
        obj->SetActive(true);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineDeactivateActivate)->ArgName("bare")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
