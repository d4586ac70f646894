#pragma once
// A temporary application for the benchmarks: a directory from mkdtemp (removed at the end)
// whose resource tree "src/" is built into "app/Bundles/" by the same code and naming as
// `keel bundle`, and an engine on it.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Engine.h"
#include "platform/assets/BundleBuilder.h"
#include "resources/ResMgr.h"
#include "resources/ResourcePaths.h"
#include "util/Util.h"

namespace keel::bench {

class BenchApp {
public:
    explicit BenchApp(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(resources());
    }
    ~BenchApp() {
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path resources() const { return dir_ / "src/Assets/BundleResources"; }

    // The engine on the application, then its bundles built and the resource manager started.
    void Start() {
        EngineConfig cfg;
        cfg.persistentDataPath = (dir_ / "data").string();
        cfg.packedFilesPath = (dir_ / "app").string();
        engine = std::make_unique<Engine>(cfg);
        BuildOptions o;
        o.sourceRoot = dir_ / "src";
        o.outputDir = dir_ / "app/Bundles";
        o.platformBundleName = ResourcePaths::Instance().PlatformName();
        o.bundleNameOf = [](const std::string& p) { return ResMgr::GetBundleName(p); };
        o.bundleOffsetOf = [](const std::string& n) { return Util::BundleOffset(n); };
        const BuildResult r = BundleBuilder().Build(o);
        if (!r.ok) throw std::runtime_error("bundle build failed: " + (r.errors.empty() ? std::string() : r.errors.front()));
        ResMgr::Instance().Init();
    }

    std::unique_ptr<Engine> engine;

private:
    std::filesystem::path dir_;
};

}  // namespace keel::bench
