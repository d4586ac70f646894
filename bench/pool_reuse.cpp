// A recycle without delay followed by the creation of the same template name, which takes the
// object back from its idle list (no instantiation).
//
// The headline, BM_RecycleThenReuseCold: `objects` managed objects, and each pair visits another
// one, so it pays the cache misses of a cold record and a cold object tree, as a game's pool
// does. The template is a root with a collider and two children, whose deactivation and
// reactivation the engine spreads over the whole tree. `withOutParent` 1 parks the object under
// the pool root and takes it back out under a parent of the game's (both re-parentings).
// The best case beside it, BM_RecycleThenReuseHot: one object cycled (its memory stays in cache).
// BM_TwoDependentMisses is the cold pair's memory floor: its two misses in a row and nothing else.
// Target: the cold pair under 600 ns at 100,000 objects.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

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
// The memory part of a cold pair alone: a read at a random place of a table of the record
// table's size, which gives the place of a block of the size of a template's tree with its
// record among `objects` such blocks; the block's lines are asked for at once and then read,
// and the next step's place depends on what was read. Two misses one after the other, the
// second a burst of lines: what a cold pair pays for memory however little it computes, so
// the pair's ratio to it tells its own cost from the machine's memory latency of the moment.
void BM_TwoDependentMisses(benchmark::State& state) {
    std::uint32_t bytes = 0;
    {
        PoolBench b;
        bytes = PoolBench::mgr().GetObjById(b.Create(1).front())->treeMemory().bytes + sizeof(keel::ObjData);
    }
    constexpr std::uint32_t kLine = 64;
    bytes = (bytes + kLine - 1) / kLine * kLine;
    const auto blocks = static_cast<std::size_t>(state.range(0));
    std::size_t slots = 16;  // as the record table grows: at most half full
    while (slots < 2 * (blocks + 1)) slots *= 2;
    struct Slot {
        std::uint64_t block;
        std::uint64_t pad;
    };
    auto* table = static_cast<Slot*>(keel::detail::LargeAllocate(slots * sizeof(Slot)));
    auto* mem = static_cast<char*>(keel::detail::LargeAllocate(blocks * bytes));
    std::memset(mem, 1, blocks * bytes);
    std::uint64_t x = 88172645463325252ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (std::size_t i = 0; i < slots; ++i) table[i] = {next() % blocks, 0};
    std::uint64_t acc = 0;
    for (auto _ : state) {
        const Slot& s = table[(next() + acc) & (slots - 1)];
        const char* block = mem + s.block * bytes;
        keel::detail::Prefetch({block, bytes});
        for (std::uint32_t off = 0; off < bytes; off += kLine) acc += static_cast<unsigned char>(block[off]);
    }
    benchmark::DoNotOptimize(acc);
    keel::detail::LargeFree(mem, blocks * bytes);
    keel::detail::LargeFree(table, slots * sizeof(Slot));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoDependentMisses)->ArgName("objects")->Arg(100000)->Unit(benchmark::kNanosecond);

KEEL_BENCH_TARGET({.run = "BM_RecycleThenReuseCold/withOutParent:0/objects:100000",
                   .floor = "BM_TwoDependentMisses/objects:100000",
                   .note = "cold pair over its memory floor"});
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
