// A recycle without delay followed by the creation of the same template name, which takes the
// object back from its idle list (no instantiation).
//
// The headline, BM_RecycleThenReuseCold: `objects` managed objects, and each pair visits another
// one, so it pays the cache misses of a cold record and a cold object tree, as a game's pool
// does. The template is a root with a collider and two children, whose deactivation and
// reactivation the engine spreads over the whole tree. `withOutParent` 1 parks the object under
// the pool root and takes it back out under a parent of the game's (both re-parentings).
// The best case beside it, BM_RecycleThenReuseHot: one object cycled (its memory stays in cache).
// BM_TwoDependentMisses is the cold pair's memory floor: its two misses in a row and nothing else;
// BM_RecycleThenReuseColdPaired times the two in the same moments.
// Target: the cold pair under 600 ns at 100,000 objects.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "Paired.h"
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
// record among as many blocks as objects; the block's lines are asked for at once and then read,
// and the next step's place depends on what was read. Two misses one after the other, the
// second a burst of lines: what a cold pair pays for memory however little it computes.
class MemoryFloor {
public:
    MemoryFloor(std::size_t blocks, std::uint32_t blockBytes)
        : blocks_(blocks), bytes_((blockBytes + kLine - 1) / kLine * kLine) {
        while (slots_ < 2 * (blocks_ + 1)) slots_ *= 2;  // as the record table grows: at most half full
        table_ = static_cast<Slot*>(keel::detail::LargeAllocate(slots_ * sizeof(Slot)));
        mem_ = static_cast<char*>(keel::detail::LargeAllocate(blocks_ * bytes_));
        std::memset(mem_, 1, blocks_ * bytes_);
        for (std::size_t i = 0; i < slots_; ++i) table_[i] = {Next() % blocks_, 0};
    }
    ~MemoryFloor() {
        keel::detail::LargeFree(mem_, blocks_ * bytes_);
        keel::detail::LargeFree(table_, slots_ * sizeof(Slot));
    }
    MemoryFloor(const MemoryFloor&) = delete;
    MemoryFloor& operator=(const MemoryFloor&) = delete;

    void Step() {
        const Slot& s = table_[(Next() + acc_) & (slots_ - 1)];
        const char* block = mem_ + s.block * bytes_;
        keel::detail::Prefetch({block, bytes_});
        for (std::uint32_t off = 0; off < bytes_; off += kLine) acc_ += static_cast<unsigned char>(block[off]);
        benchmark::DoNotOptimize(acc_);
    }

private:
    static constexpr std::uint32_t kLine = 64;
    struct Slot {
        std::uint64_t block;
        std::uint64_t pad;  // a record slot's 16 bytes
    };
    std::uint64_t Next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        return x_;
    }

    std::size_t blocks_;
    std::uint32_t bytes_;
    std::size_t slots_ = 16;
    Slot* table_ = nullptr;
    char* mem_ = nullptr;
    std::uint64_t x_ = 88172645463325252ull;
    std::uint64_t acc_ = 0;
};

// A managed object's tree and record, in bytes.
std::uint32_t TreeBytes(int id) {
    return PoolBench::mgr().GetObjById(id)->treeMemory().bytes + static_cast<std::uint32_t>(sizeof(keel::ObjData));
}

void BM_TwoDependentMisses(benchmark::State& state) {
    std::uint32_t bytes = 0;
    {
        PoolBench b;
        bytes = TreeBytes(b.Create(1).front());
    }
    MemoryFloor floor(static_cast<std::size_t>(state.range(0)), bytes);
    for (auto _ : state) floor.Step();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoDependentMisses)->ArgName("objects")->Arg(100000)->Unit(benchmark::kNanosecond);

// The cold pair and its memory floor in alternating batches of 256, each batch timed on its own:
// "paired_ratio" is the pairs' time over the floor's, both seen in the same moments of a shared
// machine whose memory latency drifts between separate runs. The time shown is a batch of pairs'.
void BM_RecycleThenReuseColdPaired(benchmark::State& state) {
    constexpr int kBatch = 256;
    PoolBench b;
    const std::vector<int> ids = b.Create(static_cast<int>(state.range(0)));
    auto& mgr = PoolBench::mgr();
    MemoryFloor floor(ids.size(), TreeBytes(ids.front()));
    std::size_t k = 0;
    const auto pairs = [&] {
        return keel::bench::Seconds(kBatch, [&] {
            const int id = ids[k];
            k = (k + 7919) % ids.size();
            mgr.RecycleObj(id, 0, false);
            benchmark::DoNotOptimize(mgr.CreateOrGetObj(kTemplate));
        });
    };
    const auto misses = [&] { return keel::bench::Seconds(kBatch, [&] { floor.Step(); }); };
    keel::bench::Paired paired;
    for (auto _ : state) state.SetIterationTime(paired.Step(pairs, misses));
    paired.Report(state);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RecycleThenReuseColdPaired)->ArgName("objects")->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

KEEL_BENCH_TARGET({.run = "BM_RecycleThenReuseColdPaired/objects:100000/manual_time",
                   .counter = "paired_ratio",
                   .note = "cold pair over its memory floor, in the same moments"});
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
