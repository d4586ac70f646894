// The client's start-up on the sample game: in process (the launcher starting to the game
// entered), and the whole program from process start to exit with --frames 1 (target: under
// 20 ms), beside the floor of spawning a program that does nothing (/bin/true).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "Targets.h"
#include "TempDir.h"
#include "launcher/EntranceHost.h"
#include "platform/Engine.h"
#include "platform/Log.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string BuildDir() {
    const char* d = std::getenv("KEEL_BUILD_DIR");
    return d ? d : KEEL_BENCH_BUILD_DIR;
}

void BM_StartupInProcess(benchmark::State& state) {
    const std::string game = BuildDir() + "/sample/game";
    const keel::bench::TempDir dir("keel-bench-startup");
    const std::string data = dir / "data";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(data);
        {
            keel::EngineConfig cfg;
            cfg.packedFilesPath = game;
            cfg.persistentDataPath = data;
            keel::Engine engine(cfg);
            auto root = engine.CreateObject("Root");
            auto host = root->AddComponent<keel::EntranceHost>();
            engine.CreateObject("capture_screen");
            state.ResumeTiming();
            // Start() of the launcher runs the whole start-up, up to the game entered.
            host->Start();
            state.PauseTiming();
            if (!keel::EntranceHost::StartupDone()) state.SkipWithError(keel::EntranceHost::StartupError().c_str());
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupInProcess)->Unit(benchmark::kMillisecond)->Iterations(50);

// Spawns args[0] with args, its output to /dev/null, once per iteration; it must exit with 0.
void Spawn(benchmark::State& state, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError(("cannot start " + args[0]).c_str());
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((args[0] + " failed").c_str());
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}

void BM_ProcessRunOneFrame(benchmark::State& state) {
    const keel::bench::TempDir dir("keel-bench-run");
    Spawn(state, {BuildDir() + "/bin/keel", "run", "--game", BuildDir() + "/sample/game", "--data", (dir / "data").string(),
                  "--frames", "1", "--no-pacing", "--quiet"});
}
BENCHMARK(BM_ProcessRunOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_ProcessTrue(benchmark::State& state) { Spawn(state, {"/bin/true"}); }
BENCHMARK(BM_ProcessTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

KEEL_BENCH_TARGET({.run = "BM_ProcessRunOneFrame",
                   .floor = "BM_ProcessTrue",
                   .maxValue = 20e6,
                   .measure = keel::bench::Measure::Real,
                   .note = "keel run --frames 1, process start to exit"});

}  // namespace
