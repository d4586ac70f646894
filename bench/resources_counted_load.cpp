// A counted synchronous load (ResMgr::LoadBundleSync) of a 4 MiB bundle with 5 dependencies,
// built by the same code as `keel bundle`, against reading the same six files with plain read
// calls (target: within 1.5x). The files are read once first, so they are in the page cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("keel-bench-counted-" + std::to_string(::getpid()));
    std::unique_ptr<Engine> engine;
    std::string parent;
    std::vector<std::string> deps;
    std::vector<std::string> files;
    bool ok = false;

    Fixture() {
        const fs::path res = dir / "src/Assets/BundleResources";
        Put(res / "Big/Data/blob.bytes", Random(4u << 20, 1));
        std::string links = R"({"type": "Links", "record": {)";
        for (int k = 0; k < 5; ++k) {
            const std::string p = "Dep" + std::to_string(k) + "/A/a.bytes";
            Put(res / p, Random(64u << 10, 2 + static_cast<unsigned>(k)));
            links += (k ? ", " : "") + std::string("\"d") + std::to_string(k) + "\": {\"$ref\": \"" + p + "\"}";
            deps.push_back(ResMgr::GetBundleName(p));
        }
        links += "}}";
        Put(res / "Big/Data/links.asset", ToBytes(links));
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
        files.push_back((dir / "app/Bundles" / parent).string());
        for (auto& d : deps) files.push_back((dir / "app/Bundles" / d).string());
        for (auto& f : files) ReadAll(f);  // into the page cache
        ok = ResMgr::GetDepBundles(parent).size() == 5;
    }
    ~Fixture() {
        engine.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::int64_t bytes() const {
        std::int64_t n = 0;
        for (auto& f : files) n += static_cast<std::int64_t>(fs::file_size(f));
        return n;
    }
};

void BM_CountedLoadWithFiveDependencies(benchmark::State& state) {
    Fixture f;
    if (!f.ok) {
        state.SkipWithError("fixture build failed");
        return;
    }
    for (auto _ : state) {
        Ref<Bundle> b = ResMgr::LoadBundleSync(f.parent, "bench", false);
        if (!b || ResMgr::LoadedBundles().size() != 6) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(b.get());
        state.PauseTiming();
        b.reset();
        ResMgr::UnloadBundle(f.parent, true);
        for (auto& d : f.deps) ResMgr::UnloadBundle(d, true);
        BundleRef::Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.bytes());
}
BENCHMARK(BM_CountedLoadWithFiveDependencies)->Unit(benchmark::kMicrosecond);

void BM_PlainReadsOfTheSameFiles(benchmark::State& state) {
    Fixture f;
    if (!f.ok) {
        state.SkipWithError("fixture build failed");
        return;
    }
    std::vector<Bytes> held;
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
}
BENCHMARK(BM_PlainReadsOfTheSameFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
