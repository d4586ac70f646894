// A cached loader hit (LoadTemplateSync of a cached path) against one hash-map lookup of the same
// key in a table of the same size (target: within 1.5x, held against the two timed in alternating
// batches, BM_LoadTemplateSyncCachedPaired). The caches hold 1,000 templates.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "Paired.h"
#include "Targets.h"
#include "TempDir.h"
#include "platform/Engine.h"
#include "platform/assets/ObjectTemplate.h"
#include "resources/ResMgr.h"

namespace {

namespace fs = std::filesystem;
using namespace keel;

constexpr int kEntries = 1000;

std::string PathOf(int i) {
    return "Model/UI/Item" + std::to_string(i / 10) + "/Cell" + std::to_string(i % 10) + ".obj";
}

struct Fixture {
    bench::TempDir dir{"keel-bench-cached"};
    std::unique_ptr<Engine> engine;
    std::unordered_map<std::string, Ref<ObjectTemplate>> hashed;
    Ref<ObjectTemplate> tpl;

    Fixture() {
        fs::create_directories(dir / "app");
        EngineConfig cfg;
        cfg.persistentDataPath = (dir / "data").string();
        cfg.packedFilesPath = (dir / "app").string();
        engine = std::make_unique<Engine>(cfg);
        const std::string_view json = R"({"name": "Cell"})";
        tpl = ObjectTemplate::Parse("cell", AsSpan(json));
        for (int i = 0; i < kEntries; ++i) {
            ResMgr::LoadedTemplates()[PathOf(i)] = tpl;
            hashed[PathOf(i)] = tpl;
        }
    }
    ~Fixture() { engine.reset(); }
};

void BM_LoadTemplateSyncCached(benchmark::State& state) {
    Fixture f;
    const std::string key = PathOf(537);
    auto& rm = ResMgr::Instance();
    for (auto _ : state) {
        Ref<ObjectTemplate> t = rm.LoadTemplateSync(key);
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_LoadTemplateSyncCached);

void BM_HashMapLookup(benchmark::State& state) {
    Fixture f;
    const std::string key = PathOf(537);
    for (auto _ : state) {
        auto it = f.hashed.find(key);
        benchmark::DoNotOptimize(it->second.get());
    }
}
BENCHMARK(BM_HashMapLookup);

// The same lookup handing out a copy of the handle, as a loader must.
void BM_HashMapLookupAndHandle(benchmark::State& state) {
    Fixture f;
    const std::string key = PathOf(537);
    for (auto _ : state) {
        Ref<ObjectTemplate> t = f.hashed.find(key)->second;
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_HashMapLookupAndHandle);

// Loader hits and lookups in alternating batches, each batch timed on its own: "paired_ratio" is
// the hits' time over the lookups'. The separate runs above come a second apart, and at ten
// nanoseconds a call a shared machine's drift in between is as large as the target allows. The
// time shown is a batch of hits'.
void BM_LoadTemplateSyncCachedPaired(benchmark::State& state) {
    constexpr int kBatch = 1024;
    Fixture f;
    const std::string key = PathOf(537);
    auto& rm = ResMgr::Instance();
    const auto hits = [&] {
        return bench::Seconds(kBatch, [&] {
            Ref<ObjectTemplate> t = rm.LoadTemplateSync(key);
            benchmark::DoNotOptimize(t.get());
        });
    };
    const auto lookups = [&] {
        return bench::Seconds(kBatch, [&] {
            auto it = f.hashed.find(key);
            benchmark::DoNotOptimize(it->second.get());
        });
    };
    bench::Paired paired;
    for (auto _ : state) state.SetIterationTime(paired.Step(hits, lookups));
    paired.Report(state);
}
BENCHMARK(BM_LoadTemplateSyncCachedPaired)->UseManualTime();

KEEL_BENCH_TARGET({.run = "BM_LoadTemplateSyncCachedPaired/manual_time",
                   .maxValue = 1.5,
                   .counter = "paired_ratio",
                   .note = "over lookups in the same moments"});
KEEL_BENCH_TARGET({.run = "BM_LoadTemplateSyncCached", .floor = "BM_HashMapLookup"});

}  // namespace
