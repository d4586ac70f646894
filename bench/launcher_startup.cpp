// The client's start-up on the sample game: in process (the launcher starting to the game
// entered), and the whole program from process start to exit with --frames 1.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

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
    const std::string data = fs::temp_directory_path() / "keel-bench-startup";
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

void BM_ProcessRunOneFrame(benchmark::State& state) {
    const std::string keel = BuildDir() + "/bin/keel";
    const std::string game = BuildDir() + "/sample/game";
    const std::string data = fs::temp_directory_path() / "keel-bench-run";
    std::vector<std::string> args = {keel, "run", "--game", game, "--data", data, "--frames", "1", "--no-pacing", "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, keel.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start keel");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("keel run failed");
    }
    posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_ProcessRunOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
