// A counted synchronous load (ResMgr::LoadBundleSync) of a bundle with `deps` dependencies, built
// by the same code as `keel bundle`, against reading the same files with plain read calls (the
// floor). The headline: a small parent with 1, 100 and 1,000 small dependencies (1 KiB each),
// while as many other bundles wait for expiry, as in a game that has played a while; target:
// within 1.5x of the plain reads at each size, so the cost per bundle does not grow with the
// number of bundles. The ratio held to it is to plain reads timed in the same iterations. Beside
// it the earlier case: a 4 MiB parent with five 64 KiB dependencies. The files are read once
// first, so they are in the page cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Targets.h"
#include "TempDir.h"
#include "platform/Engine.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleBuilder.h"
#include "resources/BundleRef.h"
#include "resources/ResMgr.h"
#include "util/Util.h"

namespace {

namespace fs = std::filesystem;
using namespace keel;

void Put(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes ReadAll(const std::string& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    Bytes buf(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return buf;
}

// A parent bundle with `deps` dependencies, and `waiting` more bundles that have been used and
// wait for expiry.
struct Fixture {
    bench::TempDir dir{"keel-bench-counted"};
    std::unique_ptr<Engine> engine;
    std::string parent;
    std::vector<std::string> deps;
    std::vector<std::string> files;
    std::size_t othersLoaded = 0;  // the waiting bundles stay loaded until they expire
    bool ok = false;

    Fixture(int depCount, std::size_t parentBytes, std::size_t depBytes, int waiting) {
        const fs::path res = dir / "src/Assets/BundleResources";
        Put(res / "Big/Data/blob.bytes", Random(parentBytes, 1));
        std::string links = R"({"type": "Links", "record": {)";
        for (int k = 0; k < depCount; ++k) {
            const std::string p = "Dep" + std::to_string(k) + "/A/a.bytes";
            Put(res / p, Random(depBytes, 2 + static_cast<unsigned>(k)));
            links += (k ? ", " : "") + std::string("\"d") + std::to_string(k) + "\": {\"$ref\": \"" + p + "\"}";
            deps.push_back(ResMgr::GetBundleName(p));
        }
        links += "}}";
        Put(res / "Big/Data/links.asset", ToBytes(links));
        std::vector<std::string> others;
        for (int k = 0; k < waiting; ++k) {
            const std::string p = "Other" + std::to_string(k) + "/A/a.bytes";
            Put(res / p, Random(64, 5000 + static_cast<unsigned>(k)));
            others.push_back(ResMgr::GetBundleName(p));
        }
        parent = ResMgr::GetBundleName("Big/Data/blob.bytes");

        fs::create_directories(dir / "app");
        EngineConfig cfg;
        cfg.persistentDataPath = (dir / "data").string();
        cfg.packedFilesPath = (dir / "app").string();
        engine = std::make_unique<Engine>(cfg);
        BuildOptions o;
        o.sourceRoot = dir / "src";
        o.outputDir = dir / "app/Bundles";
        o.platformBundleName = ResMgr::GetBuildPlatformName();
        o.bundleNameOf = [](const std::string& p) { return ResMgr::GetBundleName(p); };
        o.bundleOffsetOf = [](const std::string& n) { return Util::BundleOffset(n); };
        if (!BundleBuilder().Build(o).ok) return;
        ResMgr::Instance().Init();
        // Used once and let go: they wait for the expiry check.
        for (auto& n : others) ResMgr::LoadBundleSync(n, "earlier", false);
        for (auto& n : others) BundleRef::DelRefByAsset(n, "earlier");
        othersLoaded = ResMgr::LoadedBundles().size();
        files.push_back((dir / "app/Bundles" / parent).string());
        for (auto& d : deps) files.push_back((dir / "app/Bundles" / d).string());
        for (auto& f : files) ReadAll(f);  // into the page cache
        ok = ResMgr::GetDepBundles(parent).size() == static_cast<std::size_t>(depCount) &&
             BundleRef::WaitingDisposeBundle().size() == static_cast<std::size_t>(waiting);
    }
    ~Fixture() { engine.reset(); }
    std::int64_t bytes() const {
        std::int64_t n = 0;
        for (auto& f : files) n += static_cast<std::int64_t>(fs::file_size(f));
        return n;
    }
};

// One fixture at a time, shared by the plain reads and the load of the same files; the last one
// goes when the runs are over.
std::unique_ptr<Fixture> g_fixture;
std::int64_t g_shape = -1;
[[maybe_unused]] const bool g_freed = bench::AfterRuns([] { g_fixture.reset(); });

Fixture& Shape(const benchmark::State& state) {
    const std::int64_t deps = state.range(0);
    if (!g_fixture || g_shape != deps) {
        g_fixture.reset();  // one engine at a time
        if (deps == 5)
            g_fixture = std::make_unique<Fixture>(5, 4u << 20, 64u << 10, 0);
        else
            g_fixture = std::make_unique<Fixture>(static_cast<int>(deps), 1024, 1024, static_cast<int>(deps));
        g_shape = deps;
    }
    return *g_fixture;
}

// Plain reads of every file of the fixture into `held`; the nanoseconds they took.
double TimedPlainReads(const Fixture& f, std::vector<Bytes>& held) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& file : f.files) {
        held.push_back(ReadAll(file));
        benchmark::DoNotOptimize(held.back().data());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Besides its own time, each iteration times plain reads of the same files outside the timed
// part, before the load in one iteration and after it in the next: "paired_ratio" is the load's
// time over theirs. The BM_PlainReads run comes a second or so before this one, and on a shared
// machine the speed of both can change that much in between; the paired reads see the same
// moments as the loads.
void BM_CountedLoad(benchmark::State& state) {
    Fixture& f = Shape(state);
    if (!f.ok) {
        state.SkipWithError("fixture build failed");
        return;
    }
    const std::size_t expected = f.deps.size() + 1;
    std::vector<Bytes> held;
    held.reserve(f.files.size());
    double loadNs = 0, readNs = 0;
    bool readsFirst = true;
    for (auto _ : state) {
        if (readsFirst) {
            state.PauseTiming();
            readNs += TimedPlainReads(f, held);
            held.clear();
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        Ref<Bundle> b = ResMgr::LoadBundleSync(f.parent, "bench", false);
        loadNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (!b || ResMgr::LoadedBundles().size() != f.othersLoaded + expected) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(b.get());
        state.PauseTiming();
        b.reset();
        ResMgr::UnloadBundle(f.parent, true);
        for (auto& d : f.deps) ResMgr::UnloadBundle(d, true);
        BundleRef::Clear();
        if (!readsFirst) {
            readNs += TimedPlainReads(f, held);
            held.clear();
        }
        readsFirst = !readsFirst;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.bytes());
    state.counters["per_bundle"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(expected),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (readNs > 0) state.counters["paired_ratio"] = loadNs / readNs;
}

void BM_PlainReads(benchmark::State& state) {
    Fixture& f = Shape(state);
    if (!f.ok) {
        state.SkipWithError("fixture build failed");
        return;
    }
    std::vector<Bytes> held;
    held.reserve(f.files.size());
    for (auto _ : state) {
        for (auto& file : f.files) {
            held.push_back(ReadAll(file));
            benchmark::DoNotOptimize(held.back().data());
        }
        // Freed outside the timing, as the bundles are.
        state.PauseTiming();
        held.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.bytes());
    state.counters["per_bundle"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(f.files.size()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each load right after the plain reads of the same files, so one fixture serves both.
[[maybe_unused]] const bool g_registered = [] {
    for (int deps : {1, 100, 1000, 5}) {
        benchmark::RegisterBenchmark("BM_PlainReads", BM_PlainReads)->ArgName("deps")->Arg(deps)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_CountedLoad", BM_CountedLoad)->ArgName("deps")->Arg(deps)->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

// The targets are held against the paired reads (see BM_CountedLoad); the ratio to the
// BM_PlainReads run of the same files is shown beside them.
[[maybe_unused]] const bool g_targets = [] {
    const std::pair<const char*, const char*> shapes[] = {{"1", "1 small dependency"},
                                                          {"100", "100 small dependencies"},
                                                          {"1000", "1,000 small dependencies"},
                                                          {"5", "4 MiB with five 64 KiB dependencies"}};
    for (const auto& [deps, what] : shapes) {
        const std::string run = std::string("BM_CountedLoad/deps:") + deps;
        bench::AddTarget({.run = run, .maxValue = 1.5, .counter = "paired_ratio",
                          .note = std::string(what) + ", over plain reads in the same iterations"});
        bench::AddTarget({.run = run, .floor = std::string("BM_PlainReads/deps:") + deps, .note = what});
    }
    return true;
}();

}  // namespace
