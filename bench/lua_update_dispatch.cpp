// "Update" of 10,000 live Lua-driven components in one frame, against the floor: a bare loop that
// pushes the same functions and instance tables from the registry and calls them with lua_pcall.
// Target: within 1.5x, held against the two timed in the same iterations
// (BM_UpdateDispatchPaired10k); the ratio of the separate runs is shown beside it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "Paired.h"
#include "Targets.h"
#include "TempDir.h"
#include "platform/Engine.h"
#include "scripting/CallMethod.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaModule.h"

namespace {

constexpr int kCount = 10000;

const char* const kModule = R"(
package.preload["Bench/Counter"] = function()
    local C = {}
    C.__index = C
    function C.New() return setmetatable({n = 0}, C) end
    function C:Update() self.n = self.n + 1 end
    return C
end
)";

struct Scene {
    keel::bench::TempDir dir{"keel-bench-lua-update"};
    std::unique_ptr<keel::Engine> engine;
    std::vector<keel::Ref<keel::LuaBehaviour>> behaviours;

    explicit Scene(const char* module = "Bench/Counter") {
        keel::EngineConfig cfg;
        cfg.persistentDataPath = dir.path().string();
        cfg.packedFilesPath = cfg.persistentDataPath;
        cfg.fixedDeltaTime = 1000.0f;  // no fixed steps: the frame is Update and LateUpdate
        engine = std::make_unique<keel::Engine>(cfg);
        keel::DescribeLuaHostLua();
        auto& lua = keel::LuaModule::Instance();
        lua.InitEnv();
        lua.ExecuteScript("bench", keel::AsSpan(kModule));
        for (int i = 0; i < kCount; ++i) {
            auto o = engine->CreateObject(std::to_string(i));
            behaviours.push_back(keel::LuaBehaviour::AddLuaComponent(*o, module));
        }
        engine->Tick(1.0f / 30);  // Start
    }
    ~Scene() {
        behaviours.clear();
        engine.reset();
    }
};

void BM_UpdateDispatch10k(benchmark::State& state) {
    Scene s;
    for (auto _ : state) s.engine->Tick(1.0f / 30);
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["per_component"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCount), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateDispatch10k)->Unit(benchmark::kMicrosecond);

// One pass of the floor (a function of its own, so a profile can tell it from the set-up).
[[gnu::noinline]] bool BareLoop(lua_State* L, const std::vector<int>& fns, const std::vector<int>& selves) {
    for (std::size_t i = 0; i < fns.size(); ++i) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fns[i]);
        lua_rawgeti(L, LUA_REGISTRYINDEX, selves[i]);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) return false;
    }
    return true;
}

// The floor: the same functions and tables, straight from the registry.
// The behaviours' Update functions and instance tables, as registry references.
struct Refs {
    std::vector<int> fns, selves;
};
Refs RegistryRefs(lua_State* L, const Scene& s) {
    Refs r;
    for (const auto& b : s.behaviours) {
        b->cacheTable().GetPath("Update").asFunction().Push(L);
        r.fns.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
        b->cacheTable().Push(L);
        r.selves.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    return r;
}

void BM_BareRawgetiPcall10k(benchmark::State& state) {
    Scene s;
    lua_State* L = keel::LuaModule::Instance().env().L();
    const Refs refs = RegistryRefs(L, s);
    for (auto _ : state) {
        if (!BareLoop(L, refs.fns, refs.selves)) {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["per_component"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCount), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareRawgetiPcall10k)->Unit(benchmark::kMicrosecond);

// The frame and the floor's pass on the same scene, in turn one first and the other first, each
// timed on its own: "paired_ratio" is the frames' time over the passes'. The two separate runs
// above come a second or so apart, and on a shared machine the speed of both can change that
// much in between. The time shown is a frame's.
void BM_UpdateDispatchPaired10k(benchmark::State& state) {
    Scene s;
    lua_State* L = keel::LuaModule::Instance().env().L();
    const Refs refs = RegistryRefs(L, s);
    bool ok = true;
    const auto frame = [&] { return keel::bench::Seconds([&] { s.engine->Tick(1.0f / 30); }); };
    const auto bare = [&] { return keel::bench::Seconds([&] { ok = ok && BareLoop(L, refs.fns, refs.selves); }); };
    keel::bench::Paired paired;
    for (auto _ : state) {
        state.SetIterationTime(paired.Step(frame, bare));
        if (!ok) {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    paired.Report(state);
}
BENCHMARK(BM_UpdateDispatchPaired10k)->Unit(benchmark::kMicrosecond)->UseManualTime();

KEEL_BENCH_TARGET({.run = "BM_UpdateDispatchPaired10k/manual_time",
                   .maxValue = 1.5,
                   .counter = "paired_ratio",
                   .note = "over the bare pass in the same iterations"});
KEEL_BENCH_TARGET({.run = "BM_UpdateDispatch10k", .floor = "BM_BareRawgetiPcall10k"});

}  // namespace
