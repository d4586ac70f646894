// A recycle without delay followed by the creation of the same template name, which takes the
// object back from its idle list (no instantiation).
//
// The headline, BM_RecycleThenReuseCold: `objects` managed objects, and each pair visits another
// one, so it pays the cache misses of a cold record and a cold object tree, as a game's pool
// does. The template is a root with a collider and two children, whose deactivation and
// reactivation the engine spreads over the whole tree. `withOutParent` 1 parks the object under
// the pool root and takes it back out under a parent of the game's (both re-parentings).
// The best case beside it, BM_RecycleThenReuseHot: one object cycled (its memory stays in cache).
// Target: the cold pair under 600 ns at 100,000 objects.
#include <benchmark/benchmark.h>

#include "Targets.h"
#include "pool_fixture.h"

namespace {

using keel::bench::kBareTemplate;
using keel::bench::kTemplate;
using keel::bench::PoolBench;

void Pairs(benchmark::State& state, bool spread, const char* templ) {
    PoolBench b;
    const bool withOutParent = state.range(0) != 0;
    const std::vector<int> ids = b.Create(static_cast<int>(state.range(1)), templ);
    auto& mgr = PoolBench::mgr();
    keel::Transform* father = withOutParent ? &b.engine->CreateObject("Board")->transform() : nullptr;
    if (father)
        for (int id : ids) mgr.SetParentById(id, father->sceneObject().GetInstanceID());
    std::size_t k = 0;
    for (auto _ : state) {
        const int id = ids[k];
        if (spread) k = (k + 7919) % ids.size();
        mgr.RecycleObj(id, 0, withOutParent);
        if (father)
            benchmark::DoNotOptimize(mgr.CreateOrGetObj(templ, father));
        else
            benchmark::DoNotOptimize(mgr.CreateOrGetObj(templ));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RecycleThenReuseCold(benchmark::State& state) { Pairs(state, true, kTemplate); }
void BM_RecycleThenReuseHot(benchmark::State& state) { Pairs(state, false, kTemplate); }
void BM_RecycleThenReuseColdBare(benchmark::State& state) { Pairs(state, true, kBareTemplate); }

BENCHMARK(BM_RecycleThenReuseCold)
    ->ArgNames({"withOutParent", "objects"})
    ->ArgsProduct({{0}, {1000, 10000, 100000, 200000}})
    ->Args({1, 100000})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RecycleThenReuseHot)
    ->ArgNames({"withOutParent", "objects"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Unit(benchmark::kNanosecond);
// A template of one node without components.
BENCHMARK(BM_RecycleThenReuseColdBare)->ArgNames({"withOutParent", "objects"})->Args({0, 100000})->Unit(benchmark::kNanosecond);

KEEL_BENCH_TARGET({.run = "BM_RecycleThenReuseCold/withOutParent:0/objects:100000",
                   .floor = "BM_RecycleThenReuseHot/withOutParent:0/objects:100000",
                   .maxValue = 600,
                   .note = "cold pair"});
KEEL_BENCH_TARGET({.run = "BM_RecycleThenReuseCold/withOutParent:1/objects:100000",
                   .floor = "BM_RecycleThenReuseHot/withOutParent:1/objects:100000",
                   .note = "cold pair through the pool root"});

// The engine's share of a pair: deactivating and reactivating one instantiated object.
void BM_EngineDeactivateActivate(benchmark::State& state) {
    PoolBench b;
    const char* templ = state.range(0) != 0 ? kBareTemplate : kTemplate;
    const keel::Ref<keel::SceneObject> obj = b.engine->FindById(b.Create(1, templ).front());
    for (auto _ : state) {
        obj->SetActive(false);
        obj->SetActive(true);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineDeactivateActivate)->ArgName("bare")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
