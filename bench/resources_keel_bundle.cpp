// `keel bundle` (the program, spawned) on a tree of 10,000 small assets: a full build, and a
// rebuild with nothing changed (target: under 15% of the full build of the same run). The tree
// has 400 folders of 20 text assets, 3 object templates and 2 small PNG textures, dated an hour
// back like a checked-out tree; the bundles are named by the runtime's rules (one per folder).
// Beside them, the unchanged rebuild of a tree of one asset: what the process costs by itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Targets.h"
#include "TempDir.h"
#include "platform/Bytes.h"
#include "platform/assets/ImageCodec.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The source tree and the outputs, made on first use and removed when the runs are over.
std::unique_ptr<keel::bench::TempDir> g_dir;
[[maybe_unused]] const bool g_freed = keel::bench::AfterRuns([] { g_dir.reset(); });

fs::path BenchDir() {
    if (!g_dir) g_dir = std::make_unique<keel::bench::TempDir>("keel-bench-bundle");
    return g_dir->path();
}

void Put(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

fs::path Tree() {
    const fs::path r = BenchDir() / "src";
    if (fs::exists(r)) return r;
    const fs::path res = r / "Assets/BundleResources";
    std::uint8_t px[4 * 4 * 4];
    for (std::size_t i = 0; i < sizeof px; ++i) px[i] = static_cast<std::uint8_t>(i * 7);
    const keel::Bytes png = keel::image::EncodePng(4, 4, px);
    const std::string pngText(png.begin(), png.end());
    for (int f = 0; f < 400; ++f) {
        const fs::path dir = res / "Game" / ("Area" + std::to_string(f / 20)) / ("Set" + std::to_string(f));
        for (int i = 0; i < 20; ++i)
            Put(dir / ("row" + std::to_string(i) + ".txt"), "id," + std::to_string(f * 100 + i) + ",name,item\n");
        for (int i = 0; i < 3; ++i)
            Put(dir / ("Node" + std::to_string(i) + ".obj"),
                R"({"name": "Node)" + std::to_string(i) + R"(", "children": [{"name": "Child"}]})");
        for (int i = 0; i < 2; ++i) Put(dir / ("icon" + std::to_string(i) + ".png"), pngText);
    }
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto& e : fs::recursive_directory_iterator(r))
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    return r;
}

// One text asset, dated an hour back.
fs::path OneAssetTree() {
    const fs::path r = BenchDir() / "one";
    if (fs::exists(r)) return r;
    const fs::path file = r / "Assets/BundleResources/Game/Area0/row0.txt";
    Put(file, "id,1,name,item\n");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return r;
}

// Runs `keel bundle SRC OUT --quiet`; true on exit code 0.
bool RunKeelBundle(const fs::path& out, const fs::path& tree = Tree()) {
    const std::string program = KEEL_PROGRAM, src = tree.string(), dst = out.string();
    const char* argv[] = {program.c_str(), "bundle", src.c_str(), dst.c_str(), "--quiet", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_KeelBundleFull10k(benchmark::State& state) {
    Tree();
    int run = 0;
    for (auto _ : state) {
        const fs::path out = BenchDir() / ("full-" + std::to_string(run++));
        if (!RunKeelBundle(out)) {
            state.SkipWithError("keel bundle failed");
            return;
        }
        state.PauseTiming();
        double files = 0;
        for (auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
        state.counters["files_written"] = files;
        fs::remove_all(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeelBundleFull10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_KeelBundleNoChange10k(benchmark::State& state) {
    const fs::path out = BenchDir() / "incremental";
    if (!RunKeelBundle(out)) {
        state.SkipWithError("keel bundle failed");
        return;
    }
    const auto stamp = fs::last_write_time(out / ".keel-build-cache");
    for (auto _ : state)
        if (!RunKeelBundle(out)) {
            state.SkipWithError("keel bundle failed");
            return;
        }
    state.counters["cache_rewritten"] = fs::last_write_time(out / ".keel-build-cache") != stamp;
}
BENCHMARK(BM_KeelBundleNoChange10k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_KeelBundleNoChangeOneAsset(benchmark::State& state) {
    const fs::path out = BenchDir() / "one-out";
    if (!RunKeelBundle(out, OneAssetTree())) {
        state.SkipWithError("keel bundle failed");
        return;
    }
    for (auto _ : state)
        if (!RunKeelBundle(out, OneAssetTree())) {
            state.SkipWithError("keel bundle failed");
            return;
        }
}
BENCHMARK(BM_KeelBundleNoChangeOneAsset)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

KEEL_BENCH_TARGET({.run = "BM_KeelBundleNoChange10k",
                   .floor = "BM_KeelBundleFull10k",
                   .maxRatio = 0.15,
                   .measure = keel::bench::Measure::Real,
                   .note = "no-change rebuild against the full build"});

KEEL_BENCH_TARGET({.run = "BM_KeelBundleNoChangeOneAsset",
                   .floor = "BM_KeelBundleFull10k",
                   .measure = keel::bench::Measure::Real,
                   .note = "the process by itself: an unchanged tree of one asset"});

}  // namespace
