// The client's start-up on the sample game, in process: from the launcher component's Start to
// the Lua module "Init" returning (the last step of the start-up), the restart frame that enters
// the game again with a fresh environment, and a fresh environment alone.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "TempDir.h"
#include "core/FrameworkLua.h"
#include "launcher/EntranceHost.h"
#include "platform/Engine.h"
#include "platform/Log.h"
#include "scripting/LuaModule.h"

namespace {

std::string BuildDir() {
    const char* d = std::getenv("KEEL_BUILD_DIR");
    return d ? d : KEEL_BENCH_BUILD_DIR;
}

struct Client {
    keel::bench::TempDir dir{"keel-bench-lua-startup"};
    std::unique_ptr<keel::Engine> engine;
    keel::Ref<keel::EntranceHost> host;
    Client() {
        const std::string data = (dir / "data").string();
        keel::EngineConfig cfg;
        cfg.packedFilesPath = BuildDir() + "/sample/game";
        cfg.persistentDataPath = data;
        engine = std::make_unique<keel::Engine>(cfg);
        auto root = engine->CreateObject("Root");
        host = root->AddComponent<keel::EntranceHost>();
        engine->CreateObject("capture_screen");
    }
    ~Client() {
        host.reset();
        engine.reset();
    }
};

bool SawLine(const std::string& line, const std::function<void()>& run) {
    bool seen = false;
    keel::LogSubscription sub([&](const std::string& m, const std::string&, keel::LogType) { seen = seen || m == line; });
    run();
    return seen;
}

void BM_StartToInitReturned(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            Client c;
            state.ResumeTiming();
            // Start runs the start-up; its last step is the root game component running "Init".
            const bool ran = SawLine("Init: first Lua environment; the restart runs on the next frame", [&] { c.host->Start(); });
            state.PauseTiming();
            if (!ran || !keel::EntranceHost::StartupDone()) state.SkipWithError(keel::EntranceHost::StartupError().c_str());
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToInitReturned)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_RestartFrameToInitReturned(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            Client c;
            c.engine->Tick(1.0f / 30);  // the start-up; the sample asks for one restart
            state.ResumeTiming();
            const bool ran = SawLine("Init: a fresh Lua environment after the restart (Game/Main loaded 1 time)",
                                     [&] { c.engine->Tick(1.0f / 30); });
            state.PauseTiming();
            if (!ran) state.SkipWithError("the restart did not run Init");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestartFrameToInitReturned)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_FreshEnvironment(benchmark::State& state) {
    Client c;
    keel::DescribeFrameworkLua();
    auto& lua = keel::LuaModule::Instance();
    for (auto _ : state) {
        lua.DisposeEnv();
        lua.InitEnv();
    }
}
BENCHMARK(BM_FreshEnvironment)->Unit(benchmark::kMicrosecond);

}  // namespace
