// Bundle loading against plain reads of the same bytes, and full and no-change builds of a tree
// of 10,000 small assets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Engine.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/assets/BundleFormat.h"

namespace {

namespace fs = std::filesystem;
using namespace keel;

// The process id keeps benchmark runs going on at the same time out of each other's files.
// Repeated calls return the same path.
fs::path BenchDir() {
    fs::path d = fs::temp_directory_path() / ("keel-bench-assets-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// The one static instance deletes the directory when the program exits normally. The error code
// keeps a failed removal from throwing out of the destructor.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(BenchDir(), ec);
    }
} cleanup;

void WriteFile(const fs::path& p, const void* data, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// A 4 MiB bundle of 64 text assets, 64 KiB each, at a 17-byte offset.
const fs::path& FourMiBBundle() {
    // Runs once, on first use, so both 4 MiB benchmarks read the same file. The fixed seed gives
    // the same payload bytes in every run.
    static const fs::path path = [] {
        std::mt19937 rng(1);
        BundleWriter w("bench");
        for (int i = 0; i < 64; ++i) {
            Bytes payload(64 * 1024);
            for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
            w.Add("asset" + std::to_string(i), AssetKind::TextAsset, "Bench/asset" + std::to_string(i) + ".bytes",
                  std::move(payload));
        }
        // The bundle starts after these 17 zero bytes, and BM_LoadBundle4MiB must pass the same
        // offset.
        Bytes file(17, 0);
        const Bytes data = w.Finish();
        file.insert(file.end(), data.begin(), data.end());
        const fs::path p = BenchDir() / "four_mib";
        WriteFile(p, file.data(), file.size());
        return p;
    }();
    return path;
}

// Opening, sizing, allocating and closing are all inside the timed loop, as a load has to find and
// open its file each time too.
void BM_PlainRead4MiB(benchmark::State& state) {
    const std::string p = FourMiBBundle().string();
    for (auto _ : state) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        Bytes buf(fs::file_size(p));
        std::size_t got = 0;
        // read may return fewer bytes than asked for, so it repeats until the buffer is full. End
        // of file (0) or an error (-1) ends the loop early.
        while (got < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
    // Counts the whole file, so the offset and the bundle's own tables are included on top of the
    // 4 MiB of payload.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}
BENCHMARK(BM_PlainRead4MiB)->Unit(benchmark::kMicrosecond);

void BM_LoadBundle4MiB(benchmark::State& state) {
    const std::string p = FourMiBBundle().string();
    // Made outside the loop, so starting the engine isn't timed.
    Engine engine;
    for (auto _ : state) {
        auto b = Bundle::LoadFromFile(p, 0, 17);
        if (!b) {
            state.SkipWithError("bundle refused");
            return;
        }
        benchmark::DoNotOptimize(b.get());
        // Part of the timed pass: the figure covers a load and its unload.
        b->Unload(false);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}
BENCHMARK(BM_LoadBundle4MiB)->Unit(benchmark::kMicrosecond);

// 10,000 small assets in 100 folders, one bundle per folder; dated an hour back like a checked-out
// tree.
const fs::path& SmallTree() {
    // Written once and shared by the full and the no-change builds. Item 1234 goes to Folder34,
    // which gives 100 files a folder.
    static const fs::path root = [] {
        const fs::path r = BenchDir() / "tree";
        const fs::path res = r / "Assets/BundleResources";
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (int i = 0; i < 10000; ++i) {
            const std::string text = "{\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i) + "\"}";
            const fs::path p = res / ("Folder" + std::to_string(i % 100)) / ("item" + std::to_string(i) + ".json");
            WriteFile(p, text.data(), text.size());
            fs::last_write_time(p, old);
        }
        return r;
    }();
    return root;
}

BuildOptions TreeOptions(const fs::path& out) {
    BuildOptions o;
    o.sourceRoot = SmallTree();
    o.outputDir = out;
    o.platformBundleName = "Android";
    // "Folder34/item1234.json" gives "Folder34". A path without a slash gives npos, so the whole
    // path becomes the name.
    o.bundleNameOf = [](const std::string& p) { return p.substr(0, p.find('/')); };
    // The offset is the length of the bundle's name: 8 for "Folder34", 7 for "Folder5".
    o.bundleOffsetOf = [](const std::string& b) { return static_cast<int>(b.size()); };
    return o;
}

void BM_Build10kSmallAssets(benchmark::State& state) {
    // Creates the tree before timing starts; otherwise the first pass would also pay for writing
    // 10,000 files.
    SmallTree();
    int run = 0;
    for (auto _ : state) {
        // A new output directory each pass leaves no earlier output to reuse, so each build is a
        // full one.
        const fs::path out = BenchDir() / ("out-full-" + std::to_string(run++));
        auto r = BundleBuilder().Build(TreeOptions(out));
        if (!r.ok) state.SkipWithError("build failed");
        // Deleting the output is kept out of the measured time.
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Build10kSmallAssets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rebuild10kNoChange(benchmark::State& state) {
    const fs::path out = BenchDir() / "out-incremental";
    // This untimed build fills the output directory, so the timed ones find everything already
    // built.
    auto first = BundleBuilder().Build(TreeOptions(out));
    if (!first.ok) {
        state.SkipWithError("build failed");
        return;
    }
    std::size_t rewritten = 0;
    for (auto _ : state) rewritten += BundleBuilder().Build(TreeOptions(out)).filesRewritten;
    // A total over all passes, not an average; it stays 0 when no rebuild rewrites a file.
    state.counters["files_rewritten"] = static_cast<double>(rewritten);
}
BENCHMARK(BM_Rebuild10kNoChange)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
